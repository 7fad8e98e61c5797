#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct CloudMediaItem;

// Text forms of the cloud library (the backup screen uses them too). Other subsystems keep their
// own formatters with the same names on purpose; these are the library's.
namespace CloudFormat {

// "yyyy.MM.dd" in local time; "날짜 없음" when absent.
QString _formatDate(const std::optional<QDateTime> &date);
// "0 B" below 1; else binary units B..TB, one decimal below 100 ("512 B", "1.5 MB", "231 GB").
QString _formatBytes(qint64 bytes);
// Short size for card badges, no space before the unit ("0B", "1023B", "1KB", "700MB", "2GB", "1.5TB").
QString compactBytes(qint64 bytes);
// The parts of a card's storage badge, in order: "압축 <size>" when the compressed copy exists,
// "원본 <size>" when the original exists, "피드 <size>" when a feed file is recorded. Cards draw
// thin dividers between them; empty when there is none.
QStringList storageBadgeParts(const CloudMediaItem &item);

} // namespace CloudFormat
