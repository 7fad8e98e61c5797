/*
 * Draws the preview dialog's line glyphs with a QPainter inside a given rect, and wraps them in a
 * QIcon engine so an icon is drawn again for each requested size. paint builds a
 * TavloGlyphs::GlyphCanvas from the painter, area and colour, then places every shape through
 * canvas.at, so each glyph scales with the area. GlyphEngine keeps one glyph and one colour and
 * calls paint for both direct painting and pixmap requests. icon hands a new engine to QIcon.
 */
#include "cloud/cloud_preview_glyphs.h"

#include "ui/tavlo_glyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace CloudPreviewGlyphs {

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color)
{
    const TavloGlyphs::GlyphCanvas canvas(painter, area, color, 1.2, 11.0);
    // Barb lengths, radii and font size below are fractions of this side, so they grow with the
    // area.
    const qreal s = canvas.side;
    // Every point below goes through canvas.at, with coordinates given as fractions between 0 and
    // 1.
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    // A round arrow with "10" inside, turning left (back) or right (ahead).
    const auto seekArrow = [&](bool ahead) {
        const QRectF ring(at(0.16, 0.18), at(0.84, 0.86));
        // Qt arc angles are in sixteenths of a degree. Both arcs sweep 290°: ahead
        // counterclockwise from 100°, back clockwise from 80°. This makes the two mirror images
        // across the vertical axis.
        painter.drawArc(ring, ahead ? 100 * 16 : 80 * 16, ahead ? 290 * 16 : -290 * 16);
        const QPointF tip = ahead ? at(0.56, 0.18) : at(0.44, 0.18);
        // Flips the barbs horizontally, so the arrowheads of the two seek glyphs mirror each other
        // as the arcs do.
        const qreal dir = ahead ? -1 : 1;
        painter.drawLine(tip, tip + QPointF(dir * s * 0.12, -s * 0.09));
        painter.drawLine(tip, tip + QPointF(dir * s * 0.12, s * 0.09));
        QFont font = painter.font();
        // The label is 30% of the side but never under 6 px. For example, s = 16 gives int(4.8) =
        // 4, which is raised to 6.
        font.setPixelSize(qMax(6, int(s * 0.30)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(at(0.2, 0.3), at(0.8, 0.78)), Qt::AlignCenter, QStringLiteral("10"));
    };
    switch (glyph) {
    case Glyph::Photo: {
        painter.drawRoundedRect(QRectF(at(0.12, 0.2), at(0.88, 0.8)), s * 0.08, s * 0.08);
        QPainterPath hills;
        hills.moveTo(at(0.16, 0.74));
        hills.lineTo(at(0.4, 0.48));
        hills.lineTo(at(0.56, 0.64));
        hills.lineTo(at(0.68, 0.54));
        hills.lineTo(at(0.84, 0.74));
        painter.drawPath(hills);
        // The sun dot is filled with the glyph colour and has no outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at(0.68, 0.36), s * 0.07, s * 0.07);
        break;
    }
    case Glyph::ChevronLeft:
        painter.drawPolyline(QPolygonF({at(0.62, 0.22), at(0.36, 0.5), at(0.62, 0.78)}));
        break;
    case Glyph::ChevronRight:
        painter.drawPolyline(QPolygonF({at(0.38, 0.22), at(0.64, 0.5), at(0.38, 0.78)}));
        break;
    case Glyph::Replay10:
        seekArrow(false);
        break;
    case Glyph::Forward10:
        seekArrow(true);
        break;
    case Glyph::Volume:
    case Glyph::VolumeOff: {
        QPainterPath speaker;
        speaker.moveTo(at(0.14, 0.4));
        speaker.lineTo(at(0.3, 0.4));
        speaker.lineTo(at(0.5, 0.22));
        speaker.lineTo(at(0.5, 0.78));
        speaker.lineTo(at(0.3, 0.6));
        speaker.lineTo(at(0.14, 0.6));
        speaker.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(speaker);
        painter.setBrush(Qt::NoBrush);
        if (glyph == Glyph::Volume) {
            // Two arcs from -55° to +55° open to the right, a small one and a larger one, form the
            // sound waves. The muted case draws a cross in the same place instead.
            painter.drawArc(QRectF(at(0.42, 0.34), at(0.7, 0.66)), -55 * 16, 110 * 16);
            painter.drawArc(QRectF(at(0.42, 0.2), at(0.86, 0.8)), -55 * 16, 110 * 16);
        } else {
            painter.drawLine(at(0.62, 0.38), at(0.86, 0.62));
            painter.drawLine(at(0.86, 0.38), at(0.62, 0.62));
        }
        break;
    }
    case Glyph::ArrowUp:
    case Glyph::ArrowDown: {
        const bool up = glyph == Glyph::ArrowUp;
        painter.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        const QPointF tip = up ? at(0.5, 0.2) : at(0.5, 0.8);
        // The barbs run back along the shaft from the tip: down for the up arrow and up for the
        // down arrow.
        const qreal dy = up ? s * 0.24 : -s * 0.24;
        painter.drawLine(tip, tip + QPointF(-s * 0.24, dy));
        painter.drawLine(tip, tip + QPointF(s * 0.24, dy));
        break;
    }
    }
}

namespace {

class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(Glyph glyph, const QColor &color)
        : m_glyph(glyph)
        , m_color(color)
    {
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // Disabled icons keep the colour but at 38% of its alpha. For example, an opaque colour
        // drops to alpha 0.38.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        CloudPreviewGlyphs::paint(*painter, m_glyph, rect, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // The pixmap is exactly the requested size and is cleared to transparent before painting,
        // so only the strokes show.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    // The copy keeps the same glyph and colour.
    QIconEngine *clone() const override { return new GlyphEngine(m_glyph, m_color); }

private:
    Glyph m_glyph;
    QColor m_color;
};

} // namespace

// QIcon owns the engine. The drawn size comes from each paint or pixmap request made on the icon.
QIcon icon(Glyph glyph, const QColor &color, int)
{
    return QIcon(new GlyphEngine(glyph, color));
}

} // namespace CloudPreviewGlyphs
