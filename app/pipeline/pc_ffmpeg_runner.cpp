#include "pipeline/pc_ffmpeg_runner.h"

#include "core/pc_error.h"
#include "core/pc_process_watch.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <memory>
#include <optional>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#elif defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

const char *const kCancelledProperty = "pcFfmpegCancelled";
[[maybe_unused]] constexpr int kBackgroundNice = 10;

struct PcProcessOutcome : PcProcessWatch::Outcome
{
    bool cancelled = false;
    bool timedOut = false;
    bool stalled = false;
};

} // namespace

PcFfmpegRunner::PcFfmpegRunner(QObject *parent)
    : PcFfmpegRunner(Limits{}, parent)
{}

PcFfmpegRunner::PcFfmpegRunner(Limits limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
{}

PcFfmpegRunner::~PcFfmpegRunner()
{
    // Runs still waiting resume later without this object; their processes must not outlive it.
    cancelAll();
}

void PcFfmpegRunner::cancelAll()
{
    const auto active = m_active;
    for (const QPointer<QProcess> &process : active) {
        if (!process)
            continue;
        process->setProperty(kCancelledProperty, true);
        process->kill();
    }
}

namespace {

// Background runs go below normal priority, so that the screen's own threads come first when
// FFmpeg keeps every core busy. Windows: a creation flag, set before the start.
void prepareBackground([[maybe_unused]] QProcess &process)
{
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= BELOW_NORMAL_PRIORITY_CLASS; });
#endif
}

// Unix: once started. QProcess starts children with vfork(), so the program is loaded by now;
// lowering the child before its exec would only make the waiting event loop wait longer.
void lowerStartedProcess([[maybe_unused]] const QProcess &process)
{
#if defined(Q_OS_UNIX)
    if (process.processId() > 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(process.processId()), kBackgroundNice);
#endif
}

// Starts program and waits for its end on the event loop. Limits are applied when given.
QCoro::Task<PcProcessOutcome> runProcess(QPointer<PcFfmpegRunner> owner, QList<QPointer<QProcess>> *active,
                                         QString program, QStringList arguments,
                                         std::optional<PcFfmpegRunner::Limits> limits)
{
    PcProcessOutcome outcome;
    auto process = std::make_unique<QProcess>();
    QElapsedTimer lastActivity;
    const PcProcessWatch::Chunk activity = [&lastActivity](const QByteArray &) { lastActivity.restart(); };
    PcProcessWatch watch(*process, activity, activity);
    QTimer stallWatch;
    QTimer totalLimit;

    if (limits) {
        stallWatch.setInterval(limits->stallWatchPeriod);
        QObject::connect(&stallWatch, &QTimer::timeout, &watch, [&, threshold = limits->stallThreshold] {
            if (outcome.stalled || lastActivity.elapsed() < threshold.count())
                return;
            outcome.stalled = true;
            process->kill();
        });
        totalLimit.setSingleShot(true);
        totalLimit.setInterval(limits->total);
        QObject::connect(&totalLimit, &QTimer::timeout, &watch, [&] {
            outcome.timedOut = true;
            process->kill();
        });
    }

    const bool background = limits && limits->background;
    if (background)
        prepareBackground(*process);
    if (owner)
        active->append(QPointer<QProcess>(process.get()));
    lastActivity.start();
    process->start(program, arguments);
    if (background)
        lowerStartedProcess(*process);
    if (limits && !watch.hasEnded()) {
        stallWatch.start();
        totalLimit.start();
    }
    co_await watch.waitForEnd();

    stallWatch.stop();
    totalLimit.stop();
    static_cast<PcProcessWatch::Outcome &>(outcome) = watch.outcome();
    outcome.cancelled = process->property(kCancelledProperty).toBool();
    if (owner)
        active->removeAll(QPointer<QProcess>(process.get()));
    co_return outcome;
}

QString formatSeconds(std::chrono::milliseconds value)
{
    return QString::number(static_cast<double>(value.count()) / 1000.0, 'g', 10);
}

} // namespace

QCoro::Task<void> PcFfmpegRunner::_runFfmpeg(QStringList arguments, QString failureMessage)
{
    co_await _runSupervised(PcFfmpegBin::ffmpeg(), std::move(arguments), std::move(failureMessage));
}

QCoro::Task<void> PcFfmpegRunner::_runSupervised(QString program, QStringList arguments, QString failureMessage)
{
    const Limits limits = m_limits;
    const PcProcessOutcome outcome =
        co_await runProcess(QPointer<PcFfmpegRunner>(this), &m_active, program, arguments, limits);

    if (outcome.failedToStart)
        throw PcError(outcome.startError);
    if (outcome.cancelled)
        throw PcError(failureMessage + QStringLiteral("\nFFmpeg cancelled"));
    if (outcome.timedOut) {
        const QString timeoutText = failureMessage + QStringLiteral(" · FFmpeg 전체 실행 시간이 2시간을 넘었습니다.");
        throw PcError(failureMessage + QStringLiteral("\nFFmpeg timeout\n") + QStringLiteral("Timeout after ") +
                      formatSeconds(limits.total) + QStringLiteral(" s: ") + timeoutText);
    }

    const QString errorText = QString::fromUtf8(outcome.standardError).trimmed();
    const QString detail = errorText.isEmpty() ? QString::fromUtf8(outcome.standardOutput).trimmed() : errorText;
    if (outcome.stalled)
        throw PcError(failureMessage +
                      QStringLiteral("\nFFmpeg stalled · 5분 동안 진행 출력이 없어 강제 종료했습니다.\n") + detail);
    // A process killed by a signal may report exit code 0; that is no success.
    if (outcome.exitStatus == QProcess::CrashExit)
        throw PcError(failureMessage + QStringLiteral("\nFFmpeg crashed\n") + detail);
    if (outcome.exitCode == 0)
        co_return;
    throw PcError(failureMessage + QStringLiteral("\nexitCode=") + QString::number(outcome.exitCode) +
                  QLatin1Char('\n') + detail);
}

QCoro::Task<double> PcFfmpegRunner::_readDurationSec(QString mediaFile)
{
    // Absolute, so a name starting with "-" or "proto:" is read as a file.
    const QString path = QFileInfo(mediaFile).absoluteFilePath();
    const QStringList arguments{QStringLiteral("-v"),
                                QStringLiteral("error"),
                                QStringLiteral("-show_entries"),
                                QStringLiteral("format=duration"),
                                QStringLiteral("-of"),
                                QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                                path};
    const PcProcessOutcome outcome =
        co_await runProcess(QPointer<PcFfmpegRunner>(this), &m_active, PcFfmpegBin::ffprobe(), arguments, std::nullopt);
    if (outcome.failedToStart)
        throw PcError(outcome.startError);
    if (outcome.cancelled)
        throw PcError(QStringLiteral("FFprobe cancelled"));
    co_return parseDurationOutput(QString::fromUtf8(outcome.standardOutput));
}

double PcFfmpegRunner::parseDurationOutput(const QString &output)
{
    bool ok = false;
    const double value = output.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return 1.0;
    return value;
}
