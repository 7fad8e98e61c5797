/*
 * Decodes images on the shared work pool into a QCache keyed by file path, with each entry's cost
 * being its size in KiB. image returns what is cached right now, or a null image, and starts a
 * background decode when the file is missing or its cached copy is too small. When a decode
 * finishes, it caches the result and emits imageReady, so the caller asks again. m_pending stops
 * duplicate decodes of one file, and m_failed suppresses retries of undecodable files until clear.
 */
#include "organizer/pc_organizer_thumbnail_cache.h"

#include "core/pc_work_pool.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent>

PcOrganizerThumbnailCache::PcOrganizerThumbnailCache(QObject *parent, qint64 budgetBytes)
    : QObject(parent)
{
    // The budget is counted in KiB and is at least 1, so 64 MiB gives 65536 cost units.
    m_cache.setMaxCost(int(qMax<qint64>(1, budgetBytes / 1024)));
}

QImage PcOrganizerThumbnailCache::decode(const QString &file, const QSize &tileSize)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !tileSize.isEmpty()) {
        // Cover the tile: the smaller side reaches the tile, never enlarged.
        QSize scaled = full.scaled(tileSize, Qt::KeepAspectRatioByExpanding);
        if (scaled.width() < full.width())
            reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    // Normalises to RGB32, or to premultiplied ARGB32 when there is alpha.
    if (!image.isNull() && image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

QImage PcOrganizerThumbnailCache::image(const QString &file, const QSize &tileSize)
{
    if (file.isEmpty())
        return {};
    if (const Entry *entry = m_cache.object(file)) {
        // A much larger tile than the one decoded for reads the file again, sharper.
        const QSize have = entry->image.size();
        const QSize want = have.scaled(tileSize, Qt::KeepAspectRatioByExpanding);
        // Reuses the cached image unless the tile needs more than 5/4 of its width: 400 wide
        // serves up to 500. During a sharper re-decode, the old image keeps being returned.
        if (want.width() <= have.width() * 5 / 4 || m_pending.contains(file))
            return entry->image;
    } else if (m_pending.contains(file) || m_failed.contains(file)) {
        return {};
    }
    m_pending.insert(file, tileSize);
    ++m_decodes;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        m_pending.remove(file);
        const QImage decoded = watcher->result();
        if (decoded.isNull()) {
            m_failed.insert(file);
            return;
        }
        const qint64 bytes = decoded.sizeInBytes();
        // Inserting under the same path replaces any smaller image decoded earlier.
        m_cache.insert(file, new Entry{decoded}, int(qMax<qint64>(1, bytes / 1024)));
        emit imageReady(file);
    });
    watcher->setFuture(QtConcurrent::run(&pcWorkPool(), [file, tileSize] { return decode(file, tileSize); }));
    // After starting a re-decode, this returns the cached lower-resolution image, or null when
    // nothing is cached.
    if (const Entry *entry = m_cache.object(file))
        return entry->image;
    return {};
}

void PcOrganizerThumbnailCache::clear()
{
    // Decodes still in flight are not cancelled and will insert their results when they finish.
    m_cache.clear();
    m_failed.clear();
}
