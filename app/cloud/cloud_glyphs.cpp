/*
 * Draws each library glyph inside the square canvas that TavloGlyphs::GlyphCanvas makes from the
 * area. Points come from at() and box(), whose arguments here run from 0 to 1, so a glyph scales
 * with the square's side s. Filled glyphs turn the pen off and fill with the colour. CloudDone
 * draws the shared cloud glyph first, then a check over it in the detail colour.
 */
#include "cloud/cloud_glyphs.h"

#include "ui/tavlo_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace CloudGlyphs {

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color, const QColor &detail)
{
    const TavloGlyphs::GlyphCanvas canvas(painter, area, color, 1.0, 12.0);
    const qreal s = canvas.side;
    const QRectF &r = canvas.square;
    // A copy of the canvas pen; only the cases that call setPen use the changes made to it.
    QPen pen = canvas.pen;
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    const auto box = [&canvas](qreal x0, qreal y0, qreal x1, qreal y1) { return canvas.box(x0, y0, x1, y1); };
    switch (glyph) {
    case Glyph::CloudDone: {
        TavloGlyphs::paint(painter, TavloGlyphs::Glyph::Cloud, r, color);
        pen.setColor(detail);
        // The check thickens with size but never goes below 1.5; for s = 33 it is 3.0.
        pen.setWidthF(qMax(1.5, s / 11.0));
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF{at(0.38, 0.60), at(0.47, 0.68), at(0.63, 0.50)});
        break;
    }
    case Glyph::Media:
        painter.drawRoundedRect(box(0.30, 0.18, 0.82, 0.70), s * 0.06, s * 0.06);
        // An L along the left and bottom reads as a second frame behind the first; the polyline
        // inside it is a jagged line across the frame.
        painter.drawPolyline(QPolygonF{at(0.18, 0.32), at(0.18, 0.82), at(0.68, 0.82)});
        painter.drawPolyline(QPolygonF{at(0.36, 0.62), at(0.50, 0.46), at(0.60, 0.56), at(0.68, 0.48), at(0.78, 0.62)});
        break;
    case Glyph::Compressed:
        painter.drawRoundedRect(box(0.20, 0.22, 0.80, 0.80), s * 0.06, s * 0.06);
        painter.drawLine(at(0.20, 0.38), at(0.80, 0.38));
        painter.drawLine(at(0.42, 0.54), at(0.58, 0.54));
        break;
    case Glyph::Original: {
        QPainterPath gem;
        gem.moveTo(at(0.30, 0.22));
        gem.lineTo(at(0.70, 0.22));
        gem.lineTo(at(0.84, 0.40));
        gem.lineTo(at(0.50, 0.82));
        gem.lineTo(at(0.16, 0.40));
        gem.closeSubpath();
        painter.drawPath(gem);
        painter.drawLine(at(0.16, 0.40), at(0.84, 0.40));
        break;
    }
    case Glyph::Feed:
        painter.drawRoundedRect(box(0.16, 0.24, 0.84, 0.76), s * 0.08, s * 0.08);
        // The pen is off before the triangle, so only its fill is drawn inside the outlined frame.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{at(0.43, 0.38), at(0.43, 0.62), at(0.63, 0.50)});
        break;
    case Glyph::Other: {
        QPainterPath page;
        page.moveTo(at(0.26, 0.16));
        page.lineTo(at(0.58, 0.16));
        page.lineTo(at(0.76, 0.34));
        page.lineTo(at(0.76, 0.84));
        page.lineTo(at(0.26, 0.84));
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawPolyline(QPolygonF{at(0.58, 0.16), at(0.58, 0.34), at(0.76, 0.34)});
        break;
    }
    case Glyph::Grid:
        painter.drawRect(box(0.20, 0.20, 0.45, 0.45));
        painter.drawRect(box(0.55, 0.20, 0.80, 0.45));
        painter.drawRect(box(0.20, 0.55, 0.45, 0.80));
        painter.drawRect(box(0.55, 0.55, 0.80, 0.80));
        break;
    case Glyph::Apps:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                painter.drawRect(box(0.18 + col * 0.24, 0.18 + row * 0.24, 0.34 + col * 0.24, 0.34 + row * 0.24));
        }
        break;
    case Glyph::Film:
        painter.drawRoundedRect(box(0.18, 0.14, 0.82, 0.86), s * 0.05, s * 0.05);
        painter.drawLine(at(0.34, 0.14), at(0.34, 0.86));
        painter.drawLine(at(0.66, 0.14), at(0.66, 0.86));
        painter.drawLine(at(0.34, 0.50), at(0.66, 0.50));
        // Crossbars on both side strips at three heights.
        for (const qreal y : {0.30, 0.50, 0.70}) {
            painter.drawLine(at(0.18, y), at(0.34, y));
            painter.drawLine(at(0.66, y), at(0.82, y));
        }
        break;
    case Glyph::Play:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{at(0.36, 0.24), at(0.36, 0.76), at(0.78, 0.50)});
        break;
    case Glyph::Magnifier:
        // This pen is thicker than the check's, at s / 9 with the same 1.5 floor.
        pen.setWidthF(qMax(1.5, s / 9.0));
        painter.setPen(pen);
        painter.drawEllipse(box(0.18, 0.18, 0.62, 0.62));
        painter.drawLine(at(0.56, 0.56), at(0.80, 0.80));
        break;
    case Glyph::Refresh:
        // QPainter takes arc angles in sixteenths of a degree. The arc starts at 60° and sweeps
        // 290°, leaving a 70° gap at the upper right, where the arrowhead triangle is drawn.
        painter.drawArc(box(0.20, 0.20, 0.80, 0.80), 60 * 16, 290 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{at(0.56, 0.10), at(0.76, 0.24), at(0.54, 0.34)});
        break;
    }
}

} // namespace CloudGlyphs
