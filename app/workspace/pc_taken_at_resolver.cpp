/*
 * Finds a file's capture time by asking ffprobe for the creation_time tag of the container and of
 * the first video stream. It then falls back to a date in the file name, then the file's
 * modification time, and finally the current time. parseProbeOutput takes the first line that
 * parses as an ISO-8601 date-time, and every result is given in local time.
 */
#include "workspace/pc_taken_at_resolver.h"

#include "core/pc_value_reader.h"
#include "pipeline/pc_ffmpeg_bin.h"
#include "workspace/media_job_rules.h"
#include "workspace/pc_process_capture.h"

#include <QFileInfo>
#include <QRegularExpression>

QStringList PcTakenAtResolver::probeArguments(const QString &path)
{
    // With no wrappers and nokey=1, ffprobe prints only the tag values, one per line, so
    // parseProbeOutput sees bare date strings.
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("format_tags=creation_time:stream_tags=creation_time"),
            QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1:nokey=1"),
            path};
}

std::optional<QDateTime> PcTakenAtResolver::parseProbeOutput(const QString &output)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    // Splitting on any run of CR and LF handles both line-ending styles and skips blank gaps.
    const QStringList lines = output.split(lineBreaks);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (const auto parsed = PcValueReader::parseIsoDateTime(line))
            return parsed->toLocalTime();
    }
    return std::nullopt;
}

QCoro::Task<QDateTime> PcTakenAtResolver::_resolveTakenAt(QString file)
{
    // Absolute, so a name starting with "-" is read as a file.
    const QString path = QFileInfo(file).absoluteFilePath();
    try {
        const PcProcessCapture::Outcome outcome =
            co_await PcProcessCapture::run(PcFfmpegBin::ffprobe(), probeArguments(path));
        // If the probe could not start, or printed nothing that parses as a date, the next source
        // is tried.
        if (!outcome.failedToStart) {
            if (const auto taken = parseProbeOutput(QString::fromUtf8(outcome.standardOutput)))
                co_return *taken;
        }
    } catch (...) {
        // A probe that cannot run leaves the other sources.
    }
    if (const auto fromName = MediaJobRules::_takenAtFromFileName(path))
        co_return *fromName;
    const QFileInfo info(path);
    if (info.exists()) {
        const QDateTime modified = info.lastModified();
        if (modified.isValid())
            co_return modified.toLocalTime();
    }
    // Reached only when the name holds no date and the file is missing or has no valid
    // modification time.
    co_return QDateTime::currentDateTime();
}
