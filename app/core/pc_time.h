#pragma once

#include <QDateTime>
#include <QString>

class PcTime
{
public:
    // ISO-8601 in UTC with milliseconds and a "Z" suffix: 2024-03-07T01:02:03.004Z.
    static QString toIsoUtc(const QDateTime &value);
    static QString nowIsoUtc();

    static QDateTime toLocal(const QDateTime &value);
    static QDateTime toUtc(const QDateTime &value);
};
