/*
 * Paints the app's vector icons with QPainter. GlyphCanvas saves the painter, fits a centred
 * square into the given area and sets a round-capped pen scaled to that square, then restores the
 * painter when it goes out of scope. paint() draws one glyph with it, and paintTile() puts a
 * rounded background behind an inset glyph. icon() and appIcon() render these into pixmaps for a
 * QIcon.
 */
#include "ui/tavlo_glyphs.h"

#include "ui/tavlo_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace TavloGlyphs {
namespace {

// Builds the cloud from three overlapping ellipses and a rounded base bar, each placed by
// fractions of r's width and height.
QPainterPath cloudPath(const QRectF &r)
{
    const qreal w = r.width();
    const qreal h = r.height();
    QPainterPath path;
    // The parts overlap; with the default odd-even rule the overlaps would be cut out as holes.
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QRectF(r.left() + w * 0.08, r.top() + h * 0.42, w * 0.36, h * 0.36));
    path.addEllipse(QRectF(r.left() + w * 0.26, r.top() + h * 0.20, w * 0.46, h * 0.46));
    path.addEllipse(QRectF(r.left() + w * 0.56, r.top() + h * 0.38, w * 0.36, h * 0.40));
    path.addRoundedRect(QRectF(r.left() + w * 0.20, r.top() + h * 0.52, w * 0.60, h * 0.26), h * 0.05, h * 0.05);
    // simplified() merges the overlapping parts into one outline, so the fill shows no seams where
    // they cross.
    return path.simplified();
}

// A closed six-point outline: a short tab along the top left, a step down, then the folder's body.
QPainterPath folderPath(const QRectF &r)
{
    QPainterPath path;
    const auto at = [&r](qreal x, qreal y) { return QPointF(r.left() + r.width() * x, r.top() + r.height() * y); };
    path.moveTo(at(0.12, 0.26));
    path.lineTo(at(0.40, 0.26));
    path.lineTo(at(0.48, 0.34));
    path.lineTo(at(0.88, 0.34));
    path.lineTo(at(0.88, 0.78));
    path.lineTo(at(0.12, 0.78));
    path.closeSubpath();
    return path;
}

} // namespace

GlyphCanvas::GlyphCanvas(QPainter &painter, const QRectF &area, const QColor &color, qreal minPenWidth,
                         qreal penDivisor)
    : side(qMin(area.width(), area.height())),
      square(area.center().x() - side / 2, area.center().y() - side / 2, side, side),
      pen(color, qMax(minPenWidth, side / penDivisor), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
      m_painter(painter)
{
    // save() here and restore() in the destructor bracket every pen and brush change made while
    // the canvas exists.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

GlyphCanvas::~GlyphCanvas()
{
    m_painter.restore();
}

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color)
{
    // canvas lives until paint returns, so the pen and brush changes made in the cases below are
    // undone on the way out.
    const GlyphCanvas canvas(painter, area, color, 1.0, 12.0);
    const qreal s = canvas.side;
    const QRectF &r = canvas.square;
    QPen pen = canvas.pen;
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    // The canvas starts with no brush, so a glyph is outline-only unless its case sets a brush.
    switch (glyph) {
    case Glyph::Cloud:
        // With the pen dropped the cloud is fill only, so the stroke does not widen its edge.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(cloudPath(r));
        break;
    case Glyph::Bell: {
        QPainterPath bell;
        bell.moveTo(at(0.22, 0.72));
        bell.lineTo(at(0.78, 0.72));
        bell.cubicTo(at(0.70, 0.62), at(0.72, 0.52), at(0.72, 0.46));
        bell.cubicTo(at(0.72, 0.26), at(0.62, 0.18), at(0.50, 0.18));
        bell.cubicTo(at(0.38, 0.18), at(0.28, 0.26), at(0.28, 0.46));
        bell.cubicTo(at(0.28, 0.52), at(0.30, 0.62), at(0.22, 0.72));
        // The bell body is both filled and stroked with the canvas pen, and the clapper ellipse
        // below gets the same brush.
        painter.setBrush(color);
        painter.drawPath(bell);
        painter.drawEllipse(QRectF(at(0.44, 0.76), QSizeF(r.width() * 0.12, r.height() * 0.10)));
        break;
    }
    case Glyph::Minimize:
        painter.drawLine(at(0.30, 0.52), at(0.70, 0.52));
        break;
    case Glyph::Maximize:
        painter.drawRect(QRectF(at(0.32, 0.32), at(0.68, 0.68)));
        break;
    case Glyph::Restore:
        painter.drawRect(QRectF(at(0.30, 0.40), at(0.60, 0.70)));
        painter.drawPolyline(QPolygonF{at(0.40, 0.40), at(0.40, 0.30), at(0.70, 0.30), at(0.70, 0.60), at(0.60, 0.60)});
        break;
    case Glyph::Close:
        painter.drawLine(at(0.33, 0.33), at(0.67, 0.67));
        painter.drawLine(at(0.67, 0.33), at(0.33, 0.67));
        break;
    case Glyph::OpenInFull:
        painter.drawPolyline(QPolygonF{at(0.56, 0.20), at(0.80, 0.20), at(0.80, 0.44)});
        painter.drawLine(at(0.80, 0.20), at(0.56, 0.44));
        painter.drawPolyline(QPolygonF{at(0.20, 0.56), at(0.20, 0.80), at(0.44, 0.80)});
        painter.drawLine(at(0.20, 0.80), at(0.44, 0.56));
        break;
    case Glyph::VerticalExpand:
        painter.drawLine(at(0.50, 0.16), at(0.50, 0.84));
        painter.drawPolyline(QPolygonF{at(0.34, 0.32), at(0.50, 0.16), at(0.66, 0.32)});
        painter.drawPolyline(QPolygonF{at(0.34, 0.68), at(0.50, 0.84), at(0.66, 0.68)});
        break;
    case Glyph::FullScreen:
        painter.drawPolyline(QPolygonF{at(0.20, 0.38), at(0.20, 0.20), at(0.38, 0.20)});
        painter.drawPolyline(QPolygonF{at(0.62, 0.20), at(0.80, 0.20), at(0.80, 0.38)});
        painter.drawPolyline(QPolygonF{at(0.80, 0.62), at(0.80, 0.80), at(0.62, 0.80)});
        painter.drawPolyline(QPolygonF{at(0.38, 0.80), at(0.20, 0.80), at(0.20, 0.62)});
        break;
    case Glyph::ExitFullScreen:
        painter.drawPolyline(QPolygonF{at(0.20, 0.38), at(0.38, 0.38), at(0.38, 0.20)});
        painter.drawPolyline(QPolygonF{at(0.62, 0.20), at(0.62, 0.38), at(0.80, 0.38)});
        painter.drawPolyline(QPolygonF{at(0.80, 0.62), at(0.62, 0.62), at(0.62, 0.80)});
        painter.drawPolyline(QPolygonF{at(0.38, 0.80), at(0.38, 0.62), at(0.20, 0.62)});
        break;
    case Glyph::Upload:
        painter.drawLine(at(0.50, 0.22), at(0.50, 0.66));
        painter.drawPolyline(QPolygonF{at(0.32, 0.40), at(0.50, 0.22), at(0.68, 0.40)});
        painter.drawLine(at(0.26, 0.80), at(0.74, 0.80));
        break;
    case Glyph::Folder:
        painter.drawPath(folderPath(r));
        break;
    case Glyph::FolderFilled:
        // The same outline as Folder, filled with the glyph colour.
        painter.setBrush(color);
        painter.drawPath(folderPath(r));
        break;
    case Glyph::FolderAdd:
        painter.drawPath(folderPath(r));
        // The plus sits inside the folder body, which spans 0.34 to 0.78 vertically, so both
        // strokes stay clear of the tab.
        painter.drawLine(at(0.50, 0.45), at(0.50, 0.68));
        painter.drawLine(at(0.385, 0.565), at(0.615, 0.565));
        break;
    case Glyph::Film: {
        painter.drawRoundedRect(QRectF(at(0.16, 0.22), at(0.84, 0.78)), s * 0.06, s * 0.06);
        painter.drawLine(at(0.30, 0.22), at(0.30, 0.78));
        painter.drawLine(at(0.70, 0.22), at(0.70, 0.78));
        painter.drawLine(at(0.16, 0.50), at(0.30, 0.50));
        painter.drawLine(at(0.70, 0.50), at(0.84, 0.50));
        break;
    }
    case Glyph::Play: {
        QPainterPath triangle;
        triangle.moveTo(at(0.34, 0.24));
        triangle.lineTo(at(0.78, 0.50));
        triangle.lineTo(at(0.34, 0.76));
        triangle.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(triangle);
        break;
    }
    case Glyph::Pause:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(at(0.28, 0.24), at(0.44, 0.76)), s * 0.03, s * 0.03);
        painter.drawRoundedRect(QRectF(at(0.56, 0.24), at(0.72, 0.76)), s * 0.03, s * 0.03);
        break;
    case Glyph::Check: {
        QPainterPath tick;
        tick.moveTo(at(0.24, 0.52));
        tick.lineTo(at(0.42, 0.70));
        tick.lineTo(at(0.76, 0.32));
        painter.drawPath(tick);
        break;
    }
    case Glyph::Plus:
        painter.drawLine(at(0.50, 0.24), at(0.50, 0.76));
        painter.drawLine(at(0.24, 0.50), at(0.76, 0.50));
        break;
    case Glyph::Trash:
        painter.drawLine(at(0.22, 0.28), at(0.78, 0.28));
        painter.drawLine(at(0.40, 0.28), at(0.42, 0.18));
        painter.drawLine(at(0.42, 0.18), at(0.58, 0.18));
        painter.drawLine(at(0.58, 0.18), at(0.60, 0.28));
        painter.drawRoundedRect(QRectF(at(0.28, 0.28), at(0.72, 0.82)), s * 0.04, s * 0.04);
        break;
    case Glyph::Back:
        painter.drawLine(at(0.24, 0.50), at(0.78, 0.50));
        painter.drawLine(at(0.24, 0.50), at(0.46, 0.28));
        painter.drawLine(at(0.24, 0.50), at(0.46, 0.72));
        break;
    case Glyph::ClearAll:
        painter.drawLine(at(0.20, 0.30), at(0.62, 0.30));
        painter.drawLine(at(0.20, 0.50), at(0.52, 0.50));
        painter.drawLine(at(0.20, 0.70), at(0.44, 0.70));
        painter.drawLine(at(0.60, 0.56), at(0.80, 0.76));
        painter.drawLine(at(0.80, 0.56), at(0.60, 0.76));
        break;
    }
}

void paintTile(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &background, const QColor &color)
{
    painter.save();
    // The background is drawn between save and restore, so NoPen and the fill brush do not carry
    // over into paint().
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    const qreal radius = qMin(area.width(), area.height()) * 0.28;
    painter.drawRoundedRect(area, radius, radius);
    painter.restore();
    // The inset is 18% of the shorter side on every edge: a 32 px tile leaves 20.48 px for the
    // glyph.
    const qreal inset = qMin(area.width(), area.height()) * 0.18;
    paint(painter, glyph, area.adjusted(inset, inset, -inset, -inset), color);
}

QIcon icon(Glyph glyph, const QColor &color, int size)
{
    QIcon result;
    // Each glyph is drawn twice, at 1x and 2x device pixels with a matching devicePixelRatio, so
    // painting in logical size coordinates fills both. Size 16 gives 16 px and 32 px pixmaps.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(int(size * scale), int(size * scale));
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, glyph, QRectF(0, 0, size, size), color);
        // Ending the painter finishes the drawing before the pixmap is added to the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

QIcon appIcon()
{
    QIcon icon;
    // Seven fixed sizes from 16 to 256 px at device ratio 1, each a full tile with a white cloud
    // on the seed colour.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // fromRgba reads the alpha channel of kSeedColor as well as its colour.
        paintTile(painter, Glyph::Cloud, QRectF(0, 0, size, size), QColor::fromRgba(TavloTheme::kSeedColor), Qt::white);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace TavloGlyphs
