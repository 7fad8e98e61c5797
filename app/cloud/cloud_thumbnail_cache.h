#pragma once

#include <QCache>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include "cloud/heap_trimmer.h"

#include <functional>

class QNetworkReply;

// Thumbnail images of the library grid, by object key. Images are fetched from the media address of
// their key, decoded to kDecodeWidth pixels wide on worker threads and kept in a cache bounded by
// the bytes of the decoded images. Only the keys the grid currently wants are fetched (in the order
// given, on-screen first); a key that stops being wanted is dropped from the queue or aborted. A key
// whose fetch or decode failed is remembered and never fetched again.
class CloudThumbnailCache : public QObject
{
    Q_OBJECT

public:
    using UrlForKey = std::function<QString(const QString &key)>;

    static constexpr int kDecodeWidth = 520;
    static constexpr qint64 kDefaultByteLimit = 160LL * 1024 * 1024;
    static constexpr int kMaxFetches = 6;
    // Evicted image bytes after which the freed memory is handed back to the system.
    static constexpr qint64 kBytesPerTrim = 16LL * 1024 * 1024;

    explicit CloudThumbnailCache(UrlForKey urlForKey, qint64 byteLimit = kDefaultByteLimit,
                                 QObject *parent = nullptr);
    ~CloudThumbnailCache() override;

    // The decoded image of `key`, or a null pixmap while it is not loaded. Asking keeps the image
    // longest in the cache.
    QPixmap pixmap(const QString &key);
    bool contains(const QString &key) const { return m_images.contains(key); }
    bool hasFailed(const QString &key) const { return m_failed.contains(key); }
    bool isLoading(const QString &key) const { return m_running.contains(key) || m_queue.contains(key); }

    // The keys to have, most urgent first. Queued or running keys outside the list are dropped.
    void setWanted(const QStringList &keys);

    qint64 byteLimit() const { return m_images.maxCost(); }
    qint64 cachedBytes() const { return m_images.totalCost(); }
    int cachedCount() const { return int(m_images.count()); }
    int runningCount() const { return int(m_running.size()); }
    // How many fetches were started in this cache's life (benchmarks and tests read it).
    int fetchesStarted() const { return m_fetchesStarted; }
    // How many heap trims evictions have started, and after how many evicted bytes one starts.
    int trimsStarted() const { return m_trimsStarted; }
    void setBytesPerTrim(qint64 bytes) { m_trimmer.setBytesPerTrim(bytes); }

    // The size an image of `size` is decoded to: kDecodeWidth wide with its aspect kept; smaller
    // images keep their size.
    static QSize decodedSize(const QSize &size);
    // Decodes image bytes as the cache does (off the UI thread); a null image when they are not one.
    static QImage decode(const QByteArray &bytes);

signals:
    void thumbnailReady(const QString &key);
    void thumbnailFailed(const QString &key);

private:
    void _pump();
    void _fetch(const QString &key);
    void _finished(const QString &key, QNetworkReply *reply);
    void _decoded(const QString &key, QImage image);
    void _trim();

    UrlForKey m_urlForKey;
    QNetworkAccessManager m_network;
    QThreadPool m_decoders;
    QThreadPool m_trimmerThread;
    QCache<QString, QPixmap> m_images;
    QSet<QString> m_failed;
    QStringList m_queue;
    // Keys being fetched (with their reply) or decoded (null reply).
    QHash<QString, QPointer<QNetworkReply>> m_running;
    HeapTrimmer m_trimmer;
    int m_fetchesStarted = 0;
    int m_trimsStarted = 0;
};
