/*
 * Drives a real EditorTimelineView over an EditorController with synthetic mouse and wheel events,
 * checking the widget's reactions against the numbers of EditorTimelineGeometry. Widget points are
 * content points shifted right by kLabelWidth and down by kHeaderHeight, or mapped with toWidget.
 * fill gives most slots the same 20 s project with two text rows, two visual rows and a song. The
 * slots cover screenshots, seeking and scrubbing through the playback state, wheel scrolling and
 * zooming, block selection, dragging, hover cursors, and adding a row from the label column.
 */
#include "editor/editor_controller.h"
#include "editor/editor_timeline_view.h"
#include "gui_test_support.h"
#include "ui/tavlo_theme.h"

#include <QApplication>
#include <QWheelEvent>
#include <QtTest>

using Geometry = EditorTimelineGeometry;

namespace {

// The id is the file path, so each test clip gets a distinct id.
VisualClip clip(VisualType type, const QString &file, double startMs, double lengthMs, int track)
{
    VisualClip c;
    c.id = file;
    c.file = file;
    c.type = type;
    c.track = track;
    c.timelineStartMs = startMs;
    c.trimEndMs = lengthMs;
    c.sourceDurationMs = lengthMs;
    return c;
}

// Sends a vertical wheel event with the given angle delta at a widget-local point; sendEvent
// delivers it at once, so the effect can be checked on the next line.
void wheel(QWidget &widget, QPointF at, int angleY, Qt::KeyboardModifiers modifiers)
{
    // The pixel delta is empty, so the view only has the angle delta to go on.
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class TestEditorTimelineView : public QObject
{
    Q_OBJECT

private:
    // Two text rows, two visual rows and music: 20 s long.
    static void fill(EditorProject &project)
    {
        project.ratio = ProjectRatio::shorts916;
        project.textTrackCount = 2;
        project.textTrackMuted = {false, false};
        project.visualTrackCount = 2;
        // The second visual row is muted.
        project.visualTrackMuted = {false, true};
        // The video on row 0 starts at 4 s, where the photo ends; the overlay on row 1 overlaps
        // both.
        project.visualClips = {clip(VisualType::image, QStringLiteral("/m/바다.jpg"), 0, 4000, 0),
                               clip(VisualType::video, QStringLiteral("/m/dance.mp4"), 4000, 6000, 0),
                               clip(VisualType::video, QStringLiteral("/m/overlay.mp4"), 2000, 5000, 1)};
        // The two text clips come from the project's own factory, one on each text row.
        project.textClips = {project._newTextClip(QStringLiteral("첫 번째 가사"), 500, 3500, 0),
                             project._newTextClip(QStringLiteral("두 번째 줄"), 5000, 9000, 1)};
        project.musicClips = {MusicClip{QStringLiteral("m1"), QStringLiteral("/m/song.mp3"), 20000}};
    }

private slots:
    void screenshot()
    {
        EditorController controller;
        fill(controller.project());
        // Visual 1 is selected before the view is built, so the screenshot shows a selected block.
        controller.project().selection.selectedVisuals = {1};
        controller.project().selection.selectedVisual = 1;
        controller.project().selection.type = TimelineSelectionType::visual;
        EditorTimelineView view(controller);
        view.resize(1100, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // grab renders the widget into a pixmap, which is saved and sampled.
        const QImage image = view.grab().toImage();
        QVERIFY(image.save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_timeline.png")));
        // The playhead at 0 is orange at the content's left edge, below the header.
        QCOMPARE(image.pixelColor(int(Geometry::kLabelWidth) + 1, 300), QColor::fromRgba(Geometry::kPlayheadColor));
        // Checks that the theme's base font has a glyph for a Hangul syllable.
        QVERIFY(QFontMetrics(TavloTheme::baseFont()).inFontUcs4(0xD0C0)); // 타

        // A second view over a default project captures the empty timeline.
        EditorController empty;
        EditorTimelineView emptyView(empty);
        emptyView.resize(1100, 320);
        QVERIFY(emptyView.grab().save(GuiTestSupport::screenshotDir() + QStringLiteral("editor_timeline_empty.png")));
    }

    void pressSeeksAndPlayheadScrubs()
    {
        EditorController controller;
        fill(controller.project());
        EditorTimelineView view(controller);
        view.resize(1100, 420);
        view.show();
        EditorPlaybackState &state = controller.playback().state();
        // The counter is read first so that exactly one seek request can be counted.
        const qint64 before = state.seekRequestCounter;
        // 340 px into the content at zoom 34 is 10 s; an empty spot of the ruler.
        const QPoint ruler(int(Geometry::kLabelWidth) + 340, int(Geometry::kHeaderHeight) + 10);
        // This point lies 10 pixels into the ruler, where nothing is hit, so the press seeks to
        // 340 / 34 = 10 s.
        QTest::mouseClick(&view, Qt::LeftButton, {}, ruler);
        QCOMPARE(state.seekRequestCounter, before + 1);
        QCOMPARE(state.pendingSeekTarget, std::optional<double>(10000));
        // QTRY waits for playback to reach the seek target and for the preview position to clear.
        QTRY_COMPARE(controller.playback()._projectPositionMs(), 10000.0);
        QTRY_VERIFY(!state.previewPositionMs);

        // Dragging the playhead by 34 px scrubs one second; releasing seeks there.
        const QPoint head(int(Geometry::kLabelWidth) + 340, int(Geometry::kHeaderHeight) + 20);
        // At 10 s the playhead's grab area covers x 340, so this press grabs the playhead and
        // starts a scrub at its time.
        QTest::mousePress(&view, Qt::LeftButton, {}, head);
        QCOMPARE(state.scrubPositionMs, std::optional<double>(10000));
        QTest::mouseMove(&view, head + QPoint(34, 0));
        QCOMPARE(state.scrubPositionMs, std::optional<double>(11000));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, head + QPoint(34, 0));
        // Releasing clears the scrub position and seeks to where the drag ended.
        QVERIFY(!state.scrubPositionMs);
        QTRY_COMPARE(controller.playback()._projectPositionMs(), 11000.0);
    }

    void wheelScrollsAndZooms()
    {
        EditorController controller;
        EditorTimelineView view(controller);
        view.resize(638, 270); // a 500-px track viewport
        view.show();
        const QPointF inside(Geometry::kLabelWidth + 100, 150);
        // Turning the wheel towards the user scrolls right.
        wheel(view, inside, -120, Qt::NoModifier);
        // Without Ctrl, one notch towards the user scrolls the content 100 pixels to the right.
        QCOMPARE(view.scrollX(), 100.0);
        // Ctrl: at zoom 12 a positive delta (zoom out) changes neither zoom nor scroll.
        controller.project().timelineZoom = 12;
        // Scroll is reset so that the unchanged zoom can be told apart from any scroll change.
        view.setScrollX(100);
        wheel(view, inside, -120, Qt::ControlModifier);
        QCOMPARE(controller.project().timelineZoom, 12.0);
        QCOMPARE(view.scrollX(), 100.0);
        // Zooming in keeps the centre time under the centre.
        wheel(view, inside, 120, Qt::ControlModifier);
        QCOMPARE(controller.project().timelineZoom, 12 * 1.12);
        // The centre was at 100 + 250 = 350 pixels at zoom 12; the new scroll keeps 350 / 12 s
        // under the centre at zoom 12 × 1.12.
        QCOMPARE(view.scrollX(), (350.0 / 12) * 12 * 1.12 - 250);
    }

    void blocksDragTrimAndCursor()
    {
        EditorController controller;
        fill(controller.project());
        EditorTimelineView view(controller);
        view.resize(1100, 420);
        view.show();
        EditorProject &project = controller.project();
        const QRectF block = Geometry::visualBlockRect(project, 1, 34); // the video at 4 s on VIDEO 1
        // toWidget turns content coordinates into widget coordinates, so presses land on the block
        // whatever the label and header sizes.
        const QPoint body = view.toWidget(block.center()).toPoint();
        const QPoint rightHandle = view.toWidget(Geometry::rightHandleRect(block).center()).toPoint();

        // Hovering a handle shows the horizontal resize cursor; the body goes back to the arrow.
        QTest::mouseMove(&view, rightHandle);
        QCOMPARE(view.cursor().shape(), Qt::SizeHorCursor);
        QTest::mouseMove(&view, body);
        QCOMPARE(view.cursor().shape(), Qt::ArrowCursor);

        // A tap selects the block.
        QTest::mouseClick(&view, Qt::LeftButton, {}, body);
        QTRY_COMPARE(controller.selectedVisualIndex(), 1);
        QCOMPARE(project.selection.selectedVisuals, QSet<int>{1});

        // A horizontal drag moves it by pixels / zoom.
        const double start = project.visualClips.at(1).timelineStartMs;
        // The 10-pixel move precedes the full 78-pixel one; 78 pixels at zoom 34 is about 2.29 s.
        QTest::mousePress(&view, Qt::LeftButton, {}, body);
        QTest::mouseMove(&view, body + QPoint(10, 0));
        QTest::mouseMove(&view, body + QPoint(78, 0));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, body + QPoint(78, 0));
        QTRY_VERIFY(project.visualClips.at(1).timelineStartMs > start);
        // The move is allowed to differ by up to 400 ms from the pixel arithmetic.
        QVERIFY(std::abs(project.visualClips.at(1).timelineStartMs - (start + 78 / 34.0 * 1000)) < 400); // within a snap

        // The label column's "+" of the visual group adds a row.
        const int rows = project.visualTrackCount;
        // Row tops are content coordinates, so the header height is added to get widget y.
        const double visualTop = Geometry::visualRowTop(project.textTrackCount, 0) + Geometry::kHeaderHeight;
        // x 80 falls in the label column, 32 pixels below the top of the first visual row.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(80, int(visualTop) + 32));
        QCOMPARE(project.visualTrackCount, rows + 1);
    }
};

// A full QApplication is needed because widgets are shown and grabbed.
QTEST_MAIN(TestEditorTimelineView)
#include "test_editor_timeline_view.moc"
