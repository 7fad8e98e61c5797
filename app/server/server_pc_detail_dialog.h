#pragma once

#include "server/server_pc_row.h"

#include <QDateTime>
#include <QDialog>

// The detail view of one PC: its state, address, login, key, current work and error, and the
// buttons of what can be done with it. A button closes the view first; the owner then runs
// chosenAction().
class ServerPcDetailDialog : public QDialog
{
    Q_OBJECT
public:
    // Action names chosenAction() gives.
    static const QString kRename, kRole, kAccount, kHeld, kJobs, kFailedJobs, kRestart, kToggle, kDelete;

    ServerPcDetailDialog(const ServerPcRow &row, int position, bool thisPc, const QDateTime &now,
                         QWidget *parent = nullptr);

    // "" when closed without an action.
    const QString &chosenAction() const { return m_action; }

private:
    void _choose(const QString &action);

    QString m_action;
};
