#include "pipeline/pc_ffmpeg_runner.h"

#include "core/pc_error.h"
#include "core/pc_process_watch.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include "core/pc_coroutine.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <functional>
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

// Kills a run's process; its outcome then reads as cancelled.
void cancelProcess(QProcess &process)
{
    process.setProperty(kCancelledProperty, true);
    process.kill();
}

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
// lowering the child before its exec would only make the starting thread wait longer.
void lowerStartedProcess([[maybe_unused]] const QProcess &process)
{
#if defined(Q_OS_UNIX)
    if (process.processId() > 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(process.processId()), kBackgroundNice);
#endif
}

// Where a run lists its process from just before the start until its end, so that it can be killed.
struct ProcessListing
{
    std::function<void(QProcess *)> add;
    std::function<void(QProcess *)> remove;
};

// Starts program and waits for its end on the current thread's event loop. Limits are applied when
// given.
QCoro::Task<PcProcessOutcome> runProcess(ProcessListing listing, QString program, QStringList arguments,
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
    listing.add(process.get());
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
    listing.remove(process.get());
    co_return outcome;
}

} // namespace

// One run handed to the process thread. `cancelled` may be set from the runner's thread; `process`
// belongs to the process thread.
struct PcFfmpegRunner::OffThreadRun
{
    std::atomic<bool> cancelled = false;
    QPointer<QProcess> process;
    QPromise<PcProcessOutcome> promise;
};

// The thread that starts and follows a runner's off-thread processes, each on its event loop as an
// on-thread run would be. It ends once the runner is gone and every process it started has ended.
class PcFfmpegRunner::ProcessThread
{
public:
    ProcessThread()
    {
        m_thread.setObjectName(QStringLiteral("ffmpeg processes"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }

    // Every run must have been cancelled first: this waits until their processes are reaped.
    ~ProcessThread()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_closing = true;
                if (m_running == 0)
                    m_thread.quit();
            },
            Qt::QueuedConnection);
        m_thread.wait();
    }

    QFuture<PcProcessOutcome> start(std::shared_ptr<OffThreadRun> run, QString program, QStringList arguments,
                                    std::optional<Limits> limits)
    {
        run->promise.start();
        QFuture<PcProcessOutcome> future = run->promise.future();
        QMetaObject::invokeMethod(
            m_context,
            [this, run, program = std::move(program), arguments = std::move(arguments), limits] {
                if (run->cancelled) {
                    PcProcessOutcome outcome;
                    outcome.cancelled = true;
                    report(*run, outcome);
                    return;
                }
                ++m_running;
                pcDetach(follow(run, program, arguments, limits), QStringLiteral("[FFMPEG] PROCESS THREAD"));
            },
            Qt::QueuedConnection);
        return future;
    }

    // The run's flag is set already; its process, if started, is killed on its own thread.
    void kill(std::shared_ptr<OffThreadRun> run)
    {
        QMetaObject::invokeMethod(
            m_context,
            [run] {
                if (run->process)
                    cancelProcess(*run->process);
            },
            Qt::QueuedConnection);
    }

private:
    static void report(OffThreadRun &run, const PcProcessOutcome &outcome)
    {
        run.promise.addResult(outcome);
        run.promise.finish();
    }

    QCoro::Task<void> follow(std::shared_ptr<OffThreadRun> run, QString program, QStringList arguments,
                             std::optional<Limits> limits)
    {
        const ProcessListing listing{[run](QProcess *process) { run->process = process; },
                                     [run](QProcess *) { run->process = nullptr; }};
        PcProcessOutcome outcome = co_await runProcess(listing, program, arguments, limits);
        // A cancel asked for while the process was ending still counts, as on the runner's thread.
        if (run->cancelled && !outcome.failedToStart)
            outcome.cancelled = true;
        report(*run, outcome);
        --m_running;
        if (m_closing && m_running == 0)
            m_thread.quit();
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    // Used on m_thread only.
    int m_running = 0;
    bool m_closing = false;
};

// How a runner runs one process: on its own thread, or handed to its process thread.
struct PcFfmpegRunnerRuns
{
    static QCoro::Task<PcProcessOutcome> run(PcFfmpegRunner &runner, QString program, QStringList arguments,
                                            std::optional<PcFfmpegRunner::Limits> limits)
    {
        const QPointer<PcFfmpegRunner> owner(&runner);
        if (!runner.m_limits.startOffThread) {
            const ProcessListing listing{[owner](QProcess *process) {
                                             if (owner)
                                                 owner->m_active.append(QPointer<QProcess>(process));
                                         },
                                         [owner](QProcess *process) {
                                             if (owner)
                                                 owner->m_active.removeAll(QPointer<QProcess>(process));
                                         }};
            co_return co_await runProcess(listing, std::move(program), std::move(arguments), limits);
        }
        if (!runner.m_processThread)
            runner.m_processThread = std::make_unique<PcFfmpegRunner::ProcessThread>();
        auto offThread = std::make_shared<PcFfmpegRunner::OffThreadRun>();
        runner.m_offThreadRuns.append(offThread);
        QFuture<PcProcessOutcome> future =
            runner.m_processThread->start(offThread, std::move(program), std::move(arguments), limits);
        PcProcessOutcome outcome = co_await future;
        if (owner)
            owner->m_offThreadRuns.removeAll(offThread);
        co_return outcome;
    }
};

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
    m_processThread.reset();
}

void PcFfmpegRunner::cancelAll()
{
    const auto active = m_active;
    for (const QPointer<QProcess> &process : active) {
        if (process)
            cancelProcess(*process);
    }
    for (const std::shared_ptr<OffThreadRun> &run : std::as_const(m_offThreadRuns)) {
        run->cancelled = true;
        m_processThread->kill(run);
    }
}

namespace {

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
    const PcProcessOutcome outcome = co_await PcFfmpegRunnerRuns::run(*this, program, arguments, limits);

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
        co_await PcFfmpegRunnerRuns::run(*this, PcFfmpegBin::ffprobe(), arguments, std::nullopt);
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
