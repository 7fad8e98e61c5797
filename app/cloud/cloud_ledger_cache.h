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

    // A usable cache held in memory and checked whole (every refusal of read() applies), with
    // each item's place in the file and its sort date but no item built yet: so the newest items
    // can be built and shown first, and the rest on several threads. Items come newest first,
    // equal dates in file order: the list read() gives, sorted by CloudMediaItem::_sortNewestFirst.
    class Scan
    {
    public:
        qsizetype size() const { return m_spans.size(); }
        // Items [from, to) of the newest-first order, built on up to `threads` threads; nothing
        // when a value the check skipped turns out malformed.
        std::optional<QList<CloudMediaItem>> build(qsizetype from, qsizetype to, int threads = 1) const;

        // One element of "items": its bytes in the buffer and its sort key.
        struct Span
        {
            qsizetype begin = 0;
            qsizetype length = 0;
            qint64 sortKey = 0;
        };

    private:
        friend class CloudLedgerCache;
        bool _buildRange(qsizetype from, qsizetype to, CloudMediaItem *out) const;

        QByteArray m_buffer; // the file, then the parser's padding
        QList<Span> m_spans; // newest first
    };
    static std::optional<Scan> scan(const QString &path);
    static std::optional<Scan> scanDocument(const QByteArray &document);
};
