#pragma once

#include "accounts/pc_saved_account.h"

#include <QList>
#include <QMenu>
#include <QPointer>

// The account menu under the side header. Its choices leave as text values: "switch-account:"
// followed by the user id, "edit-name", "another-account" and "logout"; removing a saved account
// (from a row's right-click menu) leaves through removeRequested.
class TavloAccountMenu : public QMenu
{
    Q_OBJECT

public:
    static constexpr int kMinWidth = 286;
    static constexpr int kMaxWidth = 360;

    // `switchable` must not hold the signed-in account.
    TavloAccountMenu(const QString &currentUserId, const QString &displayName, const QString &email,
                     const QString &avatarUrl, const QList<PcSavedAccount> &switchable, QWidget *parent = nullptr);

    // The small menu of a saved row, opened at `globalPos`.
    QMenu *openRowMenu(const QString &userId, const QPoint &globalPos);
    QMenu *rowMenu() const { return m_rowMenu; }

signals:
    void chosen(const QString &value);
    void removeRequested(const QString &userId);

private:
    void _choose(const QString &value);

    QPointer<QMenu> m_rowMenu;
};
