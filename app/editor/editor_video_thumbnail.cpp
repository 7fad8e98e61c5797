/*
 * Makes a poster JPEG for a video by running FFmpeg as a coroutine, first one second in and then,
 * if no file results, at the first frame. Both attempts write the same temporary path, built from
 * a cleaned base name and a stamp that grows on every call, and when neither attempt succeeds that
 * path is deleted and nothing is returned.
 */
#include "editor/editor_video_thumbnail.h"

#include "core/pc_process_watch.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>

namespace {

// ASCII letters and digits, "_", "-" and the precomposed Hangul syllable block pass; spaces, dots
// and path separators do not.
bool keptInName(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
        (u >= u'가' && u <= u'힣') || u == u'_' || u == u'-';
}

// Microseconds since the epoch, growing by at least one per call so names made together differ.
qint64 nextStamp()
{
    static qint64 last = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // If the clock has not moved on, last + 1 is used instead, so two calls within one microsecond
    // at 1000 give 1000 and 1001.
    last = std::max(now, last + 1);
    return last;
}

QCoro::Task<bool> runFfmpeg(QStringList arguments, QString outputPath)
{
    QProcess process;
    PcProcessWatch watch(process);
    process.start(PcFfmpegBin::ffmpeg(), arguments);
    auto waiting = watch.waitForEnd();
    co_await std::move(waiting);
    const PcProcessWatch::Outcome &outcome = watch.outcome();
    // FFmpeg exits 0 without writing anything when the seek point lies past the end.
    co_return !outcome.failedToStart && outcome.exitStatus == QProcess::NormalExit && outcome.exitCode == 0 &&
        QFileInfo(outputPath).size() > 0;
}

} // namespace

QString EditorVideoThumbnail::_thumbnailFileName(const QString &videoPath, qint64 microseconds)
{
    QString base = QFileInfo(videoPath).completeBaseName();
    for (QChar &c : base) {
        if (!keptInName(c))
            c = QLatin1Char('_');
    }
    // Example: "Clip 1.mp4" with stamp 42 gives base "Clip 1", then "Clip_1", then
    // "tavlo_editor_Clip_1_42.jpg".
    return QStringLiteral("tavlo_editor_%1_%2.jpg").arg(base).arg(microseconds);
}

QStringList EditorVideoThumbnail::_thumbnailArguments(const QString &videoPath, const QString &outputPath)
{
    // "-y" lets the second attempt overwrite what the first may have left, "-ss" before "-i" seeks
    // the input, and "scale=480:-1" keeps the aspect ratio at width 480.
    return {QStringLiteral("-y"),         QStringLiteral("-ss"), QStringLiteral("00:00:01"),   QStringLiteral("-i"),
            videoPath,                    QStringLiteral("-frames:v"), QStringLiteral("1"),   QStringLiteral("-vf"),
            QStringLiteral("scale=480:-1"), QStringLiteral("-q:v"), QStringLiteral("4"),      outputPath};
}

QStringList EditorVideoThumbnail::_firstFrameArguments(const QString &videoPath, const QString &outputPath)
{
    QStringList arguments = _thumbnailArguments(videoPath, outputPath);
    // Indices 1 and 2 are "-ss" and its time value, so this relies on their position in
    // _thumbnailArguments.
    arguments.remove(1, 2); // no "-ss": the first frame
    return arguments;
}

QCoro::Task<std::optional<QString>> EditorVideoThumbnail::_generateVideoThumbnail(QString videoPath)
{
    const QString outputPath = QDir(QDir::tempPath()).filePath(_thumbnailFileName(videoPath, nextStamp()));
    try {
        if (co_await runFfmpeg(_thumbnailArguments(videoPath, outputPath), outputPath))
            co_return outputPath;
        if (co_await runFfmpeg(_firstFrameArguments(videoPath, outputPath), outputPath))
            co_return outputPath;
    } catch (const std::exception &) {
        // Any failure leaves the placeholder.
    }
    // Reached when both attempts fail or throw, so an empty or partial file is removed.
    QFile::remove(outputPath);
    co_return std::nullopt;
}
