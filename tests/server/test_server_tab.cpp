/*
 * Offscreen GUI tests of the server page against a local cloud backend that the fixture starts.
 * initTestCase signs up an admin, creates a family and seeds four pc_servers rows (ready, working,
 * off and error), whose keys later tests reuse. Tests that rename the ready row or set an error on
 * the working row put the value back themselves, because all tests share these rows. Each test
 * opens a fresh ServerTab with its own settings file through openTab, finds child widgets by
 * object name, checks that Hangul glyphs can be drawn and saves screenshots. Modal dialogs are
 * driven by onNextModal, since their exec() blocks the test body.
 */
#include "server/server_tab.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_settings_store.h"
#include "server/empty_server_card.h"
#include "server/local_server_registration_card.h"
#include "server/server_held_jobs_dialog.h"
#include "server/server_job_list_dialog.h"
#include "server/server_pc_card.h"
#include "server/server_pc_detail_dialog.h"
#include "server/server_role_dialog.h"
#include "server/server_tab_controller.h"
#include "server/worker_access_dialog.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

// The "처리 서버" page offscreen against the local cloud: a family with READY, WORKING, OFF and
// ERROR PCs, one of them this PC; screenshots of the page and its dialogs for review.
class TestServerTab : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // The fixture owns the local backend for the whole run. m_service inserts and edits rows
    // directly, while m_admin is signed in as the family owner and is the client the tabs load
    // through.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_service;
    std::unique_ptr<BackendClient> m_admin;
    // The family id is set in initTestCase. The two keys let tests find the ready and working
    // cards and mark one of them as this PC.
    QString m_familyId;
    QString m_readyKey;
    QString m_workingKey;

    // The tag is followed by 8 hex characters from a fresh UUID, so reruns against the same cloud
    // do not collide on server_key. The key and family id always overwrite the given fields. A
    // missing heartbeat defaults to now, so the row is online unless the test supplies one. await
    // blocks until the insert finishes.
    QString seed(const QString &tag, QJsonObject fields)
    {
        const QString key = QStringLiteral("pc-%1-%2").arg(tag, QUuid::createUuid().toString(QUuid::Id128).left(8));
        fields.insert(QStringLiteral("server_key"), key);
        fields.insert(QStringLiteral("family_id"), m_familyId);
        if (!fields.contains(QStringLiteral("last_heartbeat_at")))
            fields.insert(QStringLiteral("last_heartbeat_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        await(m_service->from(QStringLiteral("pc_servers")).insert(fields).execute());
        return key;
    }

    // A failing QVERIFY here returns only from this helper. QtTest still records the failure
    // against the running test.
    static void save(QWidget &widget, const QString &name)
    {
        QVERIFY(widget.grab().save(GuiTestSupport::screenshotDir() + name + QStringLiteral(".png")));
    }

    // Every label under `root` draws its Hangul.
    static void checkGlyphs(const QWidget &root)
    {
        // hangulWithoutGlyph yields the first character the label cannot draw, and the label's
        // text becomes the failure message.
        for (const QLabel *label : root.findChildren<QLabel *>()) {
            const std::optional<QChar> missing = GuiTestSupport::hangulWithoutGlyph(*label);
            QVERIFY2(!missing, qPrintable(label->text()));
        }
    }

    // Once a modal dialog named `objectName` (any when empty) runs: screenshot it, check it, then
    // let `finish` close it.
    static void onNextModal(const QString &objectName, const QString &name, std::function<void(QWidget &)> finish)
    {
        // This must be armed before the call that opens the dialog. That call blocks in the
        // dialog's own event loop, which is where this timer fires. When no modal is up yet, or a
        // differently named one is, the lambda reschedules itself every 10 ms with no limit. The
        // captures are by value because the lambda runs after the caller's frame is gone.
        QTimer::singleShot(10, [objectName, name, finish] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || (!objectName.isEmpty() && modal->objectName() != objectName)) {
                onNextModal(objectName, name, finish);
                return;
            }
            checkGlyphs(*modal);
            save(*modal, name);
            finish(*modal);
        });
    }

    // The tab has no parent and is owned by the returned pointer. setActive(true) starts loading
    // it. An active refresh timer is taken as the sign that the first load has finished. If 20 s
    // pass without it, only a warning is logged, so the assertions that follow report the failure.
    // processEvents then flushes pending layout before callers measure widgets.
    std::unique_ptr<ServerTab> openTab(BackendClient &client, PcSettingsStore &settings, int width)
    {
        auto tab = std::make_unique<ServerTab>(client, settings, nullptr);
        tab->resize(width, 900);
        tab->show();
        tab->setActive(true);
        const bool loaded = QTest::qWaitFor([&] { return tab->controller()->refreshTimerActive(); }, 20000);
        if (!loaded)
            qWarning("the server page did not finish its start");
        QCoreApplication::processEvents();
        return tab;
    }

private slots:
    // The fixture's error text becomes the failure message. Everything seeded here stays for the
    // rest of the run, and the dashboard test expects its cards in this seeding order.
    void initTestCase()
    {
        QVERIFY2(m_cloud.start({.testFaults = true, .confirmSignups = false}), qPrintable(m_cloud.errorText()));
        m_service = makeServiceClient(m_cloud);
        m_admin = makeClient(m_cloud);
        signUpNewUser(*m_admin, QStringLiteral("tab-admin"));
        m_familyId = newFamilyWithOwnerRow(*m_admin, QStringLiteral("서버 화면 가족"));
        m_readyKey = seed(QStringLiteral("ready"), {{QStringLiteral("server_name"), QStringLiteral("거실 PC")},
                                                    {QStringLiteral("assigned_email"), QStringLiteral("living@example.com")},
                                                    {QStringLiteral("status"), QStringLiteral("idle")}});
        // Progress 0.5 with 3 of 6 completed feeds the card's counts and the detail line. The long
        // batch id is there to be shortened to its first 9 and last 6 characters in the detail
        // dialog.
        m_workingKey = seed(QStringLiteral("working"),
                            {{QStringLiteral("server_name"), QStringLiteral("작업실 PC")},
                             {QStringLiteral("status"), QStringLiteral("processing")},
                             {QStringLiteral("current_batch_id"), QStringLiteral("batch-2026-12-14-abcdefghijk")},
                             {QStringLiteral("current_family_id"), m_familyId},
                             {QStringLiteral("current_stage"), QStringLiteral("2 / 6 압축 중")},
                             {QStringLiteral("progress"), 0.5},
                             {QStringLiteral("total_items"), 6},
                             {QStringLiteral("completed_items"), 3},
                             {QStringLiteral("failed_items"), 1},
                             {QStringLiteral("hostname"), QStringLiteral("studio")},
                             {QStringLiteral("local_ip"), QStringLiteral("192.168.0.12")},
                             {QStringLiteral("os_type"), QStringLiteral("windows")}});
        // Disabled and admin, so this row shows an OFF card with the admin badge and is left out
        // of the online count.
        seed(QStringLiteral("off"), {{QStringLiteral("server_name"), QStringLiteral("창고 PC")},
                                     {QStringLiteral("enabled"), false},
                                     {QStringLiteral("status"), QStringLiteral("offline")},
                                     {QStringLiteral("server_role"), QStringLiteral("admin")}});
        // Enabled, with a current heartbeat and last_error text, so this row is online, failing
        // and shows ERROR, but it has no batch and so counts as waiting.
        seed(QStringLiteral("error"), {{QStringLiteral("server_name"), QStringLiteral("서재 PC")},
                                       {QStringLiteral("status"), QStringLiteral("error")},
                                       {QStringLiteral("last_error"), QStringLiteral("ffmpeg exited with code 1")}});
    }

    // The two widths fall on either side of the 720 px breakpoint, where summaryColumns changes
    // from 2 to 4.
    void dashboardShowsEveryStateAtBothWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1200") << 1200;
        QTest::newRow("600") << 600;
    }

    // Storing the ready key as this PC's key makes the first card carry the this-PC mark and the
    // registration title report the PC as registered. The expected totals follow from the seed:
    // online 3 (all but the disabled row), working 1, waiting 2 (ready and error) and failing 1.
    void dashboardShowsEveryStateAtBothWidths()
    {
        QFETCH(int, width);
        PcSettingsStore settings(m_env.path(QStringLiteral("dash%1.ini").arg(width)));
        settings.setValue(PcBootDecision::kServerKeySetting, m_readyKey);
        auto tab = openTab(*m_admin, settings, width);
        QCOMPARE(tab->cards().size(), 4);
        QStringList words;
        for (ServerPcCard *card : tab->cards())
            words << card->findChild<QLabel *>(QStringLiteral("cardState"))->text();
        QCOMPARE(words, (QStringList{"READY", "WORKING", "OFF", "ERROR"}));
        QVERIFY(tab->cards().at(0)->findChild<QWidget *>(QStringLiteral("cardThisPc")));
        QVERIFY(!tab->cards().at(1)->findChild<QWidget *>(QStringLiteral("cardThisPc")));
        // The counts label shows completed items over total items from the working row.
        QCOMPARE(tab->cards().at(1)->findChild<QLabel *>(QStringLiteral("cardCounts"))->text(), QStringLiteral("3 / 6개"));
        QVERIFY(tab->cards().at(2)->findChild<QLabel *>(QStringLiteral("cardAdmin")));
        QCOMPARE(GuiTestSupport::labelText(*tab, "summaryOnlineValue"), QStringLiteral("3"));
        QCOMPARE(GuiTestSupport::labelText(*tab, "summaryWorkingValue"), QStringLiteral("1"));
        QCOMPARE(GuiTestSupport::labelText(*tab, "summaryWaitingValue"), QStringLiteral("2"));
        QCOMPARE(GuiTestSupport::labelText(*tab, "summaryFailingValue"), QStringLiteral("1"));
        QCOMPARE(GuiTestSupport::labelText(*tab, "registrationTitle"), QStringLiteral("이 PC는 서버용 PC로 등록되어 있어요."));
        // Working rows keep the refresh fast.
        QCOMPARE(tab->controller()->refreshInterval(), ServerTabController::kFastRefresh);
        // The first card's width must equal cardWidth of the scroll area's width less a side
        // margin on each side.
        const int side = tab->cards().at(0)->width();
        QCOMPARE(side, ServerTab::cardWidth(tab->findChild<QWidget *>(QStringLiteral("serverScroll"))->width() -
                                            2 * ServerTab::sideMargin(width)));
        checkGlyphs(*tab);
        save(*tab, QStringLiteral("server_tab_%1").arg(width));
    }

    // Card width can shrink as space grows: 400 gives 196 but 420 gives 99, and 719 gives 173 but
    // 720 gives 132. The side margin grows with width, through 18, 35 and 54 at 300, 1000 and
    // 3000.
    void layoutRules()
    {
        QCOMPARE(ServerTab::cardWidth(400), 196);
        QCOMPARE(ServerTab::cardWidth(420), 99);
        QCOMPARE(ServerTab::cardWidth(719), 173);
        QCOMPARE(ServerTab::cardWidth(720), 132);
        QCOMPARE(ServerTab::cardWidth(1100), 138);
        QCOMPARE(ServerTab::summaryColumns(719), 2);
        QCOMPARE(ServerTab::summaryColumns(720), 4);
        QCOMPARE(ServerTab::sideMargin(300), 18);
        QCOMPARE(ServerTab::sideMargin(1000), 35);
        QCOMPARE(ServerTab::sideMargin(3000), 54);
    }

    // A new user with an empty family and an empty settings file sees the empty card and the
    // register prompt. The handlers replace the blocking dialogs. The name handler returns the
    // prefilled value, and the role handler shows a real ServerRoleDialog without exec(), only for
    // a screenshot, then answers "admin".
    void emptyFamilyAndUnregisteredPc()
    {
        auto other = makeClient(m_cloud);
        signUpNewUser(*other, QStringLiteral("tab-empty"));
        newFamilyWithOwnerRow(*other, QStringLiteral("빈 가족"));
        PcSettingsStore settings(m_env.path(QStringLiteral("empty.ini")));
        auto tab = openTab(*other, settings, 900);
        QVERIFY(tab->findChild<EmptyServerCard *>()->isVisible());
        QCOMPARE(GuiTestSupport::labelText(*tab, "registrationTitle"), QStringLiteral("이 PC를 서버용 PC로 등록할까요?"));
        QCOMPARE(tab->findChild<QPushButton *>(QStringLiteral("registrationButton"))->text(), QStringLiteral("등록"));
        checkGlyphs(*tab);
        save(*tab, QStringLiteral("server_tab_empty"));

        // Registering: the name as prefilled, the role "admin".
        bool roleAsked = false;
        ServerTabController::Handlers handlers;
        handlers.askServerName = [](const QString &initial, const QString &) -> std::optional<QString> { return initial; };
        handlers.askServerRole = [&roleAsked](const QString &initial) -> std::optional<QString> {
            roleAsked = true;
            ServerRoleDialog dialog(initial);
            dialog.show();
            checkGlyphs(dialog);
            save(dialog, QStringLiteral("server_role_dialog"));
            return QStringLiteral("admin");
        };
        tab->controller()->setHandlers(handlers);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("registrationButton")), Qt::LeftButton);
        // Registering inserts a row and reloads the page, so QTRY polls until the one card
        // appears. The button then switches to its reconnect text, and the admin-registration
        // toast appears in the history.
        QTRY_COMPARE(tab->cards().size(), 1);
        QVERIFY(roleAsked);
        QCOMPARE(GuiTestSupport::labelText(*tab, "registrationTitle"), QStringLiteral("이 PC는 서버용 PC로 등록되어 있어요."));
        QCOMPARE(tab->findChild<QPushButton *>(QStringLiteral("registrationButton"))->text(), QStringLiteral("다시 연결"));
        QVERIFY(tab->cards().at(0)->findChild<QWidget *>(QStringLiteral("cardThisPc")));
        QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("이 PC를 관리자 서버로 등록했어요.")));
        save(*tab, QStringLiteral("server_tab_registered"));
    }

    // The empty object name accepts whichever modal opens first. The handler checks the
    // 32-character limit, types a padded name and accepts. _renameServer awaits both the dialog
    // and the update, and the stored name comes back trimmed. The seeded name is then written back
    // directly, with no dialog.
    void nameDialogOfTheSharedKit()
    {
        PcSettingsStore settings(m_env.path(QStringLiteral("name.ini")));
        auto tab = openTab(*m_admin, settings, 900);
        onNextModal(QString(), QStringLiteral("server_name_dialog"), [](QWidget &dialog) {
            auto *edit = dialog.findChild<QLineEdit *>();
            QVERIFY(edit);
            QCOMPARE(edit->maxLength(), 32);
            edit->setText(QStringLiteral("  새 거실 PC  "));
            static_cast<QDialog &>(dialog).accept();
        });
        // The row is copied before renaming. Dereferencing assumes rowByKey finds the seeded key
        // among the loaded rows.
        const ServerPcRow row = *tab->controller()->rowByKey(m_readyKey);
        QVERIFY(await(tab->controller()->_renameServer(row)));
        QCOMPARE(tab->controller()->rowByKey(m_readyKey)->serverName, QStringLiteral("새 거실 PC"));
        await(tab->controller()->_setServerName(m_readyKey, QStringLiteral("거실 PC")));
    }

    // The error is set before the tab opens, so the detail shows the error status next to the
    // working counts. Both handlers are armed before openDetail blocks. The second filters by
    // object name, so it ignores the detail dialog and fires only once the jobs button has closed
    // the detail and opened the list, which is empty for this family. openDetail receives the
    // row's position counted from one.
    void detailDialogOfAWorkingPcWithAnError()
    {
        setServerError(m_workingKey, QStringLiteral("clip.mp4 · 원본 다운로드 실패"));
        PcSettingsStore settings(m_env.path(QStringLiteral("detail.ini")));
        auto tab = openTab(*m_admin, settings, 1200);
        const qsizetype index = indexOf(*tab, m_workingKey);
        QVERIFY(index >= 0);
        onNextModal(QStringLiteral("serverPcDetailDialog"), QStringLiteral("server_detail_dialog"), [](QWidget &dialog) {
            QCOMPARE(GuiTestSupport::labelText(dialog, "detailStatus"), QStringLiteral("오류 확인 필요"));
            QCOMPARE(GuiTestSupport::labelText(dialog, "detailCounts"), QStringLiteral("3 / 6 완료 · 50%"));
            QCOMPARE(GuiTestSupport::labelText(dialog, "detailBatch"), QStringLiteral("배치 ID · batch-202...fghijk"));
            QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("detailAction_restart")));
            QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("detailError")));
            QVERIFY(dialog.width() <= 620 && dialog.height() <= 720);
            // "작업 내역" closes the view first, then opens the list.
            dialog.findChild<QPushButton *>(QStringLiteral("detailAction_jobs"))->click();
        });
        bool listShown = false;
        onNextModal(QStringLiteral("serverJobListDialog"), QStringLiteral("server_job_list_dialog"),
                    [&listShown](QWidget &dialog) {
                        listShown = true;
                        QCOMPARE(GuiTestSupport::labelText(dialog, "jobListEmpty"), QStringLiteral("작업 내역이 없습니다."));
                        static_cast<QDialog &>(dialog).accept();
                    });
        tab->openDetail(int(index) + 1);
        QTRY_VERIFY_WITH_TIMEOUT(listShown, 20000);
        // This clears last_error back to null so the working row is back to its seeded state.
        setServerError(m_workingKey, QString());
    }

    // The dialogs are built straight from in-memory job objects, with no backend. The failed job
    // has a title, a size, attempts and a two-line error, so the list shows a jobError label. The
    // claimed job has only original_raw_name, which the held dialog falls back to. There, object
    // name heldJob_1 is the second job, numbered "2." from one.
    void jobListAndHeldJobsDialogs()
    {
        const QList<QJsonObject> jobs{
            QJsonObject{{QStringLiteral("title"), QStringLiteral("가족 여행.mp4")},
                        {QStringLiteral("pc_claim_status"), QStringLiteral("failed")},
                        {QStringLiteral("original_raw_bytes"), 52428800},
                        {QStringLiteral("pc_attempt_count"), 3},
                        {QStringLiteral("pc_last_error"), QStringLiteral("ffmpeg exited with code 1\nInvalid data found")},
                        {QStringLiteral("pc_claimed_at"), QStringLiteral("2026-12-14T01:02:03Z")},
                        {QStringLiteral("created_at"), QStringLiteral("2026-12-13T23:00:00Z")},
                        {QStringLiteral("family_id"), m_familyId},
                        {QStringLiteral("upload_batch_id"), QStringLiteral("batch-1")}},
            QJsonObject{{QStringLiteral("original_raw_name"), QStringLiteral("IMG_0001.HEIC")},
                        {QStringLiteral("pc_claim_status"), QStringLiteral("claimed")},
                        {QStringLiteral("pc_attempt_count"), 0}}};
        ServerJobListDialog list(QStringLiteral("오류 작업"), QStringLiteral("작업실 PC"), jobs);
        list.show();
        QCOMPARE(GuiTestSupport::labelText(list, "jobListTitle"), QStringLiteral("오류 작업"));
        QVERIFY(list.findChild<QLabel *>(QStringLiteral("jobError")));
        checkGlyphs(list);
        save(list, QStringLiteral("server_job_list_dialog_failed"));

        int released = 0;
        // The release coroutine counts its calls and reports two jobs released. The click
        // completes asynchronously, so the test waits for accepted and then checks that the
        // callback ran once.
        ServerHeldJobsDialog held(jobs, [&released]() -> QCoro::Task<std::optional<int>> {
            ++released;
            co_return std::optional<int>(2);
        });
        held.show();
        QCOMPARE(GuiTestSupport::labelText(held, "heldJob_1"), QStringLiteral("2. IMG_0001.HEIC"));
        checkGlyphs(held);
        save(held, QStringLiteral("server_held_jobs_dialog"));
        QSignalSpy accepted(&held, &QDialog::accepted);
        held.releaseButton()->click();
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(released, 1);

        // With no jobs the dialog shows its empty label and has no release button at all, so
        // releaseButton() returns null.
        ServerHeldJobsDialog none({}, []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; });
        none.show();
        QCOMPARE(GuiTestSupport::labelText(none, "heldEmpty"), QStringLiteral("현재 이 서버가 잡고 있는 작업이 없습니다."));
        QVERIFY(!none.releaseButton());
    }

    // The toast history is cleared first so that last() reads this test's toast. An invalid email
    // keeps the dialog open and shows the email problem as a toast. A valid draft is accepted.
    // draft() still carries the key given at construction, although setDraft passed a null key.
    void workerDialogChecksBeforeClosing()
    {
        TavloToast::clearHistory();
        WorkerAccessDialog dialog(QStringLiteral("pc_server_1797000000000000_1a2b3c"));
        dialog.show();
        checkGlyphs(dialog);
        save(dialog, QStringLiteral("worker_access_dialog"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.setDraft({QStringLiteral("PC 01"), QStringLiteral("nobody"), QStringLiteral("123456"), QString()});
        dialog.submit();
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(TavloToast::history().last(), QStringLiteral("로그인 이메일을 확인해 주세요."));
        dialog.setDraft({QStringLiteral("PC 01"), QStringLiteral("pc01@example.com"), QStringLiteral("123456"), QString()});
        dialog.submit();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.draft().serverKey, QStringLiteral("pc_server_1797000000000000_1a2b3c"));
    }

private:
    // An empty error is sent as JSON null, so the column is cleared rather than set to empty text.
    // Only the row matching server_key is updated.
    void setServerError(const QString &key, const QString &error)
    {
        await(m_service->from(QStringLiteral("pc_servers"))
                  .update(QJsonObject{{QStringLiteral("last_error"), error.isEmpty() ? QJsonValue() : QJsonValue(error)}})
                  .eq(QStringLiteral("server_key"), key)
                  .execute());
    }

    // Returns the row's position in the controller's loaded list, or -1 when the key is not there.
    static qsizetype indexOf(const ServerTab &tab, const QString &key)
    {
        const QList<ServerPcRow> &rows = tab.controller()->rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i).serverKey == key)
                return i;
        }
        return -1;
    }
};

// Widgets need a QApplication. The theme is applied before any test builds a widget, so
// screenshots and glyph checks use the app's own fonts and colours.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TavloTheme::apply(app);
    TestServerTab test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_server_tab.moc"
