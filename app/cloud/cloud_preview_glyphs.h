#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// Line drawings of the preview dialog (photo, chevrons, seek and volume signs, swipe arrows),
// painted so they stay sharp at any size.
namespace CloudPreviewGlyphs {

enum class Glyph {
    Photo,
    ChevronLeft,
    ChevronRight,
    Replay10,
    Forward10,
    Volume,
    VolumeOff,
    ArrowUp,
    ArrowDown,
};

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color);
QIcon icon(Glyph glyph, const QColor &color, int size = 20);

} // namespace CloudPreviewGlyphs
