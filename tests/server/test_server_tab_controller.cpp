/*
 * Integration tests that run ServerTabController and PcServerHeartbeat against a local cloud
 * started with fault injection. initTestCase starts the cloud once. It makes a service-role client
 * for seeding and reading rows, and a signed-up administrator who owns one family. Each case makes
 * worker PCs through create-worker-account, then builds a controller with controllerFor, whose
 * scripted handlers answer from an Answers value and whose toasts land in a list. The cloud, the
 * administrator and the family are shared by every case, so server keys carry a fresh UUID, and
 * cleanup clears fault rules after each case so none leaks into the next.
 */
#include "server/server_tab_controller.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_value_reader.h"
#include "server/pc_server_heartbeat.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

namespace {

// A UUID without braces, so it can be joined straight into server keys, storage paths and settings
// file names.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Fixed device facts; the cases compare the pc_servers hostname, local_ip and os_type columns
// against exactly these strings.
PcLocalDevice testDevice()
{
    return PcLocalDevice{QStringLiteral("test-host"), QStringLiteral("10.9.8.7"), QStringLiteral("linux")};
}

} // namespace

// The dashboard's controller against the local cloud: an administrator's family with worker PCs
// made by create-worker-account, questions answered by the test, toasts collected.
class TestServerTabController : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started once in initTestCase and kept for the whole suite, so users, families and rows pile
    // up across cases.
    LocalCloudFixture m_cloud;
    // Service-role client: it passes row-level security, so it seeds and inspects pc_servers and
    // media_items rows regardless of whose they are.
    std::unique_ptr<BackendClient> m_service;
    // Signed-in administrator who owns m_familyId; it calls create-worker-account for every worker
    // made here.
    std::unique_ptr<BackendClient> m_admin;
    QString m_adminEmail;
    QString m_familyId;

    // What the questions answer; nothing = dismissed.
    struct Answers
    {
        // Returned by askServerName; std::nullopt stands for a dismissed name dialog, which makes
        // registration and renaming return false.
        std::optional<QString> name;
        std::optional<QString> role;
        std::optional<QString> email;
        // Draft returned by askWorker; an empty serverKey in it is replaced by the key the
        // controller passes in.
        std::optional<WorkerAccessDraft> worker;
        // Button text returned for every generic question, e.g. "삭제" confirms a deletion and "취소"
        // cancels it.
        QString ask;
        QStringList asked; // titles in order
    };

    // Each call opens a fresh ini file under the test environment, so no case sees a server key
    // stored by another.
    std::unique_ptr<PcSettingsStore> newSettings()
    {
        return std::make_unique<PcSettingsStore>(m_env.path(newUuid() + QStringLiteral(".ini")));
    }

    // The handlers capture answers by reference, so a case can change an answer between calls on
    // the same controller. For the same reason answers and toasts must outlive the returned
    // controller.
    std::unique_ptr<ServerTabController> controllerFor(BackendClient &client, PcSettingsStore &settings,
                                                       Answers &answers, QStringList *toasts)
    {
        auto controller = std::make_unique<ServerTabController>(client, settings);
        // Registration and heartbeat rows then carry testDevice's host, IP and OS instead of the
        // real machine's.
        controller->setDeviceDetector(testDevice);
        ServerTabController::Handlers handlers;
        handlers.ask = [&answers](const QString &title, const QString &, const QStringList &) {
            answers.asked << title;
            return answers.ask;
        };
        // The dialog title comes from the second argument; it is recorded so a case can check
        // which questions were asked.
        handlers.askServerName = [&answers](const QString &, const QString &title) {
            answers.asked << title;
            return answers.name;
        };
        // The role, login-e-mail and worker handlers record fixed titles rather than anything the
        // controller passes, so answers.asked shows which of them ran.
        handlers.askServerRole = [&answers](const QString &) {
            answers.asked << QStringLiteral("서버 역할 선택");
            return answers.role;
        };
        handlers.askLoginEmail = [&answers](const QString &) {
            answers.asked << QStringLiteral("워커 로그인 계정 변경");
            return answers.email;
        };
        // The draft is copied before filling serverKey, so the stored answer keeps its empty key
        // and the next call again gets the controller's key.
        handlers.askWorker = [&answers](const QString &key) -> std::optional<WorkerAccessDraft> {
            answers.asked << QStringLiteral("새 워커 계정 발급");
            if (!answers.worker)
                return std::nullopt;
            WorkerAccessDraft draft = *answers.worker;
            if (draft.serverKey.isEmpty())
                draft.serverKey = key;
            return draft;
        };
        controller->setHandlers(handlers);
        // Only the toast text is kept; the int argument is ignored.
        connect(controller.get(), &ServerTabController::toast, this,
                [toasts](const QString &text, int) { *toasts << text; });
        return controller;
    }

    // A worker PC of the family; answers its e-mail and signed-in client.
    std::unique_ptr<BackendClient> newWorker(const QString &key, QString *email, const QString &name = QString())
    {
        *email = uniqueEmail(QStringLiteral("dash-worker"));
        // The administrator creates the account with the key already assigned; any status but 200
        // throws PcError, which fails the calling case.
        const BackendFunctionResult created = createWorkerAccount(*m_admin, *email, key, name);
        if (created.status != 200)
            throw PcError(QStringLiteral("create-worker-account: ") + QString::number(created.status));
        // A new client with its own in-memory store, so signing the worker in leaves the
        // administrator's session untouched.
        auto worker = makeClient(m_cloud);
        await(worker->auth().signInWithPassword(*email, kPassword));
        return worker;
    }

    // Read through the service client: std::nullopt when no row has this key, which the cases use
    // to prove deletion or non-recreation.
    std::optional<QJsonObject> serverRow(const QString &key)
    {
        return await(m_service->from(QStringLiteral("pc_servers"))
                         .select()
                         .eq(QStringLiteral("server_key"), key)
                         .maybeSingle());
    }

    // All rows with the key, not just one, so a case can prove that registering twice did not
    // insert a duplicate.
    QJsonArray serverRows(const QString &key)
    {
        return await(
            m_service->from(QStringLiteral("pc_servers")).select().eq(QStringLiteral("server_key"), key).execute());
    }

    // Direct update with the service role, to put a row into a state (processing, disabled,
    // errored) the code under test must then react to.
    void setServerFields(const QString &key, const QJsonObject &fields)
    {
        await(m_service->from(QStringLiteral("pc_servers")).update(fields).eq(QStringLiteral("server_key"), key).execute());
    }

    // Inserts a pending media_items row in the administrator's family, attributed to the
    // administrator. The tag plus the id keeps both storage paths unique. The id is returned so
    // the case can check the claim status and delete the row afterwards.
    QString pendingJob(const QString &tag)
    {
        const QString id = newUuid();
        QJsonObject row = pendingMediaRow(m_familyId, m_admin->auth().currentUser()->id,
                                          QStringLiteral("media/") + tag + id, QStringLiteral("raw/") + tag + id);
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("title"), tag);
        row.insert(QStringLiteral("pc_claim_status"), QStringLiteral("pending"));
        await(m_service->from(QStringLiteral("media_items")).insert(row).execute());
        return id;
    }

private slots:
    void initTestCase()
    {
        // testFaults enables the cloud's /__faults switch that setFaultRules and the failure cases
        // rely on.
        QVERIFY2(m_cloud.start({.testFaults = true, .confirmSignups = false}), qPrintable(m_cloud.errorText()));
        m_service = makeServiceClient(m_cloud);
        m_admin = makeClient(m_cloud);
        // signUpNewUser throws when sign-up yields no session, so a failure here stops the suite
        // before any case runs.
        m_adminEmail = signUpNewUser(*m_admin, QStringLiteral("dash-admin")).user.email;
        m_familyId = newFamilyWithOwnerRow(*m_admin, QStringLiteral("대시보드 가족"));
        QVERIFY(!m_familyId.isEmpty());
    }

    void cleanup()
    {
        // Fault rules with a count can outlast the case that set them; clearing after every case
        // keeps them from hitting the next.
        setFaultRules(m_cloud.backendUrl(), {});
    }

    // A worker's start reads its assigned key from the server, writes it to settings, and starts
    // the heartbeat and a slow refresh timer.
    void startBindsTheWorkersAssignedKeyAndHeartbeats()
    {
        const QString key = QStringLiteral("pc-bind-") + newUuid();
        QString email;
        auto worker = newWorker(key, &email, QStringLiteral("거실 PC"));
        auto settings = newSettings();
        PcServerHeartbeat heartbeat(*worker, *settings);
        heartbeat.setDevice(testDevice());
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*worker, *settings, answers, &toasts);
        controller->setHeartbeat(&heartbeat);
        QSignalSpy beaten(&heartbeat, &PcServerHeartbeat::beaten);
        // start must finish before the key, rows and timer are checked.
        await(controller->start());

        QCOMPARE(controller->localKey(), key);
        QCOMPARE(settings->value(PcBootDecision::kServerKeySetting), key);
        QCOMPARE(controller->assignedKey(), key);
        QVERIFY(controller->isRegistered());
        QVERIFY(!controller->firstLoad());
        QCOMPARE(controller->rows().size(), 1); // a worker reads its own row only
        QVERIFY(controller->refreshTimerActive());
        // Slow, because no row in this worker's view is processing.
        QCOMPARE(controller->refreshInterval(), ServerTabController::kSlowRefresh);
        QVERIFY(heartbeat.isRunning());
        // Waits up to 10 s for a beat; the count check covers a beat that fired before wait()
        // began.
        QVERIFY(beaten.wait(10000) || beaten.count() > 0);
        const QJsonObject row = *serverRow(key);
        QCOMPARE(row.value(QStringLiteral("hostname")).toString(), QStringLiteral("test-host"));
        QCOMPARE(row.value(QStringLiteral("local_ip")).toString(), QStringLiteral("10.9.8.7"));
        QCOMPARE(row.value(QStringLiteral("os_type")).toString(), QStringLiteral("linux"));
        QCOMPARE(row.value(QStringLiteral("app_version")).toString(), QStringLiteral("pc-dev-1"));
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
        // Empty toast texts are dropped first; only texts with content count as messages for this
        // check.
        toasts.removeAll(QString());
        QVERIFY2(toasts.isEmpty(), qPrintable(toasts.join('|')));
    }

    // _heartbeat is called directly, with no timer, and each step builds on the row state the
    // previous step left. The row first reports idle, then processing once a batch is set, then
    // offline once disabled, then noRow once deleted, and finally noKey once settings lose the
    // key. A deleted row is not recreated by the heartbeat.
    void heartbeatFollowsTheRowAndNeverRecreatesIt()
    {
        const QString key = QStringLiteral("pc-beat-") + newUuid();
        QString email;
        auto worker = newWorker(key, &email);
        auto settings = newSettings();
        settings->setValue(PcBootDecision::kServerKeySetting, key);
        PcServerHeartbeat heartbeat(*worker, *settings);
        heartbeat.setDevice(testDevice());

        PcServerHeartbeat::Outcome outcome = await(heartbeat._heartbeat());
        QCOMPARE(outcome.result, PcServerHeartbeat::Result::sent);
        QCOMPARE(outcome.status, QStringLiteral("idle"));
        const QString first = serverRow(key)->value(QStringLiteral("last_heartbeat_at")).toString();
        QVERIFY(!first.isEmpty());

        // A current_batch_id on the row is what turns the next heartbeat's status into
        // "processing".
        setServerFields(key, {{QStringLiteral("current_batch_id"), QStringLiteral("batch-7")}});
        outcome = await(heartbeat._heartbeat());
        QCOMPARE(outcome.status, QStringLiteral("processing"));
        QCOMPARE(serverRow(key)->value(QStringLiteral("status")).toString(), QStringLiteral("processing"));
        // A second beat must move last_heartbeat_at, proving the row was written again and not
        // skipped.
        QVERIFY(serverRow(key)->value(QStringLiteral("last_heartbeat_at")).toString() != first);

        setServerFields(key, {{QStringLiteral("enabled"), false}});
        outcome = await(heartbeat._heartbeat());
        QCOMPARE(outcome.status, QStringLiteral("offline"));
        QVERIFY(!outcome.enabled);

        await(m_service->from(QStringLiteral("pc_servers")).remove().eq(QStringLiteral("server_key"), key).execute());
        outcome = await(heartbeat._heartbeat());
        // With the row gone the heartbeat reports noRow, and the next check proves it did not
        // insert a new one.
        QCOMPARE(outcome.result, PcServerHeartbeat::Result::noRow);
        QVERIFY(!serverRow(key));

        settings->remove(PcBootDecision::kServerKeySetting);
        QCOMPARE(await(heartbeat._heartbeat()).result, PcServerHeartbeat::Result::noKey);
    }

    void heartbeatFailureIsLoggedAndReported()
    {
        const QString key = QStringLiteral("pc-beatfail-") + newUuid();
        QString email;
        auto worker = newWorker(key, &email);
        auto settings = newSettings();
        settings->setValue(PcBootDecision::kServerKeySetting, key);
        PcServerHeartbeat heartbeat(*worker, *settings);
        PcLog::Capture log;
        // Connection resets with count 10 make any retries of the same request fail too, so the
        // outcome is failed and the failure reaches the captured log.
        setFaultRules(m_cloud.backendUrl(), {{{QStringLiteral("path"), QStringLiteral("/rest/v1/pc_servers")},
                                              {QStringLiteral("action"), QStringLiteral("reset")},
                        {QStringLiteral("count"), 10}}});
        const PcServerHeartbeat::Outcome outcome = await(heartbeat._heartbeat());
        QCOMPARE(outcome.result, PcServerHeartbeat::Result::failed);
        QVERIFY(log.contains(QStringLiteral("PC SERVER HEARTBEAT FAIL: ")));
    }

    // A worker whose settings hold a different key is not registered after start. Registering then
    // adopts the server-assigned key, asks only for a name (never a role), and writes a worker row
    // with the lower-cased e-mail.
    void assignedKeyRegistersAsWorkerAndReplacesTheStoredKey()
    {
        const QString key = QStringLiteral("pc-assigned-") + newUuid();
        QString email;
        auto worker = newWorker(key, &email);
        auto settings = newSettings();
        settings->setValue(PcBootDecision::kServerKeySetting, QStringLiteral("pc-some-other-key"));
        Answers answers;
        answers.name = QStringLiteral("작업실 PC");
        answers.role = QStringLiteral("admin"); // must not be asked
        QStringList toasts;
        auto controller = controllerFor(*worker, *settings, answers, &toasts);
        await(controller->start());
        QVERIFY(!controller->isRegistered()); // another key is stored

        QVERIFY(await(controller->_registerThisPc()));
        // Exactly one question was asked, which proves the role question was skipped for a worker.
        QCOMPARE(answers.asked, QStringList{QStringLiteral("이 PC를 서버용 PC로 등록")});
        QCOMPARE(controller->localKey(), key);
        QCOMPARE(settings->value(PcBootDecision::kServerKeySetting), key);
        QVERIFY(controller->isRegistered());
        const QJsonObject row = *serverRow(key);
        QCOMPARE(row.value(QStringLiteral("server_role")).toString(), QStringLiteral("worker"));
        QCOMPARE(row.value(QStringLiteral("server_name")).toString(), QStringLiteral("작업실 PC"));
        QCOMPARE(row.value(QStringLiteral("assigned_email")).toString(), email.toLower());
        QCOMPARE(row.value(QStringLiteral("hostname")).toString(), QStringLiteral("test-host"));
        QCOMPARE(row.value(QStringLiteral("enabled")).toBool(), true);
        QCOMPARE(toasts.last(), QStringLiteral("이 PC를 서버용 PC로 등록했어요."));
        QVERIFY(!controller->busy());
    }

    // Registering the administrator's PC twice updates one row rather than inserting a second.
    // Dismissing the name registers nothing. Deleting the row clears this PC's stored key but
    // leaves the administrator able to sign in.
    void adminRegistersTwiceIntoOneRow()
    {
        auto settings = newSettings();
        Answers answers;
        answers.name = QStringLiteral("관리 PC");
        answers.role = QStringLiteral("admin");
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        await(controller->start());
        // Cases share one administrator, so a key assigned by an earlier case makes this path
        // unreachable.
        if (!controller->assignedKey().isEmpty())
            QSKIP("the administrator already has an assigned PC from an earlier case");

        QVERIFY(await(controller->_registerThisPc()));
        const QString key = controller->localKey();
        // The administrator has no assigned key, so the controller generates one; the prefix is
        // all the test can rely on.
        QVERIFY(key.startsWith(QLatin1String("pc_server_")));
        QCOMPARE(toasts.last(), QStringLiteral("이 PC를 관리자 서버로 등록했어요."));
        QCOMPARE(serverRow(key)->value(QStringLiteral("server_role")).toString(), QStringLiteral("admin"));
        QVERIFY(controller->rowByKey(key));
        QVERIFY(controller->isThisPc(*controller->rowByKey(key)));

        answers.name = QStringLiteral("관리 PC 2");
        // The second registration reuses localKey, so the row with that key is updated in place.
        QVERIFY(await(controller->_registerThisPc()));
        QCOMPARE(controller->localKey(), key);
        const QJsonArray rows = serverRows(key);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("server_name")).toString(), QStringLiteral("관리 PC 2"));

        // Dismissing the name question registers nothing.
        answers.name.reset();
        QVERIFY(!await(controller->_registerThisPc()));

        // Deleting the administrator's own PC clears this PC's key and leaves the administrator's login.
        answers.ask = QStringLiteral("삭제");
        QVERIFY2(await(controller->_deleteWorkerServer(*controller->rowByKey(key))), qPrintable(toasts.join(QLatin1Char('|'))));
        QVERIFY(!serverRow(key));
        QCOMPARE(controller->localKey(), QString());
        // Either outcome counts as cleared: the setting removed or left empty.
        QVERIFY(!settings->contains(PcBootDecision::kServerKeySetting) ||
                settings->value(PcBootDecision::kServerKeySetting).isEmpty());
        auto again = makeClient(m_cloud);
        await(again->auth().signInWithPassword(m_adminEmail, kPassword));
        QVERIFY(again->auth().currentUser());
    }

    void registrationWhoseKeyCheckFailsSaysSo()
    {
        auto settings = newSettings();
        Answers answers;
        answers.name = QStringLiteral("PC");
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        // A 500 from the assigned-key RPC must abort registration before any row is written, with
        // exactly one toast.
        setFaultRules(m_cloud.backendUrl(),
                      {{{QStringLiteral("path"), QStringLiteral("/rest/v1/rpc/get_assigned_pc_server_key")},
                        {QStringLiteral("action"), QStringLiteral("status")},
                        {QStringLiteral("status"), 500},
                        {QStringLiteral("body"), QStringLiteral("boom")}}});
        QVERIFY(!await(controller->_registerThisPc()));
        QCOMPARE(toasts.size(), 1);
        QVERIFY2(toasts.at(0).startsWith(QStringLiteral("서버 등록 실패: ")), qPrintable(toasts.at(0)));
    }

    // Row actions from the administrator's view, each checked in the database: rename, role
    // change, login e-mail change, participation toggle, and a rename of a key that matches no
    // row.
    void rowActionsUpdateTheRow()
    {
        const QString key = QStringLiteral("pc-actions-") + newUuid();
        QString email;
        // Only the row matters here; the worker client is discarded at once.
        newWorker(key, &email, QStringLiteral("작업 PC"));
        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        await(controller->_refreshServers());
        // Copied, because later refreshes can replace the controller's rows; later steps look the
        // row up again.
        ServerPcRow row = *controller->rowByKey(key);

        answers.name = QStringLiteral("새 이름");
        QVERIFY(await(controller->_renameServer(row)));
        QCOMPARE(serverRow(key)->value(QStringLiteral("server_name")).toString(), QStringLiteral("새 이름"));

        answers.role = QStringLiteral("admin");
        QVERIFY(await(controller->_changeServerRole(*controller->rowByKey(key))));
        QCOMPARE(serverRow(key)->value(QStringLiteral("server_role")).toString(), QStringLiteral("admin"));
        // Picking the role the row already has returns false, and nothing is written.
        QVERIFY(!await(controller->_changeServerRole(*controller->rowByKey(key)))); // same choice: no change

        answers.email = QStringLiteral("not-an-address");
        // The e-mail is checked locally and the toast names the problem.
        QVERIFY(!await(controller->_changeLoginAccount(*controller->rowByKey(key))));
        QCOMPARE(toasts.last(), QStringLiteral("이메일 주소를 다시 확인해 주세요."));
        answers.email = QStringLiteral("  Someone@Example.COM ");
        QVERIFY(await(controller->_changeLoginAccount(*controller->rowByKey(key))));
        QCOMPARE(serverRow(key)->value(QStringLiteral("assigned_email")).toString(), QStringLiteral("someone@example.com"));
        // An empty answer clears the assigned e-mail to null rather than failing validation.
        answers.email = QString();
        QVERIFY(await(controller->_changeLoginAccount(*controller->rowByKey(key))));
        QVERIFY(serverRow(key)->value(QStringLiteral("assigned_email")).isNull());

        // Disabling sets status offline; enabling again brings it back to idle.
        QVERIFY(await(controller->_toggleParticipation(*controller->rowByKey(key))));
        QCOMPARE(serverRow(key)->value(QStringLiteral("enabled")).toBool(), false);
        QCOMPARE(serverRow(key)->value(QStringLiteral("status")).toString(), QStringLiteral("offline"));
        QVERIFY(await(controller->_toggleParticipation(*controller->rowByKey(key))));
        QCOMPARE(serverRow(key)->value(QStringLiteral("status")).toString(), QStringLiteral("idle"));

        // A key that matches no row is a failure, not a silent success.
        QVERIFY(!await(controller->_setServerName(QStringLiteral("pc-nobody"), QStringLiteral("x"))));
        QVERIFY(toasts.last().startsWith(QStringLiteral("서버 이름 수정 실패: ")));
    }

    // A worker claims one pending job, which gives its row a current_batch_id. Restarting from the
    // administrator's controller returns the job to pending, clears the batch and the error,
    // resets the counters, and toasts how many jobs were released.
    void restartReleasesClaimsAndClearsTheBatch()
    {
        const QString key = QStringLiteral("pc-restart-") + newUuid();
        QString email;
        auto worker = newWorker(key, &email);
        // Sets enabled before the worker claims, so the row is enabled when
        // claim_next_pc_media_job runs.
        setServerFields(key, {{QStringLiteral("enabled"), true}});
        const QString jobId = pendingJob(QStringLiteral("restart"));
        // p_limit 1 with a single pending job in view: the claim returns exactly the job made
        // above.
        const QJsonValue claimed = await(worker->rpc(QStringLiteral("claim_next_pc_media_job"),
                                                     {{QStringLiteral("p_server_key"), key}, {QStringLiteral("p_limit"), 1}}));
        QCOMPARE(claimed.toArray().size(), 1);
        // A stale error is set so the restart can be seen clearing it.
        setServerFields(key, {{QStringLiteral("last_error"), QStringLiteral("stuck")}});
        QVERIFY(!serverRow(key)->value(QStringLiteral("current_batch_id")).toString().isEmpty());

        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        await(controller->_refreshServers());
        const ServerPcRow row = *controller->rowByKey(key);
        QVERIFY(row.canRestart());
        QVERIFY(row.isProcessing());

        // Held jobs are those claimed under this key; exactly one here.
        const auto held = await(controller->_loadHeldJobs(key));
        QVERIFY(held);
        QCOMPARE(held->size(), 1);
        const auto listed = await(controller->_loadJobList(key, QStringLiteral("all")));
        QVERIFY(listed && !listed->isEmpty());

        QVERIFY(await(controller->_restartServer(row)));
        QCOMPARE(toasts.last(), QStringLiteral("1개 작업을 다시 처리 대기로 돌렸어요."));
        const QJsonObject after = *serverRow(key);
        QVERIFY(after.value(QStringLiteral("current_batch_id")).isNull());
        QVERIFY(after.value(QStringLiteral("last_error")).isNull());
        QCOMPARE(after.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
        QCOMPARE(after.value(QStringLiteral("total_items")).toInt(), 0);
        const auto job = await(m_service->from(QStringLiteral("media_items"))
                                   .select(QStringLiteral("pc_claim_status"))
                                   .eq(QStringLiteral("id"), jobId)
                                   .single());
        QCOMPARE(job.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));

        // Nothing is left to release, so the count is 0 and the toast uses the text
        // releaseToastText gives for 0.
        QCOMPARE(await(controller->_releaseHeldJobs(key)), std::optional<int>(0));
        QCOMPARE(toasts.last(), ServerTabController::releaseToastText(0));
        // Tidy: nothing of this family stays claimable for later cases.
        await(m_service->from(QStringLiteral("media_items")).remove().eq(QStringLiteral("id"), jobId).execute());
    }

    // Refresh speed follows the rows. Any row with status processing switches to the fast
    // interval, even without a recent heartbeat. Once the timer's own refresh sees idle, the
    // interval falls back to slow.
    void refreshRunsFastWhileARowProcesses()
    {
        const QString key = QStringLiteral("pc-fast-") + newUuid();
        QString email;
        newWorker(key, &email);
        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        await(controller->start());
        QCOMPARE(controller->refreshInterval(), ServerTabController::kSlowRefresh);
        // Offline (no heartbeat) but processing: still fast.
        setServerFields(key, {{QStringLiteral("status"), QStringLiteral("processing")}});
        // The true argument makes this a silent refresh, so no toast even if it fails.
        await(controller->_refreshServers(true));
        QVERIFY(controller->fastRefresh());
        QCOMPARE(controller->refreshInterval(), ServerTabController::kFastRefresh);
        setServerFields(key, {{QStringLiteral("status"), QStringLiteral("idle")}});
        // Slow 50 ms, fast 20 ms, so the timer-driven refresh that sees idle comes within
        // QTRY_VERIFY's wait.
        controller->setRefreshIntervals(std::chrono::milliseconds(50), std::chrono::milliseconds(20));
        QSignalSpy refreshed(controller.get(), &ServerTabController::refreshed);
        QTRY_VERIFY(!controller->fastRefresh());
        QCOMPARE(controller->refreshInterval(), std::chrono::milliseconds(50));
        // stop() must leave the refresh timer inactive.
        controller->stop();
        QVERIFY(!controller->refreshTimerActive());
    }

    // A failed list load keeps the rows already shown. It toasts only when the refresh is not
    // silent, and it always clears the refreshing flag.
    void listFailuresToastOnlyWhenNotSilent()
    {
        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        await(controller->_refreshServers());
        const qsizetype shown = controller->rows().size();
        QVERIFY(shown > 0);
        // Count 10 covers both refreshes below and any retries they make.
        const QJsonObject fault{{QStringLiteral("path"), QStringLiteral("/rest/v1/pc_servers")},
                                {QStringLiteral("action"), QStringLiteral("status")},
                                {QStringLiteral("status"), 500},
                                {QStringLiteral("body"), QStringLiteral("database down")},
                                {QStringLiteral("count"), 10}};
        setFaultRules(m_cloud.backendUrl(), {fault});
        await(controller->_refreshServers(true));
        QVERIFY(toasts.isEmpty());
        QCOMPARE(controller->rows().size(), shown);
        await(controller->_refreshServers());
        QCOMPARE(toasts.size(), 1);
        QVERIFY2(toasts.at(0).startsWith(QStringLiteral("서버 목록 불러오기 실패: ")), qPrintable(toasts.at(0)));
        QCOMPARE(controller->rows().size(), shown);
        QVERIFY(!controller->refreshing());
    }

    // Issuing a worker account trims the name and password, signs the account into the family with
    // a generated pc_server_ key, and lists its row. Afterwards a duplicate e-mail shows the
    // server's text, a bad draft is refused locally, and deletion honours the confirmation answer.
    void issuedWorkerSignsInAndGetsItsKey()
    {
        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        const QString email = uniqueEmail(QStringLiteral("issued"));
        // Padded name and password plus an upper-cased e-mail; the empty last field takes the key
        // the controller offers.
        answers.worker = WorkerAccessDraft{QStringLiteral(" 새 워커 PC "), email.toUpper(),
                                           QStringLiteral("  secret-9  "), QString()};
        QVERIFY(await(controller->_showCreateWorkerDialog()));
        QCOMPARE(toasts.last(), email + QStringLiteral(" 워커 계정을 발급했어요."));
        QVERIFY(!controller->busy());

        auto worker = makeClient(m_cloud);
        // Signing in with the trimmed password and the original e-mail proves the stored values
        // were normalised.
        await(worker->auth().signInWithPassword(email, QStringLiteral("secret-9")));
        const QString key = PcValueReader::asString(await(worker->rpc(QStringLiteral("get_assigned_pc_server_key"))));
        QVERIFY(key.startsWith(QLatin1String("pc_server_")));
        const QString workerId = worker->auth().currentUser()->id;
        QVERIFY(!await(m_service->from(QStringLiteral("family_members"))
                           .select(QStringLiteral("id"))
                           .eq(QStringLiteral("user_id"), workerId)
                           .execute())
                     .isEmpty());
        QVERIFY(controller->rowByKey(key));
        QCOMPARE(controller->rowByKey(key)->serverName, QStringLiteral("새 워커 PC"));

        // The same e-mail again: the server's text.
        answers.worker = WorkerAccessDraft{QStringLiteral("둘째"), email, QStringLiteral("secret-9"), QString()};
        // Creating the same e-mail again fails, and the toast carries the server's error text
        // after the prefix.
        QVERIFY(!await(controller->_showCreateWorkerDialog()));
        QVERIFY2(toasts.last().startsWith(QStringLiteral("워커 계정 발급 실패: A user with this email address")),
                 qPrintable(toasts.last()));

        // A draft the dialog refuses sends nothing.
        answers.worker = WorkerAccessDraft{QStringLiteral("셋째"), QStringLiteral("nobody"), QStringLiteral("x"), QString()};
        // "nobody" is no e-mail address, so the draft is refused with a local message and nothing
        // is sent.
        QVERIFY(!await(controller->_showCreateWorkerDialog()));
        QCOMPARE(toasts.last(), QStringLiteral("로그인 이메일을 확인해 주세요."));

        // Deleting removes the row, the membership and the account.
        answers.ask = QStringLiteral("취소");
        // Any answer other than "삭제" cancels: false is returned and the row stays.
        QVERIFY(!await(controller->_deleteWorkerServer(*controller->rowByKey(key))));
        QVERIFY(serverRow(key));
        answers.ask = QStringLiteral("삭제");
        QVERIFY2(await(controller->_deleteWorkerServer(*controller->rowByKey(key))), qPrintable(toasts.join(QLatin1Char('|'))));
        QCOMPARE(toasts.last(), QStringLiteral("새 워커 PC 서버를 삭제했어요."));
        QVERIFY(!serverRow(key));
        QVERIFY(!controller->rowByKey(key));
        auto gone = makeClient(m_cloud);
        // The deleted account can no longer sign in; backendFailureOf returns the BackendError
        // from that attempt.
        QVERIFY(backendFailureOf(gone->auth().signInWithPassword(email, QStringLiteral("secret-9"))));
        QVERIFY(await(m_service->from(QStringLiteral("family_members"))
                          .select(QStringLiteral("id"))
                          .eq(QStringLiteral("user_id"), workerId)
                          .execute())
                    .isEmpty());
    }

    // Failures of the account functions reach the toast. A 500 body is shown verbatim, and a
    // connection reset still yields the failure prefix. After a failed deletion the reload shows
    // the row again. busy and refreshing end up false on each path.
    void functionFaultsShowTheirText()
    {
        auto settings = newSettings();
        Answers answers;
        QStringList toasts;
        auto controller = controllerFor(*m_admin, *settings, answers, &toasts);
        answers.worker = WorkerAccessDraft{QStringLiteral("PC"), uniqueEmail(QStringLiteral("fault")),
                                           QStringLiteral("secret-9"), QString()};
        setFaultRules(m_cloud.backendUrl(),
                      {{{QStringLiteral("path"), QStringLiteral("/functions/v1/create-worker-account")},
                        {QStringLiteral("action"), QStringLiteral("status")},
                        {QStringLiteral("status"), 500},
                        {QStringLiteral("body"), QStringLiteral("<html>proxy error</html>")}}});
        const bool created = await(controller->_showCreateWorkerDialog());
        QVERIFY2(!created, qPrintable(toasts.join(QLatin1Char('|'))));
        // The response body is appended as-is, even when it is HTML from a proxy.
        QCOMPARE(toasts.last(), QStringLiteral("워커 계정 발급 실패: <html>proxy error</html>"));
        QVERIFY(!controller->busy());

        setFaultRules(m_cloud.backendUrl(),
                      {{{QStringLiteral("path"), QStringLiteral("/functions/v1/create-worker-account")},
                        {QStringLiteral("action"), QStringLiteral("reset")},
                        {QStringLiteral("count"), 10}}});
        // Reset connections give no body, so only the prefix is certain.
        QVERIFY(!await(controller->_showCreateWorkerDialog()));
        QVERIFY(toasts.last().startsWith(QStringLiteral("워커 계정 발급 실패: ")));
        QVERIFY(!controller->busy());

        // A failed deletion brings the row back with the reload.
        setFaultRules(m_cloud.backendUrl(), {});
        const QString key = QStringLiteral("pc-keep-") + newUuid();
        QString email;
        newWorker(key, &email);
        await(controller->_refreshServers());
        // An empty 500 body leaves no server text, so the toast repeats its own prefix as the
        // message.
        setFaultRules(m_cloud.backendUrl(),
                      {{{QStringLiteral("path"), QStringLiteral("/functions/v1/delete-worker-account")},
                        {QStringLiteral("action"), QStringLiteral("status")},
                        {QStringLiteral("status"), 500},
                        {QStringLiteral("body"), QString()}}});
        answers.ask = QStringLiteral("삭제");
        QVERIFY(!await(controller->_deleteWorkerServer(*controller->rowByKey(key))));
        QCOMPARE(toasts.last(), QStringLiteral("워커 서버 삭제 실패: 워커 서버 삭제 실패"));
        // The reload after the failure brings the row back, since nothing was deleted.
        QVERIFY(controller->rowByKey(key));
        QVERIFY(!controller->refreshing());
    }
};

// Runs the suite with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestServerTabController)
#include "test_server_tab_controller.moc"
