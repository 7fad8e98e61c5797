#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class PcOrganizerThumbnailCache;

// Paints one PcOrganizerTile per row of the organizer grid; thumbnails come decoded from the cache
// (asked for only here, so only tiles being painted are decoded).
class PcOrganizerTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    PcOrganizerTileDelegate(PcOrganizerThumbnailCache *cache, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<PcOrganizerThumbnailCache> m_cache;
};
