/*
 * Exercises EditorProject as a plain value: tests construct it, optionally with an injected clock,
 * fill its public lists and counters directly, then call its underscore helpers and compare
 * results. Ids combine a clock stamp with a rising value, so a stuck clock still yields distinct
 * ids across every id kind. Timeline queries read the clip lists, track counts and per-row mute
 * lists together, and track removal rewrites those lists in place.
 */
#include "editor/editor_project.h"

#include <QSet>
#include <QTest>

// The editor project's defaults, ids, factories, derived lengths and targets, and row bookkeeping.
class TestEditorProject : public QObject
{
    Q_OBJECT

    static VisualClip clip(int track, double startMs, double visibleMs)
    {
        // Sets trimEndMs and sourceDurationMs to the same value so the source and the visible
        // length agree; other fields keep their defaults.
        VisualClip c;
        c.track = track;
        c.timelineStartMs = startMs;
        c.trimEndMs = visibleMs;
        c.sourceDurationMs = visibleMs;
        return c;
    }

private slots:
    void defaultsOfAnEmptyProject()
    {
        const EditorProject project;
        QVERIFY(!project.ratio);
        QCOMPARE(project.visualTrackCount, 1);
        // Each mute list holds one entry per row, matching the count of 1.
        QCOMPARE(project.visualTrackMuted, QList<bool>{false});
        QCOMPARE(project.textTrackCount, 1);
        QCOMPARE(project.textTrackMuted, QList<bool>{false});
        QCOMPARE(project.opacity, 100.0);
        QCOMPARE(project.textSize, 34.0);
        QCOMPARE(project.textY, 0.56);
        // Opaque white in AARRGGBB order, the order the file writes as "#AARRGGBB".
        QCOMPARE(project.textColor, 0xffffffffu);
        QCOMPARE(project.textAnimation, TextAnimation::fade);
        QVERIFY(project.textBold);
        QCOMPARE(project.timelineZoom, 34.0);
        QCOMPARE(project.bpm, 0.0);
        QCOMPARE(project.selection.type, TimelineSelectionType::none);
        // -1 marks no selection in each index field.
        QCOMPARE(project.selection.selectedVisual, -1);
        QCOMPARE(project.selection.selectedText, -1);
        QCOMPARE(project.selection.currentMusic, -1);
        QCOMPARE(project._projectDurationMs(), 0.0);
        QVERIFY(!project._targetForProjectMs(0));
        QCOMPARE(project._selectedVisual(), nullptr);
    }

    void idsStayUniqueWhenTheClockStandsStill()
    {
        // A clock that never advances; every id below must still be distinct.
        EditorProject project([] { return qint64(1700000000000000); });
        const MusicClip a = project._musicClip(QStringLiteral("/m/song.mp3"), 1000);
        const MusicClip b = project._musicClip(QStringLiteral("/m/song.mp3"), 1000);
        QVERIFY(a.id != b.id);
        QVERIFY(a.id.startsWith(QStringLiteral("1700000000000000_")));
        // With the clock unmoved, the next id uses one more than the last stamp handed out.
        QVERIFY(b.id.startsWith(QStringLiteral("1700000000000001_")));

        // The stamp keeps rising across kinds (library 2, timeline 3, … AI text 7), so all kinds
        // draw from one sequence.
        QVERIFY(project._libraryId(QStringLiteral("/a.jpg")).startsWith(QStringLiteral("library_1700000000000002_")));
        QVERIFY(project._timelineId(QStringLiteral("/a.jpg")).startsWith(QStringLiteral("timeline_1700000000000003_")));
        QCOMPARE(project._visualId(), QStringLiteral("visual_1700000000000004"));
        QCOMPARE(project._textId(), QStringLiteral("text_1700000000000005"));
        // Lyric and AI text ids append the given index after the stamp.
        QCOMPARE(project._lyricLineId(3), QStringLiteral("text_1700000000000006_3"));
        QCOMPARE(project._aiTextId(0), QStringLiteral("ai_text_1700000000000007_0"));
        // The same path hashes alike; a different one differently.
        const QString x = project._libraryId(QStringLiteral("/a.jpg")).section(QLatin1Char('_'), 2);
        const QString y = project._libraryId(QStringLiteral("/a.jpg")).section(QLatin1Char('_'), 2);
        const QString z = project._libraryId(QStringLiteral("/b.jpg")).section(QLatin1Char('_'), 2);
        QCOMPARE(x, y);
        QVERIFY(x != z);
    }

    void idsFollowAMovingClock()
    {
        qint64 now = 5000;
        EditorProject project([&now] { return now; });
        // Once the clock passes the last stamp used, ids take the clock value directly.
        QCOMPARE(project._visualId(), QStringLiteral("visual_5000"));
        now = 9000;
        QCOMPARE(project._visualId(), QStringLiteral("visual_9000"));
    }

    void importedClips()
    {
        EditorProject project;
        const VisualClip photo = project._libraryClip(QStringLiteral("/p.jpg"), VisualType::image, 0);
        QVERIFY(photo.id.startsWith(QStringLiteral("library_")));
        // Photos have no probed length, so 0 becomes a 10-second clip.
        QCOMPARE(photo.sourceDurationMs, 10000.0);
        QCOMPARE(photo.trimEndMs, 10000.0);
        QVERIFY(!photo.thumbnailLoading);
        QCOMPARE(photo.transitionIn, ClipTransition::fade);
        QCOMPARE(photo.transitionOut, ClipTransition::fade);
        QCOMPARE(photo.transitionInMs, 650.0);
        QCOMPARE(photo.effectStrength, 1.0);

        const VisualClip video = project._libraryClip(QStringLiteral("/v.mp4"), VisualType::video, 4321);
        QCOMPARE(video.sourceDurationMs, 4321.0);
        QCOMPARE(video.trimEndMs, 4321.0);
        // Only videos wait for a thumbnail.
        QVERIFY(video.thumbnailLoading);
        // A failed probe still imports, one second long.
        QCOMPARE(project._libraryClip(QStringLiteral("/v.mp4"), VisualType::video, 0).sourceDurationMs, 1000.0);
    }

    // A placed clip's effects depend on how many visual clips exist. The in effect repeats every
    // ten clips (fade at 0 and 10), and in these rows the out effect for count n equals the in
    // effect for n + 3, e.g. colorPulse is the seventh clip's out and the tenth clip's in.
    void placedClipEffectsFollowTheCount_data()
    {
        QTest::addColumn<int>("placedBefore");
        QTest::addColumn<ClipTransition>("in");
        QTest::addColumn<ClipTransition>("out");
        QTest::newRow("first") << 0 << ClipTransition::fade << ClipTransition::slideLeft;
        QTest::newRow("second") << 1 << ClipTransition::zoomIn << ClipTransition::slideRight;
        QTest::newRow("seventh") << 6 << ClipTransition::slideDown << ClipTransition::colorPulse;
        QTest::newRow("eighth: out wraps to the start") << 7 << ClipTransition::spin << ClipTransition::fade;
        QTest::newRow("tenth") << 9 << ClipTransition::colorPulse << ClipTransition::zoomOut;
        QTest::newRow("eleventh starts over") << 10 << ClipTransition::fade << ClipTransition::slideLeft;
    }

    void placedClipEffectsFollowTheCount()
    {
        QFETCH(int, placedBefore);
        QFETCH(ClipTransition, in);
        QFETCH(ClipTransition, out);
        EditorProject project;
        for (int i = 0; i < placedBefore; ++i)
            project.visualClips.append(clip(0, 0, 1000));
        // A second row is added; the placed clip lands on the top row, track 1.
        project._addVisualTrack();
        VisualClip library = project._libraryClip(QStringLiteral("/v.mp4"), VisualType::video, 7000);
        library.thumbnail = QStringLiteral("/t.jpg");
        // Length and thumbnail come from the library clip, and the id prefix switches from
        // library_ to timeline_.
        const VisualClip placed = project._placeLibraryClip(library, 2500);
        QVERIFY(placed.id.startsWith(QStringLiteral("timeline_")));
        QCOMPARE(placed.transitionIn, in);
        QCOMPARE(placed.transitionOut, out);
        QCOMPARE(placed.track, 1);
        QCOMPARE(placed.timelineStartMs, 2500.0);
        QCOMPARE(placed.trimEndMs, 7000.0);
        QCOMPARE(placed.thumbnail, QStringLiteral("/t.jpg"));
        QVERIFY(!placed.thumbnailLoading);
    }

    void splitSecondHalf()
    {
        EditorProject project;
        VisualClip video = clip(1, 3000, 0);
        video.type = VisualType::video;
        video.sourceDurationMs = 9000;
        video.trimStartMs = 1000;
        video.trimEndMs = 6000;
        video.transitionIn = ClipTransition::spin;
        // Split 2000 into the clip: the second half starts at 3000 + 2000 = 5000 on the timeline
        // and 1000 + 2000 = 3000 in the source, keeping trim end 6000.
        const VisualClip second = project._splitSecondHalf(video, 2000);
        QVERIFY(second.id.startsWith(QStringLiteral("visual_")));
        QCOMPARE(second.track, 1);
        QCOMPARE(second.timelineStartMs, 5000.0);
        QCOMPARE(second.trimStartMs, 3000.0);
        QCOMPARE(second.trimEndMs, 6000.0);
        QCOMPARE(second.sourceDurationMs, 9000.0);
        // The second half always gets fade in, whatever the original had; here spin becomes fade.
        QCOMPARE(second.transitionIn, ClipTransition::fade);

        // A photo has no source offset: splitting 5000 at 1500 leaves 3500 ms whose trim and
        // source both restart from 0.
        const VisualClip photo = project._splitSecondHalf(clip(0, 0, 5000), 1500);
        QCOMPARE(photo.trimStartMs, 0.0);
        QCOMPARE(photo.trimEndMs, 3500.0);
        QCOMPARE(photo.sourceDurationMs, 3500.0);
    }

    void durations()
    {
        EditorProject project;
        QCOMPARE(project._projectDurationMs(), 0.0);
        TextClip waiting;
        waiting.endMs = 99000;
        waiting.awaitingSync = true;
        project.textClips.append(waiting);
        // A text awaiting sync is left out of the length, even with end 99000.
        QCOMPARE(project._projectDurationMs(), 0.0);
        TextClip shown;
        shown.endMs = 4200;
        project.textClips.append(shown);
        QCOMPARE(project._textProjectDurationMs(), 4200.0);
        project.visualClips.append(clip(0, 2000, 300)); // shorter than a second: still one second
        // Visual end is start 2000 plus visible length raised to 1000.
        QCOMPARE(project._visualProjectDurationMs(), 3000.0);
        // Project length is the longest of the text, visual and music lengths.
        QCOMPARE(project._projectDurationMs(), 4200.0);
        project.musicClips = {MusicClip{QStringLiteral("a"), {}, 3000}, MusicClip{QStringLiteral("b"), {}, 2500}};
        // Music clips play one after another, so lengths add: 3000 + 2500.
        QCOMPARE(project._musicProjectDurationMs(), 5500.0);
        QCOMPARE(project._projectDurationMs(), 5500.0);
        QCOMPARE(project._musicProjectPositionMs(100), 0.0);
        project.selection.currentMusic = 1;
        // With the second clip current, position is the first clip's 3000 plus 100.
        QCOMPARE(project._musicProjectPositionMs(100), 3100.0);
    }

    void targets_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("localMs");
        // Clips: 0 row 0 [0, 4000); 1 row 0 [2000, 5000); 2 row 1 [3000, 4000); 3 row 0 [7000, 8000).
        QTest::newRow("before start") << -1.0 << -1 << 0.0;
        QTest::newRow("first clip") << 1000.0 << 0 << 1000.0;
        // Clips 0 and 1 share row 0 at 2500; the later list entry wins, 500 ms into it.
        QTest::newRow("same-row overlap: later in the list") << 2500.0 << 1 << 500.0;
        QTest::newRow("higher row wins") << 3500.0 << 2 << 500.0;
        // Ends are exclusive: clips 2 and 0 stop at 4000, leaving clip 1 at 4000 - 2000.
        QTest::newRow("higher row ends") << 4000.0 << 1 << 2000.0;
        QTest::newRow("gap") << 6000.0 << -1 << 0.0;
        QTest::newRow("last clip") << 7999.0 << 3 << 999.0;
        // The last clip ends at 8000 exclusive, so the end itself has no target.
        QTest::newRow("end") << 8000.0 << -1 << 0.0;
    }

    void targets()
    {
        QFETCH(double, t);
        QFETCH(int, index);
        QFETCH(double, localMs);
        EditorProject project;
        project._addVisualTrack();
        project.visualClips = {clip(0, 0, 4000), clip(0, 2000, 3000), clip(1, 3000, 1000), clip(0, 7000, 1000)};
        const std::optional<VisualTimelineTarget> target = project._targetForProjectMs(t);
        if (index < 0) {
            QVERIFY(!target);
            return;
        }
        QVERIFY(target);
        QCOMPARE(target->index, index);
        QCOMPARE(target->localMs, localMs);
    }

    void activeClipsAndTexts()
    {
        EditorProject project;
        project._addVisualTrack();
        project.visualClips = {clip(1, 0, 2000), clip(0, 0, 2000), clip(0, 500, 2000)};
        // At 1000 all three are active; row 0 clips come first in list order, then row 1.
        QCOMPARE(project._activeVisualIndexes(1000), (QList<int>{1, 2, 0}));

        project._addTextTrack();
        TextClip top;
        top.track = 1;
        top.endMs = 2000;
        TextClip bottom;
        bottom.endMs = 2000;
        TextClip waiting = bottom;
        waiting.awaitingSync = true;
        project.textClips = {top, bottom, waiting};
        // Texts order the same way, and the awaiting-sync copy is skipped.
        QCOMPARE(project._activeTextIndexes(1000), (QList<int>{1, 0}));
        // Text ends are exclusive too.
        QCOMPARE(project._activeTextIndexes(2000), QList<int>{});
        project.textTrackMuted[1] = true;
        QCOMPARE(project._activeTextIndexes(1000), QList<int>{1});
    }

    void selection()
    {
        EditorProject project;
        project.visualClips = {clip(0, 0, 1000)};
        project.selection.selectedVisual = 0;
        // Points into the list itself, not a copy.
        QCOMPARE(project._selectedVisual(), &project.visualClips.first());
        project.selection.selectedVisual = 1;
        // An index past the end yields nullptr.
        QCOMPARE(project._selectedVisual(), nullptr);
        project.selection.selectedTexts = {1, 2};
        project.selection.selectedMusic = {0};
        QCOMPARE(project._timelineSelectedCount(), 3);
    }

    void trackRemovalMovesClipsDown()
    {
        EditorProject project;
        // The only row cannot be removed; the call reports false.
        QVERIFY(!project._removeVisualTrack());
        project._addVisualTrack();
        project._addVisualTrack();
        project.visualTrackMuted = {false, true, true};
        project.visualClips = {clip(2, 100, 1000), clip(1, 200, 1000), clip(0, 300, 1000)};
        // The top row goes: its clips move down one row with start times kept, and the mute list
        // loses its last entry.
        QVERIFY(project._removeVisualTrack());
        QCOMPARE(project.visualTrackCount, 2);
        QCOMPARE(project.visualTrackMuted, (QList<bool>{false, true}));
        QCOMPARE(project.visualClips.at(0).track, 1);
        QCOMPARE(project.visualClips.at(0).timelineStartMs, 100.0);
        QVERIFY(project._removeVisualTrack());
        QCOMPARE(project.visualTrackCount, 1);
        QCOMPARE(project.visualTrackMuted, QList<bool>{false});
        for (const VisualClip &c : project.visualClips)
            QCOMPARE(c.track, 0);
        QVERIFY(!project._removeVisualTrack());

        project._addTextTrack();
        TextClip text;
        text.track = 1;
        project.textClips = {text};
        // Text rows follow the same rule: the row-1 text moves to row 0.
        QVERIFY(project._removeTextTrack());
        QCOMPARE(project.textClips.first().track, 0);
        QCOMPARE(project.textTrackMuted, QList<bool>{false});
    }

    void newTextsTakeTheStyle()
    {
        EditorProject project;
        project.textSize = 40;
        project.textY = -0.2;
        project.textColor = 0xffffd166;
        project.textAnimation = TextAnimation::glow;
        project.textBold = false;
        // New texts copy the project's current size, position, colour, animation and weight.
        const TextClip text = project._newTextClip(QStringLiteral("hi"), 100, 900, 0);
        QVERIFY(text.id.startsWith(QStringLiteral("text_")));
        QCOMPARE(text.fontSize, 40.0);
        QCOMPARE(text.y, -0.2);
        QCOMPARE(text.color, 0xffffd166u);
        QCOMPARE(text.animation, TextAnimation::glow);
        QVERIFY(!text.bold);
        // Background is a fixed translucent black, not taken from the project.
        QCOMPARE(text.backgroundColor, 0x99000000u);
        QVERIFY(!text.awaitingSync);
    }

    void fixedTables()
    {
        // Matching ignores case and directory.
        QCOMPARE(EditorProject::_visualTypeForPath(QStringLiteral("/a/B.JPEG")), VisualType::image);
        QCOMPARE(EditorProject::_visualTypeForPath(QStringLiteral("c.webm")), VisualType::video);
        QVERIFY(!EditorProject::_visualTypeForPath(QStringLiteral("c.gif")));
        QVERIFY(EditorProject::_isMusicPath(QStringLiteral("x.FLAC")));
        QVERIFY(!EditorProject::_isMusicPath(QStringLiteral("x.mp4")));
        // The ratio decides orientation: 9:16 Full HD is 1080 × 1920, 16:9 4K is 3840 × 2160.
        QCOMPARE(EditorProject::_frameSize(ProjectRatio::shorts916, EditorExportPreset::fullHd), QSize(1080, 1920));
        QCOMPARE(EditorProject::_frameSize(ProjectRatio::youtube169, EditorExportPreset::uhd4k), QSize(3840, 2160));
        QCOMPARE(EditorProject::_ratioCardCaption(ProjectRatio::shorts916), QStringLiteral("9:16 · 1080 × 1920"));
        QCOMPARE(EditorProject::_ratioCardTitle(ProjectRatio::youtube169), QStringLiteral("유튜브 가로 영상"));
        QCOMPARE(EditorProject::_presetSubtitle(ProjectRatio::shorts916, EditorExportPreset::uhd4k),
                 QStringLiteral("2160 × 3840 · H.264"));
        QCOMPARE(EditorProject::_presetSubtitle(ProjectRatio::youtube169, EditorExportPreset::fullHd),
                 QStringLiteral("1920 × 1080 · H.264"));
        QCOMPARE(EditorProject::_presetTitle(EditorExportPreset::uhd4k), QStringLiteral("4K"));
        QCOMPARE(EditorEnums::transitionLabel(ClipTransition::fade), QStringLiteral("페이드 인·아웃"));
        QCOMPARE(EditorEnums::transitionLabel(ClipTransition::colorPulse), QStringLiteral("컬러 펄스"));
        // Every transition has a name, so both tables stay the same length.
        QCOMPARE(EditorEnums::clipTransitionNames().size(), EditorEnums::clipTransitions().size());
    }
};

QTEST_GUILESS_MAIN(TestEditorProject)
#include "test_editor_project.moc"
