/*
 * Paints a fixed-size window-control button: a 16 by 16 glyph centred on it, over a full-rect fill
 * while hovered or pressed whose colour depends on whether it is the close button.
 */
#include "frame/tavlo_window_button.h"

#include "ui/tavlo_theme.h"

#include <QPainter>

TavloWindowButton::TavloWindowButton(TavloGlyphs::Glyph glyph, bool closeButton, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_closeButton(closeButton)
{
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
}

void TavloWindowButton::setGlyph(TavloGlyphs::Glyph glyph)
{
    m_glyph = glyph;
    update();
}

QColor TavloWindowButton::hoverColor() const
{
    // The close button takes the theme's close-hover colour; the others a faint white overlay.
    return m_closeButton ? QColor::fromRgba(TavloTheme::kCloseHoverColor) : QColor(255, 255, 255, 31);
}

void TavloWindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_hovered || isDown())
        painter.fillRect(rect(), hoverColor());
    // The glyph goes fully opaque only on a hovered close button, so it stands out against that
    // fill.
    const QColor foreground(255, 255, 255, m_hovered && m_closeButton ? 255 : 225);
    TavloGlyphs::paint(painter, m_glyph, QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), foreground);
}

void TavloWindowButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TavloWindowButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
