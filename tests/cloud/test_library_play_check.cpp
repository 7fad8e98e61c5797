#include "cloud_test_support.h"
#include "library_command_setup.h"
#include "program_run.h"
#include "test_environment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using BackendTestSupport::await;

// `tavlo_pc_uploader library play-check` run as a separate program, without a display, against the
// demo family of a local cloud: real playback from its storage worker.
class TestLibraryPlayCheck : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    QString m_program;
    LocalCloudTestData::DemoData m_demo;
    ProgramPc m_pc;
    QTemporaryDir m_data;
    QJsonObject m_video;      // the finished video: compressed copy, original and HLS
    QJsonObject m_albumPhoto; // one photo of the album
    QJsonObject m_pending;    // a phone's video waiting for a PC: only its original exists

    ProgramRun run(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment environment = m_pc.environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        // No display and no platform chosen: the command must pick the offscreen one itself.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
        if (!process.waitForStarted(10000))
            return {};
        process.write(input);
        process.closeWriteChannel();
        return ProgramRun::finish(process, 120000);
    }

    ProgramRun playCheck(const QStringList &more)
    {
        return run(QStringList{QStringLiteral("library"), QStringLiteral("play-check")} + more);
    }

    static QString id(const QJsonObject &row) { return row.value(QStringLiteral("id")).toString(); }

private slots:
    void initTestCase()
    {
        const QString setupError = startLibraryCommandSetup(m_env, m_cloud, m_program, m_demo, m_pc);
        QVERIFY2(setupError.isEmpty(), qPrintable(setupError));

        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        for (const QJsonObject &row : LocalCloudTestData::mediaRowsOfFamily(*service, m_demo.familyId)) {
            const QString type = row.value(QStringLiteral("media_type")).toString();
            const QString source = row.value(QStringLiteral("processing_source")).toString();
            const QString original = row.value(QStringLiteral("original_raw_key")).toString();
            if (type == QLatin1String("album_photo") && m_albumPhoto.isEmpty())
                m_albumPhoto = row;
            else if (!row.value(QStringLiteral("hls_master_key")).toString().isEmpty() && m_video.isEmpty())
                m_video = row;
            else if (source == QLatin1String("original_raw_pending") && original.endsWith(QLatin1String(".mov")))
                m_pending = row;
        }
        QVERIFY(!m_video.isEmpty() && !m_albumPhoto.isEmpty() && !m_pending.isEmpty());

        const QString email = QStringLiteral("member@demo.tavlo.test");
        const ProgramRun login = run({QStringLiteral("login"), QStringLiteral("--email"), email,
                                      QStringLiteral("--password-stdin")},
                                     m_demo.passwords.value(email).toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0, qPrintable(login.out + login.err));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no id") << QStringList{};
        QTest::newRow("unknown filter") << QStringList{QStringLiteral("--filter"), QStringLiteral("raw"), QStringLiteral("x")};
        QTest::newRow("a flag of the listing") << QStringList{QStringLiteral("--json"), QStringLiteral("x")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const ProgramRun result = playCheck(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(QStringLiteral("usage: tavlo_pc_uploader library play-check")), qPrintable(result.err));
    }

    // One item per run, under a filter: the line it prints and the exit code.
    void playsAsThePreviewDoes_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("keyColumn");
        QTest::newRow("video under all: compressed copy") << "video" << "all" << "압축본" << "cloud_raw_key";
        QTest::newRow("video under feedFile: HLS master") << "video" << "feedFile" << "HLS 피드 파일" << "hls_master_key";
        QTest::newRow("video under originalRaw: the .mov") << "video" << "originalRaw" << "진짜 원본" << "original_raw_key";
        QTest::newRow("pending video under pcPending") << "pending" << "pcPending" << "PC 처리 대기 원본" << "original_raw_key";
        QTest::newRow("album photo") << "photo" << "all" << "사진" << "thumb_key";
    }

    void playsAsThePreviewDoes()
    {
        QFETCH(QString, which);
        QFETCH(QString, filter);
        QFETCH(QString, label);
        QFETCH(QString, keyColumn);
        const QJsonObject row = which == QLatin1String("video") ? m_video : which == QLatin1String("photo") ? m_albumPhoto : m_pending;
        const ProgramRun result = playCheck({QStringLiteral("--filter"), filter, id(row)});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QStringList fields = result.out.trimmed().split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(0), id(row));
        QCOMPARE(fields.at(1), label);
        QCOMPARE(fields.at(2), row.value(keyColumn).toString().trimmed());
        const QRegularExpression shown(which == QLatin1String("photo") ? QStringLiteral("^\\d+x\\d+$")
                                                                       : QStringLiteral("^10 frames \\d+x\\d+$"));
        QVERIFY2(shown.match(fields.at(3)).hasMatch(), qPrintable(fields.at(3)));
        QVERIFY(!fields.at(3).startsWith(QLatin1String("0x")));
    }

    void reportsWhatDidNotPlay()
    {
        // The pending video has no feed file yet; the finished one still plays in the same run.
        const ProgramRun result = playCheck({QStringLiteral("--filter"), QStringLiteral("feedFile"), id(m_pending), id(m_video)});
        QVERIFY2(result.exitCode == 3, qPrintable(result.out + result.err));
        const QStringList lines = result.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), id(m_pending) + QStringLiteral("\t재생할 파일이 아직 없어요."));
        QVERIFY2(lines.at(1).startsWith(id(m_video) + QStringLiteral("\tHLS 피드 파일\t")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("\t10 frames ")), qPrintable(lines.at(1)));
    }

    void reportsThePlayersError()
    {
        BackendTestSupport::setFaultRules(
            m_cloud.backendUrl(), {QJsonObject{{QStringLiteral("path"), QStringLiteral("/worker/media")},
                                               {QStringLiteral("action"), QStringLiteral("status")},
                                               {QStringLiteral("status"), 404},
                                               {QStringLiteral("count"), 1000}}});
        const ProgramRun result = playCheck({id(m_video)});
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        QVERIFY2(result.exitCode == 3, qPrintable(result.out + result.err));
        QVERIFY2(result.out.startsWith(id(m_video) + QStringLiteral("\t압축본\t")), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("\t재생하지 못했어요: ")), qPrintable(result.out));
    }

    void unknownIdFails()
    {
        const ProgramRun result = playCheck({QStringLiteral("00000000-0000-4000-8000-00000000dead")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("no library item")), qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestLibraryPlayCheck)
#include "test_library_play_check.moc"
