/*
 * Paints the multi-track timeline and turns mouse and wheel input into playhead seeks, clip drags,
 * track edits and zoom. The widget has a fixed header strip, a label column on the left, and a
 * scrollable track area. toContent and toWidget convert between widget coordinates and the content
 * coordinates that EditorTimelineGeometry uses, via m_scrollX and m_scrollY. All layout and hit
 * testing go through that geometry class, and all edits go through the controller, whose change
 * signals trigger repaints. A press records the hit and picks a drag mode, each move applies its
 * delta, and release finishes the work in detached coroutines.
 */
#include "editor/editor_timeline_view.h"

#include "core/pc_coroutine.h"
#include "editor/editor_controller.h"
#include "editor/editor_display_format.h"
#include "ui/tavlo_theme.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using Geometry = EditorTimelineGeometry;

constexpr QRgb kPanelColor = 0xff15171c;
constexpr QRgb kLabelColumnColor = 0xff1b1e25;
constexpr QRgb kRowColor = 0xff1f232b;
constexpr QRgb kMutedText = 0xff8d94a3;

QColor argb(quint32 value, double opacity = 1)
{
    // The colour's own alpha is multiplied by the opacity. An opaque colour at 0.7 gets alpha 0.7,
    // and a colour already at alpha 0.5 gets 0.35.
    QColor color = QColor::fromRgba(value);
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QFont uiFont(double pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = TavloTheme::baseFont();
    // The pixel size is truncated to an int, so 10.9 becomes 10.
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setWeight(weight);
    return font;
}

enum class Icon { text, video, photo, audio, speaker, speakerMuted };

// Draws a small line icon inside r. save and restore keep the caller's pen, brush and render hints
// unchanged.
void paintIcon(QPainter &painter, Icon icon, const QRectF &r, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::text:
        painter.drawLine(QPointF(r.left() + 2, r.top() + 3), QPointF(r.right() - 2, r.top() + 3));
        painter.drawLine(QPointF(r.center().x(), r.top() + 3), QPointF(r.center().x(), r.bottom() - 2));
        break;
    case Icon::video:
        painter.drawRoundedRect(r.adjusted(1, 3, -5, -3), 2, 2);
        painter.drawLine(QPointF(r.right() - 5, r.center().y()), QPointF(r.right() - 1, r.top() + 4));
        painter.drawLine(QPointF(r.right() - 5, r.center().y()), QPointF(r.right() - 1, r.bottom() - 4));
        break;
    case Icon::photo:
        painter.drawRoundedRect(r.adjusted(1, 2, -1, -2), 2, 2);
        painter.drawLine(QPointF(r.left() + 3, r.bottom() - 4), QPointF(r.center().x(), r.center().y()));
        painter.drawLine(QPointF(r.center().x(), r.center().y()), QPointF(r.right() - 3, r.bottom() - 4));
        break;
    case Icon::audio:
        // Draws four bars evenly spaced across the width, alternating between 45 % and 80 % of the
        // height.
        for (int i = 0; i < 4; ++i) {
            const double x = r.left() + 2 + i * (r.width() - 4) / 3;
            const double h = (i % 2 ? 0.8 : 0.45) * r.height();
            painter.drawLine(QPointF(x, r.center().y() - h / 2), QPointF(x, r.center().y() + h / 2));
        }
        break;
    case Icon::speaker:
    case Icon::speakerMuted: {
        QPainterPath body;
        body.moveTo(r.left() + 2, r.center().y() - 3);
        body.lineTo(r.left() + 6, r.center().y() - 3);
        body.lineTo(r.left() + 10, r.top() + 2);
        body.lineTo(r.left() + 10, r.bottom() - 2);
        body.lineTo(r.left() + 6, r.center().y() + 3);
        body.lineTo(r.left() + 2, r.center().y() + 3);
        body.closeSubpath();
        painter.drawPath(body);
        if (icon == Icon::speakerMuted) {
            painter.drawLine(QPointF(r.right() - 6, r.center().y() - 3), QPointF(r.right() - 1, r.center().y() + 3));
            painter.drawLine(QPointF(r.right() - 6, r.center().y() + 3), QPointF(r.right() - 1, r.center().y() - 3));
        } else {
            // Qt arc angles are in sixteenths of a degree, so this draws a 120° arc from −60° to
            // +60°, opening to the right.
            painter.drawArc(QRectF(r.right() - 9, r.center().y() - 4, 6, 8), -60 * 16, 120 * 16);
        }
        break;
    }
    }
    painter.restore();
}

// Label-column controls of one row, in widget coordinates relative to the row's top.
QRectF speakerRect(double rowTop) { return {96, rowTop + 22, 18, 18}; }
// These x positions are widget coordinates, because the label column never scrolls sideways. Only
// the row top follows the vertical scroll.
QRectF addRect(double rowTop) { return {70, rowTop + 22, 20, 20}; }
QRectF removeRect(double rowTop) { return {48, rowTop + 22, 20, 20}; }

// The header's two buttons.
QRectF splitButtonRect(double width) { return {width - 250, 8, 64, 24}; }
// The header buttons are anchored to the widget's right edge, so they move when the widget is
// resized.
QRectF deleteButtonRect(double width) { return {width - 180, 8, 56, 24}; }

} // namespace

EditorTimelineView::EditorTimelineView(EditorController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("editorTimelineView"));
    // Mouse tracking delivers moves with no button held, which mouseMoveEvent needs to set the
    // cursor and tooltip on hover.
    setMouseTracking(true);
    setMinimumHeight(120);
    connect(&controller, &EditorController::projectChanged, this, [this] {
        // A project change can shrink the content through a shorter project, fewer rows or a new
        // zoom, so the scroll is clamped before repainting.
        clampScroll();
        update();
    });
    connect(&controller, &EditorController::selectionChanged, this, qOverload<>(&QWidget::update));
}

double EditorTimelineView::zoom() const
{
    // Without a controller, the view falls back to the default zoom so geometry calls still get a
    // positive value.
    return m_controller ? m_controller->project().timelineZoom : Geometry::kDefaultZoom;
}

QRectF EditorTimelineView::trackViewport() const
{
    // The track area lies right of the label column and below the header. Both sizes are floored
    // at zero for a widget smaller than those.
    return {Geometry::kLabelWidth, Geometry::kHeaderHeight, std::max(0.0, width() - Geometry::kLabelWidth),
            std::max(0.0, height() - Geometry::kHeaderHeight)};
}

QPointF EditorTimelineView::toContent(QPointF point) const
{
    // Content x and y start at the track area's top-left corner, shifted by the current scroll.
    // toWidget is the exact inverse.
    return {point.x() - Geometry::kLabelWidth + m_scrollX, point.y() - Geometry::kHeaderHeight + m_scrollY};
}

QPointF EditorTimelineView::toWidget(QPointF point) const
{
    return {point.x() + Geometry::kLabelWidth - m_scrollX, point.y() + Geometry::kHeaderHeight - m_scrollY};
}

void EditorTimelineView::setScrollX(double scroll)
{
    m_scrollX = scroll;
    // Any value is accepted here. The clamp then brings it into 0 .. maxScroll before the repaint.
    clampScroll();
    update();
}

void EditorTimelineView::clampScroll()
{
    if (!m_controller)
        return;
    const EditorProject &project = m_controller->project();
    const QRectF viewport = trackViewport();
    const double width = Geometry::contentWidth(project._projectDurationMs(), zoom());
    const double height = Geometry::contentHeight(project.textTrackCount, project.visualTrackCount);
    // Each scroll runs from 0 to content size minus viewport size, and is 0 when the content fits.
    m_scrollX = std::clamp(m_scrollX, 0.0, Geometry::maxScroll(width, viewport.width()));
    m_scrollY = std::clamp(m_scrollY, 0.0, std::max(0.0, height - viewport.height()));
}

void EditorTimelineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Widening or heightening the widget lowers the maximum scroll, so a stale offset is pulled
    // back in.
    clampScroll();
}

// --- Painting.

void EditorTimelineView::paintEvent(QPaintEvent *)
{
    if (!m_controller)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), argb(kPanelColor));
    // The tracks clip themselves to the viewport, the labels to their column, and the header fills
    // its strip. The header is painted last.
    paintTracks(painter);
    paintLabels(painter);
    paintHeader(painter);
}

void EditorTimelineView::paintHeader(QPainter &painter)
{
    const EditorProject &project = m_controller->project();
    painter.save();
    painter.fillRect(QRectF(0, 0, width(), Geometry::kHeaderHeight), argb(kPanelColor));
    painter.setPen(Qt::white);
    painter.setFont(uiFont(13, QFont::Bold));
    painter.drawText(QRectF(14, 0, 200, Geometry::kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("멀티 트랙 타임라인"));
    painter.setPen(argb(kMutedText));
    painter.setFont(uiFont(11));
    painter.drawText(QRectF(170, 0, 260, Geometry::kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("TEXT %1 · VIDEO %2 · AUDIO 1").arg(project.textTrackCount).arg(project.visualTrackCount));

    // Split is enabled only with exactly one selected item, and delete with at least one.
    // mousePressEvent tests the same conditions, so the look and the click agree.
    const int selected = project._timelineSelectedCount();
    auto button = [&](const QRectF &r, const QString &label, bool enabled) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? QColor(255, 255, 255, 30) : QColor(255, 255, 255, 10));
        painter.drawRoundedRect(r, 8, 8);
        painter.setPen(enabled ? QColor(Qt::white) : QColor(255, 255, 255, 90));
        painter.setFont(uiFont(11, QFont::DemiBold));
        painter.drawText(r, Qt::AlignCenter, label);
    };
    button(splitButtonRect(width()), QStringLiteral("자르기"), selected == 1);
    button(deleteButtonRect(width()), QStringLiteral("삭제"), selected > 0);
    painter.setPen(argb(Geometry::kPlayheadColor));
    painter.setFont(uiFont(12, QFont::Bold));
    painter.drawText(QRectF(width() - 112, 0, 100, Geometry::kHeaderHeight), Qt::AlignVCenter | Qt::AlignRight,
                     EditorDisplayFormat::_formatDurationMs(m_controller->playback()._projectPositionMs()));
    painter.restore();
}

void EditorTimelineView::paintLabels(QPainter &painter)
{
    const EditorProject &project = m_controller->project();
    painter.save();
    const QRectF column(0, Geometry::kHeaderHeight, Geometry::kLabelWidth, height() - Geometry::kHeaderHeight);
    painter.fillRect(column, argb(kLabelColumnColor));
    painter.setClipRect(column);
    // After this translate, row tops from the geometry class line up with the track rows. Only the
    // vertical scroll applies here.
    painter.translate(0, Geometry::kHeaderHeight - m_scrollY);

    struct Row
    {
        double top;
        QString label;
        Icon icon;
        QColor color;
        bool muted;
        bool add;
        bool remove;
    };
    QList<Row> rows;
    for (int r = 0; r < project.textTrackCount; ++r) {
        // The add button goes on the first row, and the remove button only on the last row when
        // there is more than one. A missing entry in textTrackMuted counts as not muted.
        rows.append({Geometry::textRowTop(r), QStringLiteral("TEXT %1").arg(r + 1), Icon::text, argb(Geometry::kTextColor),
                     project.textTrackMuted.value(r, false), r == 0, r == project.textTrackCount - 1 && project.textTrackCount > 1});
    }
    for (int r = 0; r < project.visualTrackCount; ++r) {
        rows.append({Geometry::visualRowTop(project.textTrackCount, r), QStringLiteral("VIDEO %1").arg(r + 1), Icon::video,
                     argb(Geometry::kVideoColor), project.visualTrackMuted.value(r, false), r == 0,
                     r == project.visualTrackCount - 1 && project.visualTrackCount > 1});
    }
    // The audio row is always a single row, with a mute toggle but no add or remove button.
    rows.append({Geometry::audioRowTop(project.textTrackCount, project.visualTrackCount), QStringLiteral("AUDIO"),
                 Icon::audio, argb(Geometry::kAudioColor), project.musicMuted, false, false});

    for (const Row &row : rows) {
        paintIcon(painter, row.icon, QRectF(12, row.top + 8, 16, 16), row.color);
        painter.setPen(row.color);
        painter.setFont(uiFont(11, QFont::Bold));
        painter.drawText(QRectF(34, row.top + 6, 100, 20), Qt::AlignVCenter | Qt::AlignLeft, row.label);
        paintIcon(painter, row.muted ? Icon::speakerMuted : Icon::speaker, speakerRect(row.top),
                  row.muted ? QColor(255, 120, 120) : QColor(255, 255, 255, 190));
        painter.setFont(uiFont(15, QFont::Bold));
        painter.setPen(QColor(255, 255, 255, 200));
        if (row.add)
            painter.drawText(addRect(row.top), Qt::AlignCenter, QStringLiteral("+"));
        if (row.remove)
            painter.drawText(removeRect(row.top), Qt::AlignCenter, QStringLiteral("−"));
    }
    painter.restore();
}

void EditorTimelineView::paintTracks(QPainter &painter)
{
    const EditorProject &project = m_controller->project();
    const double z = zoom();
    const double duration = project._projectDurationMs();
    const double width = Geometry::contentWidth(duration, z);
    const double height = Geometry::contentHeight(project.textTrackCount, project.visualTrackCount);
    const QRectF viewport = trackViewport();

    painter.save();
    painter.setClipRect(viewport);
    // After this translate, all drawing below uses content coordinates. visible is the part of the
    // content currently shown, used to skip off-screen lines and blocks.
    painter.translate(viewport.left() - m_scrollX, viewport.top() - m_scrollY);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF visible(m_scrollX, m_scrollY, viewport.width(), viewport.height());

    // Row backgrounds.
    const int rowCount = project.textTrackCount + project.visualTrackCount + 1;
    // Rows alternate between full and 0.8 opacity, with a 1 px gap above and below each row.
    for (int r = 0; r < rowCount; ++r)
        painter.fillRect(QRectF(0, Geometry::kRulerHeight + r * Geometry::kRowHeight + 1, width, Geometry::kRowHeight - 2),
                         argb(kRowColor, r % 2 ? 0.8 : 1));

    // Ruler and grid.
    QFont label = TavloTheme::baseFont();
    label.setPointSize(9);
    painter.setFont(label);
    for (const EditorTimelineGridLine &line : Geometry::gridLines(width, z)) {
        // The 40 px margin on the left keeps a label whose line has just scrolled out of view
        // readable.
        if (line.x < visible.left() - 40 || line.x > visible.right() + 1)
            continue;
        if (line.major) {
            painter.setPen(QPen(argb(Geometry::kGridColor, 0.78), 1));
            painter.drawLine(QPointF(line.x, 0), QPointF(line.x, height));
            painter.setPen(argb(kMutedText));
            painter.drawText(QPointF(line.x + 4, 4 + QFontMetricsF(label).ascent()), line.label);
        } else {
            painter.setPen(QPen(argb(Geometry::kGridColor, 0.35), 1));
            // Minor lines are short ticks inside the 28 px ruler only, from y 17 to 27.
            painter.drawLine(QPointF(line.x, 17), QPointF(line.x, 27));
        }
    }
    painter.setPen(QPen(argb(Geometry::kGridColor, 0.6), 1));
    // These separators sit at fixed heights, whatever the number of rows.
    for (const double y : Geometry::separatorYs())
        painter.drawLine(QPointF(0, y), QPointF(width, y));

    // Empty-row hints.
    painter.setFont(uiFont(11));
    painter.setPen(QColor(255, 255, 255, 90));
    auto hint = [&](double top, const QString &text) {
        // Hints are anchored to the visible left edge, so they stay in view while scrolling
        // sideways.
        painter.drawText(QRectF(visible.left() + 16, top, std::max(0.0, viewport.width() - 32), Geometry::kRowHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
    };
    for (int r = 0; r < project.textTrackCount; ++r) {
        // A text row whose only clips are awaiting sync counts as empty and gets the hint,
        // matching what is painted.
        const bool empty = std::none_of(project.textClips.cbegin(), project.textClips.cend(),
                                        [r](const TextClip &c) { return c.track == r && !c.awaitingSync; });
        if (empty)
            hint(Geometry::textRowTop(r), Geometry::textRowHint(r));
    }
    for (int r = 0; r < project.visualTrackCount; ++r) {
        const bool empty = std::none_of(project.visualClips.cbegin(), project.visualClips.cend(),
                                        [r](const VisualClip &c) { return c.track == r; });
        if (empty)
            hint(Geometry::visualRowTop(project.textTrackCount, r), Geometry::visualRowHint(r));
    }
    if (project.musicClips.isEmpty())
        hint(Geometry::audioRowTop(project.textTrackCount, project.visualTrackCount), Geometry::audioRowHint());

    const EditorSelection &selection = m_controller->selection();
    auto block = [&](const QRectF &r, quint32 color, double opacity, Icon icon, const QString &title,
                     const QString &subtitle, bool highlighted) {
        // Blocks entirely outside the visible content are skipped.
        if (!r.intersects(visible))
            return;
        if (highlighted) {
            // The glow: widening soft outlines around the block.
            for (int i = 4; i >= 1; --i) {
                painter.setPen(QPen(QColor(255, 255, 255, 18 * (5 - i)), i * 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(r, 10, 10);
            }
        }
        painter.setPen(highlighted ? QPen(Qt::white, 2) : QPen(Qt::NoPen));
        painter.setBrush(argb(color, opacity));
        painter.drawRoundedRect(r, 10, 10);
        paintIcon(painter, icon, QRectF(r.left() + 16, r.top() + 8, 15, 15), Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(uiFont(11, QFont::Bold));
        const QRectF titleRect(r.left() + 36, r.top() + 6, std::max(0.0, r.width() - 52), 18);
        painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetricsF(painter.font()).elidedText(title, Qt::ElideRight, titleRect.width()));
        painter.setPen(QColor(255, 255, 255, 200));
        painter.setFont(uiFont(10));
        const QRectF subRect(r.left() + 16, r.bottom() - 24, std::max(0.0, r.width() - 32), 18);
        painter.drawText(subRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetricsF(painter.font()).elidedText(subtitle, Qt::ElideRight, subRect.width()));
    };

    // Music blocks with their waveform behind the labels.
    const QList<QRectF> music = Geometry::musicBlockRects(project, z);
    for (int i = 0; i < music.size(); ++i) {
        const QRectF r = music.at(i);
        const MusicClip &clip = project.musicClips.at(i);
        painter.setPen(selection.selectedMusic.contains(i) ? QPen(Qt::white, 2) : QPen(Qt::NoPen));
        painter.setBrush(argb(Geometry::musicBlockColor(i), Geometry::musicBlockOpacity(i)));
        painter.drawRoundedRect(r, 10, 10);
        painter.setPen(QPen(QColor(255, 255, 255, 77), 1.4, Qt::SolidLine, Qt::RoundCap));
        for (const Geometry::WaveStroke &stroke : Geometry::waveStrokes(r.width())) {
            const double x = r.left() + stroke.x;
            painter.drawLine(QPointF(x, r.center().y() - stroke.halfHeight), QPointF(x, r.center().y() + stroke.halfHeight));
        }
        // A colour of 0 at opacity 0 makes block()'s fill transparent, so the tinted fill and
        // waveform drawn just above stay visible. block() adds only the icon, texts and highlight.
        block(r, 0, 0, Icon::audio, QFileInfo(clip.file).fileName(),
              EditorDisplayFormat::_formatDuration(clip.durationMs), selection.selectedMusic.contains(i));
    }

    // The painting order is music, text, visual clips, joins, then playhead. Later items are drawn
    // on top, which matches the hit-test priority.
    for (int i = 0; i < project.textClips.size(); ++i) {
        const TextClip &clip = project.textClips.at(i);
        if (clip.awaitingSync)
            continue;
        block(Geometry::textBlockRect(project, i, z), Geometry::kTextColor, Geometry::kTextBlockOpacity, Icon::text,
              clip.text.simplified(),
              EditorDisplayFormat::_formatDurationMs(clip.startMs) + QStringLiteral(" · T%1").arg(clip.track + 1),
              selection.selectedTexts.contains(i));
    }

    // The clip reported by snappedVisualIndex is highlighted as if it were selected.
    const int snapped = m_controller->snappedVisualIndex();
    for (int i = 0; i < project.visualClips.size(); ++i) {
        const VisualClip &clip = project.visualClips.at(i);
        const QRectF r = Geometry::visualBlockRect(project, i, z);
        block(r, Geometry::visualBlockColor(clip.type, clip.track), Geometry::visualBlockOpacity(clip.track),
              clip.type == VisualType::video ? Icon::video : Icon::photo, QFileInfo(clip.file).fileName(),
              EditorDisplayFormat::_formatDurationMs(clip.timelineStartMs) + QStringLiteral(" · V%1").arg(clip.track + 1),
              selection.selectedVisuals.contains(i) || i == snapped);
        // Trim handles.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 60));
        for (const QRectF &handle : {Geometry::leftHandleRect(r), Geometry::rightHandleRect(r)})
            painter.drawRoundedRect(handle.adjusted(4, 12, -4, -12), 2, 2);
    }

    for (const EditorClipJoin &join : m_controller->_clipJoins()) {
        const QRectF r = Geometry::joinRect(project, join, z);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(argb(0xff2a2f3a));
        painter.drawEllipse(r);
        painter.setFont(uiFont(16, QFont::Bold));
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("+"));
    }

    // The playhead.
    const double x = Geometry::playheadX(m_controller->playback()._projectPositionMs(), z, width);
    // The playhead runs the full content height, ruler included.
    painter.fillRect(QRectF(x, 0, Geometry::kPlayheadWidth, height), argb(Geometry::kPlayheadColor));
    painter.restore();
}

// --- Input.

void EditorTimelineView::mousePressEvent(QMouseEvent *event)
{
    // Only the left button is handled here. Other buttons, and presses without a controller, go to
    // QWidget.
    if (!m_controller || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    // In the header, only the two buttons respond, and only under the same enabled conditions that
    // paintHeader draws. Other header clicks do nothing.
    if (point.y() < Geometry::kHeaderHeight) {
        const int selected = m_controller->project()._timelineSelectedCount();
        if (splitButtonRect(width()).contains(point) && selected == 1)
            pcDetach(m_controller->_splitTimelineSelectionAtPlayhead(), QStringLiteral("EDITOR SPLIT"));
        else if (deleteButtonRect(width()).contains(point) && selected > 0)
            pcDetach(m_controller->_deleteTimelineSelection(), QStringLiteral("EDITOR DELETE"));
        return;
    }
    if (point.x() < Geometry::kLabelWidth) {
        handleLabelPress(point);
        return;
    }

    EditorProject &project = m_controller->project();
    const QPointF content = toContent(point);
    const double positionMs = m_controller->playback()._projectPositionMs();
    const EditorTimelineHit hit = Geometry::hitTest(project, m_controller->_clipJoins(), positionMs, zoom(), content);
    // The press point, clock and moved flag later decide between a tap and a drag, and give the
    // vertical velocity at release.
    m_pressPoint = m_lastPoint = point;
    m_dragClock.start();
    m_dragMoved = false;
    m_dragIndex = hit.index;

    using Kind = EditorTimelineHit::Kind;
    if (hit.kind == Kind::playhead) {
        m_drag = Drag::playhead;
        // Grabbing the playhead starts a scrub from the current position. No seek happens until
        // release.
        m_controller->playback().state().scrubPositionMs = positionMs;
        update();
        return;
    }

    // Any other press moves the playhead there at once; only the newest press's seek completes.
    const double pressedMs = Geometry::timeAtX(content.x(), zoom(), project._projectDurationMs());
    EditorPlaybackState &state = m_controller->playback().state();
    // The counter bump marks this press as the newest request. Clearing the scrub and setting the
    // preview show the pressed time at once, before the seek finishes.
    state.seekRequestCounter += 1;
    state.scrubPositionMs.reset();
    state.previewPositionMs = pressedMs;
    state.pendingSeekTarget = pressedMs;
    // The seek runs detached so the press returns at once, and the signal tells listeners about
    // the new time right away.
    pcDetach(seekFromPress(pressedMs), QStringLiteral("EDITOR SEEK"));
    emit seekRequested(pressedMs);

    switch (hit.kind) {
    case Kind::join:
        m_drag = Drag::none;
        // A join selects its boundary transition and starts no drag.
        m_controller->_selectClipBoundaryTransition(hit.index);
        break;
    case Kind::visualHandleLeft:
        m_drag = Drag::trimLeft;
        break;
    case Kind::visualHandleRight:
        m_drag = Drag::trimRight;
        break;
    case Kind::visualBlock:
        m_drag = Drag::moveVisual;
        break;
    case Kind::textBlock:
        m_drag = Drag::moveText;
        break;
    case Kind::musicBlock:
        m_drag = Drag::none;
        // A music block is only selected. It cannot be dragged or trimmed.
        pcDetach(m_controller->_selectTimelineAudio(hit.index), QStringLiteral("EDITOR SELECT"));
        break;
    case Kind::none:
    case Kind::playhead:
        m_drag = Drag::none;
        break;
    }
    update();
}

QCoro::Task<void> EditorTimelineView::seekFromPress(double projectMs)
{
    // The counter is read before the await, so this seek carries the value this press set. A later
    // press raises the counter above it.
    QPointer<EditorController> controller = m_controller;
    if (!controller)
        co_return;
    const qint64 request = controller->playback().state().seekRequestCounter;
    co_await pcGuarded(controller.data(), controller->playback()._seekProjectMs(projectMs, request));
}

void EditorTimelineView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_controller)
        return;
    const QPointF point = event->position();
    // With no drag active, a move only updates the hover cursor and tooltip. Points outside the
    // track area count as a none hit.
    if (m_drag == Drag::none) {
        // The resize cursor over trim handles.
        const EditorTimelineHit hit =
            point.x() >= Geometry::kLabelWidth && point.y() >= Geometry::kHeaderHeight
                ? Geometry::hitTest(m_controller->project(), m_controller->_clipJoins(),
                                    m_controller->playback()._projectPositionMs(), zoom(), toContent(point))
                : EditorTimelineHit{};
        const bool handle = hit.kind == EditorTimelineHit::Kind::visualHandleLeft ||
                            hit.kind == EditorTimelineHit::Kind::visualHandleRight;
        setCursor(handle ? Qt::SizeHorCursor : Qt::ArrowCursor);
        if (hit.kind == EditorTimelineHit::Kind::join)
            setToolTip(QStringLiteral("클립 경계 전환 효과"));
        else
            setToolTip(QString());
        return;
    }
    const double dx = point.x() - m_lastPoint.x();
    m_lastPoint = point;
    // Once the pointer strays more than 3 px from the press point on either axis, the gesture
    // counts as a drag for the rest of the press.
    if (std::abs(point.x() - m_pressPoint.x()) > 3 || std::abs(point.y() - m_pressPoint.y()) > 3)
        m_dragMoved = true;
    // Each move's x delta is converted to ms, for example 17 px at zoom 34 is 500 ms.
    const double deltaMs = dx / zoom() * 1000;
    switch (m_drag) {
    case Drag::playhead: {
        EditorPlaybackState &state = m_controller->playback().state();
        const double duration = m_controller->project()._projectDurationMs();
        // Scrubbing accumulates deltas and clamps the result to 0 .. duration. The seek waits for
        // release.
        state.scrubPositionMs = std::clamp(state.scrubPositionMs.value_or(0) + deltaMs, 0.0, duration);
        update();
        break;
    }
    case Drag::moveVisual:
        // A visual clip moves only after the 3 px threshold, so a small wobble stays a tap. Trims
        // apply from the first move.
        if (m_dragMoved)
            m_controller->_moveVisualClipOnTimeline(m_dragIndex, deltaMs);
        break;
    case Drag::trimLeft:
        m_controller->_resizeVisualClipLeft(m_dragIndex, deltaMs);
        break;
    case Drag::trimRight:
        m_controller->_resizeVisualClipRight(m_dragIndex, deltaMs);
        break;
    // Text clips ignore horizontal movement. They change track only on release.
    case Drag::moveText:
    case Drag::none:
        break;
    }
}

void EditorTimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_controller || event->button() != Qt::LeftButton)
        return;
    const Drag drag = m_drag;
    // The drag mode is reset before the asynchronous finish starts, so any further move is treated
    // as hover.
    m_drag = Drag::none;
    // The elapsed time is floored at 1 ms to avoid dividing by zero. Velocity is in pixels per
    // second, positive downwards, for example 60 px in 0.2 s gives 300.
    const double seconds = std::max(0.001, static_cast<double>(m_dragClock.elapsed()) / 1000);
    const double verticalVelocity = (event->position().y() - m_pressPoint.y()) / seconds;
    if (drag == Drag::playhead) {
        pcDetach(finishScrub(), QStringLiteral("EDITOR SCRUB"));
        return;
    }
    // A tap passes a velocity of 0, so it never triggers a track change.
    pcDetach(finishDrag(drag, m_dragIndex, m_dragMoved ? verticalVelocity : 0), QStringLiteral("EDITOR DRAG"));
}

QCoro::Task<void> EditorTimelineView::finishScrub()
{
    QPointer<EditorController> controller = m_controller;
    EditorPlaybackState &state = controller->playback().state();
    // Without a scrub value, the current position is used, so the seek goes to where the playhead
    // already is.
    const double target = state.scrubPositionMs.value_or(controller->playback()._projectPositionMs());
    state.scrubPositionMs.reset();
    state.previewPositionMs = target;
    state.pendingSeekTarget = target;
    emit seekRequested(target);
    co_await pcGuarded(controller.data(), controller->playback()._seekProjectMs(target));
}

QCoro::Task<void> EditorTimelineView::finishDrag(Drag drag, int index, double verticalVelocity)
{
    QPointer<EditorController> controller = m_controller;
    const bool tap = !m_dragMoved;
    switch (drag) {
    case Drag::moveVisual:
        if (tap) {
            // A tap selects the clip. A drag commits the move and then lets the vertical velocity
            // choose the track change.
            co_await pcGuarded(controller.data(), controller->_selectTimelineVisual(index));
        } else {
            controller->_finishMovingVisualClip();
            controller->_moveVisualClipTrack(index, verticalVelocity);
        }
        break;
    case Drag::trimLeft:
    case Drag::trimRight:
        if (tap)
            co_await pcGuarded(controller.data(), controller->_selectTimelineVisual(index));
        else
            co_await pcGuarded(controller.data(), controller->_finishVisualTrim(index));
        break;
    case Drag::moveText:
        if (tap)
            co_await pcGuarded(controller.data(), controller->_selectTimelineText(index));
        else
            controller->_moveTextClipTrack(index, verticalVelocity);
        break;
    case Drag::playhead:
    case Drag::none:
        break;
    }
}

void EditorTimelineView::handleLabelPress(QPointF point)
{
    EditorProject &project = m_controller->project();
    // Only y is converted to content coordinates; x is used as it is, because the label column
    // does not scroll sideways. The button conditions repeat the ones in paintLabels.
    const double y = point.y() - Geometry::kHeaderHeight + m_scrollY;
    for (int r = 0; r < project.textTrackCount; ++r) {
        const double top = Geometry::textRowTop(r);
        if (speakerRect(top).contains(point.x(), y))
            return m_controller->_toggleTextTrackMute(r);
        if (r == 0 && addRect(top).contains(point.x(), y))
            return m_controller->_addTextTrack();
        if (r == project.textTrackCount - 1 && r > 0 && removeRect(top).contains(point.x(), y))
            return m_controller->_removeTextTrack();
    }
    for (int r = 0; r < project.visualTrackCount; ++r) {
        const double top = Geometry::visualRowTop(project.textTrackCount, r);
        if (speakerRect(top).contains(point.x(), y))
            return m_controller->_toggleVisualTrackMute(r);
        if (r == 0 && addRect(top).contains(point.x(), y))
            return m_controller->_addVisualTrack();
        if (r == project.visualTrackCount - 1 && r > 0 && removeRect(top).contains(point.x(), y))
            return m_controller->_removeVisualTrack();
    }
    // The audio row has only its mute toggle.
    if (speakerRect(Geometry::audioRowTop(project.textTrackCount, project.visualTrackCount)).contains(point.x(), y))
        m_controller->_toggleAudioTrackMute();
}

void EditorTimelineView::wheelEvent(QWheelEvent *event)
{
    if (!m_controller) {
        QWidget::wheelEvent(event);
        return;
    }
    // A wheel turned towards the user scrolls right and zooms out.
    // (one notch, 120 units, scrolls 100 pixels).
    const double delta = event->pixelDelta().isNull() ? -event->angleDelta().y() * 100.0 / 120 : -event->pixelDelta().y();
    if (event->position().x() < Geometry::kLabelWidth) {
        // Over the row labels the wheel scrolls the rows (labels and tracks together): the track
        // area's wheel scrolls sideways, and more rows than the panel holds must stay reachable.
        m_scrollY += delta;
        // The clamp keeps the vertical scroll between 0 and content height minus viewport height.
        clampScroll();
        update();
        event->accept();
        return;
    }
    EditorProject &project = m_controller->project();
    const QRectF viewport = trackViewport();
    const double duration = project._projectDurationMs();
    if (event->modifiers() & Qt::ControlModifier) {
        const EditorTimelineZoom step = Geometry::wheelZoom(project.timelineZoom, delta, m_scrollX, viewport.width(), duration);
        if (step.changed) {
            // The zoom is stored in the project and announced through notifyProjectChanged. The
            // projectChanged handler then clamps the scroll and repaints.
            project.timelineZoom = step.zoom;
            m_scrollX = step.scroll;
            m_controller->notifyProjectChanged();
        }
    } else {
        // A plain wheel changes only this view's scroll, so a repaint is enough.
        m_scrollX = Geometry::wheelScroll(m_scrollX, delta, Geometry::contentWidth(duration, project.timelineZoom),
                                          viewport.width());
        update();
    }
    event->accept();
}
