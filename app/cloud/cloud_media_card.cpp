/*
 * Paints one library card from plain values. factsFor reduces an entry's cover item to those
 * values (date, stored copies, name, flags, album count), and Style derives the fonts, metrics and
 * sizes for the compact or full card. paint layers them in a fixed order: thumbnail or
 * placeholder, name strip, hover dim, date pill, storage badge, corner pills, border and focus
 * ring. The cover pixmap is drawn unscaled at the card's top-left, so coverImage must build it at
 * the card's size and pixel ratio. storageBadgeRect repeats paint's badge geometry, so the two
 * must change together.
 */
#include "cloud/cloud_media_card.h"

#include "cloud/cloud_format.h"
#include "cloud/cloud_glyphs.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_media_item.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Shared by the date pill and the storage badge; alpha 184 lets the thumbnail show through.
const QColor kBadgeBack(11, 27, 58, 184);
const QColor kPendingBlue(0x2F, 0x6F, 0xDB);
const QColor kAlbumNavy(0x0B, 0x1B, 0x3A, 230);
const QColor kBeigeBorder(0xE6, 0xDC, 0xCB);
const QColor kHoverBorder(0x8E, 0xC5, 0xFF);
const QColor kSelectedBorder(0x2F, 0x6F, 0xDB);
const QColor kPlaceholder(0xEC, 0xEE, 0xF2);
const QColor kPlaceholderIcon(0xA7, 0xAE, 0xBB);

constexpr qreal kBadgePadX = 7;
constexpr qreal kBadgePadY = 3;
constexpr qreal kDividerGap = 6;

// Font line height plus 3 px above and below, rounded up: a line height of 13.2 gives 19.2, which
// becomes 20.
qreal badgeHeight(const QFontMetricsF &metrics)
{
    return std::ceil(metrics.height() + 2 * kBadgePadY);
}

// Natural width of the storage badge: the parts, a gap and a divider between neighbours.
qreal storageBadgeWidth(const QFontMetricsF &metrics, const QStringList &parts)
{
    // Example: two parts, each 40 px wide, give 14 + 40 + 13 + 40 = 107. Each part after the first
    // adds 13 px: a 6 px gap on each side of a 1 px divider.
    qreal width = 2 * kBadgePadX;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            width += 2 * kDividerGap + 1;
        width += metrics.horizontalAdvance(parts.at(i));
    }
    return width;
}

void paintPill(QPainter &painter, const QRectF &rect, const QColor &back, const QString &text, const QFont &font)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    // A corner radius of half the height gives the pill fully round ends.
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
}

} // namespace

CloudMediaCard::Style::Style(bool compactCard, const QFont &base)
    : compact(compactCard)
    , badgeFont(base)
    , nameFont(base)
    , badgeMetrics(base)
    , nameMetrics(base)
    , radius(compactCard ? 10 : 16)
    , inset(compactCard ? 5 : 8)
    , nameStrip(compactCard ? 24 : 32)
    , symbolDiameter(compactCard ? 34 : 48)
    , badgeReserve(compactCard ? 48 : 58)
{
    // The member initializers built both metrics from the unchanged base font. They are rebuilt
    // below after the size and weight change, or every badge and name width would be measured with
    // the wrong font.
    badgeFont.setPointSizeF(compactCard ? 6.5 : 7.5);
    badgeFont.setBold(true);
    nameFont.setPointSizeF(compactCard ? 7.5 : 9.0);
    nameFont.setBold(true);
    badgeMetrics = QFontMetricsF(badgeFont);
    nameMetrics = QFontMetricsF(nameFont);
}

QStringList CloudMediaCard::storageParts(bool hasCloudRaw, qint64 cloudRawBytes, bool hasOriginalRaw,
                                         qint64 originalRawBytes, bool hasFeed, qint64 feedBytes)
{
    // The order is compressed, original, then feed. An empty list means no storage badge is drawn.
    QStringList parts;
    if (hasCloudRaw)
        parts << QStringLiteral("압축 ") + CloudFormat::compactBytes(cloudRawBytes);
    if (hasOriginalRaw)
        parts << QStringLiteral("원본 ") + CloudFormat::compactBytes(originalRawBytes);
    if (hasFeed)
        parts << QStringLiteral("피드 ") + CloudFormat::compactBytes(feedBytes);
    return parts;
}

CloudMediaCard::Facts CloudMediaCard::factsFor(const CloudMediaEntry &entry)
{
    // Only the cover item's facts are shown, even for an album. The album contributes just its
    // item count.
    const CloudMediaItem &cover = entry.cover();
    Facts facts;
    facts.identity = entry.identity();
    facts.coverId = cover.id;
    facts.dateText = CloudFormat::_formatDate(cover.taken_at);
    // The feed copy counts only when the HLS master key is non-blank after trimming.
    facts.storageParts = storageParts(cover.hasCloudRaw(), cover.cloud_raw_bytes, cover.hasOriginalRaw(),
                                      cover.original_raw_bytes, !cover.hls_master_key.trimmed().isEmpty(),
                                      cover.hls_bytes);
    facts.displayName = cover.displayName();
    facts.isVideo = cover.isVideo();
    facts.pending = cover.isPcPending();
    facts.albumCount = entry.isAlbum() ? int(entry.items.size()) : 0;
    facts.thumbnail = Thumbnail(cover);
    return facts;
}

qreal CloudMediaCard::storageBadgeScale(qreal cardWidth, qreal badgeWidth, const Style &style)
{
    // Example: a 150 px card with a 58 px reserve leaves 92 px of room. A 115 px badge then scales
    // to 0.8. If the room is zero or negative, the scale bottoms out at 0.05.
    const qreal room = cardWidth - style.badgeReserve;
    if (badgeWidth <= 0 || badgeWidth <= room)
        return 1.0;
    return std::max(0.05, room / badgeWidth);
}

QRectF CloudMediaCard::storageBadgeRect(const QRectF &card, const Facts &facts, const Style &style)
{
    if (facts.storageParts.isEmpty())
        return {};
    const QFontMetricsF &metrics = style.badgeMetrics;
    const qreal width = storageBadgeWidth(metrics, facts.storageParts);
    const qreal scale = storageBadgeScale(card.width(), width, style);
    const qreal height = badgeHeight(metrics);
    // Same anchor as paint: the right edge sits at the card's right inset and the top at the top
    // inset, with both sides multiplied by the scale. The result is an empty rect when there are
    // no parts.
    return {card.right() - style.inset - width * scale, card.top() + style.inset, width * scale, height * scale};
}

void CloudMediaCard::paintPlaceholder(QPainter &painter, const QRectF &area)
{
    painter.fillRect(area, kPlaceholder);
    paintPlaceholderIcon(painter, area);
}

void CloudMediaCard::paintPlaceholderIcon(QPainter &painter, const QRectF &area)
{
    // The film glyph takes 32% of the shorter side and is centred.
    const qreal side = std::min(area.width(), area.height()) * 0.32;
    CloudGlyphs::paint(painter, CloudGlyphs::Glyph::Film,
                       QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side), kPlaceholderIcon);
}

QPixmap CloudMediaCard::coverImage(const QPixmap &source, const QSizeF &size, qreal radius, qreal devicePixelRatio)
{
    // A null result makes paint fall back to the placeholder.
    if (source.isNull() || size.isEmpty())
        return {};
    const QSize pixels = (size * devicePixelRatio).toSize();
    if (pixels.isEmpty())
        return {};
    // The overhang is cropped evenly from both sides first, then the rest gets one smooth scale to
    // the card (scaling only what is shown).
    const QImage image = source.toImage();
    // Cover fit: the larger ratio fills both sides. Example: a 300×200 target over a 1200×600
    // image gives scale max(0.25, 0.333) = 0.333. The used area is then 900×600, so 150 px are
    // cropped from each side.
    const qreal scale = std::max(qreal(pixels.width()) / image.width(), qreal(pixels.height()) / image.height());
    // The clamp keeps rounding from asking for more than the image has, or for zero pixels.
    const int usedWidth = std::clamp(int(std::lround(pixels.width() / scale)), 1, image.width());
    const int usedHeight = std::clamp(int(std::lround(pixels.height() / scale)), 1, image.height());
    QImage cover = image.copy((image.width() - usedWidth) / 2, (image.height() - usedHeight) / 2, usedWidth, usedHeight)
                       .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Cut the round corners out: only the four corner wedges are touched.
    QPainter painter(&cover);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clear mode with antialiasing erases the corner wedges to transparent with soft edges, rather
    // than painting a colour.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    const QRectF card(QPointF(0, 0), QSizeF(pixels));
    const qreal r = radius * devicePixelRatio;
    QPainterPath corners;
    corners.addRect(card);
    QPainterPath rounded;
    rounded.addRoundedRect(card, r, r);
    painter.fillPath(corners.subtracted(rounded), Qt::black);
    painter.end();
    QPixmap result = QPixmap::fromImage(std::move(cover));
    // Setting the ratio makes drawPixmap place the pixmap at its logical size, the card's size.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

void CloudMediaCard::paint(QPainter &painter, const QRectF &cell, const Facts &facts, const QPixmap &cover,
                           const Style &style, bool selected, qreal hover, bool focused)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // hover is used as a 0–1 fraction. It lifts the card by up to kHoverRise and scales the alphas
    // below.
    const QRectF card = cell.translated(0, -kHoverRise * hover);

    // Background: the thumbnail, or the placeholder.
    if (!cover.isNull()) {
        painter.drawPixmap(card.topLeft(), cover);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPlaceholder);
        painter.drawRoundedRect(card, style.radius, style.radius);
        paintPlaceholderIcon(painter, card);
    }
    // This save is restored after the corner pills, so the border starts from the outer state.
    painter.save();

    // Name strip: white on a dark gradient.
    const QRectF strip(card.left(), card.bottom() - style.nameStrip, card.width(), style.nameStrip);
    // The gradient begins 40% of the strip's height above it, so the darkening fades in rather
    // than starting at a hard edge.
    const QRectF shaded = strip.adjusted(0, -style.nameStrip * 0.4, 0, 0);
    QLinearGradient shade(shaded.topLeft(), shaded.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 190));
    QPainterPath bottom;
    bottom.addRoundedRect(shaded, style.radius, style.radius);
    // The rounded rect keeps the bottom corners round. The added rect squares off its top corners.
    // Winding fill stops the overlap from cancelling into a hole.
    bottom.addRect(shaded.adjusted(0, 0, 0, -style.radius));
    bottom.setFillRule(Qt::WindingFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawPath(bottom);
    painter.setFont(style.nameFont);
    painter.setPen(Qt::white);
    // The name sits 2 px further in than the badges and 2 px above the card's bottom, elided to
    // fit.
    const QRectF nameRect = strip.adjusted(style.inset + 2, 0, -(style.inset + 2), -2);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     style.nameMetrics.elidedText(facts.displayName, Qt::ElideRight, nameRect.width()));

    // Hover: a dim layer with the preview symbol.
    if (hover > 0) {
        painter.setPen(Qt::NoPen);
        // The dim layer reaches alpha 80 and the white circle alpha 235 at full hover.
        painter.setBrush(QColor(0, 0, 0, int(80 * hover)));
        painter.drawRoundedRect(card, style.radius, style.radius);
        const qreal d = style.symbolDiameter;
        const QRectF circle(card.center().x() - d / 2, card.center().y() - d / 2, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, int(235 * hover)));
        painter.drawEllipse(circle);
        QColor symbol(0x0B, 0x1B, 0x3A);
        symbol.setAlphaF(hover);
        // Play for video, otherwise magnifier, inset 22% of the diameter on each side.
        CloudGlyphs::paint(painter, facts.isVideo ? CloudGlyphs::Glyph::Play : CloudGlyphs::Glyph::Magnifier,
                           circle.adjusted(d * 0.22, d * 0.22, -d * 0.22, -d * 0.22), symbol);
    }

    // Top left: the date.
    const QFontMetricsF &badgeMetrics = style.badgeMetrics;
    const qreal bh = badgeHeight(badgeMetrics);
    // Unlike the storage badge, the date pill is never scaled down.
    const QRectF date(card.left() + style.inset, card.top() + style.inset,
                      badgeMetrics.horizontalAdvance(facts.dateText) + 2 * kBadgePadX, bh);
    paintPill(painter, date, kBadgeBack, facts.dateText, style.badgeFont);

    // Top right: the stored copies with dividers, scaled down to fit.
    if (!facts.storageParts.isEmpty()) {
        const qreal width = storageBadgeWidth(badgeMetrics, facts.storageParts);
        const qreal scale = storageBadgeScale(card.width(), width, style);
        painter.save();
        // Translating first and then scaling lets the badge be drawn in its natural coordinates.
        // It shrinks toward its top-left while the right edge stays on the inset.
        painter.translate(card.right() - style.inset - width * scale, card.top() + style.inset);
        painter.scale(scale, scale);
        const QRectF badge(0, 0, width, bh);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBadgeBack);
        painter.drawRoundedRect(badge, bh / 2, bh / 2);
        painter.setFont(style.badgeFont);
        qreal x = kBadgePadX;
        for (qsizetype i = 0; i < facts.storageParts.size(); ++i) {
            if (i > 0) {
                x += kDividerGap;
                // The divider is 1 px wide and covers the middle half of the badge's height.
                painter.fillRect(QRectF(x, bh * 0.25, 1, bh * 0.5), QColor(255, 255, 255, 140));
                x += 1 + kDividerGap;
            }
            const qreal w = badgeMetrics.horizontalAdvance(facts.storageParts.at(i));
            painter.setPen(Qt::white);
            painter.drawText(QRectF(x, 0, w, bh), Qt::AlignCenter, facts.storageParts.at(i));
            x += w;
        }
        painter.restore();
    }

    // Bottom right, above the name strip: pending or album count.
    qreal right = card.right() - style.inset;
    // The corner pills sit 2 px above the name strip. Each call moves the right edge left by the
    // pill width plus 4, so "pending" is rightmost and the album count sits to its left.
    const qreal y = strip.top() - bh - 2;
    const auto corner = [&](const QString &text, const QColor &back) {
        const qreal w = badgeMetrics.horizontalAdvance(text) + 2 * kBadgePadX;
        paintPill(painter, QRectF(right - w, y, w, bh), back, text, style.badgeFont);
        right -= w + 4;
    };
    if (facts.pending)
        corner(QStringLiteral("PC 처리 대기"), kPendingBlue);
    if (facts.albumCount > 0)
        corner(QStringLiteral("사진 %1장").arg(facts.albumCount), kAlbumNavy);
    painter.restore();

    // Border: the pending selection wins over hover.
    qreal borderWidth = 1;
    QColor border = kBeigeBorder;
    // Selected draws 3 px blue. Otherwise a hover past 0.5 draws 2 px light blue, and anything
    // else draws 1 px beige.
    if (selected) {
        borderWidth = 3;
        border = kSelectedBorder;
    } else if (hover > 0.5) {
        borderWidth = 2;
        border = kHoverBorder;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, borderWidth));
    // The pen straddles the path, so insetting by half the width keeps the stroke inside the card.
    // The radius shrinks by the same amount to stay concentric.
    const qreal half = borderWidth / 2;
    painter.drawRoundedRect(card.adjusted(half, half, -half, -half), style.radius - half, style.radius - half);
    if (focused) {
        painter.setPen(QPen(QColor(0x0B, 0x1B, 0x3A), 2, Qt::DashLine));
        painter.drawRoundedRect(card.adjusted(-3, -3, 3, 3), style.radius + 3, style.radius + 3);
    }
    painter.restore();
}
