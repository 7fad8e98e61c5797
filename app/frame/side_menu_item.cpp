/*
 * Paints one side-panel menu entry by hand and keeps its selected and hover states. The
 * constructor fixes the tab's object name and minimum height. setSelected and the enter and leave
 * handlers only change a flag and ask for a repaint. paintEvent reads both flags to choose the
 * background tint, the marker bar, the tile's opacity and the title colour.
 */
#include "frame/side_menu_item.h"

#include "ui/tavlo_theme.h"

#include <QPainter>

namespace {

// Maps each tab to the suffix of its object name; a value outside the listed cases falls through
// to "unknown", so objectNameFor still yields a name.
const char *tabName(TavloPcTab tab)
{
    switch (tab) {
    case TavloPcTab::cloud:
        return "cloud";
    case TavloPcTab::upload:
        return "upload";
    case TavloPcTab::server:
        return "server";
    case TavloPcTab::editor:
        return "editor";
    case TavloPcTab::backup:
        return "backup";
    case TavloPcTab::settings:
        return "settings";
    }
    return "unknown";
}

} // namespace

SideMenuItem::SideMenuItem(TavloPcTab tab, const QString &title, const QString &subtitle, const QString &icon,
                           QColor accent, QWidget *parent)
    : QAbstractButton(parent)
    , m_tab(tab)
    , m_title(title)
    , m_subtitle(subtitle)
    , m_icon(icon)
    , m_accent(accent)
{
    // The object name is built from the tab, e.g. "sideMenuItem_server", so other code can look
    // the item up by name.
    setObjectName(objectNameFor(tab));
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes enter and leave events arrive, so the hover tint follows the pointer.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(58);
}

QString SideMenuItem::objectNameFor(TavloPcTab tab)
{
    return QStringLiteral("sideMenuItem_") + QLatin1String(tabName(tab));
}

void SideMenuItem::setSelected(bool selected)
{
    // An unchanged value returns early and avoids a needless repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void SideMenuItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SideMenuItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SideMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The area is inset 4 px left and right and 3 px top and bottom; at the minimum height of 58
    // it is 52 px tall.
    const QRectF area = QRectF(rect()).adjusted(4, 3, -4, -3);

    if (m_selected || m_hovered) {
        QColor tint = m_accent;
        // A selected item gets a stronger wash (alpha 36) than a hovered one (18); an item that is
        // both selected and hovered shows only the selected strength.
        tint.setAlpha(m_selected ? 36 : 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(area, 12, 12);
    }
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_accent);
        // The marker is 4 px wide and 22 px tall, centred vertically and flush with the area's
        // right edge.
        painter.drawRoundedRect(QRectF(area.right() - 4, area.center().y() - 11, 4, 22), 2, 2);
    }

    // The 34 px tile starts 8 px inside the area and is centred vertically; at height 58 the
    // centre y is 29, so the tile spans y 12 to 46.
    const QRectF tile(area.left() + 8, area.center().y() - 17, 34, 34);
    QColor tileColour = m_accent;
    // When selected, the tile is opaque accent with a white icon; otherwise it is a faint accent
    // tile with an accent-coloured icon.
    tileColour.setAlpha(m_selected ? 255 : 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileColour);
    painter.drawRoundedRect(tile, 10, 10);
    QFont iconFont = TavloTheme::baseFont();
    iconFont.setPixelSize(17);
    painter.setFont(iconFont);
    painter.setPen(m_selected ? QColor(Qt::white) : m_accent);
    painter.drawText(tile, Qt::AlignCenter, m_icon);

    const qreal textLeft = tile.right() + 10;
    // Both text lines fill the space from 10 px after the tile to 10 px before the right edge and
    // are elided to it; e.g. at width 190 the area's right is 186, the tile's right is 46,
    // textLeft is 56 and textWidth is 120.
    const qreal textWidth = area.right() - 10 - textLeft;
    QFont titleFont = TavloTheme::baseFont();
    titleFont.setPointSizeF(10.5);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(m_selected ? QColor::fromRgba(TavloTheme::kSeedColor) : QColor(0x2E, 0x36, 0x48));
    const QFontMetricsF titleMetrics(titleFont);
    // The title sits just above the vertical centre line and the subtitle just below it, each 1 px
    // away from it.
    painter.drawText(QRectF(textLeft, area.center().y() - titleMetrics.height() - 1, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth));
    QFont subtitleFont = TavloTheme::baseFont();
    subtitleFont.setPointSizeF(8.5);
    painter.setFont(subtitleFont);
    painter.setPen(QColor(0x7A, 0x82, 0x93));
    const QFontMetricsF subtitleMetrics(subtitleFont);
    painter.drawText(QRectF(textLeft, area.center().y() + 1, textWidth, subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
}
