/*
 * Runs PcLoginController's email, sign-up, Google and password-reset flows against a local cloud
 * that initTestCase starts once, with a real keychain-backed secure store behind each PC. newPc
 * builds one PC per test: a backend client and a vault sharing one store, a settings file in the
 * test environment, and a controller over all three. The tests drive the controller's
 * underscore-prefixed coroutines through await or failureOf, then read database rows through a
 * separate service client via rowOf. Input checks and auth-event filtering are static and are
 * covered by data tables that need no network. Outcomes are checked through PcLoginResult, the
 * toast signal, captured log lines, settings keys and the vault's saved accounts.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_login_controller.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QJsonArray>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

namespace {

// The text expected when a user has neither a family nor a server key. Failing flows show it after
// their own prefix, for sign-in or sign-up.
const QString kNoFamily =
    QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 주세요. "
                   "서버 계정은 서버탭에서 워커 계정을 발급해 주세요.");

// Secure storage that refuses every write, as a locked keychain does.
class RefusingSecureStore : public PcMemorySecureStore
{
public:
    // The co_return after the throw makes this a coroutine, so the exception is stored in the task
    // and raised where the vault co_awaits the write, not at the call itself.
    QCoro::Task<void> write(const QString &, const QString &) override
    {
        throw PcError(QStringLiteral("secure storage: the keychain is locked"));
        co_return;
    }
};

} // namespace

// The post-login setup against the local cloud, with the real keychain behind the vault.
class TestPcLoginController : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started once in initTestCase and shared by every test, so each test makes its own users and
    // families.
    LocalCloudFixture m_cloud;

    // One signed-in PC: its backend client, vault, settings and controller.
    struct Pc
    {
        // Shared because the client and the vault both hold it.
        std::shared_ptr<PcSecureStore> store;
        // Declared in dependency order: members are destroyed in reverse, so the controller goes
        // first, then settings, vault and client, each before what it refers to.
        std::unique_ptr<BackendClient> client;
        std::unique_ptr<PcAccountVault> vault;
        std::unique_ptr<PcSettingsStore> settings;
        std::unique_ptr<PcLoginController> controller;
    };

    // settingsName must differ between tests so that settings files do not collide, and
    // uniqueKeychainService gives each PC its own keychain entries.
    std::unique_ptr<Pc> newPc(const QString &settingsName)
    {
        auto pc = std::make_unique<Pc>();
        pc->store = std::make_shared<PcKeychainSecureStore>(TestEnvironment::uniqueKeychainService());
        pc->client = makeClient(m_cloud, pc->store);
        pc->vault = std::make_unique<PcAccountVault>(*pc->client, pc->store);
        pc->settings = std::make_unique<PcSettingsStore>(m_env.path(settingsName + QStringLiteral(".ini")));
        pc->controller = std::make_unique<PcLoginController>(*pc->client, *pc->vault, *pc->settings);
        return pc;
    }

    // Reads through a fresh service client rather than the PC's own client; maybeSingle yields an
    // empty optional when no row matches.
    std::optional<QJsonObject> rowOf(const QString &table, const QString &column, const QString &value)
    {
        auto service = makeServiceClient(m_cloud);
        return await(service->from(table).select().eq(column, value).maybeSingle());
    }

private slots:
    void initTestCase()
    {
        // The keychain store needs a D-Bus session, so the suite fails here once with a hint
        // instead of failing in every test.
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
    }

    void inputChecks_data()
    {
        // An empty error column means the check must return no error, because value_or turns the
        // empty optional into an empty string.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("signInError");
        QTest::addColumn<QString>("signUpError");
        const QString missing = QStringLiteral("이메일과 비밀번호를 입력해 주세요.");
        // Padding and upper case in the e-mail are not input errors for either flow.
        QTest::newRow("all given") << "엄마"
                                   << " Mom@Example.com "
                                   << "secret1"
                                   << ""
                                   << "";
        // A blank name matters only for sign-up; sign-in takes no name.
        QTest::newRow("no name") << "  "
                                 << "a@b.c"
                                 << "secret1"
                                 << ""
                                 << "이름을 입력해 주세요.";
        QTest::newRow("blank e-mail") << "엄마"
                                      << "   "
                                      << "secret1" << missing << missing;
        QTest::newRow("blank password") << "엄마"
                                        << "a@b.c"
                                        << "   " << missing << missing;
        QTest::newRow("no at") << "엄마"
                               << "mom.example.com"
                               << "secret1"
                               << ""
                               << "이메일 형식을 확인해 주세요.";
        QTest::newRow("no dot") << "엄마"
                                << "mom@example"
                                << "secret1"
                                << ""
                                << "이메일 형식을 확인해 주세요.";
        // " 12345 " is seven characters with its spaces but five without them, and it is still
        // rejected, so the length is counted after trimming.
        QTest::newRow("short password") << "엄마"
                                        << "a@b.c"
                                        << " 12345 "
                                        << ""
                                        << "비밀번호는 6자리 이상 입력해 주세요.";
    }

    void inputChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, signInError);
        QFETCH(QString, signUpError);
        QCOMPARE(PcLoginController::signInInputError(email, password).value_or(QString()), signInError);
        QCOMPARE(PcLoginController::signUpInputError(name, email, password).value_or(QString()), signUpError);
    }

    // SignedIn is always handled; InitialSession is handled only when there is a session and no
    // account is being added; TokenRefreshed and SignedOut are never handled.
    void authEventsThatStartTheSetup_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<bool>("addAccountMode");
        QTest::addColumn<bool>("handled");
        // The event is stored as int in the table and cast back to BackendAuthEvent in the test.
        const int initial = int(BackendAuthEvent::InitialSession);
        const int signedIn = int(BackendAuthEvent::SignedIn);
        QTest::newRow("signed in") << signedIn << true << false << true;
        QTest::newRow("signed in, adding an account") << signedIn << true << true << true;
        QTest::newRow("initial session at start") << initial << true << false << true;
        QTest::newRow("initial session, adding an account") << initial << true << true << false;
        QTest::newRow("initial without session") << initial << false << false << false;
        QTest::newRow("refreshed") << int(BackendAuthEvent::TokenRefreshed) << true << false << false;
        QTest::newRow("signed out") << int(BackendAuthEvent::SignedOut) << false << false << false;
    }

    void authEventsThatStartTheSetup()
    {
        QFETCH(int, event);
        QFETCH(bool, hasSession);
        QFETCH(bool, addAccountMode);
        QFETCH(bool, handled);
        QCOMPARE(PcLoginController::handlesAuthEvent(BackendAuthEvent(event), hasSession, addAccountMode), handled);
    }

    // The owner signs in: the family, presence, profile and a fresh vault record, and the
    // owner's own membership keeps its "owner" role.
    void familyOwnerSignsIn()
    {
        QString email;
        QString userId;
        // newUser returns a signed-in client for the new account and writes its e-mail and id into
        // the two out-parameters.
        auto owner = newUser(m_cloud, QStringLiteral("owner"), &email, &userId);
        const QString familyId = newFamily(*owner, QStringLiteral("우리 가족"));
        QCOMPARE(roleOf(m_cloud, familyId, userId), QStringLiteral("owner"));

        auto pc = newPc(QStringLiteral("owner"));
        PcLog::Capture log;
        // Sign-in still succeeds when the address is padded and in upper case.
        const auto result = await(pc->controller->_signInEmail(QStringLiteral("  ") + email.toUpper(), kPassword));
        QVERIFY(result.has_value());
        QCOMPARE(result->familyId, familyId);
        QVERIFY(!result->serverOnly);
        // Both flags are cleared once the flow returns.
        QVERIFY(!pc->controller->busy());
        QVERIFY(!pc->controller->finishing());

        QVERIFY(log.contains(QStringLiteral("PC LOGIN LOAD FAMILY uid=") + userId));
        QVERIFY(log.contains(QStringLiteral("PC LOGIN LOAD FAMILY row=")));
        // The logged address is the account's own lower-case form, not the padded upper-case text
        // that was typed.
        QVERIFY(log.contains(QStringLiteral("PC LOGIN ASSIGNED SERVER EMAIL: ") + email));
        QCOMPARE(roleOf(m_cloud, familyId, userId), QStringLiteral("owner"));
        // A family account is given no server key.
        QVERIFY(!pc->settings->contains(QStringLiteral("tavlo_pc_server_key")));

        const auto presence = rowOf(QStringLiteral("user_presence"), QStringLiteral("user_id"), userId);
        QVERIFY(presence.has_value());
        QCOMPARE(presence->value(QStringLiteral("family_id")).toString(), familyId);
        QCOMPARE(presence->value(QStringLiteral("is_online")).toBool(), true);
        QVERIFY(!presence->value(QStringLiteral("last_login_at")).toString().isEmpty());

        const auto profile = rowOf(QStringLiteral("profiles"), QStringLiteral("user_id"), userId);
        QVERIFY(profile.has_value());
        QCOMPARE(profile->value(QStringLiteral("provider")).toString(), QStringLiteral("email"));
        QCOMPARE(profile->value(QStringLiteral("email")).toString(), email);

        // Exactly one record, for the signed-in user and family.
        const QList<PcSavedAccount> accounts = await(pc->vault->loadAccounts());
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().userId, userId);
        QCOMPARE(accounts.first().familyId, familyId);
        // Saved after a refresh: the record holds the session's current token.
        QCOMPARE(accounts.first().refreshToken, pc->client->auth().currentSession()->refreshToken);
        // The signed-in user also becomes the vault's active user.
        QCOMPARE(await(pc->vault->loadActiveUserId()), userId);
    }

    // Invite codes: found, unknown, inactive, expired, and a user already in the family.
    void inviteCodes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ownFamily");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("joins");
        QTest::newRow("valid, typed in lower case") << "valid" << false << "가족 초대 연결 완료" << true;
        QTest::newRow("unknown code") << "unknown" << false << "초대코드를 찾을 수 없어요." << false;
        QTest::newRow("inactive code") << "inactive" << false << "비활성화된 초대코드예요." << false;
        // With an expired code the user's own family is used instead; the toast still reports the
        // expiry.
        QTest::newRow("expired, own family continues") << "expired" << true << "만료된 초대코드예요." << false;
        // Joining a family the user already belongs to succeeds without adding a second membership
        // row, which the memberships count below checks.
        QTest::newRow("already a member") << "member" << false << "가족 초대 연결 완료" << true;
    }

    void inviteCodes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ownFamily);
        QFETCH(QString, toast);
        QFETCH(bool, joins);

        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("inviter"), &adminEmail, &adminId);
        const QString invitedFamily = newFamily(*admin, QStringLiteral("초대한 가족"));
        // Made unique per run from the current milliseconds in base 36, upper-cased, plus a random
        // number below 100000.
        const QString code = QStringLiteral("INV%1").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36).toUpper() +
                             QString::number(QRandomGenerator::global()->generate() % 100000);
        QJsonObject invite = obj({{QStringLiteral("code"), code},
                                  {QStringLiteral("family_id"), invitedFamily},
                                  {QStringLiteral("role"), QStringLiteral("member")},
                                  {QStringLiteral("is_active"), kind != QLatin1String("inactive")}});
        // Expired an hour ago.
        if (kind == QLatin1String("expired"))
            invite.insert(QStringLiteral("expires_at"),
                          PcTime::toIsoUtc(QDateTime::currentDateTimeUtc().addSecs(-3600)));
        // For "unknown" nothing is inserted, so the code matches no row.
        if (kind != QLatin1String("unknown"))
            await(admin->from(QStringLiteral("family_invites")).insert(invite).execute());

        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("invitee"), &email, &userId);
        QString ownFamilyId;
        if (ownFamily)
            ownFamilyId = newFamily(*user, QStringLiteral("내 가족"));
        // For "member" the invitee is already in the invited family before signing in.
        if (kind == QLatin1String("member"))
            await(admin->from(QStringLiteral("family_members"))
                      .insert(obj({{QStringLiteral("family_id"), invitedFamily},
                                   {QStringLiteral("user_id"), userId},
                                   {QStringLiteral("role"), QStringLiteral("member")}}))
                      .execute());

        auto pc = newPc(QStringLiteral("invite-") + kind);
        // The padded, lower-cased code must still match, so the controller trims it and matches
        // regardless of case.
        pc->controller->setInviteCode(QStringLiteral(" ") + code.toLower() + QStringLiteral(" "));
        // Created before sign-in so that the toast emitted during the flow is recorded.
        QSignalSpy toasts(pc->controller.get(), &PcLoginController::toast);
        std::optional<PcLoginResult> result;
        QString failure;
        // Catches PcError so that succeeding and failing rows can share the checks below.
        try {
            result = await(pc->controller->_signInEmail(email, kPassword));
        } catch (const PcError &error) {
            failure = error.message();
        }
        // Every row shows exactly one toast, whether the invite worked or not.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), toast);

        if (joins) {
            QVERIFY2(result.has_value(), qPrintable(failure));
            QCOMPARE(result->familyId, invitedFamily);
            QCOMPARE(roleOf(m_cloud, invitedFamily, userId), QStringLiteral("member"));
            auto service = makeServiceClient(m_cloud);
            const QJsonArray memberships = await(service->from(QStringLiteral("family_members"))
                                                     .select(QStringLiteral("id"))
                                                     .eq(QStringLiteral("family_id"), invitedFamily)
                                                     .eq(QStringLiteral("user_id"), userId)
                                                     .execute());
            QCOMPARE(memberships.size(), 1);
            // A used invite records who used it and when, and is no longer active.
            const auto used = rowOf(QStringLiteral("family_invites"), QStringLiteral("code"), code);
            QCOMPARE(used->value(QStringLiteral("used_by")).toString(), userId);
            QCOMPARE(used->value(QStringLiteral("is_active")).toBool(), false);
            QVERIFY(!used->value(QStringLiteral("used_at")).toString().isEmpty());
        } else if (ownFamily) {
            QVERIFY2(result.has_value(), qPrintable(failure));
            QCOMPARE(result->familyId, ownFamilyId);
            QVERIFY(roleOf(m_cloud, invitedFamily, userId).isEmpty());
        } else {
            // Without any family the sign-in fails with the no-family text and saves no vault
            // record.
            QCOMPARE(failure, QStringLiteral("로그인 실패: ") + kNoFamily);
            QVERIFY(roleOf(m_cloud, invitedFamily, userId).isEmpty());
            QVERIFY(await(pc->vault->loadAccounts()).isEmpty());
        }
    }

    // A family whose owner is recorded only by e-mail becomes the user's at sign-in.
    void ownerByEmailIsRepaired()
    {
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("repair"), &email, &userId);
        QString otherEmail;
        QString otherId;
        auto other = newUser(m_cloud, QStringLiteral("creator"), &otherEmail, &otherId);
        auto service = makeServiceClient(m_cloud);
        // The family names another user as owner_user_id but has the signing-in user's e-mail,
        // upper-cased, as owner_email, and it gives that user no membership.
        const QJsonArray rows = await(service->from(QStringLiteral("families"))
                                          .insert(obj({{QStringLiteral("name"), QStringLiteral("이메일 가족")},
                                                       {QStringLiteral("owner_user_id"), otherId},
                                                       {QStringLiteral("owner_email"), email.toUpper()},
                                                       {QStringLiteral("group_type"), QStringLiteral("family")}}))
                                          .select(QStringLiteral("id"))
                                          .execute());
        const QString familyId = rows.at(0).toObject().value(QStringLiteral("id")).toString();
        QVERIFY(roleOf(m_cloud, familyId, userId).isEmpty());

        auto pc = newPc(QStringLiteral("repair"));
        const auto result = await(pc->controller->_signInEmail(email, kPassword));
        QVERIFY(result.has_value());
        QCOMPARE(result->familyId, familyId);
        // The repair makes the user an admin member, not owner, and rewrites both owner fields;
        // the e-mail is stored in its lower-case form.
        QCOMPARE(roleOf(m_cloud, familyId, userId), QStringLiteral("admin"));
        const auto family = rowOf(QStringLiteral("families"), QStringLiteral("id"), familyId);
        QCOMPARE(family->value(QStringLiteral("owner_user_id")).toString(), userId);
        QCOMPARE(family->value(QStringLiteral("owner_email")).toString(), email);
    }

    // A processing-server account: no family, an assigned key; it is stored and saved.
    void workerAccountIsServerOnly()
    {
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("worker-admin"), &adminEmail, &adminId);
        newFamily(*admin, QStringLiteral("서버 가족"));
        const QString workerEmail = uniqueEmail(QStringLiteral("worker"));
        const QString serverKey = QStringLiteral("pc-key-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        // Made by the worker-account function with the admin's client; the new account's id is
        // read from the response body.
        const BackendFunctionResult created =
            createWorkerAccount(*admin, workerEmail, serverKey, QStringLiteral("거실 PC"));
        QCOMPARE(created.status, 200);
        const QString workerId = created.body.toObject().value(QStringLiteral("user_id")).toString();

        auto pc = newPc(QStringLiteral("worker"));
        // An older key already in settings must be replaced by the one assigned to the account.
        pc->settings->setValue(QStringLiteral("tavlo_pc_server_key"), QStringLiteral("older-key"));
        PcLog::Capture log;
        const auto result = await(pc->controller->_signInEmail(workerEmail, kPassword));
        QVERIFY(result.has_value());
        QVERIFY(result->serverOnly);
        QVERIFY(result->familyId.isEmpty());
        QCOMPARE(pc->settings->value(QStringLiteral("tavlo_pc_server_key")), serverKey);
        QVERIFY(log.contains(QStringLiteral("PC LOGIN ASSIGNED SERVER KEY: ") + serverKey));
        // Its server group is no family of the user's.
        QVERIFY(log.contains(QStringLiteral("PC LOGIN LOAD FAMILY row=null")));

        const QList<PcSavedAccount> accounts = await(pc->vault->loadAccounts());
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().userId, workerId);
        QVERIFY(accounts.first().familyId.isEmpty());
        // The profile the function made gives the PC's name.
        QCOMPARE(accounts.first().displayName, QStringLiteral("거실 PC"));
    }

    // A vault that cannot save: a server-only account still gets in, a family account does not.
    void vaultSaveFailure_data()
    {
        QTest::addColumn<bool>("worker");
        QTest::newRow("server-only account") << true;
        QTest::newRow("family account") << false;
    }

    void vaultSaveFailure()
    {
        QFETCH(bool, worker);
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("locked-admin"), &adminEmail, &adminId);
        newFamily(*admin, QStringLiteral("잠긴 가족"));
        QString email = adminEmail;
        if (worker) {
            email = uniqueEmail(QStringLiteral("locked-worker"));
            const QString serverKey = QStringLiteral("locked-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            QCOMPARE(createWorkerAccount(*admin, email, serverKey).status, 200);
        }

        // The client gets a working keychain store so its session can be kept; only the vault gets
        // the store that refuses writes.
        auto store = std::make_shared<PcKeychainSecureStore>(TestEnvironment::uniqueKeychainService());
        auto client = makeClient(m_cloud, store);
        PcAccountVault vault(*client, std::make_shared<RefusingSecureStore>());
        // A separate settings file for each row.
        PcSettingsStore settings(m_env.path(QStringLiteral("locked-%1.ini").arg(worker)));
        PcLoginController controller(*client, vault, settings);
        PcLog::Capture log;
        std::optional<PcLoginResult> result;
        QString failure;
        try {
            result = await(controller._signInEmail(email, kPassword));
        } catch (const PcError &error) {
            failure = error.message();
        }
        // A server-only account tolerates the failed save and only logs it; a family account fails
        // with the store's message after the sign-in prefix.
        if (worker) {
            QVERIFY2(result.has_value(), qPrintable(failure));
            QVERIFY(result->serverOnly);
            QVERIFY(log.contains(
                QStringLiteral("PC LOGIN SERVER ACCOUNT VAULT SAVE FAIL: secure storage: the keychain is locked")));
        } else {
            QVERIFY(!result.has_value());
            QCOMPARE(failure, QStringLiteral("로그인 실패: secure storage: the keychain is locked"));
        }
    }

    void failuresGiveThePageText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Expected text for a wrong password, for a user with no family and no key, and for blank
        // input.
        QTest::newRow("wrong password") << "wrong"
                                        << "로그인 실패: Invalid login credentials";
        QTest::newRow("no family, no key") << "nofamily" << QString(QStringLiteral("로그인 실패: ") + kNoFamily);
        QTest::newRow("empty input") << "empty"
                                     << "이메일과 비밀번호를 입력해 주세요.";
    }

    void failuresGiveThePageText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("fail"), &email, &userId);
        auto pc = newPc(QStringLiteral("fail-") + kind);
        // "wrong" uses a bad password, "empty" a blank one, and "nofamily" the correct password
        // for a user who has no family.
        const QString password = kind == QLatin1String("wrong")   ? QStringLiteral("not the password")
                                 : kind == QLatin1String("empty") ? QStringLiteral("  ")
                                                                  : kPassword;
        const auto error = failureOf(pc->controller->_signInEmail(email, password));
        QVERIFY(error.has_value());
        QCOMPARE(error->message(), message);
        QVERIFY(!pc->controller->busy());
        // A failed sign-in saves no vault record and no server key.
        QVERIFY(await(pc->vault->loadAccounts()).isEmpty());
        QVERIFY(!pc->settings->contains(QStringLiteral("tavlo_pc_server_key")));
    }

    // Sign-up keeps the typed name in the profile; without a family the setup says so.
    void signUpTouchesProfile()
    {
        auto pc = newPc(QStringLiteral("signup"));
        const QString email = uniqueEmail(QStringLiteral("signup"));
        // Sign-up itself succeeds, since a current user exists afterwards; it is the setup that
        // fails, for lack of a family.
        const auto error = failureOf(pc->controller->_signUpEmail(QStringLiteral(" 새 가족 "), email, kPassword));
        QVERIFY(error.has_value());
        QCOMPARE(error->message(), QStringLiteral("회원가입 실패: ") + kNoFamily);
        const QString userId = pc->client->auth().currentUser()->id;
        const auto profile = rowOf(QStringLiteral("profiles"), QStringLiteral("user_id"), userId);
        // The name is stored trimmed in both the profile row and the user metadata.
        QCOMPARE(profile->value(QStringLiteral("display_name")).toString(), QStringLiteral("새 가족"));
        QCOMPARE(pc->client->auth().currentUser()->userMetadata.value(QStringLiteral("full_name")).toString(),
                 QStringLiteral("새 가족"));
    }

    // The touch never replaces a stored name or avatar; a storage path is signed, a web
    // address is used as it is.
    void profileDisplayAndTouch()
    {
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("profile"), &email, &userId);
        const QString familyId = newFamily(*user, QStringLiteral("프로필 가족"));
        // The avatar is stored under a path that starts with the user's id.
        const QString avatarPath = userId + QStringLiteral("/face.png");
        // Uploads raw bytes with the user's own credentials; the content need not be a real image.
        const BackendHttpReply uploaded =
            await(user->send(QByteArrayLiteral("POST"), QStringLiteral("/storage/v1/object/avatars/") + avatarPath,
                             QString(), {{"Content-Type", "image/png"}}, QByteArrayLiteral("not really a png")));
        QVERIFY2(uploaded.isSuccess(), uploaded.body.constData());
        // The profile row is upserted on user_id, so it exists with a name and an avatar before
        // the touch.
        await(user->from(QStringLiteral("profiles"))
                  .upsert(obj({{QStringLiteral("user_id"), userId},
                               {QStringLiteral("display_name"), QStringLiteral("원래 이름")},
                               {QStringLiteral("avatar_url"), avatarPath}}),
                          QStringLiteral("user_id"))
                  .execute());

        auto pc = newPc(QStringLiteral("profile"));
        // Signs in through auth directly, so the controller's login setup does not run here.
        await(pc->client->auth().signInWithPassword(email, kPassword));
        // The touch offers a different name, but only the provider field is written.
        await(pc->controller->_touchProfileWithoutOverwriting(QStringLiteral("google"), QStringLiteral("다른 이름")));
        auto profile = rowOf(QStringLiteral("profiles"), QStringLiteral("user_id"), userId);
        QCOMPARE(profile->value(QStringLiteral("display_name")).toString(), QStringLiteral("원래 이름"));
        QCOMPARE(profile->value(QStringLiteral("avatar_url")).toString(), avatarPath);
        QCOMPARE(profile->value(QStringLiteral("provider")).toString(), QStringLiteral("google"));

        // A storage path is turned into a signed URL under the backend's sign endpoint, carrying a
        // token.
        const PcProfileDisplay signedDisplay = await(pc->controller->_loadProfileDisplayForCurrentUser());
        QCOMPARE(signedDisplay.displayName, QStringLiteral("원래 이름"));
        QVERIFY2(signedDisplay.avatarUrl.startsWith(m_cloud.backendUrl() +
                                                    QStringLiteral("/storage/v1/object/sign/avatars/")),
                 qPrintable(signedDisplay.avatarUrl));
        QVERIFY(signedDisplay.avatarUrl.contains(QStringLiteral("token=")));
        // The signed address serves the file without any other credentials.
        QNetworkAccessManager plain;
        std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(QUrl(signedDisplay.avatarUrl))));
        await(qCoro(reply.get()).waitForFinished());
        QCOMPARE(reply->readAll(), QByteArrayLiteral("not really a png"));

        const QString web = QStringLiteral("https://cdn.example.com/a.png");
        await(user->from(QStringLiteral("profiles"))
                  .update(obj({{QStringLiteral("avatar_url"), web}}))
                  .eq(QStringLiteral("user_id"), userId)
                  .execute());
        // An absolute web address is returned as it is, without signing.
        QCOMPARE(await(pc->controller->_loadProfileDisplayForCurrentUser()).avatarUrl, web);

        // The vault record takes the profile's name and avatar.
        const auto result = await(pc->controller->_finishLogin());
        QCOMPARE(result->familyId, familyId);
        const QList<PcSavedAccount> accounts = await(pc->vault->loadAccounts());
        QCOMPARE(accounts.first().displayName, QStringLiteral("원래 이름"));
        QCOMPARE(accounts.first().avatarUrl, web);
    }

    // A second start while the setup runs does nothing.
    void setupRunsOnce()
    {
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("once"), &email, &userId);
        const QString familyId = newFamily(*user, QStringLiteral("한 번"));
        auto pc = newPc(QStringLiteral("once"));
        const std::optional<BackendSession> session = await(pc->client->auth().signInWithPassword(email, kPassword));

        // Auth events: a refresh is not a sign-in; a sign-in event runs the whole setup.
        QVERIFY(!await(pc->controller->handleAuthEvent(BackendAuthEvent::TokenRefreshed, session)).has_value());
        QVERIFY(await(pc->vault->loadAccounts()).isEmpty());
        // A SignedIn event runs the whole setup and saves one record.
        QCOMPARE(await(pc->controller->handleAuthEvent(BackendAuthEvent::SignedIn, session))->familyId, familyId);
        QCOMPARE(await(pc->vault->loadAccounts()).size(), 1);

        // The task is started but not awaited yet; finishing() is already true, which shows the
        // first call has begun and is still running.
        auto first = pc->controller->_finishLogin();
        QVERIFY(pc->controller->finishing());
        // A second call while the first is running returns an empty optional right away.
        const auto second = await(pc->controller->_finishLogin());
        QVERIFY(!second.has_value());
        // The first call still completes normally and clears the finishing flag.
        const auto result = await(std::move(first));
        QCOMPARE(result->familyId, familyId);
        QVERIFY(!pc->controller->finishing());

        // Without a signed-in user the setup refuses.
        await(pc->client->auth().signOut());
        // After sign-out the setup fails, and the finishing flag is still cleared.
        const auto error = failureOf(pc->controller->_finishLogin());
        QCOMPARE(error->message(), QStringLiteral("로그인 정보가 없어요."));
        QVERIFY(!pc->controller->finishing());
    }

    void resetMail()
    {
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("reset"), &email, &userId);
        auto pc = newPc(QStringLiteral("reset"));
        // A blank address is rejected before any request is made.
        QCOMPARE(failureOf(pc->controller->_resetPassword(QStringLiteral("  ")))->message(),
                 QStringLiteral("비밀번호를 재설정할 이메일을 입력해 주세요."));
        QSignalSpy toasts(pc->controller.get(), &PcLoginController::toast);
        // A padded upper-case address is accepted; success is reported through one toast.
        await(pc->controller->_resetPassword(QStringLiteral(" ") + email.toUpper()));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("비밀번호 재설정 메일을 보냈어요."));
        // The local cloud writes outgoing mail to this file; the reset mail must be addressed to
        // the account's own address.
        QFile outbox(m_cloud.dataDir() + QStringLiteral("/outbox.jsonl"));
        QVERIFY(outbox.open(QIODevice::ReadOnly));
        QVERIFY(outbox.readAll().contains(email.toUtf8()));
    }

    // Google through the local stand-in's account chooser, joining a family by invite.
    void googleSignInWithInvite()
    {
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("google-admin"), &adminEmail, &adminId);
        const QString familyId = newFamily(*admin, QStringLiteral("구글 가족"));
        const QString code = QStringLiteral("GOOGLE") + QString::number(QDateTime::currentMSecsSinceEpoch());
        await(admin->from(QStringLiteral("family_invites"))
                  .insert(obj({{QStringLiteral("code"), code},
                               {QStringLiteral("family_id"), familyId},
                               {QStringLiteral("is_active"), true}}))
                  .execute());

        auto pc = newPc(QStringLiteral("google"));
        // A browser step that returns a blank code fails the Google sign-in, and busy is cleared
        // afterwards.
        const auto noCode = failureOf(
            pc->controller->_signInGoogle([](QUrl) -> QCoro::Task<QString> { co_return QStringLiteral(" "); }));
        QCOMPARE(noCode->message(), QStringLiteral("구글 로그인 실패: 구글 로그인 콜백에 code가 없어요."));
        QVERIFY(!pc->controller->busy());

        // The browser's part: the stand-in chooser answers with a redirect to the callback.
        const QString email = uniqueEmail(QStringLiteral("google"));
        const QString backendUrl = m_cloud.backendUrl();
        QUrl authorize;
        QUrl callback;
        // Records the authorize URL, follows the account chooser for this e-mail, and returns the
        // code from the callback URL's query. It captures locals by reference, which stay alive
        // until the await below finishes.
        const auto browser = [&](QUrl url) -> QCoro::Task<QString> {
            authorize = url;
            auto picking = pickStandInGoogleAccount(url, backendUrl, email);
            callback = co_await std::move(picking);
            co_return QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
        };

        pc->controller->setInviteCode(code);
        const auto result = await(pc->controller->_signInGoogle(browser));
        QVERIFY(result.has_value());
        const QUrlQuery query(authorize);
        // The authorize URL redirects to the fixed callback on port 3000 and asks Google to show
        // the account chooser.
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:3000/auth/callback"));
        QCOMPARE(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
        QCOMPARE(callback.path(), QStringLiteral("/auth/callback"));
        QCOMPARE(result->familyId, familyId);
        const QString userId = pc->client->auth().currentUser()->id;
        const auto profile = rowOf(QStringLiteral("profiles"), QStringLiteral("user_id"), userId);
        QCOMPARE(profile->value(QStringLiteral("provider")).toString(), QStringLiteral("google"));
        // The saved account keeps the e-mail of the Google account that was chosen.
        QCOMPARE(await(pc->vault->loadAccounts()).first().email, email);
    }
};

QTEST_GUILESS_MAIN(TestPcLoginController)
#include "test_pc_login_controller.moc"
