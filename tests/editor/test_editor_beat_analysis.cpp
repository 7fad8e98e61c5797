/*
 * Tests EditorBeatAnalyzer, which runs scripts/analyze_beats.py under a Python interpreter, and
 * EditorBeatStoryboard, which turns that result into project scenes and toasts. The real script
 * runs on MP3 click tracks at known tempos. Every other test writes its own script into a fresh
 * temporary working directory, because the script is looked up under scripts/ relative to the
 * current directory. Those tests steer the choice of interpreter through TAVLO_PYTHON and PATH.
 * init and cleanup reset the directory and both variables around each test, so one test's fake
 * interpreters do not reach the next. Each failure is read as the message of the PcError that the
 * awaited task throws.
 */
#include "editor_test_media.h"
#include "test_await.h"

#include "editor/editor_beat_analyzer.h"
#include "editor/editor_beat_storyboard.h"
#include "editor/editor_controller.h"
#include "editor/editor_storyboard.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

// The beat-analysis script and its runner: the real script on click tracks made by FFmpeg, and
// stand-in scripts in a working directory of their own for every way a run can fail and for the
// order in which interpreters are tried.
class TestEditorBeatAnalysis : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // The directory and PATH from before any test ran; cleanup restores both after each test.
    QString m_startDir;
    QByteArray m_path;
    // init replaces this directory, so each test starts in an empty directory, and the previous
    // one is deleted when its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_work; // the working directory of the current test

    // A click every 60/bpm seconds for `seconds`, as an MP3.
    QString clickTrack(int bpm, int seconds)
    {
        // The file is named by tempo in the shared media directory, so the two data rows write to
        // different files.
        const QString file = m_media.filePath(QStringLiteral("click%1.mp3").arg(bpm));
        const QString period = QStringLiteral("60/%1").arg(bpm);
        // The expression is nonzero only during the first 0.03 s of each period, where it plays a
        // 1500 Hz tone that decays as exp(-150 t). At 120 BPM the period is 0.5 s, so clicks start
        // at 0, 0.5, 1.0 and so on. The commas are escaped so the filter parser keeps the
        // expression whole.
        const QString expression =
            QStringLiteral("if(lt(mod(t\\,%1)\\,0.03)\\,sin(2*PI*1500*t)*exp(-mod(t\\,%1)*150)\\,0)").arg(period);
        if (!EditorTestMedia::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("aevalsrc='%1':s=44100:d=%2").arg(expression).arg(seconds),
                                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), file}))
            qFatal("ffmpeg could not make the click track");
        return file;
    }

    // Puts `body` at scripts/analyze_beats.py of a fresh working directory.
    void standIn(const QByteArray &body)
    {
        QDir(m_work->path()).mkpath(QStringLiteral("scripts"));
        // The import line is added in front of every body, so bodies can use json, os and sys
        // without importing them.
        QVERIFY(EditorTestMedia::writeFile(m_work->filePath(QStringLiteral("scripts/analyze_beats.py")),
                                           QByteArray("import json, os, sys\n") + body + "\n"));
    }

    // A fake interpreter named `name` in `folder`: notes its name in `log`, then runs `then`.
    static void fakeInterpreter(const QString &folder, const QString &name, const QString &log, const QByteArray &then)
    {
        const QString file = QDir(folder).filePath(name);
        // The script adds its own name to the log before running `then`, so the log records the
        // order in which interpreters were started.
        const QByteArray body = "#!/bin/sh\necho " + name.toUtf8() + " >> '" + log.toUtf8() + "'\n" + then + "\n";
        QVERIFY(EditorTestMedia::writeFile(file, body));
        // The owner execute bit lets the process be started directly through its #!/bin/sh line.
        QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner);
    }

    static QString failureOf(EditorBeatAnalyzer &analyzer, const QString &audio)
    {
        try {
            // A failed analysis throws PcError out of await. Success returns "(no failure)", so a
            // QCOMPARE shows the mismatch instead of crashing.
            TestAwait::await(analyzer._analyzeMusicBeats(audio));
        } catch (const PcError &error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    static QStringList lines(const QString &file)
    {
        // Empty pieces are skipped, so the log's trailing newline adds no entry.
        return QString::fromUtf8(EditorTestMedia::readFile(file)).split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_startDir = QDir::currentPath();
        m_path = qgetenv("PATH");
    }

    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_work->path()));
        // Each test starts with the system interpreter named explicitly. Tests that need the
        // search order unset it or point it elsewhere.
        qputenv("TAVLO_PYTHON", "/usr/bin/python3");
        qputenv("PATH", m_path);
    }

    void cleanup()
    {
        // The current directory is process-wide, and the next init replaces this test's directory,
        // so the start directory is restored here.
        QDir::setCurrent(m_startDir);
        qunsetenv("TAVLO_PYTHON");
        qputenv("PATH", m_path);
    }

    void realScriptFindsTheClicks_data()
    {
        QTest::addColumn<int>("bpm");
        QTest::addColumn<int>("beatsPerScene");
        // beatsPerScene is the beat index where the second scene must start: 8 at 120 BPM and 16
        // at 140 BPM.
        QTest::newRow("120 BPM") << 120 << 8;
        QTest::newRow("140 BPM") << 140 << 16;
    }

    void realScriptFindsTheClicks()
    {
        QFETCH(int, bpm);
        QFETCH(int, beatsPerScene);
        const QString track = clickTrack(bpm, 30);
        // The program's own script, found from the working directory; the interpreters as a user has them.
        QVERIFY(QDir::setCurrent(QStringLiteral(TAVLO_SOURCE_DIR)));
        qunsetenv("TAVLO_PYTHON");
        EditorBeatAnalyzer analyzer;
        const BeatAnalysisResult result = TestAwait::await(analyzer._analyzeMusicBeats(track));

        // A detected tempo within 3 BPM of the click rate passes.
        QVERIFY2(std::abs(result.bpm - bpm) <= 3, qPrintable(QString::number(result.bpm)));
        const double period = 60000.0 / bpm;
        for (double beat : result.beatTimesMs) {
            // This is the distance to the nearest click. At 120 BPM the period is 500 ms, so a
            // beat at 1020 ms is 20 ms off and passes the 50 ms limit.
            const double offClick = std::abs(beat - std::round(beat / period) * period);
            QVERIFY2(offClick <= 50, qPrintable(QStringLiteral("beat at %1 ms").arg(beat)));
        }
        // This counts the clicks in 30 s. At 120 BPM that is ceil(30000 / 500) = 60.
        const int clicks = static_cast<int>(std::ceil(30000 / period));
        int found = 0;
        for (int i = 0; i < clicks; ++i) {
            found += std::any_of(result.beatTimesMs.cbegin(), result.beatTimesMs.cend(),
                                 [&](double beat) { return std::abs(beat - i * period) <= 50; });
        }
        // At least nine in ten clicks must be matched; with integer division that is 54 of 60 at
        // 120 BPM.
        QVERIFY2(found >= clicks * 9 / 10, qPrintable(QStringLiteral("%1 of %2 clicks").arg(found).arg(clicks)));
        QCOMPARE(result.beatEnergies.size(), result.beatTimesMs.size());
        for (double energy : result.beatEnergies)
            QVERIFY(energy >= 0 && energy <= 1);

        const QList<AiStoryboardScene> scenes = EditorStoryboard::_buildScenes(result, 30000);
        QVERIFY(scenes.size() >= 2);
        // The second scene starts exactly at the beat whose index is beatsPerScene.
        QCOMPARE(scenes.at(1).start, result.beatTimesMs.at(beatsPerScene));
        // The check includes the newline and four-space indent, so the layout of the prompt is
        // tested as well as its wording.
        QVERIFY(scenes.at(0).prompt.contains(QStringLiteral("\n    %1 beats in this shot").arg(beatsPerScene)));
    }

    void realScriptReportsBadAudio()
    {
        const QString notAudio = m_media.filePath(QStringLiteral("notes.mp3"));
        QVERIFY(EditorTestMedia::writeFile(notAudio, "not a song"));
        QVERIFY(QDir::setCurrent(QStringLiteral(TAVLO_SOURCE_DIR)));
        EditorBeatAnalyzer analyzer;
        const QString failure = failureOf(analyzer, notAudio);
        // Only the prefix is checked, because the rest of the message comes from the audio
        // decoder.
        QVERIFY2(failure.startsWith(QStringLiteral("Exception: 음악 파일을 분석하지 못했어요: ")), qPrintable(failure));
        // For a path that does not exist, the message ends with that path.
        QCOMPARE(failureOf(analyzer, m_media.filePath(QStringLiteral("missing.mp3"))),
                 QStringLiteral("Exception: 음악 파일을 찾지 못했어요: ") + m_media.filePath(QStringLiteral("missing.mp3")));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        // When the output is not JSON, the message is a fixed line followed by what the script
        // printed.
        QTest::newRow("not JSON") << QByteArray("print('hello there')")
                                  << "Exception: 비트 분석 결과를 읽지 못했어요.\nhello there";
        QTest::newRow("JSON but no object") << QByteArray("print('[1, 2]')")
                                            << "Exception: 비트 분석 결과를 읽지 못했어요.\n[1, 2]";
        QTest::newRow("error and exit 1")
            << QByteArray("print(json.dumps({'error': '디코딩 실패'}))\nsys.exit(1)") << "Exception: 디코딩 실패";
        // The error field is used even when the script exits with 0.
        QTest::newRow("error while exiting 0") << QByteArray("print(json.dumps({'error': 'x'}))") << "Exception: x";
        // An error value that is not a string is turned into text.
        QTest::newRow("error that is no text") << QByteArray("print(json.dumps({'error': 42}))") << "Exception: 42";
        // An empty error falls back to standard error, with the trailing newline dropped.
        QTest::newRow("empty error, standard error")
            << QByteArray("print(json.dumps({'error': ''}))\nsys.stderr.write('boom\\n')\nsys.exit(2)")
            << "Exception: boom";
        QTest::newRow("standard error only")
            << QByteArray("sys.stderr.write('Traceback: oops\\n')\nsys.exit(1)") << "Exception: Traceback: oops";
        // With no output, the exit code makes no difference, and neither case shows it in the
        // message.
        QTest::newRow("silent") << QByteArray("pass") << "Exception: 비트 분석 결과가 비어 있어요.";
        QTest::newRow("silent non-zero exit") << QByteArray("sys.exit(3)") << "Exception: 비트 분석 결과가 비어 있어요.";
        // Three beats are too few, while rows elsewhere in this file succeed with four.
        QTest::newRow("3 beats")
            << QByteArray("print(json.dumps({'bpm': 120, 'beatTimesSeconds': [0.5, 1, 1.5]}))")
            << "Exception: 음악의 BPM 또는 비트를 충분히 찾지 못했어요.";
        QTest::newRow("bpm 0")
            << QByteArray("print(json.dumps({'bpm': 0, 'beatTimesSeconds': [0.5, 1, 1.5, 2, 2.5]}))")
            << "Exception: 음악의 BPM 또는 비트를 충분히 찾지 못했어요.";
        // A tempo given as text is not read as a number. Beats given as text are skipped, which
        // leaves none.
        QTest::newRow("bpm as text")
            << QByteArray("print(json.dumps({'bpm': '120', 'beatTimesSeconds': [0.5, 1, 1.5, 2, 2.5]}))")
            << "Exception: 음악의 BPM 또는 비트를 충분히 찾지 못했어요.";
        QTest::newRow("beats as text")
            << QByteArray("print(json.dumps({'bpm': 120, 'beatTimesSeconds': ['0.5', '1', '1.5', '2']}))")
            << "Exception: 음악의 BPM 또는 비트를 충분히 찾지 못했어요.";
        // Valid JSON does not win over a non-zero exit; standard error becomes the message.
        QTest::newRow("good JSON but a non-zero exit")
            << QByteArray("print(json.dumps({'bpm': 120, 'beatTimesSeconds': [0.5, 1, 1.5, 2]}))\n"
                          "sys.stderr.write('late failure')\nsys.exit(1)")
            << "Exception: late failure";
    }

    void failures()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        standIn(script);
        EditorBeatAnalyzer analyzer;
        // The audio path need not exist, because the script written by the test never opens it.
        QCOMPARE(failureOf(analyzer, QStringLiteral("/music/song.mp3")), message);
    }

    void missingScript()
    {
        EditorBeatAnalyzer analyzer;
        // The path in the message uses the platform's native separators.
        const QString script = QDir::toNativeSeparators(m_work->filePath(QStringLiteral("scripts/analyze_beats.py")));
        QCOMPARE(failureOf(analyzer, QStringLiteral("/music/song.mp3")),
                 QStringLiteral("Exception: 비트 분석 파일을 찾지 못했어요.\n") + script);
    }

    void readsNumbersAndSkipsTheRest()
    {
        // Entries that are not numbers are dropped, beat seconds are multiplied by 1000, and a
        // durationSeconds that is not a number is ignored.
        standIn("print(json.dumps({'bpm': 120.5, 'beatTimesSeconds': [0.5, 'x', None, 1, 1.5, 2],\n"
                "                  'beatEnergies': [0.1, 'loud', 0.3], 'durationSeconds': 'long'}))");
        EditorBeatAnalyzer analyzer;
        const BeatAnalysisResult result = TestAwait::await(analyzer._analyzeMusicBeats(QStringLiteral("/m.mp3")));
        QCOMPARE(result.bpm, 120.5);
        QCOMPARE(result.beatTimesMs, QList<double>({500, 1000, 1500, 2000}));
        QCOMPARE(result.beatEnergies, QList<double>({0.1, 0.3}));
    }

    void audioPathReachesTheScriptUntouched()
    {
        standIn("print(json.dumps({'error': '|'.join(sys.argv[1:])}))\nsys.exit(1)");
        // The path starts with a dash and holds spaces and shell syntax. The script joins its
        // arguments with '|', so getting the path back whole shows it arrived as one argument with
        // no shell expansion.
        const QString audio = QStringLiteral("-노래 파일 $(echo hi); rm x.mp3");
        EditorBeatAnalyzer analyzer;
        QCOMPARE(failureOf(analyzer, audio), QStringLiteral("Exception: ") + audio);
    }

    void runningLongerThanTheLimitFails()
    {
        standIn("import time\ntime.sleep(60)");
        // The limit is 300 ms, and the message shows it as 0.3 seconds.
        EditorBeatAnalyzer analyzer(EditorBeatAnalyzer::Options{std::chrono::milliseconds(300)});
        QCOMPARE(failureOf(analyzer, QStringLiteral("/m.mp3")),
                 QStringLiteral("Exception: 비트 분석이 0.3초 안에 끝나지 않아 중단했어요."));
        // At five minutes the message uses a minute count rather than 300 seconds.
        QCOMPARE(EditorBeatAnalyzer::_timeoutMessage(std::chrono::minutes(5)),
                 QStringLiteral("비트 분석이 5분 안에 끝나지 않아 중단했어요."));
    }

    void interpreterLists()
    {
        using I = EditorBeatAnalyzer::Interpreter;
        // With no named interpreter, true gives py -3 then python, and false gives python3, then
        // /usr/bin/python3, then python.
        QCOMPARE(EditorBeatAnalyzer::_interpreters(QString(), true),
                 QList<I>({I{"py", {"-3"}}, I{"python", {}}}));
        QCOMPARE(EditorBeatAnalyzer::_interpreters(QString(), false),
                 QList<I>({I{"python3", {}}, I{"/usr/bin/python3", {}}, I{"python", {}}}));
        // A named interpreter replaces the whole list, with no fallback.
        QCOMPARE(EditorBeatAnalyzer::_interpreters(QStringLiteral("C:/Python312/python.exe"), true),
                 QList<I>({I{"C:/Python312/python.exe", {}}}));
    }

    void interpretersAreTriedInOrderUntilOneSucceeds()
    {
        qunsetenv("TAVLO_PYTHON");
        const QString bin = m_work->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString log = m_work->filePath(QStringLiteral("tried.log"));
        // python3 on the search path exits non-zero; the system one runs the script, which fails unless
        // started by the fake "python" last in line.
        fakeInterpreter(bin, QStringLiteral("python3"), log, "exit 1");
        // The fake python marks its environment and replaces itself with the system interpreter,
        // passing on the same arguments.
        fakeInterpreter(bin, QStringLiteral("python"), log, "FAKE_PYTHON=1 exec /usr/bin/python3 \"$@\"");
        qputenv("PATH", bin.toUtf8());
        // The script appends "script" and the name of whoever started it to the same log, then
        // fails unless FAKE_PYTHON is 1.
        standIn(QByteArray("open(") + "'" + log.toUtf8() + "', 'a').write('script ' + os.environ.get('FAKE_PYTHON', 'system') + '\\n')\n"
                "if os.environ.get('FAKE_PYTHON') != '1':\n"
                "    print(json.dumps({'error': 'no aubio here'}))\n"
                "    sys.exit(1)\n"
                "print(json.dumps({'bpm': 100, 'beatTimesSeconds': [0.6, 1.2, 1.8, 2.4]}))");
        EditorBeatAnalyzer analyzer;
        const BeatAnalysisResult result = TestAwait::await(analyzer._analyzeMusicBeats(QStringLiteral("/m.mp3")));
        QCOMPARE(result.bpm, 100.0);
        // python3 fails before the script runs. The system interpreter runs the script, which
        // fails. python then runs it and succeeds, so the log shows each attempt in list order.
        QCOMPARE(lines(log), QStringList({"python3", "script system", "python", "script 1"}));
    }

    void theLastInterpreterThatStartedIsReported()
    {
        qunsetenv("TAVLO_PYTHON");
        // Nothing on the search path: only /usr/bin/python3 starts, and its error is the one shown
        // (not the start failure of "python" after it).
        const QString empty = m_work->filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        // PATH points at an empty directory, so neither python3 nor python can start.
        qputenv("PATH", empty.toUtf8());
        standIn("print(json.dumps({'error': 'the real error'}))\nsys.exit(1)");
        EditorBeatAnalyzer analyzer;
        QCOMPARE(failureOf(analyzer, QStringLiteral("/m.mp3")), QStringLiteral("Exception: the real error"));
    }

    void theNamedInterpreterIsTheOnlyOne()
    {
        const QString bin = m_work->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString log = m_work->filePath(QStringLiteral("tried.log"));
        fakeInterpreter(bin, QStringLiteral("mypython"), log, "echo '{\"error\": \"from mypython\"}'\nexit 1");
        // The named interpreter prints its own error JSON and never runs the script.
        qputenv("TAVLO_PYTHON", QDir(bin).filePath(QStringLiteral("mypython")).toUtf8());
        standIn("pass");
        EditorBeatAnalyzer analyzer;
        QCOMPARE(failureOf(analyzer, QStringLiteral("/m.mp3")), QStringLiteral("Exception: from mypython"));
        // One log line shows that no other interpreter is tried after the named one fails.
        QCOMPARE(lines(log), QStringList({"mypython"}));
    }

    void noInterpreterStarts()
    {
        // A path that does not exist, so no interpreter can start.
        qputenv("TAVLO_PYTHON", "/nonexistent/python");
        standIn("pass");
        EditorBeatAnalyzer analyzer;
        const QString failure = failureOf(analyzer, QStringLiteral("/m.mp3"));
        // The start failure itself, not one of the analysis messages.
        QVERIFY2(failure.startsWith(QStringLiteral("ProcessException: ")), qPrintable(failure));
        // The command text is followed by a space, so arguments come after the interpreter path.
        QVERIFY2(failure.contains(QStringLiteral("Command: /nonexistent/python ")), qPrintable(failure));
    }

    void draftStoresTheStoryboardAndToasts()
    {
        // 100 beats half a second apart at 120 BPM, each with energy 0.9.
        standIn("print(json.dumps({'bpm': 120, 'beatTimesSeconds': [i * 0.5 for i in range(100)],\n"
                "                  'beatEnergies': [0.9] * 100}))");
        EditorController controller;
        EditorProject &project = controller.project();
        project.musicClips.append(project._musicClip(QStringLiteral("/m/a.mp3"), 50000));
        EditorBeatStoryboard storyboard(controller);
        QSignalSpy analyzing(&storyboard, &EditorBeatStoryboard::analyzingChanged);

        // The task is held but not yet awaited, so the first run is still in progress and
        // analyzing is set.
        auto first = storyboard._runAiMusicVideoDraft();
        QVERIFY(project.analyzing);
        // A second run does not start while the first is analysing.
        QVERIFY(!TestAwait::await(storyboard._runAiMusicVideoDraft()));
        QVERIFY(TestAwait::await(std::move(first)));

        QVERIFY(!project.analyzing);
        // analyzingChanged fires twice, when the first run starts and when it ends. The refused
        // second run adds no signal.
        QCOMPARE(analyzing.size(), 2);
        QCOMPARE(project.bpm, 120.0);
        QCOMPARE(project.beatTimesMs.size(), 100);
        QCOMPARE(project.scenes.size(), 13);
        // With every energy at 0.9, the first scene's prompt uses the high-energy wording.
        QVERIFY(project.scenes.at(0).prompt.contains(QStringLiteral("explosive high-energy choreography")));
        QCOMPARE(project.masterPrompt, EditorStoryboard::_buildMasterDancePrompt(100, 120));
        QCOMPARE(controller.currentToast(), QStringLiteral("120 BPM · 100개 비트를 찾았어요."));

        // A failing run keeps the earlier results.
        standIn("print(json.dumps({'error': '분석 실패 이유'}))\nsys.exit(1)");
        QVERIFY(!TestAwait::await(storyboard._runAiMusicVideoDraft()));
        // The toast is a fixed prefix followed by the PcError message.
        QCOMPARE(controller.currentToast(), QStringLiteral("비트 분석 실패: Exception: 분석 실패 이유"));
        QVERIFY(!project.analyzing);
        QCOMPARE(project.scenes.size(), 13);
        QCOMPARE(project.bpm, 120.0);

        // The panel opens at once when scenes exist, even after a failed run.
        QVERIFY(TestAwait::await(storyboard._openAiMusicVideoPanel()));
    }

    void panelRunsAFirstAnalysisAndOpensEvenWhenItFails()
    {
        standIn("sys.exit(1)");
        // The interpreter cannot start, so the first analysis fails at launch. The panel still
        // opens, and the toast carries the ProcessException.
        qputenv("TAVLO_PYTHON", "/nonexistent/python");
        EditorController controller;
        controller.project().musicClips.append(controller.project()._musicClip(QStringLiteral("/m/a.mp3"), 5000));
        EditorBeatStoryboard storyboard(controller);
        QVERIFY(TestAwait::await(storyboard._openAiMusicVideoPanel()));
        QVERIFY2(controller.currentToast().startsWith(QStringLiteral("비트 분석 실패: ProcessException: ")),
                 qPrintable(controller.currentToast()));
    }
};

QTEST_GUILESS_MAIN(TestEditorBeatAnalysis)
#include "test_editor_beat_analysis.moc"
