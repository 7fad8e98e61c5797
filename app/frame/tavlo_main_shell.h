#pragma once

#include "accounts/pc_login_result.h"

#include <QWidget>

#include <memory>

class PcAutoPendingGate;
class PcCompressionQueue;
class TavloTabShell;

// The signed-in window: the automatic intake of server jobs around the tab shell, and the upload
// workspace's compression queue that takes what the intake hands over. Both live exactly as long
// as the shell, whichever page is shown.
class TavloMainShell : public QWidget
{
    Q_OBJECT
public:
    explicit TavloMainShell(const PcLoginResult &result, QWidget *parent = nullptr);
    ~TavloMainShell() override;

    TavloTabShell &tabShell() { return *m_tabShell; }
    PcAutoPendingGate &gate() { return *m_gate; }
    PcCompressionQueue &queue() { return *m_queue; }

private:
    TavloTabShell *m_tabShell = nullptr;
    std::unique_ptr<PcCompressionQueue> m_queue;
    std::unique_ptr<PcAutoPendingGate> m_gate;
};
