#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Tolerant readers for values of backend rows: a missing or odd value never throws,
// it becomes empty text, 0, false or "absent".
class PcValueReader
{
public:
    static bool isAbsent(const QVariant &value);

    // Absent gives ""; otherwise the value's text form, trimmed.
    static QString asString(const QVariant &value);
    static QString asString(const QJsonValue &value);

    // Integers as they are, other numbers truncated, text parsed as a decimal integer, else 0.
    static qint64 asInt(const QVariant &value);
    static qint64 asInt(const QJsonValue &value);

    // A boolean as it is; otherwise true exactly when the text form, lower-cased, is "true".
    static bool asBool(const QVariant &value);
    static bool asBool(const QJsonValue &value);

    // ISO-8601 date-time; absent when missing or unparsable.
    static std::optional<QDateTime> asDate(const QVariant &value);
    static std::optional<QDateTime> asDate(const QJsonValue &value);

    // A copy when the value is a map, else an empty map.
    static QVariantMap asJsonMap(const QVariant &value);
    static QJsonObject asJsonMap(const QJsonValue &value);

    // Parses ISO-8601 date-times the way backend rows and phones write them: date only,
    // 'T' or ' ' separator, fractional seconds, and "Z", "+HH:MM", "+HHMM" or "+HH" offsets.
    // Without an offset the time is local time.
    static std::optional<QDateTime> parseIsoDateTime(const QString &text);

    // Decimal integer text with optional sign and surrounding whitespace.
    static std::optional<qint64> parseDecimalInt(const QString &text);

    // The text form used by asString (numbers without a trailing ".0" when integral are kept
    // as written by the backend).
    static QString textForm(const QVariant &value);
};
