#include "editor/editor_headless_playback.h"
#include "editor/editor_project.h"

#include "test_await.h"

#include <QTest>

using TestAwait::await;

namespace {

VisualClip clip(EditorProject &project, VisualType type, double start, double trimStart, double trimEnd, int track = 0)
{
    VisualClip made = project._placeLibraryClip(project._libraryClip(QStringLiteral("/m/x"), type, trimEnd), start);
    made.track = track;
    made.trimStartMs = trimStart;
    made.trimEndMs = trimEnd;
    made.sourceDurationMs = trimEnd;
    return made;
}

} // namespace

// The headless preview: the seek's playlist walk and visual target, stale seeks, play and pause,
// and the project position it reports.
class TestEditorHeadlessPlayback : public QObject
{
    Q_OBJECT

private slots:
    void seekWalksThePlaylistAndOpensTheTarget()
    {
        EditorProject project;
        project.musicClips = {project._musicClip(QStringLiteral("a.mp3"), 3000), project._musicClip(QStringLiteral("b.mp3"), 4000)};
        project.visualClips = {clip(project, VisualType::video, 0, 1000, 5000), clip(project, VisualType::image, 5000, 0, 2000)};
        EditorHeadlessPlayback playback(project);
        await(playback._openMusicAtIndex(0, false));
        await(playback._seekProjectMs(4500.4));
        QCOMPARE(project.selection.currentMusic, 1); // the walk reached the second song
        QCOMPARE(playback.state().musicPositionMs, 1500.0);
        QCOMPARE(playback.state().loadedVisual, -1); // the gap between the clips
        QVERIFY(!playback.state().previewPositionMs);
        QCOMPARE(playback._projectPositionMs(), 4500.4);
        QCOMPARE(project.selection.selectedVisual, -1); // a seek does not select

        const int opens = playback.musicOpenCount();
        await(playback._seekProjectMs(5600));
        QCOMPARE(playback.musicOpenCount(), opens); // same song: the player only seeks
        QCOMPARE(playback.state().musicPositionMs, 2600.0);
        QCOMPARE(playback.state().loadedVisual, 1);
        QCOMPARE(playback.state().visualPositionMs, 600.0);

        await(playback._seekProjectMs(100000)); // clamped to the project
        QCOMPARE(playback._projectPositionMs(), 7000.0);
        QCOMPARE(playback.state().musicPositionMs, 4000.0);
        QCOMPARE(playback.state().loadedVisual, -1); // past the visuals: nothing shown

        await(playback._seekProjectMs(2000));
        QCOMPARE(project.selection.currentMusic, 0);
        QCOMPARE(playback.state().loadedVisual, 0);
        QCOMPARE(playback.state().visualPositionMs, 3000.0); // trimStart + 2000
    }

    void staleSeekStops()
    {
        EditorProject project;
        project.visualClips = {clip(project, VisualType::image, 0, 0, 4000)};
        EditorHeadlessPlayback playback(project);
        playback.state().seekRequestCounter = 5;
        playback.state().projectPlaying = true;
        await(playback._seekProjectMs(3000, 4));
        QVERIFY(!playback.state().previewPositionMs);
        QVERIFY(!playback.state().projectPlaying); // even a stale seek pauses
        QCOMPARE(playback.state().loadedVisual, -1);
        await(playback._seekProjectMs(3000, 5));
        QCOMPARE(playback.state().loadedVisual, 0);
        QCOMPARE(playback._projectPositionMs(), 3000.0);
    }

    void positionRules()
    {
        EditorProject project;
        project.visualClips = {clip(project, VisualType::video, 2000, 1000, 4000), clip(project, VisualType::image, 6000, 0, 3000)};
        EditorHeadlessPlayback playback(project);
        QCOMPARE(playback._projectPositionMs(), 0.0); // nothing selected
        await(playback._openVisualAtIndex(0, false, 2500, true));
        QCOMPARE(project.selection.selectedVisual, 0);
        QCOMPARE(playback._projectPositionMs(), 3500.0);
        await(playback._openVisualAtIndex(1, false, 9000, true));
        QCOMPARE(playback.state().visualPositionMs, 3000.0);
        QCOMPARE(playback._projectPositionMs(), 9000.0);
        playback.state().previewPositionMs = 50000;
        QCOMPARE(playback._projectPositionMs(), 9000.0); // clamped to the project
        playback.state().scrubPositionMs = 1234;
        QCOMPARE(playback._projectPositionMs(), 1234.0);
        await(playback._openVisualAtIndex(7, false)); // ignored
        QCOMPARE(project.selection.selectedVisual, 1);
    }

    void mutedRowsOpenSilent()
    {
        EditorProject project;
        project._addVisualTrack();
        project.visualTrackMuted = {false, true};
        project.visualClips = {clip(project, VisualType::video, 0, 0, 2000, 1), clip(project, VisualType::video, 0, 0, 2000, 0)};
        project.musicMuted = true;
        project.musicClips = {project._musicClip(QStringLiteral("a.mp3"), 3000)};
        EditorHeadlessPlayback playback(project);
        await(playback._openVisualAtIndex(0, true));
        QCOMPARE(playback.visualVolume(), 0);
        QVERIFY(playback.state().visualPlaying);
        await(playback._openVisualAtIndex(1, true, 1990)); // within 20 ms of its end: paused
        QCOMPARE(playback.visualVolume(), 100);
        QVERIFY(!playback.state().visualPlaying);
        await(playback._openMusicAtIndex(0, true, 250));
        QCOMPARE(playback.musicVolume(), 0);
        QCOMPARE(playback.state().musicPositionMs, 250.0);
        QVERIFY(playback.state().musicPlaying);
    }

    void playAndPause()
    {
        EditorProject project;
        project.musicClips = {project._musicClip(QStringLiteral("a.mp3"), 3000)};
        project.visualClips = {clip(project, VisualType::image, 0, 0, 3000)};
        EditorHeadlessPlayback playback(project);
        await(playback._toggleProjectPlay());
        QVERIFY(playback.state().projectPlaying);
        QCOMPARE(project.selection.currentMusic, 0); // no song was current: the first opens
        await(playback._toggleProjectPlay());
        QVERIFY(!playback.state().projectPlaying);
        QVERIFY(!playback.state().musicPlaying);

        // At the end: play starts again from 0.
        await(playback._seekProjectMs(2950));
        await(playback._toggleProjectPlay());
        QCOMPARE(playback.state().musicPositionMs, 0.0);
        QVERIFY(playback.state().projectPlaying);

        // A pending target from a timeline click: play starts there.
        playback._pauseProject();
        playback.state().pendingSeekTarget = 1200;
        await(playback._toggleProjectPlay());
        QVERIFY(!playback.state().pendingSeekTarget);
        QCOMPARE(playback.state().musicPositionMs, 1200.0);
        QVERIFY(playback.state().projectPlaying);
    }

    void followingDecisions()
    {
        EditorProject project;
        project._addVisualTrack();
        project.visualClips = {clip(project, VisualType::video, 0, 0, 2000),      // 0: 0 .. 2000
                               clip(project, VisualType::image, 3000, 0, 1000),   // 1: after a gap
                               clip(project, VisualType::image, 1998, 0, 1000),   // 2: 2 ms overlap
                               clip(project, VisualType::image, 1998, 0, 1000),   // 3: same start, later in the list
                               clip(project, VisualType::image, 2000, 0, 1000, 1), // 4: other row
                               clip(project, VisualType::image, 1990, 0, 1000)};  // 5: starts too early
        QCOMPARE(EditorPlayback::_nextClipOnTrack(project, 0), 2);
        QCOMPARE(EditorPlayback::_nextClipOnTrack(project, 1), -1);
        QCOMPARE(EditorPlayback::_nextClipOnTrack(project, 4), -1);
        QCOMPARE(EditorPlayback::_nextClipOnTrack(project, 9), -1);

        project.musicClips = {project._musicClip(QStringLiteral("a.mp3"), 3000), project._musicClip(QStringLiteral("b.mp3"), 0)};
        project.selection.currentMusic = 0;
        QVERIFY(!EditorPlayback::_musicBoundaryReached(project, 2879));
        QVERIFY(EditorPlayback::_musicBoundaryReached(project, 2880));
        project.selection.currentMusic = 1;
        QVERIFY(!EditorPlayback::_musicBoundaryReached(project, 5000)); // unknown length
    }

    void playWithoutMusic()
    {
        EditorProject project;
        project.visualClips = {clip(project, VisualType::video, 0, 0, 2000), clip(project, VisualType::image, 2000, 0, 2000)};
        EditorHeadlessPlayback playback(project);
        await(playback._toggleProjectPlay());
        QVERIFY(playback.state().projectPlaying);
        QCOMPARE(playback.state().loadedVisual, 0); // nothing selected: the first clip plays
        QVERIFY(playback.state().visualPlaying);
        await(playback._toggleProjectPlay());
        QVERIFY(!playback.state().visualPlaying);
        EditorProject empty;
        EditorHeadlessPlayback nothing(empty);
        await(nothing._toggleProjectPlay());
        QVERIFY(!nothing.state().projectPlaying);
    }
};

QTEST_GUILESS_MAIN(TestEditorHeadlessPlayback)
#include "test_editor_headless_playback.moc"
