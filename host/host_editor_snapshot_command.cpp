/*
 * Runs the snapshot command by checking the line, reading a framed project, preparing the pictures
 * the preview composer needs at the requested time, composing one frame and saving it as PNG. The
 * video under the playhead is decoded by FFmpeg at its exact source time, other active videos
 * without an existing thumbnail get a generated poster, and photos are checked to be readable.
 * Posters made here are deleted again both on failure and after composing. Bad arguments give
 * kExitUsage, other failures kExitFailure.
 */
#include "host_editor_snapshot_command.h"

#include "host_editor_commands.h"

#include "core/pc_error.h"
#include "core/pc_number_format.h"
#include "core/pc_process_watch.h"
#include "editor/editor_preview_composer.h"
#include "editor/editor_project.h"
#include "editor/editor_video_thumbnail.h"
#include "pipeline/pc_ffmpeg_bin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <optional>

namespace {

// Returns kExitUsage so each argument check in run can co_return it directly.
int usage(QTextStream &err, const QString &reason)
{
    err << "snapshot: " << reason << "\n"
        << "usage: tavlo_pc_uploader snapshot PROJECT.json --at SECONDS --output FILE.png [--width N]\n";
    return HostEditorSnapshotCommand::kExitUsage;
}

// The video's picture at `localMs` of its source, decoded by FFmpeg into memory.
QCoro::Task<QImage> videoFrameAt(QString file, double localMs)
{
    QProcess process;
    PcProcessWatch watch(process);
    // Negative times are clamped to 0 and written with three decimals; 12345.6 ms becomes
    // "12.346".
    const QString seconds = PcNumberFormat::toFixed(std::max(0.0, localMs) / 1000, 3);
    // -ss before -i seeks the input, and -frames:v 1 with image2pipe and png writes exactly one
    // PNG to standard output ("-").
    process.start(PcFfmpegBin::ffmpeg(),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), seconds, QStringLiteral("-i"),
                   QFileInfo(file).absoluteFilePath(), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                   QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"), QStringLiteral("-")});
    auto waiting = watch.waitForEnd();
    co_await std::move(waiting);
    const PcProcessWatch::Outcome &outcome = watch.outcome();
    const QByteArray &png = outcome.standardOutput;
    // A missing start, crash, non-zero exit or empty output all throw PcError, which run catches
    // and prints.
    if (outcome.failedToStart || outcome.exitStatus != QProcess::NormalExit || outcome.exitCode != 0 || png.isEmpty())
        throw PcError(QStringLiteral("no video frame at %1 s in %2").arg(seconds, QDir::toNativeSeparators(file)));
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        throw PcError(QStringLiteral("unreadable video frame from %1").arg(QDir::toNativeSeparators(file)));
    co_return image;
}

} // namespace

bool HostEditorSnapshotCommand::handles(const QString &command)
{
    return command == QLatin1String("snapshot");
}

QCoro::Task<int> HostEditorSnapshotCommand::run(HostCommandLine line, QTextStream &out, QTextStream &err)
{
    if (line.positional.size() != 1)
        co_return usage(err, QStringLiteral("give exactly one project file"));
    const QString output = line.options.value(QStringLiteral("output"));
    if (output.isEmpty())
        co_return usage(err, QStringLiteral("--output FILE.png is required"));
    bool ok = false;
    const double atSeconds = line.options.value(QStringLiteral("at")).toDouble(&ok);
    if (!ok || !std::isfinite(atSeconds) || atSeconds < 0)
        co_return usage(err, QStringLiteral("--at SECONDS is required (0 or more)"));
    // The default applies only when --width is absent; a given width must parse and lie in
    // 16..kMaxWidth.
    int width = kDefaultWidth;
    if (line.options.contains(QStringLiteral("width"))) {
        width = line.options.value(QStringLiteral("width")).toInt(&ok);
        if (!ok || width < 16 || width > kMaxWidth)
            co_return usage(err, QStringLiteral("--width is a whole number from 16 to %1").arg(kMaxWidth));
    }

    auto read = HostEditorCommands::readFramedProject(QStringLiteral("snapshot"), line.positional.first(), err);
    std::optional<EditorProject> loaded = co_await std::move(read);
    if (!loaded)
        co_return kExitFailure;
    EditorProject &project = *loaded;

    const double atMs = atSeconds * 1000;
    // A 16:9 project gets width × 9/16, any other ratio width × 16/9; 540 gives 304 (303.75
    // rounded) or 960.
    const int height = static_cast<int>(std::lround(*project.ratio == ProjectRatio::youtube169 ? width * 9.0 / 16 : width * 16.0 / 9));
    EditorPreviewComposer::Moment moment;
    moment.positionMs = atMs;
    QStringList madePosters;
    try {
        // The target video shows its own frame at that time; other videos their poster frames.
        if (const std::optional<VisualTimelineTarget> target = project._targetForProjectMs(atMs)) {
            const VisualClip &clip = project.visualClips.at(target->index);
            if (clip.type == VisualType::video) {
                auto frame = videoFrameAt(clip.file, clip.trimStartMs + target->localMs);
                moment.videoFrame = co_await std::move(frame);
                // Marking the decoded clip makes the poster loop below skip it.
                moment.loadedVisual = target->index;
            }
        }
        for (const int index : project._activeVisualIndexes(atMs)) {
            VisualClip &clip = project.visualClips[index];
            // Only videos need posters, and a video whose thumbnail file already exists keeps it.
            if (clip.type != VisualType::video || index == moment.loadedVisual || QFileInfo::exists(clip.thumbnail))
                continue;
            auto poster = EditorVideoThumbnail::_generateVideoThumbnail(clip.file);
            // A poster that cannot be made is not an error; the clip is composed without one.
            if (const std::optional<QString> made = co_await std::move(poster)) {
                clip.thumbnail = *made;
                madePosters.append(*made);
            }
        }
        // Photos are checked before composing so an unreadable one fails the command instead of
        // drawing nothing.
        for (const int index : project._activeVisualIndexes(atMs)) {
            const VisualClip &clip = project.visualClips.at(index);
            if (clip.type == VisualType::image && QImage(clip.file).isNull())
                throw PcError(QStringLiteral("unreadable photo %1").arg(QDir::toNativeSeparators(clip.file)));
        }
    } catch (const PcError &error) {
        // Posters made before the failure are removed so the error leaves no new files.
        for (const QString &file : madePosters)
            QFile::remove(file);
        err << "snapshot: " << error.message() << "\n";
        co_return kExitFailure;
    }

    EditorPreviewComposer composer;
    const QImage image = composer.composeImage(QSize(width, height), project, moment);
    // The posters are needed only while composing and are removed before the image is saved.
    for (const QString &file : madePosters)
        QFile::remove(file);
    const QString target = QFileInfo(output).absoluteFilePath();
    // Saving to the absolute path; a failure to write gives kExitFailure with nothing printed on
    // out.
    if (!image.save(target, "PNG")) {
        err << "snapshot: cannot write " << QDir::toNativeSeparators(target) << "\n";
        co_return kExitFailure;
    }
    out << "snapshot: " << width << " × " << height << " at " << PcNumberFormat::toFixed(atSeconds, 3) << " s -> "
        << QDir::toNativeSeparators(target) << "\n";
    co_return kExitOk;
}
