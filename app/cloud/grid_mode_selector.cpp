/*
 * Builds a two-button pill that switches the library grid between its two densities. Each button
 * gets an icon drawn by CloudGlyphs in several colourings, and both buttons share one style sheet
 * that paints the checked button dark. Clicks go through setMode, which keeps exactly one button
 * checked, and then emit modeSelected. Calling setMode directly only updates the buttons and emits
 * nothing.
 */
#include "cloud/grid_mode_selector.h"

#include "cloud/cloud_glyphs.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

QIcon glyphIcon(CloudGlyphs::Glyph glyph)
{
    QIcon icon;
    // In the Normal mode the glyph is drawn grey and in Active (hover) it is white. In the On
    // state it is white in both modes, because the checked button sits on the dark background set
    // in the style sheet.
    for (const auto &[mode, colour] : {std::pair{QIcon::Normal, QColor(0x4A, 0x54, 0x68)}, std::pair{QIcon::Active, QColor(Qt::white)}}) {
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            // Rendered at 32 px with a 2 px inset, larger than the 14 px icon size set below, so
            // QIcon scales it down rather than up.
            QPixmap pixmap(32, 32);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            CloudGlyphs::paint(painter, glyph, QRectF(2, 2, 28, 28), state == QIcon::On ? QColor(Qt::white) : colour);
            painter.end();
            icon.addPixmap(pixmap, mode, state);
        }
    }
    return icon;
}

} // namespace

GridModeSelector::GridModeSelector(QWidget *parent)
    : QWidget(parent)
    , m_five(new QPushButton(CloudGridModeInfo::label(CloudGridMode::five)))
    , m_ten(new QPushButton(CloudGridModeInfo::label(CloudGridMode::ten)))
{
    setObjectName(QStringLiteral("gridModeSelector"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#gridModeSelector { background: #F1ECE5; border-radius: 12px; }"
                                 "QPushButton { border: none; border-radius: 9px; padding: 5px 10px; color: #4A5468;"
                                 " font-weight: bold; background: transparent; }"
                                 "QPushButton:checked { background: #0B1B3A; color: white; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    m_five->setObjectName(QStringLiteral("gridMode_five"));
    m_ten->setObjectName(QStringLiteral("gridMode_ten"));
    m_five->setIcon(glyphIcon(CloudGlyphs::Glyph::Grid));
    m_ten->setIcon(glyphIcon(CloudGlyphs::Glyph::Apps));
    for (QPushButton *button : {m_five, m_ten}) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(14, 14));
        row->addWidget(button);
    }
    connect(m_five, &QPushButton::clicked, this, [this] {
        // A checkable button unchecks itself when clicked while already checked; setMode checks it
        // again, so one button always stays on.
        setMode(CloudGridMode::five);
        emit modeSelected(CloudGridMode::five);
    });
    connect(m_ten, &QPushButton::clicked, this, [this] {
        setMode(CloudGridMode::ten);
        emit modeSelected(CloudGridMode::ten);
    });
    // Starts on five without emitting, matching the default value of m_mode.
    setMode(CloudGridMode::five);
}

void GridModeSelector::setMode(CloudGridMode mode)
{
    m_mode = mode;
    m_five->setChecked(mode == CloudGridMode::five);
    m_ten->setChecked(mode == CloudGridMode::ten);
}

QPushButton *GridModeSelector::button(CloudGridMode mode) const
{
    return mode == CloudGridMode::five ? m_five : m_ten;
}
