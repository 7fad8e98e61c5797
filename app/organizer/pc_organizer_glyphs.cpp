/*
 * Paints each organizer glyph as strokes inside the largest square centred in the given area, with
 * every point given as a fraction of that square so the shape scales to any size. paint draws
 * straight into the caller's painter and leaves its state as it found it. icon renders that same
 * drawing into transparent pixmaps at device pixel ratios 1 and 2 and bundles them into one QIcon.
 * The Cloud glyph is handed to the shared TavloGlyphs painter rather than drawn here.
 */
#include "organizer/pc_organizer_glyphs.h"

#include "ui/tavlo_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace PcOrganizerGlyphs {
namespace {

// A folder outline with a tab: the tab runs from 12% to 40% across at 26% down, slants to 48%/34%,
// and the body runs down to 78%. Folder, FolderFilled and FolderAdd all draw this one path, so
// they keep one shape, and FolderFilled fills it only through the brush it sets beforehand.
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

void paint(QPainter &painter, Glyph glyph, const QRectF &area, const QColor &color)
{
    // The save is matched by the restore at the end, so this method's pen, brush and antialiasing
    // do not leak into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Example: a 40x20 area gives s = 20 and a 20x20 square centred in it, so glyphs keep their
    // proportions in areas that are not square.
    const qreal s = qMin(area.width(), area.height());
    const QRectF r(area.center().x() - s / 2, area.center().y() - s / 2, s, s);
    // The stroke grows with size but never drops below 1.2: a 20 px glyph gets 20 / 11 ≈ 1.82, and
    // anything under about 13 px gets 1.2.
    painter.setPen(QPen(color, qMax(1.2, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Maps fractions of the square to points, for example at(0.5, 0.5) is the centre of r.
    const auto at = [&r](qreal x, qreal y) { return QPointF(r.left() + r.width() * x, r.top() + r.height() * y); };
    switch (glyph) {
    case Glyph::Folder:
        painter.drawPath(folderPath(r));
        break;
    case Glyph::FolderFilled:
        painter.setBrush(color);
        painter.drawPath(folderPath(r));
        break;
    case Glyph::FolderAdd:
        painter.drawPath(folderPath(r));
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
    case Glyph::Cloud:
        // The restore comes first and the case returns instead of breaking, so the caller's state
        // is back in place for the other painter and the restore at the end does not run a second
        // time.
        painter.restore();
        TavloGlyphs::paint(painter, TavloGlyphs::Glyph::Cloud, area, color);
        return;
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
        // The pause bars are solid shapes, so they are filled with no outline.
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
    case Glyph::Close:
        painter.drawLine(at(0.28, 0.28), at(0.72, 0.72));
        painter.drawLine(at(0.72, 0.28), at(0.28, 0.72));
        break;
    case Glyph::Trash:
        painter.drawLine(at(0.22, 0.28), at(0.78, 0.28));
        painter.drawLine(at(0.40, 0.28), at(0.42, 0.18));
        painter.drawLine(at(0.42, 0.18), at(0.58, 0.18));
        painter.drawLine(at(0.58, 0.18), at(0.60, 0.28));
        painter.drawRoundedRect(QRectF(at(0.28, 0.28), at(0.72, 0.82)), s * 0.04, s * 0.04);
        break;
    case Glyph::Refresh: {
        // QPainter arc angles are in sixteenths of a degree: the arc starts at 40° and spans 280°,
        // which leaves an 80° gap at the right side next to the arrowhead.
        painter.drawArc(QRectF(at(0.22, 0.22), at(0.78, 0.78)), 40 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(at(0.80, 0.18));
        head.lineTo(at(0.80, 0.40));
        head.lineTo(at(0.58, 0.40));
        painter.drawPath(head);
        break;
    }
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
    painter.restore();
}

QIcon icon(Glyph glyph, const QColor &color, int size)
{
    QIcon result;
    // With the device pixel ratio set, painting still uses logical coordinates 0..size. A size of
    // 20 therefore yields 20x20 and 40x40 pixmaps from the same paint call, and the icon picks one
    // by screen density.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(int(size * scale), int(size * scale));
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, glyph, QRectF(0, 0, size, size), color);
        // The painter is ended before the pixmap is added to the icon, so the drawing is finished
        // when the pixmap goes in.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace PcOrganizerGlyphs
