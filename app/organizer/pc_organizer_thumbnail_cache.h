#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

// Decoded thumbnails for the tiles on screen. JPEGs are read off the UI thread with QImageReader
// at tile size (never at their full size) into a cache bounded by bytes; the oldest unused images
// leave first. Only what the grid paints is asked for, so only tiles near the view are decoded.
class PcOrganizerThumbnailCache : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kDefaultBudgetBytes = 64LL * 1024 * 1024;

    explicit PcOrganizerThumbnailCache(QObject *parent = nullptr, qint64 budgetBytes = kDefaultBudgetBytes);

    // The decoded image of `file` for a tile of `tileSize`, or a null image while it is being read
    // (imageReady follows) or when it cannot be read.
    QImage image(const QString &file, const QSize &tileSize);
    bool contains(const QString &file) const { return m_cache.contains(file); }
    int pendingCount() const { return int(m_pending.size()); }
    qint64 cachedBytes() const { return qint64(m_cache.totalCost()) * 1024; }
    qint64 budgetBytes() const { return qint64(m_cache.maxCost()) * 1024; }
    int decodeCount() const { return m_decodes; }
    void clear();

    // Reads `file` scaled so that it covers `tileSize` (pure; runs on a worker thread).
    static QImage decode(const QString &file, const QSize &tileSize);

signals:
    void imageReady(const QString &file);

private:
    struct Entry
    {
        QImage image;
    };
    QCache<QString, Entry> m_cache; // cost in KiB
    QHash<QString, QSize> m_pending;
    QSet<QString> m_failed;
    int m_decodes = 0;
};
