#pragma once

#include "server/pc_local_device.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class BackendClient;
class PcSettingsStore;

// Keeps this PC's pc_servers row alive: every period it writes the PC's host, address, system,
// version and a status that follows the row's `enabled` and `current_batch_id`. It reads the key
// stored on this PC at every beat, so a registration or a deletion takes effect at the next one;
// it never creates a row. One timer: starting again restarts it.
class PcServerHeartbeat : public QObject
{
    Q_OBJECT
public:
    // A PC online within 45 s: a beat every 20 s keeps a live PC online even when one is late.
    static constexpr std::chrono::milliseconds kPeriod{20000};

    enum class Result { sent, noKey, noRow, failed };
    struct Outcome
    {
        Result result = Result::noKey;
        QString serverKey;
        QString status;    // what was written (sent)
        bool enabled = false;
        QString serverRole;
        QString error;     // failed
    };

    PcServerHeartbeat(BackendClient &client, PcSettingsStore &settings, QObject *parent = nullptr);
    ~PcServerHeartbeat() override;

    void setPeriod(std::chrono::milliseconds period);
    std::chrono::milliseconds period() const;
    void setDevice(const PcLocalDevice &device);
    const PcLocalDevice &device() const { return m_device; }

    // Beats now (unless told not to) and then every period; a running timer is restarted, never
    // doubled.
    void start(bool beatNow = true);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // One beat. Never throws: a failure is logged and given back.
    QCoro::Task<Outcome> _heartbeat();

    // The status a beat writes for a row: "processing", "idle" or "offline".
    static QString statusFor(bool enabled, const QString &currentBatchId);

signals:
    void beaten(const PcServerHeartbeat::Outcome &outcome);

private:
    void _tick();

    BackendClient &m_client;
    PcSettingsStore &m_settings;
    PcLocalDevice m_device;
    QTimer m_timer;
    bool m_inFlight = false;
};
