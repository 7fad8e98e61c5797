#include "core/pc_time.h"

QString PcTime::toIsoUtc(const QDateTime &value)
{
    // Converting to UTC first gives the same text for any time zone; the "Z" is appended by hand.
    return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString PcTime::nowIsoUtc()
{
    return toIsoUtc(QDateTime::currentDateTimeUtc());
}

QDateTime PcTime::toLocal(const QDateTime &value)
{
    return value.toLocalTime();
}

QDateTime PcTime::toUtc(const QDateTime &value)
{
    return value.toUTC();
}
