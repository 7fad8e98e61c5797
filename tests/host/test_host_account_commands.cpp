/*
 * Drives the uploader program's login, accounts, switch and logout commands as a child process and
 * checks exit codes, printed output, and what ends up in the keychain and the settings file.
 * initTestCase creates three users once on the local cloud: a family owner, a worker account of
 * that family, and a user with no family. Each test gives the program its own keychain service
 * name and settings path through environment variables, so runs share saved logins only when a
 * test means them to. Every call goes through run, which appends the config flag, feeds stdin and
 * collects the result. secretsOf reads the tokens back from the keychain so each test can check
 * that none of them ever appears in the program's output or files.
 */
#include "accounts/pc_account_vault.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_keychain_secure_store.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace BackendTestSupport;

// The account commands of tavlo_pc_uploader, run as a separate program against the local cloud
// with the real Secret Service.
class TestHostAccountCommands : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays -1 when the program crashed or was killed, because run only takes the real exit
        // code on a normal exit.
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Supplies the per-test settings file paths through path().
    TestEnvironment m_env;
    // Started in initTestCase; its client config file is passed to every run of the program.
    LocalCloudFixture m_cloud;
    // Path of the program under test, taken from TAVLO_PC_UPLOADER_BIN.
    QString m_program;

    // A family owner, a worker PC account of that family, and a user without any family.
    QString m_ownerEmail;
    // Ids filled in by initTestCase; login and switch must print the family id for the owner, and
    // the listing must show both user ids.
    QString m_ownerId;
    QString m_familyId;
    QString m_workerEmail;
    QString m_workerId;
    // Server key issued with the worker account; a worker login must write it into the settings
    // file.
    QString m_serverKey;
    QString m_loneEmail;
    // Owner's client, kept as a member so it lives for the whole test case.
    std::unique_ptr<BackendClient> m_owner;

    // Starts the program with the keychain service and settings file set through environment
    // variables, writes input to its stdin and waits up to two minutes. Throws PcError if it
    // cannot start or does not finish.
    Run run(const QStringList &arguments, const QString &service, const QString &settingsFile,
            const QByteArray &input = QByteArray())
    {
        QProcess process;
        // Starting from the system environment keeps DBUS_SESSION_BUS_ADDRESS, which initTestCase
        // requires for the keychain.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVLO_KEYCHAIN_SERVICE"), service);
        environment.insert(QStringLiteral("TAVLO_SETTINGS_FILE"), settingsFile);
        process.setProcessEnvironment(environment);
        QStringList args = arguments;
        // --config always goes after the caller's arguments.
        args << QStringLiteral("--config") << m_cloud.clientConfigFile();
        process.start(m_program, args);
        if (!process.waitForStarted(10000))
            throw PcError(QStringLiteral("cannot start ") + m_program);
        // The input is written even when empty, and closing the write channel gives the program
        // end of input, so a read of the password on stdin cannot block forever.
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(120000)) {
            // Kills the hung program and reaps it before throwing, so no child outlives the test.
            process.kill();
            process.waitForFinished(5000);
            throw PcError(QStringLiteral("%1 %2 did not finish").arg(m_program, arguments.join(QLatin1Char(' '))));
        }
        Run result;
        // A crash reports -1 rather than an exit code that means nothing in that case.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Sends the password on stdin with a trailing newline for --password-stdin; extra arguments
    // such as --invite follow the login flags. An empty password sends just "\n", which the
    // empty-password row uses.
    Run login(const QString &email, const QString &password, const QString &service, const QString &settingsFile,
              const QStringList &extra = {})
    {
        return run(
            QStringList{QStringLiteral("login"), QStringLiteral("--email"), email, QStringLiteral("--password-stdin")} +
                extra,
            service, settingsFile, password.toUtf8() + "\n");
    }

    // Every secret the keychain service holds now: saved refresh tokens and the session's tokens.
    QStringList secretsOf(const QString &service)
    {
        // Opens the same service name the program wrote to, so it reads that run's saved state.
        PcKeychainSecureStore store(service);
        QStringList secrets;
        // The accounts entry is a JSON array of saved accounts, each with a refresh_token.
        const QString saved = await(store.read(PcAccountVault::kAccountsKey));
        for (const QJsonValue &value : QJsonDocument::fromJson(saved.toUtf8()).array())
            secrets << value.toObject().value(QStringLiteral("refresh_token")).toString();
        // The session entry is an object whose "session" object holds the current access and
        // refresh tokens.
        const QJsonObject session =
            QJsonDocument::fromJson(await(store.read(BackendAuth::kSessionKey)).toUtf8()).object();
        const QJsonObject tokens = session.value(QStringLiteral("session")).toObject();
        secrets << tokens.value(QStringLiteral("access_token")).toString()
                << tokens.value(QStringLiteral("refresh_token")).toString();
        // Missing values come back as empty strings; removing them matters because every string
        // contains the empty string, so one would fail every leak check.
        secrets.removeAll(QString());
        return secrets;
    }

    // Non-empty lines of an accounts listing, one per saved account; the trailing newline adds no
    // entry.
    static QStringList savedLines(const Run &listing)
    {
        return listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // The keychain needs a D-Bus session, so fail at once rather than let every run fail with
        // less clear errors.
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));

        // The owner signs up, then inserts a family with itself as owner; select("id") makes the
        // insert return the new row's id.
        m_owner = makeClient(m_cloud);
        m_ownerEmail = uniqueEmail(QStringLiteral("cli-owner"));
        m_ownerId = await(m_owner->auth().signUp(m_ownerEmail, kPassword))->user.id;
        QJsonObject family;
        family.insert(QStringLiteral("name"), QStringLiteral("명령줄 가족"));
        family.insert(QStringLiteral("owner_user_id"), m_ownerId);
        m_familyId =
            await(m_owner->from(QStringLiteral("families")).insert(family).select(QStringLiteral("id")).execute())
                .at(0)
                .toObject()
                .value(QStringLiteral("id"))
                .toString();
        QVERIFY(!m_familyId.isEmpty());

        m_workerEmail = uniqueEmail(QStringLiteral("cli-worker"));
        // The current time in milliseconds gives each run of the test case a new server key.
        m_serverKey = QStringLiteral("cli-pc-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        const BackendFunctionResult created =
            LocalCloudTestData::createWorkerAccount(*m_owner, m_workerEmail, m_serverKey, QStringLiteral("서재 PC"));
        // Creating the worker account must answer HTTP 200; its body carries the new user's id.
        QCOMPARE(created.status, 200);
        m_workerId = created.body.toObject().value(QStringLiteral("user_id")).toString();

        auto lone = makeClient(m_cloud);
        // This user signs up and never joins a family, for the "no family, no key" row.
        m_loneEmail = uniqueEmail(QStringLiteral("cli-lone"));
        QVERIFY(await(lone->auth().signUp(m_loneEmail, kPassword)).has_value());
    }

    void loginOutcomes_data()
    {
        // Each row gives which user logs in, the password on stdin, extra arguments, the exit
        // code, stdout after trimming ("family" stands for the family id from initTestCase) and a
        // fragment stderr must contain.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("family owner") << "owner" << kPassword << QStringList() << 0 << "family"
                                      << "";
        // A worker account prints "server-only" where a family account prints its family id.
        QTest::newRow("worker PC account") << "worker" << kPassword << QStringList() << 0 << "server-only"
                                           << "";
        QTest::newRow("wrong password") << "owner"
                                        << "not the password" << QStringList() << 1 << ""
                                        << "error: 로그인 실패: Invalid login credentials";
        QTest::newRow("no family, no key")
            << "lone" << kPassword << QStringList() << 1 << ""
            << "error: 로그인 실패: 연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 "
               "주세요. 서버 계정은 서버탭에서 워커 계정을 발급해 주세요.";
        // An unknown invite code does not stop the login: exit 0 and the family id, with the
        // invite message on stderr.
        QTest::newRow("unknown invite, still signed in")
            << "owner" << kPassword << QStringList{QStringLiteral("--invite"), QStringLiteral("nope-nope")} << 0
            << "family"
            << "초대코드를 찾을 수 없어요.";
        QTest::newRow("empty password") << "owner"
                                        << "" << QStringList() << 1 << ""
                                        << "error: 이메일과 비밀번호를 입력해 주세요.";
    }

    void loginOutcomes()
    {
        QFETCH(QString, who);
        QFETCH(QString, password);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Any value of who other than owner or worker picks the user without a family.
        const QString email = who == QLatin1String("owner")    ? m_ownerEmail
                              : who == QLatin1String("worker") ? m_workerEmail
                                                               : m_loneEmail;
        // A new keychain service and a settings file named after the data tag keep each row's
        // saved accounts apart.
        const QString service = TestEnvironment::uniqueKeychainService();
        const QString settingsFile = m_env.path(QStringLiteral("login-%1.ini").arg(QTest::currentDataTag()));
        const Run result = login(email, password, service, settingsFile, extra);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
        const QString expectedOut = out == QLatin1String("family") ? m_familyId : out;
        QCOMPARE(result.out.trimmed(), expectedOut);
        // An empty expected fragment is contained in any stderr, so rows with "" accept any
        // stderr.
        QVERIFY2(result.err.contains(err), qPrintable(result.err));

        PcKeychainSecureStore store(service);
        const QString saved = await(store.read(PcAccountVault::kAccountsKey));
        const QJsonArray accounts = QJsonDocument::fromJson(saved.toUtf8()).array();
        // One saved account after a successful login, none after a failed one.
        QCOMPARE(accounts.size(), exitCode == 0 ? 1 : 0);
        // Only the worker's login must write the server key into the settings file.
        if (who == QLatin1String("worker")) {
            QFile settings(settingsFile);
            QVERIFY(settings.open(QIODevice::ReadOnly));
            QVERIFY(settings.readAll().contains(m_serverKey.toUtf8()));
        }
        // No token now in the keychain may appear on stdout or stderr.
        for (const QString &secret : secretsOf(service)) {
            QVERIFY(!result.out.contains(secret));
            QVERIFY(!result.err.contains(secret));
        }
    }

    void usageErrors_data()
    {
        // Each row is an argument list missing a required part and the usage message stderr must
        // contain.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        QTest::newRow("login without --password-stdin")
            << QStringList{QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("a@b.c")}
            << "login needs --password-stdin";
        QTest::newRow("login without e-mail")
            << QStringList{QStringLiteral("login"), QStringLiteral("--password-stdin")} << "login needs --email";
        QTest::newRow("switch without id") << QStringList{QStringLiteral("switch")} << "switch needs one USER_ID";
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        // A password is fed on stdin even for rows without --password-stdin, so only the arguments
        // decide the outcome; all rows share one settings file.
        const Run result = run(arguments, TestEnvironment::uniqueKeychainService(),
                               m_env.path(QStringLiteral("usage.ini")), QByteArrayLiteral("secret\n"));
        // Usage errors exit with 2, apart from the 1 of a failed login or an unknown account.
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
    }

    // Two accounts on one PC: list, switch back and forth, log out; no token is ever printed or
    // written to the settings file.
    void savedAccountsEndToEnd()
    {
        // One keychain service and settings file for the whole test, so the two accounts
        // accumulate.
        const QString service = TestEnvironment::uniqueKeychainService();
        const QString settingsFile = m_env.path(QStringLiteral("accounts.ini"));
        QList<Run> runs;
        QStringList secrets;
        // step records each run and snapshots the keychain's secrets at that moment, so tokens
        // later replaced or removed are still checked against every run's output at the end.
        const auto step = [&](const Run &result) {
            runs.append(result);
            secrets += secretsOf(service);
            return result;
        };

        // Before any login the listing says so in one line.
        QCOMPARE(step(run({QStringLiteral("accounts")}, service, settingsFile)).out.trimmed(),
                 QStringLiteral("no saved accounts"));
        QCOMPARE(step(login(m_ownerEmail, kPassword, service, settingsFile)).exitCode, 0);
        QCOMPARE(step(login(m_workerEmail, kPassword, service, settingsFile)).exitCode, 0);

        Run listing = step(run({QStringLiteral("accounts")}, service, settingsFile));
        QCOMPARE(listing.exitCode, 0);
        // Expected listing: "* " marks the current account and two spaces the others, then e-mail,
        // user id and family id or server-only, separated by tabs. The worker, logged in last, is
        // current and listed first.
        QCOMPARE(savedLines(listing),
                 (QStringList{QStringLiteral("* %1\t%2\tserver-only").arg(m_workerEmail, m_workerId),
                              QStringLiteral("  %1\t%2\t%3").arg(m_ownerEmail, m_ownerId, m_familyId)}));

        // switch prints the family id of the account it switched to, as login does.
        Run switched = step(run({QStringLiteral("switch"), m_ownerId}, service, settingsFile));
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QCOMPARE(switched.out.trimmed(), m_familyId);
        listing = step(run({QStringLiteral("accounts")}, service, settingsFile));
        // After the switch the owner is current and listed first.
        QCOMPARE(savedLines(listing).first(), QStringLiteral("* %1\t%2\t%3").arg(m_ownerEmail, m_ownerId, m_familyId));

        // And back: the worker's saved login still works after the owner's switch.
        switched = step(run({QStringLiteral("switch"), m_workerId}, service, settingsFile));
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
        QCOMPARE(switched.out.trimmed(), QStringLiteral("server-only"));
        switched = step(run({QStringLiteral("switch"), m_ownerId}, service, settingsFile));
        QCOMPARE(switched.out.trimmed(), m_familyId);

        const Run unknown =
            step(run({QStringLiteral("switch"), QStringLiteral("no-such-user")}, service, settingsFile));
        // An unknown user id exits with 1 and the not-found message.
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("error: 저장된 계정을 찾지 못했어요.")), qPrintable(unknown.err));

        const Run loggedOut = step(run({QStringLiteral("logout")}, service, settingsFile));
        QVERIFY2(loggedOut.exitCode == 0, qPrintable(loggedOut.err));
        // logout signs out the current account, here the owner, and prints its e-mail.
        QCOMPARE(loggedOut.out.trimmed(), QStringLiteral("logged out: ") + m_ownerEmail);
        listing = step(run({QStringLiteral("accounts")}, service, settingsFile));
        // The owner's entry is gone and the worker remains saved, but no account is marked
        // current.
        QCOMPARE(savedLines(listing),
                 QStringList{QStringLiteral("  %1\t%2\tserver-only").arg(m_workerEmail, m_workerId)});
        const Run again = step(run({QStringLiteral("logout")}, service, settingsFile));
        // With no current account a second logout exits with 1.
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.err.contains(QStringLiteral("no account is signed in")));

        // The other account is still usable after the logout.
        switched = step(run({QStringLiteral("switch"), m_workerId}, service, settingsFile));
        QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));

        QFile settings(settingsFile);
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray settingsText = settings.readAll();
        // The worker's server key stays in the settings file after all the switching.
        QVERIFY(settingsText.contains(m_serverKey.toUtf8()));
        QVERIFY(!settingsText.contains("eyJ"));
        secrets.removeDuplicates();
        // At least four distinct secrets must have been collected, so the loop below checks real
        // tokens rather than passing on a near-empty list.
        QVERIFY(secrets.size() >= 4);
        // Every secret seen at any step is checked against the settings file and both streams of
        // every run.
        for (const QString &secret : secrets) {
            QVERIFY(!settingsText.contains(secret.toUtf8()));
            for (const Run &result : runs) {
                QVERIFY(!result.out.contains(secret));
                QVERIFY(!result.err.contains(secret));
            }
        }
    }
};

// Runs the test slots in declaration order under a non-GUI application.
QTEST_GUILESS_MAIN(TestHostAccountCommands)
#include "test_host_account_commands.moc"
