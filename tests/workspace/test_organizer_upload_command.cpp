/*
 * Checks the uploader program's organizer upload subcommand by running it as a child process
 * signed in to a local cloud. initTestCase must run first: it starts the cloud, creates a user
 * with a family, and signs one program PC in. The later slots reuse that PC, and they count the
 * family's media_items rows through a service client to see what each run wrote. The tests cover
 * usage errors (exit 2), a dry run that only prints the smallest-first plan, a real upload
 * followed by a repeat that finds nothing new, a partial failure (exit 3), and start failures
 * (exit 1).
 */
#include "backend/backend_client.h"
#include "workspace/uploader_workspace_rules.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "pipeline_test_media.h"
#include "program_run.h"
#include "test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// `tavlo_pc_uploader organizer upload` run as a separate program against the local cloud: the new
// videos of a folder go through the upload workspace's hand-over and its queue.
class TestOrganizerUploadCommand : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // The local cloud: every run gets its client config file through --config.
    LocalCloudFixture m_cloud;
    // initTestCase points XDG_DATA_HOME at this directory.
    QTemporaryDir m_data;
    // Parent of the clip folders that the organizer is pointed at.
    QTemporaryDir m_disk;
    // Temporary path given to every ProgramPc made by newPc.
    QTemporaryDir m_temp;
    QString m_program;
    QString m_familyId;
    // Client of the signed-in test user; it creates the family.
    std::unique_ptr<BackendClient> m_client;
    // Service client, used only to read rows back across the family.
    std::unique_ptr<BackendClient> m_service;
    // The PC that organizer() runs on; it is signed in once in initTestCase.
    ProgramPc m_pc;
    // Counter that gives each PC its own ini file.
    int m_pcs = 0;

    // The counter is raised before use, so the first PC gets pc1.ini and the second pc2.ini. Each
    // PC also gets a fresh keychain service name, so two PCs never share stored credentials.
    ProgramPc newPc()
    {
        ++m_pcs;
        return ProgramPc{TestEnvironment::uniqueKeychainService(), m_env.path(QStringLiteral("pc%1.ini").arg(m_pcs)),
                         m_temp.path()};
    }

    // The caller's arguments come first and the --config pair is appended after them, so every run
    // talks to the local cloud. input is handed to pc.run; login uses it for the password.
    ProgramRun run(const ProgramPc &pc, const QStringList &arguments, const QByteArray &input = {})
    {
        return pc.run(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()},
                      input);
    }
    // Depends on the login done in initTestCase, because every organizer command runs on m_pc.
    ProgramRun organizer(const QStringList &arguments)
    {
        return run(m_pc, QStringList{QStringLiteral("organizer")} + arguments);
    }

    // Selects only ids and counts them. Tests compare the count before and after a run, so rows
    // left by earlier slots do not matter.
    qsizetype rowsOfFamily()
    {
        return BackendTestSupport::await(m_service->from(QStringLiteral("media_items"))
                                             .select(QStringLiteral("id"))
                                             .eq(QStringLiteral("family_id"), m_familyId)
                                             .execute())
            .size();
    }

    // A folder with three clips of different sizes, named so that item order and size order differ.
    QStringList clipFolder(const QString &name)
    {
        // mkpath's result is not checked. A failed clip write below stops the whole test program
        // with qFatal.
        const QString folder = m_disk.filePath(name);
        QDir().mkpath(folder);
        const QStringList clips{folder + QStringLiteral("/a_large.mp4"), folder + QStringLiteral("/b_small.mp4"),
                                folder + QStringLiteral("/c_middle.mov")};
        // a_large is the biggest clip: more pixels, twice the length and a sound track. Its name
        // still sorts first, while b_small is the smallest by size.
        if (!PipelineTestMedia::makeVideo(clips.at(0), 320, 240, 1.0, true, 15) ||
            !PipelineTestMedia::makeVideo(clips.at(1), 160, 120, 0.5, false, 15) ||
            !PipelineTestMedia::makeVideo(clips.at(2), 240, 180, 0.5, false, 15))
            qFatal("cannot make the clips of %s", qPrintable(folder));
        return clips;
    }

private slots:
    void initTestCase()
    {
        // Path of the program under test. The test case stops here when the variable is unset.
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        // Set after the cloud starts and before any program run.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());

        QString email;
        QString userId;
        // newUser fills email and userId for the login below.
        m_client = LocalCloudTestData::newUser(m_cloud, QStringLiteral("organizer-upload"), &email, &userId);
        m_familyId = LocalCloudTestData::newFamilyWithOwnerRow(*m_client, QStringLiteral("업로드 가족"));
        m_service = BackendTestSupport::makeServiceClient(m_cloud);
        m_pc = newPc();
        // The password goes in as the run's input with a trailing newline. Success needs exit code
        // 0 and the family id in the output, which shows the PC picked up the family.
        const ProgramRun login =
            run(m_pc, {"login", "--email", email, "--password-stdin"}, BackendTestSupport::kPassword.toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0 && login.out.contains(m_familyId), qPrintable(login.out + login.err));
    }

    // Each row must be refused as a usage error: an extra folder, an unknown preset, and flags
    // given to a subcommand that does not take them.
    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("two folders") << QStringList{"upload", "a", "b"};
        QTest::newRow("unknown preset") << QStringList{"upload", "--preset", "999p"};
        QTest::newRow("--dry-run off upload") << QStringList{"list", "--dry-run"};
        QTest::newRow("--preset off upload") << QStringList{"thumbs", "--preset", "720p"};
        QTest::newRow("--all on upload") << QStringList{"upload", "--all"};
    }
    void usage()
    {
        QFETCH(QStringList, arguments);
        const ProgramRun result = organizer(arguments);
        // Exit code 2 marks usage errors; stderr names either the upload usage or the --preset
        // option.
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(QStringLiteral("organizer upload")) ||
                     result.err.contains(QStringLiteral("--preset")),
                 qPrintable(result.err));
    }

    // The steps depend on their order: the dry run must come before the real upload, because the
    // upload marks the files as uploaded and the last step expects nothing new.
    void dryRunThenUploadThenNothingNew()
    {
        const QStringList clips = clipFolder(QStringLiteral("trip"));
        const QString folder = QFileInfo(clips.at(0)).absolutePath();
        const qsizetype rowsBefore = rowsOfFamily();

        // --dry-run: processing order (smallest first), nothing uploaded.
        const ProgramRun dry = organizer({"upload", folder, "--dry-run"});
        // A dry run succeeds and must not write anything.
        QCOMPARE(dry.exitCode, 0);
        QString expected;
        // The expected dry-run text has one line per clip in sortBySize order, with the byte size
        // and the path separated by tabs.
        for (const QString &clip : UploaderWorkspaceRules::sortBySize(clips))
            expected += QStringLiteral("would upload\t%1\t%2\n").arg(QFileInfo(clip).size()).arg(clip);
        QCOMPARE(dry.out, expected);
        // Confirms the premise: b_small, listed second, is processed first, so the output check
        // cannot pass by plain item order.
        QCOMPARE(UploaderWorkspaceRules::sortBySize(clips).first(), clips.at(1));
        // A dry run adds no rows.
        QCOMPARE(rowsOfFamily(), rowsBefore);
        // After the dry run all three files still count as new.
        QVERIFY(organizer({"list", folder}).out.endsWith(QStringLiteral("3 new, 0 uploaded\n")));

        // The real run prints the status lines and one line per file.
        const ProgramRun real = organizer({"upload", folder});
        // The real run must exit 0; stdout and stderr are shown on failure.
        QVERIFY2(real.exitCode == 0, qPrintable(real.out + real.err));
        // The per-file compression status line and the final completion line must both appear.
        QVERIFY2(real.out.contains(QStringLiteral("1 / 3 압축 중...\n")), qPrintable(real.out));
        QVERIFY2(real.out.contains(QStringLiteral("전체 압축 + 업로드 완료\n")), qPrintable(real.out));
        // The run's output must end with one done line per clip, in the same size order.
        QString done;
        for (const QString &clip : UploaderWorkspaceRules::sortBySize(clips))
            done += QStringLiteral("done: ") + clip + QLatin1Char('\n');
        QVERIFY2(real.out.endsWith(done), qPrintable(real.out));
        // Exactly one new row per clip.
        QCOMPARE(rowsOfFamily(), rowsBefore + 3);
        // The defaults of "process now": 1080p.
        const QJsonArray rows = BackendTestSupport::await(m_service->from(QStringLiteral("media_items"))
                                                              .select(QStringLiteral("upload_quality"))
                                                              .eq(QStringLiteral("family_id"), m_familyId)
                                                              .execute());
        // No --preset was given, so every row of the family carries the 1080p default.
        for (const QJsonValue &row : rows)
            QCOMPARE(row.toObject().value(QStringLiteral("upload_quality")).toString(), QStringLiteral("1080p"));

        // The organizer now counts every file as uploaded.
        const ProgramRun listed = organizer({"list", folder, "--all"});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(listed.out.endsWith(QStringLiteral("0 new, 3 uploaded\n")), qPrintable(listed.out));
        for (const QString &clip : clips)
            QVERIFY2(listed.out.contains(QStringLiteral("uploaded\t%1\t").arg(QFileInfo(clip).size())),
                     qPrintable(listed.out));

        // A repeated upload prints only the nothing-new line and adds no row.
        const ProgramRun again = organizer({"upload", folder});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, QStringLiteral("nothing new in ") + folder + QLatin1Char('\n'));
        QCOMPARE(rowsOfFamily(), rowsBefore + 3);
    }

    // A folder registered with organizer add becomes the active one, and an upload with no folder
    // argument uses it. The preset is given as "720P" and stored as "720p".
    void theActiveFolderWithAPresetAndACorruptFile()
    {
        const QString folder = m_disk.filePath(QStringLiteral("mixed"));
        QDir().mkpath(folder);
        const QString good = folder + QStringLiteral("/good.mp4");
        const QString corrupt = folder + QStringLiteral("/corrupt.mp4");
        QVERIFY(PipelineTestMedia::makeVideo(good, 160, 120, 0.5, false, 15));
        QVERIFY(PipelineTestMedia::writeFile(corrupt, PipelineTestMedia::corruptBytes()));
        QCOMPARE(organizer({"add", folder}).exitCode, 0);
        const qsizetype rowsBefore = rowsOfFamily();

        // No folder named: the active one.
        const ProgramRun result = organizer({"upload", "--preset", "720P"});
        // Exit code 3 marks a run in which some files failed while others went through.
        QCOMPARE(result.exitCode, 3);
        // The good file is reported done, and the corrupt one failed with a reason after the
        // colon.
        QVERIFY2(result.out.contains(QStringLiteral("done: ") + good + QLatin1Char('\n')), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("failed: ") + corrupt + QStringLiteral(": ")),
                 qPrintable(result.out));
        // The summary line counts one failure and one success.
        QVERIFY2(result.out.contains(QStringLiteral("실패 1개 · 성공 1개\n")), qPrintable(result.out));
        QCOMPARE(rowsOfFamily(), rowsBefore + 1);
        // The row is found by its title, the file's base name. single() expects exactly one match.
        const QJsonObject row = BackendTestSupport::await(m_service->from(QStringLiteral("media_items"))
                                                              .select(QStringLiteral("upload_quality"))
                                                              .eq(QStringLiteral("family_id"), m_familyId)
                                                              .eq(QStringLiteral("title"), QStringLiteral("good"))
                                                              .single());
        QCOMPARE(row.value(QStringLiteral("upload_quality")).toString(), QStringLiteral("720p"));
    }

    // A folder that does not exist ends the run with exit code 1 and an error on stderr.
    void startFailures()
    {
        // A folder that cannot be read.
        const ProgramRun missing = organizer({"upload", m_disk.filePath(QStringLiteral("missing"))});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("선택한 폴더를 찾지 못했어요.")), qPrintable(missing.err));

        // A processing-server account has no family to upload into.
        QString error;
        // seedDemo creates demo accounts with their passwords. The account whose email starts with
        // worker@ is the processing-server account used below.
        const std::optional<LocalCloudTestData::DemoData> demo = LocalCloudTestData::seedDemo(m_cloud, &error);
        QVERIFY2(demo, qPrintable(error));
        QString workerEmail;
        for (auto it = demo->passwords.cbegin(); it != demo->passwords.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("worker@")))
                workerEmail = it.key();
        }
        QVERIFY(!workerEmail.isEmpty());
        // A separate PC, so logging the worker in does not replace m_pc's login.
        const ProgramPc worker = newPc();
        const ProgramRun login = run(worker, {"login", "--email", workerEmail, "--password-stdin"},
                                     demo->passwords.value(workerEmail).toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0, qPrintable(login.err));
        // Even a dry run is refused with exit 1 for an account that has no family.
        const ProgramRun refused = run(worker, {"organizer", "upload", m_disk.path(), "--dry-run"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("without a family")), qPrintable(refused.err));
    }
};

QTEST_GUILESS_MAIN(TestOrganizerUploadCommand)
#include "test_organizer_upload_command.moc"
