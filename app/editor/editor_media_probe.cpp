/*
 * Runs FFprobe as a child process, awaited through PcProcessWatch, and turns its output into two
 * answers about a file: whether it has an audio stream and how long its container lasts. Both
 * coroutines build an argument list, await runProbe, and answer false or nothing when the process
 * fails to start, crashes or exits with a nonzero code.
 */
#include "editor/editor_media_probe.h"

#include "core/pc_number_format.h"
#include "core/pc_process_watch.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include <QProcess>

#include <cmath>

namespace {

// The QProcess lives in the coroutine's frame, so it stays alive across the await until its
// outcome has been read.
QCoro::Task<PcProcessWatch::Outcome> runProbe(QStringList arguments)
{
    QProcess process;
    PcProcessWatch watch(process);
    process.start(PcFfmpegBin::ffprobe(), arguments);
    auto waiting = watch.waitForEnd();
    co_await std::move(waiting);
    co_return watch.outcome();
}

} // namespace

QStringList EditorMediaProbe::_audioStreamArguments(const QString &file)
{
    // Asks only for the first audio stream and prints its index alone, with no header or key.
    return {QStringLiteral("-v"),      QStringLiteral("error"),        QStringLiteral("-select_streams"),
            QStringLiteral("a:0"),     QStringLiteral("-show_entries"), QStringLiteral("stream=index"),
            QStringLiteral("-of"),     QStringLiteral("csv=p=0"),       file};
}

QCoro::Task<bool> EditorMediaProbe::_hasAudioStream(QString file)
{
    auto probe = runProbe(_audioStreamArguments(file));
    const PcProcessWatch::Outcome outcome = co_await std::move(probe);
    // A successful run with empty output means the file has no audio stream.
    co_return !outcome.failedToStart && outcome.exitStatus == QProcess::NormalExit && outcome.exitCode == 0 &&
        !outcome.standardOutput.trimmed().isEmpty();
}

QCoro::Task<std::optional<qint64>> EditorMediaProbe::_durationMs(QString file)
{
    // Prints the container's duration in seconds as a bare number, without a key or section
    // wrapper.
    const QStringList arguments{QStringLiteral("-v"),           QStringLiteral("error"),
                                QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                QStringLiteral("-of"),          QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                                file};
    auto probe = runProbe(arguments);
    const PcProcessWatch::Outcome outcome = co_await std::move(probe);
    if (outcome.failedToStart || outcome.exitStatus != QProcess::NormalExit || outcome.exitCode != 0)
        co_return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromUtf8(outcome.standardOutput).trimmed().toDouble(&ok);
    // Rejects output that is not a number, infinite values, and zero or negative lengths.
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        co_return std::nullopt;
    // Seconds to whole milliseconds: "12.3456" gives 12345.6, which rounds to 12346.
    co_return PcNumberFormat::roundHalfAwayFromZero(seconds * 1000.0);
}
