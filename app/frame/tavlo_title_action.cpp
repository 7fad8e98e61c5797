/*
 * Paints a title-bar action button by hand: a glyph on the left and its text beside it in white,
 * over a faint rounded backdrop while hovered or pressed. Enter and leave events track the hover
 * flag and repaint, and sizeHint sizes the button to fit its text.
 */
#include "frame/tavlo_title_action.h"

#include <QPainter>

namespace {

constexpr int kIconSize = 15;
constexpr int kPadding = 10;
constexpr int kGap = 6;
constexpr int kHeight = 30;

} // namespace

TavloTitleAction::TavloTitleAction(TavloGlyphs::Glyph glyph, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont small = font();
    small.setPointSizeF(9);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TavloTitleAction::setGlyph(TavloGlyphs::Glyph glyph)
{
    m_glyph = glyph;
    update();
}

QSize TavloTitleAction::sizeHint() const
{
    // Width is padding, icon, gap, text advance and padding; text 40 px wide gives 10 + 15 + 6 +
    // 40 + 10 = 81, with the height fixed at 30.
    return {kPadding + kIconSize + kGap + fontMetrics().horizontalAdvance(text()) + kPadding, kHeight};
}

void TavloTitleAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        // Pressed is brighter (alpha 46) than hover (28) so a click shows.
        painter.setBrush(QColor(255, 255, 255, isDown() ? 46 : 28));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor foreground(255, 255, 255, 235);
    const QRectF iconArea(kPadding, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    TavloGlyphs::paint(painter, m_glyph, iconArea, foreground);
    painter.setPen(foreground);
    // The text box starts after the icon and gap and leaves the right padding free.
    painter.drawText(QRect(kPadding + kIconSize + kGap, 0, width() - kPadding * 2 - kIconSize - kGap, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

void TavloTitleAction::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TavloTitleAction::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
