/*
 * Drives the export controller end to end against real FFmpeg: each test builds an EditorProject,
 * lets the Answers stub reply to the quality and save dialogs, and awaits the controller's export
 * coroutine. Run gathers the toasts, the progress values and the final outcome through signal
 * connections, so tests can check them afterwards. The output files are then checked with ffprobe
 * metadata, decoded pixels and PCM levels. initTestCase must run first, because it creates the
 * shared photos and song in the temporary folder that later tests read.
 */
#include "editor/editor_export_controller.h"
#include "editor/editor_export_dialogs.h"
#include "editor/editor_export_font.h"
#include "editor/editor_export_graph.h"
#include "editor/editor_project.h"

#include "backend_test_support.h"
#include "editor_test_clips.h"
#include "editor_test_media.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using EditorTestClips::text;
using EditorTestMedia::pixelAt;

namespace {

// Pre-answered quality and save dialogs.
class Answers : public EditorExportDialogs
{
public:
    // Answer to the quality dialog; reset() makes it look as if the user closed the dialog, and
    // the export then stops before the save dialog opens.
    std::optional<EditorExportPreset> preset = EditorExportPreset::fullHd;
    // Path the save dialog returns; an empty string acts as a cancelled save dialog and ends the
    // export with no toast and outcome none.
    QString path;
    // Counts quality dialog calls, so tests can prove an early rule stopped the export before any
    // dialog, or that a second export call asked nothing.
    int presetAsked = 0;
    QString askedTitle;
    QString askedExtension;
    QString askedName;

    // Records each call and returns the preset set up beforehand; it never waits for a user.
    QCoro::Task<std::optional<EditorExportPreset>> _askExportPreset(ProjectRatio) override
    {
        ++presetAsked;
        co_return preset;
    }
    // Keeps the title, extension and suggested name the controller passed in, so dialogRules can
    // check the fixed-clock file name.
    QCoro::Task<QString> _askSavePath(QString title, QString extension, QString suggestedName) override
    {
        askedTitle = title;
        askedExtension = extension;
        askedName = suggestedName;
        co_return path;
    }
};

// Everything one export run reports, gathered from the controller's signals and its lastOutcome
// after the coroutine ends.
struct Run
{
    EditorExportController::Outcome outcome = EditorExportController::Outcome::none;
    QStringList toasts;
    QList<double> progress;
};

} // namespace

// Real exports with Debian's FFmpeg, read back with FFprobe and by their pixels and samples.
class TestEditorExportRender : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every input and output lives in the one temporary folder, which is removed when the test
    // object is destroyed.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Builds an image clip on the given track row with optional in and out transitions; rows
    // decide which clip covers which.
    static VisualClip photo(const QString &file, int track, double startMs, double lengthMs,
                            ClipTransition in = ClipTransition::none, ClipTransition out = ClipTransition::none)
    {
        return EditorTestClips::visual(VisualType::image, file, track, startMs, 0, lengthMs, in, out);
    }

    // Video clips always go on track 0, starting at startMs on the timeline.
    static VisualClip video(const QString &file, double startMs, double lengthMs)
    {
        return EditorTestClips::visual(VisualType::video, file, 0, startMs, 0, lengthMs);
    }

    // The clock is fixed so the suggested save name is predictable, and the font locator returns
    // the given font; an empty font leaves text undrawn. The coroutine is awaited to its end, so a
    // controller still exporting afterwards shows the await returned too early.
    static Run exportWith(EditorProject &project, Answers &answers, QString font = EditorExportFont::locate())
    {
        EditorExportController::Options options;
        options.clockMs = [] { return qint64(1700000000123); };
        options.fontLocator = [font] { return font; };
        EditorExportController controller(project, answers, options);
        Run run;
        QObject::connect(&controller, &EditorExportController::toast, [&run](const QString &t) { run.toasts << t; });
        QObject::connect(&controller, &EditorExportController::progressChanged,
                         [&run](double p) { run.progress << p; });
        BackendTestSupport::await(controller._showExportDialog());
        run.outcome = controller.lastOutcome();
        if (controller.exporting())
            qWarning("still exporting after the run");
        return run;
    }

    // Fresh Answers with the full HD preset, answering the save dialog with the given file.
    Run exportTo(EditorProject &project, const QString &file, QString font = EditorExportFont::locate())
    {
        Answers answers;
        answers.path = file;
        return exportWith(project, answers, font);
    }

    // A 9:16 project, which the fullHd preset renders at 1080x1920, as
    // defaultFadesRenderAStreamableMp4 checks.
    static EditorProject shorts()
    {
        EditorProject project;
        project.ratio = ProjectRatio::shorts916;
        return project;
    }

    // QByteArray::at returns a char that may be signed, so the cast keeps bright values such as
    // 235 from turning negative.
    static int channel(const QByteArray &pixel, int index) { return static_cast<unsigned char>(pixel.at(index)); }

private slots:
    // Creates the shared media once; a missing font fails here, before text tests could pass only
    // by drawing nothing.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("white.png")), QStringLiteral("white")));
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("red.png")), QStringLiteral("red")));
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("blue.png")), QStringLiteral("blue")));
        QVERIFY(EditorTestMedia::makeSong(path(QStringLiteral("song.m4a")), 1.0));
        QVERIFY(!EditorExportFont::locate().isEmpty());
    }

    void defaultFadesRenderAStreamableMp4()
    {
        EditorProject project = shorts();
        // Imported clips fade in and out by default.
        EditorProject library;
        // Going through _libraryClip gives the clip the import defaults, including its fades,
        // unlike the photo helper whose transitions default to none.
        VisualClip clip = library._libraryClip(path(QStringLiteral("white.png")), VisualType::image, 0);
        // Setting both lengths to 2000 ms makes the clip, and so the export, two seconds long,
        // which the duration check below expects.
        clip.trimEndMs = clip.sourceDurationMs = 2000;
        project.visualClips = {clip};
        project.musicClips = {MusicClip{QStringLiteral("m"), path(QStringLiteral("song.m4a")), 1000}};
        const QString out = path(QStringLiteral("fades.mp4"));
        const Run run = exportTo(project, out);
        QCOMPARE(run.toasts, QStringList{QStringLiteral("내보내기 완료: ") + out});
        QCOMPARE(run.outcome, EditorExportController::Outcome::succeeded);
        QCOMPARE(run.progress.last(), 1.0);

        const QJsonObject probed = EditorTestMedia::probe(out);
        const QJsonObject picture = EditorTestMedia::stream(probed, QStringLiteral("video"));
        QCOMPARE(picture.value(QStringLiteral("width")).toInt(), 1080);
        QCOMPARE(picture.value(QStringLiteral("height")).toInt(), 1920);
        QCOMPARE(picture.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("30/1"));
        QCOMPARE(picture.value(QStringLiteral("pix_fmt")).toString(), QStringLiteral("yuv420p"));
        const QJsonObject sound = EditorTestMedia::stream(probed, QStringLiteral("audio"));
        QCOMPARE(sound.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        QCOMPARE(sound.value(QStringLiteral("channels")).toInt(), 2);
        const double duration = probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
        QVERIFY2(std::abs(duration - 2.0) < 0.1, qPrintable(QString::number(duration)));
        // The index comes first, so players start before the whole file has arrived.
        const QByteArray bytes = EditorTestMedia::readFile(out);
        QVERIFY(bytes.indexOf("moov") >= 0);
        QVERIFY(bytes.indexOf("moov") < bytes.indexOf("mdat"));
        // The fade starts at 88 % opacity over black and reaches full white.
        const int first = channel(pixelAt(out, 0, true), 0);
        const int middle = channel(pixelAt(out, 1.0, true), 0);
        // 16 is the black level subtracted from both readings, so a first value of 209 against a
        // middle of 235 gives 193 / 219 ≈ 0.88, inside the 0.84–0.92 window.
        const double ratio = double(first - 16) / double(middle - 16);
        QVERIFY2(ratio > 0.84 && ratio < 0.92, qPrintable(QStringLiteral("%1 / %2").arg(first).arg(middle)));
        QVERIFY(middle > 225);
        // No partial file is left beside it.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral(".*partial*")}, QDir::Files | QDir::Hidden), QStringList{});
    }

    void higherRowsCoverLowerOnesAndGapsAreBlack()
    {
        EditorProject project = shorts();
        // A second row is needed before a clip can use track 1.
        project._addVisualTrack();
        // Red on row 1 lasts one second over blue on row 0, which lasts two, so red must show at
        // 0.5 s and blue at 1.5 s.
        project.visualClips = {photo(path(QStringLiteral("red.png")), 1, 0, 1000),
                               photo(path(QStringLiteral("blue.png")), 0, 0, 2000)};
        // The text clip stretches the export to three seconds; with the empty font passed below it
        // is not drawn, so 2.5 s must be black.
        project.textClips = {text(QStringLiteral("no font: not drawn"), 2000, 3000)};
        const QString out = path(QStringLiteral("rows.mp4"));
        QCOMPARE(exportTo(project, out, QString()).outcome, EditorExportController::Outcome::succeeded);
        // Only images and undrawn text, and no music, so the file carries no audio stream at all.
        QVERIFY(EditorTestMedia::stream(EditorTestMedia::probe(out), QStringLiteral("audio")).isEmpty());
        const QByteArray red = pixelAt(out, 0.5);
        QVERIFY2(channel(red, 0) > 200 && channel(red, 2) < 60, red.toHex().constData());
        const QByteArray blue = pixelAt(out, 1.5);
        QVERIFY2(channel(blue, 2) > 200 && channel(blue, 0) < 60, blue.toHex().constData());
        const QByteArray black = pixelAt(out, 2.5);
        QVERIFY2(channel(black, 0) < 20 && channel(black, 1) < 20 && channel(black, 2) < 20, black.toHex().constData());
    }

    // One row per transition, each clip using the same effect for both entry and exit, with white
    // and red alternating so neighbouring rows differ.
    void everyEffectRendersInAndOut()
    {
        EditorProject project = shorts();
        const QList<ClipTransition> effects = EditorEnums::clipTransitions();
        project.visualClips.clear();
        for (int i = 0; i < effects.size(); ++i) {
            if (i > 0)
                project._addVisualTrack();
            project.visualClips.append(
                photo(path(i % 2 ? QStringLiteral("red.png") : QStringLiteral("white.png")), i, 0, 1000, effects.at(i), effects.at(i)));
        }
        const QString out = path(QStringLiteral("effects.mp4"));
        const Run run = exportTo(project, out);
        QCOMPARE(run.outcome, EditorExportController::Outcome::succeeded);
        const QJsonObject picture = EditorTestMedia::stream(EditorTestMedia::probe(out), QStringLiteral("video"));
        // Every clip spans 0–1000 ms, so the export is one second at 30 frames per second, giving
        // exactly 30 frames; a transition that changed the length would change this count.
        QCOMPARE(picture.value(QStringLiteral("nb_frames")).toString(), QStringLiteral("30"));
    }

    void clipSoundStartsAtItsPlaceOnEveryChannel_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("mono") << QStringLiteral("mono");
        QTest::newRow("stereo") << QStringLiteral("stereo");
        QTest::newRow("5.1") << QStringLiteral("5.1");
    }

    // The tone clip is placed at 1000 ms for 1000 ms, making a two-second export whose first
    // second must be silent.
    void clipSoundStartsAtItsPlaceOnEveryChannel()
    {
        QFETCH(QString, layout);
        const QString source = path(QStringLiteral("tone-%1.mp4").arg(layout));
        QVERIFY(EditorTestMedia::makeVideo(source, 1.0, layout));
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project.visualClips = {video(source, 1000, 1000)};
        const QString out = path(QStringLiteral("tone-out-%1.mp4").arg(layout));
        QCOMPARE(exportTo(project, out).outcome, EditorExportController::Outcome::succeeded);
        const EditorTestMedia::Pcm sound = EditorTestMedia::pcm(out);
        // Mono, stereo and 5.1 sources all have to come out as two channels.
        QCOMPARE(sound.channels, 2);
        for (int c = 0; c < sound.channels; ++c) {
            // The windows keep 0.1 s away from the 1 s boundary, so small encoder delay or the AAC
            // priming does not fail the test.
            QVERIFY2(sound.rms(c, 0.0, 0.9) < 0.005, qPrintable(QStringLiteral("channel %1 sounds early").arg(c)));
            QVERIFY2(sound.rms(c, 1.1, 1.9) > 0.05, qPrintable(QStringLiteral("channel %1 is silent").arg(c)));
        }
    }

    void monoClipKeepsTheSongStereo()
    {
        const QString source = path(QStringLiteral("mono-clip.mp4"));
        QVERIFY(EditorTestMedia::makeVideo(source, 1.0, QStringLiteral("mono")));
        // Left and right differ in the song, so a mono mix would show.
        const QString song = path(QStringLiteral("wide.wav"));
        // The pan filter keeps the sine on the left and multiplies the right by zero, giving two
        // really different channels.
        QVERIFY(EditorTestMedia::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=330:duration=1"), QStringLiteral("-af"),
                                         QStringLiteral("pan=stereo|c0=c0|c1=0*c0"), song}));
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project.visualClips = {video(source, 0, 1000)};
        project.musicClips = {MusicClip{QStringLiteral("m"), song, 1000}};
        const QString out = path(QStringLiteral("mono-out.mp4"));
        QCOMPARE(exportTo(project, out).outcome, EditorExportController::Outcome::succeeded);
        QCOMPARE(EditorTestMedia::stream(EditorTestMedia::probe(out), QStringLiteral("audio"))
                     .value(QStringLiteral("channels"))
                     .toInt(),
                 2);
    }

    // Two one-second songs back to back cover only 0–2 s, while the three-second text clip sets
    // the export length.
    void playlistIsPaddedToTheExportLength()
    {
        const QString second = path(QStringLiteral("song2.m4a"));
        QVERIFY(EditorTestMedia::makeSong(second, 1.0, 550));
        EditorProject project;
        project.ratio = ProjectRatio::youtube169;
        project.textClips = {text(QStringLiteral("three seconds"), 0, 3000)};
        project.musicClips = {MusicClip{QStringLiteral("a"), path(QStringLiteral("song.m4a")), 1000},
                              MusicClip{QStringLiteral("b"), second, 1000}};
        const QString out = path(QStringLiteral("playlist.mp4"));
        QCOMPARE(exportTo(project, out).outcome, EditorExportController::Outcome::succeeded);
        const EditorTestMedia::Pcm sound = EditorTestMedia::pcm(out);
        QCOMPARE(sound.channels, 2);
        QVERIFY(sound.rms(0, 0.1, 0.9) > 0.05);
        QVERIFY(sound.rms(0, 1.1, 1.9) > 0.05);
        // Both channels must be silent after the playlist ends, so the song track was padded
        // rather than cut or looped.
        QVERIFY(sound.rms(0, 2.1, 2.95) < 0.005);
        QVERIFY(sound.rms(1, 2.1, 2.95) < 0.005);
    }

    void textsDrawExactlyAsWritten_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("korean") << QStringLiteral("가사 한 줄");
        QTest::newRow("colon") << QStringLiteral("at 10:30");
        QTest::newRow("apostrophe") << QStringLiteral("it's me");
        QTest::newRow("percent") << QStringLiteral("100% sure");
        QTest::newRow("expansion") << QStringLiteral("%{pts} %{localtime}");
        // The C++ literal holds a\b\\c, a single and a double backslash, to test the escaping of
        // each.
        QTest::newRow("backslash") << QStringLiteral("a\\b\\\\c");
        QTest::newRow("line break") << QStringLiteral("first\nsecond");
        QTest::newRow("graph characters") << QStringLiteral("a,b;c[d]e=f");
        QTest::newRow("quotes and spaces") << QStringLiteral(" '\"' ");
        QTest::newRow("backslash before a final space") << QStringLiteral("end\\ ");
    }

    // The text as the export writes it must draw the same pixels as the text read from a file
    // with expansion off.
    void textsDrawExactlyAsWritten()
    {
        QFETCH(QString, body);
        const QString font = EditorExportFont::locate();
        const QString textFile = path(QStringLiteral("text.txt"));
        QVERIFY(EditorTestMedia::writeFile(textFile, body.toUtf8()));
        // Identical position, size and colour in both filters, so any pixel difference can only
        // come from the text itself.
        const QString common = QStringLiteral(":x=20:y=20:fontsize=28:fontcolor=white");
        const QString ours = QStringLiteral("drawtext=fontfile='%1':text='%2'%3")
                                 .arg(EditorExportGraph::_drawtextFontPath(font), EditorExportGraph::_drawtextText(body), common);
        // The reference reads the raw UTF-8 file with expansion off, so it draws the characters as
        // they are with no escaping; _drawtextFontPath also escapes the text file path.
        const QString reference = QStringLiteral("drawtext=fontfile='%1':textfile='%2':expansion=none%3")
                                      .arg(EditorExportGraph::_drawtextFontPath(font),
                                           EditorExportGraph::_drawtextFontPath(textFile), common);
        // Renders one frame of black 480x120 video with the filter and returns it as raw 8-bit
        // gray bytes from standard output.
        const auto frame = [](const QString &filter) {
            QByteArray output;
            EditorTestMedia::run(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                  QStringLiteral("-i"), QStringLiteral("color=c=black:s=480x120:d=0.1"),
                                  QStringLiteral("-filter_complex"), QStringLiteral("[0:v]") + filter + QStringLiteral("[out]"),
                                  QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                                  QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-f"),
                                  QStringLiteral("rawvideo"), QStringLiteral("-")},
                                 &output);
            return output;
        };
        const QByteArray expected = frame(reference);
        // One byte per pixel: 480 × 120 = 57600 bytes, so a failed FFmpeg run cannot pass as an
        // empty match.
        QCOMPARE(expected.size(), 480 * 120);
        QVERIFY(expected.count('\0') < expected.size()); // something was drawn
        QVERIFY(frame(ours) == expected);
    }

    void corruptVideoFailsAndKeepsTheOlderFile()
    {
        const QString corrupt = path(QStringLiteral("corrupt.mp4"));
        // 4096 'x' bytes are not a valid container, so FFmpeg must fail while reading the input.
        QVERIFY(EditorTestMedia::writeFile(corrupt, QByteArray(4096, 'x')));
        QTemporaryDir outDir;
        const QString out = outDir.filePath(QStringLiteral("kept.mp4"));
        // A separate folder holding an older file shows that a failed export leaves it untouched
        // and adds nothing beside it.
        QVERIFY(EditorTestMedia::writeFile(out, "an older export"));
        EditorProject project = shorts();
        project.visualClips = {video(corrupt, 0, 1000)};
        Answers answers;
        answers.path = out;
        // No Options, so this controller uses its default clock and font locator.
        EditorExportController controller(project, answers);
        QSignalSpy toasts(&controller, &EditorExportController::toast);
        BackendTestSupport::await(controller._showExportDialog());
        QCOMPARE(controller.lastOutcome(), EditorExportController::Outcome::failed);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), EditorExportController::failureToast());
        // After a failure, progress is back at zero, the exporting state is cleared, and FFmpeg's
        // output lines are kept.
        QCOMPARE(controller.progress(), 0.0);
        QVERIFY(!controller.exporting());
        QVERIFY(!controller.lastFfmpegLines().isEmpty());
        QCOMPARE(EditorTestMedia::readFile(out), QByteArray("an older export"));
        // Only the older file remains; no temporary or partial file is left behind.
        QCOMPARE(QDir(outDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.mp4")});
    }

    void dialogRules()
    {
        // Music alone is nothing to export.
        EditorProject musicOnly = shorts();
        musicOnly.musicClips = {MusicClip{QStringLiteral("m"), path(QStringLiteral("song.m4a")), 1000}};
        // One Answers object is reused across the cases below, so each case sets or resets only
        // the fields it depends on.
        Answers answers;
        Run run = exportWith(musicOnly, answers);
        QCOMPARE(run.toasts, QStringList{EditorExportController::noContentToast()});
        QCOMPARE(answers.presetAsked, 0);

        // A closed quality dialog or save dialog ends the export silently.
        EditorProject project = shorts();
        project.textClips = {text(QStringLiteral("x"), 0, 1000)};
        answers.preset.reset();
        run = exportWith(project, answers);
        QCOMPARE(answers.presetAsked, 1);
        QVERIFY(run.toasts.isEmpty());
        // An empty suggested name shows the save dialog was never opened after the quality dialog
        // was closed.
        QVERIFY(answers.askedName.isEmpty());
        answers.preset = EditorExportPreset::fullHd;
        answers.path.clear();
        run = exportWith(project, answers);
        QVERIFY(run.toasts.isEmpty());
        QCOMPARE(run.outcome, EditorExportController::Outcome::none);
        QCOMPARE(answers.askedTitle, QStringLiteral("MP4 내보내기"));
        QCOMPARE(answers.askedExtension, QStringLiteral("mp4"));
        QCOMPARE(answers.askedName, QStringLiteral("vemki_1700000000123.mp4"));

        // Without a frame shape nothing happens.
        EditorProject noRatio;
        noRatio.textClips = project.textClips;
        // Reset so the check below proves the project without a ratio stopped before the quality
        // dialog.
        answers.presetAsked = 0;
        run = exportWith(noRatio, answers);
        QCOMPARE(answers.presetAsked, 0);
        QVERIFY(run.toasts.isEmpty());

        // A folder that does not exist is refused before FFmpeg starts.
        answers.path = path(QStringLiteral("missing/folder/out.mp4"));
        run = exportWith(project, answers);
        QCOMPARE(run.outcome, EditorExportController::Outcome::failed);
        QCOMPARE(run.toasts.size(), 1);
        QVERIFY(run.toasts.first().startsWith(QStringLiteral("저장할 폴더가 없어요: ")));
        // No progress value was sent, so the folder check runs before any encoding begins.
        QVERIFY(run.progress.isEmpty());

        // ".mp4" is added to a name without it.
        answers.path = path(QStringLiteral("named"));
        run = exportWith(project, answers);
        QCOMPARE(run.outcome, EditorExportController::Outcome::succeeded);
        QVERIFY(QFileInfo(path(QStringLiteral("named.mp4"))).size() > 0);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("named"))));
    }

    void exportingStateAndProgress()
    {
        EditorProject project = shorts();
        project.textClips = {text(QStringLiteral("progress"), 0, 3000)};
        Answers answers;
        answers.path = path(QStringLiteral("progress.mp4"));
        EditorExportController controller(project, answers);
        QSignalSpy exporting(&controller, &EditorExportController::exportingChanged);
        QList<double> seen;
        // Each progress value must arrive while exporting is true, never before the state is set
        // or after it is cleared.
        connect(&controller, &EditorExportController::progressChanged, this, [&seen, &controller](double p) {
            QVERIFY(controller.exporting());
            seen << p;
        });
        // The task is kept but not awaited yet; QTRY_VERIFY runs the event loop until the export
        // has really started.
        auto task = controller._showExportDialog();
        QTRY_VERIFY(controller.exporting());
        // A second export while one runs does nothing.
        BackendTestSupport::await(controller._showExportDialog());
        BackendTestSupport::await(std::move(task));
        // Exactly one true and one false: the second call while exporting did not start or end
        // another export.
        QCOMPARE(exporting.size(), 2);
        QCOMPARE(exporting.at(0).first().toBool(), true);
        QCOMPARE(exporting.at(1).first().toBool(), false);
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.last(), 1.0);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen.at(i) >= seen.at(i - 1));
        // Every value except the last stays at or below 0.99, so 1.0 is reached only when the
        // export finishes.
        for (qsizetype i = 0; i + 1 < seen.size(); ++i)
            QVERIFY(seen.at(i) <= 0.99);
        // One quality dialog in total shows the second call returned without asking anything.
        QCOMPARE(answers.presetAsked, 1);
    }
};

// Runs the tests with a non-GUI application, enough for the event loop, signals and child
// processes used here.
QTEST_GUILESS_MAIN(TestEditorExportRender)
#include "test_editor_export_render.moc"
