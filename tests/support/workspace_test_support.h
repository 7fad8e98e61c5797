#pragma once

#include "workspace/pc_pending_process_bus.h"
#include "workspace/pc_task_overlay_state.h"

#include <QString>

#include <optional>

// Helpers shared by the suites around the pending-process bus and the task card.
namespace WorkspaceTestSupport {

// A visible task-card state.
inline PcTaskOverlayState overlayState(const QString &title, int done, int total, std::optional<QString> stage,
                                       std::optional<double> progress, const QString &message = QString())
{
    PcTaskOverlayState state;
    state.visible = true;
    state.title = title;
    state.message = message;
    state.done = done;
    state.total = total;
    state.stage = std::move(stage);
    state.progress = progress;
    return state;
}

// The process-wide bus as a fresh run finds it: no items, not processing, no task card.
inline void resetPendingBus()
{
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    bus.takeAll();
    bus.setProcessing(false);
    bus.hideTaskOverlay();
}

} // namespace WorkspaceTestSupport
