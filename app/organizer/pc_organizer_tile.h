#pragma once

#include "organizer/pc_organizer_item.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

// One video tile of the organizer grid, painted (the grid's delegate draws one per visible row):
// the thumbnail filling the tile or a film icon on grey, uploaded items faded with a green badge,
// a tint and a thick blue border when selected, an amber border and a small lift when the pointer
// is over a new item, the round toggle at the top right and the info strip at the bottom.
class PcOrganizerTile
{
public:
    static constexpr int kLift = 3;
    static constexpr qreal kUploadedOpacity = 0.34;
    static constexpr int kToggleSize = 26;
    static constexpr QRgb kSelectedBorder = 0xFF2563EB;
    static constexpr QRgb kHoverBorder = 0xFFF59E0B;
    static constexpr QRgb kIdleBorder = 0xFFE3DED6;
    static constexpr QRgb kBadgeColor = 0xFF16A34A;
    static constexpr QRgb kPlaceholder = 0xFFDAD6CF;

    struct State
    {
        bool selected = false;
        bool hovered = false;
    };

    // `cell` is the tile's place in the grid; the drawn tile moves up by kLift when hovered.
    static void paint(QPainter &painter, const QRect &cell, const PcOrganizerItem &item, const QImage &thumbnail,
                      State state);
    static QRect tileRect(const QRect &cell, bool hovered);
    // Where the round selection toggle is; a click there toggles instead of opening the preview.
    static QRect toggleRect(const QRect &cell, bool hovered);
    static QString badgeText() { return QStringLiteral("업로드 완료"); }
    // The strip's last line: date and size.
    static QString dateSizeText(const PcOrganizerItem &item);
    static QColor borderColor(const PcOrganizerItem &item, State state);
    static int borderWidth(State state);
};
