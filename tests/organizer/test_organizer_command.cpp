/*
 * Runs the uploader program as a child process against a local cloud and checks the exit codes and
 * the exact stdout and stderr of its organizer subcommands. initTestCase starts the cloud and
 * points XDG_DATA_HOME at a private folder. It then creates a user, a family and one uploaded
 * video row, and signs one PC config in. The organizer helper prefixes each run with the
 * subcommand and appends --config. The slots run in declaration order and share that signed-in
 * config and data folder: foldersFromAddToClear ends with the registry cleared, and
 * thumbnailsAcrossRuns relies on the thumbnail cache persisting between processes.
 */
#include "organizer/pc_media_organizer_controller.h"

#include "backend/backend_client.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "organizer_test_support.h"
#include "pipeline_test_media.h"
#include "program_run.h"
#include "test_await.h"
#include "test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

using OrganizerTestSupport::writeFile;

// `tavlo_pc_uploader organizer ...` run as a separate program against the local cloud, with the
// window's registry and thumbnail cache in a private data folder.
class TestOrganizerCommand : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Local cloud the program talks to; its client config file is passed to every run.
    LocalCloudFixture m_cloud;
    // Private application-data folder, exported as XDG_DATA_HOME so the program's registry and
    // thumbnails land here.
    QTemporaryDir m_data;
    // Holds the video folders the tests build and register.
    QTemporaryDir m_disk;
    QString m_program;
    QString m_email;
    QString m_userId;
    QString m_familyId;
    std::unique_ptr<BackendClient> m_client;
    ProgramPc m_pc;
    // Counter that numbers the config file of each PC made by newPc, so no two PCs share a config.
    int m_pcs = 0;

    // Each call yields a PC nobody has signed in on: a new keychain service name and a config file
    // pcN.ini. For example, the login PC gets pc1.ini and nobodySignedIn gets pc2.ini, so m_pc
    // stays signed in.
    ProgramPc newPc()
    {
        ++m_pcs;
        return ProgramPc{
            TestEnvironment::uniqueKeychainService(), m_env.path(QStringLiteral("pc%1.ini").arg(m_pcs)), {}};
    }

    // The caller's arguments come first and --config with the cloud's client config is appended.
    // `input` is fed to the child's stdin.
    ProgramRun run(const ProgramPc &pc, const QStringList &arguments, const QByteArray &input = {})
    {
        return pc.run(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()},
                      input);
    }
    // Every organizer command runs on the signed-in m_pc.
    ProgramRun organizer(const QStringList &arguments)
    {
        return run(m_pc, QStringList{QStringLiteral("organizer")} + arguments);
    }

    // Where the program keeps its data when XDG_DATA_HOME points into m_data.
    QString appData() const { return m_data.filePath(QStringLiteral("TAVLO/TAVLO PC Uploader")); }

private slots:
    // Sets up the cloud, the account and the login that every later slot depends on.
    void initTestCase()
    {
        // The binary path comes only from the environment; an unset variable fails the suite
        // instead of skipping it.
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        // The programs started from here keep their application data in a private folder.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());

        // Fills m_email and m_userId through its out-parameters.
        m_client = LocalCloudTestData::newUser(m_cloud, QStringLiteral("organizer-cli"), &m_email, &m_userId);
        m_familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("정리 가족"));
        // This row is what foldersFromAddToClear expects the local clip.MP4 of 12345 bytes to be
        // matched against. That clip is listed as uploaded even though the row's name, Clip.mp4,
        // differs in case.
        LocalCloudTestData::insertOne(
            *m_client, QStringLiteral("media_items"),
            QJsonObject{
                {"family_id", m_familyId},
                {"user_id", m_userId},
                {"media_type", "video"},
                {"storage_key", m_familyId + "/feed/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".mp4"},
                {"original_raw_name", "Clip.mp4"},
                {"original_raw_bytes", 12345}});
        m_pc = newPc();
        // The password is read from stdin and terminated by a newline. A successful login must
        // also print the family id.
        const ProgramRun login =
            run(m_pc, {"login", "--email", m_email, "--password-stdin"}, BackendTestSupport::kPassword.toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0 && login.out.contains(m_familyId), qPrintable(login.out + login.err));
    }

    // Each malformed command must exit with 2 and print the organizer usage on stderr.
    void usageAndStartFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no subcommand") << QStringList{} << 2;
        QTest::newRow("unknown subcommand") << QStringList{"sort"} << 2;
        QTest::newRow("add without a path") << QStringList{"add"} << 2;
        QTest::newRow("remove without a folder") << QStringList{"remove"} << 2;
        QTest::newRow("remove two") << QStringList{"remove", "a", "b"} << 2;
        QTest::newRow("folders with extra") << QStringList{"folders", "x"} << 2;
        QTest::newRow("list two folders") << QStringList{"list", "a", "b"} << 2;
        // --all is accepted only after list.
        QTest::newRow("--all off list") << QStringList{"thumbs", "--all"} << 2;
    }
    void usageAndStartFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const ProgramRun result = organizer(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY(result.err.contains(QStringLiteral("usage: tavlo_pc_uploader organizer")));
    }

    // A fresh config with no login must exit with 1 before touching any folder.
    void nobodySignedIn()
    {
        const ProgramRun result = run(newPc(), {"organizer", "folders"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("no account is signed in")), qPrintable(result.err));
    }

    // Walks one registry through add, list, remove and clear, and checks the program's output
    // against what the window's controller reads from the same registry.
    void foldersFromAddToClear()
    {
        // root/a/x: clip.MP4 (in the cloud) + fresh.mov; root/a/y: other.mkv; root/notes: a text file.
        const QString root = m_disk.filePath(QStringLiteral("root"));
        const QString x = root + "/a/x";
        const QString y = root + "/a/y";
        writeFile(x + "/clip.MP4", 12345, 1'700'000'000'000);
        writeFile(x + "/fresh.mov", 777, 1'710'000'000'000);
        writeFile(y + "/other.mkv", 5, 1'700'000'000'000);
        writeFile(root + "/notes/readme.txt", 5);

        // With nothing registered, list and thumbs have no folder to fall back to and exit with 1;
        // folders prints nothing.
        ProgramRun none = organizer({"list"});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.contains(QStringLiteral("organizer add PATH")), qPrintable(none.err));
        QCOMPARE(organizer({"thumbs"}).exitCode, 1);
        QCOMPARE(organizer({"folders"}).out, QString());

        // The root expands only to folders with videos directly inside. That gives x and y, but
        // not root/a (subfolders only) or notes (text only).
        const ProgramRun added = organizer({"add", root});
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.out, "added: " + x + "\nadded: " + y + "\n");
        // A video file stands for its folder. Both folders are registered already, so each is
        // reported as already, in argument order.
        const ProgramRun again = organizer({"add", y + "/other.mkv", x});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, "already: " + y + "\nalready: " + x + "\n");
        // A text file and a missing path yield no video folder, so the command exits with 1 and
        // prints only the error line.
        const ProgramRun nothing = organizer({"add", root + "/notes/readme.txt", root + "/missing"});
        QCOMPARE(nothing.exitCode, 1);
        QCOMPARE(nothing.err, QStringLiteral("등록할 영상 폴더를 찾지 못했어요.\n"));

        // The last add made y active again.
        QCOMPARE(organizer({"folders"}).out, "  " + x + "\n* " + y + "\n");

        // The window's registry holds what the command registered.
        PcMediaOrganizerController page(nullptr, m_familyId);
        // The controller reads the registry that the child process wrote under the program's data
        // folder. Thumbnails are off so that booting makes none.
        page.setRegistryDir(appData() + QStringLiteral("/tavlo_pc_organizer"));
        page.setThumbnailsEnabled(false);
        // Boot scans only the active folder y, whose single item is other.mkv.
        TestAwait::await(page._bootOrganizer());
        QCOMPARE(page.folders(), (QStringList{x, y}));
        QCOMPARE(page.activeFolder(), y);
        QCOMPARE(page.activeItems().size(), 1);

        // list: new items only, then the counts; --all adds the uploaded ones in item order.
        const QString day = PcMediaOrganizerController::_formatDate(QDateTime::fromMSecsSinceEpoch(1'710'000'000'000));
        const QString clipDay =
            PcMediaOrganizerController::_formatDate(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
        // Each line is status, size, date and path separated by tabs, followed by the counts. The
        // uploaded clip.MP4 is hidden but still counted.
        const ProgramRun listed = organizer({"list", x});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out, "new\t777\t" + day + "\t" + x + "/fresh.mov\n1 new, 1 uploaded\n");
        QCOMPARE(organizer({"list", x, "--all"}).out, "new\t777\t" + day + "\t" + x + "/fresh.mov\nuploaded\t12345\t" +
                                                          clipDay + "\t" + x + "/clip.MP4\n1 new, 1 uploaded\n");
        // Without a folder, list reads the active folder y.
        QCOMPARE(organizer({"list"}).out, "new\t5\t" + clipDay + "\t" + y + "/other.mkv\n1 new, 0 uploaded\n");
        // A folder that is not registered is read but not registered.
        QCOMPARE(organizer({"list", root + "/notes"}).out, QStringLiteral("0 new, 0 uploaded\n"));
        // A missing folder exits with 1 and reports the scan failure message.
        const ProgramRun missing = organizer({"list", root + "/missing"});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("폴더 불러오기 실패: 선택한 폴더를 찾지 못했어요.")),
                 qPrintable(missing.err));
        // None of the list runs changed the registered folders or which one is active.
        QCOMPARE(organizer({"folders"}).out, "  " + x + "\n* " + y + "\n");

        // remove: the active one goes, the first remaining becomes active.
        QCOMPARE(organizer({"remove", y}).out, "removed: " + y + "\n");
        // Removing an unregistered folder exits with 1 and names that folder on stderr.
        const ProgramRun unknown = organizer({"remove", y});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.err.contains(y));
        QCOMPARE(organizer({"folders"}).out, "* " + x + "\n");

        // Clearing the registry leaves the folders empty for any later run.
        const ProgramRun cleared = organizer({"clear"});
        QCOMPARE(cleared.exitCode, 0);
        QCOMPARE(organizer({"folders"}).out, QString());
        QVERIFY(QFileInfo::exists(x + "/clip.MP4"));
    }

    // The thumbnail cache must persist between processes. A corrupt file fails on its own, without
    // stopping the others.
    void thumbnailsAcrossRuns()
    {
        const QString folder = m_disk.filePath(QStringLiteral("clips"));
        QDir().mkpath(folder);
        QVERIFY(PipelineTestMedia::makeVideo(folder + "/one.mp4", 320, 240, 1.0, false));
        QVERIFY(PipelineTestMedia::makeVideo(folder + "/two.mov", 240, 320, 1.0, true));
        QVERIFY(PipelineTestMedia::writeFile(folder + "/broken.mkv", PipelineTestMedia::corruptBytes()));

        const ProgramRun first = organizer({"thumbs", folder});
        // Exit code 3 while any file fails; the last run shows 0 once broken.mkv is gone.
        QCOMPARE(first.exitCode, 3);
        // Output order is not fixed, so the lines are sorted. "failed" sorts before "made", which
        // puts the broken file first.
        QStringList made = first.out.split('\n', Qt::SkipEmptyParts);
        made.sort();
        QCOMPARE(made.size(), 3);
        QVERIFY2(made.at(0).startsWith("failed\t" + folder + "/broken.mkv\t"), qPrintable(made.at(0)));
        // The thumbnail cache folder inside the program's data folder.
        const QString thumbs = appData() + QStringLiteral("/tavlo_pc_organizer_thumbs/");
        for (const QString &line : made.mid(1)) {
            const QStringList fields = line.split('\t');
            // A made line is status, source file and thumbnail path.
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields.at(0), QStringLiteral("made"));
            QVERIFY2(fields.at(2).startsWith(thumbs), qPrintable(line));
            QVERIFY(QFileInfo(fields.at(2)).size() > 0);
        }

        // A second process names every file the same way: the thumbnails are reused.
        const ProgramRun second = organizer({"thumbs", folder});
        // The corrupt file fails again, so the exit code stays 3.
        QCOMPARE(second.exitCode, 3);
        QStringList reused = second.out.split('\n', Qt::SkipEmptyParts);
        // After sorting, the two "cached" lines come before "failed". Replacing "made" with
        // "cached" keeps their relative order, so they line up with made.at(1) and made.at(2).
        reused.sort();
        QCOMPARE(reused.size(), 3);
        QCOMPARE(reused.at(0), QString(made.at(1)).replace(QStringLiteral("made\t"), QStringLiteral("cached\t")));
        QCOMPARE(reused.at(1), QString(made.at(2)).replace(QStringLiteral("made\t"), QStringLiteral("cached\t")));

        // With only decodable videos left, every thumbnail comes from the cache and the run exits
        // with 0.
        QVERIFY(QFile::remove(folder + "/broken.mkv"));
        QCOMPARE(organizer({"thumbs", folder}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestOrganizerCommand)
#include "test_organizer_command.moc"
