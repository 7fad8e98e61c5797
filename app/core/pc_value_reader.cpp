/*
 * Turns loosely typed backend values into plain results. textForm gives each QVariant one text
 * form. asString, asInt, asBool and asDate use the native type when it fits, and otherwise parse
 * that text with parseDecimalInt or parseIsoDateTime. The QJsonValue overloads go through
 * toVariant, and absent values give each reader's empty result.
 */
#include "core/pc_value_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

bool PcValueReader::isAbsent(const QVariant &value)
{
    // This covers an invalid variant, a null one, and a variant holding nullptr, which is the form
    // a JSON null takes after toVariant.
    return !value.isValid() || value.isNull() || value.typeId() == QMetaType::Nullptr;
}

QString PcValueReader::textForm(const QVariant &value)
{
    if (isAbsent(value))
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits keep a double exact when read back, and 'g' drops trailing zeros.
        // So 3.0 gives "3" and 0.1 gives "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantList:
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    default:
        return value.toString();
    }
}

QString PcValueReader::asString(const QVariant &value)
{
    return textForm(value).trimmed();
}

QString PcValueReader::asString(const QJsonValue &value)
{
    return asString(value.toVariant());
}

std::optional<qint64> PcValueReader::parseDecimalInt(const QString &text)
{
    // The pattern rejects inner spaces, decimal points and exponents, so "12.0" and "1e3" give
    // nothing. toLongLong then fails on values past the qint64 range, such as
    // "9223372036854775808".
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

qint64 PcValueReader::asInt(const QVariant &value)
{
    if (isAbsent(value))
        return 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        // Values at or beyond ±9.2e18 saturate at the qint64 limits instead of being cast. The
        // rest are truncated toward zero, so -2.7 gives -2.
        if (number >= 9.2e18 || number <= -9.2e18)
            return number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::trunc(number));
    }
    case QMetaType::Bool:
        return 0; // "true"/"false" do not parse as integers
    default:
        // Strings and other types go through their text form: " 42 " gives 42 and "4.2" gives 0.
        return parseDecimalInt(textForm(value)).value_or(0);
    }
}

qint64 PcValueReader::asInt(const QJsonValue &value)
{
    return asInt(value.toVariant());
}

bool PcValueReader::asBool(const QVariant &value)
{
    if (isAbsent(value))
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Only the text "true", in any case, counts; "1" and "yes" give false.
    return textForm(value).toLower() == QLatin1String("true");
}

bool PcValueReader::asBool(const QJsonValue &value)
{
    return asBool(value.toVariant());
}

std::optional<QDateTime> PcValueReader::parseIsoDateTime(const QString &raw)
{
    // Groups 1-3 capture year, month and day. Groups 4-7 capture hour, minute, second and
    // fraction, each allowed only after the one before it. Group 8 captures a Z, and groups 9-11
    // capture the offset sign, hours and optional minutes.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)" // date
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?" // time
        "\\s*(?:(Z|z)|([+-])(\\d\\d)(?::?(\\d\\d))?)?)?$")); // offset
    const QRegularExpressionMatch m = pattern.match(raw.trimmed());
    if (!m.hasMatch())
        return std::nullopt;

    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
    if (!m.captured(7).isEmpty())
        msec = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
    // 24:00 is not accepted; leap seconds roll over like most parsers do.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, msec);

    const bool utc = !m.captured(8).isEmpty();
    const bool hasOffset = !m.captured(9).isEmpty();
    if (!utc && !hasOffset)
        return QDateTime(date, time, Qt::LocalTime);

    QDateTime result(date, time, Qt::UTC);
    if (hasOffset) {
        const int offsetHours = m.captured(10).toInt();
        const int offsetMinutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // The wall time is read as UTC and then the offset is taken away. "10:00+02:00" gives
        // 08:00 UTC, and "10:00-0130" gives 11:30 UTC.
        result = result.addSecs(-sign * (offsetHours * 3600 + offsetMinutes * 60));
    }
    return result;
}

std::optional<QDateTime> PcValueReader::asDate(const QVariant &value)
{
    if (isAbsent(value))
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? std::optional<QDateTime>(dt) : std::nullopt;
    }
    return parseIsoDateTime(textForm(value));
}

std::optional<QDateTime> PcValueReader::asDate(const QJsonValue &value)
{
    return asDate(value.toVariant());
}

QVariantMap PcValueReader::asJsonMap(const QVariant &value)
{
    // Only a variant map or a QJsonObject variant is copied. Lists, strings and absent values give
    // an empty map.
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.typeId() == QMetaType::QJsonObject)
        return value.toJsonObject().toVariantMap();
    return {};
}

QJsonObject PcValueReader::asJsonMap(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}
