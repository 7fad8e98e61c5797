/*
 * Keeps this PC's server snapshot and the bus's task overlay together and hands both to
 * PcMiniServerStatusView::decide through view(). start subscribes to the bus, copies its current
 * overlay, launches a detached load and starts the timer; each tick then either skips while a task
 * is visible or loads again. A load reads the server key from settings, queries pc_servers for one
 * row, turns any exception into a failed snapshot, then stamps m_loadedAt and emits changed and
 * snapshotLoaded. The destructor calls stop so the bus connection and timer end with the object.
 */
#include "frame/pc_mini_server_status_controller.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "workspace/pc_pending_process_bus.h"

#include <QPointer>

#include <exception>
#include <optional>

PcMiniServerStatusController::PcMiniServerStatusController(BackendClient *backend, PcSettingsStore *settings,
                                                           QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_settings(settings)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_overlay(PcPendingProcessBus::instance().current())
{
    // Gives view() a time to judge by before the first load; the default snapshot has no
    // heartbeat, so it reads as offline either way.
    m_loadedAt = m_clock();
    m_timer.setInterval(kReloadInterval);
    connect(&m_timer, &QTimer::timeout, this, &PcMiniServerStatusController::_onTick);
}

PcMiniServerStatusController::~PcMiniServerStatusController()
{
    stop();
}

void PcMiniServerStatusController::setReloadInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void PcMiniServerStatusController::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // Re-stamps the load time from the new clock so view() never mixes readings of two different
    // clocks until the next load.
    m_loadedAt = m_clock();
}

PcMiniServerStatusView PcMiniServerStatusController::view() const
{
    return PcMiniServerStatusView::decide(m_snapshot, m_overlay, m_loadedAt);
}

void PcMiniServerStatusController::start()
{
    // Stopping first keeps a second start from leaving two bus connections behind.
    stop();
    m_busConnection = connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::taskOverlayChanges, this,
                              &PcMiniServerStatusController::_onOverlay);
    // The connection only reports later changes, so the bus's current state is read once here;
    // _onOverlay emits changed only if it differs from the overlay taken in the constructor.
    _onOverlay(PcPendingProcessBus::instance().current());
    // The load runs detached; its result reaches callers through the changed and snapshotLoaded
    // signals, not through a return value.
    pcDetach(_loadServerSnapshot(), QStringLiteral("MINI SERVER STATUS LOAD"));
    m_timer.start();
}

void PcMiniServerStatusController::stop()
{
    if (m_busConnection)
        disconnect(m_busConnection);
    m_busConnection = {};
    m_timer.stop();
}

void PcMiniServerStatusController::_onTick()
{
    // A running task already tells what this PC is doing; its row would only lag behind.
    if (PcPendingProcessBus::instance().current().visible) {
        emit reloadSkipped();
        return;
    }
    pcDetach(_loadServerSnapshot(), QStringLiteral("MINI SERVER STATUS LOAD"));
}

void PcMiniServerStatusController::_onOverlay(const PcTaskOverlayState &state)
{
    // Skips the changed signal when the bus republishes an identical state, so the card is not
    // redrawn for nothing.
    if (m_overlay == state)
        return;
    m_overlay = state;
    emit changed();
}

QCoro::Task<PcMiniServerSnapshot> PcMiniServerStatusController::_querySnapshot(QString serverKey)
{
    BackendClient *backend = m_backend ? m_backend : PcAppServices::current().backend;
    // The throw happens inside the coroutine, so _loadServerSnapshot's catch turns it into a
    // failed snapshot.
    if (!backend)
        throw PcError(QStringLiteral("backend client is not set up"));
    const std::optional<QJsonObject> row = co_await backend->from(QStringLiteral("pc_servers"))
                                               .select(PcMiniServerSnapshot::kColumns)
                                               .eq(QStringLiteral("server_key"), serverKey)
                                               .limit(1)
                                               .maybeSingle();
    // A key with no matching row becomes the missing snapshot rather than an error.
    if (!row)
        co_return PcMiniServerSnapshot::missing(serverKey);
    co_return PcMiniServerSnapshot::fromRow(*row);
}

QCoro::Task<void> PcMiniServerStatusController::_loadServerSnapshot()
{
    // Lets the load notice that the controller was deleted while the query was pending.
    QPointer<PcMiniServerStatusController> self(this);
    PcSettingsStore *settings = m_settings ? m_settings : PcAppServices::current().settings;
    const QString serverKey =
        settings ? settings->value(PcBootDecision::kServerKeySetting).trimmed() : QString();

    PcMiniServerSnapshot snapshot;
    // A blank key skips the query; this branch never awaits, so it needs no check of self.
    if (serverKey.isEmpty()) {
        snapshot = PcMiniServerSnapshot::notRegistered();
    } else {
        try {
            snapshot = co_await _querySnapshot(serverKey);
        } catch (...) {
            const QString text = errorTextOf(std::current_exception());
            PcLog::line(QStringLiteral("MINI SERVER STATUS LOAD FAIL: ") + text);
            snapshot = PcMiniServerSnapshot::failed(serverKey, text);
        }
        // After the await the controller may be gone; returning here keeps the code below from
        // touching its members.
        if (!self)
            co_return;
    }
    // Unlike _onOverlay there is no equality check: both signals fire after every load, even when
    // the snapshot is unchanged.
    m_snapshot = snapshot;
    m_loadedAt = m_clock();
    emit changed();
    emit snapshotLoaded();
}
