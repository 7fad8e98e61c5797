#pragma once

#include "frame/pc_mini_server_snapshot.h"
#include "workspace/pc_task_overlay_state.h"

#include <QDateTime>
#include <QString>

// The look of the mini server status card: which colour and icon it wears.
enum class PcMiniServerTone {
    Failing, // red, warning sign
    Working, // orange, chip
    Online,  // green, check
    Offline, // grey, crossed-out cloud
};

// Everything the card shows, decided from this PC's row and the task overlay of the bus.
struct PcMiniServerStatusView
{
    QString headline;
    QString detail;
    QString badge;
    PcMiniServerTone tone = PcMiniServerTone::Offline;
    bool progressVisible = false;
    double progressValue = 0; // 0..1; 0 shows a moving bar
    QString progressLine;

    bool progressIndeterminate() const { return progressVisible && progressValue <= 0; }

    static PcMiniServerStatusView decide(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                                         const QDateTime &now);

    static QString headlineFor(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                               const QDateTime &now);
    static QString detailFor(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                             const QDateTime &now);
    static QString badgeFor(const PcMiniServerSnapshot &snapshot);
    static PcMiniServerTone toneFor(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                                    const QDateTime &now);
    // The overlay's bar value: its current progress, else done / total, clamped to 0..1.
    static double overlayProgress(const PcTaskOverlayState &overlay);
    // 0xAARRGGBB; the card turns it into a colour.
    static quint32 toneArgb(PcMiniServerTone tone);

    friend bool operator==(const PcMiniServerStatusView &, const PcMiniServerStatusView &) = default;
};
