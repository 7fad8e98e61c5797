/*
 * Turns a `media_items` JSON row into a BackupMediaItem and derives the object key, recorded size
 * and local file name for each backup kind. fromRow reads every field through PcValueReader.
 * keyFor and recordedBytesFor choose between the original_raw fields and the cloud fields. The
 * name functions build "<id part>_<clean name>", and runFileNames works over a whole list so that
 * it can switch to the whole id wherever short names collide.
 */
#include "backup/backup_media_item.h"

#include "core/pc_value_reader.h"

#include <QHash>

namespace {

// Used when the row has no name, key or title, and also when the chosen name cleans down to "".
const QString kUnnamed = QStringLiteral("unnamed_media");

QString text(const QJsonObject &row, const char *key)
{
    return PcValueReader::asString(row.value(QLatin1String(key)));
}

qint64 integer(const QJsonObject &row, const char *key)
{
    return PcValueReader::asInt(row.value(QLatin1String(key)));
}

} // namespace

BackupMediaItem BackupMediaItem::fromRow(const QJsonObject &row)
{
    BackupMediaItem item;
    item.id = text(row, "id");
    item.title = text(row, "title");
    item.storage_key = text(row, "storage_key");
    item.cloud_raw_key = text(row, "cloud_raw_key");
    item.cloud_raw_bytes = integer(row, "cloud_raw_bytes");
    item.original_raw_key = text(row, "original_raw_key");
    item.original_raw_bytes = integer(row, "original_raw_bytes");
    item.original_raw_name = text(row, "original_raw_name");
    return item;
}

QString BackupMediaItem::resolvedCloudKey() const
{
    const QString cloud = cloud_raw_key.trimmed();
    return cloud.isEmpty() ? storage_key.trimmed() : cloud;
}

QString BackupMediaItem::keyFor(BackupKind kind) const
{
    return kind == BackupKind::original ? original_raw_key.trimmed() : resolvedCloudKey();
}

qint64 BackupMediaItem::recordedBytesFor(BackupKind kind) const
{
    return kind == BackupKind::original ? original_raw_bytes : cloud_raw_bytes;
}

QString BackupMediaItem::cleanName(const QString &name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString out = name;
    for (QChar &c : out) {
        // Code units below 32 are the control characters; each one, like each forbidden sign,
        // becomes "_" in place, so the length stays the same.
        if (c.unicode() < 32 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    out = out.trimmed();
    // Only "." or ".." style names are emptied; "a.." keeps its dots.
    if (!out.isEmpty() && std::all_of(out.cbegin(), out.cend(), [](QChar c) { return c == QLatin1Char('.'); }))
        return QString();
    return out;
}

QString BackupMediaItem::cleanId(const QString &id)
{
    QString out = id.trimmed();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

QString BackupMediaItem::_fileNameWithIdPart(BackupKind kind, const QString &idPart) const
{
    const QString key = keyFor(kind);
    QString base;
    // The base name is chosen in this order: the uploaded name (original kind only), then the
    // key's last path segment, then the title. For example, key "fam/x/IMG_1.jpg" gives
    // "IMG_1.jpg"; a key without "/" gives lastIndexOf -1, so mid(0) keeps the whole key.
    if (kind == BackupKind::original && !original_raw_name.trimmed().isEmpty())
        base = original_raw_name.trimmed();
    else if (!key.isEmpty())
        base = key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    else if (!title.trimmed().isEmpty())
        base = title.trimmed();
    else
        base = kUnnamed;

    QString clean = cleanName(base);
    if (clean.isEmpty())
        clean = kUnnamed;
    // A blank id leaves the clean name without any prefix or underscore.
    if (idPart.isEmpty())
        return clean;
    return idPart + QLatin1Char('_') + clean;
}

QString BackupMediaItem::backupFileNameFor(BackupKind kind) const
{
    // Example: id "ab/cd efgh12" cleans to "ab_cd_efgh12"; its first 8 characters give
    // "ab_cd_ef_IMG_1.jpg".
    return _fileNameWithIdPart(kind, cleanId(id).left(8));
}

QString BackupMediaItem::backupFileNameWithWholeIdFor(BackupKind kind) const
{
    return _fileNameWithIdPart(kind, cleanId(id));
}

QStringList BackupMediaItem::runFileNames(const QList<BackupMediaItem> &items, BackupKind kind)
{
    QStringList names;
    names.reserve(items.size());
    QHash<QString, int> uses;
    // The first pass counts each short name case-folded, and the second pass renames every item
    // whose count exceeds 1. For example, ids "abcdefgh1" and "abcdefgh2" with files "IMG_1.JPG"
    // and "img_1.jpg" fold to the same short name, so they become "abcdefgh1_IMG_1.JPG" and
    // "abcdefgh2_img_1.jpg".
    for (const BackupMediaItem &item : items) {
        names.append(item.backupFileNameFor(kind));
        uses[names.constLast().toCaseFolded()] += 1;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (uses.value(names.at(i).toCaseFolded()) > 1)
            names[i] = items.at(i).backupFileNameWithWholeIdFor(kind);
    }
    return names;
}
