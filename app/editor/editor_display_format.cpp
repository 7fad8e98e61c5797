/*
 * Turns millisecond durations into zero-padded "mm:ss" or "hh:mm:ss" text, and byte counts into
 * 1024-based B/KB/MB/GB text.
 */
#include "editor/editor_display_format.h"

#include "core/pc_number_format.h"

#include <algorithm>
#include <cmath>

namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString EditorDisplayFormat::_formatDuration(qint64 durationMs)
{
    // Negative values clamp to zero and leftover milliseconds are dropped: 3725999 ms gives 3725
    // s, shown as "01:02:05".
    const qint64 seconds = std::max<qint64>(0, durationMs / 1000);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(twoDigits(hours), twoDigits(minutes), twoDigits(rest));
    return QStringLiteral("%1:%2").arg(twoDigits(minutes), twoDigits(rest));
}

QString EditorDisplayFormat::_formatDurationMs(double ms)
{
    // NaN or infinity is shown as "00:00".
    if (!std::isfinite(ms))
        ms = 0;
    return _formatDuration(std::max<qint64>(0, PcNumberFormat::roundHalfAwayFromZero(ms)));
}

QString EditorDisplayFormat::_formatBytes(double bytes)
{
    // The negated comparison also sends NaN to "0 B".
    if (!(bytes >= 1))
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    // For example, 1536 bytes gives k = 1 and "1.5 KB".
    const int k = std::clamp(static_cast<int>(std::floor(std::log(bytes) / std::log(1024.0))), 0, 3);
    const double value = bytes / std::pow(1024.0, k);
    return PcNumberFormat::toFixed(value, value < 100 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(units[k]);
}
