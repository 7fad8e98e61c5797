/*
 * Paints a dark rounded pill with a chevron at the current opacity, and turns a left press and
 * release inside itself into clicked. setShown fades the opacity from its current value toward 1
 * or 0, and each animation frame stores the new opacity and repaints.
 */
#include "cloud/cloud_photo_side_arrow.h"

#include "cloud/cloud_preview_glyphs.h"

#include <QMouseEvent>
#include <QPainter>

CloudPhotoSideArrow::CloudPhotoSideArrow(Side side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    setObjectName(side == Side::left ? QStringLiteral("cloudPhotoArrowLeft") : QStringLiteral("cloudPhotoArrowRight"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    m_fade.setDuration(kFadeMilliseconds);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        update();
    });
}

void CloudPhotoSideArrow::setShown(bool shown)
{
    // Repeating the current state does nothing, so a fade already under way is not restarted.
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Hidden arrows let clicks through at once, not after the fade.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Dropping the press means a release after hiding no longer counts as a click.
    if (!shown)
        m_pressed = false;
    m_fade.stop();
    // Starting from the current opacity keeps a reversed fade from jumping.
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(shown ? 1.0 : 0.0);
    m_fade.start();
}

void CloudPhotoSideArrow::paintEvent(QPaintEvent *)
{
    // A fully faded arrow paints nothing.
    if (m_opacity <= 0.0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    // A held press darkens the pill.
    painter.setBrush(QColor(0, 0, 0, m_pressed ? 170 : 120));
    painter.drawRoundedRect(pill, 14, 14);
    // The chevron is drawn inside the pill, inset 6 px sideways and 16 px top and bottom.
    CloudPreviewGlyphs::paint(painter,
                              m_side == Side::left ? CloudPreviewGlyphs::Glyph::ChevronLeft
                                                   : CloudPreviewGlyphs::Glyph::ChevronRight,
                              pill.adjusted(6, 16, -6, -16), Qt::white);
}

void CloudPhotoSideArrow::mousePressEvent(QMouseEvent *event)
{
    // Ignored presses go on to the parent viewer.
    if (event->button() != Qt::LeftButton || !m_shown) {
        event->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void CloudPhotoSideArrow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a press here, a left-button release, and the release point still inside the
    // arrow; dragging off before releasing cancels it.
    const bool was = m_pressed;
    m_pressed = false;
    update();
    if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
