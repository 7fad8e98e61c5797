/*
 * Runs the signed-in main shell end to end against a local cloud seeded with demo data holding
 * three pending phone uploads. The worker account signs in, the boot decision yields a server-only
 * login, program services are published, and the shell is shown until its intake gate starts. The
 * test checks which widgets serve the server and upload pages, waits for this PC's hostname to
 * reach its pc_servers row and for the task overlay to appear, then waits for every upload to
 * leave pending or claimed, with no failed queue run and both notifications raised.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "accounts/pc_program_services.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_settings_store.h"
#include "frame/tavlo_main_shell.h"
#include "frame/tavlo_tab_shell.h"
#include "server/pc_auto_pending_gate.h"
#include "server/pc_local_device.h"
#include "server/pc_server_heartbeat.h"
#include "server/server_tab.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_theme.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"
#include "workspace/tavlo_uploader_home.h"
#include "workspace/tavlo_uploader_home_controller.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "pc_memory_secure_store.h"
#include "test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using namespace BackendTestSupport;

// The signed-in window processes the phones' pending uploads by itself: the intake claims and
// downloads them, the workspace's queue compresses and uploads them, whichever page is shown.
class TestTavloMainShell : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    QString m_familyId;
    QString m_workerPassword;
    std::unique_ptr<BackendClient> m_admin;

    QList<QJsonObject> demoItems() { return LocalCloudTestData::mediaRowsOfFamily(*m_admin, m_familyId); }

    // Counts the family's media rows still waiting on a PC, in either the pending or the claimed
    // status; the test starts at three and waits for zero.
    int stillPending()
    {
        int pending = 0;
        for (const QJsonObject &item : demoItems()) {
            const QString status = item.value(QStringLiteral("pc_claim_status")).toString();
            pending += status == QLatin1String("pending") || status == QLatin1String("claimed") ? 1 : 0;
        }
        return pending;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.start());
        QString error;
        const std::optional<LocalCloudTestData::DemoData> demo = LocalCloudTestData::seedDemo(m_cloud, &error);
        QVERIFY2(demo, qPrintable(error));
        m_familyId = demo->familyId;
        // Keeps the password of the seeded account whose key starts with worker@, the account
        // signed in below.
        for (auto it = demo->passwords.cbegin(); it != demo->passwords.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("worker@")))
                m_workerPassword = it.value();
        }
        // The service client makes the test's own reads of media rows and of pc_servers.
        m_admin = makeServiceClient(m_cloud);
    }

    void pendingUploadsAreProcessedInsideTheWindow()
    {
        QCOMPARE(stillPending(), 3);
        auto store = std::make_shared<PcMemorySecureStore>();
        BackendClient client(m_cloud.backendUrl(), m_cloud.anonKey(), store);
        PcAccountVault vault(client, store);
        PcSettingsStore settings(m_env.settingsFile());
        await(client.auth().signInWithPassword(QStringLiteral("worker@demo.tavlo.test"), m_workerPassword));
        PcBootDecision boot(client, vault, settings);
        const std::optional<PcLoginResult> result = await(boot._loadInitialLoginResult());
        QVERIFY(result.has_value());
        // A server-only result and the stored server key show the seed bound this account to the
        // demo PC server.
        QVERIFY(result->serverOnly);
        QCOMPARE(settings.value(PcBootDecision::kServerKeySetting), QStringLiteral("demo-pc-server"));

        // Built in place inside an optional so it can be torn down explicitly after the shell is
        // gone and before the final bus check.
        std::optional<PcServicesScope> published(std::in_place, client, vault, settings, m_cloud.workerUrl());

        QStringList notifications;
        // The sink records titles instead of showing desktop notifications; it is removed once the
        // shell scope ends.
        PcDesktopNotifier::setSink([&notifications](const QString &title, const QString &) { notifications << title; });

        {
            TavloMainShell shell(*result);
            shell.resize(1400, 900);
            shell.show();
            QTRY_VERIFY_WITH_TIMEOUT(shell.gate().isStarted(), 10000);
            // The dashboard sits in the server page and this PC's heartbeat runs beside the intake.
            QVERIFY(qobject_cast<ServerTab *>(shell.tabShell().pageWidget(TavloPcTab::server)));
            // The upload page draws the one workspace whose queue takes the intake's work.
            const auto *upload = qobject_cast<TavloUploaderHome *>(shell.tabShell().pageWidget(TavloPcTab::upload));
            QVERIFY(upload);
            QCOMPARE(&upload->controller(), &shell.workspace());
            QVERIFY(shell.workspace().isOpen());
            QVERIFY(shell.heartbeat().isRunning());
            // Each retry awaits a fresh query, so the comparison sees the heartbeat's write once
            // it lands, within 20 s.
            QTRY_COMPARE_WITH_TIMEOUT(await(m_admin->from(QStringLiteral("pc_servers"))
                                                .select(QStringLiteral("hostname"))
                                                .eq(QStringLiteral("server_key"), QStringLiteral("demo-pc-server"))
                                                .single())
                                          .value(QStringLiteral("hostname"))
                                          .toString(),
                                      PcLocalDevice::_detectLocalDevice().hostName, 20000);
            // The overlay of the running task reaches the shell while it works.
            QTRY_VERIFY_WITH_TIMEOUT(PcPendingProcessBus::instance().current().visible, 60000);
            // Lets pending paint events run before the grab.
            QCoreApplication::processEvents();
            const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");
            QDir().mkpath(screenshots);
            QVERIFY(shell.grab().save(screenshots + QStringLiteral("main_shell_processing.png")));
            // Processing can take minutes, hence the long timeout; the queue must then stop with
            // no failed run.
            QTRY_VERIFY_WITH_TIMEOUT(stillPending() == 0, 240000);
            QTRY_VERIFY_WITH_TIMEOUT(!shell.workspace().queue().running(), 60000);
            QCOMPARE(shell.workspace().queue().lastRunFailed(), 0);
            QVERIFY(notifications.contains(QStringLiteral("TA:VLO 서버 작업 감지")));
            QVERIFY(notifications.contains(QStringLiteral("TA:VLO 작업 완료")));
        }
        PcDesktopNotifier::setSink({});
        published.reset();
        // With the shell and services gone, the shared bus must no longer report processing.
        QVERIFY(!PcPendingProcessBus::instance().processing());
    }
};

// A custom main so the theme is applied to the application before the test object and its fixture
// members are built.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TavloTheme::apply(app);
    TestTavloMainShell test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_tavlo_main_shell.moc"
