/*
 * Paints an arc over a faint ring of the same colour. A 16 ms timer, started in showEvent() and
 * stopped in hideEvent(), moves the arc 6 degrees and repaints, so one turn takes 60 ticks, about
 * a second.
 */
#include "ui/tavlo_spinner.h"

#include "ui/tavlo_theme.h"

#include <QPainter>

TavloSpinner::TavloSpinner(QWidget *parent, int diameter)
    : QWidget(parent)
    , m_color(QColor::fromRgba(TavloTheme::kSeedColor))
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle a multiple of 6 within 0..354.
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void TavloSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize TavloSpinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void TavloSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a ninth of the diameter but at least 2 px, so the default 36 gives 4; the
    // ellipse is inset by a full stroke on every side so the line stays inside the widget.
    const qreal stroke = qMax(2.0, m_diameter / 9.0);
    const QRectF area = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen track(QColor(m_color.red(), m_color.green(), m_color.blue(), 40), stroke);
    painter.setPen(track);
    painter.drawEllipse(area);
    QPen arc(m_color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    painter.drawArc(area, -m_angle * 16, 100 * 16);
}

void TavloSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void TavloSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
