#pragma once

#include "accounts/pc_login_result.h"

#include <QWidget>

#include <memory>

class PcAutoPendingGate;
class PcServerHeartbeat;
class ServerTab;
class TavloTabShell;
class TavloUploaderHomeController;

// The signed-in window: the automatic intake of server jobs around the tab shell, the upload
// workspace (whose compression queue takes what the intake hands over) and this PC's server
// heartbeat. They live exactly as long as the shell, whichever page is shown.
class TavloMainShell : public QWidget
{
    Q_OBJECT
public:
    explicit TavloMainShell(const PcLoginResult &result, QWidget *parent = nullptr);
    ~TavloMainShell() override;

    TavloTabShell &tabShell() { return *m_tabShell; }
    PcAutoPendingGate &gate() { return *m_gate; }
    TavloUploaderHomeController &workspace() { return *m_workspace; }
    PcServerHeartbeat &heartbeat() { return *m_heartbeat; }
    ServerTab *serverTab() const { return m_serverTab; }

private:
    TavloTabShell *m_tabShell = nullptr;
    std::unique_ptr<TavloUploaderHomeController> m_workspace;
    std::unique_ptr<PcAutoPendingGate> m_gate;
    std::unique_ptr<PcServerHeartbeat> m_heartbeat;
    ServerTab *m_serverTab = nullptr;
};
