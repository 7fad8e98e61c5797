/*
 * Runs the built program's render subcommand as a child process, found through the
 * TAVLO_PC_UPLOADER_BIN variable, on projects written into a temporary folder. initTestCase makes
 * a photo, a one-second stereo video and a small project; each slot then runs render and checks
 * its exit code, output lines and error text. A successful run exits 0, usage errors exit 2,
 * refused projects and failures exit 1. Failing runs must leave neither the output nor a hidden
 * partial file behind. Some runs replace PATH with a folder of links, so that FFmpeg or FFprobe
 * cannot be found.
 */
#include "editor_test_media.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// `tavlo_pc_uploader render`, run as its own process like a script would.
class TestHostRenderCommand : public QObject
{
    Q_OBJECT

    QString m_program;
    // Holds media, projects and outputs for every slot; QTemporaryDir deletes it when the test
    // object is destroyed.
    QTemporaryDir m_dir;

    // The exit code stays −1 when the process timed out or did not exit normally.
    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // JSON literals in this file use single quotes, which are turned into double quotes before
    // writing, so any apostrophe in project text would change too; a failed write stops the whole
    // run.
    QString writeProject(const QString &name, const QByteArray &json) const
    {
        const QString file = path(name);
        if (!EditorTestMedia::writeFile(file, QByteArray(json).replace('\'', '"')))
            qFatal("cannot write the project");
        return file;
    }

    Result render(const QStringList &arguments, const QString &searchPath = QString()) const
    {
        QProcess process;
        // A null searchPath keeps the inherited environment; any other value, even an empty one,
        // replaces PATH.
        if (!searchPath.isNull()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PATH"), searchPath);
            process.setProcessEnvironment(environment);
        }
        process.start(m_program, QStringList{QStringLiteral("render")} + arguments);
        Result result;
        // Each render gets up to five minutes; after that the child is killed and reaped, and a
        // default Result with exit code −1 and no output is returned.
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // A crash maps to −1, so it cannot pass for a real exit code.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // A folder holding only the named programs, as links to the real ones.
    QString searchPathWith(const QString &folder, const QStringList &programs) const
    {
        // Each requested program is symlinked into the folder from the location found on the
        // current PATH; an empty list leaves a folder with no programs.
        QDir().mkpath(path(folder));
        for (const QString &program : programs)
            QFile::link(QStandardPaths::findExecutable(program), path(folder + QLatin1Char('/') + program));
        return path(folder);
    }

    QStringList hiddenFiles(const QString &folder) const
    {
        // Leftover partial outputs are hidden files whose names contain "partial"; the slots
        // expect none to remain.
        return QDir(folder).entryList({QStringLiteral(".*partial*")}, QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY(m_dir.isValid());
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("p.png")), QStringLiteral("green")));
        QVERIFY(EditorTestMedia::makeVideo(path(QStringLiteral("v.mp4")), 1.0, QStringLiteral("stereo")));
        // The second text clip awaits sync, and the summary line below counts 1 text, so it is
        // left out of the render.
        writeProject(QStringLiteral("small.json"),
                     "{'version': 1, 'ratio': 'youtube169', "
                     "'visual_clips': [{'file': 'p.png', 'trim_end_ms': 1000}], "
                     "'text_clips': [{'text': '자막', 'start_ms': 0, 'end_ms': 800}, "
                     "{'text': 'later', 'start_ms': 0, 'end_ms': 5000, 'awaiting_sync': true}]}");
    }

    void rendersWithProgress()
    {
        const QString out = path(QStringLiteral("small.mp4"));
        const Result result = render({path(QStringLiteral("small.json")), QStringLiteral("--output"), out});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // Standard output has a summary line first, the completion line last and only progress
        // lines in between.
        const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("render: 1920 × 1080 (1080p), 1.000 s, 1 visual, 1 text, 0 music -> ") + out);
        QCOMPARE(lines.last(), QStringLiteral("내보내기 완료: ") + out);
        int last = -1;
        for (const QString &line : lines.mid(1, lines.size() - 2)) {
            QVERIFY2(line.startsWith(QStringLiteral("progress ")) && line.endsWith(QLatin1Char('%')), qPrintable(line));
            // "progress " is 9 characters long, so mid(9) without its last character is the
            // percentage.
            const int percent = line.mid(9).chopped(1).toInt();
            // Percentages must rise strictly and end at exactly 100.
            QVERIFY(percent > last);
            last = percent;
        }
        QCOMPARE(last, 100);
        QCOMPARE(EditorTestMedia::stream(EditorTestMedia::probe(out), QStringLiteral("video")).value(QStringLiteral("width")).toInt(), 1920);
        QCOMPARE(hiddenFiles(m_dir.path()), QStringList{});
    }

    void dryRunPrintsTheCommand()
    {
        const QString out = path(QStringLiteral("dry"));
        const Result result =
            render({path(QStringLiteral("small.json")), QStringLiteral("--output"), out, QStringLiteral("--preset"),
                    QStringLiteral("4k"), QStringLiteral("--dry-run")});
        QCOMPARE(result.exitCode, 0);
        const QStringList arguments = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments.first(), QStringLiteral("-y"));
        // A dry run prints one FFmpeg argument per line without rendering; the 4k preset gives a
        // 3840 × 2160 black base lasting the project's 1 s.
        QCOMPARE(arguments.at(4), QStringLiteral("color=c=black:s=3840x2160:r=30:d=1.000"));
        QVERIFY(arguments.contains(QStringLiteral("slow")));
        // The output name gets ".mp4" appended, yet no file is created.
        QCOMPARE(arguments.last(), out + QStringLiteral(".mp4"));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral(".mp4")));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // A missing project, a missing output or a preset the program does not accept each exit
        // with 2 and print the usage.
        QTest::newRow("no project") << QStringList{QStringLiteral("--output"), QStringLiteral("x.mp4")};
        QTest::newRow("no output") << QStringList{QStringLiteral("small.json")};
        QTest::newRow("unknown preset") << QStringList{QStringLiteral("small.json"), QStringLiteral("--output"),
                                                       QStringLiteral("x.mp4"), QStringLiteral("--preset"),
                                                       QStringLiteral("720p")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const Result result = render(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.err.contains(QStringLiteral("usage: tavlo_pc_uploader render")));
    }

    void refusedProjects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // The project sets no text track count and track 1 is rejected as beyond a count of 1, so
        // the message names the field and the limit.
        QTest::newRow("malformed field") << QByteArray("{'version': 1, 'ratio': 'shorts916', 'text_clips': [{'text': 'x', "
                                                       "'start_ms': 0, 'end_ms': 1000, 'track': 1}]}")
                                         << "text_clips[0].track: row 1 is beyond the text track count 1";
        // A project without a ratio is refused with a message starting with the field name.
        QTest::newRow("no frame shape") << QByteArray("{'version': 1, 'text_clips': []}") << "ratio:";
        // A project with music only is refused, because there is no timeline video or photo to
        // export.
        QTest::newRow("music alone") << QByteArray("{'version': 1, 'ratio': 'shorts916', 'music_clips': [{'file': 'v.mp4', "
                                                   "'duration_ms': 1000}]}")
                                     << "내보낼 타임라인 영상이나 사진이 없어요.";
    }

    void refusedProjects()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        const QString project = writeProject(QStringLiteral("refused.json"), json);
        const Result result = render({project, QStringLiteral("--output"), path(QStringLiteral("refused.mp4"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("refused.mp4"))));
    }

    void missingOutputFolderIsRefused()
    {
        // The output's folder must already exist; it is not created.
        const Result result = render({path(QStringLiteral("small.json")), QStringLiteral("--output"),
                                      path(QStringLiteral("no/such/folder/out.mp4"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("저장할 폴더가 없어요: ")), qPrintable(result.err));
    }

    void withoutFfmpegTheStartFails()
    {
        // PATH points at an empty folder, so FFmpeg cannot start: exit 1, no output and no partial
        // file.
        const QString empty = searchPathWith(QStringLiteral("nothing"), {});
        const Result result =
            render({path(QStringLiteral("small.json")), QStringLiteral("--output"), path(QStringLiteral("none.mp4"))}, empty);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("FFmpeg를 실행하지 못했어요: ")), qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("none.mp4"))));
        QCOMPARE(hiddenFiles(m_dir.path()), QStringList{});
    }

    void withoutFfprobeClipsAreSilent()
    {
        // Only FFmpeg is reachable; without FFprobe the video clip renders with a picture stream
        // but no audio stream, even though the source is stereo.
        const QString onlyFfmpeg = searchPathWith(QStringLiteral("ffmpeg-only"), {QStringLiteral("ffmpeg")});
        const QString project =
            writeProject(QStringLiteral("sound.json"), "{'version': 1, 'ratio': 'shorts916', 'visual_clips': "
                                                       "[{'file': 'v.mp4', 'source_duration_ms': 1000}]}");
        const QString out = path(QStringLiteral("silent.mp4"));
        const Result result = render({project, QStringLiteral("--output"), out}, onlyFfmpeg);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        const QJsonObject probed = EditorTestMedia::probe(out);
        QVERIFY(!EditorTestMedia::stream(probed, QStringLiteral("video")).isEmpty());
        QVERIFY(EditorTestMedia::stream(probed, QStringLiteral("audio")).isEmpty());
        // With FFprobe the same clip keeps its sound.
        QCOMPARE(render({project, QStringLiteral("--output"), out}).exitCode, 0);
        QVERIFY(!EditorTestMedia::stream(EditorTestMedia::probe(out), QStringLiteral("audio")).isEmpty());
    }

    void interruptStopsFfmpegAndLeavesNoFile()
    {
        // A 600 s project keeps the render running long enough to be interrupted.
        const QString project = writeProject(QStringLiteral("long.json"),
                                             "{'version': 1, 'ratio': 'shorts916', "
                                             "'text_clips': [{'text': 'long', 'start_ms': 0, 'end_ms': 600000}]}");
        const QString out = path(QStringLiteral("interrupted.mp4"));
        QProcess process;
        process.start(m_program, {QStringLiteral("render"), project, QStringLiteral("--output"), out});
        QVERIFY(process.waitForStarted());
        QString seen;
        // Output is read until the first progress line appears or the process stops.
        while (!seen.contains(QStringLiteral("progress ")) && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            seen += QString::fromUtf8(process.readAllStandardOutput());
        }
        // Once progress is seen, SIGINT goes straight to the child, which must exit normally with
        // code 1, report that it stopped and remove both the output and any partial file.
        QVERIFY2(seen.contains(QStringLiteral("progress ")), qPrintable(seen));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("render: stopped")), qPrintable(err));
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(hiddenFiles(m_dir.path()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestHostRenderCommand)
#include "test_host_render_command.moc"
