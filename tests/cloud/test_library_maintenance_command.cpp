/*
 * Runs the `library` maintenance subcommands (check, delete-compressed, delete-originals, process)
 * as a separate process against the demo family. Their output is compared with the rows the
 * service role reads. initTestCase starts the cloud and signs in once; the session stays in the
 * temporary XDG_DATA_HOME that every run shares. The tests change the family in declaration order:
 * the ghost test inserts a row and then removes it, the deletion tests either only dry-run or fail
 * before deleting, and processTheDemo, last, processes the pending originals. cleanup clears
 * backend fault rules after every test, so an injected failure cannot reach the next one.
 */
#include "cloud_maintenance_test_support.h"
#include "library_command_setup.h"
#include "program_run.h"
#include "test_environment.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using BackendTestSupport::await;
using namespace CloudMaintenanceTestSupport;

// The `library` maintenance commands run as a separate program against the demo family.
class TestLibraryMaintenanceCommand : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    QString m_program;
    LocalCloudTestData::DemoData m_demo;
    ProgramPc m_pc;
    // The program's data directory for every run. It holds the signed-in account between runs.
    QTemporaryDir m_data;
    // Id of the row ghostsDryRunThenYes inserts, matched against the ghost line and the backup
    // file.
    QString m_ghostId;

    // A first argument of "login" is passed as is; anything else is run under `library`. --config
    // is appended to every command. If the program does not start within 10 s, a default
    // ProgramRun is returned without running it. Stdin is closed after the input so a command
    // reading a password does not wait.
    ProgramRun library(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment environment = m_pc.environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        process.setProcessEnvironment(environment);
        const QStringList command = arguments.value(0) == QLatin1String("login")
                                        ? arguments
                                        : QStringList{QStringLiteral("library")} + arguments;
        process.start(m_program, command + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
        if (!process.waitForStarted(10000))
            return {};
        process.write(input);
        process.closeWriteChannel();
        return ProgramRun::finish(process);
    }

    // Reads the family's current rows as the service role, independently of the program under
    // test.
    QList<QJsonObject> rows()
    {
        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        return LocalCloudTestData::mediaRowsOfFamily(*service, m_demo.familyId);
    }

    // Returns whole lines with the given prefix, in output order. Comparing the result exactly
    // also proves that no other line carries that prefix.
    static QStringList linesStartingWith(const QString &out, const QString &start)
    {
        QStringList found;
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            if (line.startsWith(start))
                found << line;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        const QString setupError = startLibraryCommandSetup(m_env, m_cloud, m_program, m_demo, m_pc);
        QVERIFY2(setupError.isEmpty(), qPrintable(setupError));

        const QString email = QStringLiteral("member@demo.tavlo.test");
        const ProgramRun login = library({QStringLiteral("login"), QStringLiteral("--email"), email,
                                          QStringLiteral("--password-stdin")},
                                         m_demo.passwords.value(email).toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0, qPrintable(login.out + login.err));
    }

    // Runs after every test, including one that stopped at a failed check, so fault rules never
    // outlive the test that set them.
    void cleanup()
    {
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
    }

    // Each row breaks an option rule: --clean-ghosts needs exactly one of --dry-run and --yes,
    // --yes alone needs --clean-ghosts, delete needs a mode, --verified-only is refused for
    // compressed copies, and originals reject both modes together. All of them print the check
    // usage text.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("clean-ghosts without a mode") << QStringList{QStringLiteral("check"), QStringLiteral("--clean-ghosts")};
        QTest::newRow("clean-ghosts with both")
            << QStringList{QStringLiteral("check"), QStringLiteral("--clean-ghosts"), QStringLiteral("--dry-run"),
                           QStringLiteral("--yes")};
        QTest::newRow("yes without clean-ghosts") << QStringList{QStringLiteral("check"), QStringLiteral("--yes")};
        QTest::newRow("delete without a mode") << QStringList{QStringLiteral("delete-compressed")};
        QTest::newRow("verified-only on compressed copies")
            << QStringList{QStringLiteral("delete-compressed"), QStringLiteral("--dry-run"), QStringLiteral("--verified-only")};
        QTest::newRow("originals with both")
            << QStringList{QStringLiteral("delete-originals"), QStringLiteral("--dry-run"), QStringLiteral("--yes")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const ProgramRun run = library(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("usage: tavlo_pc_uploader library check")), qPrintable(run.err));
    }

    void checkListsAndCorrects()
    {
        // Stores one 9-byte object under the family's raw prefix that no row refers to. The orphan
        // listing must name exactly that object, with its size after a tab, and the totals must
        // read 1 object and 9 bytes.
        const QString orphan = QStringLiteral("tavlo/%1/raw/2020-01-01/nobody.mp4").arg(m_demo.familyId);
        storeObjects(m_cloud.workerUrl(), {orphan}, 9);
        const ProgramRun run = library({QStringLiteral("check"), QStringLiteral("--orphans")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        // Both the raw and the original_raw prefixes are listed, and the raw line must end in an
        // object count.
        const QRegularExpression listing(QStringLiteral("^listing tavlo/%1/raw/: \\d+ objects$").arg(m_demo.familyId),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(listing.match(run.out).hasMatch(), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("listing tavlo/%1/original_raw/: ").arg(m_demo.familyId)));
        QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("R2 창고 확인 완료 · 압축본 \\d+개 · 없는 파일 \\d+개"))),
                 qPrintable(run.out));
        // The demo's table and storage agree.
        QVERIFY2(run.out.contains(QStringLiteral("corrected: compressed 0 rows, original 0 rows")), qPrintable(run.out));
        QCOMPARE(linesStartingWith(run.out, QStringLiteral("orphan: ")), QStringList{QStringLiteral("orphan: ") + orphan + QStringLiteral("\t9")});
        QVERIFY(run.out.contains(QStringLiteral("orphans: 1 objects, 9 bytes")));
    }

    void ghostsDryRunThenYes()
    {
        const QList<QJsonObject> before = rows();
        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        // Inserts a video row whose only key is a thumbnail this test never stores, and selects
        // its id back.
        const QJsonArray inserted = await(service->from(QStringLiteral("media_items"))
                                              .insert(QJsonObject{{QStringLiteral("family_id"), m_demo.familyId},
                                                                  {QStringLiteral("user_id"), before.first().value(QStringLiteral("user_id"))},
                                                                  {QStringLiteral("title"), QStringLiteral("사라진 영상")},
                                                                  {QStringLiteral("media_type"), QStringLiteral("video")},
                                                                  {QStringLiteral("thumb_key"), QStringLiteral("tavlo/%1/thumb/gone.jpg").arg(m_demo.familyId)}})
                                              .select(QStringLiteral("id"))
                                              .execute());
        m_ghostId = inserted.first().toObject().value(QStringLiteral("id")).toString();

        // The dry run must list exactly this row, as id, a tab, then the title, and must leave the
        // table one row larger.
        const ProgramRun dry = library({QStringLiteral("check"), QStringLiteral("--clean-ghosts"), QStringLiteral("--dry-run")});
        QVERIFY2(dry.exitCode == 0, qPrintable(dry.out + dry.err));
        QCOMPARE(linesStartingWith(dry.out, QStringLiteral("ghost: ")),
                 QStringList{QStringLiteral("ghost: ") + m_ghostId + QStringLiteral("\t사라진 영상")});
        QVERIFY(dry.out.contains(QStringLiteral("분류 완료 · 보호 카드 ")));
        QVERIFY(dry.out.contains(QStringLiteral("dry run: nothing deleted")));
        QCOMPARE(rows().size(), before.size() + 1);

        // With --yes the row is removed after a backup is written. The backup line carries the
        // file path after its eight-character "backup: " prefix, and that file must contain the
        // ghost's id. The row count then returns to where it started.
        const ProgramRun yes = library({QStringLiteral("check"), QStringLiteral("--clean-ghosts"), QStringLiteral("--yes")});
        QVERIFY2(yes.exitCode == 0, qPrintable(yes.out + yes.err));
        QVERIFY(yes.out.contains(QStringLiteral("진짜 유령 카드 1개만 제거했어요.")));
        const QStringList backup = linesStartingWith(yes.out, QStringLiteral("backup: "));
        QCOMPARE(backup.size(), 1);
        QFile saved(backup.first().mid(8));
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(backup.first()));
        QVERIFY(saved.readAll().contains(m_ghostId.toUtf8()));
        QCOMPARE(rows().size(), before.size());
    }

    void deletionDryRuns()
    {
        const QList<QJsonObject> before = rows();
        // With the demo data, delete-compressed finds one target and skips none.
        const ProgramRun compressed = library({QStringLiteral("delete-compressed"), QStringLiteral("--dry-run")});
        QVERIFY2(compressed.exitCode == 0, qPrintable(compressed.out + compressed.err));
        QVERIFY2(compressed.out.contains(QRegularExpression(QStringLiteral("^targets: 1 \\("), QRegularExpression::MultilineOption)),
                 qPrintable(compressed.out));
        QVERIFY(compressed.out.contains(QStringLiteral("skipped: 0")));
        QVERIFY(compressed.out.contains(QStringLiteral("dry run: nothing deleted")));

        const ProgramRun originals = library({QStringLiteral("delete-originals"), QStringLiteral("--dry-run")});
        QVERIFY2(originals.exitCode == 0, qPrintable(originals.out + originals.err));
        // Only the finished video's original may go: the pending uploads and the album photos shown
        // from their originals are kept, each with its reason.
        QVERIFY2(originals.out.contains(QRegularExpression(QStringLiteral("^targets: 1 \\("), QRegularExpression::MultilineOption)),
                 qPrintable(originals.out));
        // Six rows are skipped, three of them as pending phone uploads. The number of skipped
        // lines and the summary count must agree.
        const QStringList skipped = linesStartingWith(originals.out, QStringLiteral("skipped "));
        QCOMPARE(skipped.size(), 6);
        QVERIFY(originals.out.contains(QStringLiteral("skipped: 6")));
        QCOMPARE(linesStartingWith(originals.out, QStringLiteral("skipped ")).filter(QStringLiteral("pending phone upload")).size(), 3);

        // Nothing of the demo carries a backup stamp.
        const ProgramRun verified =
            library({QStringLiteral("delete-originals"), QStringLiteral("--dry-run"), QStringLiteral("--verified-only")});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.out + verified.err));
        QVERIFY(verified.out.contains(QRegularExpression(QStringLiteral("^targets: 0 \\("), QRegularExpression::MultilineOption)));
        QCOMPARE(linesStartingWith(verified.out, QStringLiteral("skipped ")).filter(QStringLiteral("no backup stamp")).size(), 1);
        // Comparing whole rows shows that none of the dry runs changed the table.
        QCOMPARE(rows(), before);
    }

    void deletionFailureSaysHowFarItGot()
    {
        // The first call to the worker's delete path answers 502, so the real deletion stops at
        // once. The error must report its progress as 0 of 1.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/delete"), 1, 502, "bad gateway")});
        const ProgramRun run = library({QStringLiteral("delete-compressed"), QStringLiteral("--yes")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("압축본 삭제 실패: ")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("deleted 0 of 1 before the failure")));
    }

    void processTheDemo()
    {
        // The dry run lists three pending originals. An unknown id makes process fail with exit
        // code 1.
        const ProgramRun dry = library({QStringLiteral("process"), QStringLiteral("--dry-run")});
        QVERIFY2(dry.exitCode == 0, qPrintable(dry.out + dry.err));
        QCOMPARE(linesStartingWith(dry.out, QStringLiteral("pending: ")).size(), 3);

        const ProgramRun unknown = library({QStringLiteral("process"), QStringLiteral("no-such-id")});
        QCOMPARE(unknown.exitCode, 1);

        // The real run downloads and finishes all three and prints stage progress along the way.
        // Afterwards no row keeps processing_source original_raw_pending.
        const ProgramRun run = library({QStringLiteral("process")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QCOMPARE(linesStartingWith(run.out, QStringLiteral("done: ")).size(), 3);
        QVERIFY(run.out.contains(QStringLiteral("stage: PC 자동 처리 준비 중 · 원본 다운로드 중 · 1 / 3")));
        QVERIFY(run.out.contains(QStringLiteral("원본 3개 다운로드 완료")));
        int pending = 0;
        for (const QJsonObject &row : rows())
            pending += row.value(QStringLiteral("processing_source")).toString() == QLatin1String("original_raw_pending");
        QCOMPARE(pending, 0);

        // A second run finds nothing left to process and still exits 0.
        const ProgramRun after = library({QStringLiteral("process")});
        QCOMPARE(after.exitCode, 0);
        QVERIFY(after.out.contains(QStringLiteral("PC에서 처리할 대기 원본이 없어요.")));
    }
};

QTEST_GUILESS_MAIN(TestLibraryMaintenanceCommand)
#include "test_library_maintenance_command.moc"
