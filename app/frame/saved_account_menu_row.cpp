/*
 * Builds one row of the account menu: an avatar, a name line, an e-mail line and a sign, with look
 * and behaviour split by Kind. Only saved rows react to the user: they show the hand cursor, paint
 * a rounded highlight while hovered, and turn a left or right release into activated or
 * contextRequested carrying the trimmed user id. The current row passes clicks on to QWidget and
 * never paints a highlight. The static helpers pick the fallback texts and derive a saved row's
 * object name from its user id.
 */
#include "frame/saved_account_menu_row.h"

#include "ui/tavlo_avatar_view.h"
#include "ui/tavlo_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

SavedAccountMenuRow::SavedAccountMenuRow(Kind kind, const QString &userId, const QString &displayName,
                                         const QString &email, const QString &avatarUrl, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_userId(userId.trimmed())
{
    // The current row always gets one fixed name; a saved row's name ends with the trimmed id, and
    // objectNameFor trims again, so a raw or a trimmed id gives the same name.
    setObjectName(kind == Kind::current ? QStringLiteral("currentAccountRow") : objectNameFor(m_userId));
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(58);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    QWidget *avatarWidget = nullptr;
    // A current account without an avatar URL gets a plain circle label whose 36 px size and 18 px
    // radius match the avatar view; a saved row always uses the avatar view with its initial.
    if (kind == Kind::current && avatarUrl.trimmed().isEmpty()) {
        auto *person = new QLabel(QStringLiteral("◉"));
        person->setFixedSize(36, 36);
        person->setAlignment(Qt::AlignCenter);
        person->setStyleSheet(QStringLiteral("QLabel { background: #E7ECF5; color: #0B1B3A; border-radius: 18px;"
                                             " font-size: 14pt; }"));
        avatarWidget = person;
    } else {
        auto *avatar = new TavloAvatarView(36);
        // The current row's initial comes from the display name alone, while a saved row falls
        // back to the e-mail through initialFor.
        avatar->setAvatar(avatarUrl.trimmed(), kind == Kind::current ? TavloAvatarView::initialOf(displayName)
                                                                     : initialFor(displayName, email));
        avatarWidget = avatar;
    }
    avatarWidget->setObjectName(QStringLiteral("accountRowAvatar"));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = new QLabel(shownName(displayName));
    name->setObjectName(QStringLiteral("accountRowName"));
    QFont nameFont = TavloTheme::baseFont();
    nameFont.setPointSizeF(10.5);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: #0B1B3A;"));
    auto *mail = new QLabel(shownEmail(kind, email));
    mail->setObjectName(QStringLiteral("accountRowEmail"));
    mail->setStyleSheet(QStringLiteral("color: #6B7385; font-size: 9pt;"));
    texts->addWidget(name);
    texts->addWidget(mail);

    auto *sign = new QLabel(kind == Kind::current ? QStringLiteral("✓") : QStringLiteral("⇄"));
    sign->setObjectName(QStringLiteral("accountRowSign"));
    sign->setStyleSheet(kind == Kind::current ? QStringLiteral("color: #2E9E5B; font-size: 14pt; font-weight: bold;")
                                              : QStringLiteral("color: #6B7385; font-size: 13pt;"));

    row->addWidget(avatarWidget);
    // The stretch factor on the texts pushes the sign to the row's right edge.
    row->addLayout(texts, 1);
    row->addWidget(sign);
    if (kind == Kind::saved)
        setCursor(Qt::PointingHandCursor);
}

QString SavedAccountMenuRow::shownName(const QString &displayName)
{
    // A whitespace-only name counts as blank, and a shown name is always trimmed.
    return displayName.trimmed().isEmpty() ? QStringLiteral("TA:VLO 가족") : displayName.trimmed();
}

QString SavedAccountMenuRow::shownEmail(Kind kind, const QString &email)
{
    if (!email.trimmed().isEmpty())
        return email.trimmed();
    return kind == Kind::current ? QStringLiteral("로그인 계정") : QStringLiteral("저장된 계정");
}

QString SavedAccountMenuRow::initialFor(const QString &displayName, const QString &email)
{
    // Only the display name is tested for blankness; the e-mail is passed on as given.
    const QString source = displayName.trimmed().isEmpty() ? email : displayName;
    return TavloAvatarView::initialOf(source);
}

QString SavedAccountMenuRow::objectNameFor(const QString &userId)
{
    return QStringLiteral("savedAccountRow_") + userId.trimmed();
}

void SavedAccountMenuRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A current row, or a disabled saved row, hands the release to QWidget so it travels on as
    // usual.
    if (m_kind != Kind::saved || !isEnabled()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Releases of other buttons emit nothing but are still accepted below.
    if (event->button() == Qt::LeftButton)
        emit activated(m_userId);
    else if (event->button() == Qt::RightButton)
        emit contextRequested(m_userId, event->globalPosition().toPoint());
    // Accepting keeps the release from reaching the parent widgets.
    event->accept();
}

void SavedAccountMenuRow::enterEvent(QEnterEvent *event)
{
    // The flag drives paintEvent and update schedules the repaint; current rows set it too, but
    // their paintEvent ignores it.
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SavedAccountMenuRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SavedAccountMenuRow::paintEvent(QPaintEvent *)
{
    // Current rows and saved rows that are not hovered paint nothing, leaving the parent's
    // background visible.
    if (m_kind != Kind::saved || !m_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF1, 0xEC, 0xE4));
    // The 4 px horizontal and 2 px vertical inset keeps the highlight off the row's edges so it
    // does not touch a neighbouring row.
    painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
}
