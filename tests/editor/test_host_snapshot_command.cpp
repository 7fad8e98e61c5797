/*
 * Runs the built program's snapshot subcommand as a child process, with the display variables
 * removed, to render one frame of a project at a given time into a PNG. initTestCase makes a
 * two-second video that is red for its first second and blue after it, a green photo, and a
 * project for each. The slots check the frame colour at chosen times, that the low text box is
 * darker than the picture, default and requested output sizes, and a black frame past the end. The
 * error slot expects exit 2 for bad arguments and 1 for projects that cannot be read or rendered,
 * with no file written either way.
 */
#include "editor_test_media.h"
#include "program_run.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// `tavlo_pc_uploader snapshot`, run as its own process without a display, like a script would.
class TestHostSnapshotCommand : public QObject
{
    Q_OBJECT

    QString m_program;
    // Holds the generated media, the projects and the snapshots, and is the child's working
    // directory.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes content under the temporary folder and returns its path; a failed write stops the
    // whole run.
    QString write(const QString &name, const QByteArray &content) const
    {
        const QString file = path(name);
        if (!EditorTestMedia::writeFile(file, content))
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

    // ProgramRun::finish collects the exit code, standard output and standard error of the started
    // process.
    ProgramRun run(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No display and no platform chosen: the command picks the offscreen one itself.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // With QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY all gone, the command must choose a
        // platform that needs no display.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        // Relative project names in the error rows are resolved against this folder.
        process.setWorkingDirectory(m_dir.path());
        process.start(m_program, arguments);
        return ProgramRun::finish(process);
    }

    // Compares red, green and blue separately within a tolerance, ignoring alpha, because decoded
    // frames do not keep exact colours.
    static bool closeTo(QColor actual, QColor expected, int tolerance)
    {
        return std::abs(actual.red() - expected.red()) <= tolerance &&
               std::abs(actual.green() - expected.green()) <= tolerance &&
               std::abs(actual.blue() - expected.blue()) <= tolerance;
    }

private slots:
    void initTestCase()
    {
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY(m_dir.isValid());
        // Red for the first second, blue after it.
        QVERIFY(EditorTestMedia::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("color=c=red:s=160x90:r=25:d=2"), QStringLiteral("-vf"),
                                         QStringLiteral("drawbox=c=blue:t=fill:enable='gte(t,1)'"), QStringLiteral("-c:v"),
                                         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path(QStringLiteral("clip.mp4"))}));
        // The photo is plain green; both projects below turn transitions off, and the text clip's
        // animation too.
        QVERIFY(EditorTestMedia::makePhoto(path(QStringLiteral("green.png")), QStringLiteral("green")));
        write(QStringLiteral("video.json"),
              R"({"version": 1, "ratio": "youtube169",
                  "visual_clips": [{"file": "clip.mp4", "transition_in": "none", "transition_out": "none"}],
                  "text_clips": [{"text": "가사 한 줄", "start_ms": 0, "end_ms": 2000, "animation": "none", "y": 0.8}]})");
        write(QStringLiteral("photo.json"),
              R"({"version": 1, "ratio": "shorts916",
                  "visual_clips": [{"file": "green.png", "trim_end_ms": 3000, "transition_in": "none", "transition_out": "none"}]})");
    }

    void videoFrameAtTheTime_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("first second red") << QStringLiteral("0.4") << QColor(Qt::red);
        QTest::newRow("then blue") << QStringLiteral("1.5") << QColor(Qt::blue);
    }
    void videoFrameAtTheTime()
    {
        QFETCH(QString, at);
        QFETCH(QColor, colour);
        const QString out = path(QStringLiteral("frame_%1.png").arg(at));
        // A width of 320 on a 16:9 project gives 320 × 180, which the command also prints.
        const ProgramRun result = run({QStringLiteral("snapshot"), path(QStringLiteral("video.json")), QStringLiteral("--at"), at,
                                       QStringLiteral("--output"), out, QStringLiteral("--width"), QStringLiteral("320")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(result.out.contains(QStringLiteral("320 × 180")));
        const QImage image(out);
        QCOMPARE(image.size(), QSize(320, 180));
        // (160, 60) is above the text box, which sits at 0.8 × 180 = 144.
        QVERIFY2(closeTo(image.pixelColor(160, 60), colour, 40), qPrintable(image.pixelColor(160, 60).name()));
        // The text box sits low in the frame (y 0.8) and is darker than the picture around it.
        QVERIFY(image.pixelColor(160, 150).value() < image.pixelColor(160, 60).value());
    }

    void photoDefaultWidthAndPlaceholder()
    {
        const QString out = path(QStringLiteral("photo.png"));
        // Without --width, the 9:16 project renders at 540 × 960.
        ProgramRun result = run({QStringLiteral("snapshot"), path(QStringLiteral("photo.json")), QStringLiteral("--at"),
                                 QStringLiteral("1"), QStringLiteral("--output"), out});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QImage image(out);
        QCOMPARE(image.size(), QSize(540, 960));
        // The 96-pixel photo is not enlarged: green in the middle, black at the edge.
        QVERIFY(closeTo(image.pixelColor(270, 480), QColor(0, 128, 0), 6));
        // y 300 lies outside the 96-pixel photo centred at y 480 (432 to 528), so it is black.
        QCOMPARE(image.pixelColor(270, 300), QColor(Qt::black));

        // Past the end: black (the project has clips, none shown).
        result = run({QStringLiteral("snapshot"), path(QStringLiteral("photo.json")), QStringLiteral("--at"), QStringLiteral("9"),
                      QStringLiteral("--output"), out, QStringLiteral("--width"), QStringLiteral("90")});
        // At 9 s, past the 3 s photo, with width 90: 90 × 160 and a black frame.
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        image = QImage(out);
        QCOMPARE(image.size(), QSize(90, 160));
        QCOMPARE(image.pixelColor(45, 80), QColor(Qt::black));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Bad or missing arguments exit with 2, naming the option at fault; a negative --at and a
        // non-numeric --width are both rejected.
        QTest::newRow("no --at") << QStringList{QStringLiteral("photo.json"), QStringLiteral("--output"), QStringLiteral("x.png")}
                                 << 2 << QStringLiteral("--at");
        QTest::newRow("negative time") << QStringList{QStringLiteral("photo.json"), QStringLiteral("--at"), QStringLiteral("-1"),
                                                      QStringLiteral("--output"), QStringLiteral("x.png")}
                                       << 2 << QStringLiteral("--at");
        QTest::newRow("no --output") << QStringList{QStringLiteral("photo.json"), QStringLiteral("--at"), QStringLiteral("1")} << 2
                                     << QStringLiteral("--output");
        QTest::newRow("bad width") << QStringList{QStringLiteral("photo.json"), QStringLiteral("--at"), QStringLiteral("1"),
                                                  QStringLiteral("--output"), QStringLiteral("x.png"), QStringLiteral("--width"),
                                                  QStringLiteral("wide")}
                                   << 2 << QStringLiteral("--width");
        // A project file that does not exist exits with 1 as an invalid project.
        QTest::newRow("missing project") << QStringList{QStringLiteral("none.json"), QStringLiteral("--at"), QStringLiteral("1"),
                                                        QStringLiteral("--output"), QStringLiteral("x.png")}
                                         << 1 << QStringLiteral("invalid project");
        // A project whose clip file is not a video exits with 1 and an error prefixed "snapshot:".
        QTest::newRow("corrupt video") << QStringList{QStringLiteral("broken.json"), QStringLiteral("--at"), QStringLiteral("0.5"),
                                                      QStringLiteral("--output"), QStringLiteral("x.png")}
                                       << 1 << QStringLiteral("snapshot:");
    }
    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The broken media and its project are written again for every row, so the corrupt-video
        // row can find them.
        write(QStringLiteral("broken.mp4"), QByteArray("not a video at all"));
        write(QStringLiteral("broken.json"),
              R"({"version": 1, "ratio": "youtube169",
                  "visual_clips": [{"file": "broken.mp4", "source_duration_ms": 2000, "trim_end_ms": 2000}]})");
        // x.png is removed first, so the final check proves that a failed run wrote nothing.
        QFile::remove(path(QStringLiteral("x.png")));
        const ProgramRun result = run(QStringList{QStringLiteral("snapshot")} + arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(!QFile::exists(path(QStringLiteral("x.png"))));
    }
};

// No window is opened, so a GUI-less application is enough for the test itself.
QTEST_GUILESS_MAIN(TestHostSnapshotCommand)
#include "test_host_snapshot_command.moc"
