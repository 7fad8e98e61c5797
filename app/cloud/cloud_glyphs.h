#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The library screen's line drawings (figure icons, density buttons, card symbols), painted so they
// stay sharp at any size; the frame's own signs are TavloGlyphs.
namespace CloudGlyphs {

enum class Glyph {
    CloudDone,
    Media,
    Compressed,
    Original,
    Feed,
    Other,
    Grid,
    Apps,
    Film,
    Play,
    Magnifier,
    Refresh,
};

// `detail` draws what sits on a filled glyph (the check of CloudDone).
void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color,
           const QColor &detail = Qt::white);

} // namespace CloudGlyphs
