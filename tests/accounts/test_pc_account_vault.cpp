/*
 * Tests PcAccountVault and its saved-account record PcSavedAccount against a local backend that
 * initTestCase starts once, with fault injection enabled. Each test builds a VaultRig, which joins
 * a backend client and a vault over one keychain service. The rig reads and writes raw keychain
 * entries to set up or inspect the stored JSON list, and removes its keys when destroyed.
 * Data-driven tests pair a _data function, which fills QTest rows, with a body that fetches them.
 * cleanup() clears fault rules after each test, and PcLog::Capture lines show which path the vault
 * took and that no token was logged.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_saved_account.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_log.h"
#include "core/pc_time.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace BackendTestSupport;

namespace {

// The keychain key where the tests expect the vault to set aside stored text it could not read.
// The rig removes it together with the vault's own keys.
const QString kUnreadableKey = QStringLiteral("tavlo_pc_saved_accounts_v1.unreadable");

// A backend client and a vault sharing one private keychain service, as the program has them.
struct VaultRig
{
    // The same store goes to both the client (through makeClient) and the vault, so both see the
    // same keychain entries.
    std::shared_ptr<PcKeychainSecureStore> store;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<PcAccountVault> vault;
    bool cleanUp = true; // false: the stored state stays for a rig of the next "run"

    // By default each rig gets a unique service, so tests don't see each other's entries.
    // restoreLastActive passes one service to two rigs in turn to act out two runs.
    explicit VaultRig(const LocalCloudFixture &cloud, const QString &service = TestEnvironment::uniqueKeychainService())
        : store(std::make_shared<PcKeychainSecureStore>(service))
        , client(makeClient(cloud, store))
        , vault(std::make_unique<PcAccountVault>(*client, store))
    {
        await(client->initialize());
    }

    ~VaultRig()
    {
        // The vault is built from *client, so it is destroyed first. Both go before the keys are
        // removed, so nothing writes again afterwards.
        vault.reset();
        client.reset();
        if (!cleanUp)
            return;
        // Removes the account list, the active id, the set-aside copy and the client's own
        // session.
        for (const QString &key : {PcAccountVault::kAccountsKey, PcAccountVault::kActiveUserIdKey, kUnreadableKey,
                                   BackendAuth::kSessionKey}) {
            // Errors are swallowed here so the destructor never throws while a test is unwinding.
            try {
                await(store->remove(key));
            } catch (const PcError &) {
                // a test that broke the keychain already failed
            }
        }
    }

    QString raw(const QString &key = PcAccountVault::kAccountsKey) { return await(store->read(key)); }
    void setRaw(const QString &value, const QString &key = PcAccountVault::kAccountsKey)
    {
        await(store->write(key, value));
    }
    // Invalid JSON, or JSON that is not an array, gives an empty array, because
    // QJsonDocument::array() returns one for any non-array document.
    QJsonArray rawArray() { return QJsonDocument::fromJson(raw().toUtf8()).array(); }
    QString activeId() { return raw(PcAccountVault::kActiveUserIdKey); }
    // Reads through the vault rather than raw, so the result shows loadAccounts' order and
    // filtering.
    QList<PcSavedAccount> accounts() { return await(vault->loadAccounts()); }
    QStringList accountIds()
    {
        QStringList ids;
        for (const PcSavedAccount &account : accounts())
            ids.append(account.userId);
        return ids;
    }
    std::optional<PcSavedAccount> account(const QString &userId)
    {
        for (const PcSavedAccount &account : accounts())
            if (account.userId == userId)
                return account;
        return std::nullopt;
    }

    // Signs a new user in on the client and saves it; returns the user.
    BackendUser signUpAndSave(const QString &tag, const QString &familyId = QString(), const QJsonObject &metadata = {})
    {
        // signUpNewUser leaves the new user signed in on the client, and saveCurrentSession stores
        // whatever session the client holds.
        const BackendSession session = signUpNewUser(*client, tag, metadata);
        await(vault->saveCurrentSession(familyId));
        return session.user;
    }
};

// Builds one compact stored record by hand. A null updatedAt leaves out the updated_at key, unlike
// an empty string, which tests records that have no time.
QString record(const QString &userId, const QString &token, const QString &updatedAt,
               const QString &email = QStringLiteral("a@example.com"))
{
    QJsonObject object{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("display_name"), QStringLiteral("이름")},
                       {QStringLiteral("avatar_url"), QString()},
                       {QStringLiteral("family_id"), QStringLiteral("fam")},
                       {QStringLiteral("refresh_token"), token}};
    if (!updatedAt.isNull())
        object.insert(QStringLiteral("updated_at"), updatedAt);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Joins the texts as they are into a JSON array, so elements can be any JSON text, such as "1" or
// "null".
QString list(const QStringList &records)
{
    return QLatin1Char('[') + records.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Gives the static resolve functions a user to work on with no backend involved. The id is fixed
// because only the e-mail and metadata matter to them.
BackendUser userWith(const QString &email, const QJsonObject &metadata)
{
    BackendUser user;
    user.id = QStringLiteral("u1");
    user.email = email;
    user.userMetadata = metadata;
    return user;
}

// Used where the number of matching log lines matters, not just whether one exists.
QStringList linesStartingWith(const PcLog::Capture &capture, const QString &prefix)
{
    QStringList hits;
    for (const QString &line : capture.lines())
        if (line.startsWith(prefix))
            hits.append(line);
    return hits;
}

} // namespace

class TestPcAccountVault : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;

    // Each rule is sent as it is to the local backend. Rules in this file name a path, an action
    // such as "status" or "reset", and optionally a status and a body.
    void setFaults(const QList<QJsonObject> &rules) { setFaultRules(m_cloud.backendUrl(), rules); }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        options.testFaults = true;
        // If the local cloud cannot start, the whole test case aborts with the fixture's error
        // text.
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
    }

    // QTest calls this after every test function and every data row, so an injected fault never
    // lasts past its own test.
    void cleanup() { setFaults({}); }

    // ---- the record ------------------------------------------------------------------------

    void savedAccountFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QDateTime>("updatedAt");

        const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        // Surrounding spaces are trimmed from the text fields, and the milliseconds of the time
        // survive.
        QTest::newRow("texts trimmed, UTC time")
            << R"({"user_id":" u1 ","email":" a@b.c ","family_id":" f ","refresh_token":" t ","updated_at":"2024-03-07T01:02:03.004Z"})"
            << "u1" << "a@b.c" << "f" << "t" << QDateTime(QDate(2024, 3, 7), QTime(1, 2, 3, 4), Qt::UTC);
        // 10:02:03 at +09:00 is 01:02:03 UTC, so the parsed time comes out in UTC.
        QTest::newRow("offset converted to UTC")
            << R"({"user_id":"u1","refresh_token":"t","updated_at":"2024-03-07T10:02:03+09:00"})" << "u1" << ""
            << "" << "t" << QDateTime(QDate(2024, 3, 7), QTime(1, 2, 3), Qt::UTC);
        // Missing keys give empty strings, and a missing time becomes zero seconds since the epoch
        // in UTC.
        QTest::newRow("missing values empty, no time is the epoch") << R"({})" << "" << "" << "" << "" << epoch;
        QTest::newRow("unparsable time is the epoch")
            << R"({"user_id":"u1","refresh_token":"t","updated_at":"yesterday"})" << "u1" << "" << "" << "t" << epoch;
        // The number 42 reads as "42", and a null email reads as empty.
        QTest::newRow("numbers and nulls read as text")
            << R"({"user_id":42,"email":null,"family_id":7,"refresh_token":"t","updated_at":null})" << "42" << ""
            << "7" << "t" << epoch;
    }

    void savedAccountFromJson()
    {
        QFETCH(QString, json);
        QFETCH(QString, userId);
        QFETCH(QString, email);
        QFETCH(QString, familyId);
        QFETCH(QString, token);
        QFETCH(QDateTime, updatedAt);
        const PcSavedAccount account = PcSavedAccount::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(account.userId, userId);
        QCOMPARE(account.email, email);
        QCOMPARE(account.familyId, familyId);
        QCOMPARE(account.refreshToken, token);
        QCOMPARE(account.updatedAt, updatedAt);
    }

    void savedAccountToJsonAndCopyWith()
    {
        PcSavedAccount account;
        account.userId = QStringLiteral("u1");
        account.email = QStringLiteral("a@b.c");
        account.displayName = QStringLiteral("별·달 아빠");
        account.avatarUrl = QStringLiteral("https://x/a.png");
        account.familyId = QStringLiteral("f1");
        account.refreshToken = QStringLiteral("t1");
        // QTimeZone(9 * 3600) is UTC+9. So 10:02:03.004 there must be written as
        // 2024-03-07T01:02:03.004Z.
        account.updatedAt = QDateTime(QDate(2024, 3, 7), QTime(10, 2, 3, 4), QTimeZone(9 * 3600));

        const QJsonObject json = account.toJson();
        // Seven keys: user_id, email, display_name, avatar_url, family_id, refresh_token and
        // updated_at.
        QCOMPARE(json.keys().size(), 7);
        QCOMPARE(json.value(QStringLiteral("updated_at")).toString(), QStringLiteral("2024-03-07T01:02:03.004Z"));
        const PcSavedAccount back = PcSavedAccount::fromJson(json);
        // A record read back from its own JSON writes the same JSON again.
        QCOMPARE(back.toJson(), json);
        QCOMPARE(back.displayName, account.displayName);

        const QDateTime later = QDateTime::currentDateTimeUtc();
        // From the checks below, the arguments are email, refresh token, updatedAt and userId in
        // that order. Every other field is carried over.
        const PcSavedAccount copy = account.copyWith(QStringLiteral("n@b.c"), QStringLiteral("t2"), later,
                                                     QStringLiteral("u2"));
        QCOMPARE(copy.email, QStringLiteral("n@b.c"));
        QCOMPARE(copy.refreshToken, QStringLiteral("t2"));
        QCOMPARE(copy.updatedAt, later);
        QCOMPARE(copy.userId, QStringLiteral("u2"));
        QCOMPARE(copy.displayName, account.displayName);
        QCOMPARE(copy.avatarUrl, account.avatarUrl);
        QCOMPARE(copy.familyId, account.familyId);
        // With no arguments, copyWith keeps every field.
        QCOMPARE(account.copyWith().toJson(), json);
    }

    // ---- names and avatars of a saved session ---------------------------------------------

    void resolveDisplayName_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QJsonObject>("metadata");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");

        // The expected order is: given name, then display_name, full_name, name, the part of the
        // e-mail before "@", and finally a fixed fallback. Each result is trimmed.
        const QJsonObject all{{QStringLiteral("display_name"), QStringLiteral(" 표시 ")},
                              {QStringLiteral("full_name"), QStringLiteral("전체")},
                              {QStringLiteral("name"), QStringLiteral("이름")}};
        QTest::newRow("given name wins") << "a@b.c" << all << " 주어진 " << "주어진";
        QTest::newRow("blank given name ignored") << "a@b.c" << all << "  " << "표시";
        QTest::newRow("full_name before name")
            << "a@b.c" << QJsonObject{{"full_name", "전체"}, {"name", "이름"}} << "" << "전체";
        QTest::newRow("name") << "a@b.c" << QJsonObject{{"name", "이름"}} << "" << "이름";
        QTest::newRow("none: e-mail before @") << "mom.kim@b.c" << QJsonObject{} << "" << "mom.kim";
        QTest::newRow("no e-mail either") << "" << QJsonObject{} << "" << "TA:VLO 가족";
        // A key that is present but blank ends the search. The result is the fallback, not the
        // later "name" or the e-mail.
        QTest::newRow("present but blank gives the fallback")
            << "a@b.c" << QJsonObject{{"display_name", " "}, {"name", "이름"}} << "" << "TA:VLO 가족";
        // A null value counts as missing, so the search moves on to "name".
        QTest::newRow("null counts as missing")
            << "a@b.c" << QJsonObject{{"display_name", QJsonValue::Null}, {"name", "이름"}} << "" << "이름";
        // A number such as 7 is read as the text "7".
        QTest::newRow("number as text") << "a@b.c" << QJsonObject{{"name", 7}} << "" << "7";
    }

    void resolveDisplayName()
    {
        QFETCH(QString, email);
        QFETCH(QJsonObject, metadata);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(PcAccountVault::resolveDisplayName(userWith(email, metadata), given), expected);
    }

    void resolveAvatarUrl_data()
    {
        QTest::addColumn<QJsonObject>("metadata");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        // A given URL is trimmed and wins. Otherwise avatar_url comes before picture, and with
        // neither the result is empty.
        QTest::newRow("given wins") << QJsonObject{{"avatar_url", "m"}} << " g " << "g";
        QTest::newRow("avatar_url before picture") << QJsonObject{{"avatar_url", " m "}, {"picture", "p"}} << ""
                                                   << "m";
        QTest::newRow("picture") << QJsonObject{{"picture", "p"}} << "" << "p";
        QTest::newRow("none") << QJsonObject{} << "" << "";
    }

    void resolveAvatarUrl()
    {
        QFETCH(QJsonObject, metadata);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(PcAccountVault::resolveAvatarUrl(userWith(QStringLiteral("a@b.c"), metadata), given), expected);
    }

    void isDeadLoginError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dead");
        // Refresh-token reuse or revocation, expired sessions, JWT errors and empty setSession
        // results count as dead. Network and server errors do not.
        QTest::newRow("reused") << "Invalid Refresh Token: Already Used" << true;
        QTest::newRow("revoked") << "Invalid Refresh Token: Refresh Token Not Found" << true;
        QTest::newRow("code") << "refresh_token_already_used" << true;
        QTest::newRow("expired") << "Session Expired" << true;
        // Mixed case such as "JwT" must still match, so the check ignores case.
        QTest::newRow("jwt any case") << "invalid JwT: bad signature" << true;
        QTest::newRow("null session") << "setSession returned null session" << true;
        QTest::newRow("empty token") << "setSession returned EMPTY refresh token" << true;
        QTest::newRow("network") << "Connection refused" << false;
        QTest::newRow("server error") << "backend answered HTTP 500" << false;
    }

    void isDeadLoginError()
    {
        QFETCH(QString, text);
        QFETCH(bool, dead);
        QCOMPARE(PcAccountVault::isDeadLoginError(text), dead);
    }

    // ---- the stored list --------------------------------------------------------------------

    void loadAccountsReadsTolerantly_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");

        // A null row means the key is never written at all. An empty row would write an empty
        // string instead.
        QTest::newRow("missing") << QString() << QStringList{};
        QTest::newRow("blank") << QStringLiteral("  ") << QStringList{};
        QTest::newRow("not JSON") << QStringLiteral("[{\"user_id\":") << QStringList{};
        // A single object instead of an array yields no accounts.
        QTest::newRow("an object, not an array") << record("u1", "t1", "2024-01-01T00:00:00Z") << QStringList{};
        // Sorted by updatedAt, newest first. A record without a time reads as the epoch, so it
        // sorts last.
        QTest::newRow("newest first, no time last")
            << list({record("old", "t", "2024-01-01T00:00:00Z"), record("none", "t", QString()),
                     record("new", "t", "2024-06-01T00:00:00Z")})
            << QStringList{"new", "old", "none"};
        // Skipped here: non-objects, an empty user id and a blank refresh token. The id " u2 " is
        // kept once trimmed to u2.
        QTest::newRow("elements that are no usable record are skipped")
            << list({"1", "\"x\"", "null", record("", "t", "2024-01-01T00:00:00Z"),
                     record("u1", " ", "2024-01-01T00:00:00Z"), record(" u2 ", "t", "2024-01-01T00:00:00Z")})
            << QStringList{"u2"};
    }

    void loadAccountsReadsTolerantly()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        VaultRig rig(m_cloud);
        if (!stored.isNull())
            rig.setRaw(stored);
        QCOMPARE(rig.accountIds(), ids);
    }

    // Any write keeps one record per user id, newest first; unreadable content is set aside.
    void writeKeepsOneRecordPerUser_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected"); // "id:token", in stored order
        QTest::addColumn<bool>("setAside");

        // When the same id appears twice, the record with the later updatedAt is kept, whatever
        // its position.
        QTest::newRow("later and newer replaces")
            << list({record("u1", "old", "2024-01-01T00:00:00Z"), record("u1", "new", "2024-02-01T00:00:00Z")})
            << QStringList{"u1:new"} << false;
        QTest::newRow("later but older loses")
            << list({record("u1", "new", "2024-02-01T00:00:00Z"), record("u1", "old", "2024-01-01T00:00:00Z")})
            << QStringList{"u1:new"} << false;
        // On a tie, the earlier record in the list stays.
        QTest::newRow("equal times: the first stays")
            << list({record("u1", "first", "2024-02-01T00:00:00Z"), record("u1", "second", "2024-02-01T00:00:00Z")})
            << QStringList{"u1:first"} << false;
        // " u1" and "u1 " are the same user, so the March record b wins. It then sorts ahead of
        // u2's February record.
        QTest::newRow("ids compared trimmed")
            << list({record(" u1", "a", "2024-01-01T00:00:00Z"), record("u1 ", "b", "2024-03-01T00:00:00Z"),
                     record("u2", "c", "2024-02-01T00:00:00Z")})
            << QStringList{"u1:b", "u2:c"} << false;
        // Duplicates are found by user id only. Two ids that share an e-mail both stay, newest
        // first.
        QTest::newRow("same e-mail, other user: both stay")
            << list({record("u1", "a", "2024-01-01T00:00:00Z", "same@x.y"),
                     record("u2", "b", "2024-02-01T00:00:00Z", "same@x.y")})
            << QStringList{"u2:b", "u1:a"} << false;
        // Broken JSON is replaced by an empty list. The original text is copied, unchanged, to
        // kUnreadableKey.
        QTest::newRow("broken JSON replaced, kept aside") << QStringLiteral("[{\"user_id\":\"u1\",") << QStringList{}
                                                          << true;
        // Dropping even one bad element, such as "17", counts as unreadable, so the whole original
        // text is set aside.
        QTest::newRow("unusable elements dropped, kept aside")
            << list({"17", record("u1", "a", "2024-01-01T00:00:00Z")}) << QStringList{"u1:a"} << true;
    }

    void writeKeepsOneRecordPerUser()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        QFETCH(bool, setAside);
        VaultRig rig(m_cloud);
        rig.setRaw(stored);
        PcLog::Capture capture;

        // Removing an id that isn't stored changes nothing in the list. Here it only makes the
        // vault rewrite the list.
        await(rig.vault->remove(QStringLiteral("nobody")));

        QStringList written;
        for (const QJsonValue &value : rig.rawArray()) {
            const QJsonObject object = value.toObject();
            // Every written record carries all seven keys, even when the stored one lacked some.
            QCOMPARE(object.keys().size(), 7);
            written.append(object.value(QStringLiteral("user_id")).toString() + QLatin1Char(':') +
                           object.value(QStringLiteral("refresh_token")).toString());
        }
        QCOMPARE(written, expected);
        // Without a set-aside copy the key is expected to read as a null QString.
        QCOMPARE(rig.raw(kUnreadableKey), setAside ? stored : QString());
        QCOMPARE(capture.contains(QStringLiteral("VAULT SAVED ACCOUNTS UNREADABLE KEPT AS: ")), setAside);
    }

    // ---- saving -----------------------------------------------------------------------------

    void saveCurrentSessionKeepsOneNewestRecord()
    {
        VaultRig rig(m_cloud);
        PcLog::Capture capture;
        // The first user is saved under fam-1. Its record is compared later to show that saving
        // again moves it to the front.
        const BackendUser first = rig.signUpAndSave(QStringLiteral("first"), QStringLiteral("fam-1"));
        const BackendSession second =
            signUpNewUser(*rig.client, QStringLiteral("second"), QJsonObject{{"full_name", "둘째"}, {"picture", "p"}});
        // The family id is given with spaces around it, and is expected back trimmed as "fam-2".
        await(rig.vault->saveCurrentSession(QStringLiteral(" fam-2 ")));
        QCOMPARE(rig.accountIds(), (QStringList{second.user.id, first.id}));
        const PcSavedAccount saved = *rig.account(second.user.id);
        QCOMPARE(saved.email, second.user.email);
        // With no given name or avatar, the display name comes from the full_name metadata and the
        // avatar from picture.
        QCOMPARE(saved.displayName, QStringLiteral("둘째"));
        QCOMPARE(saved.avatarUrl, QStringLiteral("p"));
        QCOMPARE(saved.familyId, QStringLiteral("fam-2"));
        QCOMPARE(saved.refreshToken, rig.client->auth().currentSession()->refreshToken);
        QCOMPARE(rig.activeId(), second.user.id);
        // The OK line logs email/id/family and whether a refresh came first. It never logs the
        // token.
        QVERIFY(capture.contains(QStringLiteral("VAULT SAVE SESSION OK: ") + second.user.email + QLatin1Char('/') +
                                 second.user.id + QStringLiteral("/fam-2 refreshBeforeSave=false")));

        // The first user again: still one record each, that one in front, with the given profile.
        await(rig.client->auth().signInWithPassword(first.email, kPassword));
        // The arguments are family id, display name and avatar URL. The given name and avatar win
        // over metadata.
        await(rig.vault->saveCurrentSession(QStringLiteral("fam-1b"), QStringLiteral("엄마"), QStringLiteral("a.png")));
        // Saving again gives the first user the newest updatedAt, so it moves to the front while
        // still having one record.
        QCOMPARE(rig.accountIds(), (QStringList{first.id, second.user.id}));
        const PcSavedAccount again = *rig.account(first.id);
        QCOMPARE(again.displayName, QStringLiteral("엄마"));
        QCOMPARE(again.avatarUrl, QStringLiteral("a.png"));
        QCOMPARE(again.familyId, QStringLiteral("fam-1b"));
        QVERIFY(again.updatedAt > saved.updatedAt);
        QCOMPARE(rig.activeId(), first.id);
    }

    void saveCurrentSessionRefreshesFirstWhenAsked()
    {
        VaultRig rig(m_cloud);
        PcLog::Capture capture;
        const BackendSession session = signUpNewUser(*rig.client, QStringLiteral("refresh"));
        // The fourth argument asks for a refresh before saving. The saved token must then differ
        // from the one sign-up returned.
        await(rig.vault->saveCurrentSession(QString(), QString(), QString(), true));
        const PcSavedAccount saved = *rig.account(session.user.id);
        QVERIFY(saved.refreshToken != session.refreshToken);
        QCOMPARE(saved.refreshToken, rig.client->auth().currentSession()->refreshToken);
        QVERIFY(capture.contains(QStringLiteral("VAULT REFRESH BEFORE SAVE OK: ") + session.user.email +
                                 QStringLiteral(" session=true refreshEmpty=false")));
        QVERIFY(capture.contains(QStringLiteral("refreshBeforeSave=true")));

        // A failed refresh is logged and the current session is saved as it is.
        setFaults({QJsonObject{{"path", "/auth/v1/token"}, {"action", "status"}, {"status", 503}, {"count", 10}}});
        capture.clear();
        await(rig.vault->saveCurrentSession(QStringLiteral("f"), QString(), QString(), true));
        // The failed refresh is logged exactly once, and the save still goes ahead with family
        // "f".
        QCOMPARE(linesStartingWith(capture, QStringLiteral("VAULT REFRESH BEFORE SAVE FAIL: ")).size(), 1);
        QCOMPARE(rig.account(session.user.id)->familyId, QStringLiteral("f"));
        QCOMPARE(rig.account(session.user.id)->refreshToken, rig.client->auth().currentSession()->refreshToken);
    }

    void saveCurrentSessionWithoutSessionFails()
    {
        VaultRig rig(m_cloud);
        // A fresh rig has no one signed in, but a list is already stored. The list must survive
        // the failed save.
        rig.setRaw(list({record("u1", "t", "2024-01-01T00:00:00Z")}));
        const auto failure = failureOf(rig.vault->saveCurrentSession(QStringLiteral("f")));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("저장할 로그인 세션이 없어요."));
        QCOMPARE(rig.accountIds(), QStringList{"u1"});
        // The failed save must not write an active id.
        QCOMPARE(rig.activeId(), QString());
    }

    // ---- activating -------------------------------------------------------------------------

    void activateSwitchesToTheSavedAccount()
    {
        VaultRig rig(m_cloud);
        const BackendUser first = rig.signUpAndSave(QStringLiteral("act-a"), QStringLiteral("fam-a"),
                                                    QJsonObject{{"display_name", "가"}});
        const BackendUser second = rig.signUpAndSave(QStringLiteral("act-b"), QStringLiteral("fam-b"));
        const PcSavedAccount before = *rig.account(first.id);
        PcLog::Capture capture;

        // The leading space is expected to be trimmed before the id is looked up.
        const PcSavedAccount activated = await(rig.vault->activate(QStringLiteral(" ") + first.id));

        QCOMPARE(rig.client->auth().currentUser()->id, first.id);
        QCOMPARE(activated.userId, first.id);
        QCOMPARE(activated.email, first.email);
        QCOMPARE(activated.displayName, QStringLiteral("가"));
        QCOMPARE(activated.familyId, QStringLiteral("fam-a"));
        // Activation is expected to use up the saved token and store the rotated one, so the token
        // and updatedAt both change.
        QVERIFY(activated.refreshToken != before.refreshToken);
        QCOMPARE(activated.refreshToken, rig.client->auth().currentSession()->refreshToken);
        QVERIFY(activated.updatedAt > before.updatedAt);
        // The activated account becomes the newest record and moves ahead of the second.
        QCOMPARE(rig.accountIds(), (QStringList{first.id, second.id}));
        QCOMPARE(rig.account(first.id)->refreshToken, activated.refreshToken);
        QCOMPARE(rig.activeId(), first.id);
        // Exactly three ACTIVATE lines appear, in order. START logs the stored updatedAt in ISO
        // UTC, and no line carries a token.
        QCOMPARE(capture.lines().filter(QStringLiteral("VAULT ACTIVATE")),
                 (QStringList{QStringLiteral("VAULT ACTIVATE START: ") + first.email + QLatin1Char('/') + first.id +
                                  QStringLiteral("/fam-a updatedAt=") + PcTime::toIsoUtc(before.updatedAt),
                              QStringLiteral("VAULT ACTIVATE SET SESSION RESULT: session=true user=") + first.email +
                                  QStringLiteral(" refreshEmpty=false"),
                              QStringLiteral("VAULT ACTIVATE OK: ") + first.email + QLatin1Char('/') + first.id +
                                  QStringLiteral("/fam-a")}));
    }

    void activateUnknownIdChangesNothing()
    {
        VaultRig rig(m_cloud);
        const BackendUser user = rig.signUpAndSave(QStringLiteral("unknown"));
        const QString stored = rig.raw();
        const QString session = rig.client->auth().currentSession()->refreshToken;
        const auto failure = failureOf(rig.vault->activate(QStringLiteral("not-a-saved-id")));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("저장된 계정을 찾지 못했어요."));
        // An unknown id must leave the stored list, the active id and the client's session
        // untouched.
        QCOMPARE(rig.raw(), stored);
        QCOMPARE(rig.activeId(), user.id);
        QCOMPARE(rig.client->auth().currentSession()->refreshToken, session);
    }

    // A login the backend refuses for good is dropped; anything else keeps it.
    void activateFailure_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("targetIsActive");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("cause");

        // "reuse" has another client spend the saved token before activation.
        QTest::newRow("token used elsewhere") << "reuse" << false << true << "Invalid Refresh Token: Already Used";
        // A global logout with the target's access token revokes its refresh token on the backend.
        QTest::newRow("signed out everywhere, active")
            << "global-signout" << true << true << "Invalid Refresh Token: Refresh Token Not Found";
        QTest::newRow("JWT in any case") << "jwt" << true << true << "invalid jWt: signature is invalid";
        // A 500 error, even with a message, is not a dead login, so the account is kept.
        QTest::newRow("server error kept") << "server-error" << true << false << "backend down for maintenance";
        // A reset connection gives a network error. The cause is null, so the RAW line is compared
        // with the error's own message instead.
        QTest::newRow("dropped connection kept") << "reset" << false << false << QString();
    }

    void activateFailure()
    {
        QFETCH(QString, how);
        QFETCH(bool, targetIsActive);
        QFETCH(bool, dropped);
        QFETCH(QString, cause);

        VaultRig rig(m_cloud);
        const BackendUser target = rig.signUpAndSave(QStringLiteral("dead-a"));
        const BackendSession targetSession = *rig.client->auth().currentSession();
        const BackendUser other = rig.signUpAndSave(QStringLiteral("dead-b"));
        // Makes the target the active account, so the test can check that the active id is cleared
        // only when the dropped account was the active one.
        if (targetIsActive)
            rig.setRaw(target.id, PcAccountVault::kActiveUserIdKey);
        const QString activeBefore = rig.activeId();

        if (how == QLatin1String("reuse")) {
            // This second client has its own store. Its setSession uses up the target's saved
            // token, so the vault later finds it already used.
            auto elsewhere = makeClient(m_cloud);
            await(elsewhere->auth().setSession(rig.account(target.id)->refreshToken));
        } else if (how == QLatin1String("global-signout")) {
            const BackendHttpReply reply = await(rig.client->sendWithToken(
                targetSession.accessToken, "POST", QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=global"),
                {}, QByteArray()));
            QCOMPARE(reply.status, 204);
        } else if (how == QLatin1String("jwt")) {
            setFaults({QJsonObject{{"path", "/auth/v1/token"}, {"action", "status"}, {"status", 401},
                                   {"body", R"({"msg":"invalid jWt: signature is invalid"})"}}});
        } else if (how == QLatin1String("server-error")) {
            setFaults({QJsonObject{{"path", "/auth/v1/token"}, {"action", "status"}, {"status", 500},
                                   {"body", R"({"msg":"backend down for maintenance"})"}}});
        } else {
            setFaults({QJsonObject{{"path", "/auth/v1/token"}, {"action", "reset"}, {"count", 10}}});
        }
        const QString storedBefore = rig.raw();
        PcLog::Capture capture;

        bool networkError = false;
        std::optional<PcError> failure;
        // PcNetworkError is caught ahead of PcError, so networkError records which kind of failure
        // arrived.
        try {
            await(rig.vault->activate(target.id));
        } catch (const PcNetworkError &error) {
            networkError = true;
            failure = error;
        } catch (const PcError &error) {
            failure = error;
        }
        QVERIFY(failure);
        const QStringList lines = capture.lines();
        // The RAW line holds the backend's text unchanged. The line after it names the step in
        // activate where the failure happened.
        const qsizetype raw = lines.indexOf(QStringLiteral("VAULT ACTIVATE FAIL RAW: ") +
                                            (cause.isNull() ? failure->message() : cause));
        QVERIFY2(raw >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.value(raw + 1).startsWith(QStringLiteral("    at PcAccountVault::activate (setSession, ")));
        // The session that was current stays current.
        QCOMPARE(rig.client->auth().currentUser()->id, other.id);

        if (dropped) {
            // A dead login is dropped, and the message is a fixed expired notice followed by the
            // cause.
            QCOMPARE(failure->message(), QStringLiteral("저장된 로그인이 만료됐어요. 다시 로그인해 주세요. 원인: ") + cause);
            QCOMPARE(rig.accountIds(), QStringList{other.id});
            // The active id is cleared only when it pointed at the dropped target.
            QCOMPARE(rig.activeId(), targetIsActive ? QString() : activeBefore);
        } else {
            // Only the reset case may come as a network error. The stored text and the active id
            // must be unchanged byte for byte.
            QCOMPARE(networkError, how == QLatin1String("reset"));
            if (!cause.isNull())
                QCOMPARE(failure->message(), cause);
            QVERIFY(!failure->message().startsWith(QStringLiteral("저장된 로그인이")));
            QCOMPARE(rig.raw(), storedBefore);
            QCOMPARE(rig.activeId(), activeBefore);
        }
    }

    // ---- removing ---------------------------------------------------------------------------

    void removeClearsTheActiveIdOnlyForTheActiveAccount_data()
    {
        QTest::addColumn<bool>("removeActive");
        QTest::newRow("the active account") << true;
        QTest::newRow("another account") << false;
    }

    void removeClearsTheActiveIdOnlyForTheActiveAccount()
    {
        QFETCH(bool, removeActive);
        VaultRig rig(m_cloud);
        // The active id is stored with spaces around it, and the ids given to remove have stray
        // spaces too. Matching is expected on trimmed ids.
        rig.setRaw(list({record("u1", "t1", "2024-02-01T00:00:00Z"), record("u2", "t2", "2024-01-01T00:00:00Z")}));
        rig.setRaw(QStringLiteral(" u1 "), PcAccountVault::kActiveUserIdKey);
        await(rig.vault->remove(removeActive ? QStringLiteral(" u1") : QStringLiteral("u2 ")));
        QCOMPARE(rig.accountIds(), QStringList{removeActive ? "u2" : "u1"});
        // Removing another account leaves the active id's raw text as it was, spaces included.
        QCOMPARE(rig.activeId(), removeActive ? QString() : QStringLiteral(" u1 "));
    }

    // ---- serialised writes ------------------------------------------------------------------

    void writesRunOneAtATimeInCallOrder()
    {
        VaultRig rig(m_cloud);
        const BackendUser first = rig.signUpAndSave(QStringLiteral("lock-a"));
        const BackendUser second = rig.signUpAndSave(QStringLiteral("lock-b"), QStringLiteral("fam-0"));
        PcLog::Capture capture;

        // Started together, none awaited before the next is called. Unserialised, the later saves
        // would read the list before the removal wrote it and bring the first account back.
        auto removal = rig.vault->remove(first.id);
        // The missing activation fails in its turn without stopping the saves queued after it.
        auto missing = rig.vault->activate(QStringLiteral("missing"));
        auto save1 = rig.vault->saveCurrentSession(QStringLiteral("fam-1"));
        auto save2 = rig.vault->saveCurrentSession(QStringLiteral("fam-2"));
        auto save3 = rig.vault->saveCurrentSession(QStringLiteral("fam-3"));

        await(std::move(removal));
        const auto failure = failureOf(std::move(missing));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("저장된 계정을 찾지 못했어요."));
        await(std::move(save1));
        await(std::move(save2));
        await(std::move(save3));

        QCOMPARE(rig.accountIds(), QStringList{second.id});
        // The last save in call order decides the family.
        QCOMPARE(rig.account(second.id)->familyId, QStringLiteral("fam-3"));
        QStringList families;
        for (const QString &line : linesStartingWith(capture, QStringLiteral("VAULT SAVE SESSION OK: ")))
            families.append(line.section(QLatin1Char('/'), 2).section(QLatin1Char(' '), 0, 0));
        QCOMPARE(families, (QStringList{"fam-1", "fam-2", "fam-3"}));
    }

    // ---- start-up ---------------------------------------------------------------------------

    void restoreLastActive_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("active account restored") << "saved";
        QTest::newRow("no active id") << "none";
        QTest::newRow("dead login dropped") << "dead";
    }

    void restoreLastActive()
    {
        QFETCH(QString, state);
        // Both rigs share this service, so the second sees what the first left in the keychain.
        const QString service = TestEnvironment::uniqueKeychainService();
        BackendUser user;
        {
            VaultRig first(m_cloud, service);
            user = first.signUpAndSave(QStringLiteral("restore"), QStringLiteral("fam-r"));
            if (state == QLatin1String("none"))
                await(first.store->remove(PcAccountVault::kActiveUserIdKey));
            if (state == QLatin1String("dead")) {
                auto elsewhere = makeClient(m_cloud);
                // For "dead", another client spends the saved token, so restoring it must fail.
                await(elsewhere->auth().setSession(first.account(user.id)->refreshToken));
            }
            // The next run starts without the client's own session.
            await(first.store->remove(BackendAuth::kSessionKey));
            // Keeps the first rig's keys for the next rig. The next rig cleans up the shared
            // service when it is destroyed.
            first.cleanUp = false;
        }

        VaultRig next(m_cloud, service);
        // No current user here shows that a restore can only come from the vault's saved record.
        QVERIFY(!next.client->auth().currentUser());
        PcLog::Capture capture;
        const auto restored = await(next.vault->restoreLastActive());

        if (state == QLatin1String("saved")) {
            QVERIFY(restored);
            QCOMPARE(restored->userId, user.id);
            QCOMPARE(restored->familyId, QStringLiteral("fam-r"));
            QCOMPARE(next.client->auth().currentUser()->id, user.id);
            QCOMPARE(next.account(user.id)->refreshToken, next.client->auth().currentSession()->refreshToken);
        } else {
            QVERIFY(!restored);
            QVERIFY(!next.client->auth().currentUser());
            // A dead login is dropped from the list, while "none" keeps the account. In both cases
            // no active id remains.
            QCOMPARE(next.accountIds(), state == QLatin1String("dead") ? QStringList{} : QStringList{user.id});
            QCOMPARE(next.activeId(), QString());
            QCOMPARE(capture.contains(QStringLiteral("VAULT RESTORE LAST ACTIVE FAIL: ")), state == QLatin1String("dead"));
        }
    }

    // ---- refreshed tokens -------------------------------------------------------------------

    // The client rotates the signed-in user's token on every refresh; the saved record must follow,
    // or switching back later finds a used token and drops the account as expired.
    void switchingBackAndForthWithRefreshesKeepsEveryAccount()
    {
        VaultRig rig(m_cloud);
        const BackendUser first = rig.signUpAndSave(QStringLiteral("switch-a"), QStringLiteral("fam-a"));
        // Every token the client ever holds is collected here, and the end of the test checks that
        // none was logged.
        QStringList secrets{rig.client->auth().currentSession()->refreshToken,
                            rig.client->auth().currentSession()->accessToken};
        const BackendUser second = rig.signUpAndSave(QStringLiteral("switch-b"), QStringLiteral("fam-b"));
        PcLog::Capture capture;
        const auto remember = [&] {
            secrets.append(rig.client->auth().currentSession()->refreshToken);
            secrets.append(rig.client->auth().currentSession()->accessToken);
        };
        remember();

        for (int round = 0; round < 5; ++round) {
            // Even rounds activate the first user and odd rounds the second, so round 4 ends on
            // the first.
            const BackendUser &to = round % 2 == 0 ? first : second;
            const PcSavedAccount activated = await(rig.vault->activate(to.id));
            QCOMPARE(activated.userId, to.id);
            QCOMPARE(rig.client->auth().currentUser()->id, to.id);
            remember();
            // Even rounds refresh once and odd rounds twice. For example, round 1 runs refresh 0
            // and refresh 1.
            for (int refresh = 0; refresh <= round % 2; ++refresh) {
                await(rig.client->auth().refreshSession());
                remember();
            }
            // The token in the vault is the one the client holds now.
            QTRY_COMPARE(rig.account(to.id)->refreshToken, rig.client->auth().currentSession()->refreshToken);
            QCOMPARE(rig.accountIds().size(), 2);
        }
        // The last round activated the first user, so it is the newest record.
        QCOMPARE(rig.accountIds(), (QStringList{first.id, second.id}));
        QVERIFY(capture.contains(QStringLiteral("VAULT TOKEN ROTATED: ") + first.email + QLatin1Char('/') + first.id));
        QVERIFY(!capture.contains(QStringLiteral("VAULT ACTIVATE FAIL")));
        // A record's place stays when only its token rotated.
        QCOMPARE(rig.account(first.id)->familyId, QStringLiteral("fam-a"));

        // Checks every captured line against every collected token.
        for (const QString &line : capture.lines())
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("a token was logged: ") + line));
    }

    void instanceIsProcessWide()
    {
        VaultRig rig(m_cloud);
        // No instance is set before this test registers one.
        QCOMPARE(PcAccountVault::instance(), nullptr);
        PcAccountVault::setInstance(rig.vault.get());
        QCOMPARE(PcAccountVault::instance(), rig.vault.get());
        // Destroying the registered vault is expected to reset the process-wide instance to
        // nullptr.
        rig.vault.reset();
        QCOMPARE(PcAccountVault::instance(), nullptr);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestPcAccountVault)
#include "test_pc_account_vault.moc"
