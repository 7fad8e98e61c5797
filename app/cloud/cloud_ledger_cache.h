#pragma once

#include "cloud/cloud_media_item.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The per-family ledger file that lets the library appear before the backend answers: a JSON
// object {"family_id", "saved_at", "items": [...]} with the items in list order. Both operations
// block and touch no shared state, so they run on a worker thread.
class CloudLedgerCache
{
public:
    struct WriteOptions
    {
        // Tests: fail after writing this many items (a disk filling up half-way); -1 never.
        int failAfterItems = -1;
    };

    // "<appSupportDir>/tavlo_pc_cache/ledger/cloud_ledger_<family id, each character outside
    // [a-zA-Z0-9_-] as "_">.json".
    static QString filePath(const QString &appSupportDir, const QString &familyId);
    static QString fileName(const QString &familyId);

    // Streams the file in cache key order and replaces the old one atomically; the old file stays
    // whole on any failure. Throws PcError with the reason.
    static void write(const QString &path, const QString &familyId, const QDateTime &savedAt,
                      const QList<CloudMediaItem> &items, const WriteOptions &options);
    static void write(const QString &path, const QString &familyId, const QDateTime &savedAt,
                      const QList<CloudMediaItem> &items);
    // The document as write() puts it on disk.
    static QByteArray serialize(const QString &familyId, const QDateTime &savedAt, const QList<CloudMediaItem> &items);

    // The items of a usable cache in file order, or nothing for a missing, blank, malformed or
    // refused file (an element that is not an object or lacks one of the required keys refuses
    // the whole file).
    static std::optional<QList<CloudMediaItem>> read(const QString &path);
    static std::optional<QList<CloudMediaItem>> parse(const QByteArray &document);
};
