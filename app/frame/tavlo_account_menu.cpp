/*
 * Builds the account popup as a QMenu. It holds a disabled row for the signed-in account, one
 * clickable row per switchable saved account, then fixed items for editing the name, signing in
 * with another account and logging out. Every choice goes through _choose, which closes the menu
 * and then emits chosen with a text value. A saved row's right-click opens a small row menu
 * through openRowMenu; its remove item closes the outer menu and emits removeRequested instead.
 */
#include "frame/tavlo_account_menu.h"

#include "frame/saved_account_menu_row.h"

#include <QWidgetAction>

TavloAccountMenu::TavloAccountMenu(const QString &currentUserId, const QString &displayName, const QString &email,
                                   const QString &avatarUrl, const QList<PcSavedAccount> &switchable,
                                   QWidget *parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("accountMenu"));
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kMaxWidth);
    setStyleSheet(QStringLiteral("QMenu#accountMenu { background: white; border: 1px solid #E3DCD2;"
                                 " border-radius: 12px; padding: 6px; }"
                                 " QMenu#accountMenu::item { padding: 9px 16px; border-radius: 8px; color: #0B1B3A; }"
                                 " QMenu#accountMenu::item:selected { background: #F1ECE4; }"
                                 " QMenu#accountMenu::separator { height: 1px; background: #ECE4DA; margin: 5px 8px; }"));

    auto *currentAction = new QWidgetAction(this);
    currentAction->setObjectName(QStringLiteral("currentAccountAction"));
    auto *currentRow =
        new SavedAccountMenuRow(SavedAccountMenuRow::Kind::current, currentUserId, displayName, email, avatarUrl);
    // Both the row widget and its action are disabled, so the current account is shown but can
    // never be triggered as a choice.
    currentRow->setEnabled(false);
    currentAction->setDefaultWidget(currentRow);
    currentAction->setEnabled(false);
    addAction(currentAction);

    for (const PcSavedAccount &account : switchable) {
        auto *action = new QWidgetAction(this);
        auto *row = new SavedAccountMenuRow(SavedAccountMenuRow::Kind::saved, account.userId, account.displayName,
                                            account.email, account.avatarUrl);
        // The action's object name uses the trimmed user id, so each saved row's action can be
        // found by name.
        action->setObjectName(QStringLiteral("savedAccountAction_") + account.userId.trimmed());
        action->setDefaultWidget(row);
        connect(row, &SavedAccountMenuRow::activated, this,
                [this](const QString &userId) { _choose(QStringLiteral("switch-account:") + userId); });
        connect(row, &SavedAccountMenuRow::contextRequested, this,
                [this](const QString &userId, const QPoint &pos) { openRowMenu(userId, pos); });
        addAction(action);
    }
    // The separator divides the saved rows from the commands; with no saved accounts the commands
    // follow the current row directly.
    if (!switchable.isEmpty())
        addSeparator();

    QAction *editName = addAction(QStringLiteral("프로필 이름 수정"));
    editName->setObjectName(QStringLiteral("editNameAction"));
    connect(editName, &QAction::triggered, this, [this] { _choose(QStringLiteral("edit-name")); });
    QAction *another = addAction(QStringLiteral("다른 계정으로 로그인"));
    another->setObjectName(QStringLiteral("anotherAccountAction"));
    connect(another, &QAction::triggered, this, [this] { _choose(QStringLiteral("another-account")); });
    addSeparator();
    QAction *logout = addAction(QStringLiteral("로그아웃"));
    logout->setObjectName(QStringLiteral("logoutAction"));
    connect(logout, &QAction::triggered, this, [this] { _choose(QStringLiteral("logout")); });
}

QMenu *TavloAccountMenu::openRowMenu(const QString &userId, const QPoint &globalPos)
{
    // Only one row menu exists at a time: one still alive is scheduled for deletion before the new
    // one is built.
    if (m_rowMenu)
        m_rowMenu->deleteLater();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("savedAccountRowMenu"));
    // The row menu deletes itself when closed, and the QPointer m_rowMenu then reads null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *switchAction = menu->addAction(QStringLiteral("이 계정으로 전환"));
    switchAction->setObjectName(QStringLiteral("rowSwitchAction"));
    connect(switchAction, &QAction::triggered, this,
            [this, userId] { _choose(QStringLiteral("switch-account:") + userId); });
    QAction *removeAction = menu->addAction(QStringLiteral("저장 계정 삭제"));
    removeAction->setObjectName(QStringLiteral("rowRemoveAction"));
    connect(removeAction, &QAction::triggered, this, [this, userId] {
        // The account menu is closed before the signal, so receivers of removeRequested act with
        // it already gone.
        close();
        emit removeRequested(userId);
    });
    m_rowMenu = menu;
    // popup does not block; the menu is returned so the caller can reach it while it is open.
    menu->popup(globalPos);
    return menu;
}

void TavloAccountMenu::_choose(const QString &value)
{
    // Closing before emitting means every handler of chosen runs with the menu already closed.
    close();
    emit chosen(value);
}
