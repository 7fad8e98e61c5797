/*
 * Keeps the server tab's state: it reads the pc_servers table page by page into m_rows, runs a
 * refresh timer whose interval follows whether any row is processing, and writes row changes back
 * through table updates and backend RPCs, usually refreshing after a success. start() sets things
 * up: it detects the device, binds or loads this PC's server key from settings and the backend,
 * does the first refresh, then starts the timer and heartbeat. Dialog answers come from
 * m_handlers, and results leave through the changed, refreshed, busyChanged, refreshingChanged and
 * toast signals. Coroutines such as start and _refreshServers hold a QPointer to the controller
 * and check it after awaits, because the controller can be destroyed while they are suspended.
 * While m_refreshing is set, _refreshServers returns without reading, so the flag also works as a
 * lock.
 */
#include "server/server_tab_controller.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"
#include "server/pc_server_heartbeat.h"
#include "server/pc_worker_accounts.h"

#include <QJsonArray>
#include <QPointer>

#include <exception>

namespace {

// Rows asked for per request; a page shorter than this ends the read in _readServers.
constexpr int kPageSize = 1000;
const QString kTable = QStringLiteral("pc_servers");

// A reply that is not an array gives an empty list, because QJsonValue::toArray returns an empty
// array then. Items that are not objects are dropped rather than turned into empty objects.
QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> out;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isObject())
            out << item.toObject();
    }
    return out;
}

} // namespace

ServerTabController::ServerTabController(BackendClient &client, PcSettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(settings)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_detectDevice([] { return PcLocalDevice::_detectLocalDevice(); })
{
    // Gives summary() a reference time before any list has arrived.
    m_listArrivedAt = m_clock();
    // Loaded here as well as in start(), so isRegistered() and localKey() reflect the stored
    // setting before start runs.
    m_localKey = _loadLocalServerKey();
    connect(&m_refreshTimer, &QTimer::timeout, this, &ServerTabController::_onRefreshTick);
}

ServerTabController::~ServerTabController() = default;

void ServerTabController::setHandlers(Handlers handlers)
{
    m_handlers = std::move(handlers);
}

void ServerTabController::setClock(Clock clock)
{
    // The arrival time is taken again from the new clock, so derived states never compare readings
    // from two different clocks.
    m_clock = std::move(clock);
    m_listArrivedAt = m_clock();
}

void ServerTabController::setDeviceDetector(std::function<PcLocalDevice()> detector)
{
    m_detectDevice = std::move(detector);
}

void ServerTabController::setRefreshIntervals(std::chrono::milliseconds slow, std::chrono::milliseconds fast)
{
    m_slowInterval = slow;
    m_fastInterval = fast;
    // Only a running timer is restarted, and it keeps its current fast or slow mode. For example,
    // in fast mode with a new fast value of 5000 ms, the timer restarts at 5000 ms; a stopped
    // timer stays stopped.
    if (m_refreshTimer.isActive())
        _startRefreshTimer(m_fastMode);
}

void ServerTabController::setHeartbeat(PcServerHeartbeat *heartbeat)
{
    m_heartbeat = heartbeat;
}

bool ServerTabController::isRegistered() const
{
    // Once the backend has assigned a key, only a matching local key counts. Assigned "A" with
    // local "B" gives false; with no assigned key, any non-empty local key gives true.
    if (!m_assignedKey.isEmpty())
        return m_localKey == m_assignedKey;
    return !m_localKey.isEmpty();
}

bool ServerTabController::isThisPc(const ServerPcRow &row) const
{
    return !m_localKey.isEmpty() && row.serverKey == m_localKey;
}

std::optional<ServerPcRow> ServerTabController::rowByKey(const QString &serverKey) const
{
    for (const ServerPcRow &row : m_rows) {
        // The argument is trimmed but the stored keys are compared as they are; the first matching
        // row is returned.
        if (row.serverKey == serverKey.trimmed())
            return row;
    }
    return std::nullopt;
}

QString ServerTabController::signedInEmail() const
{
    const auto user = m_client.auth().currentUser();
    // No signed-in user gives an empty string, and callers treat that as signed out.
    return user ? user->email.trimmed().toLower() : QString();
}

QCoro::Task<void> ServerTabController::start()
{
    QPointer<ServerTabController> self(this);
    // stop() clears this flag, and the check after the first refresh then keeps the timer and
    // heartbeat from starting.
    m_started = true;
    _detectLocalDevice();
    m_localKey = _loadLocalServerKey();
    // A backend-assigned key is fetched only when settings hold no key. The bind saves it to
    // settings, which is why the key is read again right after.
    if (m_localKey.isEmpty()) {
        auto bind = _bindAssignedServerKeyForSignedInUser();
        co_await std::move(bind);
        if (!self)
            co_return;
    }
    m_localKey = _loadLocalServerKey();
    auto assigned = _loadAssignedServerKeyForSignedInUser();
    co_await std::move(assigned);
    if (!self)
        co_return;
    auto refresh = _refreshServers();
    co_await std::move(refresh);
    // The heartbeat needs a key, and the timer starts in fast mode when any row of the first list
    // is processing.
    if (!self || !m_started)
        co_return;
    if (!m_localKey.isEmpty())
        _restartHeartbeat();
    _startRefreshTimer(ServerPcSummary::anyProcessing(m_rows));
    emit changed();
}

void ServerTabController::stop()
{
    m_started = false;
    m_refreshTimer.stop();
}

void ServerTabController::_startRefreshTimer(bool fast)
{
    m_fastMode = fast;
    // QTimer::start restarts a running timer with the new interval.
    m_refreshTimer.start(fast ? m_fastInterval : m_slowInterval);
}

void ServerTabController::_onRefreshTick()
{
    // The lambda has no captures and takes the pointer as a parameter, so the pointer lives in the
    // coroutine frame, not in a closure that ends when run returns. The refresh is silent, so a
    // tick shows no spinner and no failure toast.
    auto run = [](QPointer<ServerTabController> self) -> QCoro::Task<void> {
        auto refresh = self->_refreshServers(true);
        co_await std::move(refresh);
    };
    // The returned task is not awaited.
    run(this);
}

void ServerTabController::_setRefreshing(bool on)
{
    // Signals are emitted only on a real change, so repeated calls with the same value are silent.
    if (m_refreshing == on)
        return;
    m_refreshing = on;
    emit refreshingChanged(on);
}

void ServerTabController::_setBusy(bool on)
{
    if (m_busy == on)
        return;
    m_busy = on;
    emit busyChanged(on);
    // busy also changes what the page shows, hence the general changed signal.
    emit changed();
}

void ServerTabController::_restartHeartbeat()
{
    if (m_heartbeat)
        m_heartbeat->start();
}

QCoro::Task<QList<QJsonObject>> ServerTabController::_readServers()
{
    QList<QJsonObject> rows;
    // Each pass asks for the next kPageSize rows. With 2500 rows the reads cover 0–999, 1000–1999
    // and 2000–2999, and the third returns 500 rows, so the loop ends. With exactly 1000 rows, a
    // second read returns 0 rows. Ordering by created_at and then id gives each row a fixed place
    // across the pages. An exception from a page propagates to the caller.
    for (qint64 from = 0;; from += kPageSize) {
        auto page = m_client.from(kTable)
                        .select(ServerPcRow::kColumns)
                        .order(QStringLiteral("created_at"), true)
                        .order(QStringLiteral("id"), true)
                        .range(from, from + kPageSize - 1)
                        .execute();
        const QJsonArray read = co_await std::move(page);
        for (const QJsonValue &value : read)
            rows << value.toObject();
        if (read.size() < kPageSize)
            break;
    }
    co_return rows;
}

QCoro::Task<void> ServerTabController::_refreshServers(bool silent)
{
    // A refresh already marked as running makes this one return at once without emitting anything,
    // silent or not.
    if (m_refreshing)
        co_return;
    QPointer<ServerTabController> self(this);
    if (!silent)
        _setRefreshing(true);
    try {
        auto read = _readServers();
        const QList<QJsonObject> raw = co_await std::move(read);
        if (!self)
            co_return;
        const QList<ServerPcRow> rows = ServerPcRow::fromJsonList(raw);
        const bool processing = ServerPcSummary::anyProcessing(rows);
        // The interval follows the new list only while the timer runs, so a refresh before start()
        // or after stop() never starts it.
        if (m_refreshTimer.isActive() && processing != m_fastMode)
            _startRefreshTimer(processing);
        m_rows = rows;
        m_listArrivedAt = m_clock();
        m_firstLoad = false;
        m_lastRefreshError.clear();
        _setRefreshing(false);
    } catch (...) {
        // The error text is taken before the pointer check because the exception is only reachable
        // inside this handler. On failure, the rows shown before are kept.
        const QString text = errorTextOf(std::current_exception());
        if (!self)
            co_return;
        m_lastRefreshError = text;
        m_firstLoad = false;
        _setRefreshing(false);
        PcLog::line(QStringLiteral("PC SERVER LIST LOAD FAIL: ") + text);
        if (!silent)
            emit toast(QStringLiteral("서버 목록 불러오기 실패: ") + text, 5000);
    }
    // Both the success and the failure paths end here, so listeners hear of every refresh that
    // actually ran.
    emit changed();
    emit refreshed();
}

// The key is trimmed before the match. The call throws PcError when no row matched, and callers
// catch that with their other errors.
QCoro::Task<void> ServerTabController::_updateRow(QString serverKey, QJsonObject values)
{
    // The row asked back tells a key that matches nothing apart from a change.
    auto update = m_client.from(kTable)
                      .update(values)
                      .eq(QStringLiteral("server_key"), serverKey.trimmed())
                      .select(QStringLiteral("server_key"))
                      .execute();
    const QJsonArray changedRows = co_await std::move(update);
    if (changedRows.isEmpty())
        throw PcError(QStringLiteral("pc_servers에서 이 서버키를 찾지 못했습니다."));
}

QCoro::Task<bool> ServerTabController::_updateAndRefresh(QString serverKey, QJsonObject values, QString failurePrefix,
                                                          int toastMs)
{
    QPointer<ServerTabController> self(this);
    try {
        auto update = _updateRow(serverKey, values);
        co_await std::move(update);
    } catch (...) {
        // On failure no refresh runs and the result is false.
        if (self)
            emit toast(failurePrefix + errorTextOf(std::current_exception()), toastMs);
        co_return false;
    }
    // The row has already changed, so a controller destroyed during the update still reports true,
    // just without the refresh.
    if (!self)
        co_return true;
    auto refresh = _refreshServers();
    co_await std::move(refresh);
    co_return true;
}

QCoro::Task<bool> ServerTabController::_setParticipation(QString serverKey, bool enabled)
{
    // Turning participation off sets the status to offline, and turning it back on sets it to
    // idle.
    QJsonObject values{{QStringLiteral("enabled"), enabled},
                       {QStringLiteral("status"), enabled ? QStringLiteral("idle") : QStringLiteral("offline")},
                       {QStringLiteral("updated_at"), PcTime::nowIsoUtc()}};
    auto update = _updateAndRefresh(serverKey, values, QStringLiteral("서버 상태 변경 실패: "), 3000);
    co_return co_await std::move(update);
}

QCoro::Task<bool> ServerTabController::_toggleParticipation(ServerPcRow row)
{
    // The flip is based on the row as it was shown, which may be older than the server's state.
    auto set = _setParticipation(row.serverKey, !row.enabled);
    co_return co_await std::move(set);
}

QCoro::Task<bool> ServerTabController::_setServerName(QString serverKey, QString name)
{
    QJsonObject values{{QStringLiteral("server_name"), name.trimmed()}, {QStringLiteral("updated_at"), PcTime::nowIsoUtc()}};
    auto update = _updateAndRefresh(serverKey, values, QStringLiteral("서버 이름 수정 실패: "), 3000);
    co_return co_await std::move(update);
}

QCoro::Task<bool> ServerTabController::_renameServer(ServerPcRow row)
{
    // Without the name handler, or with a blank answer, the rename counts as dismissed and nothing
    // is written.
    if (!m_handlers.askServerName)
        co_return false;
    const std::optional<QString> answer = m_handlers.askServerName(row.detailName(), QStringLiteral("서버 PC 이름 수정"));
    if (!answer || answer->trimmed().isEmpty())
        co_return false;
    auto set = _setServerName(row.serverKey, *answer);
    co_return co_await std::move(set);
}

QCoro::Task<bool> ServerTabController::_setServerRole(QString serverKey, QString role)
{
    QJsonObject values{{QStringLiteral("server_role"), role}, {QStringLiteral("updated_at"), PcTime::nowIsoUtc()}};
    auto update = _updateAndRefresh(serverKey, values, QStringLiteral("서버 역할 변경 실패: "), 3000);
    co_return co_await std::move(update);
}

QCoro::Task<bool> ServerTabController::_changeServerRole(ServerPcRow row)
{
    if (!m_handlers.askServerRole)
        co_return false;
    const std::optional<QString> choice = m_handlers.askServerRole(row.serverRole);
    // Picking the role the row already has writes nothing and gives false.
    if (!choice || *choice == row.serverRole)
        co_return false;
    auto set = _setServerRole(row.serverKey, *choice);
    co_return co_await std::move(set);
}

QCoro::Task<bool> ServerTabController::_setLoginEmail(QString serverKey, QString email)
{
    const QString value = email.trimmed().toLower();
    if (!value.isEmpty() && !value.contains(QLatin1Char('@'))) {
        emit toast(QStringLiteral("이메일 주소를 다시 확인해 주세요."), 4000);
        co_return false;
    }
    QJsonObject values{{QStringLiteral("assigned_email"), value.isEmpty() ? QJsonValue() : QJsonValue(value)},
                       {QStringLiteral("updated_at"), PcTime::nowIsoUtc()}};
    auto update = _updateAndRefresh(serverKey, values, QStringLiteral("워커 계정 변경 실패: "), 5000);
    co_return co_await std::move(update);
}

QCoro::Task<bool> ServerTabController::_changeLoginAccount(ServerPcRow row)
{
    if (!m_handlers.askLoginEmail)
        co_return false;
    const std::optional<QString> answer = m_handlers.askLoginEmail(row.assignedEmail);
    // An empty answer is passed on, so it clears the assigned account instead of counting as
    // dismissed.
    if (!answer)
        co_return false;
    auto set = _setLoginEmail(row.serverKey, *answer);
    co_return co_await std::move(set);
}

QString ServerTabController::restartToastText(int released)
{
    // Zero (or a negative count) gets the plain reset message; otherwise the message carries the
    // count.
    if (released < 1)
        return QStringLiteral("서버 상태를 초기화했어요. 곧 다시 확인합니다.");
    return QString::number(released) + QStringLiteral("개 작업을 다시 처리 대기로 돌렸어요.");
}

QString ServerTabController::releaseToastText(int released)
{
    return QString::number(released) + QStringLiteral("개 작업의 잠금을 풀었습니다. 곧 자동으로 다시 처리합니다.");
}

QCoro::Task<bool> ServerTabController::_restartServer(ServerPcRow row)
{
    QPointer<ServerTabController> self(this);
    int released = 0;
    try {
        QJsonObject args{{QStringLiteral("p_server_key"), row.serverKey}};
        // The held jobs are released before the row is reset. If the release throws, the row is
        // left untouched.
        auto release = m_client.rpc(QStringLiteral("release_pc_claimed_media_jobs"), args);
        const QJsonValue count = co_await std::move(release);
        released = static_cast<int>(PcValueReader::asInt(count));
        // Clears every progress and current-job field, so the card no longer shows the batch that
        // was running.
        QJsonObject values{{QStringLiteral("status"), QStringLiteral("idle")},
                           {QStringLiteral("current_batch_id"), QJsonValue()},
                           {QStringLiteral("current_family_id"), QJsonValue()},
                           {QStringLiteral("current_user_id"), QJsonValue()},
                           {QStringLiteral("current_stage"), QJsonValue()},
                           {QStringLiteral("last_error"), QJsonValue()},
                           {QStringLiteral("progress"), 0},
                           {QStringLiteral("total_items"), 0},
                           {QStringLiteral("completed_items"), 0},
                           {QStringLiteral("failed_items"), 0},
                           {QStringLiteral("updated_at"), PcTime::nowIsoUtc()}};
        auto update = _updateRow(row.serverKey, values);
        co_await std::move(update);
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("작업 다시 시작 실패: ") + errorTextOf(std::current_exception()), 5000);
        co_return false;
    }
    if (!self)
        co_return true;
    auto refresh = _refreshServers();
    co_await std::move(refresh);
    if (self)
        emit toast(restartToastText(released), 3000);
    co_return true;
}

QString ServerTabController::jobListTitle(const QString &mode)
{
    if (mode == QLatin1String("failed"))
        return QStringLiteral("오류 작업");
    if (mode == QLatin1String("claimed"))
        return QStringLiteral("현재 선점 작업");
    if (mode == QLatin1String("retry"))
        return QStringLiteral("재시도 대기");
    // Any mode other than the three named ones gets the general history title.
    return QStringLiteral("작업 내역");
}

QCoro::Task<std::optional<QList<QJsonObject>>> ServerTabController::_loadJobList(QString serverKey, QString mode)
{
    QPointer<ServerTabController> self(this);
    try {
        // At most 100 jobs are asked for. An empty list means no jobs, while nullopt means the
        // load failed.
        QJsonObject args{{QStringLiteral("p_server_key"), serverKey},
                         {QStringLiteral("p_mode"), mode},
                         {QStringLiteral("p_limit"), 100}};
        auto call = m_client.rpc(QStringLiteral("list_pc_server_media_jobs"), args);
        const QJsonValue reply = co_await std::move(call);
        co_return objectsOf(reply);
    } catch (...) {
        if (self)
            emit toast(jobListTitle(mode) + QStringLiteral(" 불러오기 실패: ") + errorTextOf(std::current_exception()),
                       5000);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QList<QJsonObject>>> ServerTabController::_loadHeldJobs(QString serverKey)
{
    QPointer<ServerTabController> self(this);
    try {
        QJsonObject args{{QStringLiteral("p_server_key"), serverKey}};
        auto call = m_client.rpc(QStringLiteral("list_pc_claimed_media_jobs"), args);
        const QJsonValue reply = co_await std::move(call);
        co_return objectsOf(reply);
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("선점 작업 조회 실패: ") + errorTextOf(std::current_exception()), 5000);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> ServerTabController::_releaseHeldJobs(QString serverKey)
{
    QPointer<ServerTabController> self(this);
    int released = 0;
    try {
        QJsonObject args{{QStringLiteral("p_server_key"), serverKey}};
        auto call = m_client.rpc(QStringLiteral("release_pc_claimed_media_jobs"), args);
        const QJsonValue reply = co_await std::move(call);
        // The same release RPC as _restartServer, but the row's status and progress fields are
        // left as they are.
        released = static_cast<int>(PcValueReader::asInt(reply));
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("작업 잠금 해제 실패: ") + errorTextOf(std::current_exception()), 5000);
        co_return std::nullopt;
    }
    if (!self)
        co_return released;
    auto refresh = _refreshServers();
    co_await std::move(refresh);
    if (self)
        emit toast(releaseToastText(released), 3000);
    co_return released;
}

void ServerTabController::_detectLocalDevice()
{
    // An empty detector set through setDeviceDetector falls back to the built-in detection.
    m_device = m_detectDevice ? m_detectDevice() : PcLocalDevice::_detectLocalDevice();
}

QString ServerTabController::_loadLocalServerKey()
{
    return m_settings.value(PcBootDecision::kServerKeySetting).trimmed();
}

void ServerTabController::_saveLocalServerKey(const QString &key)
{
    m_localKey = key.trimmed();
    m_settings.setValue(PcBootDecision::kServerKeySetting, m_localKey);
    // The key is flushed to storage at once, so a restart reads it even if the app ends soon
    // after.
    m_settings.sync();
    emit changed();
}

QCoro::Task<void> ServerTabController::_bindAssignedServerKeyForSignedInUser()
{
    const QString email = signedInEmail();
    // Runs only for a signed-in user on a PC with no local key yet.
    if (!m_localKey.isEmpty() || email.isEmpty())
        co_return;
    QPointer<ServerTabController> self(this);
    try {
        auto call = m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        const QJsonValue reply = co_await std::move(call);
        const QString key = PcValueReader::asString(reply).trimmed();
        PcLog::line(QStringLiteral("ASSIGNED SERVER LOGIN EMAIL: ") + email);
        PcLog::line(QStringLiteral("ASSIGNED SERVER KEY: ") + key);
        // An empty reply saves nothing, and a failure is only logged, so start() goes on without a
        // key.
        if (self && !key.isEmpty())
            _saveLocalServerKey(key);
    } catch (...) {
        PcLog::line(QStringLiteral("ASSIGNED SERVER KEY LOAD FAIL: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> ServerTabController::_loadAssignedServerKeyForSignedInUser()
{
    const QString email = signedInEmail();
    if (email.isEmpty())
        co_return;
    QPointer<ServerTabController> self(this);
    try {
        auto call = m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        const QJsonValue reply = co_await std::move(call);
        if (!self)
            co_return;
        // This only records the key for isRegistered(); settings are not touched. An empty reply
        // leaves isRegistered() to rely on the local key alone.
        m_assignedKey = PcValueReader::asString(reply).trimmed();
        PcLog::line(QStringLiteral("ASSIGNED SERVER LOGIN EMAIL: ") + email);
        PcLog::line(QStringLiteral("ASSIGNED SERVER KEY CHECK ONLY: ") + m_assignedKey);
        PcLog::line(QStringLiteral("LOCAL SERVER KEY: ") + m_localKey);
        emit changed();
    } catch (...) {
        PcLog::line(QStringLiteral("ASSIGNED SERVER KEY CHECK FAIL: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<bool> ServerTabController::_registerThisPc()
{
    if (m_busy || !m_handlers.askServerName)
        co_return false;
    QPointer<ServerTabController> self(this);
    const QString host = m_device.hostName.trimmed();
    // The name dialog opens with the host name, or a default name when the host name is blank.
    const std::optional<QString> name = m_handlers.askServerName(host.isEmpty() ? QStringLiteral("새 서버 PC") : host,
                                                                 QStringLiteral("이 PC를 서버용 PC로 등록"));
    if (!name || name->trimmed().isEmpty())
        co_return false;

    QString assigned;
    try {
        auto call = m_client.rpc(QStringLiteral("get_assigned_pc_server_key"));
        const QJsonValue reply = co_await std::move(call);
        assigned = PcValueReader::asString(reply).trimmed();
    } catch (...) {
        // Stopping without a word would leave the user guessing why nothing happened.
        if (self)
            emit toast(QStringLiteral("서버 등록 실패: ") + errorTextOf(std::current_exception()), 5000);
        co_return false;
    }
    if (!self)
        co_return false;

    QString role = QStringLiteral("worker");
    // A PC with a backend-assigned key registers as a worker without asking. Otherwise the role
    // dialog decides, and a missing handler counts as cancelled.
    if (assigned.isEmpty()) {
        const std::optional<QString> choice =
            m_handlers.askServerRole ? m_handlers.askServerRole(QStringLiteral("worker")) : std::nullopt;
        if (!choice)
            co_return false;
        role = *choice;
    }

    _setBusy(true);
    bool done = false;
    try {
        // Key precedence: the assigned key, then the stored local key, then a new one. So
        // re-registering a PC keeps its existing row.
        QString key = assigned;
        if (key.isEmpty())
            key = m_localKey;
        if (key.isEmpty())
            key = PcLocalDevice::_newServerKey();
        const QString email = signedInEmail();
        const QString now = PcTime::nowIsoUtc();
        const QJsonObject values{{QStringLiteral("server_key"), key},
                                 {QStringLiteral("server_name"), name->trimmed()},
                                 {QStringLiteral("server_role"), role},
                                 {QStringLiteral("assigned_email"), email.isEmpty() ? QJsonValue() : QJsonValue(email)},
                                 {QStringLiteral("hostname"), m_device.hostName},
                                 {QStringLiteral("local_ip"), m_device.localIp},
                                 {QStringLiteral("os_type"), m_device.osType},
                                 {QStringLiteral("app_version"), PcLocalDevice::kAppVersion},
                                 {QStringLiteral("enabled"), true},
                                 {QStringLiteral("status"), QStringLiteral("idle")},
                                 {QStringLiteral("last_heartbeat_at"), now},
                                 {QStringLiteral("updated_at"), now}};
        // The upsert matches on server_key, so the same key updates the existing row instead of
        // adding a second one.
        auto upsert = m_client.from(kTable).upsert(values, QStringLiteral("server_key")).execute();
        co_await std::move(upsert);
        if (!self)
            co_return true;
        // The key is saved only after the upsert succeeded, then the heartbeat starts with it.
        _saveLocalServerKey(key);
        _restartHeartbeat();
        auto refresh = _refreshServers();
        co_await std::move(refresh);
        if (!self)
            co_return true;
        emit toast(role == QLatin1String("admin") ? QStringLiteral("이 PC를 관리자 서버로 등록했어요.")
                                                  : QStringLiteral("이 PC를 서버용 PC로 등록했어요."),
                   3000);
        done = true;
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("서버 등록 실패: ") + errorTextOf(std::current_exception()), 5000);
    }
    // busy is cleared on both success and failure so the page becomes usable again.
    if (self)
        _setBusy(false);
    co_return done;
}

QCoro::Task<void> ServerTabController::_createWorker(WorkerAccessDraft draft)
{
    // The draft is normalized again here, so the backend gets the same form that the dialog's
    // check saw.
    auto create = PcWorkerAccounts::create(m_client, draft.normalized());
    co_await std::move(create);
}

QCoro::Task<bool> ServerTabController::_showCreateWorkerDialog()
{
    if (m_busy || !m_handlers.askWorker)
        co_return false;
    // The dialog is opened with a freshly generated server key.
    const std::optional<WorkerAccessDraft> answer = m_handlers.askWorker(PcLocalDevice::_newServerKey());
    if (!answer)
        co_return false;
    const WorkerAccessDraft draft = answer->normalized();
    // The draft's own check runs before anything is sent; a problem is shown as a toast and
    // nothing is created.
    if (const QString problem = draft.problem(); !problem.isEmpty()) {
        emit toast(problem, 4000);
        co_return false;
    }
    QPointer<ServerTabController> self(this);
    _setBusy(true);
    bool done = false;
    try {
        auto create = _createWorker(draft);
        co_await std::move(create);
        if (!self)
            co_return true;
        auto refresh = _refreshServers();
        co_await std::move(refresh);
        if (!self)
            co_return true;
        emit toast(draft.email + QStringLiteral(" 워커 계정을 발급했어요."), 3000);
        done = true;
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("워커 계정 발급 실패: ") + errorTextOf(std::current_exception()), 5000);
    }
    if (self)
        _setBusy(false);
    co_return done;
}

QString ServerTabController::deleteQuestionText(const QString &name, const QString &email)
{
    QString text = name + QStringLiteral(" 서버를 삭제할까요?\n\npc_servers, family_members 연결, Auth 로그인 계정까지 같이 "
                                         "삭제됩니다.\n");
    // The login line is added only when the row has an assigned address.
    if (!email.isEmpty())
        text += QStringLiteral("\n로그인 계정: ") + email;
    return text;
}

QCoro::Task<bool> ServerTabController::_deleteWorkerServer(ServerPcRow row)
{
    const QString key = row.serverKey.trimmed();
    if (key.isEmpty())
        co_return false;
    const QString name = row.cardName();
    // Only the exact text of the delete button confirms. A missing handler gives an empty answer,
    // which counts as cancelled.
    const QString answer = m_handlers.ask ? m_handlers.ask(QStringLiteral("워커 서버 삭제"),
                                                           deleteQuestionText(name, row.assignedEmail),
                                                           {QStringLiteral("취소"), QStringLiteral("삭제")})
                                          : QString();
    if (answer != QStringLiteral("삭제"))
        co_return false;

    QPointer<ServerTabController> self(this);
    // The row leaves the list at once, before the backend confirms the deletion.
    m_rows.removeIf([&key](const ServerPcRow &shown) { return shown.serverKey == key; });
    // Holding the refreshing flag makes timer ticks return without reading, so they cannot bring
    // the removed row back while the deletion is still running.
    _setRefreshing(true);
    emit changed();
    bool done = false;
    try {
        auto remove = PcWorkerAccounts::remove(m_client, key);
        co_await std::move(remove);
        if (!self)
            co_return true;
        // When the deleted server is this PC, its stored key is dropped, so the next start no
        // longer treats the PC as that server.
        if (m_localKey == key) {
            m_settings.remove(PcBootDecision::kServerKeySetting);
            m_settings.sync();
            m_localKey.clear();
        }
        emit toast(name + QStringLiteral(" 서버를 삭제했어요."), 3000);
        done = true;
    } catch (...) {
        if (self)
            emit toast(QStringLiteral("워커 서버 삭제 실패: ") + errorTextOf(std::current_exception()), 5000);
    }
    if (!self)
        co_return done;
    // A row whose deletion failed comes back with the reload.
    _setRefreshing(false);
    // The flag was cleared just before this because _refreshServers returns at once while
    // m_refreshing is set.
    auto refresh = _refreshServers();
    co_await std::move(refresh);
    co_return done;
}
