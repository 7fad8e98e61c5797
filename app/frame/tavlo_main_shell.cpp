#include "frame/tavlo_main_shell.h"

#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_error.h"
#include "core/pc_settings_store.h"
#include "frame/tavlo_tab_shell.h"
#include "frame/tavlo_tab_shell_controller.h"
#include "server/pc_auto_pending_gate.h"
#include "server/pc_server_heartbeat.h"
#include "server/server_tab.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_toast.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/tavlo_uploader_home.h"
#include "workspace/tavlo_uploader_home_controller.h"

#include <QTimer>
#include <QVBoxLayout>

TavloMainShell::TavloMainShell(const PcLoginResult &result, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tavloMainShell"));
    const PcAppServices &services = PcAppServices::current();
    if (!services.backend || !services.settings)
        throw PcError(QStringLiteral("the backend client and the settings store are not set up"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabShell = new TavloTabShell(result.familyId, result.serverOnly, this);
    layout->addWidget(m_tabShell);

    // The upload workspace and its queue live as long as the window, so that pending work handed
    // over by the intake is processed whichever page is shown.
    m_workspace = std::make_unique<TavloUploaderHomeController>(*services.backend, services.workerUrl, result.familyId);
    connect(&m_workspace->queue(), &PcCompressionQueue::runFailed, this,
            [this](const QString &message) { TavloToast::show(this, message, 5000); });
    m_tabShell->setPageWidget(TavloPcTab::upload, new TavloUploaderHome(*m_workspace));

    m_gate = std::make_unique<PcAutoPendingGate>(*services.backend, *services.settings, services.workerUrl);
    // Whenever this PC has a server key its row is kept alive, whether or not this account may
    // open the dashboard (a family member's PC with an assigned key reports too).
    m_heartbeat = std::make_unique<PcServerHeartbeat>(*services.backend, *services.settings);

    m_serverTab = new ServerTab(*services.backend, *services.settings, m_heartbeat.get());
    m_tabShell->setPageWidget(TavloPcTab::server, m_serverTab);
    TavloTabShellController *shell = m_tabShell->controller();
    const auto followAccess = [this, shell] { m_serverTab->setActive(shell->serverPageAllowed()); };
    connect(shell, &TavloTabShellController::accessChanged, m_serverTab, followAccess);

    // Items that arrived while no workspace existed are taken once the shell is on screen.
    QTimer::singleShot(0, this, [this, followAccess] {
        m_workspace->open();
        m_heartbeat->start();
        m_gate->start();
        followAccess();
    });
}

TavloMainShell::~TavloMainShell()
{
    // The intake stops claiming before the queue it feeds goes away.
    m_gate.reset();
    if (m_heartbeat)
        m_heartbeat->stop();
    if (m_workspace)
        m_workspace->close();
    // The pages go before the workspace and the heartbeat they draw.
    delete m_tabShell;
    m_tabShell = nullptr;
    m_serverTab = nullptr;
}
