/*
 * Tests the uploader's root window against a local cloud backend: which first route it picks at
 * boot, how navigator requests swap the routed page, and how the desktop entry starts and runs the
 * whole program. Each test gets fresh objects in init(): a client on an in-memory secure store, an
 * account vault, a settings store, and a PcServicesScope built over them. cleanup() tears these
 * down in reverse order. The static page factories are replaced with recorders that log each
 * request into m_factoryCalls and return named labels, so tests assert on call strings and object
 * names. Rows that row-level security would refuse are written through the service-role admin
 * client.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_program_services.h"
#include "accounts/tavlo_navigator.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_config.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "frame/pc_boot_page.h"
#include "frame/tavlo_desktop_entry.h"
#include "frame/tavlo_desktop_frame.h"
#include "frame/tavlo_desktop_notifications.h"
#include "frame/tavlo_desktop_title_bar.h"
#include "frame/tavlo_pc_uploader_app.h"
#include "frame/tavlo_window_geometry.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "pc_memory_secure_store.h"
#include "test_environment.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

using namespace BackendTestSupport;

using namespace GuiTestSupport;

namespace {

// What the root asked the page factories for, in order: "login:<addAccountMode>" or
// "shell:<familyId>:<serverOnly>".
struct FactoryCalls
{
    // Reset to empty in init(), so each test sees only the factory calls its own roots made.
    QStringList calls;
};

} // namespace

// The cloud fixture and admin client live for the whole run, while every other member is rebuilt
// per test in init() and dropped in cleanup().
class TestTavloPcUploaderApp : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_admin; // service role: writes rows past row-level security
    // Gives each test its own settings file, so state written by one test does not reach the next.
    std::unique_ptr<TestEnvironment> m_env;
    // Shared by the test client and the vault; the start test builds a second client on the same
    // store to restore the session signed in here.
    std::shared_ptr<PcMemorySecureStore> m_store;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<PcAccountVault> m_vault;
    std::unique_ptr<PcSettingsStore> m_settings;
    // Built last because it takes references to the client, vault and settings, and reset first in
    // cleanup() for the same reason.
    std::unique_ptr<PcServicesScope> m_published;
    FactoryCalls m_factoryCalls;

    // select() makes the insert return the new rows, and the generated id of the first one is
    // returned.
    QString insertFamily(const QString &name, const QString &groupType)
    {
        const QJsonObject row{{QStringLiteral("name"), name}, {QStringLiteral("group_type"), groupType}};
        const QJsonArray rows = await(m_admin->from(QStringLiteral("families")).insert(row).select().execute());
        return rows.at(0).toObject().value(QStringLiteral("id")).toString();
    }

    // Adds the user as a plain member, which is enough for the boot to find the group.
    void insertMembership(const QString &familyId, const QString &userId)
    {
        const QJsonObject row{{QStringLiteral("family_id"), familyId},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("role"), QStringLiteral("member")}};
        await(m_admin->from(QStringLiteral("family_members")).insert(row).execute());
    }

    // A fresh UUID per call keeps server keys distinct across tests and runs. The server is tied
    // to the user only through assigned_email, not through membership.
    QString insertServer(const QString &familyId, const QString &email)
    {
        const QString key = QStringLiteral("pc_root_test_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject row{{QStringLiteral("server_key"), key},
                              {QStringLiteral("server_name"), QStringLiteral("테스트 PC")},
                              {QStringLiteral("family_id"), familyId},
                              {QStringLiteral("assigned_email"), email}};
        await(m_admin->from(QStringLiteral("pc_servers")).insert(row).execute());
        return key;
    }

    // The factories are static on TavloPcUploaderApp, so they outlive every root and must be
    // cleared in cleanup(). The bool reaches arg() as a number, so add-account mode true gives
    // "login:1", and a server-only result with no family gives "shell::1".
    void installFactories()
    {
        TavloPcUploaderApp::setLoginPageFactory([this](bool addAccountMode, QWidget *parent) {
            m_factoryCalls.calls.append(QStringLiteral("login:%1").arg(addAccountMode));
            auto *page = new QLabel(QStringLiteral("로그인"), parent);
            // bootRoutes tells login from shell content by this object name.
            page->setObjectName(QStringLiteral("testLoginPage"));
            return page;
        });
        TavloPcUploaderApp::setMainShellFactory([this](const PcLoginResult &result, QWidget *parent) {
            m_factoryCalls.calls.append(QStringLiteral("shell:%1:%2").arg(result.familyId).arg(result.serverOnly));
            auto *shell = new QLabel(QStringLiteral("메인"), parent);
            shell->setObjectName(QStringLiteral("testMainShell"));
            return shell;
        });
    }

    // A root on the test's services that has finished its boot decision.
    std::unique_ptr<TavloPcUploaderApp> bootedRoot()
    {
        // Sized and shown before the wait so the route content has real geometry when tests
        // inspect it.
        auto root = std::make_unique<TavloPcUploaderApp>();
        root->resize(1000, 700);
        root->show();
        // A boot with no session can finish inside the constructor, so bootDone would already be
        // gone before a spy could catch it. The spy is only created when the boot is still
        // pending, and a timeout only warns, leaving the caller's asserts to fail.
        if (!root->bootFinished()) {
            QSignalSpy done(root.get(), &TavloPcUploaderApp::bootDone);
            if (!done.wait(20000))
                qWarning("boot decision did not finish");
        }
        return root;
    }

private slots:
    void initTestCase()
    {
        // Applied once so the boot page background checked in bootRoutes is the themed colour.
        TavloTheme::apply(*qApp);
        LocalCloudFixture::Options options;
        // Enables the fault rules that setFaultRules later installs on the backend URL.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_admin = makeServiceClient(m_cloud);
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_store = std::make_shared<PcMemorySecureStore>();
        m_client = makeClient(m_cloud, m_store);
        // Awaited before the vault is built on the client.
        await(m_client->initialize());
        m_vault = std::make_unique<PcAccountVault>(*m_client, m_store);
        m_settings = std::make_unique<PcSettingsStore>(m_env->settingsFile());
        m_published = std::make_unique<PcServicesScope>(*m_client, *m_vault, *m_settings, m_cloud.workerUrl());
        m_factoryCalls = {};
        installFactories();
    }

    void cleanup()
    {
        // Clears any injected 500 so a failing family query cannot leak into the next test.
        setFaultRules(m_cloud.backendUrl(), {});
        // Clears the static factories so they don't keep capturing this test object after it moves
        // on.
        TavloPcUploaderApp::setLoginPageFactory({});
        TavloPcUploaderApp::setMainShellFactory({});
        m_published.reset();
        m_vault.reset();
        m_client.reset();
        m_settings.reset();
        m_env.reset();
    }

    void bootRoutes_data()
    {
        // Each kind sets up a different backend state before the root is built.
        QTest::addColumn<QString>("account"); // none, family, server-only, no-family, family-query-fails
        QTest::addColumn<QString>("expectedRoute");
        QTest::addColumn<QString>("expectedCall"); // "%family" stands for the made family's id
        QTest::newRow("no session") << "none"
                                    << "/login"
                                    << "login:0";
        QTest::newRow("family") << "family"
                                << "/uploader"
                                << "shell:%family:0";
        // A member of a server-type group with a server assigned to their email gets the shell
        // with no family id and serverOnly set.
        QTest::newRow("server only") << "server-only"
                                     << "/uploader"
                                     << "shell::1";
        // Signed in but with no membership and no assigned server, so the boot falls back to
        // sign-in.
        QTest::newRow("neither family nor key") << "no-family"
                                                << "/login"
                                                << "login:0";
        // The membership exists, but the lookup returns 500, so the boot must still end on sign-in
        // instead of stalling.
        QTest::newRow("family query fails") << "family-query-fails"
                                            << "/login"
                                            << "login:0";
    }

    void bootRoutes()
    {
        QFETCH(QString, account);
        QFETCH(QString, expectedRoute);
        QFETCH(QString, expectedCall);

        QString familyId;
        if (account != QLatin1String("none")) {
            // Signing up through m_client leaves a live session in the shared store, which the
            // root then finds.
            const BackendUser user = signUpNewUser(*m_client, QStringLiteral("root")).user;
            if (account == QLatin1String("family") || account == QLatin1String("family-query-fails")) {
                familyId = insertFamily(QStringLiteral("루트 가족"), QStringLiteral("family"));
                insertMembership(familyId, user.id);
            } else if (account == QLatin1String("server-only")) {
                insertMembership(insertFamily(QStringLiteral("서버 그룹"), QStringLiteral("server")), user.id);
                // The server belongs to a different family than the user's group and reaches the
                // user only by email.
                insertServer(insertFamily(QStringLiteral("맡은 가족"), QStringLiteral("family")), user.email);
            }
        }
        // Installed after the rows are written, so only the root's own family_members request hits
        // the 500.
        if (account == QLatin1String("family-query-fails"))
            setFaultRules(m_cloud.backendUrl(), {QJsonObject{{"path", "/rest/v1/family_members"},
                                                             {"action", "status"},
                                                             {"status", 500},
                                                             {"body", "{\"message\":\"family lookup exploded\"}"}}});

        // Started before the root exists, so lines logged during its boot are captured for the
        // check at the end.
        PcLog::Capture capture;
        auto root = std::make_unique<TavloPcUploaderApp>();
        QCOMPARE(root->windowTitle(), QStringLiteral("Ta:vlo PC Uploader"));
        root->resize(1000, 700);
        root->show();
        if (account != QLatin1String("none")) {
            // A signed-in boot asks the backend, so the boot page shows meanwhile.
            QVERIFY(!root->bootFinished());
            auto *bootPage = qobject_cast<PcBootPage *>(root->frame()->routeContent());
            QVERIFY(bootPage);
            QVERIFY(bootPage->spinner()->isVisible());
            QVERIFY(bootPage->spinner()->isTurning());
            // The spinner must be centred on the page, allowing up to 2 px for rounding.
            QVERIFY((bootPage->spinner()->geometry().center() - bootPage->rect().center()).manhattanLength() <= 2);
            // The spinner is the page's only child widget.
            QCOMPARE(bootPage->findChildren<QWidget *>().size(), 1);
            // Samples a pixel near the corner to check the page paints the expected background
            // colour.
            QCOMPARE(bootPage->grab().toImage().pixelColor(5, 5), QColor(0xF7, 0xF3, 0xEE));
            if (account == QLatin1String("family"))
                root->grab().save(screenshotDir() + QStringLiteral("boot_page.png"));
        }
        // Polls instead of spying because a no-session root may already be finished here.
        QTRY_VERIFY_WITH_TIMEOUT(root->bootFinished(), 20000);
        QCOMPARE(root->currentRoute(), expectedRoute);
        // Exactly one factory call is expected, with the placeholder swapped for the real id, e.g.
        // "shell:%family:0" becomes "shell:<id>:0".
        QCOMPARE(m_factoryCalls.calls, QStringList{QString(expectedCall).replace(QStringLiteral("%family"), familyId)});
        QCOMPARE(root->frame()->routeContent()->objectName(), expectedRoute == QLatin1String("/login")
                                                                  ? QStringLiteral("testLoginPage")
                                                                  : QStringLiteral("testMainShell"));
        // Every route is drawn under the title bar.
        QVERIFY(root->frame()->titleBar()->isVisible());
        // Route content starts 44 px below the window top, where the title bar ends.
        QCOMPARE(root->frame()->routeContent()->mapTo(root.get(), QPoint(0, 0)), QPoint(0, 44));
        // The family id must not be logged when its lookup failed.
        if (account == QLatin1String("family-query-fails"))
            QVERIFY(!capture.contains(QStringLiteral("PC BOOT FAMILY ID")));
    }

    void navigatorRoutesReplaceTheCurrentRoute_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QVariant>("argument");
        // An empty value also means the routed page must stay the same object.
        QTest::addColumn<QString>("expectedCall"); // empty: nothing replaced
        QTest::addColumn<QString>("expectedRoute");
        QTest::newRow("uploader with a result")
            << "/uploader" << QVariant::fromValue(PcLoginResult{QStringLiteral("fam-1"), false}) << "shell:fam-1:0"
            << "/uploader";
        QTest::newRow("uploader server only")
            << "/uploader" << QVariant::fromValue(PcLoginResult{QString(), true}) << "shell::1"
            << "/uploader";
        // /uploader needs a PcLoginResult; without one the root shows sign-in.
        QTest::newRow("uploader without an argument") << "/uploader" << QVariant() << "login:0"
                                                      << "/login";
        // An argument of any other type is treated like no argument.
        QTest::newRow("uploader with another argument") << "/uploader" << QVariant(QStringLiteral("fam-1")) << "login:0"
                                                        << "/login";
        QTest::newRow("login") << "/login" << QVariant() << "login:0"
                               << "/login";
        // A true argument opens sign-in in add-account mode.
        QTest::newRow("login to add an account") << "/login" << QVariant(true) << "login:1"
                                                 << "/login";
        // An unknown route is ignored: no factory call, and /login stays.
        QTest::newRow("unknown route") << "/elsewhere" << QVariant() << QString() << "/login";
    }

    void navigatorRoutesReplaceTheCurrentRoute()
    {
        QFETCH(QString, route);
        QFETCH(QVariant, argument);
        QFETCH(QString, expectedCall);
        QFETCH(QString, expectedRoute);

        // No session exists, so the boot lands on /login and the test starts from there.
        auto root = bootedRoot();
        QCOMPARE(root->currentRoute(), QStringLiteral("/login"));
        // Drops the boot's own "login:0" so only the navigation's call is counted.
        m_factoryCalls.calls.clear();
        // QPointer turns null once the old page is deleted, which the final check relies on.
        QPointer<QWidget> before = root->frame()->routeContent();

        TavloNavigator::instance().replaceAll(route, argument);
        QCOMPARE(root->currentRoute(), expectedRoute);
        if (expectedCall.isEmpty()) {
            QVERIFY(m_factoryCalls.calls.isEmpty());
            QCOMPARE(root->frame()->routeContent(), before.data());
            return;
        }
        QCOMPARE(m_factoryCalls.calls, QStringList{expectedCall});
        QVERIFY(root->frame()->routeContent() != before.data());
        QVERIFY(root->frame()->routeContent()->isVisible());
        // Polls because the old page may be deleted later, after control returns to the event
        // loop.
        QTRY_VERIFY(before.isNull()); // the replaced route is gone
    }

    // The signed-in user has a family, so the boot would choose the shell. A navigation made
    // before the boot ends must win, and the shell factory must never be called.
    void routeWhileBootingWinsOverTheDecision()
    {
        const BackendUser user = signUpNewUser(*m_client, QStringLiteral("root-race")).user;
        const QString familyId = insertFamily(QStringLiteral("경주 가족"), QStringLiteral("family"));
        insertMembership(familyId, user.id);
        auto root = std::make_unique<TavloPcUploaderApp>();
        QVERIFY(!root->bootFinished());
        TavloNavigator::instance().openLogin(true);
        QTRY_VERIFY_WITH_TIMEOUT(root->bootFinished(), 20000);
        QCOMPARE(m_factoryCalls.calls, QStringList{"login:1"});
        QCOMPARE(root->currentRoute(), QStringLiteral("/login"));
    }

    // With no factories installed, the root falls back to its own pages, named loginPageMissing
    // and mainShellMissing.
    void standInPagesWithoutFactories()
    {
        TavloPcUploaderApp::setLoginPageFactory({});
        TavloPcUploaderApp::setMainShellFactory({});
        auto root = bootedRoot();
        QCOMPARE(root->frame()->routeContent()->objectName(), QStringLiteral("loginPageMissing"));
        TavloNavigator::instance().openUploader(PcLoginResult{QStringLiteral("fam-2"), false});
        QCOMPARE(root->frame()->routeContent()->objectName(), QStringLiteral("mainShellMissing"));
    }

    void missingServicesGiveTheSignInPage()
    {
        // Overwrites the services the scope set up, so the root has no backend to ask and goes
        // straight to sign-in.
        PcAppServices::current() = PcAppServices();
        auto root = bootedRoot();
        QVERIFY(root->bootFinished());
        QCOMPARE(m_factoryCalls.calls, QStringList{"login:0"});
    }

    void startShowsTheFramelessWindowAndRoutesDesktopNotifications()
    {
        // A second client on the same secure store, not initialised: start() restores the session.
        const BackendUser user = signUpNewUser(*m_client, QStringLiteral("start")).user;
        const QString familyId = insertFamily(QStringLiteral("시작 가족"), QStringLiteral("family"));
        insertMembership(familyId, user.id);
        auto client = makeClient(m_cloud, m_store);
        PcAccountVault vault(*client, m_store);
        // Points the shared services at the second client and its vault, so the root boots on the
        // restored session.
        PcAppServices::current().backend = client.get();
        PcAppServices::current().vault = &vault;
        // The second client has not read the store yet, so start() is what signs it in.
        QVERIFY(!client->auth().currentUser());

        // start() is awaited for the window it creates, and the unique_ptr takes ownership so
        // reset() can destroy it below.
        std::unique_ptr<TavloPcUploaderApp> window(await(TavloDesktopEntry::start(client.get())));
        QVERIFY(client->auth().currentUser()); // restored from the secure store during start
        QCOMPARE(client->auth().currentUser()->id, user.id);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Ta:vlo PC Uploader"));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::Window));
        QVERIFY(!window->windowFlags().testFlag(Qt::Tool)); // keeps its taskbar entry
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        // The size comes from initialBounds of the primary screen's visible area; under this test
        // screen that is 1700 by 1000.
        QCOMPARE(window->geometry(), TavloDesktopEntry::initialBounds(TavloWindowGeometry::primaryVisibleArea()));
        QCOMPARE(window->size(), QSize(1700, 1000));
        // Notifications use a name that differs from the window title.
        QCOMPARE(TavloDesktopNotifications::applicationName(), QStringLiteral("TAVLO PC Server"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("TAVLO PC Server"));
        QTRY_VERIFY_WITH_TIMEOUT(window->bootFinished(), 20000);
        QCOMPARE(m_factoryCalls.calls, QStringList{QStringLiteral("shell:%1:0").arg(familyId)});

        // While the window exists, notifications go to the tray, which the offscreen desktop lacks.
        PcLog::Capture capture;
        PcDesktopNotifier::show(QStringLiteral("TA:VLO 서버 작업"), QStringLiteral("새 작업 1개"));
        QCOMPARE(capture.lines().filter(QStringLiteral("TAVLO DESKTOP NOTIFICATION FAIL: ")).size(), 1);
        // Once the window is destroyed, notifications fall back to a log line of title and body
        // joined by a middle dot.
        window.reset();
        PcDesktopNotifier::show(QStringLiteral("closed"), QStringLiteral("window"));
        QVERIFY(capture.contains(QStringLiteral("NOTIFY closed · window")));
    }

    // The whole program run: it shows its window, boots, and ends with 0 when the window is closed.
    void runEndsWhenTheWindowIsClosed()
    {
        // A separate environment, because run() builds its own services from the environment
        // variables below.
        TestEnvironment env;
        qputenv("TAVLO_SETTINGS_FILE", env.settingsFile().toUtf8());
        qputenv("TAVLO_KEYCHAIN_SERVICE", TestEnvironment::uniqueKeychainService().toUtf8());
        // Clears the published services so the check inside the run proves run() publishes its
        // own, and the final check proves it clears them.
        PcAppServices::current() = PcAppServices();
        const PcConfig config{m_cloud.backendUrl(), m_cloud.anonKey(), m_cloud.workerUrl(), QStringLiteral("test")};

        QPointer<TavloPcUploaderApp> seen;
        bool servicesWhileRunning = false;
        QTimer poll;
        poll.setInterval(20);
        // Every 20 ms, looks for a top-level root whose boot has finished. It records the services
        // seen while running and closes the root, which should end run() with 0.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *root = qobject_cast<TavloPcUploaderApp *>(widget);
                // seen makes sure only the first finished root is handled, even if the timer fires
                // again before the loop ends.
                if (!root || !root->bootFinished() || seen)
                    continue;
                seen = root;
                servicesWhileRunning = PcAppServices::current().backend && PcAppServices::current().vault &&
                                       PcAppServices::current().settings &&
                                       PcAppServices::current().workerUrl == m_cloud.workerUrl();
                QVERIFY(root->isVisible());
                QCOMPARE(root->size(), QSize(1700, 1000));
                root->close();
            }
        });
        poll.start();
        // Guards the test against a loop that never ends; a normal run ends long before.
        QTimer guard;
        guard.setSingleShot(true);
        // Exits with 99 so a hung run shows up as a wrong exit code rather than a stalled test.
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        guard.start(60000);

        // Blocks in the application event loop until the window closes or the guard fires.
        const int code = TavloDesktopEntry::run(*qApp, config);
        // Unset before any assert, because a failed QCOMPARE returns at once and would leave the
        // variables set for later tests.
        qunsetenv("TAVLO_SETTINGS_FILE");
        qunsetenv("TAVLO_KEYCHAIN_SERVICE");
        QCOMPARE(code, 0);
        QVERIFY(servicesWhileRunning);
        // The fresh keychain service holds no session, so the run's root asks only for the sign-in
        // page.
        QCOMPARE(m_factoryCalls.calls, QStringList{"login:0"});
        QVERIFY(seen.isNull()); // the window is gone with the run
        QVERIFY(!PcAppServices::current().backend);
    }
};

// Creates the QApplication the widgets need and runs each private slot, calling init() and
// cleanup() around every test.
QTEST_MAIN(TestTavloPcUploaderApp)
#include "test_tavlo_pc_uploader_app.moc"
