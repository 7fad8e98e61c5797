/*
 * Links the grid model to PcOrganizerTile: each paint reads the item and its selection from model
 * roles, the hover from the style state, and the thumbnail from the cache.
 */
#include "organizer/pc_organizer_tile_delegate.h"

#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_thumbnail_cache.h"
#include "organizer/pc_organizer_tile.h"

#include <QPainter>

PcOrganizerTileDelegate::PcOrganizerTileDelegate(PcOrganizerThumbnailCache *cache, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_cache(cache)
{
}

void PcOrganizerTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto item = index.data(PcOrganizerGridModel::ItemRole).value<PcOrganizerItem>();
    PcOrganizerTile::State state;
    state.selected = index.data(PcOrganizerGridModel::SelectedRole).toBool();
    state.hovered = option.state.testFlag(QStyle::State_MouseOver);
    QImage thumbnail;
    // A destroyed cache (the QPointer reads null) or an item with no thumbnail path leaves the
    // image null, so the tile shows the film icon.
    if (m_cache && !item.thumbnail.isEmpty())
        thumbnail = m_cache->image(item.thumbnail, option.rect.size() * painter->device()->devicePixelRatio());
    painter->setFont(option.font);
    PcOrganizerTile::paint(*painter, option.rect, item, thumbnail, state);
}

QSize PcOrganizerTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // An invalid option rect falls back to a fixed 150 by 147 cell.
    return option.rect.size().isValid() ? option.rect.size() : QSize(150, 147);
}
