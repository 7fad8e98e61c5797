/*
 * Draws a round arrow button as a translucent black disc with a white chevron pointing left or
 * right, and both fade when the button is disabled.
 */
#include "workspace/arrow_button.h"

#include <QPainter>
#include <QPainterPath>

ArrowButton::ArrowButton(const QString &objectName, Direction direction, QWidget *parent)
    : QAbstractButton(parent)
    , m_direction(direction)
{
    setObjectName(objectName);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setToolTip(direction == Direction::Left ? QStringLiteral("이전 영상") : QStringLiteral("다음 영상"));
}

void ArrowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disc opacity is 0.72 while hovered, 0.55 otherwise and 0.22 when disabled.
    const qreal alpha = isEnabled() ? (underMouse() ? 0.72 : 0.55) : 0.22;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, alpha));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    const QPointF c = QRectF(rect()).center();
    const qreal s = width() * 0.16;
    // Left gives dir +1, which puts the open ends right of centre and the tip on the left; at 44
    // px, s is about 7 and the chevron is about 17 px tall.
    const qreal dir = m_direction == Direction::Left ? 1.0 : -1.0;
    QPainterPath chevron;
    chevron.moveTo(c.x() + dir * s * 0.6, c.y() - s * 1.2);
    chevron.lineTo(c.x() - dir * s * 0.6, c.y());
    chevron.lineTo(c.x() + dir * s * 0.6, c.y() + s * 1.2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 110), 3, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.drawPath(chevron);
}
