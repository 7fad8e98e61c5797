/*
 * Runs the uploader's command line as separate child processes against a local cloud fixture
 * seeded with the demo family, then checks both what each command prints and the database rows it
 * leaves behind. initTestCase starts the cloud, marks the demo's media rows done, and logs an
 * administrator PC and a worker PC in once. Every test then reuses those two PCs and the seeded
 * server row, and the test slots run in declaration order. Each simulated PC comes from newPc with
 * its own keychain service and numbered settings file. run and startProgram append the fixture's
 * client config to every command line, while m_service reads and writes tables directly to arrange
 * jobs and verify results.
 */
#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_settings_store.h"
#include "frame/pc_mini_server_status_controller.h"
#include "server/pc_local_device.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "program_run.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>

using namespace BackendTestSupport;

// The dashboard commands (servers, register, worker) and serve's heartbeat, run as separate
// programs against the local cloud with the demo family: an administrator's PC and the worker PC,
// each with its own settings file and keychain entry.
class TestHostServerCommands : public QObject
{
    Q_OBJECT

    using Run = ProgramRun;

    using Pc = ProgramPc;

    // Supplies the temporary directory whose path() holds every settings file the test creates.
    TestEnvironment m_env;
    // Started in initTestCase; its client config file is passed with --config to every program
    // run.
    LocalCloudFixture m_cloud;
    // Path of the executable under test, read from the environment; initTestCase fails when it is
    // empty.
    QString m_program;
    QString m_familyId;
    // Key of the demo's seeded worker server, the row most tests list, switch, release and rename.
    QString m_serverKey;
    // Demo passwords keyed by account email, used for every login.
    QMap<QString, QString> m_passwords;
    // Client from makeServiceClient, used to insert, read and delete rows directly instead of
    // going through the program.
    std::unique_ptr<BackendClient> m_service;
    Pc m_adminPc;
    Pc m_workerPc;
    // Only ever incremented, so settings files are pc1.ini, pc2.ini and so on, never reused within
    // a run.
    int m_pcCount = 0;

    const QString kAdmin = QStringLiteral("admin@demo.tavlo.test");
    const QString kWorker = QStringLiteral("worker@demo.tavlo.test");

    // A fresh keychain service plus the next numbered settings file keeps one PC's stored login
    // from leaking into another; for example, the third call yields pc3.ini.
    Pc newPc()
    {
        Pc pc;
        pc.service = TestEnvironment::uniqueKeychainService();
        pc.settingsFile = m_env.path(QStringLiteral("pc%1.ini").arg(++m_pcCount));
        return pc;
    }

    // Starts the program without waiting, for long-running serve; the caller must watch its output
    // and end the process itself.
    void startProgram(QProcess &process, const Pc &pc, const QStringList &arguments)
    {
        pc.start(process, m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
    }

    // Runs the program to completion, feeding input on stdin, and returns its exit code, stdout
    // and stderr.
    Run run(const Pc &pc, const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return pc.run(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()},
                      input);
    }

    // The password goes through stdin with a trailing newline because of --password-stdin; success
    // is judged only by exit code 0.
    bool login(const Pc &pc, const QString &email, const QString &password)
    {
        const Run result = run(pc, {QStringLiteral("login"), QStringLiteral("--email"), email, QStringLiteral("--password-stdin")},
                               password.toUtf8() + "\n");
        return result.exitCode == 0;
    }


    // maybeSingle makes a missing row come back as an empty object, which tests use with isEmpty
    // to prove a server row was deleted.
    QJsonObject serverRow(const QString &key)
    {
        const auto row = await(m_service->from(QStringLiteral("pc_servers")).select().eq(QStringLiteral("server_key"), key).maybeSingle());
        return row.value_or(QJsonObject());
    }

    // The line of `servers` for `key`, split at its tabs.
    static QStringList lineOf(const QString &output, const QString &key)
    {
        // Only lines with exactly nine tab-separated fields and the key in field 5 match, so the
        // summary line is skipped; an empty list means the key was not listed, and callers using
        // value() then get empty strings.
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() == 9 && fields.at(5) == key)
                return fields;
        }
        return {};
    }

    // Inserts one media row with a fresh UUID and returns its id so the caller can delete it
    // afterwards; the fixed title is what the jobs listing later prints.
    QString pendingJob()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The row is created on behalf of the family's owner, looked up from the families table.
        const QString owner = await(m_service->from(QStringLiteral("families"))
                                        .select(QStringLiteral("owner_user_id"))
                                        .eq(QStringLiteral("id"), m_familyId)
                                        .single())
                                  .value(QStringLiteral("owner_user_id"))
                                  .toString();
        QJsonObject row = LocalCloudTestData::pendingMediaRow(m_familyId, owner, QStringLiteral("media/") + id,
                                                              QStringLiteral("raw/") + id);
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("title"), QStringLiteral("멈춘 작업"));
        // Set explicitly to pending because initTestCase marked every family media row done, so
        // only this row is claimable.
        row.insert(QStringLiteral("pc_claim_status"), QStringLiteral("pending"));
        await(m_service->from(QStringLiteral("media_items")).insert(row).execute());
        return id;
    }

    QString claimStatus(const QString &id)
    {
        return await(m_service->from(QStringLiteral("media_items")).select(QStringLiteral("pc_claim_status")).eq(QStringLiteral("id"), id).single())
            .value(QStringLiteral("pc_claim_status"))
            .toString();
    }

    // Signs in as the worker account so RPCs run under the worker's identity rather than the
    // service client's.
    std::unique_ptr<BackendClient> workerClient()
    {
        auto client = makeClient(m_cloud);
        await(client->auth().signInWithPassword(kWorker, m_passwords.value(kWorker)));
        return client;
    }

private slots:
    void initTestCase()
    {
        // The program's keychain logins need a session bus, so without one the suite fails
        // immediately instead of failing at each login.
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        LocalCloudFixture::Options options;
        options.testFaults = true;
        QVERIFY(m_cloud.start(options));
        QString error;
        const std::optional<LocalCloudTestData::DemoData> demo = LocalCloudTestData::seedDemo(m_cloud, &error);
        QVERIFY2(demo, qPrintable(error));
        m_familyId = demo->familyId;
        m_serverKey = demo->serverKey;
        m_passwords = demo->passwords;
        m_service = makeServiceClient(m_cloud);
        // The demo's phone uploads are not this suite's business.
        await(m_service->from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("pc_claim_status"), QStringLiteral("done")}})
                  .eq(QStringLiteral("family_id"), m_familyId)
                  .execute());

        // These two logins happen once; every later test reuses them.
        m_adminPc = newPc();
        QVERIFY(login(m_adminPc, kAdmin, m_passwords.value(kAdmin)));
        m_workerPc = newPc();
        QVERIFY(login(m_workerPc, kWorker, m_passwords.value(kWorker)));
    }

    void seededPcIsListedOffline()
    {
        // No serve is running yet, so the summary line's counts are all zero.
        const Run listed = run(m_adminPc, {QStringLiteral("servers")});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
        QCOMPARE(listed.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("온라인 0 · 처리 중 0 · 대기 중 0 · 오류 0"));
        const QStringList fields = lineOf(listed.out, m_serverKey);
        QVERIFY2(!fields.isEmpty(), qPrintable(listed.out));
        // Field layout as checked here: 0 label, 1 state, 2 role, 4 assigned email, 5 server key;
        // field 8 is "*" only when the listing PC is that server.
        QCOMPARE(fields.at(0), QStringLiteral("PC 01"));
        QCOMPARE(fields.at(1), QStringLiteral("OFFLINE"));
        QCOMPARE(fields.at(2), QStringLiteral("worker"));
        QCOMPARE(fields.at(4), kWorker);
        QCOMPARE(fields.at(7), QStringLiteral("-"));
        QCOMPARE(fields.at(8), QStringLiteral("-"));

        // Exactly one row is expected because only the seeded server exists while this test runs;
        // the rows added later are deleted again.
        const Run json = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("--json")});
        QCOMPARE(json.exitCode, 0);
        const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.at(0).toObject();
        QCOMPARE(row.value(QStringLiteral("server_key")).toString(), m_serverKey);
        QCOMPARE(row.value(QStringLiteral("label")).toString(), QStringLiteral("PC 01"));
        QCOMPARE(row.value(QStringLiteral("state")).toString(), QStringLiteral("offline"));
        QCOMPARE(row.value(QStringLiteral("online")).toBool(), false);
        // The administrator's PC lists the worker's server, so it is not this PC.
        QCOMPARE(row.value(QStringLiteral("this_pc")).toBool(), false);
        QVERIFY(row.contains(QStringLiteral("heartbeat_age")));

        // A family member who administers nothing may not open the dashboard.
        const Pc memberPc = newPc();
        QVERIFY(login(memberPc, QStringLiteral("member@demo.tavlo.test"), m_passwords.value(QStringLiteral("member@demo.tavlo.test"))));
        const Run refused = run(memberPc, {QStringLiteral("servers")});
        // A refused dashboard exits with code 1 and says why on stderr.
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains(QStringLiteral("dashboard")));
    }

    void serveKeepsTheWorkerRowAlive()
    {
        QProcess serve;
        // A one-second heartbeat lets the timestamp and state changes below be seen quickly; the
        // process is ended by SIGTERM at the end of the test.
        startProgram(serve, m_workerPc, {QStringLiteral("serve"), QStringLiteral("--heartbeat-seconds"), QStringLiteral("1")});
        QString seen;
        const PcLocalDevice device = PcLocalDevice::_detectLocalDevice();
        // Waiting for the idle heartbeat with this machine's host name proves serve reported the
        // local device before anything is listed.
        QVERIFY2(ProgramRun::waitForOutput(serve, QStringLiteral("heartbeat: idle · ") + device.hostName, seen), qPrintable(seen));

        const Run listed = run(m_adminPc, {QStringLiteral("servers")});
        QCOMPARE(listed.exitCode, 0);
        const QStringList fields = lineOf(listed.out, m_serverKey);
        // READY and WORKING are both accepted because serve may be in the middle of a claim when
        // the listing runs.
        QVERIFY2(fields.value(1) == QLatin1String("READY") || fields.value(1) == QLatin1String("WORKING"),
                 qPrintable(listed.out));
        QCOMPARE(serverRow(m_serverKey).value(QStringLiteral("hostname")).toString(), device.hostName);
        QCOMPARE(serverRow(m_serverKey).value(QStringLiteral("app_version")).toString(), QStringLiteral("pc-dev-1"));

        // The heartbeat keeps advancing.
        const QString first = serverRow(m_serverKey).value(QStringLiteral("last_heartbeat_at")).toString();
        // Polls for up to 20 seconds; at one heartbeat per second the timestamp should change well
        // before that.
        QTRY_VERIFY_WITH_TIMEOUT(serverRow(m_serverKey).value(QStringLiteral("last_heartbeat_at")).toString() != first, 20000);

        // The mini status card with the worker PC's key sees a live server.
        PcSettingsStore settings(m_env.path(QStringLiteral("mini.ini")));
        // The controller reads the server key from its settings store, so a fresh store holding
        // only that key points it at the worker row.
        settings.setValue(PcBootDecision::kServerKeySetting, m_serverKey);
        PcMiniServerStatusController mini(m_service.get(), &settings);
        QSignalSpy loaded(&mini, &PcMiniServerStatusController::snapshotLoaded);
        await(mini._loadServerSnapshot());
        QCOMPARE(mini.view().headline, QStringLiteral("서버 대기중"));

        // Switched off: claims give nothing and serve says why.
        const Run off = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("set"), m_serverKey,
                                        QStringLiteral("--enabled"), QStringLiteral("no")});
        QVERIFY2(off.exitCode == 0, qPrintable(off.out + off.err));
        // seen accumulates everything serve has printed, so the offline heartbeat can be checked
        // in the same text after the switched-off message.
        QVERIFY2(ProgramRun::waitForOutput(serve, QStringLiteral("switched off"), seen), qPrintable(seen));
        QVERIFY(seen.contains(QStringLiteral("heartbeat: offline")));
        const QString job = pendingJob();
        auto worker = workerClient();
        const QJsonValue claimed = await(worker->rpc(QStringLiteral("claim_next_pc_media_job"),
                                                     {{QStringLiteral("p_server_key"), m_serverKey}}));
        // While the server is disabled, the claim RPC returns an empty array and the job stays
        // pending.
        QCOMPARE(claimed.toArray().size(), 0);
        QCOMPARE(claimStatus(job), QStringLiteral("pending"));
        // The job is deleted before re-enabling so the running serve cannot claim it.
        await(m_service->from(QStringLiteral("media_items")).remove().eq(QStringLiteral("id"), job).execute());
        // Re-enabling is required because the next test expects a claim on this key to succeed.
        const Run on = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("set"), m_serverKey,
                                       QStringLiteral("--enabled"), QStringLiteral("yes")});
        QVERIFY2(on.exitCode == 0, qPrintable(on.err));

        ::kill(pid_t(serve.processId()), SIGTERM);
        // Waits up to 60 seconds; exit code 0 shows that serve ends cleanly on SIGTERM.
        const Run ended = ProgramRun::finish(serve, 60000);
        QVERIFY2(ended.exitCode == 0, qPrintable(ended.err));
    }

    void releaseAndRestartHandStuckClaimsBack()
    {
        // One pending job and one claim move it to claimed, giving release and restart exactly one
        // job to act on.
        const QString job = pendingJob();
        auto worker = workerClient();
        const QJsonValue claimed = await(worker->rpc(QStringLiteral("claim_next_pc_media_job"),
                                                     {{QStringLiteral("p_server_key"), m_serverKey}}));
        QCOMPARE(claimed.toArray().size(), 1);
        QCOMPARE(claimStatus(job), QStringLiteral("claimed"));

        const Run jobs = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("jobs"), m_serverKey,
                                         QStringLiteral("--mode"), QStringLiteral("claimed")});
        QVERIFY2(jobs.exitCode == 0, qPrintable(jobs.err));
        // Jobs are printed tab-separated as mode, title, size (here "-") and attempt count (here
        // 0).
        QVERIFY2(jobs.out.startsWith(QStringLiteral("claimed\t멈춘 작업\t용량 -\t시도 0회")), qPrintable(jobs.out));
        const Run failed = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("jobs"), m_serverKey,
                                           QStringLiteral("--mode"), QStringLiteral("failed")});
        QCOMPARE(failed.out.trimmed(), QStringLiteral("오류 작업이 없습니다."));

        const Run released = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("release"), m_serverKey});
        QVERIFY2(released.exitCode == 0, qPrintable(released.err));
        QCOMPARE(released.out.trimmed(), QStringLiteral("1개 작업의 잠금을 풀었습니다. 곧 자동으로 다시 처리합니다."));
        // Release returns the claimed job to pending and reports a count of one.
        QCOMPARE(claimStatus(job), QStringLiteral("pending"));

        // Claimed again so restart also has exactly one job to hand back.
        await(worker->rpc(QStringLiteral("claim_next_pc_media_job"), {{QStringLiteral("p_server_key"), m_serverKey}}));
        const Run restarted = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("restart"), m_serverKey});
        QVERIFY2(restarted.exitCode == 0, qPrintable(restarted.err));
        QCOMPARE(restarted.out.trimmed(), QStringLiteral("1개 작업을 다시 처리 대기로 돌렸어요."));
        // Restart also clears the server's current batch.
        QVERIFY(serverRow(m_serverKey).value(QStringLiteral("current_batch_id")).isNull());
        await(m_service->from(QStringLiteral("media_items")).remove().eq(QStringLiteral("id"), job).execute());
    }

    void refusedValuesAndUnknownKeys_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Unknown server keys exit with 1 and name the key on stderr; invalid option values exit
        // with 2, with the quoted text expected somewhere on stderr.
        QTest::newRow("restart unknown") << QStringList{"servers", "restart", "pc-nobody"} << 1 << "pc-nobody";
        QTest::newRow("set unknown") << QStringList{"servers", "set", "pc-nobody", "--name", "x"} << 1 << "pc-nobody";
        QTest::newRow("jobs unknown") << QStringList{"servers", "jobs", "pc-nobody"} << 1 << "pc-nobody";
        QTest::newRow("bad email") << QStringList{"servers", "set", "demo-pc-server", "--email", "nobody"} << 2
                                   << QStringLiteral("이메일 주소를 다시 확인해 주세요.");
        QTest::newRow("blank name") << QStringList{"servers", "set", "demo-pc-server", "--name", " "} << 2
                                    << QStringLiteral("PC 이름을 입력해 주세요.");
        QTest::newRow("bad role") << QStringList{"servers", "set", "demo-pc-server", "--role", "boss"} << 2 << "--role";
        QTest::newRow("nothing to set") << QStringList{"servers", "set", "demo-pc-server"} << 2 << "at least one";
        QTest::newRow("bad mode") << QStringList{"servers", "jobs", "demo-pc-server", "--mode", "some"} << 2 << "--mode";
    }

    void refusedValuesAndUnknownKeys()
    {
        QFETCH(QStringList, arguments);
        // Every row runs as the administrator, so failures come from the arguments, not from
        // permissions.
        const Run result = run(m_adminPc, arguments);
        QTEST(result.exitCode, "exitCode");
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    void setChangesOnlyWhatIsGiven()
    {
        // An empty --email value clears the assigned email to null, while the role, which was not
        // given, keeps its value.
        const Run set = run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("set"), m_serverKey, QStringLiteral("--name"),
                                        QStringLiteral("거실 PC"), QStringLiteral("--email"), QString()});
        QVERIFY2(set.exitCode == 0, qPrintable(set.out + set.err));
        QJsonObject row = serverRow(m_serverKey);
        QCOMPARE(row.value(QStringLiteral("server_name")).toString(), QStringLiteral("거실 PC"));
        QVERIFY(row.value(QStringLiteral("assigned_email")).isNull());
        QCOMPARE(row.value(QStringLiteral("server_role")).toString(), QStringLiteral("worker"));
        // Restores the assigned email; the new name stays for the rest of the suite.
        QVERIFY(run(m_adminPc, {QStringLiteral("servers"), QStringLiteral("set"), m_serverKey, QStringLiteral("--email"), kWorker})
                    .exitCode == 0);
        QCOMPARE(serverRow(m_serverKey).value(QStringLiteral("assigned_email")).toString(), kWorker);
    }

    void registerMarksThisPc()
    {
        // A fresh PC logged in as the administrator, so registering writes the key into its own
        // settings file and not into the shared administrator PC's.
        const Pc pc = newPc();
        QVERIFY(login(pc, kAdmin, m_passwords.value(kAdmin)));
        const Run registered = run(pc, {QStringLiteral("register"), QStringLiteral("--name"), QStringLiteral("관리 PC"),
                                        QStringLiteral("--role"), QStringLiteral("admin")});
        QVERIFY2(registered.exitCode == 0, qPrintable(registered.err));
        QVERIFY2(registered.out.startsWith(QStringLiteral("이 PC를 관리자 서버로 등록했어요.\nserver key: pc_server_")),
                 qPrintable(registered.out));
        // Takes everything after "server key: " and trims it, which yields the newly created key.
        const QString key = registered.out.section(QStringLiteral("server key: "), 1).trimmed();
        const QStringList fields = lineOf(run(pc, {QStringLiteral("servers")}).out, key);
        QCOMPARE(fields.value(2), QStringLiteral("admin"));
        QCOMPARE(fields.value(3), QStringLiteral("관리 PC"));
        // "*" appears because the listing runs on the PC that just registered.
        QCOMPARE(fields.value(8), QStringLiteral("*"));
        QCOMPARE(serverRow(key).value(QStringLiteral("hostname")).toString(), PcLocalDevice::_detectLocalDevice().hostName);

        // The administrator's PC row goes; the administrator stays.
        const Run removed = run(pc, {QStringLiteral("worker"), QStringLiteral("delete"), key, QStringLiteral("--yes")});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));
        QCOMPARE(removed.out.trimmed(), QStringLiteral("관리 PC 서버를 삭제했어요."));
        QVERIFY(serverRow(key).isEmpty());
        // Deleting the server from this PC also clears the key stored in its settings file.
        QCOMPARE(PcSettingsStore(pc.settingsFile).value(PcBootDecision::kServerKeySetting), QString());
        // Logging in again on another fresh PC shows the administrator account survives the
        // deletion.
        QVERIFY(login(newPc(), kAdmin, m_passwords.value(kAdmin)));
    }

    void issuedWorkerServesAndIsDeleted()
    {
        // A unique email keeps reruns from colliding with accounts made earlier.
        const QString email = uniqueEmail(QStringLiteral("cli-worker"));
        const Run refused = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("create"), QStringLiteral("--name"),
                                            QStringLiteral("새 PC"), QStringLiteral("--email"), email,
                                            QStringLiteral("--password-stdin")},
                                "12345\n");
        // Five characters is below the six-character minimum, so the command exits with 2 before
        // any account is made.
        QCOMPARE(refused.exitCode, 2);
        QCOMPARE(refused.err.trimmed(), QStringLiteral("비밀번호는 6자 이상 입력해 주세요."));

        const Run created = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("create"), QStringLiteral("--name"),
                                            QStringLiteral("새 PC"), QStringLiteral("--email"), email,
                                            QStringLiteral("--password-stdin")},
                                "  secret-42  \n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        QVERIFY(created.out.startsWith(email + QStringLiteral(" 워커 계정을 발급했어요.\nserver key: pc_server_")));
        const QString key = created.out.section(QStringLiteral("server key: "), 1).trimmed();

        const Run duplicate = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("create"), QStringLiteral("--name"),
                                              QStringLiteral("또 PC"), QStringLiteral("--email"), email,
                                              QStringLiteral("--password-stdin")},
                                  "secret-42\n");
        // A second account with the same email exits with 1, and the auth service's message
        // follows the Korean prefix.
        QCOMPARE(duplicate.exitCode, 1);
        QVERIFY2(duplicate.err.startsWith(QStringLiteral("워커 계정 발급 실패: A user with this email address")),
                 qPrintable(duplicate.err));

        // The worker signs in (trimmed password, as sent) on its own PC and serves once.
        const Pc pc = newPc();
        QVERIFY(login(pc, email, QStringLiteral("secret-42")));
        // --once runs a single pass and exits, so the row's status and host name can be read right
        // afterwards.
        const Run served = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        QVERIFY2(served.exitCode == 0, qPrintable(served.out + served.err));
        QVERIFY2(served.out.contains(QStringLiteral("heartbeat: idle · ")), qPrintable(served.out));
        const QJsonObject row = serverRow(key);
        QCOMPARE(row.value(QStringLiteral("hostname")).toString(), PcLocalDevice::_detectLocalDevice().hostName);
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));

        const Run asked = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("delete"), key});
        // Without --yes the command only asks for confirmation, exits with 2 and leaves the row in
        // place.
        QCOMPARE(asked.exitCode, 2);
        QVERIFY(asked.out.startsWith(QStringLiteral("새 PC 서버를 삭제할까요?")));
        QVERIFY(!serverRow(key).isEmpty());
        const Run removed = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("delete"), key, QStringLiteral("--yes")});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));
        QCOMPARE(removed.out.trimmed(), QStringLiteral("새 PC 서버를 삭제했어요."));
        QVERIFY(serverRow(key).isEmpty());
        // The worker's login fails afterwards, so deleting the server also removes its account.
        QVERIFY(!login(newPc(), email, QStringLiteral("secret-42")));
    }

    void serveEndsWhenItsRowIsGone()
    {
        const QString email = uniqueEmail(QStringLiteral("gone-worker"));
        const Run created = run(m_adminPc, {QStringLiteral("worker"), QStringLiteral("create"), QStringLiteral("--name"),
                                            QStringLiteral("PC"), QStringLiteral("--email"), email,
                                            QStringLiteral("--password-stdin")},
                                "secret-42\n");
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const QString key = created.out.section(QStringLiteral("server key: "), 1).trimmed();
        const Pc pc = newPc();
        QVERIFY(login(pc, email, QStringLiteral("secret-42")));

        QProcess serve;
        startProgram(serve, pc, {QStringLiteral("serve"), QStringLiteral("--heartbeat-seconds"), QStringLiteral("1")});
        QString seen;
        QVERIFY2(ProgramRun::waitForOutput(serve, QStringLiteral("heartbeat: idle"), seen), qPrintable(seen));
        // The row is removed behind the running serve's back, so its next heartbeat finds nothing.
        await(m_service->from(QStringLiteral("pc_servers")).remove().eq(QStringLiteral("server_key"), key).execute());
        const Run ended = ProgramRun::finish(serve, 60000);
        QCOMPARE(ended.exitCode, 1);
        // serve exits with 1 and points the user to the register command.
        QVERIFY2(ended.err.contains(QStringLiteral("tavlo_pc_uploader register")), qPrintable(ended.err));

        // A family member's PC whose stored key lost its row stops before serving.
        const Pc adminPc = newPc();
        QVERIFY(login(adminPc, kAdmin, m_passwords.value(kAdmin)));
        // Registering without --name is allowed; only the key from the output is needed.
        const Run registered = run(adminPc, {QStringLiteral("register"), QStringLiteral("--role"), QStringLiteral("admin")});
        QVERIFY2(registered.exitCode == 0, qPrintable(registered.err));
        const QString adminKey = registered.out.section(QStringLiteral("server key: "), 1).trimmed();
        await(m_service->from(QStringLiteral("pc_servers")).remove().eq(QStringLiteral("server_key"), adminKey).execute());
        const Run again = run(adminPc, {QStringLiteral("serve"), QStringLiteral("--once")});
        // With its stored key's row gone, serve --once stops with exit code 1 before serving
        // anything.
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QStringLiteral("tavlo_pc_uploader register")), qPrintable(again.err));
    }
};

QTEST_GUILESS_MAIN(TestHostServerCommands)
#include "test_host_server_commands.moc"
