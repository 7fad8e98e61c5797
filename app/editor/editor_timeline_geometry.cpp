/*
 * Converts project data and zoom (pixels per second) into the timeline's pixel layout, and
 * converts pointer positions back into times and hit targets. Rows stack under the ruler with text
 * tracks first, then visual tracks, then one audio row, so every row top is the ruler height plus
 * a row index times the row height. Block, handle and join rectangles are derived from clip times
 * scaled by zoom, and hitTest reuses those same rectangles in a fixed priority order. Colour
 * helpers blend tints chosen by track or index, and the wheel helpers produce clamped scroll and
 * centre-keeping zoom.
 */
#include "editor/editor_timeline_geometry.h"

#include "editor/editor_controller.h"
#include "editor/editor_project.h"

#include <algorithm>
#include <cmath>

double EditorTimelineGeometry::contentSeconds(double projectDurationMs)
{
    // Rounds up to whole seconds and never goes below 60: 61 500 ms gives 62 s, and 10 000 ms
    // gives 60 s. A negative duration counts as zero.
    return std::max(kMinContentSeconds, std::ceil(std::max(0.0, projectDurationMs) / 1000));
}

double EditorTimelineGeometry::contentWidth(double projectDurationMs, double zoom)
{
    // At the default zoom of 34, 60 s gives 2040 px. The 1000 px floor only matters at low zoom,
    // for example 60 s at 12 px/s is 720 px, which becomes 1000.
    return std::max(kMinContentWidth, contentSeconds(projectDurationMs) * zoom);
}

double EditorTimelineGeometry::contentHeight(int textRows, int visualRows)
{
    // The + 1 is the single audio row below all text and visual rows.
    return (textRows + visualRows + 1) * kRowHeight + kRulerHeight;
}

double EditorTimelineGeometry::textRowTop(int row)
{
    return kRulerHeight + kRowHeight * row;
}

double EditorTimelineGeometry::visualRowTop(int textRows, int row)
{
    return kRulerHeight + kRowHeight * (textRows + row);
}

double EditorTimelineGeometry::audioRowTop(int textRows, int visualRows)
{
    return kRulerHeight + kRowHeight * (textRows + visualRows);
}

QString EditorTimelineGeometry::rulerLabel(int seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QList<EditorTimelineGridLine> EditorTimelineGeometry::gridLines(double width, double zoom)
{
    QList<EditorTimelineGridLine> lines;
    if (zoom <= 0)
        return lines;
    // The 1e-9 stops floating error from dropping the last line when the width is an exact
    // multiple of zoom. For example, 2040 / 34 gives 60, so there are 61 lines including x = 0.
    const int seconds = static_cast<int>(std::floor(width / zoom + 1e-9));
    lines.reserve(seconds + 1);
    for (int i = 0; i <= seconds; ++i) {
        // Every fifth second is major and labelled, giving 0:00, 0:05, 0:10 and so on.
        const bool major = i % 5 == 0;
        lines.append({i * zoom, major, major ? rulerLabel(i) : QString()});
    }
    return lines;
}

QRectF EditorTimelineGeometry::visualBlockRect(const EditorProject &project, int index, double zoom)
{
    const VisualClip &clip = project.visualClips.at(index);
    const double left = clip.timelineStartMs / 1000 * zoom;
    // The width comes from the clip's visible duration, not its start, and is floored at 60 px so
    // short clips can still be grabbed.
    const double width = std::max(kMinVisualWidth, clip.visibleDurationMs() / 1000 * zoom);
    const double top = visualRowTop(project.textTrackCount, clip.track) + kBlockInset;
    return {left, top, width, kRowHeight - 2 * kBlockInset};
}

QRectF EditorTimelineGeometry::textBlockRect(const EditorProject &project, int index, double zoom)
{
    const TextClip &clip = project.textClips.at(index);
    const double left = clip.startMs / 1000 * zoom;
    // Text clips sit in the text rows from the top, so their row top does not depend on the visual
    // track count.
    const double width = std::max(kMinTextWidth, (clip.endMs - clip.startMs) / 1000 * zoom);
    return {left, textRowTop(clip.track) + kBlockInset, width, kRowHeight - 2 * kBlockInset};
}

QList<QRectF> EditorTimelineGeometry::musicBlockRects(const EditorProject &project, double zoom)
{
    QList<QRectF> rects;
    const double top = audioRowTop(project.textTrackCount, project.visualTrackCount) + kBlockInset;
    // Music blocks ignore clip times and are laid end to end from x = 0. Each block starts where
    // the previous one ended, so a short clip widened to 80 px pushes later blocks right.
    double left = 0;
    for (const MusicClip &clip : project.musicClips) {
        const double width = std::max(kMinMusicWidth, static_cast<double>(clip.durationMs) / 1000 * zoom);
        rects.append({left, top, width, kRowHeight - 2 * kBlockInset});
        left += width;
    }
    return rects;
}

QRectF EditorTimelineGeometry::leftHandleRect(const QRectF &block)
{
    return {block.left(), block.top(), kHandleWidth, block.height()};
}

QRectF EditorTimelineGeometry::rightHandleRect(const QRectF &block)
{
    return {block.right() - kHandleWidth, block.top(), kHandleWidth, block.height()};
}

QRectF EditorTimelineGeometry::joinRect(const EditorProject &project, const EditorClipJoin &join, double zoom)
{
    const double centreX = join.atMs / 1000 * zoom;
    const double centreY = visualRowTop(project.textTrackCount, join.track) + kRowHeight / 2;
    return {centreX - kJoinSize / 2, centreY - kJoinSize / 2, kJoinSize, kJoinSize};
}

quint32 EditorTimelineGeometry::blend(quint32 from, quint32 to, double t)
{
    // Each of the four 8-bit channels, alpha included, is interpolated separately and rounded. For
    // example, a channel going from 0x00 to 0xff at t = 0.5 gives lround(127.5) = 128.
    t = std::clamp(t, 0.0, 1.0);
    quint32 out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        const double a = (from >> shift) & 0xff;
        const double b = (to >> shift) & 0xff;
        out |= static_cast<quint32>(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

quint32 EditorTimelineGeometry::visualBlockColor(VisualType type, int track)
{
    const quint32 base = type == VisualType::video ? kVideoColor : kPhotoColor;
    // The track number modulo 4 picks t = 0, 1/7, 2/7 or 3/7 towards the audio colour. abs keeps
    // negative tracks in that range.
    return blend(base, kAudioColor, (std::abs(track) % 4) / 7.0);
}

double EditorTimelineGeometry::visualBlockOpacity(int track)
{
    return 0.70 + 0.06 * (std::abs(track) % 4);
}

quint32 EditorTimelineGeometry::musicBlockColor(int index)
{
    // The index modulo 5 gives five tints, t = 0 to 4/8 towards the text colour, so neighbouring
    // music blocks differ.
    return blend(kAudioColor, kTextColor, (std::abs(index) % 5) / 8.0);
}

double EditorTimelineGeometry::musicBlockOpacity(int index)
{
    return 0.72 + 0.08 * (std::abs(index) % 3);
}

QList<EditorTimelineGeometry::WaveStroke> EditorTimelineGeometry::waveStrokes(double blockWidth)
{
    QList<WaveStroke> strokes;
    // There is one stroke every 5 px, strictly inside the width. The half-height follows a sine
    // between 5 and 21 px.
    for (double x = 5; x < blockWidth; x += 5)
        strokes.append({x, (std::sin(0.17 * x) + 1) * 8 + 5});
    return strokes;
}

QString EditorTimelineGeometry::visualRowHint(int row)
{
    return row == 0 ? QStringLiteral("사진이나 영상을 추가하세요.") : QStringLiteral("겹쳐 표시할 화면 클립을 이 줄로 옮기세요.");
}

QString EditorTimelineGeometry::textRowHint(int row)
{
    return row == 0 ? QStringLiteral("가사·텍스트를 추가하세요.") : QStringLiteral("겹쳐 표시할 텍스트를 이 줄로 옮기세요.");
}

QString EditorTimelineGeometry::audioRowHint()
{
    return QStringLiteral("MP3 또는 WAV 음악을 추가하면 파란 오디오 트랙으로 표시됩니다.");
}

double EditorTimelineGeometry::playheadX(double positionMs, double zoom, double width)
{
    // Clamped so the whole 4 px bar stays inside the content. A position past the end pins the bar
    // at width − 4, and a content narrower than the bar pins it at 0.
    return std::clamp(positionMs / 1000 * zoom - 1.5, 0.0, std::max(0.0, width - kPlayheadWidth));
}

QRectF EditorTimelineGeometry::playheadGrabRect(double positionMs, double zoom, double width, double height)
{
    const double centre = playheadX(positionMs, zoom, width) + kPlayheadWidth / 2;
    return {centre - kPlayheadGrabWidth / 2, 0, kPlayheadGrabWidth, height};
}

double EditorTimelineGeometry::timeAtX(double contentX, double zoom, double projectDurationMs)
{
    if (zoom <= 0)
        return 0;
    // A non-positive zoom yields 0 instead of dividing by zero. Otherwise x is converted to ms and
    // held within the project, for example x = 340 at zoom 34 gives 10 000 ms.
    return std::clamp(contentX / zoom * 1000, 0.0, std::max(0.0, projectDurationMs));
}

EditorTimelineHit EditorTimelineGeometry::hitTest(const EditorProject &project, const QList<EditorClipJoin> &joins,
                                                  double positionMs, double zoom, QPointF point)
{
    using Kind = EditorTimelineHit::Kind;
    const double width = contentWidth(project._projectDurationMs(), zoom);
    const double height = contentHeight(project.textTrackCount, project.visualTrackCount);
    // Points outside the content return a none hit before any rectangle is built.
    if (point.x() < 0 || point.y() < 0 || point.x() >= width || point.y() >= height)
        return {};
    // The priority order is playhead, joins, visual blocks (handles before the body), text blocks,
    // then music. Within each kind, the loops run from last to first so that later items win on
    // overlap.
    if (playheadGrabRect(positionMs, zoom, width, height).contains(point))
        return {Kind::playhead, -1};
    for (qsizetype j = joins.size() - 1; j >= 0; --j) {
        if (joinRect(project, joins.at(j), zoom).contains(point))
            return {Kind::join, joins.at(j).laterIndex};
    }
    for (int i = static_cast<int>(project.visualClips.size()) - 1; i >= 0; --i) {
        const QRectF block = visualBlockRect(project, i, zoom);
        if (!block.contains(point))
            continue;
        // Handles lie inside the block, so they are tested only after the block contains the
        // point. Otherwise the body is reported.
        if (leftHandleRect(block).contains(point))
            return {Kind::visualHandleLeft, i};
        if (rightHandleRect(block).contains(point))
            return {Kind::visualHandleRight, i};
        return {Kind::visualBlock, i};
    }
    for (int i = static_cast<int>(project.textClips.size()) - 1; i >= 0; --i) {
        // Clips awaiting sync are not painted, so they cannot be hit either.
        if (!project.textClips.at(i).awaitingSync && textBlockRect(project, i, zoom).contains(point))
            return {Kind::textBlock, i};
    }
    const QList<QRectF> music = musicBlockRects(project, zoom);
    for (int i = static_cast<int>(music.size()) - 1; i >= 0; --i) {
        if (music.at(i).contains(point))
            return {Kind::musicBlock, i};
    }
    return {};
}

double EditorTimelineGeometry::maxScroll(double width, double viewportWidth)
{
    return std::max(0.0, width - viewportWidth);
}

double EditorTimelineGeometry::wheelScroll(double scroll, double delta, double width, double viewportWidth)
{
    return std::clamp(scroll + delta, 0.0, maxScroll(width, viewportWidth));
}

EditorTimelineZoom EditorTimelineGeometry::wheelZoom(double zoom, double delta, double scroll, double viewportWidth,
                                                     double projectDurationMs)
{
    // A delta of zero or more zooms out by 0.89, for example 34 becomes 30.26. A negative delta
    // zooms in by 1.12. The result is held between 12 and 140.
    const double next = std::clamp(zoom * (delta >= 0 ? kZoomOutFactor : kZoomInFactor), kMinZoom, kMaxZoom);
    if (std::abs(next - zoom) < kMinZoomChange)
        return {false, zoom, scroll};
    // This is the time in seconds at the viewport's centre. The new scroll puts that same time
    // back at the centre under the new zoom, clamped to the new content's range. For example, with
    // scroll 0, viewport 800 and zoom 34, the centre is 11.76 s; at 30.26 this gives 355.9 − 400,
    // which is clamped to 0.
    const double centreSeconds = (scroll + viewportWidth / 2) / zoom;
    const double limit = maxScroll(contentWidth(projectDurationMs, next), viewportWidth);
    return {true, next, std::clamp(centreSeconds * next - viewportWidth / 2, 0.0, limit)};
}
