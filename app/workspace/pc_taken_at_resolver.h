#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

// A file's capture time: the container's creation time from FFprobe, else the date in its name,
// else its last-modified time, else now. Always local time.
class PcTakenAtResolver
{
public:
    static QCoro::Task<QDateTime> _resolveTakenAt(QString file);

    static QStringList probeArguments(const QString &path);
    // The first line of FFprobe's answer that reads as an ISO-8601 date-time, in local time.
    static std::optional<QDateTime> parseProbeOutput(const QString &output);
};
