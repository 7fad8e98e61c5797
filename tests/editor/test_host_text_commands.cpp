/*
 * Tests the uploader's `lyrics` and `storyboard` commands by starting the binary named in
 * TAVLO_PC_UPLOADER_BIN as a child process. Each test checks the exit code, the exact stdout and
 * stderr text, and the JSON project each command writes. initTestCase must run first: it builds
 * the photos, the song and the two projects (`tiny.json` with music, `silent.json` without) that
 * later tests name by relative path inside the shared temporary folder. `storyboard` runs
 * `scripts/analyze_beats.py` from its working folder, so tests swap in small fake scripts with
 * folderWithScript. The last chained test passes each command's output file to the next, ending in
 * `render`.
 */
#include "editor_test_media.h"
#include "program_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// `tavlo_pc_uploader lyrics` and `storyboard`, run as their own processes like a script would, and
// their output carried on to `render`.
class TestHostTextCommands : public QObject
{
    Q_OBJECT

    QString m_program;
    // Holds every input and output, and is the default working folder, so relative names such as
    // "tiny.json" in the failure rows resolve here.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Stops the whole run through qFatal if the file cannot be written, so no test continues with
    // a missing input; returns the absolute path so it can go straight into an argument list.
    QString write(const QString &name, const QByteArray &content) const
    {
        const QString file = path(name);
        if (!EditorTestMedia::writeFile(file, content))
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

    // A working folder whose scripts/analyze_beats.py is `body`.
    QString folderWithScript(const QString &name, const QByteArray &body) const
    {
        // Creates the scripts subfolder before writing the script into it. The body is prefixed
        // with `import json, sys` so each test body can call json.dumps and sys.exit without
        // importing them.
        QDir().mkpath(path(name + QStringLiteral("/scripts")));
        write(name + QStringLiteral("/scripts/analyze_beats.py"), "import json, sys\n" + body + "\n");
        return path(name);
    }

    // Pins TAVLO_PYTHON on top of the inherited environment so the beat script runs under
    // /usr/bin/python3. An empty workingDirectory falls back to the temporary folder, and
    // ProgramRun::finish collects the exit code and both output streams.
    ProgramRun run(const QStringList &arguments, const QString &workingDirectory = QString()) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVLO_PYTHON"), QStringLiteral("/usr/bin/python3"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory.isEmpty() ? m_dir.path() : workingDirectory);
        process.start(m_program, arguments);
        return ProgramRun::finish(process);
    }

    static QJsonObject readJson(const QString &file)
    {
        // A missing or unparsable file gives a null document whose object() is empty, so later
        // lookups fail as comparisons rather than crashing.
        return QJsonDocument::fromJson(EditorTestMedia::readFile(file)).object();
    }

private slots:
    void initTestCase()
    {
        // Every test launches this path, so an unset variable fails here instead of in each test.
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY(m_dir.isValid());
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("a.png")), QStringLiteral("red")));
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("b.png")), QStringLiteral("blue")));
        // A one-second song; the storyboard test relies on this length for its single beat group.
        QVERIFY(EditorTestMedia::makeSong(path(QStringLiteral("song.mp3")), 1.0));
        // Two 1000 ms photos and one music clip, named relative to the project file so the
        // commands resolve them against the temporary folder.
        write(QStringLiteral("tiny.json"),
              R"({"version": 1, "ratio": "youtube169",
                  "visual_clips": [{"file": "a.png", "trim_end_ms": 1000}, {"file": "b.png", "trim_end_ms": 1000}],
                  "music_clips": [{"file": "song.mp3"}]})");
        write(QStringLiteral("silent.json"),
              R"({"version": 1, "ratio": "youtube169", "visual_clips": [{"file": "a.png", "trim_end_ms": 1000}]})");
    }

    void lyricsPrintsTheLinesAndWritesTheProject()
    {
        // A byte order mark and Windows line ends, as editors save them.
        const QString lyrics = write(QStringLiteral("lrc.txt"), "\xef\xbb\xbf[00:00.20] 첫 줄\r\n[00:00.6] 둘째 줄\r\n");
        const QString out = path(QStringLiteral("with-lyrics.json"));
        const ProgramRun result = run({QStringLiteral("lyrics"), path(QStringLiteral("tiny.json")), lyrics,
                                   QStringLiteral("--out"), out});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // Stdout is a summary line, then one tab-separated line per lyric: start ms, end ms, text.
        QCOMPARE(result.out, QStringLiteral("LRC 시간으로 가사 2줄을 배치했어요.\n"
                                            "200\t900\t첫 줄\n"
                                            "600\t3600\t둘째 줄\n"));
        const QJsonObject written = readJson(out);
        const QJsonArray texts = written.value(QStringLiteral("text_clips")).toArray();
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("둘째 줄"));
        // The text clip comes from the lyrics file, so it must carry the is_lyric flag.
        QVERIFY(texts.at(1).toObject().value(QStringLiteral("is_lyric")).toBool());
        // Paths are written relative to the new file.
        QCOMPARE(written.value(QStringLiteral("music_clips")).toArray().at(0).toObject().value(QStringLiteral("file")).toString(),
                 QStringLiteral("song.mp3"));
    }

    // Whitespace-only input and input made only of bracketed section headers are both refused,
    // each with its own exact message.
    void lyricsRefusals_data()
    {
        QTest::addColumn<QByteArray>("lyrics");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray(" \n\n") << "lyrics: 가사를 먼저 붙여넣어 주세요.\n";
        QTest::newRow("headers only") << QByteArray("[Verse 1]\n[CHORUS]\n") << "lyrics: 사용할 가사 줄이 없어요.\n";
    }

    void lyricsRefusals()
    {
        QFETCH(QByteArray, lyrics);
        QFETCH(QString, message);
        const QString out = path(QStringLiteral("refused.json"));
        const ProgramRun result = run({QStringLiteral("lyrics"), path(QStringLiteral("tiny.json")),
                                   write(QStringLiteral("refused.txt"), lyrics), QStringLiteral("--out"), out});
        // A refusal must exit 1, print nothing on stdout and leave no output file, so a script
        // never picks up a half-written project.
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, message);
        QVERIFY(result.out.isEmpty());
        QVERIFY(!QFileInfo::exists(out));
    }

    // Exit code 2 marks usage errors (a missing positional argument) and 1 marks runtime failures;
    // the message only has to appear somewhere in stderr.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("lyrics without its file") << QStringList{"lyrics", "tiny.json"} << 2 << "usage: tavlo_pc_uploader lyrics";
        QTest::newRow("lyrics file missing") << QStringList{"lyrics", "tiny.json", "none.txt"} << 1 << "lyrics: cannot read";
        // nothing.json is never created, so this case covers an unreadable project.
        QTest::newRow("project invalid") << QStringList{"lyrics", "nothing.json", "lrc.txt"} << 1
                                         << "lyrics: invalid project";
        QTest::newRow("storyboard without a project") << QStringList{"storyboard"} << 2
                                                      << "usage: tavlo_pc_uploader storyboard";
        QTest::newRow("storyboard without music") << QStringList{"storyboard", "silent.json"} << 1
                                                  << "storyboard: 먼저 음악 파일을 추가해 주세요.\n";
        QTest::newRow("out folder missing") << QStringList{"lyrics", "tiny.json", "lrc.txt", "--out", "no/such/dir/x.json"}
                                            << 1 << "lyrics: cannot write";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Rewritten for every row so the rows that name lrc.txt get past the lyrics read and fail
        // at the step they target.
        write(QStringLiteral("lrc.txt"), "[00:01] a\n");
        const ProgramRun result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    void storyboardFailureShowsTheToast()
    {
        // The fake script prints a JSON error and exits 1; the program must turn the `error` field
        // into its own prefixed stderr line.
        const QString folder = folderWithScript(QStringLiteral("failing"),
                                                "print(json.dumps({'error': '분석할 수 없는 음악'}))\nsys.exit(1)");
        const ProgramRun result = run({QStringLiteral("storyboard"), path(QStringLiteral("tiny.json"))}, folder);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, QStringLiteral("storyboard: 비트 분석 실패: Exception: 분석할 수 없는 음악\n"));

        // No script under the working folder.
        const ProgramRun missing = run({QStringLiteral("storyboard"), path(QStringLiteral("tiny.json"))});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.startsWith(QStringLiteral("storyboard: 비트 분석 실패: Exception: 비트 분석 파일을 찾지 못했어요.\n")),
                 qPrintable(missing.err));
    }

    void lyricsThenStoryboardThenRender()
    {
        // Plain lines without timestamps: the `[Verse]` header is dropped and the two remaining
        // lines become two text clips.
        const QString lyrics = write(QStringLiteral("plain.txt"), "[Verse]\n하나\n둘\n");
        const QString step1 = path(QStringLiteral("step1.json"));
        const ProgramRun placed = run({QStringLiteral("lyrics"), path(QStringLiteral("tiny.json")), lyrics,
                                   QStringLiteral("--out"), step1});
        QVERIFY2(placed.exitCode == 0, qPrintable(placed.err));

        // Beats every 0.25 s at 240 BPM: one 16-beat group over the 1 s song.
        const QString folder = folderWithScript(
            QStringLiteral("beats"),
            "print(json.dumps({'bpm': 240, 'beatTimesSeconds': [0, 0.25, 0.5, 0.75], 'beatEnergies': [1, 1, 0.5, 0.5]}))");
        const QString step2 = path(QStringLiteral("step2.json"));
        // --apply writes the draft into the project, --prompts adds the prompt text to stdout, and
        // the run uses the "beats" folder so the fake 240 BPM script answers.
        const ProgramRun drafted = run({QStringLiteral("storyboard"), step1, QStringLiteral("--apply"),
                                    QStringLiteral("--prompts"), QStringLiteral("--out"), step2},
                                   folder);
        QVERIFY2(drafted.exitCode == 0, qPrintable(drafted.err));
        // Stdout layout: summary line, one line per scene, a blank line, then the master prompt
        // header and its text.
        const QStringList lines = drafted.out.split(u'\n');
        QCOMPARE(lines.at(0), QStringLiteral("240 BPM · 4개 비트를 찾았어요."));
        QCOMPARE(lines.at(1), QStringLiteral("scene 1 INTRO 0:00 / 0:01"));
        QCOMPARE(lines.at(2), QString());
        QCOMPARE(lines.at(3), QStringLiteral("master prompt:"));
        QCOMPARE(lines.at(4), QStringLiteral("Create a cinematic hip-hop dance music video synchronized to 240 BPM."));
        QVERIFY(drafted.out.contains(QStringLiteral("\nscene 1 prompt:\nCinematic hip-hop dance music video.\n")));
        QVERIFY(drafted.out.contains(QStringLiteral("    confident rhythmic choreography synchronized precisely to a 240 BPM track.\n")));
        QVERIFY(drafted.out.endsWith(QStringLiteral("AI 초안을 타임라인에 자동 구성했어요.\n")));

        const QJsonObject project = readJson(step2);
        QCOMPARE(project.value(QStringLiteral("bpm")).toDouble(), 240.0);
        QCOMPARE(project.value(QStringLiteral("scenes")).toArray().size(), 1);
        // Two photos share the song: the second starts half way.
        const double musicMs =
            project.value(QStringLiteral("music_clips")).toArray().at(0).toObject().value(QStringLiteral("duration_ms")).toDouble();
        const QJsonArray visuals = project.value(QStringLiteral("visual_clips")).toArray();
        QCOMPARE(visuals.at(1).toObject().value(QStringLiteral("timeline_start_ms")).toDouble(), musicMs / 2);
        const QJsonArray texts = project.value(QStringLiteral("text_clips")).toArray();
        QCOMPARE(texts.size(), 2);
        // The storyboard keeps two text clips, and the first one's id carries the ai_text_ prefix.
        QVERIFY(texts.at(0).toObject().value(QStringLiteral("id")).toString().startsWith(QStringLiteral("ai_text_")));

        const QString video = path(QStringLiteral("draft.mp4"));
        // `render` reads the storyboard's output; the summary must report 1080p for the youtube169
        // ratio and count 2 visual, 2 text and 1 music clips.
        const ProgramRun rendered = run({QStringLiteral("render"), step2, QStringLiteral("--output"), video});
        QVERIFY2(rendered.exitCode == 0, qPrintable(rendered.err));
        QVERIFY2(rendered.out.startsWith(QStringLiteral("render: 1920 × 1080 (1080p), ")) &&
                     rendered.out.contains(QStringLiteral(" s, 2 visual, 2 text, 1 music -> ")),
                 qPrintable(rendered.out));
        // Probing the file proves the music clip reached the rendered video as an audio stream.
        QVERIFY(!EditorTestMedia::stream(EditorTestMedia::probe(video), QStringLiteral("audio")).isEmpty());
    }

    void storyboardWithTheRealScript()
    {
        // Clicks at 120 BPM for four seconds, analysed by the program's own script.
        const QString song = path(QStringLiteral("clicks.mp3"));
        // Four seconds at 44100 Hz. In the first 0.03 s of each 0.5 s period the signal is a 1500
        // Hz tone with a fast exponential decay, and silence otherwise, giving two clicks per
        // second, which is 120 BPM.
        QVERIFY(EditorTestMedia::ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc='if(lt(mod(t\\,0.5)\\,0.03)\\,sin(2*PI*1500*t)*exp(-mod(t\\,0.5)*150)\\,0)':s=44100:d=4"),
             song}));
        write(QStringLiteral("clicks.json"), R"({"version": 1, "music_clips": [{"file": "clicks.mp3"}]})");
        const ProgramRun result = run({QStringLiteral("storyboard"), path(QStringLiteral("clicks.json"))},
                                  QStringLiteral(TAVLO_SOURCE_DIR));
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
        // A real beat tracker can be off by one, so 119 to 121 BPM all pass.
        QVERIFY2(lines.at(0).contains(QRegularExpression(QStringLiteral("^1(19|20|21) BPM · \\d+개 비트를 찾았어요\\.$"))),
                 qPrintable(lines.at(0)));
        // The first click the tracker keeps may lie past a tenth of the song.
        QVERIFY2(lines.at(1).contains(QRegularExpression(QStringLiteral("^scene 1 (INTRO|VERSE) 0:00 / 0:0\\d$"))),
                 qPrintable(lines.at(1)));
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHostTextCommands)
#include "test_host_text_commands.moc"
