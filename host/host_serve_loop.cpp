/*
 * Runs the serve command without a window. The constructor ties the pending-process bus, the queue
 * and the intake gate to printing slots, and routes desktop notifications to output lines until
 * the destructor restores the previous sink. Check results and the queue's run ends feed
 * _maybeFinishOnce, which in once mode ends when a check found nothing and nothing is running,
 * queued or checking. requestStop stops the gate, waits for the job in progress, hands unstarted
 * claims back to the backend, and only then lets _end emit finished, once, with the exit code.
 */
#include "host_serve_loop.h"

#include "host_progress_line.h"

#include "backend/backend_client.h"
#include "core/pc_coroutine.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "server/pc_auto_pending_gate.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"

#include <QFileInfo>
#include <QJsonObject>

#include <utility>

namespace {

QString oneLine(QString text)
{
    // Each event stays on one output line: "a\nb" becomes "a · b".
    text.replace(QLatin1Char('\n'), QStringLiteral(" · "));
    return text.trimmed();
}

} // namespace

HostServeLoop::HostServeLoop(BackendClient &client, PcAutoPendingGate &gate, PcCompressionQueue &queue,
                             QString serverKey, bool once, QTextStream &out, HostProgressLine *progress,
                             QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_gate(gate)
    , m_queue(queue)
    , m_serverKey(std::move(serverKey))
    , m_once(once)
    , m_out(out)
    , m_progress(progress)
{
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    connect(&bus, &PcPendingProcessBus::taskOverlayChanges, this, &HostServeLoop::_printOverlay);
    connect(&m_queue, &PcCompressionQueue::jobFinished, this, &HostServeLoop::_printJob);
    connect(&m_gate, &PcAutoPendingGate::checkFinished, this, &HostServeLoop::_checkFinished);
    connect(&m_gate, &PcAutoPendingGate::checkFailed, this, [this](const QString &message) {
        lineOut() << "check failed: " << oneLine(message) << "\n";
        m_out.flush();
        // Kept for the next checkFinished, which must tell a failed check from one that found
        // nothing.
        m_lastCheckFailed = true;
    });
    // Without a desktop, notifications become lines of the output.
    m_previousNotifier = PcDesktopNotifier::setSink([this](const QString &title, const QString &body) {
        lineOut() << "notification: " << title << " · " << body << "\n";
        m_out.flush();
    });
    connect(&m_queue, &PcCompressionQueue::runFinished, this, [this](int, int) {
        // After a stop request the end of a run leads to handing claims back; otherwise a once
        // pass may end here.
        if (m_stopping)
            _finishAfterStop();
        else
            _maybeFinishOnce();
    });
}

HostServeLoop::~HostServeLoop()
{
    // Puts back the sink replaced in the constructor, so later notifications never reach this
    // object's lambda.
    PcDesktopNotifier::setSink(std::move(m_previousNotifier));
}

void HostServeLoop::start()
{
    m_gate.start();
}

void HostServeLoop::_printOverlay(const PcTaskOverlayState &state)
{
    if (!state.visible)
        return;
    // Progress alone changes many times a second; a line is written when the words change.
    QString line = state.title;
    if (state.stage && !state.stage->isEmpty())
        line += QStringLiteral(" · ") + *state.stage;
    // The first line carries the count and the step; the second only repeats the file name.
    const QString firstLine = state.message.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!firstLine.isEmpty())
        line += QStringLiteral(" · ") + firstLine;
    // Same words as the last printed line: nothing is written.
    if (line == m_lastOverlayLine)
        return;
    m_lastOverlayLine = line;
    lineOut() << line << "\n";
    m_out.flush();
}

void HostServeLoop::_printJob(const PcCompressionJobResult &result)
{
    // A job with no pending row id is named by its file path.
    const QString id = result.pendingRowId.isEmpty() ? result.file : result.pendingRowId;
    const QString name = QFileInfo(result.file).fileName();
    if (result.ok) {
        ++m_finishedJobs;
        lineOut() << "job done: " << name << " (" << id << ")\n";
    } else {
        ++m_failedJobs;
        lineOut() << "job failed: " << name << " (" << id << "): " << oneLine(result.reason()) << "\n";
    }
    m_out.flush();
}

QTextStream &HostServeLoop::lineOut()
{
    // Without a progress line, lines go straight to the output stream.
    return m_progress ? m_progress->lines() : m_out;
}

void HostServeLoop::_checkFinished(int claimed, int downloaded, int failed)
{
    // Reads and resets the flag together, so a failure only affects the check result that directly
    // follows it.
    const bool checkFailed = std::exchange(m_lastCheckFailed, false);
    // Only a once pass that claimed nothing ends here, with exit code 1; a failed check in the
    // endless mode just waits for the next check.
    if (checkFailed && m_once && claimed == 0 && !m_stopping) {
        // Whether work is pending is unknown; a single pass must not end as if nothing were.
        lineOut() << "could not check for pending work; nothing was processed in this pass\n";
        _end(1);
        return;
    }
    if (claimed > 0)
        lineOut() << "claimed " << claimed << " job(s): " << downloaded << " downloaded, " << failed << " failed\n";
    // Download failures of the check count with job failures, so the once pass's exit code
    // reflects them.
    m_failedJobs += failed;
    // Only a check that claimed nothing lets a once pass end.
    m_lastCheckFoundNothing = claimed == 0;
    m_out.flush();
    _maybeFinishOnce();
}

void HostServeLoop::_maybeFinishOnce()
{
    if (!m_once || m_stopping || !m_lastCheckFoundNothing)
        return;
    const PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    // Any of these means work may still arrive; the pass is re-checked on the next runFinished or
    // checkFinished.
    if (m_queue.running() || bus.processing() || bus.hasQueuedItems() || m_gate.checking())
        return;
    lineOut() << "nothing pending: " << m_finishedJobs << " job(s) done, " << m_failedJobs << " failed\n";
    // Exit code 3 when any job or download failed, 0 otherwise.
    _end(m_failedJobs > 0 ? 3 : 0);
}

void HostServeLoop::requestStop()
{
    // Repeated stop requests and those after the end are ignored.
    if (m_stopping || m_ended)
        return;
    m_stopping = true;
    // The gate is stopped first so no new claims arrive while the loop winds down.
    m_gate.stop();
    m_queue.setAutoConsume(false);
    if (m_queue.running()) {
        lineOut() << "stopping after the job in progress...\n";
        m_out.flush();
        // When the run finishes, the runFinished handler sees m_stopping and calls
        // _finishAfterStop.
        m_queue.requestStopAfterCurrentJob();
        return;
    }
    _finishAfterStop();
}

void HostServeLoop::_finishAfterStop()
{
    // Jobs claimed by this PC but not started go back to the pending list for the next run.
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    // A check still in progress, or any item still queued on the bus, counts as held claims.
    bool holdsUnstartedClaims = m_gate.checking() || !bus.takeAll().isEmpty();
    for (const MediaJob &job : m_queue.jobs())
        holdsUnstartedClaims = holdsUnstartedClaims || (!job.serverKey.isEmpty() && !job.done && !job.failed);
    bus.setProcessing(false);
    if (!holdsUnstartedClaims) {
        _end(0);
        return;
    }
    // The loop may be destroyed while the RPC is awaited, so after resuming only the QPointer
    // guard is used.
    auto release = [](HostServeLoop *self) -> QCoro::Task<void> {
        QPointer<HostServeLoop> guard(self);
        try {
            QJsonObject args{{QStringLiteral("p_server_key"), self->m_serverKey}};
            const QJsonValue released =
                co_await self->m_client.rpc(QStringLiteral("release_pc_claimed_media_jobs"), args);
            if (guard && released.toInt() > 0)
                guard->lineOut() << "handed " << released.toInt() << " unstarted job(s) back\n";
        } catch (const PcError &error) {
            // A failed release is only logged; the loop still ends with code 0.
            PcLog::line(QStringLiteral("SERVE RELEASE CLAIMS FAIL: ") + error.message());
        }
        if (guard)
            guard->_end(0);
    };
    // Runs detached; the end is reached from inside the coroutine, not on return from here.
    pcDetach(release(this), QStringLiteral("SERVE RELEASE CLAIMS"));
}

void HostServeLoop::_end(int exitCode)
{
    // Stop, the once pass and the release coroutine can each reach here, so finished is emitted
    // only once.
    if (m_ended)
        return;
    m_ended = true;
    m_gate.stop();
    m_out.flush();
    emit finished(exitCode);
}
