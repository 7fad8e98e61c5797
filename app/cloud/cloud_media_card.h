#pragma once

#include "cloud/thumbnail.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

struct CloudMediaEntry;
class QPainter;

// One cell of the library grid, painted (the grid holds no widget per entry). The facts are taken
// from the entry once per list change; painting only draws them.
class CloudMediaCard
{
public:
    struct Facts
    {
        QString identity;
        QString coverId;
        QString dateText;
        // "압축 …", "원본 …", "피드 …" for the parts that exist, in that order.
        QStringList storageParts;
        QString displayName;
        bool isVideo = false;
        bool pending = false;
        // Photos of an album entry; 0 for a single item.
        int albumCount = 0;
        Thumbnail thumbnail{QString(), QString()};

        bool operator==(const Facts &other) const = default;
    };

    // Fonts and sizes of one density, made once per paint pass.
    struct Style
    {
        explicit Style(bool compact, const QFont &base = QFont());
        bool compact;
        QFont badgeFont;
        QFont nameFont;
        QFontMetricsF badgeMetrics;
        QFontMetricsF nameMetrics;
        qreal radius;
        qreal inset;
        qreal nameStrip;
        qreal symbolDiameter;
        qreal badgeReserve;
    };

    static constexpr qreal kHoverRise = 3.0;
    static constexpr int kHoverMilliseconds = 170;

    static Facts factsFor(const CloudMediaEntry &entry);

    // The storage badge's parts for the three kinds of stored copy.
    static QStringList storageParts(bool hasCloudRaw, qint64 cloudRawBytes, bool hasOriginalRaw,
                                    qint64 originalRawBytes, bool hasFeed, qint64 feedBytes);

    // Draws the card into `cell`. `hover` runs 0..1 with the hover animation; `cover` is the
    // thumbnail made by coverImage() for this cell's size, or null for the placeholder.
    static void paint(QPainter &painter, const QRectF &cell, const Facts &facts, const QPixmap &cover,
                      const Style &style, bool selected, qreal hover, bool focused = false);
    // `source` scaled (smoothly, once) to cover a card of `size`, centred, cropped and with the card's
    // round corners cut out, so a frame only blits it.
    static QPixmap coverImage(const QPixmap &source, const QSizeF &size, qreal radius, qreal devicePixelRatio);
    // Where the badges go inside a card rect, for tests that look at the painted pixels.
    static QRectF storageBadgeRect(const QRectF &card, const Facts &facts, const Style &style);
    // The storage badge's scale: 1, or less so the badge fits the card width minus the reserve.
    static qreal storageBadgeScale(qreal cardWidth, qreal badgeWidth, const Style &style);
    static void paintPlaceholder(QPainter &painter, const QRectF &area);
    static void paintPlaceholderIcon(QPainter &painter, const QRectF &area);
};
