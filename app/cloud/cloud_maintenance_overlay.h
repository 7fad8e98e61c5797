#pragma once

#include "workspace/tavlo_task_overlay.h"

#include <QPixmap>

// The task overlay over the library while ghost cleanup or a raw deletion runs: the maintenance
// progress with the delete-sweep sign and no stop button.
class CloudMaintenanceOverlay : public TavloTaskOverlay
{
    Q_OBJECT

public:
    static constexpr int kIconSize = 44;

    explicit CloudMaintenanceOverlay(QWidget *library);

    // Shows `state` (hidden when it is not visible).
    void showState(const PcTaskOverlayState &state);

    // The white delete-sweep sign (a bin with sweep strokes) on the overlay's navy tile.
    static QPixmap deleteSweepIcon(qreal devicePixelRatio);
};
