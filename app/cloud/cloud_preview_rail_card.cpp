/*
 * Builds and paints one card of the rail from an entry's cover item. factsFor gathers the date
 * text, kind label, video flag and Thumbnail up front, so paint needs only these facts, the pixmap
 * and the state flags. paint draws a rounded frame whose colours mark the current and hovered
 * states. It then draws the thumbnail, or a placeholder, cropped into the rounded box from
 * thumbnailRect, adds a play disc for videos, and writes the date and kind in the space left
 * beside or below the thumbnail. The painter's state is saved and restored around all of it.
 */
#include "cloud/cloud_preview_rail_card.h"

#include "cloud/cloud_format.h"
#include "cloud/cloud_glyphs.h"
#include "cloud/cloud_media_card.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_preview_rules.h"

#include <QPainter>
#include <QPainterPath>

CloudPreviewRailCard::Facts CloudPreviewRailCard::factsFor(const CloudMediaEntry &entry)
{
    Facts facts;
    const CloudMediaItem &cover = entry.cover();
    // The date comes from the cover's taken_at, so an album shows its cover's date.
    facts.dateText = CloudFormat::_formatDate(cover.taken_at);
    facts.kindText = CloudPreviewRules::railKindLabel(entry);
    facts.isVideo = cover.isVideo();
    facts.thumbnail = Thumbnail(cover);
    return facts;
}

QRectF CloudPreviewRailCard::thumbnailRect(const QRectF &card, bool vertical)
{
    // The thumbnail box is inset 6 px on each side. Vertical cards give it a fixed width at full
    // height; horizontal cards leave 40 px below it for the text row.
    const QRectF inner = card.adjusted(6, 6, -6, -6);
    if (vertical)
        return QRectF(inner.left(), inner.top(), CloudPreviewRules::kVerticalCardThumbWidth, inner.height());
    return QRectF(inner.left(), inner.top(), inner.width(), inner.height() - 40);
}

void CloudPreviewRailCard::paint(QPainter &painter, const QRectF &card, const Facts &facts, const QPixmap &thumbnail,
                                 bool vertical, bool current, bool hovered)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Current wins over hovered, and hovered over plain. The current card also gets a 2 px border.
    const QColor border = current ? QColor(0x25, 0x63, 0xEB) : hovered ? QColor(0x9D, 0xB7, 0xF0) : QColor(0xE3, 0xE7, 0xEF);
    painter.setPen(QPen(border, current ? 2.0 : 1.0));
    painter.setBrush(current ? QColor(0xEE, 0xF3, 0xFF) : QColor(0xFF, 0xFF, 0xFF));
    // Insetting by 1 px keeps the border stroke, which is centred on the path, inside the card
    // rect.
    painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), 12, 12);

    const QRectF thumb = thumbnailRect(card, vertical);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 8, 8);
    // The rounded clip trims the image, the placeholder and the video disc to the box's corners.
    painter.setClipPath(clip);
    if (thumbnail.isNull()) {
        CloudMediaCard::paintPlaceholder(painter, thumb);
    } else {
        // Cover the thumbnail box, centred and cropped.
        const QSizeF source = QSizeF(thumbnail.size()) / thumbnail.devicePixelRatio();
        // The larger scale fills the box and crops the overflow. For example, a 200×100 source in
        // a 100×80 box takes max(0.5, 0.8) = 0.8, giving 160×80 centred, with 30 px cut from each
        // side.
        const qreal scale = std::max(thumb.width() / source.width(), thumb.height() / source.height());
        QRectF target(QPointF(0, 0), source * scale);
        target.moveCenter(thumb.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, thumbnail, QRectF(QPointF(0, 0), thumbnail.size()));
    }
    if (facts.isVideo) {
        // A 26 px dark translucent disc is centred on the thumbnail, with the play glyph inset 6
        // px inside it.
        const QRectF disc(thumb.center().x() - 13, thumb.center().y() - 13, 26, 26);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 120));
        painter.drawEllipse(disc);
        CloudGlyphs::paint(painter, CloudGlyphs::Glyph::Play, disc.adjusted(6, 6, -6, -6), Qt::white);
    }
    // Clipping is turned off so the texts can use the rest of the card.
    painter.setClipping(false);

    QRectF texts;
    if (vertical)
        texts = QRectF(thumb.right() + 10, card.top() + 8, card.right() - thumb.right() - 18, card.height() - 16);
    else
        texts = QRectF(card.left() + 10, thumb.bottom() + 4, card.width() - 20, card.bottom() - thumb.bottom() - 8);
    QFont dateFont = painter.font();
    dateFont.setPixelSize(13);
    dateFont.setBold(true);
    QFont kindFont = painter.font();
    kindFont.setPixelSize(12);
    painter.setPen(QColor(0x0B, 0x1B, 0x3A));
    painter.setFont(dateFont);
    const QFontMetricsF dateMetrics(dateFont);
    const QFontMetricsF kindMetrics(kindFont);
    if (vertical) {
        // Vertically, date and kind stack with a 4 px gap, and the pair is centred in the text
        // area.
        const qreal block = dateMetrics.height() + 4 + kindMetrics.height();
        const qreal top = texts.top() + (texts.height() - block) / 2;
        painter.drawText(QRectF(texts.left(), top, texts.width(), dateMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         dateMetrics.elidedText(facts.dateText, Qt::ElideRight, texts.width()));
        painter.setFont(kindFont);
        painter.setPen(current ? QColor(0x25, 0x63, 0xEB) : QColor(0x5B, 0x64, 0x75));
        painter.drawText(QRectF(texts.left(), top + dateMetrics.height() + 4, texts.width(), kindMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, kindMetrics.elidedText(facts.kindText, Qt::ElideRight, texts.width()));
    } else {
        // Horizontally, the kind label sits at the right and takes at most half the width. The
        // date gets the rest minus a 6 px gap and is elided if longer.
        const qreal kindWidth = std::min(kindMetrics.horizontalAdvance(facts.kindText), texts.width() / 2);
        painter.drawText(QRectF(texts.left(), texts.top(), texts.width() - kindWidth - 6, texts.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         dateMetrics.elidedText(facts.dateText, Qt::ElideRight, texts.width() - kindWidth - 6));
        painter.setFont(kindFont);
        painter.setPen(current ? QColor(0x25, 0x63, 0xEB) : QColor(0x5B, 0x64, 0x75));
        painter.drawText(QRectF(texts.right() - kindWidth, texts.top(), kindWidth, texts.height()),
                         Qt::AlignRight | Qt::AlignVCenter, kindMetrics.elidedText(facts.kindText, Qt::ElideRight, kindWidth));
    }
    painter.restore();
}
