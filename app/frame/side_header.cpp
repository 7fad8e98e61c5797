/*
 * A clickable header for the side panel: a brand line, then either a busy bar while the profile
 * loads or the avatar with name and e-mail. setProfile switches between the two, keeps the full
 * texts and calls _fitTexts, which elides them to the labels' current widths; resizeEvent runs it
 * again so the cut follows the panel's width, and tooltips keep the full texts. Hovering shows the
 * avatar's edit sign and tints the rounded background. Being a QAbstractButton, the header gets
 * its click handling from the base class.
 */
#include "frame/side_header.h"

#include "ui/tavlo_avatar_view.h"
#include "ui/tavlo_theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

SideHeader::SideHeader(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("_SideHeader"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    auto *column = new QVBoxLayout(this);
    // With the panel's margins this leaves the e-mail line the room the panel width gives it.
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(10);

    auto *brandRow = new QHBoxLayout;
    brandRow->setSpacing(6);
    auto *brandIcon = new QLabel(QStringLiteral("☁"));
    brandIcon->setStyleSheet(QStringLiteral("color: #0B1B3A; font-size: 12pt;"));
    auto *brand = new QLabel(QStringLiteral("TA:VLO PC"));
    brand->setObjectName(QStringLiteral("sideHeaderBrand"));
    QFont brandFont = TavloTheme::baseFont();
    brandFont.setPointSizeF(10);
    brandFont.setBold(true);
    brand->setFont(brandFont);
    brand->setStyleSheet(QStringLiteral("color: #0B1B3A; letter-spacing: 1px;"));
    brandRow->addWidget(brandIcon);
    brandRow->addWidget(brand);
    brandRow->addStretch(1);
    column->addLayout(brandRow);

    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("sideHeaderSpinner"));
    // A range of 0 to 0 turns the bar into a busy indicator with no value.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(46, 6);
    column->addWidget(m_spinner);

    m_accountRow = new QWidget;
    auto *row = new QHBoxLayout(m_accountRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_avatar = new TavloAvatarView(46);
    m_avatar->setObjectName(QStringLiteral("sideHeaderAvatar"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("sideHeaderName"));
    QFont nameFont = TavloTheme::baseFont();
    nameFont.setPointSizeF(11.5);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_name->setStyleSheet(QStringLiteral("color: #0B1B3A;"));
    m_email = new QLabel;
    m_email->setObjectName(QStringLiteral("sideHeaderEmail"));
    QFont emailFont = TavloTheme::baseFont();
    emailFont.setPointSizeF(10.5);
    emailFont.setBold(true);
    m_email->setFont(emailFont);
    m_email->setStyleSheet(QStringLiteral("color: #6B7385;"));
    // The labels take the width they are given; long texts are cut with an ellipsis.
    for (QLabel *label : {m_name, m_email}) {
        // An Ignored horizontal policy stops the text's own width from widening the layout, so a
        // long e-mail cannot push the header past the panel.
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    texts->addWidget(m_name);
    texts->addWidget(m_email);
    row->addWidget(m_avatar);
    row->addLayout(texts, 1);
    column->addWidget(m_accountRow);

    // Starts in the loading state with blank texts, so the busy bar shows until setProfile is
    // called with loading false.
    setProfile(true, QString(), QString(), QString());
}

QString SideHeader::shownName(const QString &displayName)
{
    // A non-blank name is kept as given, untrimmed, unlike SavedAccountMenuRow::shownName.
    return displayName.trimmed().isEmpty() ? QStringLiteral("TA:VLO 가족") : displayName;
}

QString SideHeader::shownEmail(const QString &email)
{
    return email.trimmed().isEmpty() ? QStringLiteral("로그인 계정") : email;
}

void SideHeader::setProfile(bool loading, const QString &displayName, const QString &email, const QString &avatarUrl)
{
    // Exactly one of the busy bar and the account row is visible at any time.
    m_spinner->setVisible(loading);
    m_accountRow->setVisible(!loading);
    m_fullName = shownName(displayName);
    m_fullEmail = shownEmail(email);
    _fitTexts();
    // The initial comes from the raw display name, not from the fallback text.
    m_avatar->setAvatar(avatarUrl, TavloAvatarView::initialOf(displayName));
}

QSize SideHeader::sizeHint() const
{
    // Follows the layout's hint so the header grows with its content; the fixed size only applies
    // without a layout.
    return layout() ? layout()->sizeHint() : QSize(180, 100);
}

void SideHeader::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Runs after the base class so the elision uses the new label widths.
    _fitTexts();
}

void SideHeader::_fitTexts()
{
    // The layout has placed the labels by the time the header gets its resize; a little slack
    // covers the rounding of fractional glyph widths.
    m_name->setText(
        m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, std::max(20, m_name->contentsRect().width() - 2)));
    m_email->setText(
        m_email->fontMetrics().elidedText(m_fullEmail, Qt::ElideRight, std::max(20, m_email->contentsRect().width() - 2)));
    // Tooltips always hold the full texts, fallbacks included, even when nothing was cut.
    m_name->setToolTip(m_fullName);
    m_email->setToolTip(m_fullEmail);
}

void SideHeader::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    // The edit sign on the avatar follows the same hover state as the tinted background.
    m_avatar->setEditSignShown(true);
    update();
    QAbstractButton::enterEvent(event);
}

void SideHeader::leaveEvent(QEvent *event)
{
    m_hovered = false;
    m_avatar->setEditSignShown(false);
    update();
    QAbstractButton::leaveEvent(event);
}

void SideHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xEC, 0xE4, 0xDA), 1));
    painter.setBrush(m_hovered ? QColor(0xF1, 0xEC, 0xE4) : QColor(Qt::white));
    // The half-pixel inset puts the 1 px border on whole pixels so its outer edge is not clipped
    // by the widget's bounds.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}
