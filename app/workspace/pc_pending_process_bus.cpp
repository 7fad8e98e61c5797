/*
 * Keeps one process-wide queue of pending items and the latest task-overlay state, posting each
 * change as a queued signal. Enqueue appends and sets processing, takeAll hands the items over and
 * empties the queue, and the overlay calls store the state in m_current before posting it.
 */
#include "workspace/pc_pending_process_bus.h"

#include <QCoreApplication>
#include <QMetaObject>

PcPendingProcessBus::PcPendingProcessBus(QObject *parent)
    : QObject(parent)
{
    // Registered so both types can travel through queued signal connections.
    qRegisterMetaType<PcTaskOverlayState>();
    qRegisterMetaType<PcPendingProcessItem>();
}

PcPendingProcessBus &PcPendingProcessBus::instance()
{
    // Never deleted: listeners may still hold connections while the process shuts down.
    static PcPendingProcessBus *bus = new PcPendingProcessBus();
    return *bus;
}

void PcPendingProcessBus::enqueue(const QList<PcPendingProcessItem> &items)
{
    if (items.isEmpty())
        return;
    m_processing = true;
    m_queue.append(items);
    // Each non-empty enqueue posts its own changes(), so a listener that takes all items on the
    // first signal may find the queue empty on the later ones.
    QMetaObject::invokeMethod(this, &PcPendingProcessBus::changes, Qt::QueuedConnection);
}

QList<PcPendingProcessItem> PcPendingProcessBus::takeAll()
{
    QList<PcPendingProcessItem> items;
    items.swap(m_queue);
    return items;
}

void PcPendingProcessBus::notifyCloudRefresh()
{
    QMetaObject::invokeMethod(this, &PcPendingProcessBus::cloudRefreshChanges, Qt::QueuedConnection);
}

void PcPendingProcessBus::showTaskOverlay(int done, const QString &stage, const QString &message, const QString &title,
                                          int total, double progress)
{
    PcTaskOverlayState state;
    state.visible = true;
    state.title = title;
    state.message = message;
    state.done = done;
    state.total = total;
    state.stage = stage;
    state.progress = progress;
    _publish(std::move(state));
}

void PcPendingProcessBus::hideTaskOverlay()
{
    _publish(PcTaskOverlayState::hidden());
}

void PcPendingProcessBus::_publish(PcTaskOverlayState state)
{
    // Stored at once, so current() already returns the new state before the queued signal reaches
    // any listener.
    m_current = state;
    QMetaObject::invokeMethod(
        this, [this, state = std::move(state)] { emit taskOverlayChanges(state); }, Qt::QueuedConnection);
}
