#pragma once

#include "editor/editor_enums.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class EditorProject;
struct VisualClip;

// The FFmpeg command line that renders a whole project into one MP4 in a single run: a black
// canvas, every visual clip scaled, colour-adjusted, given its effects and overlaid at its time,
// every text drawn, clip sound delayed to its place and the playlist concatenated and mixed.
// Pure: what FFprobe and the font lookup answered comes in with the request.
class EditorExportGraph
{
public:
    struct Request
    {
        EditorExportPreset preset = EditorExportPreset::fullHd;
        QSet<int> clipsWithAudio; // indexes of visual clips that have a sound stream
        QString fontPath;         // empty: texts are left out
        QString outputPath;
    };

    static QStringList _exportArguments(const EditorProject &project, const Request &request);

    // D: the export length in seconds, at least one.
    static double _exportSeconds(const EditorProject &project);
    // Visual clip indexes in the order they are overlaid: (track, timelineStartMs), list order on ties.
    static QList<int> _overlayOrder(const EditorProject &project);
    // The clips whose sound may reach the export (videos on rows that are not muted), in overlay order.
    static QList<int> _clipsToProbeForAudio(const EditorProject &project);

    // The clip's in and out effects inside its own chain: empty, or "," and the filters.
    // clipIndex names the per-frame fade filters so that each clip's commands reach only its own.
    static QString _ffmpegTransitionVideoFilter(const VisualClip &clip, int width, int height, int clipIndex);
    static QString _ffmpegOverlayX(const VisualClip &clip);
    static QString _ffmpegOverlayY(const VisualClip &clip);

    // A text or font path as drawtext's quoted option value.
    static QString _drawtextText(const QString &text);
    static QString _drawtextFontPath(const QString &path);
};
