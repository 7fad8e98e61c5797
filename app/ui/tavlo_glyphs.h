#pragma once

#include <QColor>
#include <QIcon>
#include <QPen>
#include <QRectF>

class QPainter;

// The small line drawings of the program (title bar signs, tiles, folders, media controls, the program icon), painted so that
// they stay sharp at any scale and need no image files.
namespace TavloGlyphs {

enum class Glyph {
    Cloud,
    Bell,
    Minimize,
    Maximize,
    Restore,
    Close,
    OpenInFull,
    VerticalExpand,
    FullScreen,
    ExitFullScreen,
    Upload,
    Folder,
    FolderFilled,
    FolderAdd,
    Film,
    Play,
    Pause,
    Check,
    Plus,
    Trash,
    Back,
    ClearAll,
};

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color);

// The square every glyph set draws in: centred in `area`, antialiased, a round-capped pen in `color`
// of side / `penDivisor` (at least `minPenWidth`) and no brush. The painter's state comes back when
// the canvas goes.
class GlyphCanvas
{
public:
    GlyphCanvas(QPainter &painter, const QRectF &area, const QColor &color, qreal minPenWidth, qreal penDivisor);
    ~GlyphCanvas();
    GlyphCanvas(const GlyphCanvas &) = delete;
    GlyphCanvas &operator=(const GlyphCanvas &) = delete;

    // A point given in fractions of the square.
    QPointF at(qreal x, qreal y) const { return {square.left() + square.width() * x, square.top() + square.height() * y}; }
    QRectF box(qreal x0, qreal y0, qreal x1, qreal y1) const { return {at(x0, y0), at(x1, y1)}; }

    const qreal side;
    const QRectF square;
    const QPen pen;

private:
    QPainter &m_painter;
};

// A rounded tile in `background` with the glyph on it.
void paintTile(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &background, const QColor &color);

// The glyph as an icon of `size` logical pixels (sharp on high-density screens too).
QIcon icon(Glyph glyph, const QColor &color, int size = 20);

// The program's icon: the cloud tile in navy.
QIcon appIcon();

} // namespace TavloGlyphs
