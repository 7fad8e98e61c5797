#include "cloud/cloud_thumbnail_cache.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent>

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <utility>

CloudThumbnailCache::CloudThumbnailCache(UrlForKey urlForKey, qint64 byteLimit, QObject *parent)
    : QObject(parent)
    , m_urlForKey(std::move(urlForKey))
    , m_images(qsizetype(std::max<qint64>(byteLimit, 1)))
    , m_trimmer(kBytesPerTrim)
{
    // Two decoders keep the UI thread and the network free on a small machine.
    m_decoders.setMaxThreadCount(2);
    // Trims run beside the decoders, never holding a thumbnail back.
    m_trimmerThread.setMaxThreadCount(1);
#if defined(__GLIBC__)
    // Decoded images are freed on another thread than the one that made them; with glibc's sliding
    // mmap threshold they land in per-thread arenas that trims cannot fully give back. A fixed
    // threshold keeps each image buffer mapped on its own. It applies to the whole process and makes
    // every large buffer (window backing stores, video frames) a fresh mapping: a known cost to a
    // window's first paint, until thumbnails get buffers of their own.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

CloudThumbnailCache::~CloudThumbnailCache()
{
    m_queue.clear();
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_running)) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    m_running.clear();
    m_decoders.waitForDone();
    m_trimmerThread.waitForDone();
}

QPixmap CloudThumbnailCache::pixmap(const QString &key)
{
    if (const QPixmap *found = m_images.object(key))
        return *found;
    return {};
}

QSize CloudThumbnailCache::decodedSize(const QSize &size)
{
    if (!size.isValid() || size.width() <= kDecodeWidth)
        return size;
    const int height = std::max(1, int(qint64(size.height()) * kDecodeWidth / size.width()));
    return {kDecodeWidth, height};
}

QImage CloudThumbnailCache::decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize target = decodedSize(reader.size());
    if (target.isValid())
        reader.setScaledSize(target);
    // Low filtering: JPEG's own scaled decode, no smoothing pass.
    reader.setQuality(0);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > kDecodeWidth)
        image = image.scaled(decodedSize(image.size()), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

void CloudThumbnailCache::setWanted(const QStringList &keys)
{
    QSet<QString> wanted;
    wanted.reserve(keys.size());
    m_queue.clear();
    for (const QString &key : keys) {
        if (key.isEmpty() || wanted.contains(key))
            continue;
        wanted.insert(key);
        if (!m_images.contains(key) && !m_failed.contains(key) && !m_running.contains(key))
            m_queue.append(key);
    }
    // Fetches nobody waits for any more make room for the ones on screen.
    const QStringList running = m_running.keys();
    for (const QString &key : running) {
        if (wanted.contains(key))
            continue;
        if (QPointer<QNetworkReply> reply = m_running.value(key); reply) {
            m_running.remove(key);
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
    _pump();
}

void CloudThumbnailCache::_pump()
{
    while (!m_queue.isEmpty() && m_running.size() < kMaxFetches)
        _fetch(m_queue.takeFirst());
    // Once the wanted images are in, what the last evictions freed goes back too.
    if (m_running.isEmpty() && m_trimmer.noteIdle())
        _trim();
}

void CloudThumbnailCache::_fetch(const QString &key)
{
    const QString url = m_urlForKey ? m_urlForKey(key) : QString();
    if (url.isEmpty()) {
        m_failed.insert(key);
        emit thumbnailFailed(key);
        return;
    }
    ++m_fetchesStarted;
    QNetworkReply *reply = m_network.get(QNetworkRequest(QUrl(url)));
    m_running.insert(key, reply);
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { _finished(key, reply); });
}

void CloudThumbnailCache::_finished(const QString &key, QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_running.value(key) != reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        m_running.remove(key);
        m_failed.insert(key);
        emit thumbnailFailed(key);
        _pump();
        return;
    }
    // The slot stays taken (without a reply) while the image decodes.
    m_running.insert(key, nullptr);
    const QByteArray bytes = reply->readAll();
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        _decoded(key, watcher->future().takeResult());
    });
    watcher->setFuture(QtConcurrent::run(&m_decoders, [bytes] { return decode(bytes); }));
}

void CloudThumbnailCache::_decoded(const QString &key, QImage image)
{
    m_running.remove(key);
    if (image.isNull()) {
        m_failed.insert(key);
        emit thumbnailFailed(key);
    } else {
        const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        const qint64 before = m_images.totalCost();
        m_images.insert(key, pixmap, cost);
        // Whatever the insert pushed out (or refused) was freed just now.
        if (m_trimmer.noteFreed(before + cost - m_images.totalCost()))
            _trim();
        emit thumbnailReady(key);
    }
    _pump();
}

void CloudThumbnailCache::_trim()
{
    // Decoded images are made on the decoder threads and freed here, so their memory stays behind in
    // the decoders' allocator arenas; a trim after each batch of evictions hands it back.
    ++m_trimsStarted;
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_trimmer.trimFinished())
            _trim();
    });
    watcher->setFuture(QtConcurrent::run(&m_trimmerThread, &HeapTrimmer::trimNow));
}
