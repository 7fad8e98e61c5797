/*
 * Drives PcBootDecision's initial login choice against a local backend started once per run, with
 * fault injection turned on. A service-role admin client seeds families, memberships and PC server
 * rows, and each test builds its own settings file, keychain store, client and account vault.
 * After _loadInitialLoginResult runs, the tests check the returned result, the exact sequence of
 * captured "PC BOOT" log lines, the stored server key setting and the vault contents. Fault rules
 * are set on the backend to make single endpoints return 500 and are cleared after every test
 * function.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "test_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QUuid>

using namespace BackendTestSupport;

namespace {

QString newKey(const QString &tag)
{
    // The random UUID suffix keeps each key distinct across rows and runs that share one backend,
    // so a key from an earlier row can never match.
    return QStringLiteral("pc_server_test_%1_%2").arg(tag, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

} // namespace

class TestPcBootDecision : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_admin; // service role: writes rows past row-level security

    // Returns the generated id of the inserted row, read back through select().
    // server_for_family_id is sent only when servedFamily is non-empty.
    QString insertFamily(const QString &name, const QString &groupType, const QString &servedFamily = QString())
    {
        QJsonObject row{{QStringLiteral("name"), name}, {QStringLiteral("group_type"), groupType}};
        if (!servedFamily.isEmpty())
            row.insert(QStringLiteral("server_for_family_id"), servedFamily);
        const QJsonArray rows = await(m_admin->from(QStringLiteral("families")).insert(row).select().execute());
        return rows.at(0).toObject().value(QStringLiteral("id")).toString();
    }

    // created_at is set explicitly so that the rows control which membership counts as newest.
    void insertMembership(const QString &familyId, const QString &userId, const QString &createdAt)
    {
        const QJsonObject row{{QStringLiteral("family_id"), familyId},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("role"), QStringLiteral("member")},
                              {QStringLiteral("created_at"), createdAt}};
        await(m_admin->from(QStringLiteral("family_members")).insert(row).execute());
    }

    // Ties the key to one family and to the user's email.
    void insertServer(const QString &key, const QString &familyId, const QString &email)
    {
        const QJsonObject row{{QStringLiteral("server_key"), key},
                              {QStringLiteral("server_name"), QStringLiteral("테스트 PC")},
                              {QStringLiteral("family_id"), familyId},
                              {QStringLiteral("assigned_email"), email}};
        await(m_admin->from(QStringLiteral("pc_servers")).insert(row).execute());
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Needed for setFaultRules to take effect; QVERIFY2 stops the whole run with the fixture's
        // error text if the backend does not start.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_admin = makeServiceClient(m_cloud);
    }

    // Runs after every test function so that a 500 rule injected by one test cannot leak into the
    // next.
    void cleanup() { setFaultRules(m_cloud.backendUrl(), {}); }

    void decision_data()
    {
        // The text before '@' is the group_type and the text after it is the membership
        // created_at.
        QTest::addColumn<QStringList>("families"); // "family@<created_at>" or "server@<created_at>", in insert order
        QTest::addColumn<bool>("assignedKey");
        QTest::addColumn<QString>("storedKeyBefore");
        QTest::addColumn<int>("expectedFamily"); // index into families; -1 none
        QTest::addColumn<bool>("serverOnly");
        QTest::addColumn<bool>("nothing");

        // June is the newest of the three memberships and was inserted second, so the expected
        // index is 1, not the last one inserted.
        QTest::newRow("several families: newest membership")
            << QStringList{"family@2024-01-01T00:00:00Z", "family@2024-06-01T00:00:00Z", "family@2024-03-01T00:00:00Z"}
            << false << QString() << 1 << false << false;
        QTest::newRow("newer server group ignored")
            << QStringList{"family@2024-01-01T00:00:00Z", "server@2024-06-01T00:00:00Z"} << false << QString() << 0
            << false << false;
        QTest::newRow("only server groups and a key: server only")
            << QStringList{"server@2024-01-01T00:00:00Z"} << true << QString() << -1 << true << false;
        QTest::newRow("only server groups, no key: nothing")
            << QStringList{"server@2024-01-01T00:00:00Z"} << false << QString() << -1 << false << true;
        QTest::newRow("family and key: family, key stored")
            << QStringList{"family@2024-01-01T00:00:00Z"} << true << "old-key" << 0 << false << false;
        QTest::newRow("no key leaves the stored key")
            << QStringList{"family@2024-01-01T00:00:00Z"} << false << "old-key" << 0 << false << false;
    }

    void decision()
    {
        QFETCH(QStringList, families);
        QFETCH(bool, assignedKey);
        QFETCH(QString, storedKeyBefore);
        QFETCH(int, expectedFamily);
        QFETCH(bool, serverOnly);
        QFETCH(bool, nothing);

        // Each row gets a fresh settings file, so a key stored by one row cannot reach another.
        TestEnvironment env;
        PcSettingsStore settings(env.settingsFile());
        if (!storedKeyBefore.isEmpty())
            settings.setValue(QStringLiteral("tavlo_pc_server_key"), storedKeyBefore);
        auto store = std::make_shared<PcKeychainSecureStore>(TestEnvironment::uniqueKeychainService());
        auto client = makeClient(m_cloud, store);
        await(client->initialize());
        PcAccountVault vault(*client, store);

        const BackendSession session = signUpNewUser(*client, QStringLiteral("boot"));
        const BackendUser user = session.user;
        QStringList familyIds;
        QString served;
        for (const QString &entry : families) {
            // For example, "server@2024-06-01T00:00:00Z" gives type "server" and, further down,
            // created_at "2024-06-01T00:00:00Z".
            const QString type = entry.section(QLatin1Char('@'), 0, 0);
            // A server group points at the first family-type group inserted before it. If no such
            // group was inserted yet, served is empty and the server group gets no link.
            const QString id = insertFamily(QStringLiteral("가족 ") + QString::number(familyIds.size()), type,
                                            type == QLatin1String("server") ? served : QString());
            if (type == QLatin1String("family") && served.isEmpty())
                served = id;
            familyIds.append(id);
            insertMembership(id, user.id, entry.section(QLatin1Char('@'), 1));
        }
        const QString key = newKey(QStringLiteral("boot"));
        // With no family-type group, as in the server-only rows, the key is attached to a new
        // "served" family that the user is not a member of.
        if (assignedKey)
            insertServer(key, served.isEmpty() ? insertFamily(QStringLiteral("served"), QStringLiteral("family"))
                                               : served,
                         user.email);

        // Only lines logged while this capture exists are collected.
        PcLog::Capture capture;
        PcBootDecision boot(*client, vault, settings);
        const std::optional<PcLoginResult> result = await(boot._loadInitialLoginResult());

        const QString familyId = expectedFamily >= 0 ? familyIds.at(expectedFamily) : QString();
        const QString serverKey = assignedKey ? key : QString();
        QStringList expectedLines{QStringLiteral("PC BOOT USER EMAIL: ") + user.email,
                                  QStringLiteral("PC BOOT USER ID: ") + user.id};
        if (assignedKey)
            expectedLines.prepend(QStringLiteral("PC BOOT SERVER KEY FOUND: ") + key);
        const QStringList bootLines = capture.lines().filter(QStringLiteral("PC BOOT "));
        QCOMPARE(bootLines.mid(0, expectedLines.size()), expectedLines);
        // For example, in the "family and key" row expectedLines holds 3 lines, so the family-row
        // line is bootLines[3] and the rest are compared from index 4. value() returns an empty
        // string if the line is missing, so the comparison fails instead of crashing.
        const QString rowLine = bootLines.value(expectedLines.size());
        if (expectedFamily >= 0)
            QCOMPARE(rowLine, QStringLiteral("PC BOOT FAMILY ROW: {\"families\":{\"group_type\":\"family\"},"
                                             "\"family_id\":\"") +
                                  familyId + QStringLiteral("\"}"));
        else
            QCOMPARE(rowLine, QStringLiteral("PC BOOT FAMILY ROW: null"));
        QStringList rest{QStringLiteral("PC BOOT FAMILY ID: ") + familyId, QStringLiteral("PC BOOT SERVER KEY: ") + serverKey};
        if (serverOnly)
            rest << QStringLiteral("PC BOOT SERVER ONLY USER EMAIL: ") + user.email
                 << QStringLiteral("PC BOOT SERVER ONLY KEY: ") + key;
        if (nothing)
            rest << QStringLiteral("PC BOOT FAIL: familyId도 serverKey도 없습니다.");
        // This is an exact comparison, so any extra or reordered PC BOOT line after the family row
        // fails the row.
        QCOMPARE(bootLines.mid(expectedLines.size() + 1), rest);

        // An assigned key overwrites the stored one; otherwise the earlier value, or no value at
        // all, must stay.
        QCOMPARE(settings.value(QStringLiteral("tavlo_pc_server_key")), assignedKey ? key : storedKeyBefore);
        const QList<PcSavedAccount> saved = await(vault.loadAccounts());
        if (nothing) {
            QVERIFY(!result);
            QVERIFY(saved.isEmpty());
        } else {
            QVERIFY(result);
            QCOMPARE(result->familyId, familyId);
            QCOMPARE(result->serverOnly, serverOnly);
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.at(0).userId, user.id);
            QCOMPARE(saved.at(0).familyId, familyId);
            // Compared with the client's current session, not the sign-up session, because the
            // stored token has to be the one the client now holds.
            QCOMPARE(saved.at(0).refreshToken, client->auth().currentSession()->refreshToken);
            QCOMPARE(await(vault.loadActiveUserId()), user.id);
        }

        // No token in the settings file or in any line.
        settings.sync();
        QFile file(settings.filePath());
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // Both the sign-up tokens and the current tokens are checked, in case they differ. Every
        // captured line is checked, not only the PC BOOT lines.
        for (const QString &secret : {session.refreshToken, session.accessToken,
                                      client->auth().currentSession()->refreshToken,
                                      client->auth().currentSession()->accessToken}) {
            QVERIFY(!text.contains(secret.toUtf8()));
            for (const QString &line : capture.lines())
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        // Removes the vault account and the client's session entry from the keychain so that no
        // entries are left behind.
        await(vault.remove(user.id));
        await(store->remove(BackendAuth::kSessionKey));
    }

    void noSessionAndNoSavedAccountGivesNothing()
    {
        TestEnvironment env;
        PcSettingsStore settings(env.settingsFile());
        auto store = std::make_shared<PcKeychainSecureStore>(TestEnvironment::uniqueKeychainService());
        auto client = makeClient(m_cloud, store);
        await(client->initialize());
        PcAccountVault vault(*client, store);
        PcLog::Capture capture;
        PcBootDecision boot(*client, vault, settings);
        // With no sign-up there is no session and the vault is empty, so boot returns nothing and
        // logs no PC BOOT line at all.
        QVERIFY(!await(boot._loadInitialLoginResult()));
        QVERIFY(capture.lines().filter(QStringLiteral("PC BOOT")).isEmpty());
    }

    // A run without the client's own session boots on the vault's last active account.
    void vaultAccountRestoredWhenTheClientHasNoSession()
    {
        TestEnvironment env;
        PcSettingsStore settings(env.settingsFile());
        const QString service = TestEnvironment::uniqueKeychainService();
        auto store = std::make_shared<PcKeychainSecureStore>(service);
        BackendUser user;
        QString familyId;
        {
            auto client = makeClient(m_cloud, store);
            await(client->initialize());
            PcAccountVault vault(*client, store);
            user = signUpNewUser(*client, QStringLiteral("restore-boot")).user;
            familyId = insertFamily(QStringLiteral("복원 가족"), QStringLiteral("family"));
            insertMembership(familyId, user.id, QStringLiteral("2024-01-01T00:00:00Z"));
            // Saves the session into the vault under this family; removing kSessionKey next leaves
            // the vault copy as the only stored credential.
            await(vault.saveCurrentSession(familyId));
            await(store->remove(BackendAuth::kSessionKey));
        }
        // This second client uses the same keychain service, so it sees the vault entry but not
        // the removed session.
        auto client = makeClient(m_cloud, store);
        await(client->initialize());
        QVERIFY(!client->auth().currentUser());
        PcAccountVault vault(*client, store);
        PcBootDecision boot(*client, vault, settings);
        const auto result = await(boot._loadInitialLoginResult());
        QVERIFY(result);
        // false is serverOnly. After boot the client is signed in as the saved user.
        QCOMPARE(*result, (PcLoginResult{familyId, false}));
        QCOMPARE(client->auth().currentUser()->id, user.id);
        await(vault.remove(user.id));
        await(store->remove(BackendAuth::kSessionKey));
    }

    void serverKeyFailureIsLoggedAndFamilyQueryFailureFails()
    {
        TestEnvironment env;
        PcSettingsStore settings(env.settingsFile());
        settings.setValue(QStringLiteral("tavlo_pc_server_key"), QStringLiteral("kept"));
        auto store = std::make_shared<PcKeychainSecureStore>(TestEnvironment::uniqueKeychainService());
        auto client = makeClient(m_cloud, store);
        await(client->initialize());
        PcAccountVault vault(*client, store);
        const BackendUser user = signUpNewUser(*client, QStringLiteral("boot-fail")).user;
        const QString familyId = insertFamily(QStringLiteral("실패 가족"), QStringLiteral("family"));
        insertMembership(familyId, user.id, QStringLiteral("2024-01-01T00:00:00Z"));
        PcBootDecision boot(*client, vault, settings);

        // Only the key RPC fails here, with the message in its body.
        setFaultRules(m_cloud.backendUrl(),
                      {QJsonObject{{"path", "/rest/v1/rpc/get_assigned_pc_server_key"}, {"action", "status"},
                                   {"status", 500}, {"body", R"({"message":"procedure exploded"})"}}});
        PcLog::Capture capture;
        const auto result = await(boot._loadInitialLoginResult());
        QVERIFY(capture.contains(QStringLiteral("PC BOOT SERVER KEY CHECK FAIL: procedure exploded")));
        // The key line is still logged, with an empty key, and boot goes on to choose the family.
        QVERIFY(capture.contains(QStringLiteral("PC BOOT SERVER KEY: ")));
        QCOMPARE(result, (std::optional<PcLoginResult>(PcLoginResult{familyId, false})));
        // A failed key check leaves the stored key unchanged.
        QCOMPARE(settings.value(QStringLiteral("tavlo_pc_server_key")), QStringLiteral("kept"));

        setFaultRules(m_cloud.backendUrl(), {QJsonObject{{"path", "/rest/v1/family_members"}, {"action", "status"},
                                                         {"status", 500}, {"body", R"({"message":"table gone"})"}}});
        // Cleared so that lines from the first run cannot satisfy the check below.
        capture.clear();
        // failureOf yields the failure of the request, and the test expects it to be set. The
        // failure carries the backend message.
        const auto failure = failureOf(boot._loadInitialLoginResult());
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("table gone"));
        // The email line is missing, so boot stopped before logging the user details.
        QVERIFY(!capture.contains(QStringLiteral("PC BOOT USER EMAIL: ")));
        await(vault.remove(user.id));
        await(store->remove(BackendAuth::kSessionKey));
    }
};

// Runs the test class with a non-GUI application. The moc include is needed because a Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPcBootDecision)
#include "test_pc_boot_decision.moc"
