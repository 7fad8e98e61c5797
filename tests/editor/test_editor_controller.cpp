/*
 * Runs EditorController's underscore-prefixed operations under Qt Test and checks the project
 * model, selection, playback state and toast text after each call. initTestCase builds the media
 * files once in a temporary directory, and the tests share them. Each test builds its own
 * EditorController, so no editor state carries from one test to the next. Asynchronous operations
 * are run to completion with TestAwait::await, and the headless playback is downcast to read open
 * counts and volumes. The place helper writes clips straight into visualClips without probing, so
 * the timing tests control every millisecond of position, trim and source length.
 */
#include "editor/editor_controller.h"
#include "editor/editor_headless_playback.h"

#include "editor_test_media.h"
#include "test_await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestAwait::await;

// The editor's editing operations driven headlessly: import with real FFprobe and FFmpeg, the
// library and playlist, selection, moving, trimming, splitting, deleting, tracks, effects, texts.
class TestEditorController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Resolves a name inside the shared media folder without checking that it exists; the
    // missing-file cases rely on getting a path to a file that was never created.
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }

    static EditorHeadlessPlayback &headless(EditorController &editor)
    {
        // The cast is unchecked, so it relies on playback() being an EditorHeadlessPlayback for
        // the default-built controllers used here.
        return static_cast<EditorHeadlessPlayback &>(editor.playback());
    }

    // A clip placed directly (no probing) at `start` on `track`.
    static int place(EditorController &editor, VisualType type, double start, double length, int track = 0,
                     double source = 0)
    {
        // Builds the clip through the project's own library and placement helpers, then overrides
        // its row and trim so the test decides the exact timing.
        EditorProject &project = editor.project();
        const QString file = type == VisualType::image ? QStringLiteral("/m/p.png") : QStringLiteral("/m/v.mp4");
        // The library entry gets the source length when one is given and the visible length
        // otherwise; place(video, 3000, 4000, 0, 9000) makes a 9000 ms library entry placed at
        // 3000.
        VisualClip clip = project._placeLibraryClip(
            project._libraryClip(file, type, source > 0 ? source : length), start);
        clip.track = track;
        // Trimming to 0 .. length makes the visible duration equal `length` until a test changes
        // the trim.
        clip.trimStartMs = 0;
        clip.trimEndMs = length;
        // A photo's source is its visible length, while a video's source is never shorter than its
        // trim end; a video placed with length 6000 and source 0 still gets a 6000 ms source.
        clip.sourceDurationMs = type == VisualType::image ? length : std::max(source, length);
        project.visualClips.append(clip);
        // The returned index is the clip's handle in the tests, and it shifts whenever an earlier
        // clip is removed or reordered.
        return static_cast<int>(project.visualClips.size()) - 1;
    }

    // Awaiting the seek means the project position already equals `t` when the next step runs,
    // which is what placing at the playhead and adding a text depend on.
    static void seek(EditorController &editor, double t) { await(editor.playback()._seekProjectMs(t)); }

private slots:
    // Runs once before every test. A directory, a text file and broken files of known types sit
    // beside real photos, videos and songs, so import can be checked against real FFprobe and
    // FFmpeg output.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("media/folder.d")));
        QVERIFY(EditorTestMedia::makePhoto(media(QStringLiteral("p.png")), QStringLiteral("red")));
        QVERIFY(EditorTestMedia::makePhoto(media(QStringLiteral("q.jpg")), QStringLiteral("blue")));
        QVERIFY(EditorTestMedia::makeVideo(media(QStringLiteral("v.mp4")), 2.0));
        // A non-ASCII name with a space; posterFrames checks how such a name shows up in the
        // thumbnail file name.
        QVERIFY(EditorTestMedia::makeVideo(media(QStringLiteral("짧은 영상.mp4")), 0.5));
        QVERIFY(EditorTestMedia::makeSong(media(QStringLiteral("s.mp3")), 1.5));
        QVERIFY(EditorTestMedia::makeSong(media(QStringLiteral("t.wav")), 0.5));
        QVERIFY(EditorTestMedia::writeFile(media(QStringLiteral("notes.txt")), "not media"));
        // Known extensions with junk content (4096 bytes) or no content at all, so probing fails
        // and probeFailureGivesDefaults can check the fallback lengths.
        QVERIFY(EditorTestMedia::writeFile(media(QStringLiteral("broken.mp4")), QByteArray(4096, 'x')));
        QVERIFY(EditorTestMedia::writeFile(media(QStringLiteral("broken.mp3")), QByteArray(4096, 'y')));
        QVERIFY(EditorTestMedia::writeFile(media(QStringLiteral("empty.mov")), QByteArray()));
    }

    // Each row lists names under the media folder, the photo, video and song counts expected
    // afterwards, and the toast expected last.
    void import_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("videos");
        QTest::addColumn<int>("songs");
        QTest::addColumn<QString>("toast");
        // The directory and the text file are skipped without an error, and only the MP3 is
        // counted.
        QTest::newRow("folder, text file and MP3")
            << QStringList{"folder.d", "notes.txt", "s.mp3"} << 0 << 0 << 1
            << QStringLiteral("음악 1곡을 플레이리스트에 추가했어요.");
        QTest::newRow("nothing supported") << QStringList{"folder.d", "notes.txt"} << 0 << 0 << 0
                                           << QStringLiteral("지원하는 영상, 사진, 음악 파일이 아니에요.");
        QTest::newRow("photos and a video") << QStringList{"p.png", "v.mp4", "q.jpg"} << 2 << 1 << 0
                                            << QStringLiteral("보관함에 사진 2개 · 영상 1개를 넣었어요.");
        // When visuals and songs are added in one drop, the expected toast is the music one,
        // because the later toast replaces the earlier.
        QTest::newRow("visual then music toast") << QStringList{"s.mp3", "p.png", "t.wav"} << 1 << 0 << 2
                                                 << QStringLiteral("음악 2곡을 플레이리스트에 추가했어요.");
        // Missing files with supported extensions add nothing and leave no toast at all, unlike
        // the unsupported case above.
        QTest::newRow("missing files of known types") << QStringList{"gone.mp4", "gone.mp3"} << 0 << 0 << 0 << QString();
        // "upper" is a marker that import() turns into an upper-case copy of p.png, to show that
        // the extension check ignores case.
        QTest::newRow("upper-case extension") << QStringList{"upper"} << 1 << 0 << 0
                                              << QStringLiteral("보관함에 사진 1개 · 영상 0개를 넣었어요.");
    }

    void import()
    {
        QFETCH(QStringList, files);
        QFETCH(int, photos);
        QFETCH(int, videos);
        QFETCH(int, songs);
        QFETCH(QString, toast);
        QStringList paths;
        for (const QString &file : std::as_const(files)) {
            if (file == QLatin1String("upper")) {
                const QString upper = media(QStringLiteral("UPPER.PNG"));
                // QFile::copy refuses to overwrite, so a leftover copy is removed first to let the
                // row run again.
                QFile::remove(upper);
                QVERIFY(QFile::copy(media(QStringLiteral("p.png")), upper));
                paths.append(upper);
            } else {
                paths.append(media(file));
            }
        }
        EditorController editor;
        // One call takes mixed paths and sorts them itself: visuals go to the library and songs to
        // the playlist.
        await(editor._addDroppedOrPickedFiles(paths));
        const QList<VisualClip> &library = editor.project().mediaLibrary;
        QCOMPARE(std::count_if(library.cbegin(), library.cend(), [](const VisualClip &c) { return c.type == VisualType::image; }),
                 photos);
        QCOMPARE(std::count_if(library.cbegin(), library.cend(), [](const VisualClip &c) { return c.type == VisualType::video; }),
                 videos);
        QCOMPARE(editor.project().musicClips.size(), songs);
        QCOMPARE(editor.currentToast(), toast);
        QVERIFY(editor.project().visualClips.isEmpty()); // the library is not the timeline
    }

    // The length checks allow 50 ms and 60 ms of slack, because encoded media rarely lasts exactly
    // as long as requested.
    void importReadsLengthsAndOpensTheFirstSong()
    {
        EditorController editor;
        await(editor._addDroppedOrPickedFiles({media(QStringLiteral("v.mp4")), media(QStringLiteral("p.png")),
                                               media(QStringLiteral("s.mp3"))}));
        const VisualClip &video = editor.project().mediaLibrary.at(0);
        QCOMPARE(video.type, VisualType::video);
        QVERIFY2(qAbs(video.sourceDurationMs - 2000) <= 50, qPrintable(QString::number(video.sourceDurationMs)));
        QCOMPARE(video.trimEndMs, video.sourceDurationMs);
        const VisualClip &photo = editor.project().mediaLibrary.at(1);
        // A photo has no length of its own, so it gets the 10000 ms default and, unlike a video,
        // has no poster frame to wait for.
        QCOMPARE(photo.sourceDurationMs, 10000.0);
        QVERIFY(!photo.thumbnailLoading);
        const MusicClip song = editor.project().musicClips.at(0);
        QVERIFY2(qAbs(song.durationMs - 1500) <= 60, qPrintable(QString::number(song.durationMs)));
        QCOMPARE(editor.currentMusicIndex(), 0);
        // Importing the first song makes it current and opens it exactly once, and the later
        // appends are checked against this count.
        QCOMPARE(headless(editor).musicOpenCount(), 1);
        // A second song is appended; the first stays current and is not reopened.
        await(editor._addMusicFiles({media(QStringLiteral("t.wav"))}));
        QCOMPARE(editor.project().musicClips.size(), 2);
        QCOMPARE(editor.currentMusicIndex(), 0);
        QCOMPARE(headless(editor).musicOpenCount(), 1);
        QCOMPARE(editor.currentToast(), QStringLiteral("음악 1곡을 플레이리스트에 추가했어요."));
    }

    // Failed probes do not reject files: visuals fall back to 1000 ms and songs to a duration of
    // 0.
    void probeFailureGivesDefaults()
    {
        EditorController editor;
        await(editor._addDroppedOrPickedFiles({media(QStringLiteral("broken.mp4")), media(QStringLiteral("empty.mov")),
                                               media(QStringLiteral("broken.mp3"))}));
        // Both broken.mp4 and the empty empty.mov reach the library, so the two clips checked
        // below are those two.
        QCOMPARE(editor.project().mediaLibrary.size(), 2);
        for (const VisualClip &clip : editor.project().mediaLibrary) {
            QCOMPARE(clip.sourceDurationMs, 1000.0);
            QCOMPARE(clip.trimEndMs, 1000.0);
        }
        QCOMPARE(editor.project().musicClips.at(0).durationMs, 0);
        // No poster frame can be made: the placeholder stays, nothing is reported.
        QTRY_COMPARE_WITH_TIMEOUT(editor.pendingPosterFrames(), 0, 60000);
        for (const VisualClip &clip : editor.project().mediaLibrary) {
            QVERIFY(!clip.thumbnailLoading);
            QVERIFY(clip.thumbnail.isEmpty());
        }
    }

    // Duplicates are found by file identity rather than by the path text: plain repeats, paths
    // with ".." and links all count as the same file.
    void duplicatesAreSkipped()
    {
        EditorController editor;
        await(editor._addVisualFiles({media(QStringLiteral("p.png"))}));
        QCOMPARE(editor.project().mediaLibrary.size(), 1);
        // The same file again, also written another way, adds nothing.
        const QString roundabout = m_dir.filePath(QStringLiteral("media/folder.d/../p.png"));
        await(editor._addVisualFiles({media(QStringLiteral("p.png")), roundabout}));
        QCOMPARE(editor.project().mediaLibrary.size(), 1);
        // When every file in a call is a duplicate, this toast replaces the count toast.
        QCOMPARE(editor.currentToast(), QStringLiteral("이미 보관함에 들어 있는 파일이에요."));
        // A link to it is the same file too.
        const QString link = media(QStringLiteral("link.png"));
        QFile::remove(link);
        // QFile::link makes a symbolic link on Unix-like systems; the check below expects the link
        // to resolve to the already imported photo.
        QVERIFY(QFile::link(media(QStringLiteral("p.png")), link));
        await(editor._addVisualFiles({link}));
        QCOMPARE(editor.project().mediaLibrary.size(), 1);
        // A new file among known ones is added alone.
        await(editor._addVisualFiles({media(QStringLiteral("p.png")), media(QStringLiteral("q.jpg"))}));
        QCOMPARE(editor.project().mediaLibrary.size(), 2);
        // The count toast names only the file that was really added, 1 photo and 0 videos, not the
        // skipped duplicate.
        QCOMPARE(editor.currentToast(), QStringLiteral("보관함에 사진 1개 · 영상 0개를 넣었어요."));
    }

    void posterFrames()
    {
        EditorController editor;
        await(editor._addVisualFiles({media(QStringLiteral("v.mp4")), media(QStringLiteral("짧은 영상.mp4"))}));
        QCOMPARE(editor.project().mediaLibrary.size(), 2);
        // Import does not wait for the poster frames.
        QVERIFY(editor.project().mediaLibrary.at(0).thumbnailLoading);
        // A clip placed before its poster frame is ready gets it when it comes.
        await(editor._addLibraryClipToTimeline(0));
        QTRY_COMPARE_WITH_TIMEOUT(editor.pendingPosterFrames(), 0, 60000);
        for (const VisualClip &clip : editor.project().mediaLibrary) {
            QVERIFY(!clip.thumbnailLoading);
            QVERIFY2(QFileInfo(clip.thumbnail).size() > 0, qPrintable(clip.file));
            // Generated poster frames share a fixed file-name prefix and are probed with FFprobe
            // to confirm a 480-pixel-wide picture.
            QVERIFY(QFileInfo(clip.thumbnail).fileName().startsWith(QStringLiteral("tavlo_editor_")));
            const QJsonObject picture = EditorTestMedia::stream(EditorTestMedia::probe(clip.thumbnail), QStringLiteral("video"));
            QCOMPARE(picture.value(QStringLiteral("width")).toInt(), 480);
            // Deletes each generated thumbnail once it has been checked.
            QFile::remove(clip.thumbnail);
        }
        // The space in the source name becomes an underscore in the thumbnail name, while the
        // Korean characters stay.
        QVERIFY(QFileInfo(editor.project().mediaLibrary.at(1).thumbnail).fileName().contains(QStringLiteral("짧은_영상")));
        QCOMPARE(editor.project().visualClips.at(0).thumbnail, editor.project().mediaLibrary.at(0).thumbnail);
    }

    // The filePicker option replaces the dialog: the lambda records the extensions it is offered
    // and returns one real song and one missing song.
    void pickers()
    {
        QStringList offered;
        EditorController::Options options;
        options.filePicker = [&](const QStringList &extensions) {
            offered = extensions;
            return QStringList{media(QStringLiteral("s.mp3")), media(QStringLiteral("gone.mp3"))};
        };
        EditorController editor(options);
        await(editor._pickMusicFile());
        QCOMPARE(offered, (QStringList{"mp3", "wav", "m4a", "aac", "flac", "ogg"}));
        // Only the existing song is added; the missing path is dropped without failing the pick.
        QCOMPARE(editor.project().musicClips.size(), 1);
        await(editor._pickVisualFiles());
        // The visual picker offers video extensions first and then image ones. The same lambda
        // still returns MP3 paths, and what happens to them is not checked.
        QCOMPARE(offered, (QStringList{"mp4", "mov", "m4v", "avi", "mkv", "webm", "jpg", "jpeg", "png", "webp", "bmp"}));
    }

    void placingALibraryClip()
    {
        EditorController editor;
        await(editor._addVisualFiles({media(QStringLiteral("p.png")), media(QStringLiteral("q.jpg"))}));
        await(editor._addLibraryClipToTimeline(0));
        // An index past the end of the library is ignored rather than failing.
        await(editor._addLibraryClipToTimeline(7)); // gone: nothing
        QCOMPARE(editor.project().visualClips.size(), 1);
        QCOMPARE(editor.project().visualClips.at(0).timelineStartMs, 0.0);
        // After a row is added, the next placed clip lands on row 1, the row just created, at the
        // playhead position set by the seek.
        editor._addVisualTrack();
        seek(editor, 4000);
        QCOMPARE(editor.playback()._projectPositionMs(), 4000.0);
        await(editor._addLibraryClipToTimeline(1));
        const VisualClip &placed = editor.project().visualClips.at(1);
        QCOMPARE(placed.timelineStartMs, 4000.0);
        QCOMPARE(placed.track, 1);
        // A placed clip gets a fresh timeline id and a zoomIn entrance, and becomes the single
        // selected and loaded visual.
        QVERIFY(placed.id.startsWith(QStringLiteral("timeline_")));
        QCOMPARE(placed.transitionIn, ClipTransition::zoomIn);
        QCOMPARE(editor.selectionType(), TimelineSelectionType::visual);
        QCOMPARE(editor.selectedVisualIndex(), 1);
        QCOMPARE(editor.selection().selectedVisuals, QSet<int>{1});
        QCOMPARE(editor.playback().state().loadedVisual, 1);
        QCOMPARE(editor.playback()._projectPositionMs(), 4000.0);
        // No preview position remains, and the placement records 4000 as a pending seek target for
        // the player.
        QVERIFY(!editor.playback().state().previewPositionMs);
        QCOMPARE(editor.playback().state().pendingSeekTarget, std::optional<double>(4000));
        // Placing copies from the library and never consumes the library entry.
        QCOMPARE(editor.project().mediaLibrary.size(), 2);
        QCOMPARE(editor.currentToast(), QStringLiteral("주황색 재생선 위치에 타임라인 블록을 추가했어요."));
    }

    void libraryAndPlaylistOrder()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        for (const char *name : {"a.png", "b.png", "c.png", "d.png"})
            project.mediaLibrary.append(project._libraryClip(QString::fromLatin1(name), VisualType::image, 0));
        // [a,b,c,d] becomes [b,c,a,d]: a is taken out first, and then it goes in at index 2, which
        // is before d, the old index 3.
        editor._reorderLibrary(0, 3); // moving down: lands before the old index 3
        QCOMPARE(project.mediaLibrary.at(2).file, QStringLiteral("a.png"));
        // Moving up inserts at the target itself, so [b,c,a,d] becomes [d,b,c,a].
        editor._reorderLibrary(3, 0);
        QCOMPARE(project.mediaLibrary.at(0).file, QStringLiteral("d.png"));
        // Index 9 is out of range and ignored; removing index 0 then drops d, which leaves
        // [b,c,a].
        editor._removeLibraryClip(9);
        editor._removeLibraryClip(0);
        QCOMPARE(project.mediaLibrary.size(), 3);

        for (const char *name : {"x.mp3", "y.mp3", "z.mp3"})
            project.musicClips.append(project._musicClip(QString::fromLatin1(name), 1000));
        await(editor._openMusicAtIndex(1));
        QCOMPARE(editor.currentMusicIndex(), 1);
        // [x,y,z] becomes [x,z,y], and the current-song index follows y from 1 to 2 without
        // reopening it.
        editor._reorderPlaylist(1, 3); // y to the end: still current
        QCOMPARE(project.musicClips.at(2).file, QStringLiteral("y.mp3"));
        QCOMPARE(editor.currentMusicIndex(), 2);
        // x is placed before the old index 2: [x,z,y] becomes [z,x,y], and y stays current at
        // index 2.
        editor._reorderPlaylist(0, 2); // x after z
        QCOMPARE(project.musicClips.at(0).file, QStringLiteral("z.mp3"));
        QCOMPARE(editor.currentMusicIndex(), 2);
    }

    void removingSongs()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        for (const char *name : {"x.mp3", "y.mp3", "z.mp3"})
            project.musicClips.append(project._musicClip(QString::fromLatin1(name), 1000));
        await(editor._openMusicAtIndex(1));
        const int opens = headless(editor).musicOpenCount();
        // Removing a song before the current one only moves the current index down by one, from 1
        // to 0, and does not reopen the song.
        await(editor._removeMusicAt(0)); // before the current one
        QCOMPARE(editor.currentMusicIndex(), 0);
        QCOMPARE(project.musicClips.at(0).file, QStringLiteral("y.mp3"));
        QCOMPARE(headless(editor).musicOpenCount(), opens);
        // Removing the current song opens the song that takes its index, z, once and leaves it
        // paused.
        await(editor._removeMusicAt(0)); // the current one: the next opens paused
        QCOMPARE(project.musicClips.at(0).file, QStringLiteral("z.mp3"));
        QCOMPARE(editor.currentMusicIndex(), 0);
        QCOMPARE(headless(editor).musicOpenCount(), opens + 1);
        QVERIFY(!editor.playback().state().musicPlaying);
        // When the last song goes, there is no current index (-1), the music position returns to 0
        // and project playback stops.
        await(editor._removeMusicAt(0));
        QCOMPARE(editor.currentMusicIndex(), -1);
        QCOMPARE(editor.playback().state().musicPositionMs, 0.0);
        QVERIFY(!editor.playback().state().projectPlaying);
    }

    // The video starts at 3000 on the timeline and shows 2000 .. 6000 of a 9000 ms source; the
    // text runs 1500 .. 2500, and the two songs last 5000 ms each.
    void selecting()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        const int video = place(editor, VisualType::video, 3000, 4000, 0, 9000);
        project.visualClips[video].trimStartMs = 2000;
        project.visualClips[video].trimEndMs = 6000;
        project.textClips.append(project._newTextClip(QStringLiteral("안녕"), 1500, 2500, 0));
        project.musicClips = {project._musicClip(QStringLiteral("x.mp3"), 5000), project._musicClip(QStringLiteral("y.mp3"), 5000)};

        // Selecting a visual seeks the project to its start, loads the player at its in-point and
        // switches the inspector to tab 0.
        await(editor._selectTimelineVisual(video));
        QCOMPARE(editor.selection().selectedVisuals, QSet<int>{video});
        QCOMPARE(editor.selectionType(), TimelineSelectionType::visual);
        QCOMPARE(editor.inspectorTab(), 0);
        QCOMPARE(editor.playback()._projectPositionMs(), 3000.0);
        QCOMPARE(editor.playback().state().visualPositionMs, 2000.0); // its in-point

        // Selecting a text clears the visual selection, switches to inspector tab 1 and seeks to
        // the text's start at 1500.
        await(editor._selectTimelineText(0));
        QCOMPARE(editor.selection().selectedTexts, QSet<int>{0});
        QVERIFY(editor.selection().selectedVisuals.isEmpty());
        QCOMPARE(editor.selectedTextIndex(), 0);
        QCOMPARE(editor.inspectorTab(), 1);
        QCOMPARE(editor.playback()._projectPositionMs(), 1500.0);

        // Selecting the second song clears the text selection. The expected position of 5000
        // equals the first song's length, and only the one song is counted as selected.
        await(editor._selectTimelineAudio(1));
        QCOMPARE(editor.selection().selectedMusic, QSet<int>{1});
        QVERIFY(editor.selection().selectedTexts.isEmpty());
        QCOMPARE(editor.selectionType(), TimelineSelectionType::audio);
        QCOMPARE(editor.selectedTextIndex(), -1);
        QCOMPARE(editor.playback()._projectPositionMs(), 5000.0);
        QCOMPARE(editor.project()._timelineSelectedCount(), 1);
    }

    // Each row places a 1500 ms block at `start` on `track` and applies `deltas` in order as drag
    // steps. It then expects the final start and whether a snap is reported, with a snap range of
    // 320 ms that includes the edge.
    void snapping_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("track");
        QTest::addColumn<QList<double>>("deltas");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("snapped");
        // A: 0 .. 2000 on row 0, C: 6000 .. 8000 on row 0; the moved block is 1500 long.
        QTest::newRow("near an end") << 2500.0 << 0 << QList<double>{-200} << 2000.0 << true;
        QTest::newRow("exactly 320 after an end") << 2500.0 << 0 << QList<double>{-180} << 2000.0 << true;
        // 2500 - 179 = 2321 is 321 away, just outside the range, so the raw position stays.
        QTest::newRow("321 after an end") << 2500.0 << 0 << QList<double>{-179} << 2321.0 << false;
        // The block moves to 4300 .. 5800; its end is 200 from C's start at 6000, so the end snaps
        // there and the start becomes 4500.
        QTest::newRow("near a start") << 4000.0 << 0 << QList<double>{300} << 4500.0 << true;
        // Row 1 holds no other clip, so nothing is near and the raw 2300 stays.
        QTest::newRow("other row") << 2500.0 << 1 << QList<double>{-200} << 2300.0 << false;
        // Each step is added to the snapped position and not to the raw one: 2000 + 150 = 2150
        // snaps back, twice, and 2000 + 300 = 2300 snaps back too.
        QTest::newRow("staying snapped") << 2500.0 << 0 << QList<double>{-200, 150, 150, 300} << 2000.0 << true;
        // After the snap at 2000, a step of 400 gives 2400, which is 400 away and outside the
        // range, so the block is free again.
        QTest::newRow("leaving the snap") << 2500.0 << 0 << QList<double>{-200, 400} << 2400.0 << false;
        // 500 - 5000 is clamped to 0; row 1 has nothing to snap to, so no snap is reported.
        QTest::newRow("never before 0") << 500.0 << 1 << QList<double>{-5000} << 0.0 << false;
        // A moved to 1200 .. 3200: ending near its start would put the block before 0.
        QTest::newRow("snap before a start near 0") << 500.0 << 0 << QList<double>{-500} << 0.0 << true;
    }

    void snapping()
    {
        QFETCH(double, start);
        QFETCH(int, track);
        QFETCH(QList<double>, deltas);
        QFETCH(double, expected);
        QFETCH(bool, snapped);
        EditorController editor;
        editor._addVisualTrack();
        place(editor, VisualType::image, 0, 2000);
        place(editor, VisualType::image, 6000, 2000);
        // Only this row moves A to 1200 .. 3200; it is done before the moved block is placed, so
        // its index stays 2.
        if (QByteArray(QTest::currentDataTag()) == "snap before a start near 0")
            editor.project().visualClips[0].timelineStartMs = 1200;
        const int moved = place(editor, VisualType::image, start, 1500, track);
        for (double delta : deltas)
            editor._moveVisualClipOnTimeline(moved, delta);
        QCOMPARE(editor.project().visualClips.at(moved).timelineStartMs, expected);
        QCOMPARE(editor.snappedVisualIndex(), snapped ? moved : -1);
        // Moving a clip also makes it the selected visual, even though it was never selected
        // first.
        QCOMPARE(editor.selectedVisualIndex(), moved);
        QCOMPARE(editor.selectionType(), TimelineSelectionType::visual);
        // Ending the drag clears the snap marker whether or not the block snapped.
        editor._finishMovingVisualClip();
        QCOMPARE(editor.snappedVisualIndex(), -1);
    }

    void flingingRows()
    {
        EditorController editor;
        editor._addVisualTrack();
        editor._addVisualTrack();
        const int clip = place(editor, VisualType::image, 0, 2000, 1);
        // A whole row takes 40 units of vertical drag: 39.9 keeps row 1 and 40 moves to row 2.
        editor._moveVisualClipTrack(clip, 39.9);
        QCOMPARE(editor.project().visualClips.at(clip).track, 1);
        editor._moveVisualClipTrack(clip, 40);
        QCOMPARE(editor.project().visualClips.at(clip).track, 2);
        // 500 units would be twelve rows, so the clip is clamped to the last of the three rows.
        editor._moveVisualClipTrack(clip, 500);
        QCOMPARE(editor.project().visualClips.at(clip).track, 2); // the last row
        editor._moveVisualClipTrack(clip, -40);
        // -40 gives row 1, and then -900 twice stays clamped at row 0.
        editor._moveVisualClipTrack(clip, -900);
        editor._moveVisualClipTrack(clip, -900);
        QCOMPARE(editor.project().visualClips.at(clip).track, 0);
        editor.project().textClips.append(editor.project()._newTextClip(QStringLiteral("t"), 0, 1000, 0));
        editor._moveTextClipTrack(0, 100);
        QCOMPARE(editor.project().textClips.at(0).track, 0); // one text row only
        editor._addTextTrack();
        // With two text rows, 100 units (2.5 rows) is clamped to row 1.
        editor._moveTextClipTrack(0, 100);
        QCOMPARE(editor.project().textClips.at(0).track, 1);
    }

    void trimming()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        // A photo shown 4000 ms from 1000: its left edge dragged past its right edge.
        const int photo = place(editor, VisualType::image, 1000, 4000);
        // The left edge moves right by 9000 but stops where 1000 ms remain: the start goes from
        // 1000 to 4000, the end stays at 5000, and the photo's source shrinks with it.
        editor._resizeVisualClipLeft(photo, 9000);
        QCOMPARE(project.visualClips.at(photo).timelineStartMs, 4000.0);
        QCOMPARE(project.visualClips.at(photo).visibleDurationMs(), 1000.0);
        QCOMPARE(project.visualClips.at(photo).sourceDurationMs, 1000.0);
        editor._resizeVisualClipLeft(photo, -9000); // back to 0 at most
        QCOMPARE(project.visualClips.at(photo).timelineStartMs, 0.0);
        // Dragging left from 4000 stops at 0, which regrows the photo to 0 .. 5000, so its trim
        // end becomes 5000.
        QCOMPARE(project.visualClips.at(photo).trimEndMs, 5000.0);
        editor._resizeVisualClipRight(photo, -99999);
        // The right edge can shrink a photo no further than 1000 ms.
        QCOMPARE(project.visualClips.at(photo).trimEndMs, 1000.0);
        editor._resizeVisualClipRight(photo, 1e9);
        // A photo can grow to at most 3600000 ms.
        QCOMPARE(project.visualClips.at(photo).trimEndMs, 3600000.0);

        // A video of a 9000 ms source showing 2000 .. 6000 from 500.
        const int video = place(editor, VisualType::video, 500, 6000, 0, 9000);
        project.visualClips[video].trimStartMs = 2000;
        // The left edge is limited both by the timeline start (500 ms of room) and by the in-point
        // (2000 ms); the smaller one wins, so start 0 and in-point 1500.
        editor._resizeVisualClipLeft(video, -5000); // stops at the timeline start (500 < 2000)
        QCOMPARE(project.visualClips.at(video).timelineStartMs, 0.0);
        QCOMPARE(project.visualClips.at(video).trimStartMs, 1500.0);
        QCOMPARE(project.visualClips.at(video).endMs(), 4500.0); // the right edge stays
        // The in-point stops 1000 ms before the trim end at 6000, at 5000.
        editor._resizeVisualClipLeft(video, 9000); // keeps one second
        QCOMPARE(project.visualClips.at(video).trimStartMs, 5000.0);
        editor._resizeVisualClipRight(video, 9000);
        // The right edge of a video cannot pass its 9000 ms source.
        QCOMPARE(project.visualClips.at(video).trimEndMs, 9000.0);
        editor._resizeVisualClipRight(video, -9000);
        // The trim end stops one second after the in-point: 5000 + 1000 = 6000.
        QCOMPARE(project.visualClips.at(video).trimEndMs, 6000.0);
        QCOMPARE(editor.selectedVisualIndex(), video);

        // The empty range: a piece whose in-point lies within a second of its source end.
        project.visualClips[video].trimStartMs = 8600;
        project.visualClips[video].trimEndMs = 9000;
        editor._resizeVisualClipRight(video, -100);
        // Neither the edge drag nor the inspector's end field, given 2.0 s (2000 ms), moves the
        // end below the source end here.
        QCOMPARE(project.visualClips.at(video).trimEndMs, 9000.0);
        editor._changeVideoTrimEnd(2.0);
        QCOMPARE(project.visualClips.at(video).trimEndMs, 9000.0);

        // Ending the trim reloads the clip at its in-point, 8600, and moves the project playhead
        // to the clip's start.
        await(editor._finishVisualTrim(video));
        QCOMPARE(editor.playback().state().loadedVisual, video);
        QCOMPARE(editor.playback().state().visualPositionMs, 8600.0);
        QCOMPARE(editor.playback()._projectPositionMs(), project.visualClips.at(video).timelineStartMs);
    }

    // The block runs 1000 .. 6000; the text runs 1000 .. 6000 on row 0. Each row gives the kind of
    // selection, the playhead, the toast and the expected clip counts.
    void splitting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("at");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("visualCount");
        QTest::addColumn<int>("textCount");
        // 200 ms after the start is refused.
        QTest::newRow("200 ms into 5 s") << "video" << 1200.0 << QStringLiteral("선택한 사진·영상 블록 안쪽에 주황선을 놓아주세요.") << 1 << 1;
        // 351 ms after the start is accepted.
        QTest::newRow("351 ms into 5 s") << "video" << 1351.0 << QStringLiteral("사진·영상을 주황선 위치에서 잘랐어요.") << 2 << 1;
        // 5650 is 350 ms before the end at 6000 and is refused.
        QTest::newRow("350 ms before the end") << "video" << 5650.0 << QStringLiteral("선택한 사진·영상 블록 안쪽에 주황선을 놓아주세요.") << 1 << 1;
        // 3000 is 2000 ms into the block, which leaves 3000 ms on the right.
        QTest::newRow("video at 2000") << "video" << 3000.0 << QStringLiteral("사진·영상을 주황선 위치에서 잘랐어요.") << 2 << 1;
        QTest::newRow("photo") << "photo" << 3000.0 << QStringLiteral("사진·영상을 주황선 위치에서 잘랐어요.") << 2 << 1;
        QTest::newRow("text") << "text" << 3000.0 << QStringLiteral("텍스트를 주황선 위치에서 잘랐어요.") << 1 << 2;
        // 1250 is 250 ms into the text and is refused with the text toast.
        QTest::newRow("text edge") << "text" << 1250.0 << QStringLiteral("텍스트 블록 안쪽에 주황선을 놓고 잘라주세요.") << 1 << 1;
        // Audio is refused with its own toast, and nothing is split.
        QTest::newRow("audio") << "audio" << 3000.0 << QStringLiteral("음악 자르기는 다음 단계에서 오디오 trim 구조로 연결해야 해요.") << 1 << 1;
        // With nothing selected, only the toast changes.
        QTest::newRow("none") << "none" << 3000.0 << QStringLiteral("자를 블록을 먼저 선택하세요.") << 1 << 1;
    }

    void splitting()
    {
        QFETCH(QString, kind);
        QFETCH(double, at);
        QFETCH(QString, toast);
        QFETCH(int, visualCount);
        QFETCH(int, textCount);
        EditorController editor;
        EditorProject &project = editor.project();
        editor._addVisualTrack();
        const bool photo = kind == QLatin1String("photo");
        // A 5 s block from 1000 on row 1; a video shows 1500 .. 6500 of 8000.
        const int clip = place(editor, photo ? VisualType::image : VisualType::video, 1000, 5000, 1, 8000);
        if (!photo) {
            project.visualClips[clip].trimStartMs = 1500;
            project.visualClips[clip].trimEndMs = 6500;
        }
        // The text has a line break, a lyric flag and a color, so the check below can confirm that
        // the second piece copies them all.
        project.textClips.append(project._newTextClip(QStringLiteral("두 줄\n가사"), 1000, 6000, 0));
        project.textClips[0].isLyric = true;
        project.textClips[0].color = 0xff00ff00;
        // A 0 ms song exists only so that the audio row has something to select.
        project.musicClips.append(project._musicClip(QStringLiteral("x.mp3"), 0));
        if (kind == QLatin1String("video") || photo)
            await(editor._selectTimelineVisual(clip));
        else if (kind == QLatin1String("text"))
            await(editor._selectTimelineText(0));
        else if (kind == QLatin1String("audio"))
            await(editor._selectTimelineAudio(0));
        // Splitting reads the playhead from the preview position, so it is set directly instead of
        // seeking.
        editor.playback().state().previewPositionMs = at; // the playhead
        // A copy from before the split, compared whole when a refused split must leave the clip
        // unchanged.
        const VisualClip before = project.visualClips.at(clip);
        await(editor._splitTimelineSelectionAtPlayhead());
        QCOMPARE(editor.currentToast(), toast);
        QCOMPARE(project.visualClips.size(), visualCount);
        QCOMPARE(project.textClips.size(), textCount);
        if (visualCount == 2) {
            const VisualClip &first = project.visualClips.at(0);
            const VisualClip &second = project.visualClips.at(1);
            // Offset of the playhead from the block start; for the 3000 rows it is 2000.
            const double local = at - 1000;
            QVERIFY(second.id.startsWith(QStringLiteral("visual_")));
            QCOMPARE(second.file, before.file);
            QCOMPARE(second.track, 1);
            QCOMPARE(second.timelineStartMs, at);
            // The right piece keeps the file and row, starts at the playhead and gets a fade
            // entrance, while the left piece keeps its start at 1000.
            QCOMPARE(second.transitionIn, ClipTransition::fade);
            QCOMPARE(first.timelineStartMs, 1000.0);
            if (photo) {
                // A photo is cut by visible length (2000 and 3000 for the 3000 rows), and the
                // right piece starts its own trim at 0.
                QCOMPARE(first.visibleDurationMs(), local);
                QCOMPARE(second.visibleDurationMs(), 5000 - local);
                QCOMPARE(second.trimStartMs, 0.0);
            } else {
                // A video is cut in source time: at 3000 the left piece shows 1500 .. 3500 and the
                // right piece shows 3500 .. 6500 of the same 8000 ms source.
                QCOMPARE(first.trimEndMs, 1500 + local);
                QCOMPARE(second.trimStartMs, 1500 + local);
                QCOMPARE(second.trimEndMs, 6500.0);
                QCOMPARE(second.sourceDurationMs, 8000.0);
            }
            // The new right piece becomes the only selected visual and is loaded in the player.
            QCOMPARE(editor.selectedVisualIndex(), 1);
            QCOMPARE(editor.selection().selectedVisuals, QSet<int>{1});
            QCOMPARE(editor.playback().state().loadedVisual, 1);
        } else {
            QCOMPARE(project.visualClips.at(clip), before);
        }
        if (textCount == 2) {
            const TextClip &first = project.textClips.at(0);
            const TextClip &second = project.textClips.at(1);
            // The text is cut at the playhead; the right piece keeps the end at 6000 and gets its
            // own id.
            QCOMPARE(first.endMs, at);
            QCOMPARE(second.startMs, at);
            QCOMPARE(second.endMs, 6000.0);
            QCOMPARE(second.text, first.text);
            QVERIFY(second.isLyric);
            QCOMPARE(second.color, 0xff00ff00u);
            QVERIFY(second.id != first.id);
            QCOMPARE(editor.selectedTextIndex(), 1);
        } else {
            QCOMPARE(project.textClips.at(0).endMs, 6000.0);
        }
    }

    void deleting()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        // With nothing selected, delete only shows its toast.
        await(editor._deleteTimelineSelection());
        QCOMPARE(editor.currentToast(), QStringLiteral("타임라인에서 삭제할 블록을 선택하세요."));

        place(editor, VisualType::image, 0, 2000);
        place(editor, VisualType::image, 2000, 2000);
        for (const char *name : {"x.mp3", "y.mp3", "z.mp3"})
            project.musicClips.append(project._musicClip(QString::fromLatin1(name), 1000));
        await(editor._openMusicAtIndex(1));
        // Deleting the current song while others remain opens the next one, paused.
        await(editor._selectTimelineAudio(1));
        // currentMusic is written directly so that the selected song is also the current one.
        project.selection.currentMusic = 1;
        const int opens = headless(editor).musicOpenCount();
        await(editor._deleteTimelineSelection());
        QCOMPARE(project.musicClips.size(), 2);
        // Deleting the current y opens z, which now sits at index 1, once and paused. The
        // selection type resets while selectedVisualIndex still reads 0.
        QCOMPARE(editor.currentMusicIndex(), 1);
        QCOMPARE(project.musicClips.at(1).file, QStringLiteral("z.mp3"));
        QCOMPARE(headless(editor).musicOpenCount(), opens + 1);
        QVERIFY(!editor.playback().state().musicPlaying);
        QCOMPARE(editor.selectionType(), TimelineSelectionType::none);
        QCOMPARE(editor.selectedVisualIndex(), 0);
        QCOMPARE(editor.selectedTextIndex(), -1);

        // A song before the current one: the current song stays current.
        await(editor._selectTimelineAudio(0));
        project.selection.currentMusic = 1;
        await(editor._deleteTimelineSelection());
        QCOMPARE(project.musicClips.size(), 1);
        QCOMPARE(project.musicClips.at(editor.currentMusicIndex()).file, QStringLiteral("z.mp3"));

        // The last visual: the player is reset.
        await(editor._selectTimelineVisual(1));
        await(editor._deleteTimelineSelection());
        QCOMPARE(project.visualClips.size(), 1);
        // After deleting clip 1, the player falls back to clip 0.
        QCOMPARE(editor.playback().state().loadedVisual, 0);
        await(editor._selectTimelineVisual(0));
        await(editor._deleteTimelineSelection());
        QVERIFY(project.visualClips.isEmpty());
        QCOMPARE(editor.selectedVisualIndex(), -1);
        QCOMPARE(editor.playback().state().loadedVisual, -1);
        // With no visuals left, there is no loaded clip and the visual position is reset to 0.
        QCOMPARE(editor.playback().state().visualPositionMs, 0.0);

        // Indexes out of range are skipped.
        project.textClips.append(project._newTextClip(QStringLiteral("a"), 0, 1000, 0));
        project.selection.selectedTexts = {0, 5};
        project.selection.type = TimelineSelectionType::text;
        await(editor._deleteTimelineSelection());
        QVERIFY(project.textClips.isEmpty());
    }

    void removingAndReorderingTheSelectedVisual()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        place(editor, VisualType::image, 0, 1000);
        place(editor, VisualType::video, 1000, 3000, 0, 3000);
        place(editor, VisualType::image, 4000, 2000);
        await(editor._selectTimelineVisual(1));
        const QString movedId = project.visualClips.at(1).id;
        // A move swaps the clip's place in the list; positions on the timeline stay as they are,
        // and the selection and loaded clip follow it to index 2.
        await(editor._moveSelectedVisual(1));
        QCOMPARE(project.visualClips.at(2).id, movedId);
        QCOMPARE(project.visualClips.at(2).timelineStartMs, 1000.0); // times do not change
        QCOMPARE(editor.selectedVisualIndex(), 2);
        QCOMPARE(editor.playback().state().loadedVisual, 2);
        // A move past the end is ignored.
        await(editor._moveSelectedVisual(1)); // already last
        QCOMPARE(editor.selectedVisualIndex(), 2);
        await(editor._moveSelectedVisual(-1));
        await(editor._moveSelectedVisual(-1));
        // Two moves up take it from index 2 to index 0.
        QCOMPARE(project.visualClips.at(0).id, movedId);

        await(editor._removeSelectedVisual());
        QCOMPARE(project.visualClips.size(), 2);
        // After removing index 0, the clip that moved into index 0 is selected.
        QCOMPARE(editor.selectedVisualIndex(), 0);
        QCOMPARE(editor.selection().selectedVisuals, QSet<int>{0});
        await(editor._selectTimelineVisual(1));
        await(editor._removeSelectedVisual());
        // Removing the last index selects the clip before it, index 0.
        QCOMPARE(editor.selectedVisualIndex(), 0);
        await(editor._removeSelectedVisual());
        // Removing the only clip clears the selection and unloads the player.
        QCOMPARE(editor.selectedVisualIndex(), -1);
        QCOMPARE(editor.playback().state().loadedVisual, -1);
        QCOMPARE(editor.selectionType(), TimelineSelectionType::none);
    }

    void joins()
    {
        EditorController editor;
        editor._addVisualTrack();
        // Clips are placed out of order so the joins must be found by time, not by list order.
        place(editor, VisualType::image, 2000, 1000);     // 0: 2000 .. 3000
        place(editor, VisualType::image, 0, 2000);        // 1: 0 .. 2000, touching 0
        place(editor, VisualType::image, 3008, 1000);     // 2: 8 ms after 0
        place(editor, VisualType::image, 4017, 1000);     // 3: 9 ms after 2
        place(editor, VisualType::image, 2000, 1000, 1);  // 4: other row
        const QList<EditorClipJoin> joins = editor._clipJoins();
        // Expected joins follow the values (row, left clip, right clip, boundary): 1 → 0 at 2000
        // and 0 → 2 across an 8 ms gap at 3008. The 9 ms gap to clip 3 and the clip on row 1 give
        // none.
        QCOMPARE(joins, (QList<EditorClipJoin>{{0, 1, 0, 2000}, {0, 0, 2, 3008}}));
        // Index 2 is the right clip of the second join; it becomes the only selected visual.
        editor._selectClipBoundaryTransition(2);
        QCOMPARE(editor.selectedVisualIndex(), 2);
        QCOMPARE(editor.selection().selectedVisuals, QSet<int>{2});
        QCOMPARE(editor.currentToast(), QStringLiteral("붙은 경계의 +를 눌렀어요. 오른쪽에서 인·아웃 효과를 설정하세요."));
    }

    void automaticEffects()
    {
        EditorController editor;
        // With an empty timeline, only the toast changes.
        editor._applyAutomaticClipTransitions();
        QCOMPARE(editor.currentToast(), QStringLiteral("타임라인에 클립을 먼저 추가하세요."));
        for (int i = 0; i < 12; ++i)
            place(editor, VisualType::image, i * 1000.0, i == 1 ? 10000 : 1000 + i * 250.0);
        editor._applyAutomaticClipTransitions();
        const QList<VisualClip> &clips = editor.project().visualClips;
        // Clips 0 and 10, and clips 1 and 11, get the same entrance.
        QCOMPARE(clips.at(0).transitionIn, ClipTransition::fade);
        QCOMPARE(clips.at(1).transitionIn, ClipTransition::zoomIn);
        QCOMPARE(clips.at(10).transitionIn, ClipTransition::fade);
        QCOMPARE(clips.at(11).transitionIn, ClipTransition::zoomIn);
        QCOMPARE(clips.at(0).transitionOut, ClipTransition::colorPulse);
        QCOMPARE(clips.at(7).transitionOut, ClipTransition::fade);
        QCOMPARE(clips.at(9).transitionIn, ClipTransition::slideDown);
        // The entrance lasts 0.16 of the clip, kept between 350 and 800: 160 rises to 350, 1600
        // drops to 800, and clip 8 (3000 ms) keeps 480.
        QCOMPARE(clips.at(0).transitionInMs, 350.0);       // 0.16 x 1000 below the floor
        QCOMPARE(clips.at(1).transitionInMs, 800.0);       // 0.16 x 10000 above the ceiling
        QCOMPARE(clips.at(8).transitionInMs, 0.16 * 3000); // inside
        // The exit lasts 0.14 of the clip: 420 for clip 8.
        QCOMPARE(clips.at(8).transitionOutMs, 0.14 * 3000);
        QCOMPARE(clips.at(0).effectStrength, 0.75);
        // Strength rises by 0.18 per clip from 0.75 and is back to 0.75 at clip 4: 0.75 + 0.54 for
        // clip 3.
        QCOMPARE(clips.at(3).effectStrength, 0.75 + 0.18 * 3);
        QCOMPARE(clips.at(4).effectStrength, 0.75);
        QCOMPARE(editor.currentToast(), QStringLiteral("모든 클립에 서로 다른 다이내믹 효과를 적용했어요."));
    }

    void inspector()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        // Inspector setters do nothing when no clip is selected.
        editor._setSelectedEffectStrength(150); // nothing selected: nothing happens
        const int photo = place(editor, VisualType::image, 0, 4000);
        const int video = place(editor, VisualType::video, 4000, 5000, 0, 8000);
        await(editor._selectTimelineVisual(photo));
        editor._setSelectedClipTransition(ClipTransition::spin);
        editor._setSelectedClipOutTransition(ClipTransition::flash);
        // Durations are in seconds: 2.4 s becomes 2400 ms, capped at half of the 4000 ms photo.
        editor._setSelectedTransitionDuration(2.4); // at most half of 4 s
        // 0.05 s (50 ms) is raised to the 150 ms minimum.
        editor._setSelectedOutTransitionDuration(0.05);
        // Strength is given in percent, so 150 is stored as 1.5.
        editor._setSelectedEffectStrength(150);
        // For a photo, a new duration of 7.5 s sets both the trim end and the source to 7500.
        editor._changeSelectedDuration(7.5);
        editor._changeVideoTrimStart(2); // photos have no trim
        const VisualClip &p = project.visualClips.at(photo);
        QCOMPARE(p.transitionIn, ClipTransition::spin);
        QCOMPARE(p.transitionOut, ClipTransition::flash);
        QCOMPARE(p.transitionInMs, 2000.0);
        QCOMPARE(p.transitionOutMs, 150.0);
        QCOMPARE(p.effectStrength, 1.5);
        QCOMPARE(p.trimEndMs, 7500.0);
        QCOMPARE(p.sourceDurationMs, 7500.0);
        QCOMPARE(p.trimStartMs, 0.0);

        await(editor._selectTimelineVisual(video));
        editor._changeVideoTrimStart(2.5);
        QCOMPARE(project.visualClips.at(video).trimStartMs, 2500.0);
        QCOMPARE(editor.playback().state().visualPositionMs, 2500.0); // the player went to the new in-point
        // 7 s is limited to one second before the trim end at 5000, so the in-point becomes 4000.
        editor._changeVideoTrimStart(7);
        QCOMPARE(project.visualClips.at(video).trimStartMs, 4000.0); // a second before the end
        // 30 s is cut down to the 8000 ms source.
        editor._changeSelectedDuration(30);
        QCOMPARE(project.visualClips.at(video).trimEndMs, 8000.0);
        editor._changeVideoTrimEnd(6);
        QCOMPARE(project.visualClips.at(video).trimEndMs, 6000.0);
        // 4.2 s is raised to the in-point plus one second: 4000 + 1000.
        editor._changeVideoTrimEnd(4.2);
        QCOMPARE(project.visualClips.at(video).trimEndMs, 5000.0);

        editor._setBrightness(35);
        // Adjustments are project-wide; -120 is clamped to -100, while 55 is inside the range.
        editor._setSaturation(-120);
        editor._setContrast(12.5);
        editor._setWarmth(-40);
        editor._setOpacity(55);
        QCOMPARE(project.saturation, -100.0);
        QCOMPARE(project.opacity, 55.0);
        // The reset puts opacity back to 100 and every other adjustment to 0.
        editor._resetAdjustments();
        QCOMPARE(project.brightness, 0.0);
        QCOMPARE(project.saturation, 0.0);
        QCOMPARE(project.contrast, 0.0);
        QCOMPARE(project.warmth, 0.0);
        QCOMPARE(project.opacity, 100.0);
    }

    void tracksAndMutes()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        editor._addVisualTrack();
        editor._addVisualTrack();
        const int low = place(editor, VisualType::video, 0, 2000, 0, 2000);
        const int middle = place(editor, VisualType::video, 500, 2000, 1, 2000);
        const int top = place(editor, VisualType::image, 900, 2000, 2);
        // Removing a row takes the top one: its clips move one row down, their times stay.
        editor._removeVisualTrack();
        QCOMPARE(project.visualTrackCount, 2);
        // The mute list shrinks with the row count.
        QCOMPARE(project.visualTrackMuted.size(), 2);
        QCOMPARE(project.visualClips.at(low).track, 0);
        QCOMPARE(project.visualClips.at(middle).track, 1);
        QCOMPARE(project.visualClips.at(top).track, 1);
        QCOMPARE(project.visualClips.at(top).timelineStartMs, 900.0);
        editor._removeVisualTrack();
        editor._removeVisualTrack(); // the last row stays
        QCOMPARE(project.visualTrackCount, 1);
        // The only row can't be removed; by then middle has moved down twice, to row 0, and keeps
        // its time.
        QCOMPARE(project.visualClips.at(middle).track, 0);
        QCOMPARE(project.visualClips.at(middle).timelineStartMs, 500.0);

        await(editor._selectTimelineVisual(low));
        // Muting row 0 while its video clip is selected silences the player, and muting again
        // restores 100.
        editor._toggleVisualTrackMute(0);
        QVERIFY(project.visualTrackMuted.at(0));
        QCOMPARE(headless(editor).visualVolume(), 0);
        editor._toggleVisualTrackMute(0);
        QCOMPARE(headless(editor).visualVolume(), 100);
        // Row 4 doesn't exist; the call is ignored.
        editor._toggleVisualTrackMute(4); // no such row
        editor._toggleAudioTrackMute();
        QVERIFY(project.musicMuted);
        QCOMPARE(headless(editor).musicVolume(), 0);
        editor._addTextTrack();
        editor._toggleTextTrackMute(1);
        // A new text row starts unmuted; only row 1 is muted.
        QCOMPARE(project.textTrackMuted, (QList<bool>{false, true}));
        project.textClips.append(project._newTextClip(QStringLiteral("위"), 0, 1000, 1));
        // Removing a text row moves its clips down, as for visual rows.
        editor._removeTextTrack();
        QCOMPARE(project.textTrackCount, 1);
        QCOMPARE(project.textClips.at(0).track, 0);
    }

    void singleTexts()
    {
        EditorController editor;
        EditorProject &project = editor.project();
        editor._addTextTrack();
        // A 10000 ms photo gives the timeline room for a playhead at 4000.
        place(editor, VisualType::image, 0, 10000);
        project.textClips.append(project._newTextClip(QStringLiteral("가사"), 0, 2000, 0));
        seek(editor, 4000);
        // The new text starts at the playhead and lasts 3000 ms, on row 1 here, and becomes
        // selected with the text inspector tab.
        editor._addSingleText();
        QCOMPARE(project.textClips.size(), 2);
        const TextClip &added = project.textClips.at(1);
        QCOMPARE(added.text, QStringLiteral("새 텍스트"));
        QCOMPARE(added.startMs, 4000.0);
        QCOMPARE(added.endMs, 7000.0);
        QCOMPARE(added.track, 1);
        QVERIFY(!added.isLyric);
        QVERIFY(added.id.startsWith(QStringLiteral("text_")));
        QCOMPARE(editor.selectedTextIndex(), 1);
        QCOMPARE(editor.inspectorTab(), 1);

        EditorTextUpdate times;
        times.text = QStringLiteral("바뀐 문구");
        times.startMs = 6900; // at most end - 300
        editor._updateSelectedText(times);
        QCOMPARE(project.textClips.at(1).text, QStringLiteral("바뀐 문구"));
        // A text keeps at least 300 ms, so the start 6900 is lowered to 7000 - 300 = 6700.
        QCOMPARE(project.textClips.at(1).startMs, 6700.0);
        EditorTextUpdate end;
        end.endMs = 100;
        editor._updateSelectedText(end);
        // 100 is raised to the start plus 300: 6700 + 300 = 7000.
        QCOMPARE(project.textClips.at(1).endMs, 7000.0); // at least start + 300
        EditorTextUpdate early;
        early.startMs = -50;
        editor._updateSelectedText(early);
        // A negative start is clamped to 0.
        QCOMPARE(project.textClips.at(1).startMs, 0.0);
        QCOMPARE(project.textClips.at(0).text, QStringLiteral("가사")); // the other text is untouched

        // The style fields go to the project and every text.
        project.textClips[0].backgroundColor = 0x11223344;
        EditorTextUpdate style;
        style.color = 0xffffd166;
        style.bold = false;
        editor._updateSelectedText(style);
        EditorTextUpdate more;
        more.fontSize = 52;
        more.y = -0.4;
        more.animation = TextAnimation::typewriter;
        editor._updateSelectedText(more);
        for (const TextClip &text : project.textClips) {
            // The background color set on text 0 above is replaced with the default by the style
            // update.
            QCOMPARE(text.color, 0xffffd166u);
            QVERIFY(!text.bold);
            QCOMPARE(text.fontSize, 52.0);
            QCOMPARE(text.y, -0.4);
            QCOMPARE(text.animation, TextAnimation::typewriter);
            QCOMPARE(text.backgroundColor, TextClip::kBackgroundColor);
        }
        QCOMPARE(project.textSize, 52.0);
        QCOMPARE(project.textColor, 0xffffd166u);
        QCOMPARE(project.textAnimation, TextAnimation::typewriter);

        // The selection is written directly so that the removal acts on text 1.
        project.selection.selectedTexts = {1};
        project.selection.type = TimelineSelectionType::text;
        editor._removeSelectedText();
        QCOMPARE(project.textClips.size(), 1);
        // After removal, the remaining text at index 0 reads as the selected index, while the set
        // of selected texts is empty.
        QCOMPARE(editor.selectedTextIndex(), 0);
        QVERIFY(project.selection.selectedTexts.isEmpty());
        QCOMPARE(editor.selectionType(), TimelineSelectionType::none);
        editor._removeSelectedText();
        QCOMPARE(editor.selectedTextIndex(), -1);
        editor._removeSelectedText(); // nothing selected: nothing happens
        // With nothing selected, the style update should not fail; no result is checked.
        editor._updateSelectedText(style);
    }

    void toastsReplaceEachOther()
    {
        EditorController editor;
        QSignalSpy shown(&editor, &EditorController::toast);
        QSignalSpy hidden(&editor, &EditorController::toastHidden);
        // Both toasts are sent at once, and the second replaces the first as the current toast.
        editor.showToast(QStringLiteral("하나"));
        editor.showToast(QStringLiteral("둘"));
        QCOMPARE(editor.currentToast(), QStringLiteral("둘"));
        QCOMPARE(shown.size(), 2);
        // Waits a little longer than one toast lifetime, in milliseconds; only one hide is
        // expected because the second toast restarted the timer.
        QVERIFY(hidden.wait(EditorController::kToastMs + 2000));
        QCOMPARE(hidden.size(), 1); // the first toast's timer was replaced
        QVERIFY(editor.currentToast().isEmpty());
    }
};

// Runs without a GUI application object, since the tests need only an event loop and no windows.
QTEST_GUILESS_MAIN(TestEditorController)
#include "test_editor_controller.moc"
