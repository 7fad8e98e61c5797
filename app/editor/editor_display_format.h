#pragma once

#include <QString>
#include <QtGlobal>

// How the editor shows lengths and file sizes (library, playlist, timeline, playback controls).
class EditorDisplayFormat
{
public:
    // Whole seconds of a length in ms (negative as 0): "mm:ss", or "hh:mm:ss" from one hour.
    static QString _formatDuration(qint64 durationMs);
    // The same for max(0, round(ms)).
    static QString _formatDurationMs(double ms);
    // "0 B" below one byte; else B, KB, MB or GB with one decimal below 100 and none from 100.
    static QString _formatBytes(double bytes);
};
