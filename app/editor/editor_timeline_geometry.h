#pragma once

#include "editor/editor_enums.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QtGlobal>

class EditorProject;
struct EditorClipJoin;

// What a point of the timeline's track area lies on.
struct EditorTimelineHit
{
    enum class Kind { none, playhead, join, visualHandleLeft, visualHandleRight, visualBlock, textBlock, musicBlock };
    Kind kind = Kind::none;
    int index = -1; // the clip (or the join's later clip)

    bool operator==(const EditorTimelineHit &) const = default;
};

// One ruler line: a five-second line runs the full height and carries its label.
struct EditorTimelineGridLine
{
    double x = 0;
    bool major = false;
    QString label; // "m:ss" on major lines

    bool operator==(const EditorTimelineGridLine &) const = default;
};

// The result of a Ctrl+wheel zoom step.
struct EditorTimelineZoom
{
    bool changed = false;
    double zoom = 0;
    double scroll = 0;

    bool operator==(const EditorTimelineZoom &) const = default;
};

// Where everything of the multi-track timeline sits, in pixels of the track area's content (x from
// the content's left edge, y from its top, the ruler included). Pure, so the painted view and the
// tests agree on every rectangle and hit.
class EditorTimelineGeometry
{
public:
    static constexpr double kHeaderHeight = 40;
    static constexpr double kLabelWidth = 138;
    static constexpr double kRulerHeight = 28;
    static constexpr double kRowHeight = 67;
    static constexpr double kBlockInset = 7;
    static constexpr double kHandleWidth = 14;
    static constexpr double kJoinSize = 28;
    static constexpr double kPlayheadWidth = 4;
    static constexpr double kPlayheadGrabWidth = 22;
    static constexpr double kMinZoom = 12;
    static constexpr double kMaxZoom = 140;
    static constexpr double kDefaultZoom = 34;
    static constexpr double kMinContentWidth = 1000;
    static constexpr double kMinContentSeconds = 60;
    static constexpr double kMinVisualWidth = 60;
    static constexpr double kMinTextWidth = 70;
    static constexpr double kMinMusicWidth = 80;
    static constexpr double kZoomOutFactor = 0.89;
    static constexpr double kZoomInFactor = 1.12;
    static constexpr double kMinZoomChange = 0.01;

    // --- Content size.
    static double contentSeconds(double projectDurationMs);
    static double contentWidth(double projectDurationMs, double zoom);
    static double contentHeight(int textRows, int visualRows);

    // --- Rows (top edges).
    static double textRowTop(int row);
    static double visualRowTop(int textRows, int row);
    static double audioRowTop(int textRows, int visualRows);

    // --- Ruler and grid: one line per whole second over the content.
    static QList<EditorTimelineGridLine> gridLines(double contentWidth, double zoom);
    static QString rulerLabel(int seconds);
    // The three fixed row separators.
    static QList<double> separatorYs() { return {95, 162, 229}; }

    // --- Blocks.
    static QRectF visualBlockRect(const EditorProject &project, int index, double zoom);
    static QRectF textBlockRect(const EditorProject &project, int index, double zoom);
    static QList<QRectF> musicBlockRects(const EditorProject &project, double zoom);
    static QRectF leftHandleRect(const QRectF &block);
    static QRectF rightHandleRect(const QRectF &block);
    static QRectF joinRect(const EditorProject &project, const EditorClipJoin &join, double zoom);

    // --- Colours (0xAARRGGBB) and opacities of blocks.
    static constexpr quint32 kTextColor = 0xffb58ac7;
    static constexpr quint32 kVideoColor = 0xffe7a86d;
    static constexpr quint32 kPhotoColor = 0xff7aa78d;
    static constexpr quint32 kAudioColor = 0xff7da2c8;
    static constexpr quint32 kPlayheadColor = 0xffe7a86d;
    static constexpr quint32 kGridColor = 0xff343944;
    static quint32 blend(quint32 from, quint32 to, double t);
    static quint32 visualBlockColor(VisualType type, int track);
    static double visualBlockOpacity(int track);
    static quint32 musicBlockColor(int index);
    static double musicBlockOpacity(int index);
    static constexpr double kTextBlockOpacity = 0.72;

    // The decorative waveform of a music block this wide: x and half-height of each stroke.
    struct WaveStroke
    {
        double x = 0;
        double halfHeight = 0;
        bool operator==(const WaveStroke &) const = default;
    };
    static QList<WaveStroke> waveStrokes(double blockWidth);

    // The hint of an empty row.
    static QString visualRowHint(int row);
    static QString textRowHint(int row);
    static QString audioRowHint();

    // --- Playhead and pointer.
    static double playheadX(double positionMs, double zoom, double contentWidth);
    static QRectF playheadGrabRect(double positionMs, double zoom, double contentWidth, double contentHeight);
    // The project time under content x, clamped to the project.
    static double timeAtX(double contentX, double zoom, double projectDurationMs);
    // What lies under a content point; the playhead and the joins lie above the blocks, later blocks
    // above earlier ones.
    static EditorTimelineHit hitTest(const EditorProject &project, const QList<EditorClipJoin> &joins,
                                     double positionMs, double zoom, QPointF contentPoint);

    // --- Wheel (delta as a scroll amount: positive scrolls right / zooms out).
    static double maxScroll(double contentWidth, double viewportWidth);
    static double wheelScroll(double scroll, double delta, double contentWidth, double viewportWidth);
    // Ctrl+wheel: zoom by 0.89 (delta >= 0) or 1.12, clamped to 12 .. 140; the time under the
    // viewport's centre stays there. Changes under 0.01 leave zoom and scroll alone.
    static EditorTimelineZoom wheelZoom(double zoom, double delta, double scroll, double viewportWidth,
                                        double projectDurationMs);
};
