#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// One `media_items` row as the cloud library holds it. Read tolerantly: text is trimmed and never
// absent, integers become 0 when missing or unreadable, only the two dates may be absent.
// Field names are the row keys they come from.
struct CloudMediaItem
{
    QString id;
    QString title;
    std::optional<QDateTime> taken_at;
    std::optional<QDateTime> created_at;
    QString storage_key;
    QString thumb_key;
    QString poster_key;
    QString hls_master_key;
    qint64 hls_bytes = 0;
    qint64 thumb_bytes = 0;
    qint64 preview_bytes = 0;
    qint64 poster_bytes = 0;
    qint64 other_bytes = 0;
    QString cloud_raw_key;
    qint64 cloud_raw_bytes = 0;
    bool cloud_raw_deleted = false;
    QString original_raw_key;
    qint64 original_raw_bytes = 0;
    bool original_raw_uploaded = false;
    bool original_raw_deleted = false;
    QString original_raw_name;
    QString group_id;
    qint64 group_index = 0;
    qint64 group_count = 1;
    QString media_type = QStringLiteral("single");
    QString processing_source;
    QJsonObject pc_process_recipe;

    // From a backend row or a cached item object. "note_title" wins over "title" when not empty,
    // a parsable "note_date" over "taken_at"; "group_count" never below 1; "media_type" "single"
    // when empty.
    static CloudMediaItem fromMap(const QJsonObject &row);
    static CloudMediaItem fromMap(const QVariantMap &row);
    // The cached item object: the 27 keys of cacheKeys(), dates in UTC or null. (A QJsonObject
    // keeps its keys sorted; the cache writer streams them in cacheKeys() order instead.)
    QJsonObject toMap() const;
    // The keys of a cached item object, in the order they are written.
    static const QStringList &cacheKeys();
    // Keys every cached item object must have for the cache to be used at all.
    static const QStringList &requiredCacheKeys();

    // A copy whose storage facts are what object storage really holds.
    CloudMediaItem withWarehouseReality(bool cloudRawExists, const QString &cloudRawKey, qint64 cloudRawBytes,
                                        bool originalRawExists, const QString &originalRawKey,
                                        qint64 originalRawBytes) const;

    bool hasFeedFile() const;
    bool hasCloudRaw() const;
    bool hasOriginalRaw() const;
    bool isAlbumPhoto() const;
    // Waits for a PC to process it (the checks are made in this order: processing source, album
    // photo, photo, only an original stored).
    bool isPcPending() const;
    // By the suffix of the compressed copy's key, else of the main key.
    bool isVideo() const;
    // Original file name, else title, else the last part of the main key, else "이름 없는 미디어".
    QString displayName() const;
    // Id, else main key, else title + "_" + created time.
    QString cacheIdentity() const;
    // Taken time, else created time, else 1 January 1970 local time.
    QDateTime sortDate() const;
    // Milliseconds since the epoch of sortDate(), the key of every newest-first sort.
    qint64 sortKey() const;

    // Newest first by sort date; items with equal dates keep their order, so a reload never
    // shuffles cards.
    static void _sortNewestFirst(QList<CloudMediaItem> &items);

    bool operator==(const CloudMediaItem &other) const = default;
};
