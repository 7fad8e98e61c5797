/*
 * Tests EditorProjectFile against files on disk. initTestCase makes a real photo, video and song
 * in a temporary media folder. read() writes JSON bytes to project.json beside that folder and
 * then awaits EditorProjectFile::read, so relative paths resolve there and missing lengths are
 * probed from real media. The round-trip test requires a second write to reproduce the first byte
 * for byte. Other tests feed hand-written JSON and check the filled defaults or the PcError
 * message prefix naming the bad field.
 */
#include "editor/editor_project_file.h"

#include "core/pc_error.h"

#include "backend_test_support.h"
#include "editor_test_media.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// JSON written with single quotes, to keep the tables readable.
static QByteArray J(const char *text)
{
    // Every single quote becomes a double quote, so text built this way cannot hold a literal
    // apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// The JSON project file: what it keeps, the defaults it fills, and every kind of file it refuses.
class TestEditorProjectFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Always project.json in the temp dir, overwriting the previous call's file.
    EditorProject read(const QByteArray &json)
    {
        const QString file = path(QStringLiteral("project.json"));
        // No file means nothing to test, so the run stops at once.
        if (!EditorTestMedia::writeFile(file, json))
            qFatal("cannot write the project file");
        // Blocks until the asynchronous read finishes; a refused file surfaces as a thrown
        // PcError.
        return BackendTestSupport::await(EditorProjectFile::read(file));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("media")));
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("media/p.png")), QStringLiteral("red")));
        // Probed video lengths are checked within 100 ms of 2000 below.
        QVERIFY(EditorTestMedia::makeVideo(path(QStringLiteral("media/v.mp4")), 2.0, QStringLiteral("stereo")));
        QVERIFY(EditorTestMedia::makeSong(path(QStringLiteral("media/s.m4a")), 1.5));
    }

    void roundTripKeepsEveryField()
    {
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project._addVisualTrack();
        project._addTextTrack();
        project.visualTrackMuted = {true, false};
        project.textTrackMuted = {false, true};
        VisualClip library = project._libraryClip(path(QStringLiteral("media/v.mp4")), VisualType::video, 2000);
        library.thumbnail = path(QStringLiteral("media/p.png"));
        project.mediaLibrary = {library};
        // Fractional start, trims and strength check that non-whole values survive the file.
        VisualClip placed = project._placeLibraryClip(library, 1234.5);
        placed.trimStartMs = 250;
        placed.trimEndMs = 1750.25;
        placed.transitionIn = ClipTransition::spin;
        placed.transitionOut = ClipTransition::colorPulse;
        placed.transitionInMs = 300;
        placed.transitionOutMs = 900;
        placed.effectStrength = 1.7;
        // The photo is placed like the video, then moved back to row 0.
        VisualClip photo = project._placeLibraryClip(project._libraryClip(path(QStringLiteral("media/p.png")), VisualType::image, 0), 0);
        photo.track = 0;
        project.visualClips = {placed, photo};
        // Quote, percent sign, newline and non-ASCII text exercise string escaping; track 1 uses
        // the added text row.
        TextClip line = project._newTextClip(QStringLiteral("가사: it's 100%\n둘째 줄"), 100, 2100, 1);
        line.isLyric = true;
        line.color = 0x80ffd166;
        line.fontSize = 39;
        line.y = -0.3;
        line.awaitingSync = true;
        project.textClips = {line};
        project.musicClips = {project._musicClip(path(QStringLiteral("media/s.m4a")), 1500)};
        project.musicMuted = true;
        project.brightness = -12.5;
        project.saturation = 40;
        project.contrast = 100;
        project.warmth = -35;
        project.opacity = 80;
        project.textSize = 40;
        project.textY = 0.2;
        project.textColor = 0xff00ff00;
        project.textAnimation = TextAnimation::typewriter;
        project.textBold = false;
        project.lyricsInput = QStringLiteral("[00:01.00] 첫 줄");
        project.bpm = 128;
        project.beatTimesMs = {0, 468.75, 937.5};
        project.masterPrompt = QStringLiteral("dance");
        project.scenes = {AiStoryboardScene{0, 0, 937.5, QStringLiteral("INTRO"), QStringLiteral("wide shot")}};
        project.timelineZoom = 60;

        // Paths are written relative to the given directory.
        const QByteArray written = EditorProjectFile::write(project, m_dir.path());
        QVERIFY(written.contains("\"media/v.mp4\"")); // relative to the file
        QVERIFY(written.contains("\"#80FFD166\""));
        const EditorProject back = read(written);
        QCOMPARE(back.ratio, project.ratio);
        QCOMPARE(back.mediaLibrary, project.mediaLibrary);
        QCOMPARE(back.visualClips, project.visualClips);
        QCOMPARE(back.textClips, project.textClips);
        QCOMPARE(back.musicClips, project.musicClips);
        QCOMPARE(back.visualTrackCount, 2);
        QCOMPARE(back.visualTrackMuted, project.visualTrackMuted);
        QCOMPARE(back.textTrackCount, 2);
        QCOMPARE(back.textTrackMuted, project.textTrackMuted);
        QCOMPARE(back.musicMuted, true);
        QCOMPARE(back.brightness, -12.5);
        QCOMPARE(back.saturation, 40.0);
        QCOMPARE(back.contrast, 100.0);
        QCOMPARE(back.warmth, -35.0);
        QCOMPARE(back.opacity, 80.0);
        QCOMPARE(back.textSize, 40.0);
        QCOMPARE(back.textY, 0.2);
        QCOMPARE(back.textColor, 0xff00ff00u);
        QCOMPARE(back.textAnimation, TextAnimation::typewriter);
        QCOMPARE(back.textBold, false);
        QCOMPARE(back.lyricsInput, project.lyricsInput);
        QCOMPARE(back.bpm, 128.0);
        QCOMPARE(back.beatTimesMs, project.beatTimesMs);
        QCOMPARE(back.masterPrompt, project.masterPrompt);
        QCOMPARE(back.scenes, project.scenes);
        QCOMPARE(back.timelineZoom, 60.0);
        // A second write of the read-back project must give the same bytes, so nothing is lost or
        // reordered.
        QCOMPARE(EditorProjectFile::write(back, m_dir.path()), written);
    }

    void missingFieldsTakeAPlacedClipsDefaults()
    {
        // Only paths, times and texts are given; everything else must be filled.
        const EditorProject project = read(J("{'version': 1, 'ratio': 'shorts916', 'visual_track_count': 2, 'visual_clips': [{'file': 'media/p.png'}, {'file': 'media/v.mp4', 'track': 0}], 'text_clips': [{'text': 'hello', 'start_ms': 0, 'end_ms': 1000}], 'music_clips': [{'file': 'media/s.m4a'}]}"));
        QCOMPARE(project.visualClips.size(), 2);
        const VisualClip &photo = project.visualClips.at(0);
        QVERIFY(photo.id.startsWith(QStringLiteral("timeline_")));
        // Relative paths come back absolute, cleaned against the file's folder.
        QCOMPARE(photo.file, QDir::cleanPath(path(QStringLiteral("media/p.png"))));
        QCOMPARE(photo.type, VisualType::image);
        // With two rows and no track, the clip lands on the top row, as placement does.
        QCOMPARE(photo.track, 1); // the top row
        QCOMPARE(photo.timelineStartMs, 0.0);
        QCOMPARE(photo.sourceDurationMs, 10000.0);
        QCOMPARE(photo.trimEndMs, 10000.0);
        QCOMPARE(photo.transitionIn, ClipTransition::fade);
        // The first clip's effects match placing with no earlier clips: fade in, slideLeft out.
        QCOMPARE(photo.transitionOut, ClipTransition::slideLeft);
        QCOMPARE(photo.transitionInMs, 650.0);
        QCOMPARE(photo.effectStrength, 1.0);
        const VisualClip &video = project.visualClips.at(1);
        QCOMPARE(video.type, VisualType::video);
        // No length given, so it is probed from the real video.
        QVERIFY2(std::abs(video.sourceDurationMs - 2000) < 100, qPrintable(QString::number(video.sourceDurationMs)));
        QCOMPARE(video.trimEndMs, video.sourceDurationMs);
        QCOMPARE(video.transitionIn, ClipTransition::zoomIn);
        // The second clip takes the effects of a second placed clip.
        QCOMPARE(video.transitionOut, ClipTransition::slideRight);
        QVERIFY(photo.id != video.id);
        const TextClip &text = project.textClips.first();
        QVERIFY(text.id.startsWith(QStringLiteral("text_")));
        QCOMPARE(text.fontSize, 34.0);
        QCOMPARE(text.color, 0xffffffffu);
        QCOMPARE(text.backgroundColor, 0x99000000u);
        QVERIFY(text.bold);
        // Music length is probed and an id generated.
        QVERIFY(std::abs(project.musicClips.first().durationMs - 1500) < 100);
        QVERIFY(!project.musicClips.first().id.isEmpty());
    }

    void refusesWhatNoEditCanMake_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        // Wraps a fragment in a valid version-1 shorts916 header, so only the fragment can fail.
        const auto with = [](const QByteArray &rest) {
            return J("{'version': 1, 'ratio': 'shorts916', ") + rest + "}";
        };
        QTest::newRow("not JSON") << QByteArray("{\"version\": 1,") << "not JSON";
        QTest::newRow("no version") << QByteArray(J("{'ratio': 'shorts916'}")) << "version: missing";
        QTest::newRow("later version") << QByteArray(J("{'version': 2}")) << "version: version 2";
        QTest::newRow("unknown ratio") << QByteArray(J("{'version': 1, 'ratio': 'square'}")) << "ratio: unknown value";
        QTest::newRow("unknown effect") << with(J("'visual_clips': [{'file': 'media/p.png', 'transition_in': 'wobble'}]"))
                                        << "visual_clips[0].transition_in: unknown value \"wobble\"";
        QTest::newRow("wrong type") << with(J("'visual_clips': [{'file': 'media/p.png', 'track': '0'}]"))
                                    << "visual_clips[0].track: must be a whole number";
        QTest::newRow("negative start") << with(J("'text_clips': [{'text': 'x', 'start_ms': -5, 'end_ms': 100}]"))
                                        << "text_clips[0].start_ms: must not be negative";
        QTest::newRow("negative timeline start")
            << with(J("'visual_clips': [{'file': 'media/p.png', 'timeline_start_ms': -1}]"))
            << "visual_clips[0].timeline_start_ms: must not be negative";
        // One visual row by default, so row 1 is out of range.
        QTest::newRow("visual row beyond the count") << with(J("'visual_clips': [{'file': 'media/p.png', 'track': 1}]"))
                                                     << "visual_clips[0].track: row 1 is beyond";
        // With two text rows, 2 is the first row beyond them.
        QTest::newRow("text row beyond the count")
            << with(J("'text_track_count': 2, 'text_clips': [{'text': 'x', 'start_ms': 0, 'end_ms': 1, 'track': 2}]"))
            << "text_clips[0].track: row 2 is beyond";
        QTest::newRow("trim beyond the source")
            << with(J("'visual_clips': [{'file': 'media/v.mp4', 'source_duration_ms': 2000, 'trim_end_ms': 5000}]"))
            << "visual_clips[0].trim_end_ms: 5000 is beyond the source length 2000";
        // The probed 2-second length bounds the trim; only the field is checked since the message
        // holds the probed value.
        QTest::newRow("trim beyond the probed source")
            << with(J("'visual_clips': [{'file': 'media/v.mp4', 'trim_end_ms': 9000}]")) << "visual_clips[0].trim_end_ms";
        QTest::newRow("trim start after end")
            << with(J("'visual_clips': [{'file': 'media/v.mp4', 'trim_start_ms': 1500, 'trim_end_ms': 1000}]"))
            << "visual_clips[0].trim_start_ms: is after trim_end_ms";
        // Any trim start on a photo is refused.
        QTest::newRow("photo trimmed at the start")
            << with(J("'visual_clips': [{'file': 'media/p.png', 'trim_start_ms': 10}]"))
            << "visual_clips[0].trim_start_ms: a photo starts at 0";
        QTest::newRow("missing file") << with(J("'music_clips': [{'file': 'media/none.mp3'}]"))
                                      << "music_clips[0].file: no such file";
        QTest::newRow("no file") << with(J("'media_library': [{'type': 'image'}]")) << "media_library[0].file: missing";
        // A misspelled key fails instead of being ignored.
        QTest::newRow("unknown field") << with(J("'visual_clips': [{'file': 'media/p.png', 'trim_star_ms': 0}]"))
                                       << "visual_clips[0].trim_star_ms: unknown field";
        QTest::newRow("text without an end") << with(J("'text_clips': [{'text': 'x', 'start_ms': 0}]"))
                                             << "text_clips[0].end_ms: missing";
        // Two mute entries for one visual row.
        QTest::newRow("mute list out of step") << with(J("'visual_track_muted': [false, true]"))
                                               << "visual_track_muted: must have one entry per track (1)";
        QTest::newRow("bad colour") << with(J("'text_color': '#FFF'")) << "text_color: must be a colour";
        QTest::newRow("adjustment out of range") << with(J("'brightness': 101")) << "brightness: must be between -100 and 100";
        // Strength 3 is refused here, unlike the preview, which clamps it.
        QTest::newRow("strength out of range")
            << with(J("'visual_clips': [{'file': 'media/p.png', 'effect_strength': 3}]"))
            << "visual_clips[0].effect_strength: must be between 0.2 and 2";
        // project.json is neither image nor video, so no type can be inferred.
        QTest::newRow("unknown file kind") << with(J("'visual_clips': [{'file': 'project.json'}]"))
                                           << "visual_clips[0].type: missing";
        QTest::newRow("clip not an object") << with(J("'text_clips': [3]")) << "text_clips[0]: must be an object";
    }

    void refusesWhatNoEditCanMake()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        try {
            read(json);
            // Reaching here means read() returned a project.
            QFAIL("the file was accepted");
        } catch (const PcError &error) {
            // Only the message start must match, so it may carry more detail.
            QVERIFY2(error.message().startsWith(field), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestEditorProjectFile)
#include "test_editor_project_file.moc"
