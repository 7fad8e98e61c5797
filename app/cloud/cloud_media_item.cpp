/*
 * Converts one library row to and from a CloudMediaItem and derives its storage, type, name,
 * identity and sort facts. readRow serves both fromMap overloads, so JSON rows and variant rows
 * read the same way. toMap writes back exactly the keys that cacheKeys() lists, with dates as UTC
 * text or null. The has/is predicates treat whitespace-only keys as absent through isBlank, and
 * isPcPending builds on them. sortKey() feeds _sortNewestFirst and the entry sort.
 */
#include "cloud/cloud_media_item.h"

#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>

namespace {

const QString kNoName = QStringLiteral("이름 없는 미디어");

// Reads one row through accessors so that a QJsonObject and a QVariantMap give equal items.
template <typename Map> CloudMediaItem readRow(const Map &row)
{
    using R = PcValueReader;
    // Every field goes through v, so the same key names serve both map types.
    auto v = [&row](const char *key) { return row.value(QLatin1String(key)); };
    CloudMediaItem item;
    item.id = R::asString(v("id"));
    const QString noteTitle = R::asString(v("note_title"));
    // A cached object written by toMap has no note_ keys, so it falls through to title and
    // taken_at.
    item.title = noteTitle.isEmpty() ? R::asString(v("title")) : noteTitle;
    const std::optional<QDateTime> noteDate = R::asDate(v("note_date"));
    item.taken_at = noteDate ? noteDate : R::asDate(v("taken_at"));
    item.created_at = R::asDate(v("created_at"));
    item.storage_key = R::asString(v("storage_key"));
    item.thumb_key = R::asString(v("thumb_key"));
    item.poster_key = R::asString(v("poster_key"));
    item.hls_master_key = R::asString(v("hls_master_key"));
    item.hls_bytes = R::asInt(v("hls_bytes"));
    item.thumb_bytes = R::asInt(v("thumb_bytes"));
    item.preview_bytes = R::asInt(v("preview_bytes"));
    item.poster_bytes = R::asInt(v("poster_bytes"));
    item.other_bytes = R::asInt(v("other_bytes"));
    item.cloud_raw_key = R::asString(v("cloud_raw_key"));
    item.cloud_raw_bytes = R::asInt(v("cloud_raw_bytes"));
    item.cloud_raw_deleted = R::asBool(v("cloud_raw_deleted"));
    item.original_raw_key = R::asString(v("original_raw_key"));
    item.original_raw_bytes = R::asInt(v("original_raw_bytes"));
    item.original_raw_uploaded = R::asBool(v("original_raw_uploaded"));
    item.original_raw_deleted = R::asBool(v("original_raw_deleted"));
    item.original_raw_name = R::asString(v("original_raw_name"));
    item.group_id = R::asString(v("group_id"));
    item.group_index = R::asInt(v("group_index"));
    // A count of 0 or below becomes 1.
    item.group_count = std::max<qint64>(1, R::asInt(v("group_count")));
    const QString mediaType = R::asString(v("media_type"));
    item.media_type = mediaType.isEmpty() ? QStringLiteral("single") : mediaType;
    item.processing_source = R::asString(v("processing_source"));
    // Chosen at compile time: a QJsonObject row assigns the result directly, and a QVariantMap row
    // goes through QJsonObject::fromVariantMap first.
    if constexpr (std::is_same_v<Map, QJsonObject>) {
        item.pc_process_recipe = R::asJsonMap(v("pc_process_recipe"));
    } else {
        item.pc_process_recipe = QJsonObject::fromVariantMap(R::asJsonMap(v("pc_process_recipe")));
    }
    return item;
}

// Whitespace-only text counts as blank, so a key of spaces means no file.
bool isBlank(const QString &text)
{
    // A view: no copy of the text (this runs for every item of long libraries).
    return QStringView(text).trimmed().isEmpty();
}

} // namespace

CloudMediaItem CloudMediaItem::fromMap(const QJsonObject &row)
{
    return readRow(row);
}

CloudMediaItem CloudMediaItem::fromMap(const QVariantMap &row)
{
    return readRow(row);
}

const QStringList &CloudMediaItem::cacheKeys()
{
    // A function-local static: it is built on the first call and then returned by reference to
    // every caller.
    static const QStringList keys{
        QStringLiteral("id"),
        QStringLiteral("title"),
        QStringLiteral("taken_at"),
        QStringLiteral("created_at"),
        QStringLiteral("storage_key"),
        QStringLiteral("thumb_key"),
        QStringLiteral("poster_key"),
        QStringLiteral("hls_master_key"),
        QStringLiteral("hls_bytes"),
        QStringLiteral("thumb_bytes"),
        QStringLiteral("preview_bytes"),
        QStringLiteral("poster_bytes"),
        QStringLiteral("other_bytes"),
        QStringLiteral("cloud_raw_key"),
        QStringLiteral("cloud_raw_bytes"),
        QStringLiteral("cloud_raw_deleted"),
        QStringLiteral("original_raw_key"),
        QStringLiteral("original_raw_bytes"),
        QStringLiteral("original_raw_uploaded"),
        QStringLiteral("original_raw_deleted"),
        QStringLiteral("original_raw_name"),
        QStringLiteral("group_id"),
        QStringLiteral("group_index"),
        QStringLiteral("group_count"),
        QStringLiteral("media_type"),
        QStringLiteral("processing_source"),
        QStringLiteral("pc_process_recipe"),
    };
    return keys;
}

const QStringList &CloudMediaItem::requiredCacheKeys()
{
    static const QStringList keys{QStringLiteral("poster_key"), QStringLiteral("group_id"),
                                  QStringLiteral("group_index"), QStringLiteral("group_count"),
                                  QStringLiteral("media_type")};
    return keys;
}

QJsonObject CloudMediaItem::toMap() const
{
    // An absent date becomes JSON null, not empty text.
    auto date = [](const std::optional<QDateTime> &value) {
        return value ? QJsonValue(PcTime::toIsoUtc(*value)) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("taken_at"), date(taken_at)},
        {QStringLiteral("created_at"), date(created_at)},
        {QStringLiteral("storage_key"), storage_key},
        {QStringLiteral("thumb_key"), thumb_key},
        {QStringLiteral("poster_key"), poster_key},
        {QStringLiteral("hls_master_key"), hls_master_key},
        {QStringLiteral("hls_bytes"), hls_bytes},
        {QStringLiteral("thumb_bytes"), thumb_bytes},
        {QStringLiteral("preview_bytes"), preview_bytes},
        {QStringLiteral("poster_bytes"), poster_bytes},
        {QStringLiteral("other_bytes"), other_bytes},
        {QStringLiteral("cloud_raw_key"), cloud_raw_key},
        {QStringLiteral("cloud_raw_bytes"), cloud_raw_bytes},
        {QStringLiteral("cloud_raw_deleted"), cloud_raw_deleted},
        {QStringLiteral("original_raw_key"), original_raw_key},
        {QStringLiteral("original_raw_bytes"), original_raw_bytes},
        {QStringLiteral("original_raw_uploaded"), original_raw_uploaded},
        {QStringLiteral("original_raw_deleted"), original_raw_deleted},
        {QStringLiteral("original_raw_name"), original_raw_name},
        {QStringLiteral("group_id"), group_id},
        {QStringLiteral("group_index"), group_index},
        {QStringLiteral("group_count"), group_count},
        {QStringLiteral("media_type"), media_type},
        {QStringLiteral("processing_source"), processing_source},
        {QStringLiteral("pc_process_recipe"), pc_process_recipe},
    };
}

// Only the raw-copy fields change. A copy that does not exist clears its key and bytes, and both
// deleted flags reset, so existence rests only on the flags passed in. Example: originalRawExists
// false gives an empty key, 0 bytes and uploaded false, so hasOriginalRaw() is false.
CloudMediaItem CloudMediaItem::withWarehouseReality(bool cloudRawExists, const QString &cloudRawKey,
                                                    qint64 cloudRawBytes, bool originalRawExists,
                                                    const QString &originalRawKey, qint64 originalRawBytes) const
{
    CloudMediaItem copy = *this;
    copy.cloud_raw_key = cloudRawExists ? cloudRawKey : QString();
    copy.cloud_raw_bytes = cloudRawExists ? cloudRawBytes : 0;
    copy.cloud_raw_deleted = false;
    copy.original_raw_key = originalRawExists ? originalRawKey : QString();
    copy.original_raw_bytes = originalRawExists ? originalRawBytes : 0;
    copy.original_raw_uploaded = originalRawExists;
    copy.original_raw_deleted = false;
    return copy;
}

bool CloudMediaItem::hasFeedFile() const
{
    return !isBlank(hls_master_key);
}

bool CloudMediaItem::hasCloudRaw() const
{
    return !isBlank(cloud_raw_key) && !cloud_raw_deleted;
}

bool CloudMediaItem::hasOriginalRaw() const
{
    // Unlike the cloud copy, the original also needs its uploaded flag.
    return original_raw_uploaded && !isBlank(original_raw_key) && !original_raw_deleted;
}

bool CloudMediaItem::isAlbumPhoto() const
{
    return media_type == QLatin1String("album_photo") && !isBlank(group_id);
}

bool CloudMediaItem::isPcPending() const
{
    // Example: a video with only an original stored (no compressed copy, no feed) is pending. An
    // album photo or a photo is pending only through this processing source.
    if (processing_source == QLatin1String("original_raw_pending"))
        return true;
    if (isAlbumPhoto())
        return false;
    if (media_type == QLatin1String("photo"))
        return false;
    return hasOriginalRaw() && !hasCloudRaw() && !hasFeedFile();
}

bool CloudMediaItem::isVideo() const
{
    // A blank compressed key falls back to the main key. Example: cloud_raw_key "a/b.MOV" is a
    // video by the case-insensitive match, while "a/b.jpg" is not, even if storage_key ends in
    // ".mp4".
    const QString &key = isBlank(cloud_raw_key) ? storage_key : cloud_raw_key;
    static const char *const suffixes[] = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm"};
    return std::any_of(std::begin(suffixes), std::end(suffixes), [&key](const char *suffix) {
        return key.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
    });
}

QString CloudMediaItem::displayName() const
{
    const QString name = original_raw_name.trimmed();
    if (!name.isEmpty())
        return name;
    const QString trimmedTitle = title.trimmed();
    if (!trimmedTitle.isEmpty())
        return trimmedTitle;
    // Takes the text after the last slash; with no slash, lastIndexOf gives -1 and the whole key
    // comes back.
    if (!isBlank(storage_key))
        return storage_key.mid(storage_key.lastIndexOf(QLatin1Char('/')) + 1);
    return kNoName;
}

QString CloudMediaItem::cacheIdentity() const
{
    const QString trimmedId = id.trimmed();
    if (!trimmedId.isEmpty())
        return trimmedId;
    const QString key = storage_key.trimmed();
    if (!key.isEmpty())
        return key;
    // Milliseconds are kept, so two items created in the same second get different identities.
    // With no created time the result is the title followed by "_".
    const QString created = created_at ? created_at->toString(Qt::ISODateWithMs) : QString();
    return title.trimmed() + QLatin1Char('_') + created;
}

QDateTime CloudMediaItem::sortDate() const
{
    if (taken_at)
        return *taken_at;
    if (created_at)
        return *created_at;
    // Undated items sort behind every item dated after this local midnight.
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
}

qint64 CloudMediaItem::sortKey() const
{
    return sortDate().toMSecsSinceEpoch();
}

void CloudMediaItem::_sortNewestFirst(QList<CloudMediaItem> &items)
{
    // Keys first: a QDateTime comparison per step would dominate 20,000-item sorts.
    QList<QPair<qint64, qsizetype>> order;
    order.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        order.append({items.at(i).sortKey(), i});
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // When the stable sort left every index in place, the list is already ordered and is returned
    // untouched, so the rebuild is skipped.
    bool sorted = true;
    for (qsizetype i = 0; i < order.size() && sorted; ++i)
        sorted = order.at(i).second == i;
    if (sorted)
        return;
    QList<CloudMediaItem> result;
    result.reserve(items.size());
    for (const auto &entry : order)
        result.append(std::move(items[entry.second]));
    items = std::move(result);
}
