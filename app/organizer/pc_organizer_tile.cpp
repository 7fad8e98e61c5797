#include "organizer/pc_organizer_tile.h"

#include "organizer/pc_media_organizer_controller.h"
#include "ui/tavlo_glyphs.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

namespace {

constexpr qreal kRadius = 12.0;

QRect coverSource(const QSize &image, const QSize &target)
{
    // The largest part of the image with the target's aspect, centred (crop to fill).
    if (image.isEmpty() || target.isEmpty())
        return QRect(QPoint(0, 0), image);
    const qreal targetRatio = qreal(target.width()) / target.height();
    const qreal imageRatio = qreal(image.width()) / image.height();
    if (imageRatio > targetRatio) {
        const int width = qRound(image.height() * targetRatio);
        return QRect((image.width() - width) / 2, 0, width, image.height());
    }
    const int height = qRound(image.width() / targetRatio);
    return QRect(0, (image.height() - height) / 2, image.width(), height);
}

} // namespace

QRect PcOrganizerTile::tileRect(const QRect &cell, bool hovered)
{
    return hovered ? cell.translated(0, -kLift) : cell;
}

QRect PcOrganizerTile::toggleRect(const QRect &cell, bool hovered)
{
    const QRect tile = tileRect(cell, hovered);
    return QRect(tile.right() - 8 - kToggleSize + 1, tile.top() + 8, kToggleSize, kToggleSize);
}

QString PcOrganizerTile::dateSizeText(const PcOrganizerItem &item)
{
    return PcMediaOrganizerController::_formatDate(item.modified) + QStringLiteral(" · ") +
           PcMediaOrganizerController::_formatBytes(item.size);
}

QColor PcOrganizerTile::borderColor(const PcOrganizerItem &item, State state)
{
    if (state.selected)
        return QColor::fromRgba(kSelectedBorder);
    if (state.hovered && !item.uploaded)
        return QColor::fromRgba(kHoverBorder);
    return QColor::fromRgba(kIdleBorder);
}

int PcOrganizerTile::borderWidth(State state)
{
    return state.selected ? 3 : (state.hovered ? 2 : 1);
}

namespace {

struct StripFonts
{
    QFont name;
    QFont small;
    int nameHeight = 0;
    int smallHeight = 0;
    int stripHeight = 0;
};

StripFonts stripFonts(const QFont &base)
{
    StripFonts fonts{base, base};
    fonts.name.setPixelSize(12);
    fonts.name.setBold(true);
    fonts.small.setPixelSize(11);
    fonts.nameHeight = QFontMetrics(fonts.name).height();
    fonts.smallHeight = QFontMetrics(fonts.small).height();
    fonts.stripHeight = 8 + fonts.nameHeight + 2 * fonts.smallHeight + 6;
    return fonts;
}

// A tile layer from the pixmap cache, drawn by `draw` onto a transparent pixmap of the tile's size
// when the cache lacks it.
template <typename Draw> QPixmap cachedLayer(const QString &key, const QSize &size, qreal pixelRatio, Draw draw)
{
    // A screenful of tile layers at a high pixel ratio outgrows the cache's small default.
    static const bool sized = [] {
        QPixmapCache::setCacheLimit(qMax(QPixmapCache::cacheLimit(), 32 * 1024));
        return true;
    }();
    Q_UNUSED(sized);
    QPixmap layer;
    if (QPixmapCache::find(key, &layer))
        return layer;
    layer = QPixmap(size * pixelRatio);
    layer.setDevicePixelRatio(pixelRatio);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    QPixmapCache::insert(key, layer);
    return layer;
}

// The tile's picture: the rounded grey ground, the thumbnail (or the film icon), faded when
// uploaded, the selection tint and the strip's dark gradient. It changes only with the thumbnail,
// the size and these two states, while a grid repaints its tiles for every publication and hover:
// it is drawn once and kept.
QPixmap tilePicture(const QSize &size, qreal pixelRatio, const QImage &thumbnail, bool uploaded, bool selected,
                    int stripHeight)
{
    const QString key = QStringLiteral("pc-organizer-tile/%1x%2@%3/%4/%5%6/%7")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(pixelRatio)
                            .arg(thumbnail.isNull() ? 0 : thumbnail.cacheKey())
                            .arg(int(uploaded))
                            .arg(int(selected))
                            .arg(stripHeight);
    return cachedLayer(key, size, pixelRatio, [&](QPainter &painter, const QRectF &tile) {
        // Painted square, then cut to the rounded outline once: a rounded clip sends every fill and
        // the image through the rasterizer's slow clipped paths.
        painter.fillRect(tile, QColor::fromRgba(PcOrganizerTile::kPlaceholder));
        if (uploaded)
            painter.setOpacity(PcOrganizerTile::kUploadedOpacity);
        if (!thumbnail.isNull()) {
            painter.drawImage(tile, thumbnail, coverSource(thumbnail.size(), size));
        } else {
            const qreal icon = qMin(tile.width(), tile.height()) * 0.34;
            const QRectF iconArea(tile.center().x() - icon / 2, tile.top() + (tile.height() - 56) / 2 - icon / 2, icon,
                                  icon);
            TavloGlyphs::paint(painter, TavloGlyphs::Glyph::Film, iconArea, QColor(0x8A, 0x86, 0x80));
        }
        painter.setOpacity(1.0);
        if (selected)
            painter.fillRect(tile, QColor(37, 99, 235, 46));
        const QRectF strip(tile.left(), tile.bottom() - stripHeight + 1, tile.width(), stripHeight);
        QLinearGradient shade(strip.topLeft(), strip.bottomLeft());
        shade.setColorAt(0, QColor(0, 0, 0, 110));
        shade.setColorAt(1, QColor(0, 0, 0, 190));
        painter.fillRect(strip, shade);
        // The four corners outside the outline (the square and the rounded rectangle, filled even-odd)
        // are erased, their antialiased edge partly.
        QPainterPath corners;
        corners.addRect(tile);
        corners.addRoundedRect(tile, kRadius, kRadius);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(corners, Qt::black);
    });
}

// What lies over everything else of a tile and changes only with its state: the round toggle (a
// check when selected, a plus otherwise) and the border inside the tile's outline.
QPixmap tileOverlay(const QSize &size, qreal pixelRatio, bool selected, const QColor &border, int width)
{
    const QString key = QStringLiteral("pc-organizer-tile-overlay/%1x%2@%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(pixelRatio)
                            .arg(int(selected))
                            .arg(border.rgba())
                            .arg(width);
    return cachedLayer(key, size, pixelRatio, [&](QPainter &painter, const QRectF &tile) {
        const QRectF toggle(size.width() - 8 - PcOrganizerTile::kToggleSize, 8, PcOrganizerTile::kToggleSize,
                            PcOrganizerTile::kToggleSize);
        painter.setPen(selected ? Qt::NoPen : QPen(QColor(0, 0, 0, 40), 1));
        painter.setBrush(selected ? QColor::fromRgba(PcOrganizerTile::kSelectedBorder) : QColor(255, 255, 255, 225));
        painter.drawEllipse(toggle);
        TavloGlyphs::paint(painter, selected ? TavloGlyphs::Glyph::Check : TavloGlyphs::Glyph::Plus,
                           toggle.adjusted(4, 4, -4, -4), selected ? QColor(Qt::white) : QColor::fromRgba(0xFF0B1B3A));
        painter.setPen(QPen(border, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0), kRadius, kRadius);
    });
}

} // namespace

void PcOrganizerTile::paint(QPainter &painter, const QRect &cell, const PcOrganizerItem &item, const QImage &thumbnail,
                            State state)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect tileArea = tileRect(cell, state.hovered);
    const QRectF tile = tileArea;

    if (state.hovered) {
        // A soft shadow under the lifted tile.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 28));
        painter.drawRoundedRect(tile.translated(0, kLift + 1), kRadius, kRadius);
    }

    painter.save();
    const StripFonts fonts = stripFonts(painter.font());
    const qreal pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(tileArea.topLeft(), tilePicture(tileArea.size(), pixelRatio, thumbnail, item.uploaded,
                                                       state.selected, fonts.stripHeight));

    // Info strip: name, folder label, date and size on the picture's dark gradient.
    const QFontMetrics nameMetrics(fonts.name);
    const QFontMetrics smallMetrics(fonts.small);
    const QRectF strip(tile.left(), tile.bottom() - fonts.stripHeight + 1, tile.width(), fonts.stripHeight);
    const int textWidth = int(strip.width()) - 20;
    qreal y = strip.top() + 6;
    painter.setPen(Qt::white);
    painter.setFont(fonts.name);
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, fonts.nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(item.fileName(), Qt::ElideMiddle, textWidth));
    y += fonts.nameHeight;
    painter.setFont(fonts.small);
    painter.setPen(QColor(255, 255, 255, 210));
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, fonts.smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(item.folderLabel, Qt::ElideRight, textWidth));
    y += fonts.smallHeight;
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, fonts.smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(dateSizeText(item), Qt::ElideRight, textWidth));

    if (item.uploaded) {
        QFont badgeFont = painter.font();
        badgeFont.setPixelSize(11);
        badgeFont.setBold(true);
        const QFontMetrics badgeMetrics(badgeFont);
        const int badgeWidth = 8 + 14 + 4 + badgeMetrics.horizontalAdvance(badgeText()) + 10;
        const QRectF badge(tile.left() + 8, tile.top() + 8, badgeWidth, 24);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kBadgeColor));
        painter.drawRoundedRect(badge, 12, 12);
        TavloGlyphs::paint(painter, TavloGlyphs::Glyph::Cloud, QRectF(badge.left() + 8, badge.top() + 5, 14, 14),
                           Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(badgeFont);
        painter.drawText(QRectF(badge.left() + 26, badge.top(), badge.width() - 30, badge.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, badgeText());
    }
    painter.restore();

    painter.drawPixmap(tileArea.topLeft(), tileOverlay(tileArea.size(), pixelRatio, state.selected,
                                                       borderColor(item, state), borderWidth(state)));
    painter.restore();
}
