/*
 * Builds a centred column of an icon, a bold title, wrapped help text and a rounded dark button,
 * and forwards the button's click as its own buttonClicked signal. Each part carries an object
 * name, so it can be found or styled by that name.
 */
#include "organizer/empty_organizer_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyOrganizerView::EmptyOrganizerView(PcOrganizerGlyphs::Glyph glyph, const QString &title, const QString &message,
                                       const QString &buttonText, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    // Centre alignment on the layout keeps the column together in the middle instead of spreading
    // its widgets over the height.
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("emptyOrganizerIcon"));
    // The icon is drawn at 56 and taken as a 56x56 pixmap, so the label shows it without scaling.
    icon->setPixmap(PcOrganizerGlyphs::icon(glyph, QColor(0x8A, 0x93, 0xA6), 56).pixmap(56, 56));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("emptyOrganizerTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: #0B1B3A;"));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    auto *text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("emptyOrganizerMessage"));
    text->setStyleSheet(QStringLiteral("font-size: 13px; color: #5B6475;"));
    text->setAlignment(Qt::AlignCenter);
    // Word wrap lets a long message break over lines instead of widening the column.
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(6);
    m_button = new QPushButton(buttonText, this);
    m_button->setObjectName(QStringLiteral("emptyOrganizerButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: #0B1B3A; color: #FFFFFF; border: none;"
                                           " border-radius: 18px; padding: 9px 22px; font-weight: 700; }"));
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    // A signal-to-signal connection: each click emits buttonClicked directly.
    connect(m_button, &QPushButton::clicked, this, &EmptyOrganizerView::buttonClicked);
}

QString EmptyOrganizerView::title() const
{
    return m_title->text();
}
