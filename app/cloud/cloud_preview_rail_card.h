#pragma once

#include "cloud/cloud_preview_rules.h"
#include "cloud/thumbnail.h"

#include <QPixmap>
#include <QRectF>
#include <QString>

struct CloudMediaEntry;
class QPainter;

// One card of the preview's entry rail, painted (the rail holds no widget per entry): the cover's
// thumbnail, its date and its kind. Vertical cards put the thumbnail beside the texts, horizontal
// ones above them.
class CloudPreviewRailCard
{
public:
    struct Facts
    {
        QString dateText;
        // "사진 n장" for an album, "영상" for a video, "사진" otherwise.
        QString kindText;
        bool isVideo = false;
        Thumbnail thumbnail{QString(), QString()};
    };

    static Facts factsFor(const CloudMediaEntry &entry);

    // Draws the card into `card`; `thumbnail` is null while it loads or when there is none.
    static void paint(QPainter &painter, const QRectF &card, const Facts &facts, const QPixmap &thumbnail,
                      bool vertical, bool current, bool hovered);
    // Where the thumbnail sits inside a card.
    static QRectF thumbnailRect(const QRectF &card, bool vertical);
};
