#pragma once

#include "server/pc_local_device.h"
#include "server/server_pc_row.h"
#include "server/server_pc_summary.h"
#include "server/worker_access_draft.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class BackendClient;
class PcServerHeartbeat;
class PcSettingsStore;

// The processing-server dashboard without its widgets: the list of the family's PCs and what an
// administrator does with them, this PC's registration and key, and worker accounts. Questions go
// through handlers and messages leave as toasts, so it runs headless (the commands use it too).
class ServerTabController : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kSlowRefresh{60000};
    static constexpr std::chrono::milliseconds kFastRefresh{10000};
    static constexpr int kNameMaxLength = 32;

    struct Handlers
    {
        // The chosen button's text, "" when closed.
        std::function<QString(const QString &title, const QString &text, const QStringList &buttons)> ask;
        // The name dialog: a trimmed, non-blank name or nothing.
        std::function<std::optional<QString>(const QString &initial, const QString &title)> askServerName;
        // The role dialog: "admin", "worker" or nothing.
        std::function<std::optional<QString>(const QString &initial)> askServerRole;
        // The login-account dialog: the typed address as typed, or nothing.
        std::function<std::optional<QString>(const QString &initial)> askLoginEmail;
        // The worker dialog opened with a fresh key: the checked draft or nothing.
        std::function<std::optional<WorkerAccessDraft>(const QString &serverKey)> askWorker;
    };

    ServerTabController(BackendClient &client, PcSettingsStore &settings, QObject *parent = nullptr);
    ~ServerTabController() override;

    // Without handlers every question counts as dismissed.
    void setHandlers(Handlers handlers);
    void setClock(Clock clock);
    void setDeviceDetector(std::function<PcLocalDevice()> detector);
    void setRefreshIntervals(std::chrono::milliseconds slow, std::chrono::milliseconds fast);
    // The shell's heartbeat; a start with a key and a registration (re)start it. May stay unset.
    void setHeartbeat(PcServerHeartbeat *heartbeat);

    // The page's start sequence, each step awaited.
    QCoro::Task<void> start();
    // Ends both timers (the page is no longer allowed or goes away).
    void stop();
    bool isStarted() const { return m_started; }

    const QList<ServerPcRow> &rows() const { return m_rows; }
    // The clock reading taken when the shown list arrived: every derived state uses it.
    const QDateTime &listArrivedAt() const { return m_listArrivedAt; }
    ServerPcSummary summary() const { return ServerPcSummary::of(m_rows, m_listArrivedAt); }
    bool firstLoad() const { return m_firstLoad; }
    bool refreshing() const { return m_refreshing; }
    // The last refresh's failure text; "" when it read the list.
    const QString &lastRefreshError() const { return m_lastRefreshError; }
    bool busy() const { return m_busy; }
    const QString &localKey() const { return m_localKey; }
    const QString &assignedKey() const { return m_assignedKey; }
    const PcLocalDevice &device() const { return m_device; }
    bool fastRefresh() const { return m_fastMode; }
    bool refreshTimerActive() const { return m_refreshTimer.isActive(); }
    std::chrono::milliseconds refreshInterval() const { return m_refreshTimer.intervalAsDuration(); }
    // The registration card's state.
    bool isRegistered() const;
    bool isThisPc(const ServerPcRow &row) const;
    std::optional<ServerPcRow> rowByKey(const QString &serverKey) const;
    // The signed-in e-mail, trimmed and lower-cased.
    QString signedInEmail() const;

    QCoro::Task<void> _refreshServers(bool silent = false);

    // Row actions; each gives true when it changed something, false when dismissed or failed (the
    // failure toasted).
    QCoro::Task<bool> _toggleParticipation(ServerPcRow row);
    QCoro::Task<bool> _renameServer(ServerPcRow row);
    QCoro::Task<bool> _changeServerRole(ServerPcRow row);
    QCoro::Task<bool> _changeLoginAccount(ServerPcRow row);
    QCoro::Task<bool> _restartServer(ServerPcRow row);
    // The same updates with the answer given (the command line sets them directly).
    QCoro::Task<bool> _setParticipation(QString serverKey, bool enabled);
    QCoro::Task<bool> _setServerName(QString serverKey, QString name);
    QCoro::Task<bool> _setServerRole(QString serverKey, QString role);
    QCoro::Task<bool> _setLoginEmail(QString serverKey, QString email);

    // "작업 내역" (all), "오류 작업" (failed), "현재 선점 작업" (claimed), "재시도 대기" (retry).
    static QString jobListTitle(const QString &mode);
    // The jobs for the list dialog; nothing (after a toast) when the load failed.
    QCoro::Task<std::optional<QList<QJsonObject>>> _loadJobList(QString serverKey, QString mode);
    // The jobs the PC holds now; nothing (after a toast) when the load failed.
    QCoro::Task<std::optional<QList<QJsonObject>>> _loadHeldJobs(QString serverKey);
    // "잠금 풀고 다시 시도": the count released, nothing (after a toast) on failure.
    QCoro::Task<std::optional<int>> _releaseHeldJobs(QString serverKey);

    void _detectLocalDevice();
    QString _loadLocalServerKey();
    void _saveLocalServerKey(const QString &key);
    QCoro::Task<void> _bindAssignedServerKeyForSignedInUser();
    QCoro::Task<void> _loadAssignedServerKeyForSignedInUser();
    QCoro::Task<bool> _registerThisPc();
    QCoro::Task<bool> _showCreateWorkerDialog();
    QCoro::Task<bool> _deleteWorkerServer(ServerPcRow row);

    // A worker draft sent as is (the dialog checked it); throws PcError on a refusal.
    QCoro::Task<void> _createWorker(WorkerAccessDraft draft);

    // The confirmation text of "워커 서버 삭제".
    static QString deleteQuestionText(const QString &name, const QString &email);
    static QString restartToastText(int released);
    static QString releaseToastText(int released);

signals:
    void changed();
    void refreshingChanged(bool refreshing);
    void busyChanged(bool busy);
    void toast(const QString &text, int milliseconds);
    // A refresh ended (with a list or a failure).
    void refreshed();

private:
    QCoro::Task<QList<QJsonObject>> _readServers();
    QCoro::Task<void> _updateRow(QString serverKey, QJsonObject values);
    // Updates the row and refreshes; a failure is toasted with `failurePrefix` and gives false.
    QCoro::Task<bool> _updateAndRefresh(QString serverKey, QJsonObject values, QString failurePrefix, int toastMs);
    void _startRefreshTimer(bool fast);
    void _setRefreshing(bool on);
    void _setBusy(bool on);
    void _onRefreshTick();
    void _restartHeartbeat();

    BackendClient &m_client;
    PcSettingsStore &m_settings;
    Handlers m_handlers;
    Clock m_clock;
    std::function<PcLocalDevice()> m_detectDevice;
    PcServerHeartbeat *m_heartbeat = nullptr;

    QList<ServerPcRow> m_rows;
    QDateTime m_listArrivedAt;
    bool m_firstLoad = true;
    bool m_refreshing = false;
    QString m_lastRefreshError;
    bool m_busy = false;
    QString m_localKey;
    QString m_assignedKey;
    PcLocalDevice m_device;
    QTimer m_refreshTimer;
    bool m_fastMode = false;
    std::chrono::milliseconds m_slowInterval = kSlowRefresh;
    std::chrono::milliseconds m_fastInterval = kFastRefresh;
    bool m_started = false;
};
