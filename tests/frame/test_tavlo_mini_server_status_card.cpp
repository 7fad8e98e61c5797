/*
 * Tests the mini server status card and its controller against a local cloud started with fault
 * injection and unconfirmed signups. Rows are seeded into pc_servers through the service client,
 * each under a unique key, and a fresh settings file per test holds the key the controller reads.
 * Controller clocks are pinned at an offset from kHeartbeat so the online and offline verdicts
 * never depend on real time. The card takes ownership of its controller through release(), and
 * showing it starts the first load; tests then compare label texts, tooltips, progress bar state
 * and snapshot fields. A task overlay on the shared PcPendingProcessBus overrides the row while it
 * is shown, and cleanup hides it and clears fault rules.
 */
#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_settings_store.h"
#include "frame/pc_mini_server_status_controller.h"
#include "frame/tavlo_mini_server_status_card.h"
#include "ui/tavlo_theme.h"
#include "workspace/pc_pending_process_bus.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;
using namespace std::chrono_literals;

namespace {

// The heartbeat every seeded row carries; the card's clock is set relative to it.
const QDateTime kHeartbeat(QDate(2026, 12, 14), QTime(8, 0, 0), Qt::UTC);

// The detail shown whenever the heartbeat is stale or missing.
const QString kSignalLost = QStringLiteral("마지막 신호가 끊겼습니다. 앱이 켜져 있는지 확인하세요.");

} // namespace

// The card and its controller against the local cloud: a family administrator and a worker
// account read this PC's pc_servers row through row-level security.
class TestTavloMiniServerStatusCard : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_admin;
    std::unique_ptr<BackendClient> m_service;
    QString m_familyId;
    // Numbers the settings files so every call gets its own file.
    int m_settingsCounter = 0;

    std::unique_ptr<PcSettingsStore> settingsWithKey(const QString &key)
    {
        // A new file per call keeps one test's stored key out of the next.
        auto settings = std::make_unique<PcSettingsStore>(
            m_env.path(QStringLiteral("settings-%1.ini").arg(++m_settingsCounter)));
        // An empty key writes nothing, leaving the setting absent, while a blank key is stored as
        // given.
        if (!key.isEmpty())
            settings->setValue(PcBootDecision::kServerKeySetting, key);
        return settings;
    }

    static QString uniqueKey(const QString &tag)
    {
        static int counter = 0;
        // Milliseconds since the epoch plus a counter keep keys distinct between calls and between
        // runs against the same cloud.
        return QStringLiteral("pc-%1-%2-%3").arg(tag).arg(QDateTime::currentMSecsSinceEpoch()).arg(++counter);
    }

    // A pc_servers row of the test family, written with the service role.
    void seedServer(const QString &key, QJsonObject fields)
    {
        fields.insert(QStringLiteral("server_key"), key);
        fields.insert(QStringLiteral("family_id"), m_familyId);
        // A row that names last_heartbeat_at keeps its own value, null included, since contains is
        // true for a null entry; the never-beat row relies on that.
        if (!fields.contains(QStringLiteral("last_heartbeat_at")))
            fields.insert(QStringLiteral("last_heartbeat_at"), kHeartbeat.toString(Qt::ISODateWithMs));
        // Awaited so the row exists before any controller reads it.
        await(m_service->from(QStringLiteral("pc_servers")).insert(fields).execute());
    }

    // A started controller whose clock stands `secondsAfterHeartbeat` after the seeded heartbeat.
    std::unique_ptr<PcMiniServerStatusController> controllerFor(BackendClient &client, PcSettingsStore &settings,
                                                                qint64 secondsAfterHeartbeat = 5)
    {
        auto controller = std::make_unique<PcMiniServerStatusController>(&client, &settings);
        // The lambda copies now, so every reading returns the same instant; the default 5 s lies
        // inside the online window.
        const QDateTime now = kHeartbeat.toLocalTime().addSecs(secondsAfterHeartbeat);
        controller->setClock([now] { return now; });
        return controller;
    }

    static void loadOnce(PcMiniServerStatusController &controller)
    {
        QSignalSpy loaded(&controller, &PcMiniServerStatusController::snapshotLoaded);
        // Calls the load directly without starting the controller, so no timer or bus subscription
        // is involved, and exactly one snapshotLoaded must follow.
        await(controller._loadServerSnapshot());
        QCOMPARE(loaded.count(), 1);
    }

    static QString labelText(const QWidget &card, const char *name)
    {
        const auto *label = card.findChild<QLabel *>(QString::fromLatin1(name));
        // A missing label yields a readable placeholder, so the comparison fails with a message
        // instead of dereferencing null.
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    // The card in a window of the notification size, saved for review.
    static void saveScreenshot(QWidget &card, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");
        QVERIFY(QDir().mkpath(folder));
        const QPixmap shot = card.grab();
        // The device-independent size is checked so a high-DPI grab still counts as the 390×150
        // card.
        QCOMPARE(shot.deviceIndependentSize().toSize(), QSize(390, 150));
        QVERIFY(shot.save(folder + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_cloud.start({.testFaults = true, .confirmSignups = false}), qPrintable(m_cloud.errorText()));
        m_service = makeServiceClient(m_cloud);
        m_admin = makeClient(m_cloud);
        signUpNewUser(*m_admin, QStringLiteral("mini-admin"));
        m_familyId = newFamily(*m_admin, QStringLiteral("미니 카드 가족"));
        QVERIFY(!m_familyId.isEmpty());
    }

    void cleanup()
    {
        PcPendingProcessBus::instance().hideTaskOverlay();
        setFaultRules(m_cloud.backendUrl(), {});
    }

    void showsThisPcsRow_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<qint64>("secondsAfterHeartbeat");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("progressLine");

        const QString waiting = QStringLiteral("새 작업이 들어오면 자동으로 처리합니다.");
        // The first three rows bracket the online threshold: 45 s after the heartbeat still reads
        // as waiting, 46 s reads as offline with the lost-signal detail.
        QTest::newRow("idle with a fresh heartbeat")
            << obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")}, {QStringLiteral("status"), QStringLiteral("idle")}})
            << qint64(5) << QStringLiteral("서버 대기중") << waiting << QStringLiteral("거실 PC") << QString();
        QTest::newRow("heartbeat 45 s old")
            << obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")}, {QStringLiteral("status"), QStringLiteral("idle")}})
            << qint64(45) << QStringLiteral("서버 대기중") << waiting << QStringLiteral("거실 PC") << QString();
        QTest::newRow("heartbeat 46 s old")
            << obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")}, {QStringLiteral("status"), QStringLiteral("idle")}})
            << qint64(46) << QStringLiteral("서버 오프라인") << kSignalLost << QStringLiteral("거실 PC") << QString();
        // A blank server_name falls back to the generic badge, and a null heartbeat reads as
        // offline at any clock.
        QTest::newRow("never beat")
            << obj({{QStringLiteral("server_name"), QStringLiteral("  ")},
                    {QStringLiteral("last_heartbeat_at"), QJsonValue::Null}})
            << qint64(5) << QStringLiteral("서버 오프라인") << kSignalLost << QStringLiteral("서버 PC") << QString();
        // A processing row with counts keeps the waiting headline and shows no progress bar; its
        // current_stage becomes the detail.
        QTest::newRow("processing in the database")
            << obj({{QStringLiteral("server_name"), QStringLiteral("서재 PC")},
                    {QStringLiteral("status"), QStringLiteral("processing")},
                    {QStringLiteral("current_stage"), QStringLiteral("2/5 업로드 중")},
                    {QStringLiteral("total_items"), 5},
                    {QStringLiteral("completed_items"), 2}})
            << qint64(10) << QStringLiteral("서버 대기중") << QStringLiteral("2/5 업로드 중")
            << QStringLiteral("서재 PC") << QString();
        // Participation off decides the headline despite the 120 s stale heartbeat, while the
        // detail still reports the lost signal.
        QTest::newRow("participation off")
            << obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")}, {QStringLiteral("enabled"), false}})
            << qint64(120) << QStringLiteral("서버 참여 OFF") << kSignalLost << QStringLiteral("거실 PC") << QString();
        // Failed items produce a progress line naming the count, and the bar is shown full.
        QTest::newRow("failing jobs")
            << obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                    {QStringLiteral("status"), QStringLiteral("error")},
                    {QStringLiteral("last_error"), QStringLiteral("ffmpeg exited with code 1")},
                    {QStringLiteral("failed_items"), 2}})
            << qint64(5) << QStringLiteral("서버 오류 확인 필요") << QStringLiteral("ffmpeg exited with code 1")
            << QStringLiteral("거실 PC") << QStringLiteral("실패 2개 · 오류 작업 확인 필요");
    }

    void showsThisPcsRow()
    {
        QFETCH(QJsonObject, row);
        QFETCH(qint64, secondsAfterHeartbeat);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        QFETCH(QString, badge);
        QFETCH(QString, progressLine);

        const QString key = uniqueKey(QStringLiteral("row"));
        seedServer(key, row);
        // The key is stored with surrounding spaces, yet the snapshot key must equal the unpadded
        // one, so the controller trims what it reads.
        auto settings = settingsWithKey(QStringLiteral("  ") + key + QStringLiteral(" "));
        auto controller = controllerFor(*m_admin, *settings, secondsAfterHeartbeat);
        auto *raw = controller.get();
        QSignalSpy loaded(raw, &PcMiniServerStatusController::snapshotLoaded);

        // The card takes the controller; raw stays valid because the card lives to the end of the
        // test.
        TavloMiniServerStatusCard card(controller.release());
        card.resize(390, 150);
        card.show();
        // Showing the card starts the controller.
        QVERIFY(raw->isRunning());
        // The first load is asynchronous, so the spy waits for it.
        QVERIFY(loaded.wait());

        QCOMPARE(raw->snapshot().serverKey, key);
        QCOMPARE(labelText(card, "miniServerHeadline"), headline);
        // The detail label may be elided, so its tooltip carries the full text compared here.
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("miniServerDetail"))->toolTip(), detail);
        QCOMPARE(labelText(card, "miniServerBadge"), badge);
        auto *progress = card.findChild<QProgressBar *>(QStringLiteral("miniServerProgress"));
        QCOMPARE(progress->isVisible(), !progressLine.isEmpty());
        if (!progressLine.isEmpty()) {
            QCOMPARE(labelText(card, "miniServerProgressLine"), progressLine);
            // A shown bar sits at its maximum.
            QCOMPARE(progress->value(), progress->maximum());
        }
    }

    void missingRowsAndKeys_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("badge");

        // No key and a blank key both ask for registration; a key with no readable row reports no
        // server info with the lost-signal detail.
        QTest::newRow("no stored key") << QString() << QStringLiteral("서버탭에서 이 PC를 서버로 등록해 주세요.")
                                       << QStringLiteral("서버 미등록");
        QTest::newRow("blank stored key") << QStringLiteral("   ")
                                          << QStringLiteral("서버탭에서 이 PC를 서버로 등록해 주세요.")
                                          << QStringLiteral("서버 미등록");
        QTest::newRow("key without a row") << uniqueKey(QStringLiteral("nobody")) << kSignalLost
                                           << QStringLiteral("서버 정보 없음");
    }

    void missingRowsAndKeys()
    {
        QFETCH(QString, storedKey);
        QFETCH(QString, detail);
        QFETCH(QString, badge);

        auto settings = settingsWithKey(storedKey);
        auto controller = controllerFor(*m_admin, *settings);
        QSignalSpy loaded(controller.get(), &PcMiniServerStatusController::snapshotLoaded);
        TavloMiniServerStatusCard card(controller.release());
        card.resize(390, 150);
        card.show();
        // Without a usable key the load can finish during show; otherwise the card first shows the
        // initial unregistered snapshot until the backend answers.
        if (loaded.isEmpty()) {
            // A load that asks the backend ends later; until then the card shows the initial snapshot.
            QCOMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 미등록"));
            QCOMPARE(labelText(card, "miniServerBadge"), QStringLiteral("서버 PC"));
            QVERIFY(loaded.wait());
        }

        // All three cases end with participation off as the headline.
        QCOMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 참여 OFF"));
        const auto *detailLabel = card.findChild<QLabel *>(QStringLiteral("miniServerDetail"));
        QCOMPARE(detailLabel->toolTip(), detail);
        // Both texts fit the card's two lines, so nothing is elided.
        QCOMPARE(detailLabel->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), detail);
        QCOMPARE(labelText(card, "miniServerBadge"), badge);
        QVERIFY(!card.findChild<QProgressBar *>(QStringLiteral("miniServerProgress"))->isVisible());
    }

    void longDetailIsElidedToTwoLines()
    {
        // Twelve repeats make the text far longer than the card's two lines.
        const QString longError = QStringLiteral("업로드 실패: ") + QString(QStringLiteral("연결이 끊겼습니다 ")).repeated(12);
        const QString key = uniqueKey(QStringLiteral("long"));
        seedServer(key, obj({{QStringLiteral("last_error"), longError}}));
        auto settings = settingsWithKey(key);
        auto controller = controllerFor(*m_admin, *settings);
        QSignalSpy loaded(controller.get(), &PcMiniServerStatusController::snapshotLoaded);
        TavloMiniServerStatusCard card(controller.release());
        card.resize(390, 150);
        card.show();
        QVERIFY(loaded.wait());
        const auto *detailLabel = card.findChild<QLabel *>(QStringLiteral("miniServerDetail"));
        // The tooltip holds the whole error, trimmed of its trailing space.
        QCOMPARE(detailLabel->toolTip(), longError.trimmed());
        const QStringList lines = detailLabel->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // U+2026 is the ellipsis the elided second line must end with, and the first line must be
        // an unelided prefix of the error.
        QVERIFY2(lines.at(1).endsWith(QChar(0x2026)), qPrintable(lines.at(1)));
        QVERIFY(longError.startsWith(lines.at(0)));
        // Each line must fit the label width in the label's font.
        for (const QString &line : lines)
            QVERIFY(QFontMetrics(detailLabel->font()).horizontalAdvance(line) <= detailLabel->width());
    }

    void rowOfAnotherFamilyIsNotShown()
    {
        // A signed-in user outside the family cannot read the row, so it looks missing.
        const QString key = uniqueKey(QStringLiteral("foreign"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("남의 PC")}}));
        // A freshly signed-up user who joined no family.
        auto stranger = makeClient(m_cloud);
        signUpNewUser(*stranger, QStringLiteral("mini-stranger"));
        auto settings = settingsWithKey(key);
        auto controller = controllerFor(*stranger, *settings);
        loadOnce(*controller);
        // The hidden row reads the same as an absent one: missing status and the no-info name.
        QCOMPARE(controller->snapshot().serverName, QStringLiteral("서버 정보 없음"));
        QCOMPARE(controller->snapshot().status, QStringLiteral("missing"));
    }

    void workerAccountReadsItsAssignedRow()
    {
        auto worker = makeClient(m_cloud);
        const BackendSession session = signUpNewUser(*worker, QStringLiteral("mini-worker"));
        const QString key = uniqueKey(QStringLiteral("worker"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("작업 PC")},
                             {QStringLiteral("status"), QStringLiteral("idle")},
                             {QStringLiteral("assigned_email"), session.user.email.toUpper()}}));
        auto settings = settingsWithKey(key);
        // Three seconds after the heartbeat reads as online.
        auto controller = controllerFor(*worker, *settings, 3);
        loadOnce(*controller);
        const PcMiniServerStatusView view = controller->view();
        QCOMPARE(view.headline, QStringLiteral("서버 대기중"));
        QCOMPARE(view.badge, QStringLiteral("작업 PC"));
        QCOMPARE(view.tone, PcMiniServerTone::Online);
    }

    // The online rule uses the clock reading of the load: a redraw a minute later still shows the
    // PC that was live then as live, until the next load says otherwise.
    void redrawBetweenLoadsKeepsTheLoadsClock()
    {
        const QString key = uniqueKey(QStringLiteral("clock"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                             {QStringLiteral("status"), QStringLiteral("idle")}}));
        auto settings = settingsWithKey(key);
        auto controller = std::make_unique<PcMiniServerStatusController>(m_service.get(), settings.get());
        QDateTime now = kHeartbeat.toLocalTime().addSecs(20);
        // The clock captures now by reference, so moving now changes later readings.
        controller->setClock([&now] { return now; });
        loadOnce(*controller);
        QCOMPARE(controller->view().headline, QStringLiteral("서버 대기중"));
        // 70 s after the heartbeat is past the threshold, yet view() still judges with the reading
        // taken at the last load.
        now = now.addSecs(50);
        QCOMPARE(controller->view().headline, QStringLiteral("서버 대기중"));
        // A fresh load takes the new reading, and the PC reads as offline.
        loadOnce(*controller);
        QCOMPARE(controller->view().headline, QStringLiteral("서버 오프라인"));
    }

    void failedLoadShowsTheErrorAndTheNextTickRecovers()
    {
        const QString key = uniqueKey(QStringLiteral("fault"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                             {QStringLiteral("status"), QStringLiteral("idle")}}));
        // One rule answers requests on the pc_servers path with status 503 and a maintenance body.
        setFaultRules(m_cloud.backendUrl(), {{{QStringLiteral("path"), QStringLiteral("/rest/v1/pc_servers")},
                                              {QStringLiteral("action"), QStringLiteral("status")},
                                              {QStringLiteral("status"), 503},
                                              {QStringLiteral("body"), QStringLiteral("maintenance")}}});
        auto settings = settingsWithKey(key);
        auto controller = controllerFor(*m_admin, *settings);
        // A 100 ms reload makes the recovery tick come quickly.
        controller->setReloadInterval(100ms);
        auto *raw = controller.get();
        QSignalSpy loaded(raw, &PcMiniServerStatusController::snapshotLoaded);
        TavloMiniServerStatusCard card(controller.release());
        card.resize(390, 150);
        card.show();
        // The load may already have finished while the card was shown.
        QVERIFY(loaded.count() > 0 || loaded.wait());

        // A failed load becomes an error snapshot with a fixed stage text, and the detail carries
        // the status code and body.
        QCOMPARE(raw->snapshot().status, QStringLiteral("error"));
        QCOMPARE(raw->snapshot().currentStage, QStringLiteral("서버 상태 조회 실패"));
        QCOMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 오류 확인 필요"));
        const QString shownError = card.findChild<QLabel *>(QStringLiteral("miniServerDetail"))->toolTip();
        QVERIFY2(shownError.contains(QStringLiteral("503")) && shownError.contains(QStringLiteral("maintenance")),
                 qPrintable(shownError));
        // An error snapshot shows the failure progress line with zero failed items.
        QCOMPARE(labelText(card, "miniServerProgressLine"), QStringLiteral("실패 0개 · 오류 작업 확인 필요"));
        saveScreenshot(card, QStringLiteral("mini_server_status_failing"));

        // The fault answered once; the next tick reads the row.
        QTRY_COMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 대기중"));
        QCOMPARE(labelText(card, "miniServerBadge"), QStringLiteral("거실 PC"));
        QVERIFY(!card.findChild<QProgressBar *>(QStringLiteral("miniServerProgress"))->isVisible());
    }

    void followsTheTaskAndPausesReloadsWhileItRuns()
    {
        const QString key = uniqueKey(QStringLiteral("task"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                             {QStringLiteral("status"), QStringLiteral("idle")}}));
        auto settings = settingsWithKey(key);
        auto controller = controllerFor(*m_admin, *settings);
        auto *raw = controller.get();
        QSignalSpy loaded(raw, &PcMiniServerStatusController::snapshotLoaded);
        QSignalSpy skipped(raw, &PcMiniServerStatusController::reloadSkipped);
        TavloMiniServerStatusCard card(controller.release());
        card.resize(390, 150);
        card.show();
        QVERIFY(loaded.wait());
        QCOMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 대기중"));

        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // The first and fifth arguments appear as 1 / 3, and the fraction 0.456 shows as 46% and
        // as bar value 456, thousandths of the whole.
        bus.showTaskOverlay(1, QStringLiteral("현재 파일 압축"), QStringLiteral("2 / 3 압축 중\nbirthday.mp4"),
                            QStringLiteral("PC 자동 처리 중"), 3, 0.456);
        QTRY_COMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("PC 자동 처리 중"));
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("miniServerDetail"))->toolTip(),
                 QStringLiteral("2 / 3 압축 중\nbirthday.mp4"));
        QCOMPARE(labelText(card, "miniServerProgressLine"), QStringLiteral("현재 파일 압축 · 46% · 전체 1 / 3"));
        // shownView is what the card drew, here the working tone taken from the overlay.
        QCOMPARE(card.shownView().tone, PcMiniServerTone::Working);
        auto *progress = card.findChild<QProgressBar *>(QStringLiteral("miniServerProgress"));
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->value(), 456);
        saveScreenshot(card, QStringLiteral("mini_server_status_working"));

        // The only load so far has landed; from now on ticks come fast but load nothing.
        loaded.clear();
        // While a task runs each tick is skipped and reported through reloadSkipped; three skips
        // with no load show reloads are paused.
        raw->setReloadInterval(20ms);
        QTRY_VERIFY(skipped.count() >= 3);
        QCOMPARE(loaded.count(), 0);

        // A task without counts or progress shows a moving bar.
        bus.showTaskOverlay(0, QString(), QStringLiteral("파일을 받는 중"), QStringLiteral("PC 자동 처리 중"), 0, 0);
        QTRY_COMPARE(labelText(card, "miniServerProgressLine"), QStringLiteral("현재 작업 · 0% · 전체 0 / 0"));
        QCOMPARE(progress->maximum(), 0);

        bus.hideTaskOverlay();
        // Hiding the overlay resumes loads, and the next one returns the card to the row's idle
        // state.
        QVERIFY(loaded.wait());
        QTRY_COMPARE(labelText(card, "miniServerHeadline"), QStringLiteral("서버 대기중"));
        QVERIFY(!progress->isVisible());
    }

    void stoppingEndsTheSubscriptionAndTheTimer()
    {
        // No key is stored; this test is only about starting and stopping.
        auto settings = settingsWithKey(QString());
        PcMiniServerStatusController controller(m_admin.get(), settings.get());
        controller.setReloadInterval(20ms);
        controller.start();
        QVERIFY(controller.isRunning());
        // After stop, bus updates must no longer reach the controller.
        controller.stop();
        QVERIFY(!controller.isRunning());
        QSignalSpy changed(&controller, &PcMiniServerStatusController::changed);
        PcPendingProcessBus::instance().showTaskOverlay(0, QString(), QString(), QStringLiteral("x"), 1, 0.1);
        // The bus publishes from the event loop; give it a turn with a later signal as the fence.
        QSignalSpy busSpy(&PcPendingProcessBus::instance(), &PcPendingProcessBus::taskOverlayChanges);
        QVERIFY(busSpy.count() > 0 || busSpy.wait());
        QCOMPARE(changed.count(), 0);
        // The controller's own overlay copy also stays hidden.
        QVERIFY(!controller.overlay().visible);
    }

    void idleCardScreenshotRendersKorean()
    {
        const QString key = uniqueKey(QStringLiteral("shot"));
        seedServer(key, obj({{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                             {QStringLiteral("status"), QStringLiteral("idle")}}));
        auto settings = settingsWithKey(key);
        auto controller = controllerFor(*m_admin, *settings);
        auto *raw = controller.get();
        QSignalSpy loaded(raw, &PcMiniServerStatusController::snapshotLoaded);
        QWidget window;
        window.setFixedSize(390, 150);
        auto *layout = new QVBoxLayout(&window);
        // Zero margins let the card fill the fixed 390×150 window, the size saveScreenshot checks.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *card = new TavloMiniServerStatusCard(controller.release(), &window);
        layout->addWidget(card);
        window.show();
        QVERIFY(loaded.count() > 0 || loaded.wait());
        QTRY_COMPARE(labelText(*card, "miniServerHeadline"), QStringLiteral("서버 대기중"));

        // Every Hangul syllable of the headline and the detail has a glyph in the card's fonts.
        for (const char *name : {"miniServerHeadline", "miniServerDetail", "miniServerBadge"}) {
            const auto *label = card->findChild<QLabel *>(QString::fromLatin1(name));
            // Holds a Hangul character of the label that its font cannot draw, or nothing when
            // every one has a glyph.
            const std::optional<QChar> missing = GuiTestSupport::hangulWithoutGlyph(*label);
            QVERIFY2(!missing,
                     qPrintable(QStringLiteral("%1 lacks %2").arg(QLatin1String(name), missing.value_or(QChar()))));
        }
        QCOMPARE(window.grab().deviceIndependentSize().toSize(), QSize(390, 150));
        saveScreenshot(*card, QStringLiteral("mini_server_status_idle"));
    }
};

// A custom main so the theme is applied before the test object and its cloud fixture are built.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TavloTheme::apply(app);
    TestTavloMiniServerStatusCard test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_mini_server_status_card.moc"
