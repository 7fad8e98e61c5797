/*
 * Integration tests that drive BackendAuth against a local backend started once for the whole run,
 * with fault injection on, plus a few private fixtures for special server settings. Each test
 * builds fresh clients, awaits their coroutine calls, and checks the returned session, the
 * client's current session, the persisted secure-store record and the sequence of authStateChanged
 * events. AuthEventLog or QSignalSpy is attached only after setup, so the events they hold are the
 * ones the step under test caused. Several tests run a second client against the same tokens to
 * spend them and then watch how the first client reacts.
 */
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/backend_jwt.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_log.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "pc_memory_secure_store.h"
#include "test_environment.h"

#include <QCoroNetworkReply>
#include <QDirIterator>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

using namespace BackendTestSupport;

// Lets QSignalSpy store BackendAuthEvent arguments and lets
// spy.at(i).at(0).value<BackendAuthEvent>() read them back.
Q_DECLARE_METATYPE(BackendAuthEvent)

namespace {

// Collects every authStateChanged emission in two parallel lists, so events[i] and sessions[i]
// come from the same emission.
struct AuthEventLog
{
    QList<BackendAuthEvent> events;
    QList<std::optional<BackendSession>> sessions;

    void attach(BackendAuth &auth)
    {
        // The auth object is the connection context, so the lambda stops being called once that
        // BackendAuth is destroyed.
        QObject::connect(&auth, &BackendAuth::authStateChanged, &auth,
                         [this](BackendAuthEvent event, const std::optional<BackendSession> &session) {
                             events.append(event);
                             sessions.append(session);
                         });
    }
};

// Every file below `root` whose bytes contain `secret`.
QStringList filesContaining(const QString &root, const QString &secret)
{
    QStringList hits;
    // QDir::Hidden adds dot-files to the search and Subdirectories makes it recursive, so settings
    // kept in hidden folders are searched too.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files that cannot be opened are skipped without a hit; the search matches the UTF-8
        // bytes of the secret anywhere in the raw file content.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
            hits.append(file.fileName());
    }
    return hits;
}

} // namespace

class TestBackendAuth : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;

    // Fault rules are always sent to the shared fixture's backend URL, which only accepts them
    // because initTestCase starts it with testFaults on.
    void setFaults(const QList<QJsonObject> &rules) { setFaultRules(m_cloud.backendUrl(), rules); }

private slots:
    void initTestCase()
    {
        // Runtime registration as well, so the enum can travel through signal spies and queued
        // delivery.
        qRegisterMetaType<BackendAuthEvent>();
        LocalCloudFixture::Options options;
        options.testFaults = true;
        // A failed start stops the whole run with the fixture's own error text, since every test
        // depends on this backend.
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
    }

    void signUpThenSignIn()
    {
        auto client = makeClient(m_cloud);
        AuthEventLog log;
        log.attach(client->auth());
        const QString email = uniqueEmail(QStringLiteral("signup"));
        // The same non-ASCII value goes under three metadata keys so the round trip checks that
        // UTF-8 text survives both sign-up and a later sign-in.
        const QJsonObject metadata{{QStringLiteral("name"), QStringLiteral("별·달 아빠")},
                                   {QStringLiteral("full_name"), QStringLiteral("별·달 아빠")},
                                   {QStringLiteral("display_name"), QStringLiteral("별·달 아빠")}};

        const auto signedUp = await(client->auth().signUp(email, kPassword, metadata));
        QVERIFY(signedUp.has_value());
        QCOMPARE(signedUp->user.email, email);
        QCOMPARE(signedUp->user.userMetadata.value(QStringLiteral("display_name")).toString(),
                 QStringLiteral("별·달 아빠"));
        QVERIFY(!signedUp->refreshToken.isEmpty());
        // The access token's sub claim must name the user that the session reports.
        QCOMPARE(BackendJwt::claims(signedUp->accessToken)->value(QStringLiteral("sub")).toString(), signedUp->user.id);
        // Sign-up that yields a session announces it once, as SignedIn.
        QCOMPARE(log.events, QList<BackendAuthEvent>{BackendAuthEvent::SignedIn});

        // A second client with no shared state signs in, proving the account exists on the server
        // and not just in the first client.
        auto other = makeClient(m_cloud);
        const BackendSession signedIn = await(other->auth().signInWithPassword(email, kPassword));
        QCOMPARE(signedIn.user.id, signedUp->user.id);
        QCOMPARE(other->auth().currentUser()->email, email);
        QVERIFY(signedIn.expiresAt > QDateTime::currentSecsSinceEpoch());
        QCOMPARE(other->auth().currentUser()->userMetadata, signedUp->user.userMetadata);
    }

    void signInAndSignUpErrorsCarryTheServerText_data()
    {
        // which picks the call to make: 0 is a wrong password, 1 an address never registered, 2 a
        // repeated sign-up.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        // Rows 0 and 1 expect the same text, so a failed sign-in does not reveal whether the
        // address has an account.
        QTest::newRow("wrong password") << 0 << "Invalid login credentials";
        QTest::newRow("unknown e-mail") << 1 << "Invalid login credentials";
        QTest::newRow("e-mail taken") << 2 << "User already registered";
    }

    void signInAndSignUpErrorsCarryTheServerText()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        auto client = makeClient(m_cloud);
        const QString email = uniqueEmail(QStringLiteral("errors"));
        // Registers the address first, which rows 0 and 2 depend on; the failing calls use another
        // client so no session exists beforehand.
        await(client->auth().signUp(email, kPassword));
        auto fresh = makeClient(m_cloud);
        std::optional<BackendError> error;
        if (which == 0)
            error = backendFailureOf(fresh->auth().signInWithPassword(email, QStringLiteral("wrong password")));
        else if (which == 1)
            error =
                backendFailureOf(fresh->auth().signInWithPassword(uniqueEmail(QStringLiteral("nobody")), kPassword));
        else
            error = backendFailureOf(fresh->auth().signUp(email, kPassword));
        QVERIFY(error.has_value());
        QCOMPARE(error->message(), message);
        QVERIFY(error->status() >= 400 && error->status() < 500);
        // A failed call must not leave a session behind on a client that had none.
        QVERIFY(!fresh->auth().currentSession().has_value());
    }

    void signUpThatNeedsConfirmationGivesNoSession()
    {
        // A private fixture with confirmSignups on, so the shared backend keeps its default
        // settings for the other tests.
        LocalCloudFixture confirming;
        LocalCloudFixture::Options options;
        options.confirmSignups = true;
        QVERIFY2(confirming.start(options), qPrintable(confirming.errorText()));
        auto client = makeClient(confirming);
        AuthEventLog log;
        log.attach(client->auth());
        const auto session = await(client->auth().signUp(uniqueEmail(QStringLiteral("confirm")), kPassword));
        // When the server wants the address confirmed first, signUp resolves to an empty optional
        // rather than failing, sets no session and emits nothing.
        QVERIFY(!session.has_value());
        QVERIFY(!client->auth().currentSession().has_value());
        QVERIFY(log.events.isEmpty());
    }

    void refreshRotatesAndAReusedTokenIsRefused()
    {
        auto client = makeClient(m_cloud);
        const BackendSession first = signUpNewUser(*client, QStringLiteral("rotate"));
        AuthEventLog log;
        // Attached after sign-up, so only the two refreshes below are expected in the log.
        log.attach(client->auth());

        const BackendSession second = await(client->auth().refreshSession());
        QVERIFY(second.refreshToken != first.refreshToken);
        QCOMPARE(second.user.id, first.user.id);
        QCOMPARE(client->auth().currentSession()->refreshToken, second.refreshToken);
        const BackendSession third = await(client->auth().refreshSession());
        QVERIFY(third.refreshToken != second.refreshToken);
        QCOMPARE(log.events,
                 (QList<BackendAuthEvent>{BackendAuthEvent::TokenRefreshed, BackendAuthEvent::TokenRefreshed}));

        // A replay of a spent token, as another PC holding an old copy would send it.
        auto thief = makeClient(m_cloud);
        // first.refreshToken was spent by the first refresh, so a fresh client presenting it gets
        // a 400 with this exact text and stays signed out.
        const auto reused = backendFailureOf(thief->auth().setSession(first.refreshToken));
        QVERIFY(reused.has_value());
        QCOMPARE(reused->message(), QStringLiteral("Invalid Refresh Token: Already Used"));
        QCOMPARE(reused->status(), 400);
        QVERIFY(!thief->auth().currentSession().has_value());
    }

    void definitiveRefreshFailureSignsOut()
    {
        auto client = makeClient(m_cloud);
        const BackendSession session = signUpNewUser(*client, QStringLiteral("revoked"));
        // The same token used elsewhere first: ours is now spent.
        auto elsewhere = makeClient(m_cloud);
        // setSession exchanges the token and refreshSession spends it again, so the copy still
        // held by client is no longer valid.
        await(elsewhere->auth().setSession(session.refreshToken));
        await(elsewhere->auth().refreshSession());

        AuthEventLog log;
        log.attach(client->auth());
        // A server refusal of the refresh token, unlike a 5xx or network error, clears the session
        // and emits SignedOut once.
        const auto error = backendFailureOf(client->auth().refreshSession());
        QVERIFY(error.has_value());
        QVERIFY2(error->message().startsWith(QStringLiteral("Invalid Refresh Token")), qPrintable(error->message()));
        QVERIFY(!client->auth().currentSession().has_value());
        QCOMPARE(log.events, QList<BackendAuthEvent>{BackendAuthEvent::SignedOut});
    }

    void setSessionSwitchesAccounts()
    {
        auto saved = makeClient(m_cloud);
        const BackendSession savedSession = signUpNewUser(*saved, QStringLiteral("saved"));
        auto client = makeClient(m_cloud);
        signUpNewUser(*client, QStringLiteral("current"));
        AuthEventLog log;
        log.attach(client->auth());

        // Replacing the signed-in account with another user's refresh token emits SignedIn, not
        // TokenRefreshed, and the exchange returns a new refresh token.
        const BackendSession switched = await(client->auth().setSession(savedSession.refreshToken));
        QCOMPARE(switched.user.id, savedSession.user.id);
        QVERIFY(switched.refreshToken != savedSession.refreshToken);
        QCOMPARE(client->auth().currentUser()->id, savedSession.user.id);
        QCOMPARE(log.events, QList<BackendAuthEvent>{BackendAuthEvent::SignedIn});

        // A refused token leaves the current session alone.
        const auto error = failureOf(client->auth().setSession(QStringLiteral("not-a-real-refresh-token")));
        QVERIFY(error.has_value());
        QCOMPARE(client->auth().currentUser()->id, savedSession.user.id);
        // A token of blanks is refused too; only the failure is checked, not where it is detected.
        QVERIFY(failureOf(client->auth().setSession(QStringLiteral("  "))).has_value());
    }

    void timerRefreshesBeforeExpiryAndPersists()
    {
        // An in-memory store whose values map the test reads directly to see what was persisted.
        auto store = std::make_shared<PcMemorySecureStore>();
        auto client = makeClient(m_cloud, store);
        const BackendSession first = signUpNewUser(*client, QStringLiteral("timer"));
        QSignalSpy spy(&client->auth(), &BackendAuth::authStateChanged);
        // A margin just under the token's lifetime brings the refresh due in about a second.
        client->auth().setRefreshMarginSeconds(first.expiresAt - QDateTime::currentSecsSinceEpoch() - 1);
        // 20 s leaves room for the one-second wait plus the network round trip.
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.at(0).at(0).value<BackendAuthEvent>(), BackendAuthEvent::TokenRefreshed);
        // Put back to 60 s at once, otherwise the rotated session would fall inside the margin and
        // be refreshed again.
        client->auth().setRefreshMarginSeconds(60);
        const QString rotated = client->auth().currentSession()->refreshToken;
        QVERIFY(rotated != first.refreshToken);
        // The persisted record must hold the rotated token and no longer hold the spent one.
        QVERIFY(store->values.value(BackendAuth::kSessionKey).contains(rotated));
        QVERIFY(!store->values.value(BackendAuth::kSessionKey).contains(first.refreshToken));
    }

    void transientRefreshFailuresKeepTheSessionAndRetry()
    {
        // Captures log lines for this scope so the retry messages can be checked.
        PcLog::Capture capture;
        auto client = makeClient(m_cloud);
        const BackendSession first = signUpNewUser(*client, QStringLiteral("transient"));
        // Short retry delays keep the test fast; the first delay, 100 ms, appears in the expected
        // log line below.
        client->auth().setRetryDelaysMs({100, 200});
        const auto tokenPath = QStringLiteral("/auth/v1/token");
        // Rules match by the count of requests to the token path: the 1st and 2nd get a 503 with a
        // JSON message, and from the 3rd on, three requests have their connection reset.
        setFaults({{{QStringLiteral("path"), tokenPath},
                    {QStringLiteral("nth"), 1},
                    {QStringLiteral("action"), QStringLiteral("status")},
                    {QStringLiteral("status"), 503},
                    {QStringLiteral("body"), QStringLiteral("{\"message\":\"upstream down\"}")}},
                   {{QStringLiteral("path"), tokenPath},
                    {QStringLiteral("nth"), 2},
                    {QStringLiteral("action"), QStringLiteral("status")},
                    {QStringLiteral("status"), 503},
                    {QStringLiteral("body"), QStringLiteral("{\"message\":\"upstream down\"}")}},
                   {{QStringLiteral("path"), tokenPath},
                    {QStringLiteral("nth"), 3},
                    {QStringLiteral("count"), 3},
                    {QStringLiteral("action"), QStringLiteral("reset")}}});

        // A caller sees the server's answer; the session stays.
        const auto direct = backendFailureOf(client->auth().refreshSession());
        // A direct refreshSession call uses up rule 1 and reports the status and the server's
        // message without clearing the session.
        QVERIFY(direct.has_value());
        QCOMPARE(direct->status(), 503);
        QCOMPARE(direct->message(), QStringLiteral("upstream down"));
        QCOMPARE(client->auth().currentSession()->refreshToken, first.refreshToken);

        // The timer keeps trying through a server error and dropped connections (Qt resends a
        // request once by itself when a kept-alive connection is reset, hence three resets).
        AuthEventLog log;
        log.attach(client->auth());
        // With the margin 5 s longer than the time left, the refresh is already overdue, e.g. 3600
        // s left and margin 3605, so the timer fires at once and meets rules 2 and 3.
        client->auth().setRefreshMarginSeconds(first.expiresAt - QDateTime::currentSecsSinceEpoch() + 5);
        // The first event only arrives once a refresh finally passes the 503 and the resets.
        QTRY_VERIFY_WITH_TIMEOUT(!log.events.isEmpty(), 20000);
        // With this margin every fresh session is due at once too: stop before judging what happened.
        client->auth().setRefreshMarginSeconds(60);
        QCOMPARE(log.events.first(), BackendAuthEvent::TokenRefreshed);
        // No SignedOut in between: transient failures never end the session.
        QVERIFY(std::all_of(log.events.cbegin(), log.events.cend(),
                            [](BackendAuthEvent event) { return event == BackendAuthEvent::TokenRefreshed; }));
        QVERIFY(client->auth().currentSession()->refreshToken != first.refreshToken);
        QVERIFY(capture.contains(QStringLiteral("BACKEND AUTH REFRESH FAIL: upstream down; retry in 100 ms")));
        QVERIFY(capture.contains(QStringLiteral("BACKEND AUTH REFRESH FAIL: backend unreachable")));
        // Empty rule list, sent once the checks are done; the rules above were set on the backend
        // that later tests share.
        setFaults({});
    }

    void sessionPersistsInSecureStorageOnly()
    {
        // The keychain store needs a D-Bus session bus, so without one the test fails up front
        // with a hint instead of deep in the store.
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        // A service name of its own keeps this run's keychain entries apart from any others.
        const QString service = TestEnvironment::uniqueKeychainService();
        QString refreshToken;
        QString userId;
        {
            // The client lives only in this block; its destruction stands for the program closing,
            // and the keychain entry must outlive it.
            auto client = makeClient(m_cloud, std::make_shared<PcKeychainSecureStore>(service));
            await(client->initialize());
            const BackendSession session = signUpNewUser(*client, QStringLiteral("persist"));
            refreshToken = session.refreshToken;
            userId = session.user.id;
        }

        // A new client (the next run of the program) finds the session by itself.
        auto restored = makeClient(m_cloud, std::make_shared<PcKeychainSecureStore>(service));
        // initialize alone restores the session from the keychain, with no call to sign in.
        await(restored->initialize());
        QVERIFY(restored->auth().currentSession().has_value());
        QCOMPARE(restored->auth().currentUser()->id, userId);
        QCOMPARE(restored->auth().currentSession()->refreshToken, refreshToken);

        // Listeners that come later still hear the initial session.
        QObject context;
        QList<BackendAuthEvent> heard;
        std::optional<BackendSession> initial;
        restored->auth().onAuthStateChange(&context,
                                           [&](BackendAuthEvent event, const std::optional<BackendSession> &session) {
                                               heard.append(event);
                                               initial = session;
                                           });
        // QTRY_COMPARE processes events until the initial session is delivered, since the late
        // listener does not hear it during the onAuthStateChange call.
        QTRY_COMPARE(heard, QList<BackendAuthEvent>{BackendAuthEvent::InitialSession});
        QCOMPARE(initial->user.id, userId);

        // No settings file or data folder of the program holds the token.
        for (const auto location : {QStandardPaths::AppConfigLocation, QStandardPaths::GenericConfigLocation,
                                    QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation}) {
            // Each standard writable location is searched recursively, hidden files included, for
            // the raw refresh token.
            const QString root = QStandardPaths::writableLocation(location);
            QVERIFY2(filesContaining(root, refreshToken).isEmpty(), qPrintable(root));
        }
        // The test environment's own folder is searched as well.
        QVERIFY(filesContaining(m_env.dir().path(), refreshToken).isEmpty());

        // signOut clears the session locally, and the fresh client below proves the keychain entry
        // is gone too.
        await(restored->auth().signOut());
        QVERIFY(!restored->auth().currentSession().has_value());
        auto afterSignOut = makeClient(m_cloud, std::make_shared<PcKeychainSecureStore>(service));
        await(afterSignOut->initialize());
        QVERIFY(!afterSignOut->auth().currentSession().has_value());
        // Signed out on the server too: the token no longer works anywhere.
        const auto error = backendFailureOf(afterSignOut->auth().setSession(refreshToken));
        QVERIFY(error.has_value());
    }

    void expiredPersistedSessionIsRefreshedAtStart()
    {
        auto store = std::make_shared<PcMemorySecureStore>();
        QString userId;
        QString staleToken;
        {
            auto client = makeClient(m_cloud, store);
            const BackendSession session = signUpNewUser(*client, QStringLiteral("stale"));
            userId = session.user.id;
            staleToken = session.refreshToken;
        }
        // Pretend the access token ran out while the program was closed.
        QJsonObject record = QJsonDocument::fromJson(store->values.value(BackendAuth::kSessionKey).toUtf8()).object();
        QJsonObject stored = record.value(QStringLiteral("session")).toObject();
        // Ten seconds in the past, so the stored access token counts as expired when the next
        // client starts.
        stored.insert(QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() - 10);
        record.insert(QStringLiteral("session"), stored);
        store->values.insert(BackendAuth::kSessionKey, QString::fromUtf8(QJsonDocument(record).toJson()));

        auto client = makeClient(m_cloud, store);
        AuthEventLog log;
        log.attach(client->auth());
        // initialize sees the expired session and refreshes it before announcing anything.
        await(client->initialize());
        QCOMPARE(client->auth().currentUser()->id, userId);
        QVERIFY(client->auth().currentSession()->refreshToken != staleToken);
        QVERIFY(client->auth().currentSession()->expiresAt > QDateTime::currentSecsSinceEpoch());
        // The refresh event comes first and InitialSession after it, so listeners get the usable
        // session, not the stale one.
        QCOMPARE(log.events,
                 (QList<BackendAuthEvent>{BackendAuthEvent::TokenRefreshed, BackendAuthEvent::InitialSession}));
        // The record written after the startup refresh holds the new refresh token.
        QVERIFY(store->values.value(BackendAuth::kSessionKey).contains(client->auth().currentSession()->refreshToken));
    }

    void unusableStoredSessionIsDropped_data()
    {
        QTest::addColumn<QString>("stored");
        // Three ways a stored value can be unusable: not parseable, written for a different
        // backend URL, or pointing at this backend but with an expired session whose refresh token
        // the server rejects.
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("another backend") << "{\"backend_url\":\"https://elsewhere.example\",\"session\":{}}";
        QTest::newRow("spent refresh token")
            << "{\"backend_url\":\"@URL@\",\"session\":{\"access_token\":\"a.b.c\",\"refresh_token\":"
               "\"spentspentspent1\","
               "\"expires_in\":3600,\"expires_at\":1,\"user\":{\"id\":\"00000000-0000-0000-0000-000000000001\"}}}";
    }

    void unusableStoredSessionIsDropped()
    {
        QFETCH(QString, stored);
        auto store = std::make_shared<PcMemorySecureStore>();
        // @URL@ becomes the running fixture's URL, so the third row gets past the backend check
        // and reaches the refresh at start.
        store->values.insert(BackendAuth::kSessionKey,
                             QString(stored).replace(QStringLiteral("@URL@"), m_cloud.backendUrl()));
        auto client = makeClient(m_cloud, store);
        await(client->initialize());
        // Every row ends signed out and with the stored key deleted, so a bad record is not tried
        // again on the next start.
        QVERIFY(!client->auth().currentSession().has_value());
        QVERIFY(!store->values.contains(BackendAuth::kSessionKey));
    }

    void pkceSignIn()
    {
        auto client = makeClient(m_cloud);
        // No sign-in URL has been made yet, so the exchange fails.
        QVERIFY(failureOf(client->auth().exchangeCodeForSession(QStringLiteral("0b6f"))).has_value());

        const QUrl url = client->auth().getOAuthSignInUrl(
            QStringLiteral("google"), QStringLiteral("http://127.0.0.1:3000/auth/callback"),
            {{QStringLiteral("prompt"), QStringLiteral("select_account")}});
        const QUrlQuery query(url);
        QCOMPARE(url.path(), QStringLiteral("/auth/v1/authorize"));
        QCOMPARE(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:3000/auth/callback"));
        // Fixed value the URL builder is expected to use, compared as is.
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
        QCOMPARE(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
        // 43 characters is an unpadded base64url encoding of a 32-byte SHA-256 digest: 32 × 4 / 3
        // rounded up.
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);

        // The browser's part: the account chooser, then the redirect with the code.
        QNetworkAccessManager browser;
        QNetworkRequest pageRequest(url);
        pageRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> page(browser.get(pageRequest));
        await(qCoro(page.get()).waitForFinished());
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QString html = QString::fromUtf8(page->readAll());
        // The account chooser page carries a hidden flow value and a form action that must be
        // posted back.
        const auto flow = QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\"")).match(html);
        QVERIFY2(flow.hasMatch(), qPrintable(html.left(500)));
        const auto action = QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\"")).match(html);
        QVERIFY(action.hasMatch());

        const QString email = uniqueEmail(QStringLiteral("google"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("flow"), flow.captured(1));
        form.addQueryItem(QStringLiteral("email"), email);
        form.addQueryItem(QStringLiteral("name"), QStringLiteral("구글 사용자"));
        // The form action is resolved against the authorize URL in case it is relative.
        QNetworkRequest choose(url.resolved(QUrl(action.captured(1))));
        choose.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        choose.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> chosen(browser.post(choose, form.toString(QUrl::FullyEncoded).toUtf8()));
        await(qCoro(chosen.get()).waitForFinished());
        // Dividing by 100 accepts any 3xx redirect status.
        QCOMPARE(chosen->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100, 3);
        const QUrl callback(QString::fromUtf8(chosen->rawHeader("Location")));
        QCOMPARE(callback.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(callback.path(), QStringLiteral("/auth/callback"));
        // The authorization code arrives in the callback's query string.
        const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());

        AuthEventLog log;
        log.attach(client->auth());
        const BackendSession session = await(client->auth().exchangeCodeForSession(code));
        QCOMPARE(session.user.email, email);
        // A successful code exchange counts as a sign-in.
        QCOMPARE(log.events, QList<BackendAuthEvent>{BackendAuthEvent::SignedIn});
        // The verifier went with the exchange: a code cannot be exchanged twice.
        QVERIFY(failureOf(client->auth().exchangeCodeForSession(code)).has_value());

        // A verifier that does not belong to the code is refused by the server with its text.
        auto other = makeClient(m_cloud);
        // This client creates its own verifier, which does not match the code obtained by the
        // first client.
        other->auth().getOAuthSignInUrl(QStringLiteral("google"),
                                        QStringLiteral("http://127.0.0.1:3000/auth/callback"));
        const auto wrong = backendFailureOf(other->auth().exchangeCodeForSession(code));
        QVERIFY(wrong.has_value());
        QVERIFY(!wrong->message().isEmpty());
    }

    void passwordResetAndUser()
    {
        auto client = makeClient(m_cloud);
        const BackendSession session = signUpNewUser(*client, QStringLiteral("reset"));
        // The redirect address is optional; the second call below leaves it out.
        await(client->auth().resetPasswordForEmail(session.user.email, QStringLiteral("http://127.0.0.1:3000/reset")));
        // Unknown addresses get the same answer, so the call cannot probe for accounts.
        await(client->auth().resetPasswordForEmail(uniqueEmail(QStringLiteral("unknown"))));

        AuthEventLog log;
        log.attach(client->auth());
        // getUser reports the signed-in user and emits UserUpdated.
        const BackendUser user = await(client->auth().getUser());
        QCOMPARE(user.id, session.user.id);
        QCOMPARE(log.events, QList<BackendAuthEvent>{BackendAuthEvent::UserUpdated});
    }

    void secretsNeverReachTheLog()
    {
        PcLog::Capture capture;
        auto client = makeClient(m_cloud);
        const QString email = uniqueEmail(QStringLiteral("log"));
        const auto session = await(client->auth().signUp(email, kPassword));
        QVERIFY(session.has_value());
        // A failed sign-in is included so its error path is also checked for leaked secrets.
        failureOf(client->auth().signInWithPassword(email, QStringLiteral("wrong password")));
        const BackendSession rotated = await(client->auth().refreshSession());
        // Spent elsewhere, so the timer's refresh fails and is logged.
        auto elsewhere = makeClient(m_cloud);
        // Spends rotated.refreshToken on another client so client's next refresh is refused.
        await(elsewhere->auth().setSession(rotated.refreshToken));
        QSignalSpy spy(&client->auth(), &BackendAuth::authStateChanged);
        // Margin 5 s past the time left, so the refresh is overdue and runs at once, fails, and
        // signs out.
        client->auth().setRefreshMarginSeconds(rotated.expiresAt - QDateTime::currentSecsSinceEpoch() + 5);
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.at(0).at(0).value<BackendAuthEvent>(), BackendAuthEvent::SignedOut);

        // The failure must be logged, with the whole capture printed if it is not.
        QVERIFY2(capture.contains(QStringLiteral("BACKEND AUTH REFRESH FAIL: Invalid Refresh Token")),
                 qPrintable(capture.lines().join(QLatin1Char('\n'))));
        const QString joined = capture.lines().join(QLatin1Char('\n'));
        // Password, both token pairs of client and the token now held by elsewhere must not appear
        // anywhere in the captured lines.
        for (const QString &secret : {kPassword, session->refreshToken, session->accessToken, rotated.refreshToken,
                                      rotated.accessToken, elsewhere->auth().currentSession()->refreshToken})
            QVERIFY(!joined.contains(secret));
    }
};

// Runs the tests under a QCoreApplication event loop with no GUI; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestBackendAuth)
#include "test_backend_auth.moc"
