/*
 * Turns raw dashboard values into display text: ids are shortened, heartbeat stamps become a
 * relative age, progress becomes a whole percent or a 0…1 bar value, byte counts get a unit, and
 * timestamps become local month/day and time. Every function is stateless, and both heartbeatAge
 * and formatDateTime fall back to a fixed text when PcValueReader::parseIsoDateTime yields
 * nothing.
 */
#include "server/server_text_forms.h"

#include "core/pc_value_reader.h"

#include <algorithm>
#include <cmath>

QString ServerTextForms::shortId(const QString &id)
{
    const QString text = id.trimmed();
    if (text.isEmpty())
        return QStringLiteral("-");
    if (text.size() <= 18)
        return text;
    // 9 + 3 + 6 keeps a shortened id at exactly 18 characters, so a 24-character id and a
    // 19-character one both come out at 18.
    return text.left(9) + QStringLiteral("...") + text.right(6);
}

QString ServerTextForms::heartbeatAge(const QString &heartbeatAt, const QDateTime &now)
{
    const std::optional<QDateTime> at = PcValueReader::parseIsoDateTime(heartbeatAt);
    if (!at)
        return QStringLiteral("연결 기록 없음");
    // A heartbeat stamped after now gives a negative span, which is clamped to 0 and shown as "방금
    // 전". Worked: 3725 s → 62 min → 1 h.
    const qint64 seconds = std::max<qint64>(0, at->secsTo(now));
    if (seconds < 10)
        return QStringLiteral("방금 전");
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral("초 전");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral("분 전");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + QStringLiteral("시간 전");
    return QString::number(hours / 24) + QStringLiteral("일 전");
}

int ServerTextForms::percent(double progress)
{
    if (!std::isfinite(progress))
        progress = 0;
    // Exactly 1 counts as a fraction and gives 100, while 1.5 counts as a percentage and rounds to
    // 2. NaN and infinity become 0, and anything past 100 clamps.
    const double value = progress <= 1 ? progress * 100 : progress;
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0)));
}

QString ServerTextForms::percentText(double progress)
{
    return QString::number(percent(progress)) + QStringLiteral("%");
}

double ServerTextForms::barValue(double progress)
{
    if (!std::isfinite(progress))
        return 0;
    // Splits at 1 the same way percent does, so 50 gives 0.5 and 0.5 stays 0.5.
    const double value = progress > 1 ? progress / 100 : progress;
    return std::clamp(value, 0.0, 1.0);
}

QString ServerTextForms::formatBytes(double bytes)
{
    if (!std::isfinite(bytes) || !(bytes > 0))
        return QStringLiteral("-");
    if (bytes < 1024)
        return QString::number(std::llround(bytes)) + QStringLiteral(" B");
    const double kb = bytes / 1024;
    if (kb < 1024)
        return QString::number(kb, 'f', 1) + QStringLiteral(" KB");
    const double mb = kb / 1024;
    if (mb < 1024)
        return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
    return QString::number(mb / 1024, 'f', 2) + QStringLiteral(" GB");
}

QString ServerTextForms::formatDateTime(const QString &text)
{
    const std::optional<QDateTime> at = PcValueReader::parseIsoDateTime(text);
    if (!at)
        return QStringLiteral("-");
    const QDateTime local = at->toLocalTime();
    return QStringLiteral("%1/%2 %3:%4")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}
