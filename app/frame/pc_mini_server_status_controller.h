#pragma once

#include "frame/pc_mini_server_snapshot.h"
#include "frame/pc_mini_server_status_view.h"
#include "workspace/pc_task_overlay_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class BackendClient;
class PcSettingsStore;

// The state behind the mini server status card: this PC's pc_servers row, reloaded every minute
// while no task is shown, and the task overlay published on the pending-process bus.
class PcMiniServerStatusController : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kReloadInterval{60000};

    // Null collaborators are taken from PcAppServices::current() at each load.
    explicit PcMiniServerStatusController(BackendClient *backend = nullptr, PcSettingsStore *settings = nullptr,
                                          QObject *parent = nullptr);
    ~PcMiniServerStatusController() override;

    void setReloadInterval(std::chrono::milliseconds interval);
    void setClock(Clock clock);

    // Follows the bus, loads once and then on every tick. Calling it again restarts the timer.
    void start();
    // Ends the bus subscription and the timer.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    const PcMiniServerSnapshot &snapshot() const { return m_snapshot; }
    const PcTaskOverlayState &overlay() const { return m_overlay; }
    // The look with the online rule applied at the clock reading taken when the snapshot arrived:
    // a redraw between loads never turns a live PC offline.
    PcMiniServerStatusView view() const;
    const QDateTime &snapshotLoadedAt() const { return m_loadedAt; }

    // Reads this PC's row and replaces the snapshot; never throws (a failure becomes the snapshot).
    QCoro::Task<void> _loadServerSnapshot();

signals:
    // The snapshot or the overlay changed; view() has the new look.
    void changed();
    // A load ended (with a row, without one, or failed).
    void snapshotLoaded();
    // A tick came while a task was shown, so nothing was loaded.
    void reloadSkipped();

private:
    void _onTick();
    void _onOverlay(const PcTaskOverlayState &state);
    QCoro::Task<PcMiniServerSnapshot> _querySnapshot(QString serverKey);

    BackendClient *m_backend;
    PcSettingsStore *m_settings;
    Clock m_clock;
    QTimer m_timer;
    QMetaObject::Connection m_busConnection;
    PcMiniServerSnapshot m_snapshot;
    QDateTime m_loadedAt;
    PcTaskOverlayState m_overlay;
};
