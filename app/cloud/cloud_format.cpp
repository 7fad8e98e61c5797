/*
 * Turns dates and byte counts into the library's display text. _formatBytes picks a binary unit
 * from a logarithm, then checks it against exact powers of 1024. compactBytes uses fixed
 * thresholds instead. storageBadgeParts passes each stored size of an item through compactBytes.
 */
#include "cloud/cloud_format.h"

#include "cloud/cloud_media_item.h"

#include "core/pc_number_format.h"
#include "core/pc_time.h"

#include <algorithm>
#include <cmath>

namespace CloudFormat {

QString _formatDate(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QStringLiteral("날짜 없음");
    return PcTime::toLocal(*date).toString(QStringLiteral("yyyy.MM.dd"));
}

QString _formatBytes(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    const double n = static_cast<double>(bytes);
    // Clamping to 4 keeps sizes beyond the TB range in TB.
    const int i = std::clamp(static_cast<int>(std::floor(std::log(n) / std::log(1024.0))), 0, 4);
    // Exact powers of 1024 may land a hair below the integer through the logarithms.
    int unit = i;
    // For 1048576 bytes, the logarithm may give 1.9999 and i = 1. The power test then raises the
    // unit to MB, giving "1.0 MB".
    if (unit < 4 && n >= std::pow(1024.0, unit + 1))
        ++unit;
    else if (unit > 0 && n < std::pow(1024.0, unit))
        --unit;
    const double value = n / std::pow(1024.0, unit);
    // 1536 bytes give "1.5 KB"; a value of 100 or more in its unit shows no decimal.
    const QString number = PcNumberFormat::toFixed(value, value < 100 ? 1 : 0);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString compactBytes(qint64 bytes)
{
    constexpr double kib = 1024.0;
    constexpr double mib = kib * 1024.0;
    constexpr double gib = mib * 1024.0;
    constexpr double tib = gib * 1024.0;
    if (bytes < 1)
        return QStringLiteral("0B");
    const double n = static_cast<double>(bytes);
    if (n >= tib)
        return PcNumberFormat::toFixed(n / tib, 1) + QStringLiteral("TB");
    if (n >= gib)
        return QString::number(PcNumberFormat::roundHalfAwayFromZero(n / gib)) + QStringLiteral("GB");
    if (n >= mib)
        return QString::number(PcNumberFormat::roundHalfAwayFromZero(n / mib)) + QStringLiteral("MB");
    // Below 1024 bytes the count is shown as is. From there up to a MiB it is rounded half away
    // from zero, so 1536 gives "2KB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral("B");
    return QString::number(PcNumberFormat::roundHalfAwayFromZero(n / kib)) + QStringLiteral("KB");
}

QStringList storageBadgeParts(const CloudMediaItem &item)
{
    QStringList parts;
    if (item.hasCloudRaw())
        parts << QStringLiteral("압축 ") + compactBytes(item.cloud_raw_bytes);
    if (item.hasOriginalRaw())
        parts << QStringLiteral("원본 ") + compactBytes(item.original_raw_bytes);
    if (item.hasFeedFile())
        parts << QStringLiteral("피드 ") + compactBytes(item.hls_bytes);
    return parts;
}

} // namespace CloudFormat
