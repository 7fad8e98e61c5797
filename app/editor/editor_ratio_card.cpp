/*
 * Draws one of the start screen's ratio cards as a button. The constructor names the card after
 * its ratio and sets its text and tooltip from EditorProject. paintEvent draws everything by hand:
 * an outlined rounded card, a frame in the ratio's shape fitted inside a fixed area, a phone or
 * play sign in that frame, and the title and wrapped caption below it. Hovering changes only the
 * card's outline colour, which is read from underMouse() on each paint.
 */
#include "editor/editor_ratio_card.h"

#include "editor/editor_project.h"

#include <QPainter>
#include <QPainterPath>

EditorRatioCard::EditorRatioCard(ProjectRatio ratio, QWidget *parent)
    : QAbstractButton(parent)
    , m_ratio(ratio)
{
    // Any ratio other than shorts916 gets the youtube169 object name.
    setObjectName(ratio == ProjectRatio::shorts916 ? QStringLiteral("ratioCard_shorts916")
                                                   : QStringLiteral("ratioCard_youtube169"));
    setCursor(Qt::PointingHandCursor);
    // The title is also kept as the button's text, but paintEvent draws the title from
    // EditorProject again, not from text(), so a later setText would not change what is painted.
    setText(EditorProject::_ratioCardTitle(ratio));
    setToolTip(EditorProject::_ratioCardCaption(ratio));
}

QSize EditorRatioCard::sizeHint() const
{
    return {280, 300};
}

void EditorRatioCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 px on each side so the 1.5 px outline is not clipped at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(underMouse() ? QColor(0xFFE7A86D) : QColor(0xFF343944), 1.5));
    painter.setBrush(QColor(0xFF1B1F27));
    painter.drawRoundedRect(card, 18, 18);

    // The frame in the ratio's own shape (width / height 0.5625 or 1.777...).
    const double aspect = m_ratio == ProjectRatio::shorts916 ? 9.0 / 16.0 : 16.0 / 9.0;
    // The frame may take a box with 24 px side margins that starts 20 px below the card's top and
    // is always 170 px high; on the 280×300 hinted card (278 px wide after the inset) that box is
    // 230 px wide.
    const QRectF area(card.left() + 24, card.top() + 20, card.width() - 48, 170);
    // Fit by height first and fall back to width: 9:16 at 170 high is 95.6×170 and fits, while
    // 16:9 would be 302.2 wide, over 230, so it becomes 230×129.4.
    QSizeF frame(area.height() * aspect, area.height());
    if (frame.width() > area.width())
        frame = QSizeF(area.width(), area.width() / aspect);
    const QRectF frameRect(area.center().x() - frame.width() / 2, area.center().y() - frame.height() / 2,
                           frame.width(), frame.height());
    painter.setPen(QPen(QColor(0xFFE7A86D), 2));
    painter.setBrush(QColor(0xFF111318));
    painter.drawRoundedRect(frameRect, 10, 10);

    // A phone (shorts) or a play sign (video) in the middle of the frame.
    painter.setPen(QPen(QColor(0xFFE7A86D), 2));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = frameRect.center();
    if (m_ratio == ProjectRatio::shorts916) {
        // Phone outline 22×38 around the centre, with a short bar 14 px below the centre.
        painter.drawRoundedRect(QRectF(c.x() - 11, c.y() - 19, 22, 38), 4, 4);
        painter.drawLine(QPointF(c.x() - 4, c.y() + 14), QPointF(c.x() + 4, c.y() + 14));
    } else {
        QPainterPath play;
        // A right-pointing triangle whose tip is 12 px right of the centre.
        play.moveTo(c.x() - 8, c.y() - 11);
        play.lineTo(c.x() + 12, c.y());
        play.lineTo(c.x() - 8, c.y() + 11);
        play.closeSubpath();
        painter.drawPath(play);
    }

    QFont title = font();
    title.setPointSizeF(13);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0xFFF2EEE8));
    // The title is placed from the frame box's bottom, not the frame's, so it sits at the same
    // height for both ratios.
    const QRectF titleRect(card.left() + 16, area.bottom() + 14, card.width() - 32, 26);
    painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter, EditorProject::_ratioCardTitle(m_ratio));
    QFont caption = font();
    caption.setPointSizeF(9.5);
    painter.setFont(caption);
    painter.setPen(QColor(0xFFA8A29A));
    // The caption starts 4 px under the title and wraps within a 60 px high box.
    painter.drawText(QRectF(card.left() + 16, titleRect.bottom() + 4, card.width() - 32, 60),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, EditorProject::_ratioCardCaption(m_ratio));
}
