#include "organizer/pc_organizer_tile.h"

#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_glyphs.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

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

void PcOrganizerTile::paint(QPainter &painter, const QRect &cell, const PcOrganizerItem &item, const QImage &thumbnail,
                            State state)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile = tileRect(cell, state.hovered);
    QPainterPath shape;
    shape.addRoundedRect(tile, kRadius, kRadius);

    if (state.hovered) {
        // A soft shadow under the lifted tile.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 28));
        painter.drawRoundedRect(tile.translated(0, kLift + 1), kRadius, kRadius);
    }

    painter.save();
    painter.setClipPath(shape);
    painter.fillPath(shape, QColor::fromRgba(kPlaceholder));
    if (item.uploaded)
        painter.setOpacity(kUploadedOpacity);
    if (!thumbnail.isNull()) {
        painter.drawImage(tile, thumbnail, coverSource(thumbnail.size(), tile.size().toSize()));
    } else {
        const qreal icon = qMin(tile.width(), tile.height()) * 0.34;
        const QRectF iconArea(tile.center().x() - icon / 2, tile.top() + (tile.height() - 56) / 2 - icon / 2, icon, icon);
        PcOrganizerGlyphs::paint(painter, PcOrganizerGlyphs::Glyph::Film, iconArea, QColor(0x8A, 0x86, 0x80));
    }
    painter.setOpacity(1.0);
    if (state.selected)
        painter.fillPath(shape, QColor(37, 99, 235, 46));

    // Info strip: name, folder label, date and size on a dark gradient.
    QFont nameFont = painter.font();
    nameFont.setPixelSize(12);
    nameFont.setBold(true);
    QFont smallFont = painter.font();
    smallFont.setPixelSize(11);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    const int stripHeight = 8 + nameMetrics.height() + 2 * smallMetrics.height() + 6;
    const QRectF strip(tile.left(), tile.bottom() - stripHeight + 1, tile.width(), stripHeight);
    QLinearGradient shade(strip.topLeft(), strip.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 110));
    shade.setColorAt(1, QColor(0, 0, 0, 190));
    painter.fillRect(strip, shade);
    const int textWidth = int(strip.width()) - 20;
    qreal y = strip.top() + 6;
    painter.setPen(Qt::white);
    painter.setFont(nameFont);
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(item.fileName(), Qt::ElideMiddle, textWidth));
    y += nameMetrics.height();
    painter.setFont(smallFont);
    painter.setPen(QColor(255, 255, 255, 210));
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(item.folderLabel, Qt::ElideRight, textWidth));
    y += smallMetrics.height();
    painter.drawText(QRectF(strip.left() + 10, y, textWidth, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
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
        PcOrganizerGlyphs::paint(painter, PcOrganizerGlyphs::Glyph::Cloud,
                                 QRectF(badge.left() + 8, badge.top() + 5, 14, 14), Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(badgeFont);
        painter.drawText(QRectF(badge.left() + 26, badge.top(), badge.width() - 30, badge.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, badgeText());
    }
    painter.restore();

    // Round toggle: a check when selected, a plus otherwise.
    const QRectF toggle = toggleRect(cell, state.hovered);
    painter.setPen(state.selected ? Qt::NoPen : QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(state.selected ? QColor::fromRgba(kSelectedBorder) : QColor(255, 255, 255, 225));
    painter.drawEllipse(toggle);
    PcOrganizerGlyphs::paint(painter, state.selected ? PcOrganizerGlyphs::Glyph::Check : PcOrganizerGlyphs::Glyph::Plus,
                             toggle.adjusted(4, 4, -4, -4),
                             state.selected ? QColor(Qt::white) : QColor::fromRgba(0xFF0B1B3A));

    // Border last, inside the tile's outline.
    const int width = borderWidth(state);
    painter.setPen(QPen(borderColor(item, state), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(tile.adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0), kRadius, kRadius);
    painter.restore();
}
