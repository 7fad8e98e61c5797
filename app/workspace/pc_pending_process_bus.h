#pragma once

#include "workspace/pc_pending_process_item.h"
#include "workspace/pc_task_overlay_state.h"

#include <QList>
#include <QObject>

// The process-wide hand-over of pending work to the upload workspace, the state of the task shown
// to the user and the "cloud data changed" signal. Signals are delivered from the event loop after
// the call that caused them has returned; late listeners read current() instead of a replay.
class PcPendingProcessBus : public QObject
{
    Q_OBJECT
public:
    // Created at first use, lives until the process ends.
    static PcPendingProcessBus &instance();

    // Copies the items; a non-empty list sets processing, is appended in order and signals changes().
    void enqueue(const QList<PcPendingProcessItem> &items);
    // The queued items in order; the queue is empty afterwards.
    QList<PcPendingProcessItem> takeAll();
    bool hasQueuedItems() const { return !m_queue.isEmpty(); }

    // True from an enqueue or the start of a queue run until that run ends.
    bool processing() const { return m_processing; }
    void setProcessing(bool processing) { m_processing = processing; }

    void notifyCloudRefresh();

    void showTaskOverlay(int done, const QString &stage, const QString &message, const QString &title, int total,
                         double progress);
    void hideTaskOverlay();
    const PcTaskOverlayState &current() const { return m_current; }

signals:
    void changes();
    void cloudRefreshChanges();
    void taskOverlayChanges(const PcTaskOverlayState &state);

private:
    explicit PcPendingProcessBus(QObject *parent = nullptr);
    void _publish(PcTaskOverlayState state);

    QList<PcPendingProcessItem> m_queue;
    bool m_processing = false;
    PcTaskOverlayState m_current;
};
