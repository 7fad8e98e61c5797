// The preview's playback on real players over media made by FFmpeg: opens, seeks, following the
// music, the end of a row without music, the photo sequence, stale timeline seeks and volumes.
#include "editor_test_clips.h"
#include "editor_test_media.h"
#include "test_await.h"

#include "editor/editor_controller.h"
#include "editor/editor_project.h"
#include "editor/editor_qt_playback.h"
#include "core/pc_coroutine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

using EditorTestClips::visual;

namespace {

// Builds controller options whose factory gives every project a real EditorQtPlayback in the
// chosen audio mode. The lambda copies the mode by value, so the options stay valid after this
// call returns.
EditorController::Options playbackOptions(TavloMediaPlayer::Audio audio)
{
    EditorController::Options options;
    options.playbackFactory = [audio](EditorProject &project) -> std::unique_ptr<EditorPlayback> {
        return std::make_unique<EditorQtPlayback>(project, audio);
    };
    return options;
}

// Sets both the id and the file to the path. The tests pass the same length the file was generated
// with (1.5 s becomes 1500), so clip length and real media agree.
MusicClip song(const QString &file, qint64 durationMs)
{
    MusicClip clip;
    clip.id = file;
    clip.file = file;
    clip.durationMs = durationMs;
    return clip;
}

} // namespace

// Each test gets a fresh controller from init() and loses it in cleanup(), so player state never
// carries from one test into the next; the media files are shared and made once.
class TestEditorQtPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openAtLocalTimeShowsThatFrame();
    void musicGapPausesTheVisualAndOpensTheNextClip();
    void overlappingRowsLoadTheHigherRow();
    void rowWithoutMusicStopsAtItsLastClip();
    void photosPlayInListOrderAndStop();
    void playAtTheEndStartsFromZero();
    void twoQuickPressesCompleteOnlyTheSecond();
    void removingTheCurrentSongOpensTheNextPaused();
    void mutedRowSetsVolumeZero();
    void withoutAudioDeviceMusicPlaysToItsEnd();

private:
    // The static_cast holds only because every controller here is built from playbackOptions(),
    // whose factory makes an EditorQtPlayback; a controller built any other way would make this
    // cast invalid.
    EditorQtPlayback &playback() { return static_cast<EditorQtPlayback &>(m_controller->playback()); }
    EditorProject &project() { return m_controller->project(); }

    // Owns the generated media for the whole run; every path below points inside it, and the files
    // are written once in initTestCase().
    QTemporaryDir m_dir;
    QString m_video4;   // 4 s
    QString m_videoA;   // 1 s
    QString m_videoB;   // 1 s
    QString m_song1;    // 1.5 s
    QString m_song2;    // 1.5 s
    QString m_song3;    // 3 s
    QString m_photo;
    std::unique_ptr<EditorController> m_controller;
};

// Generates every clip, song and photo once before any test; a failed generation aborts the run,
// since no test could open its media.
void TestEditorQtPlayback::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_video4 = m_dir.filePath(QStringLiteral("four.mp4"));
    m_videoA = m_dir.filePath(QStringLiteral("a.mp4"));
    m_videoB = m_dir.filePath(QStringLiteral("b.mp4"));
    m_song1 = m_dir.filePath(QStringLiteral("one.wav"));
    m_song2 = m_dir.filePath(QStringLiteral("two.wav"));
    m_song3 = m_dir.filePath(QStringLiteral("three.wav"));
    m_photo = m_dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(EditorTestMedia::makeVideo(m_video4, 4));
    QVERIFY(EditorTestMedia::makeVideo(m_videoA, 1));
    QVERIFY(EditorTestMedia::makeVideo(m_videoB, 1));
    QVERIFY(EditorTestMedia::makeSong(m_song1, 1.5, 330));
    QVERIFY(EditorTestMedia::makeSong(m_song2, 1.5, 440));
    QVERIFY(EditorTestMedia::makeSong(m_song3, 3, 550));
    QVERIFY(EditorTestMedia::makePhoto(m_photo, QStringLiteral("red")));
}

// System audio is the default; the silent-device test replaces this controller with its own.
void TestEditorQtPlayback::init()
{
    m_controller = std::make_unique<EditorController>(playbackOptions(TavloMediaPlayer::Audio::System));
    project().ratio = ProjectRatio::youtube169;
}

void TestEditorQtPlayback::cleanup()
{
    // Dropping the controller here tears down its players before the next init() builds new ones.
    m_controller.reset();
}

void TestEditorQtPlayback::openAtLocalTimeShowsThatFrame()
{
    project().visualClips = {visual(VisualType::video, m_video4, 0, 0, 0, 4000)};
    // Opens clip 0 paused at 2000 ms into the clip, so the position and the shown frame can be
    // checked without playback moving them.
    TestAwait::await(playback()._openVisualAtIndex(0, false, 2000.0));
    QCOMPARE(playback().state().loadedVisual, 0);
    QCOMPARE(playback().state().visualPositionMs, 2000.0);
    QVERIFY(!playback().visualPlayer().isPlaying());
    QVideoSink *sink = playback().visualPlayer().videoSink();
    // The first frame shown after the open is the one at 2.0 s, not the file's first frame.
    QTRY_VERIFY_WITH_TIMEOUT(sink->videoFrame().isValid() && sink->videoFrame().startTime() >= 1960000, 10000);
    QVERIFY(sink->videoFrame().startTime() < 2200000);
}

// A 3 s song runs under two 1 s clips with a one-second hole between them. While the music is
// inside that hole the visual player must be stopped with nothing loaded, and once the music
// reaches the second clip it is loaded.
void TestEditorQtPlayback::musicGapPausesTheVisualAndOpensTheNextClip()
{
    project().musicClips = {song(m_song3, 3000)};
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000),
                             visual(VisualType::video, m_videoB, 0, 2000, 0, 1000)};
    bool pausedInGap = false;
    bool openedSecond = false;
    connect(&playback(), &EditorQtPlayback::changed, this, [&] {
        // Converts the music player's position into project time, so the checks below compare
        // against timeline positions.
        const double at = project()._musicProjectPositionMs(playback().state().musicPositionMs);
        // The 1150 to 1850 window keeps 150 ms away from both clip edges, so opening and closing
        // near a boundary does not trip the check.
        if (at > 1150 && at < 1850 && playback().state().projectPlaying)
            pausedInGap = pausedInGap || (!playback().visualPlayer().isPlaying() && playback().state().loadedVisual == -1);
        if (playback().state().loadedVisual == 1 && at >= 1900)
            openedSecond = true;
    });
    TestAwait::await(playback()._toggleProjectPlay());
    QVERIFY(playback().state().projectPlaying);
    QTRY_VERIFY_WITH_TIMEOUT(pausedInGap, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(openedSecond, 10000);
    QCOMPARE(playback().visualPlayer().source(), QUrl::fromLocalFile(m_videoB));
    // Project play must end on its own once the 3 s song is over.
    QTRY_VERIFY_WITH_TIMEOUT(!playback().state().projectPlaying, 10000);
}

// Both rows cover 500 ms; the seek must choose the clip on row 1, and it must clear the preview
// position when it completes.
void TestEditorQtPlayback::overlappingRowsLoadTheHigherRow()
{
    project().visualTrackCount = 2;
    project().visualTrackMuted = {false, false};
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000),
                             visual(VisualType::video, m_videoB, 1, 0, 0, 1000)};
    TestAwait::await(playback()._seekProjectMs(500));
    QCOMPARE(playback().state().loadedVisual, 1);
    QCOMPARE(playback().visualPlayer().source(), QUrl::fromLocalFile(m_videoB));
    QVERIFY(!playback().state().previewPositionMs);
}

// Row 0 holds two 1 s clips back to back and row 1 one 4 s clip, with no music. Playing from a
// selected row 0 clip must load only clips 0 and 1, move the selection along, and stop without
// ever loading the 4 s clip (index 2).
void TestEditorQtPlayback::rowWithoutMusicStopsAtItsLastClip()
{
    project().visualTrackCount = 2;
    project().visualTrackMuted = {false, false};
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000),
                             visual(VisualType::video, m_videoB, 0, 1000, 0, 1000),
                             visual(VisualType::video, m_video4, 1, 0, 0, 4000)};
    QList<int> loaded;
    // Records each change of loaded clip once, skipping repeats and the unloaded state (-1), so
    // the list shows the order in which clips were opened.
    connect(&playback(), &EditorQtPlayback::changed, this, [&] {
        const int index = playback().state().loadedVisual;
        if (index >= 0 && (loaded.isEmpty() || loaded.last() != index))
            loaded.append(index);
    });
    // The selection is set before playing so the row of clip 0 is the one followed.
    m_controller->project().selection.selectedVisual = 0;
    m_controller->project().selection.selectedVisuals = {0};
    TestAwait::await(playback()._openVisualAtIndex(0, false));
    TestAwait::await(playback()._toggleProjectPlay());
    QVERIFY(playback().state().projectPlaying);
    QTRY_VERIFY_WITH_TIMEOUT(!playback().state().projectPlaying, 15000);
    QCOMPARE(loaded, (QList<int>{0, 1}));
    QCOMPARE(m_controller->selectedVisualIndex(), 1);
    QTRY_VERIFY(!playback().visualPlayer().isPlaying());
}

// Three one-second photos back to back with no music: play must select each in list order and stop
// at the end. The local position then ends at 1000, the last photo's full length, and the project
// position at 3000.
void TestEditorQtPlayback::photosPlayInListOrderAndStop()
{
    project().visualClips = {visual(VisualType::image, m_photo, 0, 0, 0, 1000),
                             visual(VisualType::image, m_photo, 0, 1000, 0, 1000),
                             visual(VisualType::image, m_photo, 0, 2000, 0, 1000)};
    QList<int> selected;
    connect(&playback(), &EditorQtPlayback::changed, this, [&] {
        const int index = m_controller->selectedVisualIndex();
        if (index >= 0 && (selected.isEmpty() || selected.last() != index))
            selected.append(index);
    });
    TestAwait::await(playback()._toggleProjectPlay());
    QVERIFY(playback().state().projectPlaying);
    QTRY_VERIFY_WITH_TIMEOUT(!playback().state().projectPlaying, 10000);
    QCOMPARE(selected, (QList<int>{0, 1, 2}));
    QCOMPARE(playback().state().visualPositionMs, 1000.0);
    QCOMPARE(playback()._projectPositionMs(), 3000.0);
}

void TestEditorQtPlayback::playAtTheEndStartsFromZero()
{
    project().musicClips = {song(m_song1, 1500)};
    // Seeks to the exact end of the only song, 1500 ms, so pressing play has nothing left ahead of
    // it.
    TestAwait::await(playback()._seekProjectMs(1500));
    QCOMPARE(playback()._projectPositionMs(), 1500.0);
    TestAwait::await(playback()._toggleProjectPlay());
    QVERIFY(playback().state().projectPlaying);
    // Play from the end restarts near zero instead of stopping at once.
    QVERIFY(playback()._projectPositionMs() < 500);
    // Waits until the music really plays, or play has already ended, then pauses so nothing keeps
    // running into cleanup().
    QTRY_VERIFY_WITH_TIMEOUT(playback().musicPlayer().isPlaying() || !playback().state().projectPlaying, 5000);
    playback()._pauseProject();
}

// Clip 1 covers 1000 to 5000 ms. Two detached seeks run at once, and only the newer request may
// set the result. Both must finish, and the result must be clip 1 at local 2000 (3000 minus its
// 1000 start), not clip 0 at 500.
void TestEditorQtPlayback::twoQuickPressesCompleteOnlyTheSecond()
{
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000),
                             visual(VisualType::video, m_video4, 0, 1000, 0, 4000)};
    // Two timeline presses, as the timeline view makes them: each takes the next request id.
    EditorPlaybackState &state = playback().state();
    bool firstDone = false;
    bool secondDone = false;
    // Each press takes the next request id before it starts its seek, so the second press always
    // carries the higher id.
    const auto press = [&](double t, bool &done) {
        const qint64 request = ++state.seekRequestCounter;
        state.previewPositionMs = t;
        state.pendingSeekTarget = t;
        // The coroutine captures nothing and takes its values as parameters, which are copied into
        // its frame. The done flags are test locals that outlive both tasks, because the wait
        // below does not return until both are set.
        auto seek = [](EditorQtPlayback *playback, double t, qint64 request, bool *done) -> QCoro::Task<void> {
            co_await playback->_seekProjectMs(t, request);
            *done = true;
        };
        // pcDetach starts the task without awaiting it, so both presses are in flight together.
        pcDetach(seek(&playback(), t, request, &done), QStringLiteral("TEST SEEK"));
    };
    press(500, firstDone);
    press(3000, secondDone);
    QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 10000);
    QCOMPARE(state.loadedVisual, 1);
    QCOMPARE(playback().visualPlayer().source(), QUrl::fromLocalFile(m_video4));
    QCOMPARE(state.visualPositionMs, 2000.0);
    QVERIFY(!state.previewPositionMs);
    QCOMPARE(playback()._projectPositionMs(), 3000.0);
    // The press's target is where play starts.
    QCOMPARE(*state.pendingSeekTarget, 3000.0);
}

// Removes the song that is currently open. The index stays 0, which now names the former second
// song; it must be loaded but paused, with no open still pending.
void TestEditorQtPlayback::removingTheCurrentSongOpensTheNextPaused()
{
    project().musicClips = {song(m_song1, 1500), song(m_song2, 1500)};
    TestAwait::await(playback()._openMusicAtIndex(0, true));
    QCOMPARE(m_controller->currentMusicIndex(), 0);
    TestAwait::await(m_controller->_removeMusicAt(0));
    QCOMPARE(project().musicClips.size(), 1);
    QCOMPARE(m_controller->currentMusicIndex(), 0);
    QCOMPARE(playback().musicPlayer().source(), QUrl::fromLocalFile(m_song2));
    QVERIFY(playback().musicPlayer().isLoaded());
    QVERIFY(!playback().musicPlayer().isPlaying());
    QVERIFY(!playback().state().musicOpening);
}

// Row 0 is muted and row 1 is not, so opening a clip on each flips the visual volume between 0 and
// 100. Music has its own mute, checked on its own player.
void TestEditorQtPlayback::mutedRowSetsVolumeZero()
{
    project().visualTrackCount = 2;
    project().visualTrackMuted = {true, false};
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000),
                             visual(VisualType::video, m_videoB, 1, 2000, 0, 1000)};
    TestAwait::await(playback()._openVisualAtIndex(0, false));
    QCOMPARE(playback().visualVolume(), 0);
    TestAwait::await(playback()._openVisualAtIndex(1, false));
    QCOMPARE(playback().visualVolume(), 100);
    project().musicMuted = true;
    project().musicClips = {song(m_song1, 1500)};
    TestAwait::await(playback()._openMusicAtIndex(0, false));
    QCOMPARE(playback().musicVolume(), 0);
}

// Assigning a new controller destroys the one from init() first. With no audio output the music
// must still advance to the second song and end play. At least 2800 of the 3000 ms total must be
// reached.
void TestEditorQtPlayback::withoutAudioDeviceMusicPlaysToItsEnd()
{
    m_controller = std::make_unique<EditorController>(playbackOptions(TavloMediaPlayer::Audio::Silent));
    project().ratio = ProjectRatio::shorts916;
    project().musicClips = {song(m_song1, 1500), song(m_song2, 1500)};
    project().visualClips = {visual(VisualType::video, m_videoA, 0, 0, 0, 1000)};
    QVERIFY(!playback().musicPlayer().hasAudioOutput());
    TestAwait::await(playback()._toggleProjectPlay());
    QVERIFY(playback().state().projectPlaying);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->currentMusicIndex() == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!playback().state().projectPlaying, 10000);
    QVERIFY(project()._musicProjectPositionMs(playback().state().musicPositionMs) >= 2800);
}

QTEST_MAIN(TestEditorQtPlayback)
#include "test_editor_qt_playback.moc"
