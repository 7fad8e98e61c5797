#include "backup/backup_target.h"

#include "backup_test_support.h"
#include "program_run.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using BackendTestSupport::await;

// `tavlo_pc_uploader backup` run as a separate program against the local cloud with the real keychain.
class TestBackupCommand : public QObject
{
    Q_OBJECT

    using Run = ProgramRun;

    using Pc = ProgramPc;

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    QString m_program;
    // Counts PCs made so far, giving each PC its own ini file name.
    int m_pcs = 0;

    Pc newPc()
    {
        ++m_pcs;
        // The third call gives pc3.ini. The unique keychain service keeps each PC's stored
        // credentials apart.
        return Pc{TestEnvironment::uniqueKeychainService(), m_env.path(QStringLiteral("pc%1.ini").arg(m_pcs)), {}};
    }

    void start(QProcess &process, const Pc &pc, const QStringList &arguments)
    {
        // `--config` is appended after the caller's arguments, so every started process talks to
        // the local cloud.
        pc.start(process, m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
    }


    Run run(const Pc &pc, const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        // Same `--config` suffix as start, but waits for the program to end and returns its exit
        // code and output.
        return pc.run(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()},
                      input);
    }

    Run backup(const Pc &pc, const QString &folder, const QStringList &more = {})
    {
        return run(pc, QStringList{QStringLiteral("backup"), QStringLiteral("--to"), folder} + more);
    }

    // A signed-up user with a family of its own, signed in on a new PC.
    std::unique_ptr<BackupCloudFamily> familyOnPc(Pc *pc)
    {
        auto family = std::make_unique<BackupCloudFamily>(m_cloud);
        family->newFamily();
        *pc = newPc();
        // The password goes in on standard input, ended by a newline, because of
        // `--password-stdin`. Login only counts as done if its output names the new family.
        const Run login = run(*pc, {QStringLiteral("login"), QStringLiteral("--email"), family->email(),
                                    QStringLiteral("--password-stdin")},
                              BackendTestSupport::kPassword.toUtf8() + "\n");
        if (login.exitCode != 0 || !login.out.contains(family->familyId()))
            throw PcError(QStringLiteral("login failed: ") + login.out + login.err);
        return family;
    }

    // The first 8 characters of the row id. Backup file names start with this, as in
    // `<shortId>_a.mov`.
    static QString shortId(const QJsonObject &row) { return row.value(QStringLiteral("id")).toString().left(8); }

private slots:
    void initTestCase()
    {
        // The program under test comes from the environment. testFaults enables the fault rules
        // that the stop test installs.
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        LocalCloudFixture::Options options;
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
    }

    void usageAndStartFailures()
    {
        QTemporaryDir folder;
        const Pc fresh = newPc();
        // Exit code 2 is for bad usage: no `--to`, an unknown kind `raw`, or an extra positional
        // argument.
        QCOMPARE(run(fresh, {QStringLiteral("backup")}).exitCode, 2);
        QCOMPARE(backup(fresh, folder.path(), {QStringLiteral("--kind"), QStringLiteral("raw")}).exitCode, 2);
        QCOMPARE(backup(fresh, folder.path(), {QStringLiteral("extra")}).exitCode, 2);

        // Nobody signed in.
        const Run nobody = backup(fresh, folder.path());
        QCOMPARE(nobody.exitCode, 1);
        QVERIFY2(nobody.err.contains(QStringLiteral("no account is signed in")), qPrintable(nobody.err));

        // A missing folder is never created.
        const QString missing = folder.filePath(QStringLiteral("nas/share"));
        const Run absent = backup(fresh, missing);
        QCOMPARE(absent.exitCode, 1);
        // Checks the parent `nas` rather than `nas/share`, so no part of the missing path gets
        // made.
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("nas"))));

        // A file is not a folder either.
        QFile file(folder.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(backup(fresh, file.fileName()).exitCode, 1);
    }

    void serverOnlyAccountIsRefused()
    {
        BackupCloudFamily admin(m_cloud);
        admin.newFamily();
        const QString email = BackendTestSupport::uniqueEmail(QStringLiteral("worker"));
        const BackendFunctionResult made = LocalCloudTestData::createWorkerAccount(admin.client(), email,
                                                                                   QStringLiteral("backup-pc-key"));
        // Any 2xx status counts as success.
        QVERIFY2(made.status / 100 == 2, qPrintable(QJsonDocument(made.body.toObject()).toJson()));
        const Pc pc = newPc();
        const Run login = run(pc, {QStringLiteral("login"), QStringLiteral("--email"), email,
                                   QStringLiteral("--password-stdin")},
                              BackendTestSupport::kPassword.toUtf8() + "\n");
        // The worker account can sign in, but login reports it as server-only.
        QVERIFY2(login.exitCode == 0 && login.out.contains(QStringLiteral("server-only")), qPrintable(login.out + login.err));
        QTemporaryDir folder;
        const Run refused = backup(pc, folder.path());
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("processing-server account")), qPrintable(refused.err));
        // The refused run writes nothing into the target.
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    void backsUpResumesAndDryRuns()
    {
        Pc pc;
        auto family = familyOnPc(&pc);
        QTemporaryDir folder;

        // An empty family: nothing to do, exit 0.
        const Run empty = backup(pc, folder.path());
        QCOMPARE(empty.exitCode, 0);
        QVERIFY(empty.out.contains(QStringLiteral("total 0 · downloaded 0 · present 0 · failed 0")));

        const QJsonObject a = family->addOriginal(QStringLiteral("a.mov"), 4000, QStringLiteral("2020-01-01T00:00:00Z"));
        const QJsonObject b = family->addOriginal(QStringLiteral("b.heic"), 6000, QStringLiteral("2021-01-01T00:00:00Z"));
        // Files land in a folder derived from the absolute target path, the family id and the
        // kind, not in the target itself.
        const QString kindFolder =
            BackupTarget::kindFolder(QFileInfo(folder.path()).absoluteFilePath(), family->familyId(), BackupKind::original);
        const Run first = backup(pc, folder.path());
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
        const QStringList lines = first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Compares the whole output line by line: a header, one line per item numbered out of the
        // total, a completion message and the summary.
        QCOMPARE(lines, (QStringList{QStringLiteral("backup: 진짜 원본 → ") + kindFolder,
                                     QStringLiteral("[1/2] downloaded %1_a.mov (4000 bytes)").arg(shortId(a)),
                                     QStringLiteral("[2/2] downloaded %1_b.heic (6000 bytes)").arg(shortId(b)),
                                     QStringLiteral("진짜 원본 백업과 파일 크기 검증이 완료됐어요."),
                                     QStringLiteral("total 2 · downloaded 2 · present 0 · failed 0")}));
        // A finished backup marks the row as verified in the database.
        QVERIFY(family->row(a.value(QStringLiteral("id")).toString())
                    .value(QStringLiteral("original_raw_backup_verified"))
                    .toBool());

        // Again: everything is present.
        const Run second = backup(pc, folder.path());
        QCOMPARE(second.exitCode, 0);
        QVERIFY(second.out.contains(QStringLiteral("[1/2] present %1_a.mov (4000 bytes)").arg(shortId(a))));

        // A dry run over a new item: nothing written, nothing stamped.
        const QJsonObject c = family->addOriginal(QStringLiteral("c.mov"), 500, QStringLiteral("2022-01-01T00:00:00Z"));
        // A dry run reports what it would download but neither writes the file nor stamps the row.
        const Run dry = backup(pc, folder.path(), {QStringLiteral("--dry-run")});
        QVERIFY2(dry.exitCode == 0, qPrintable(dry.out + dry.err));
        QVERIFY(dry.out.contains(QStringLiteral("[3/3] would download %1_c.mov (500 bytes)").arg(shortId(c))));
        QVERIFY(!QFileInfo::exists(QDir(kindFolder).filePath(shortId(c) + QStringLiteral("_c.mov"))));
        QVERIFY(!family->row(c.value(QStringLiteral("id")).toString())
                     .value(QStringLiteral("original_raw_backup_verified"))
                     .toBool());
        // A dry run into an empty folder makes no folder.
        QTemporaryDir untouched;
        QCOMPARE(backup(pc, untouched.path(), {QStringLiteral("--dry-run")}).exitCode, 0);
        QVERIFY(QDir(untouched.path()).isEmpty());

        // JSON Lines: a header, one object per item, a summary.
        const Run json = backup(pc, folder.path(), {QStringLiteral("--json"), QStringLiteral("--kind"), QStringLiteral("original")});
        QCOMPARE(json.exitCode, 0);
        const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(objects.size(), 5);
        const QJsonObject third = QJsonDocument::fromJson(objects.at(3).toUtf8()).object();
        QCOMPARE(third.value(QStringLiteral("outcome")).toString(), QStringLiteral("downloaded"));
        QCOMPARE(third.value(QStringLiteral("bytes")).toInteger(), 500);
        const QJsonObject summary = QJsonDocument::fromJson(objects.at(4).toUtf8()).object();
        QCOMPARE(summary.value(QStringLiteral("present")).toInt(), 2);
        QCOMPARE(summary.value(QStringLiteral("downloaded")).toInt(), 1);

        // A second run into the same tree while one holds it.
        QLockFile held(QDir(BackupTarget::familyFolder(QFileInfo(folder.path()).absoluteFilePath(), family->familyId()))
                           .filePath(QStringLiteral(".tavlo-backup.lock")));
        QVERIFY(held.tryLock(0));
        const Run locked = backup(pc, folder.path());
        QCOMPARE(locked.exitCode, 1);
        QVERIFY2(locked.err.contains(QStringLiteral("another backup")), qPrintable(locked.err));
        // Released so the later runs below can take the lock.
        held.unlock();

        // MD5 against the ETag: every file matches; a file changed in place (same size) does not.
        const Run verified = backup(pc, folder.path(), {QStringLiteral("--verify-md5")});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.out + verified.err));
        QVERIFY2(verified.out.contains(QStringLiteral("[1/3] present %1_a.mov (4000 bytes, md5 ok)").arg(shortId(a))),
                 qPrintable(verified.out));
        QFile changed(QDir(kindFolder).filePath(shortId(a) + QStringLiteral("_a.mov")));
        QVERIFY(changed.open(QIODevice::ReadWrite));
        // Overwrites one byte at offset 100. The size stays 4000, so only the MD5 check can notice
        // the change, and it fails the item with exit code 3.
        changed.seek(100);
        changed.write("!");
        changed.close();
        const Run mismatch = backup(pc, folder.path(), {QStringLiteral("--verify-md5")});
        QCOMPARE(mismatch.exitCode, 3);
        QVERIFY2(mismatch.out.contains(QStringLiteral("[1/3] failed %1_a.mov: MD5 mismatch · local=").arg(shortId(a))),
                 qPrintable(mismatch.out));

        // A failing item: exit 3.
        family->insertRow({{QStringLiteral("original_raw_key"), family->familyId() + QStringLiteral("/none/x.mov")},
                           {QStringLiteral("original_raw_uploaded"), true},
                           {QStringLiteral("original_raw_name"), QStringLiteral("x.mov")}});
        const Run failing = backup(pc, folder.path());
        QCOMPARE(failing.exitCode, 3);
        QVERIFY2(failing.out.contains(QStringLiteral("failed ")) &&
                     failing.out.contains(QStringLiteral("_x.mov: R2 실제 파일 없음 · DB 기록만 남아 있어요. key=")),
                 qPrintable(failing.out));
        // a, b and c count as present, because a plain run compares only sizes, and x is the one
        // failure.
        QVERIFY(failing.out.contains(QStringLiteral("total 4 · downloaded 0 · present 3 · failed 1")));
    }

    void stopSignalEndsAfterTheCurrentFile()
    {
        Pc pc;
        auto family = familyOnPc(&pc);
        // Four 2,000,000-byte originals, taken in 2020 through 2023.
        for (int i = 0; i < 4; ++i)
            family->addOriginal(QStringLiteral("s%1.mov").arg(i), 2000000, QStringLiteral("202%1-01-01T00:00:00Z").arg(i));
        // The second file is held back, so the signal surely arrives while a file is on its way.
        QJsonObject stall{{QStringLiteral("path"), QStringLiteral("/worker/media")},
                          {QStringLiteral("method"), QStringLiteral("GET")},
                          {QStringLiteral("action"), QStringLiteral("stall")},
                          {QStringLiteral("nth"), 2},
                          {QStringLiteral("stallMs"), 1500}};
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {stall});
        QTemporaryDir folder;
        QProcess process;
        start(process, pc, {QStringLiteral("backup"), QStringLiteral("--to"), folder.path()});
        QString seen;
        QElapsedTimer timer;
        timer.start();
        // Reads output until the first item line appears, the process ends, or 120 s pass.
        while (!seen.contains(QStringLiteral("[1/4]")) && process.state() == QProcess::Running && timer.elapsed() < 120000) {
            process.waitForReadyRead(500);
            seen += QString::fromUtf8(process.readAllStandardOutput());
        }
        QVERIFY2(seen.contains(QStringLiteral("[1/4]")), qPrintable(seen));
        ::kill(pid_t(process.processId()), SIGTERM);
        Run stopped = ProgramRun::finish(process);
        // Output read in the loop above is not returned by finish, so it is put back in front.
        stopped.out.prepend(seen);
        // A stopped run exits 3, prints the stop message and never reaches the fourth item.
        QCOMPARE(stopped.exitCode, 3);
        QVERIFY2(stopped.out.contains(QStringLiteral("백업을 중단했어요.")), qPrintable(stopped.out));
        QVERIFY(!stopped.out.contains(QStringLiteral("[4/4]")));

        // Clears the fault rules so the resumed run is not delayed.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        const Run resumed = backup(pc, folder.path());
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.out + resumed.err));
        // The resumed run keeps the files already written as present and downloads the rest.
        QVERIFY(resumed.out.contains(QStringLiteral("[4/4] downloaded")));
        QVERIFY(resumed.out.contains(QStringLiteral("[1/4] present")));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestBackupCommand)
#include "test_backup_command.moc"
