/*
 * Checks the pure pixel arithmetic of EditorTimelineGeometry, which maps a project's clips, play
 * time and zoom (pixels per second) to timeline rectangles, colours and hit results, and maps
 * pixels back to time. Two helpers build minimal photo and text clips. Each slot compares computed
 * values against worked numbers: content width, row tops, block and handle rectangles, colours,
 * hits, playhead position, wheel zoom and scroll. contentWidth, hits and wheel pair a _data table
 * with a slot that fetches one row and compares. Only hits needs an EditorController, which it
 * uses to derive the clip joins that hit testing takes as input.
 */
#include "editor/editor_controller.h"
#include "editor/editor_project.h"
#include "editor/editor_timeline_geometry.h"

#include <QtTest>

using Geometry = EditorTimelineGeometry;
using Kind = EditorTimelineHit::Kind;

namespace {

// Builds an image clip whose visible length is lengthMs by setting both the trim end and the
// source duration to it; the trim start keeps its default.
VisualClip photo(double startMs, double lengthMs, int track = 0)
{
    VisualClip clip;
    clip.file = QStringLiteral("/media/a.jpg");
    clip.type = VisualType::image;
    clip.track = track;
    clip.timelineStartMs = startMs;
    clip.trimEndMs = lengthMs;
    clip.sourceDurationMs = lengthMs;
    return clip;
}

// Builds a text clip spanning startMs to endMs on the given text row.
TextClip text(double startMs, double endMs, int track = 0)
{
    TextClip clip;
    clip.text = QStringLiteral("가사");
    clip.startMs = startMs;
    clip.endMs = endMs;
    clip.track = track;
    return clip;
}

} // namespace

class TestEditorTimelineGeometry : public QObject
{
    Q_OBJECT

private slots:
    void contentWidth_data()
    {
        QTest::addColumn<double>("durationMs");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("width");
        // An empty project still spans 60 s: 60 × 34 = 2040 pixels.
        QTest::newRow("empty at 34 covers 60 s") << 0.0 << 34.0 << 2040.0;
        // At zoom 12, 60 s would be only 720 pixels, yet 1000 is expected, so the width also has a
        // 1000-pixel floor.
        QTest::newRow("empty at 12 is the minimum") << 0.0 << 12.0 << 1000.0;
        // 90.2 s is taken as whole seconds rounded up, 91 × 34 = 3094, not 90.2 × 34.
        QTest::newRow("90.2 s rounds up to 91 s") << 90200.0 << 34.0 << 91 * 34.0;
        QTest::newRow("long project at 140") << 120000.0 << 140.0 << 120 * 140.0;
        // A 5 s project is still laid out over 60 s: 60 × 20 = 1200.
        QTest::newRow("short project keeps 60 s") << 5000.0 << 20.0 << 1200.0;
    }
    void contentWidth()
    {
        QFETCH(double, durationMs);
        QFETCH(double, zoom);
        QFETCH(double, width);
        QCOMPARE(Geometry::contentWidth(durationMs, zoom), width);
    }

    void rows()
    {
        // Rows are 67 pixels tall under a 28-pixel ruler, and the height counts text rows, visual
        // rows and one audio row: (1 + 1 + 1) × 67 + 28 = 229.
        QCOMPARE(Geometry::contentHeight(1, 1), 3 * 67 + 28.0);
        QCOMPARE(Geometry::contentHeight(2, 3), 6 * 67 + 28.0);
        QCOMPARE(Geometry::textRowTop(0), 28.0);
        QCOMPARE(Geometry::textRowTop(1), 95.0);
        // Visual rows follow all text rows, so with 2 text rows visual row 0 starts at 28 + 2 ×
        // 67; the audio row follows every visual row, 28 + (2 + 2) × 67.
        QCOMPARE(Geometry::visualRowTop(2, 0), 28 + 134.0);
        QCOMPARE(Geometry::visualRowTop(2, 1), 28 + 201.0);
        QCOMPARE(Geometry::audioRowTop(2, 2), 28 + 268.0);
    }

    void gridLines()
    {
        // At zoom 34 over 2040 pixels there is one line per second from 0 to 60 s inclusive, 61 in
        // all; seconds 0 and 60 are major and labelled, second 1 is minor and unlabelled.
        const QList<EditorTimelineGridLine> lines = Geometry::gridLines(2040, 34);
        QCOMPARE(lines.size(), 61);
        QCOMPARE(lines.at(0), (EditorTimelineGridLine{0, true, QStringLiteral("0:00")}));
        QCOMPARE(lines.at(1), (EditorTimelineGridLine{34, false, QString()}));
        QCOMPARE(lines.at(5).label, QStringLiteral("0:05"));
        QCOMPARE(lines.at(60), (EditorTimelineGridLine{2040, true, QStringLiteral("1:00")}));
        // Labels are minutes and two-digit seconds: 125 s becomes 2:05.
        QCOMPARE(Geometry::rulerLabel(125), QStringLiteral("2:05"));
    }

    void blocks()
    {
        // Blocks sit 7 pixels below their row top and are 53 pixels tall; the music clips have no
        // track field and share the single audio row.
        EditorProject project;
        project.textTrackCount = 2;
        project.textTrackMuted = {false, false};
        project.visualTrackCount = 2;
        project.visualTrackMuted = {false, false};
        project.visualClips = {photo(0, 1000), photo(2000, 10000, 1)};
        project.textClips = {text(1000, 1500, 1)};
        project.musicClips = {MusicClip{QStringLiteral("m1"), QStringLiteral("/a.mp3"), 1000},
                              MusicClip{QStringLiteral("m2"), QStringLiteral("/b.mp3"), 30000}};

        // A one-second photo is drawn at its 60-pixel minimum, wider than its 34 pixels of time.
        QCOMPARE(Geometry::visualBlockRect(project, 0, 34), QRectF(0, 28 + 134 + 7, 60, 53));
        // The photo at 2 s lasting 10 s gives x = 2 × 34 = 68 and width 10 × 34 = 340 on visual
        // row 1.
        QCOMPARE(Geometry::visualBlockRect(project, 1, 34), QRectF(68, 28 + 201 + 7, 340, 53));
        // The half-second text clip starts at 1 s (x 34) but is drawn 70 pixels wide, more than
        // its 17 pixels of time.
        QCOMPARE(Geometry::textBlockRect(project, 0, 34), QRectF(34, 95 + 7, 70, 53));
        // Music blocks are laid end to end by drawn width: the 1 s clip is drawn 80 wide, so the
        // 30 s clip starts at x 80 rather than 34, with width 30 × 34 = 1020.
        const QList<QRectF> music = Geometry::musicBlockRects(project, 34);
        QCOMPARE(music.size(), 2);
        QCOMPARE(music.at(0), QRectF(0, 28 + 268 + 7, 80, 53));
        QCOMPARE(music.at(1), QRectF(80, 28 + 268 + 7, 1020, 53));
        // Handles are 14-pixel strips at each end of a block: the right one starts at 68 + 340 −
        // 14 = 394.
        QCOMPARE(Geometry::leftHandleRect(QRectF(68, 10, 340, 53)), QRectF(68, 10, 14, 53));
        QCOMPARE(Geometry::rightHandleRect(QRectF(68, 10, 340, 53)), QRectF(394, 10, 14, 53));
    }

    void colours()
    {
        // Video on track 0 and images on track 4 use fixed colours; the video colour for track 3
        // is checked against blend below.
        QCOMPARE(Geometry::visualBlockColor(VisualType::video, 0), 0xffe7a86du);
        QCOMPARE(Geometry::visualBlockColor(VisualType::image, 4), 0xff7aa78du);
        // Track 3 is 3/7 of the way from orange to blue.
        QCOMPARE(Geometry::visualBlockColor(VisualType::video, 3), Geometry::blend(0xffe7a86d, 0xff7da2c8, 3.0 / 7));
        // blend mixes each channel separately; halfway from 0x00 to 0xff gives 0x80 in the blue
        // channel, alpha staying at 0xff.
        QCOMPARE(Geometry::blend(0xff000000, 0xff0000ff, 0.5), 0xff000080u);
        QCOMPARE(Geometry::visualBlockOpacity(5), 0.76);
        QCOMPARE(Geometry::musicBlockColor(5), 0xff7da2c8u);
        QCOMPARE(Geometry::musicBlockOpacity(4), 0.80);
        // A 21-pixel-wide block gets 4 wave strokes, the first at x 5, its half height following a
        // sine offset by one, scaled by 8 and raised by 5.
        const QList<Geometry::WaveStroke> strokes = Geometry::waveStrokes(21);
        QCOMPARE(strokes.size(), 4);
        QCOMPARE(strokes.at(0).x, 5.0);
        QCOMPARE(strokes.at(0).halfHeight, (std::sin(0.85) + 1) * 8 + 5);
    }

    void hits_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        // Rows: text 28..95, visual 95..162, audio 162..229. Clips 0 and 1 meet at 5 s (170 px).
        const double visualMid = 95 + 33.5;
        // At 10 s the playhead grab area spans 329.5 to 351.5, so x 348.5 hits the playhead even
        // though the later block (170 to 510) lies under it too.
        QTest::newRow("playhead grab area beats the block") << QPointF(10 * 34 - 1.5 + 2 + 10, visualMid) << int(Kind::playhead) << -1;
        // The join button is a 28-pixel square centred on the 170-pixel seam (156 to 184); x 183
        // also lies in clip 1's left handle, yet the join wins, reported with the index of clip 1.
        QTest::newRow("join button") << QPointF(170 + 13, visualMid) << int(Kind::join) << 1;
        // x 3 lies inside clip 0's 14-pixel left handle.
        QTest::newRow("left handle") << QPointF(3, visualMid) << int(Kind::visualHandleLeft) << 0;
        // Clip 1 ends at 170 + 340 = 510, so x 507 is in its right handle.
        QTest::newRow("right handle of the later block") << QPointF(170 + 340 - 3, visualMid) << int(Kind::visualHandleRight) << 1;
        QTest::newRow("block body") << QPointF(100, visualMid) << int(Kind::visualBlock) << 0;
        // y 98 is inside the visual row but within the 7-pixel inset above the block, so nothing
        // is hit.
        QTest::newRow("block inset is empty") << QPointF(100, 95 + 3) << int(Kind::none) << -1;
        // The text clip from 1 s to 3 s covers x 34 to 102 on the text row, which holds y 50.
        QTest::newRow("text") << QPointF(40, 50) << int(Kind::textBlock) << 0;
        // The 4 s music clip starts at x 0 on the audio row, which holds y 190.
        QTest::newRow("music") << QPointF(30, 190) << int(Kind::musicBlock) << 0;
        // y 10 falls in the 28-pixel ruler, which hit testing reports as none.
        QTest::newRow("ruler") << QPointF(100, 10) << int(Kind::none) << -1;
        // x 5000 lies past the 2040-pixel content, so nothing is hit.
        QTest::newRow("outside the content") << QPointF(5000, visualMid) << int(Kind::none) << -1;
    }
    void hits()
    {
        QFETCH(QPointF, point);
        QFETCH(int, kind);
        QFETCH(int, index);
        EditorController controller;
        EditorProject &project = controller.project();
        project.visualClips = {photo(0, 5000), photo(5000, 10000)};
        project.textClips = {text(1000, 3000)};
        project.musicClips = {MusicClip{QStringLiteral("m1"), QStringLiteral("/a.mp3"), 4000}};
        // Two clips on the same row that meet at 5 s produce exactly one join.
        const QList<EditorClipJoin> joins = controller._clipJoins();
        QCOMPARE(joins.size(), 1);
        // The join rectangle is a 28-pixel square centred on the seam (5 × 34 = 170) and on the
        // middle of the visual row (95 + 33.5).
        QCOMPARE(Geometry::joinRect(project, joins.at(0), 34), QRectF(170 - 14, 95 + 33.5 - 14, 28, 28));
        // 10000 is the playhead time in milliseconds, which makes the playhead take part in the
        // hit test.
        const EditorTimelineHit hit = Geometry::hitTest(project, joins, 10000, 34, point);
        QCOMPARE(int(hit.kind), kind);
        QCOMPARE(hit.index, index);
    }

    void playhead()
    {
        // 10 s at zoom 34 is 340 pixels, and the playhead x is 1.5 less; at 0 that would be −1.5
        // and at 60 s 2038.5, both clamped into 0 to 2036.
        QCOMPARE(Geometry::playheadX(10000, 34, 2040), 338.5);
        QCOMPARE(Geometry::playheadX(0, 34, 2040), 0.0);               // kept inside at the start
        QCOMPARE(Geometry::playheadX(60000, 34, 2040), 2036.0);        // and at the end
        // The grab rectangle is 22 pixels wide, centred at 340.5, and spans the full given height.
        QCOMPARE(Geometry::playheadGrabRect(10000, 34, 2040, 229), QRectF(340.5 - 11, 0, 22, 229));
        // timeAtX divides by zoom, so 340 / 34 = 10 s; x past the end clamps to the duration,
        // negative x clamps to 0.
        QCOMPARE(Geometry::timeAtX(340, 34, 60000), 10000.0);
        QCOMPARE(Geometry::timeAtX(5000, 34, 60000), 60000.0);
        QCOMPARE(Geometry::timeAtX(-5, 34, 60000), 0.0);
    }

    void wheel_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("scroll");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<double>("newZoom");
        QTest::addColumn<double>("newScroll");
        // 120 s project, viewport 500 px.
        QTest::newRow("at 12 a positive delta changes nothing") << 12.0 << 100.0 << 300.0 << false << 12.0 << 300.0;
        // A zero delta is treated as zooming out.
        QTest::newRow("a zero delta zooms out") << 34.0 << 0.0 << 0.0 << true << 34 * 0.89 << 0.0;
        // The time under the viewport centre stays put: the centre is 1000 + 250 = 1250 pixels at
        // zoom 34, rescaled to the new zoom, minus half the 500-pixel viewport.
        QTest::newRow("negative zooms in about the centre") << 34.0 << -100.0 << 1000.0 << true << 34 * 1.12
                                                            << (1250.0 / 34) * 34 * 1.12 - 250;
        QTest::newRow("at 140 zooming in changes nothing") << 140.0 << -1.0 << 50.0 << false << 140.0 << 50.0;
        // 130 × 1.12 = 145.6 is clamped to 140, and the centre pixel 250 is rescaled by 140 / 130.
        QTest::newRow("near 140 clamps to it") << 130.0 << -1.0 << 0.0 << true << 140.0 << (250.0 / 130) * 140 - 250;
        // 13 × 0.89 rounds past the floor to 12; the centred scroll 1310 / 13 × 12 − 250 ≈ 959
        // exceeds the last position 120 × 12 − 500 = 940, so it is clamped to 940.
        QTest::newRow("scroll kept in range") << 13.0 << 10.0 << 1060.0 << true << 12.0 << 1440.0 - 500;
    }
    void wheel()
    {
        QFETCH(double, zoom);
        QFETCH(double, delta);
        QFETCH(double, scroll);
        QFETCH(bool, changed);
        QFETCH(double, newZoom);
        QFETCH(double, newScroll);
        const EditorTimelineZoom step = Geometry::wheelZoom(zoom, delta, scroll, 500, 120000);
        QCOMPARE(step.changed, changed);
        QCOMPARE(step.zoom, newZoom);
        QCOMPARE(step.scroll, newScroll);
    }

    void wheelScroll()
    {
        // wheelScroll adds the delta to the scroll and clamps it to 0 through content width minus
        // viewport: 1500 + 500 becomes 2040 − 500 = 1540.
        QCOMPARE(Geometry::wheelScroll(100, 50, 2040, 500), 150.0);
        QCOMPARE(Geometry::wheelScroll(100, -500, 2040, 500), 0.0);
        QCOMPARE(Geometry::wheelScroll(1500, 500, 2040, 500), 1540.0);
        // When the content is narrower than the viewport, the scroll stays at 0.
        QCOMPARE(Geometry::wheelScroll(0, 100, 400, 500), 0.0);
    }

    void hints()
    {
        // Row 0 and the later rows get different hint texts, both for the visual group and for the
        // text group.
        QCOMPARE(Geometry::visualRowHint(0), QStringLiteral("사진이나 영상을 추가하세요."));
        QCOMPARE(Geometry::visualRowHint(1), QStringLiteral("겹쳐 표시할 화면 클립을 이 줄로 옮기세요."));
        QCOMPARE(Geometry::textRowHint(0), QStringLiteral("가사·텍스트를 추가하세요."));
        QCOMPARE(Geometry::textRowHint(2), QStringLiteral("겹쳐 표시할 텍스트를 이 줄로 옮기세요."));
    }
};

// No widget is created, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestEditorTimelineGeometry)
#include "test_editor_timeline_geometry.moc"
