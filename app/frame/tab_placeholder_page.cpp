/*
 * Builds a scrolling page whose single card shows an icon tile, a title, a wrapping description
 * and a note about the next step. Stretches above, below and on both sides keep the card centred
 * inside the scrolled content. The constructor installs an event filter on the scroll area's
 * viewport, and each viewport resize calls _fitCard, which fixes the card's width from the page
 * width and the viewport width.
 */
#include "frame/tab_placeholder_page.h"

#include "ui/tavlo_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TabPlaceholderPage::TabPlaceholderPage(const QString &icon, const QString &title, const QString &description,
                                       const QString &nextStep, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tabPlaceholderPage"));
    // The page is filled with the page colour so nothing behind it shows around the scroll area.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(pal);

    m_scroll = new QScrollArea(this);
    // Resizable content follows the viewport's width, which lets the side stretches centre the
    // card.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: #F7F3EE; }"));

    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    // The equal stretches above and below centre the card vertically when the content is shorter
    // than the viewport, and they collapse when it is taller, so the page scrolls instead.
    column->setContentsMargins(0, 28, 0, 28);
    auto *row = new QHBoxLayout;
    column->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("placeholderCard"));
    card->setStyleSheet(QStringLiteral("QFrame#placeholderCard { background: white; border-radius: 22px;"
                                       " border: 1px solid #ECE4DA; }"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(30, 30, 30, 30);
    cardLayout->setSpacing(14);

    auto *tile = new QLabel(icon);
    tile->setObjectName(QStringLiteral("placeholderIcon"));
    tile->setFixedSize(58, 58);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("QLabel { background: #0B1B3A; color: white; border-radius: 16px;"
                                       " font-size: 24pt; }"));

    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("placeholderTitle"));
    QFont titleFont = TavloTheme::baseFont();
    titleFont.setPointSizeF(22);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(QStringLiteral("color: #0B1B3A;"));

    auto *descriptionLabel = new QLabel(description);
    descriptionLabel->setObjectName(QStringLiteral("placeholderDescription"));
    // Word wrap lets a long description grow taller instead of pushing the card wider than the
    // width _fitCard gives it.
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setStyleSheet(QStringLiteral("color: #4A5468; font-size: 11pt;"));

    auto *noteBox = new QFrame;
    noteBox->setObjectName(QStringLiteral("placeholderNoteBox"));
    noteBox->setStyleSheet(QStringLiteral("QFrame#placeholderNoteBox { background: #FFF3E3; border-radius: 14px;"
                                          " border: 1px solid #F6D7AE; }"));
    auto *noteRow = new QHBoxLayout(noteBox);
    noteRow->setContentsMargins(16, 12, 16, 12);
    auto *sign = new QLabel(QStringLiteral("⚒"));
    sign->setStyleSheet(QStringLiteral("color: #D9822B; font-size: 16pt; background: transparent; border: none;"));
    auto *note = new QLabel(nextStep);
    note->setObjectName(QStringLiteral("placeholderNextStep"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #8A4B0F; font-size: 10.5pt; background: transparent; border: none;"));
    noteRow->addWidget(sign, 0, Qt::AlignTop);
    // Stretch 1 gives the note text all remaining width, and the sign stays top-aligned beside a
    // note of several lines.
    noteRow->addWidget(note, 1);

    cardLayout->addWidget(tile, 0, Qt::AlignLeft);
    cardLayout->addWidget(titleLabel);
    cardLayout->addWidget(descriptionLabel);
    cardLayout->addWidget(noteBox);

    m_card = card;
    row->addStretch(1);
    row->addWidget(card);
    row->addStretch(1);
    m_scroll->setWidget(m_content);
    // Horizontal scrolling is off because _fitCard always clamps the card's width to fit the
    // viewport, so only vertical scrolling remains.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter watches the viewport rather than the page because the card's width is taken from
    // the viewport's width, which also shrinks when the vertical scrollbar appears.
    m_scroll->viewport()->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
}

int TabPlaceholderPage::sideMargin(int width)
{
    // For example, width 1000 gives 45; width 300 gives 13.5, which rounds to 14 and is raised to
    // 22; width 2000 gives 90, which is lowered to 72.
    return std::clamp(static_cast<int>(std::lround(width * 0.045)), 22, 72);
}

bool TabPlaceholderPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        _fitCard();
    // The filter never consumes the event; the resize still reaches the viewport.
    return QWidget::eventFilter(watched, event);
}

void TabPlaceholderPage::_fitCard()
{
    // The margins follow the page's width; the card takes what is left of the scrolled area, up to its maximum.
    const int margin = sideMargin(width());
    // For example, a page 1000 wide with a viewport 990 wide gives a margin of 45 and 990 − 90 =
    // 900, which is clamped to 760; a viewport narrower than both margins gives width 0.
    m_card->setFixedWidth(std::clamp(m_scroll->viewport()->width() - 2 * margin, 0, kMaxCardWidth));
}
