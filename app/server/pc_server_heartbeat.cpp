/*
 * Sends periodic heartbeats for the pc_servers row named by this PC's stored server key. The timer
 * calls _tick, which starts one _heartbeat coroutine unless a beat is still awaiting the backend.
 * A beat reads the row's enabled and current_batch_id, derives the status and writes it with the
 * device fields and timestamps. Every outcome that reached the backend, or stopped for lack of a
 * key, is emitted through beaten. m_inFlight is shared between _tick and _heartbeat; it is set
 * only once a key is found and cleared before the emit.
 */
#include "server/pc_server_heartbeat.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <optional>

// The device is detected once here. setDevice replaces it, and each beat copies it at its start so
// a change mid-beat does not mix values.
PcServerHeartbeat::PcServerHeartbeat(BackendClient &client, PcSettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(settings)
    , m_device(PcLocalDevice::_detectLocalDevice())
{
    m_timer.setInterval(kPeriod);
    connect(&m_timer, &QTimer::timeout, this, &PcServerHeartbeat::_tick);
}

PcServerHeartbeat::~PcServerHeartbeat() = default;

void PcServerHeartbeat::setPeriod(std::chrono::milliseconds period)
{
    m_timer.setInterval(period);
}

std::chrono::milliseconds PcServerHeartbeat::period() const
{
    return m_timer.intervalAsDuration();
}

void PcServerHeartbeat::setDevice(const PcLocalDevice &device)
{
    m_device = device;
}

// QTimer::start restarts an active timer. beatNow runs _tick synchronously up to the beat's first
// await.
void PcServerHeartbeat::start(bool beatNow)
{
    m_timer.start();
    if (beatNow)
        _tick();
}

void PcServerHeartbeat::stop()
{
    m_timer.stop();
}

void PcServerHeartbeat::_tick()
{
    // A beat still waiting for its answer covers this tick.
    if (m_inFlight)
        return;
    // The beat is started at once and not awaited by _tick; its QPointer parameter lives in the
    // coroutine frame.
    auto run = [](QPointer<PcServerHeartbeat> self) -> QCoro::Task<void> {
        auto beat = self->_heartbeat();
        co_await std::move(beat);
    };
    run(this);
}

// Enabled with current_batch_id "  " gives "idle". Disabled gives "offline" whatever the batch.
QString PcServerHeartbeat::statusFor(bool enabled, const QString &currentBatchId)
{
    if (!enabled)
        return QStringLiteral("offline");
    return currentBatchId.trimmed().isEmpty() ? QStringLiteral("idle") : QStringLiteral("processing");
}

QCoro::Task<PcServerHeartbeat::Outcome> PcServerHeartbeat::_heartbeat()
{
    QPointer<PcServerHeartbeat> self(this);
    Outcome outcome;
    outcome.serverKey = m_settings.value(PcBootDecision::kServerKeySetting).trimmed();
    // Returns before m_inFlight is set, so a PC without a key never blocks later ticks.
    if (outcome.serverKey.isEmpty()) {
        outcome.result = Result::noKey;
        co_return outcome;
    }
    m_inFlight = true;
    const PcLocalDevice device = m_device;
    try {
        auto read = m_client.from(QStringLiteral("pc_servers"))
                        .select(QStringLiteral("enabled, current_batch_id, status, server_role"))
                        .eq(QStringLiteral("server_key"), outcome.serverKey)
                        .limit(1)
                        .maybeSingle();
        const std::optional<QJsonObject> row = co_await std::move(read);
        // With no row, nothing is written, so the heartbeat neither creates nor revives a row.
        if (!row) {
            // A deleted PC stays deleted.
            outcome.result = Result::noRow;
        } else {
            outcome.enabled = PcValueReader::asBool(row->value(QStringLiteral("enabled")));
            outcome.serverRole = PcValueReader::asString(row->value(QStringLiteral("server_role")));
            outcome.status =
                statusFor(outcome.enabled, PcValueReader::asString(row->value(QStringLiteral("current_batch_id"))));
            const QString now = PcTime::nowIsoUtc();
            const QJsonObject values{{QStringLiteral("hostname"), device.hostName},
                                     {QStringLiteral("local_ip"), device.localIp},
                                     {QStringLiteral("os_type"), device.osType},
                                     {QStringLiteral("app_version"), PcLocalDevice::kAppVersion},
                                     {QStringLiteral("status"), outcome.status},
                                     {QStringLiteral("last_heartbeat_at"), now},
                                     {QStringLiteral("updated_at"), now}};
            auto update = m_client.from(QStringLiteral("pc_servers"))
                              .update(values)
                              .eq(QStringLiteral("server_key"), outcome.serverKey)
                              .execute();
            co_await std::move(update);
            outcome.result = Result::sent;
        }
    } catch (...) {
        outcome.result = Result::failed;
        outcome.error = errorTextOf(std::current_exception());
        PcLog::line(QStringLiteral("PC SERVER HEARTBEAT FAIL: ") + outcome.error);
    }
    // If the heartbeat was destroyed during an await, members are left untouched and nothing is
    // emitted.
    if (!self)
        co_return outcome;
    // Cleared before the emit, so a slot connected to beaten can start another beat at once.
    m_inFlight = false;
    emit beaten(outcome);
    co_return outcome;
}
