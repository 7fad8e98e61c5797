#pragma once

#include "core/pc_desktop_notifier.h"
#include "workspace/pc_task_overlay_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <optional>

class BackendClient;
class PcAutoPendingGate;
class HostProgressLine;
class PcCompressionQueue;
struct PcCompressionJobResult;

// Drives the intake and the queue without a window: prints one line per stage change and per
// finished job (through `progress`, when given, which keeps the terminal's progress line), and decides when `serve`
// ends. With `once` it ends after a check that finds nothing while the queue is idle; otherwise on a stop request,
// after the job in progress.
class HostServeLoop : public QObject
{
    Q_OBJECT
public:
    HostServeLoop(BackendClient &client, PcAutoPendingGate &gate, PcCompressionQueue &queue, QString serverKey,
                  bool once, QTextStream &out, HostProgressLine *progress = nullptr, QObject *parent = nullptr);
    ~HostServeLoop() override;

    void start();
    // Stops claiming, lets the job in progress finish, hands unstarted claims back, then ends.
    void requestStop();

    int failedJobs() const { return m_failedJobs; }
    int finishedJobs() const { return m_finishedJobs; }

signals:
    void finished(int exitCode);

private:
    void _printOverlay(const PcTaskOverlayState &state);
    void _printJob(const PcCompressionJobResult &result);
    // The stream for one output line, with the progress line cleared first.
    QTextStream &lineOut();
    void _checkFinished(int claimed, int downloaded, int failed);
    void _maybeFinishOnce();
    void _finishAfterStop();
    void _end(int exitCode);

    BackendClient &m_client;
    PcAutoPendingGate &m_gate;
    PcCompressionQueue &m_queue;
    QString m_serverKey;
    bool m_once = false;
    QTextStream &m_out;
    HostProgressLine *m_progress = nullptr;
    QString m_lastOverlayLine;
    int m_failedJobs = 0;
    int m_finishedJobs = 0;
    bool m_lastCheckFoundNothing = false;
    bool m_lastCheckFailed = false;
    bool m_stopping = false;
    bool m_ended = false;
    PcDesktopNotifier::Sink m_previousNotifier;
};
