/*
 * Drives the cloud library page offscreen against a local cloud fixture and checks its maintenance
 * flows end to end: a storage check followed by ghost-card cleanup, whole-folder deletion from the
 * storage menu, and the pending-process button with card selection. Each test seeds a fresh family
 * with rows and stored objects, opens a page with pacing off, clicks widgets with QTest, and waits
 * on the controller's running flags with 30-second timeouts. Dialog questions go through an answer
 * hook that records each title and picks a button by its label. Overlay state is sampled into
 * OverlayShot values from progressChanged. Fault rules, the hook, toast history and the support
 * folder are reset around every test.
 */
#include "cloud/cloud_busy_button.h"
#include "cloud/cloud_grid_model.h"
#include "cloud/cloud_grid_view.h"
#include "cloud/cloud_maintenance_controller.h"
#include "cloud/cloud_maintenance_overlay.h"
#include "cloud/cloud_pending_transfer.h"
#include "cloud/cloud_preview_dialog.h"
#include "cloud/cloud_storage_menu.h"
#include "cloud/cloud_tab.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"
#include "workspace/pc_pending_process_bus.h"

#include "cloud_screen_family.h"
#include "cloud_screen_page.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using BackendTestSupport::setFaultRules;
using CloudScreenPage::near;
using CloudScreenPage::save;
using CloudScreenPage::waitLoaded;
using GuiTestSupport::hangulWithoutGlyph;
using GuiTestSupport::labelText;

namespace {

// Whether any pixel of `image` is close to `colour`.
bool hasColour(const QImage &image, const QColor &colour, int tolerance = 24)
{
    // Scans row by row and returns at the first pixel within tolerance, so a miss costs width
    // times height comparisons; an empty image returns false.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), colour, tolerance))
                return true;
        }
    }
    return false;
}

// What the maintenance overlay showed at one moment.
struct OverlayShot
{
    // Text of the overlay's title label at the moment of the shot.
    QString title;
    // Step message; the deletion flow puts the "n / n" count on a second line inside this text.
    QString message;
    // Count label, read separately from the message, for example "3 / 3" while ghosts are
    // classified.
    QString count;
    // Read with isVisibleTo(overlay), so it reflects the stop button's own state relative to the
    // overlay.
    bool stopShown = false;
    // True when the icon label holds a non-null pixmap.
    bool iconPainted = false;
};

} // namespace

// The library page's maintenance parts offscreen over the real controllers and the local cloud:
// the header's check and cleanup buttons through a check and a cleanup, the maintenance overlay
// while it runs, the storage menu's delete buttons and a deletion, and the pending filter's process
// button with selected cards. Questions are answered by the dialog hook.
class TestCloudMaintenanceScreen : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Built once in initTestCase; init switches it to a new family before every test, so rows from
    // one test never reach the next.
    std::unique_ptr<CloudScreenFamily> m_family;
    // Replaced in init, which destroys the previous QTemporaryDir and, by its default, removes
    // that folder.
    std::unique_ptr<QTemporaryDir> m_support;
    // Titles of the questions asked, in order.
    QStringList m_asked;

    // The page without the window's pacing.
    std::unique_ptr<CloudTab> page(QSize size = QSize(1200, 900))
    {
        // The returned tab is owned by the caller and goes away at the end of each test function.
        auto made = CloudScreenPage::open(*m_family, m_cloud, m_support->path(), size);
        made->maintenance().setPacing(false);
        return made;
    }

    // Looks the overlay's children up by object name, so these names must match the ones the
    // overlay sets.
    static OverlayShot shot(const CloudTab &tab)
    {
        const CloudMaintenanceOverlay *overlay = tab.maintenanceOverlay();
        const auto *icon = overlay->findChild<QLabel *>(QStringLiteral("taskOverlayIcon"));
        return {labelText(*overlay, "taskOverlayTitle"), labelText(*overlay, "taskOverlayMessage"),
                labelText(*overlay, "taskOverlayCount"),
                overlay->findChild<QPushButton *>(QStringLiteral("taskOverlayStop"))->isVisibleTo(overlay),
                !icon->pixmap().isNull()};
    }

    // An object key under the family's storage folder ("raw", "original_raw", "thumbs").
    QString storeKey(const QString &folder, const QString &name) const
    {
        // For a family id f1, folder "raw" and name "a.mp4" this gives "tavlo/f1/raw/a.mp4".
        return QStringLiteral("tavlo/") + m_family->familyId() + QLatin1Char('/') + folder + QLatin1Char('/') + name;
    }

    // Unlike storeKey alone, this also writes the object, so a row that uses the returned key
    // points at a real file; 64 'x' bytes by default.
    QString stored(const QString &folder, const QString &name, const QByteArray &bytes = QByteArray(64, 'x'))
    {
        const QString key = storeKey(folder, name);
        m_family->putObject(key, bytes);
        return key;
    }

    // Answers every question with `answer`, remembering its title.
    void answerWith(const QString &answer, std::function<void()> whileAsked = {})
    {
        // The hook runs while the question is open, so whileAsked sees the page exactly as it
        // stands during the question. When no offered button matches `answer`, it returns nullopt.
        TavloDialogs::setAnswerHook([this, answer, whileAsked](const QString &title, const QStringList &buttons) {
            m_asked << title;
            if (whileAsked)
                whileAsked();
            return buttons.contains(answer) ? std::optional<QString>(answer) : std::nullopt;
        });
    }

private slots:
    void initTestCase()
    {
        qApp->setFont(TavloTheme::baseFont());
        // Fault support must be on at start for setFaultRules to be usable later; on failure the
        // fixture's error text becomes the message.
        QVERIFY2(m_cloud.start(LocalCloudFixture::Options{.testFaults = true}), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<CloudScreenFamily>(m_cloud);
    }

    void init()
    {
        // An empty list clears any fault rules a previous test left on the backend.
        setFaultRules(m_cloud.backendUrl(), {});
        m_family->newFamily();
        m_support = std::make_unique<QTemporaryDir>();
        m_asked.clear();
        // Toast history is global, so it is cleared to keep the contains() checks limited to this
        // test's toasts.
        TavloToast::clearHistory();
    }

    void cleanup()
    {
        // Clearing the hook matters because whileAsked lambdas capture test locals by reference; a
        // stale hook would touch dead variables.
        TavloDialogs::setAnswerHook({});
        setFaultRules(m_cloud.backendUrl(), {});
    }

    // "R2 창고 확인" → "창고 확인 중" (spinner, reload off) → "R2 확인 완료" with "없는 파일 정리";
    // a declined cleanup changes nothing, a confirmed one removes only the true ghosts, with the
    // overlay up meanwhile (no stop button). A later live change keeps "R2 확인 완료".
    void checkThenGhostCleanup()
    {
        // A real JPEG used as both thumbnail and poster of the second row, so that card keeps
        // stored files even though its raw key has no object.
        const QString thumb = stored(QStringLiteral("thumbs"), QStringLiteral("b.jpg"),
                                     CloudScreenFamily::photoJpeg(QColor(0x3E, 0x8E, 0xDE)));
        // Four rows: the first has a stored compressed copy, the second only a stored thumbnail
        // and poster, and the last two point at keys with no object. The check therefore finds 1
        // compressed copy and 3 missing files, and the cleanup protects the second card while
        // removing the last two.
        m_family->insertRows({
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(4)},
                        {QStringLiteral("original_raw_name"), QStringLiteral("남은압축본.mp4")},
                        {QStringLiteral("cloud_raw_key"), stored(QStringLiteral("raw"), QStringLiteral("a.mp4"))},
                        {QStringLiteral("cloud_raw_bytes"), 999}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(3)},
                        {QStringLiteral("original_raw_name"), QStringLiteral("포스터만.mp4")},
                        {QStringLiteral("cloud_raw_key"), storeKey(QStringLiteral("raw"), QStringLiteral("b.mp4"))},
                        {QStringLiteral("thumb_key"), thumb},
                        {QStringLiteral("poster_key"), thumb}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(2)},
                        {QStringLiteral("original_raw_name"), QStringLiteral("유령1.mp4")},
                        {QStringLiteral("cloud_raw_key"), storeKey(QStringLiteral("raw"), QStringLiteral("c.mp4"))}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(1)},
                        {QStringLiteral("original_raw_name"), QStringLiteral("유령2.mov")},
                        {QStringLiteral("original_raw_key"), storeKey(QStringLiteral("original_raw"), QStringLiteral("d.mov"))},
                        {QStringLiteral("original_raw_uploaded"), true}},
        });
        auto tab = page();
        // The page must finish loading all four rows before any header button is pressed.
        waitLoaded(*tab, 4);
        CloudBusyButton *check = tab->storageCheckButton();
        CloudBusyButton *ghost = tab->ghostCleanupButton();
        CloudBusyButton *reload = tab->reloadButton();
        QCOMPARE(check->text(), QStringLiteral("R2 창고 확인"));
        QVERIFY(check->isEnabled());
        QVERIFY(!ghost->isVisible());

        // The running label, spinner and disabled buttons are checked right after the click, so
        // they must be set synchronously before the check's asynchronous work.
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(check->text(), QStringLiteral("창고 확인 중"));
        QVERIFY(check->spinner()->isVisible());
        QVERIFY(!check->isEnabled());
        QVERIFY(!reload->isEnabled());
        QVERIFY(!ghost->isVisible());
        save(*tab, QStringLiteral("cloud_maint_check_running"));

        // Reload stays disabled until the check ends, and the cleanup button only appears once it
        // has.
        QTRY_COMPARE_WITH_TIMEOUT(check->text(), QStringLiteral("R2 확인 완료"), 30000);
        QVERIFY(!check->spinner()->isVisible());
        QVERIFY(check->isEnabled());
        QVERIFY(reload->isEnabled());
        QVERIFY(ghost->isVisible());
        QCOMPARE(ghost->text(), QStringLiteral("없는 파일 정리"));
        QVERIFY(ghost->isEnabled());
        // 1 compressed copy is the first row; the 3 missing files are the raw keys of rows two and
        // three and the original key of row four.
        QVERIFY(TavloToast::history().contains(QStringLiteral("R2 창고 확인 완료 · 압축본 1개 · 없는 파일 3개")));
        QCOMPARE(tab->chip(CloudFilter::cloudRaw)->text(), QStringLiteral("압축본 1"));
        // The cleanup button takes the same fixed column width as the other header buttons.
        QCOMPARE(ghost->width(), CloudTab::kButtonColumnWidth);
        save(*tab, QStringLiteral("cloud_maint_checked"));

        // Declined: the overlay was up with the classification, nothing changes.
        std::optional<OverlayShot> atQuestion;
        QString buttonsAtQuestion;
        // Declining runs the full classification before the question, so the snapshot records what
        // the overlay shows at that point.
        answerWith(QStringLiteral("취소"), [&] {
            atQuestion = shot(*tab);
            // The label, its spinner, then whether cleanup, check and reload can be pressed.
            buttonsAtQuestion = QStringLiteral("%1 %2 %3%4%5 %6")
                                    .arg(ghost->text())
                                    .arg(ghost->spinner()->isVisible())
                                    .arg(ghost->isEnabled())
                                    .arg(check->isEnabled())
                                    .arg(reload->isEnabled())
                                    .arg(tab->maintenanceOverlay()->isVisible());
            save(*tab, QStringLiteral("cloud_maint_ghost_question"));
        });
        QTest::mouseClick(ghost, Qt::LeftButton);
        // Waits for the declined cleanup to wind down fully before checking that the rows are
        // unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().ghostCleanupRunning(), 30000);
        // Exactly one question was asked, so declining stops the flow after its first question.
        QCOMPARE(m_asked, QStringList{QStringLiteral("진짜 유령 카드 정리")});
        QVERIFY(atQuestion);
        QCOMPARE(buttonsAtQuestion, QStringLiteral("정리 중 1 000 1"));
        QCOMPARE(atQuestion->title, QStringLiteral("유령 파일 정리 중"));
        // 1 protected card plus 2 true ghosts add up to the 3 missing files the check reported.
        QCOMPARE(atQuestion->message, QStringLiteral("분류 완료 · 보호 카드 1개 · 진짜 유령 2개"));
        QCOMPARE(atQuestion->count, QStringLiteral("3 / 3"));
        QVERIFY(!atQuestion->stopShown);
        QVERIFY(atQuestion->iconPainted);
        QVERIFY(!tab->maintenanceOverlay()->isVisible());
        QCOMPARE(ghost->text(), QStringLiteral("없는 파일 정리"));
        QCOMPARE(tab->gridModel()->rowCount(), 4);

        // Confirmed: every step's text passes the overlay; the two true ghosts go.
        QList<OverlayShot> shots;
        // Only shots taken while the overlay is visible are kept, so progress emitted before the
        // overlay shows or after it hides is ignored.
        connect(&tab->maintenance(), &CloudMaintenanceController::progressChanged, this, [&] {
            if (tab->maintenanceOverlay()->isVisible())
                shots << shot(*tab);
        });
        answerWith(QStringLiteral("진짜 유령 카드만 제거"));
        QTest::mouseClick(ghost, Qt::LeftButton);
        // The overlay is already up when the click returns, because the hook answered the question
        // inside that click.
        QVERIFY(tab->maintenanceOverlay()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().ghostCleanupRunning(), 30000);
        QVERIFY(!tab->maintenanceOverlay()->isVisible());
        // QTRY because the two removed rows leave the model only after the cleanup's reload.
        QTRY_COMPARE(tab->gridModel()->rowCount(), 2);
        QVERIFY(TavloToast::history().contains(
            QStringLiteral("진짜 유령 카드 2개만 제거했어요. R2 파일이 남은 카드 1개는 보호했습니다.")));
        QStringList messages;
        for (const OverlayShot &one : std::as_const(shots)) {
            QVERIFY(!one.stopShown);
            messages << one.message;
        }
        // contains() checks each step's text appeared at least once; order and extra messages are
        // not checked. 3 / 3 is the three missing cards and 2 / 2 the two true ghosts.
        for (const QString &expected : {QStringLiteral("R2 창고의 실제 파일 목록을 불러오고 있어요."),
                                        QStringLiteral("주소록 확인 중 · 3 / 3"),
                                        QStringLiteral("진짜 유령 카드 2개를 삭제하고 있어요."),
                                        QStringLiteral("유령 파일을 목록에서 지우고 있어요 · 2 / 2")})
            QVERIFY2(messages.contains(expected), qPrintable(messages.join(QStringLiteral(" | "))));
        QVERIFY(ghost->isVisible());
        QCOMPARE(ghost->text(), QStringLiteral("없는 파일 정리"));

        // A live change reloads the table's values; the check's label stays.
        m_family->insertRows({QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(9)}}});
        // Inserting a row outside the page triggers a live sync: 2 remaining rows plus 1 new gives
        // 3, and the check's label must survive it.
        QTRY_VERIFY_WITH_TIMEOUT(tab->gridModel()->rowCount() == 3 && !tab->controller().syncing(), 30000);
        QCOMPARE(check->text(), QStringLiteral("R2 확인 완료"));
        QVERIFY(ghost->isVisible());
    }

    // The storage menus carry "… 전체 백업" and "… 전체 삭제" (in the warning colour); deleting every
    // compressed copy runs under the overlay and ends with the reload and its toast.
    void storageMenuDeletion()
    {
        // Three rows with a stored 64-byte compressed copy; the fourth adds a row holding both a
        // compressed copy and an original, giving 4 compressed and 1 original.
        QList<QJsonObject> rows;
        for (int i = 0; i < 3; ++i) {
            rows << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(10 + i)},
                                {QStringLiteral("original_raw_name"), QStringLiteral("압축본_%1.mp4").arg(i)},
                                {QStringLiteral("cloud_raw_key"), stored(QStringLiteral("raw"), QStringLiteral("%1.mp4").arg(i))},
                                {QStringLiteral("cloud_raw_bytes"), 64}};
        }
        rows << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(20)},
                            {QStringLiteral("original_raw_name"), QStringLiteral("원본과압축본.mov")},
                            {QStringLiteral("cloud_raw_key"), stored(QStringLiteral("raw"), QStringLiteral("both.mp4"))},
                            {QStringLiteral("cloud_raw_bytes"), 64},
                            {QStringLiteral("original_raw_key"), stored(QStringLiteral("original_raw"), QStringLiteral("both.mov"))},
                            {QStringLiteral("original_raw_bytes"), 64},
                            {QStringLiteral("original_raw_uploaded"), true}};
        m_family->insertRows(rows);
        // A shorter window than the default 900 px.
        auto tab = page(QSize(1200, 820));
        waitLoaded(*tab, 4);
        CloudStorageMenu *menu = tab->storageMenu();

        // Each storage chip opens the shared menu with labels for that storage kind.
        QTest::mouseClick(tab->chip(CloudFilter::originalRaw), Qt::LeftButton);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->backupButton()->text(), QStringLiteral("원본 전체 백업"));
        QCOMPARE(menu->deleteButton()->text(), QStringLiteral("원본 전체 삭제"));
        // Declined: asked once, the original stays.
        answerWith(QStringLiteral("취소"));
        QTest::mouseClick(menu->deleteButton(), Qt::LeftButton);
        // The original's deletion asks under its own title, different from the compressed copies'
        // question.
        QTRY_COMPARE_WITH_TIMEOUT(m_asked, QStringList{QStringLiteral("진짜 원본 전체 삭제")}, 30000);
        QTRY_VERIFY(!tab->controller().syncing() && !tab->controller().rawDeletionRunning());
        QVERIFY(!tab->maintenanceOverlay()->isVisible());
        // Declining leaves the original count at 1.
        QCOMPARE(tab->chip(CloudFilter::originalRaw)->text(), QStringLiteral("원본 1"));
        // Cleared so the later comparison sees only the compressed deletion's question.
        m_asked.clear();

        QTest::mouseClick(tab->chip(CloudFilter::cloudRaw), Qt::LeftButton);
        QVERIFY(menu->isVisible());
        // Geometry and grabs are only stable once the menu's animation has stopped.
        QTRY_VERIFY(!menu->animating());
        QCOMPARE(menu->backupButton()->text(), QStringLiteral("압축본 전체 백업"));
        QCOMPARE(menu->deleteButton()->text(), QStringLiteral("압축본 전체 삭제"));
        QVERIFY(menu->deleteButton()->geometry().top() > menu->backupButton()->geometry().bottom());
        // The delete label is drawn in the warning red, the backup label is not.
        const QColor warning = QColor::fromRgba(TavloTheme::kCloseHoverColor);
        // Tolerance 30 allows for antialiased text edges not reaching the exact warning colour.
        QVERIFY(hasColour(menu->deleteButton()->grab().toImage(), warning, 30));
        QVERIFY(!hasColour(menu->backupButton()->grab().toImage(), warning, 30));
        save(*tab, QStringLiteral("cloud_maint_storage_menu"));

        QList<OverlayShot> shots;
        bool saved = false;
        // Saves a single screenshot the first time the ledger step shows; `saved` keeps later
        // progress from saving again.
        connect(&tab->maintenance(), &CloudMaintenanceController::progressChanged, this, [&] {
            if (!tab->maintenanceOverlay()->isVisible())
                return;
            shots << shot(*tab);
            if (!saved && shots.last().message.startsWith(QStringLiteral("데이터베이스 장부에"))) {
                saved = true;
                save(*tab, QStringLiteral("cloud_maint_deleting"));
            }
        });
        // The confirming button's label matches the question's title here.
        answerWith(QStringLiteral("압축본 전체 삭제"));
        QTest::mouseClick(menu->deleteButton(), Qt::LeftButton);
        // 4 deletions: the three compressed-only rows plus the row holding both kinds.
        QTRY_VERIFY_WITH_TIMEOUT(TavloToast::history().contains(QStringLiteral("압축본 4개 삭제가 완료됐어요.")), 30000);
        QCOMPARE(m_asked, QStringList{QStringLiteral("압축본 전체 삭제")});
        QVERIFY(saved);
        QVERIFY(!menu->isVisible());
        QTRY_VERIFY(!tab->controller().rawDeletionRunning() && !tab->controller().syncing());
        QVERIFY(!tab->maintenanceOverlay()->isVisible());
        // All compressed copies are gone while the original of the mixed row survives, so the
        // deletion touches only its own kind.
        QCOMPARE(tab->chip(CloudFilter::cloudRaw)->text(), QStringLiteral("압축본 0"));
        QCOMPARE(tab->chip(CloudFilter::originalRaw)->text(), QStringLiteral("원본 1"));
        QStringList messages;
        for (const OverlayShot &one : std::as_const(shots)) {
            QCOMPARE(one.title, QStringLiteral("압축본 삭제 중"));
            QVERIFY(!one.stopShown);
            QVERIFY(one.iconPainted);
            messages << one.message;
        }
        // Both deletion steps carry "4 / 4" after a line break; the refresh step has no count.
        for (const QString &expected : {QStringLiteral("R2 클라우드에서 압축본을 삭제하고 있어요.\n4 / 4"),
                                        QStringLiteral("데이터베이스 장부에 삭제 내용을 반영하고 있어요.\n4 / 4"),
                                        QStringLiteral("목록을 새로고침하고 있어요.")})
            QVERIFY2(messages.contains(expected), qPrintable(messages.join(QStringLiteral(" | "))));
    }

    // Under "PC 처리 대기" only: the process button right-aligned, in its three labels. Pending cards
    // toggle their selection (3 px blue border, also while hovered) and open nothing; other cards
    // still activate. The selection survives filter changes and clears after the hand-over.
    void processButtonAndSelection()
    {
        // Three rows marked original_raw_pending with stored originals, taken later than a fourth,
        // finished row that only has a compressed copy.
        QList<QJsonObject> rows;
        for (int i = 0; i < 3; ++i) {
            rows << QJsonObject{
                {QStringLiteral("taken_at"), CloudScreenFamily::takenAt(30 + i)},
                {QStringLiteral("original_raw_name"), QStringLiteral("폰영상_%1.mov").arg(i)},
                {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                {QStringLiteral("original_raw_key"), stored(QStringLiteral("original_raw"), QStringLiteral("p%1.mov").arg(i))},
                {QStringLiteral("original_raw_bytes"), 64},
                {QStringLiteral("original_raw_uploaded"), true}};
        }
        rows << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(10)},
                            {QStringLiteral("original_raw_name"), QStringLiteral("끝난영상.mp4")},
                            {QStringLiteral("cloud_raw_key"), stored(QStringLiteral("raw"), QStringLiteral("done.mp4"))},
                            {QStringLiteral("cloud_raw_bytes"), 64}};
        m_family->insertRows(rows);
        auto tab = page();
        waitLoaded(*tab, 4);
        CloudBusyButton *process = tab->processButton();
        // The process button exists but stays hidden under the default filter.
        QVERIFY(!process->isVisible());
        // Each activation carries the clicked row as its first argument.
        QSignalSpy activated(tab.get(), &CloudTab::cardActivated);
        CloudGridView *grid = tab->gridView();

        // A non-pending card still activates (row 3 is the oldest, not pending).
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(3).center().toPoint());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 3);
        // That tap opened the preview; it goes before the pending filter is tried.
        QTRY_VERIFY(tab->previewDialog());
        // The preview is closed and awaited before the filter changes so it cannot take the later
        // clicks.
        tab->previewDialog()->close();
        QTRY_VERIFY(!tab->previewDialog());

        QTest::mouseClick(tab->chip(CloudFilter::pcPending), Qt::LeftButton);
        QTRY_VERIFY(process->isVisible());
        // Only the three pending rows pass this filter, and the label counts all of them.
        QCOMPARE(tab->gridModel()->rowCount(), 3);
        QCOMPARE(process->text(), QStringLiteral("대기 원본 3개 전체 처리 시작"));
        QVERIFY(process->isEnabled());
        QVERIFY(!process->spinner()->isVisible());
        // Right-aligned under the toolbar, above the grid.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect processRect(process->mapTo(tab.get(), QPoint(0, 0)), process->size());
        // QRect::right is left plus width minus 1, so for a 1200 px tab with side margin m the
        // button's right edge is 1200 − m − 1.
        QCOMPARE(processRect.right(), tab->width() - CloudTab::kSideMargin - 1);
        QVERIFY(processRect.top() >= tab->toolbar()->geometry().bottom());
        QVERIFY(processRect.bottom() <= grid->mapTo(tab.get(), QPoint(0, 0)).y());
        save(*tab, QStringLiteral("cloud_maint_pending_all"));

        // Two pending cards selected: no activation, the label counts them.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(0).center().toPoint());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2).center().toPoint());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(tab->controller().pendingSelection().size(), 2);
        QVERIFY(tab->gridModel()->isSelected(0));
        QVERIFY(!tab->gridModel()->isSelected(1));
        QVERIFY(tab->gridModel()->isSelected(2));
        QCOMPARE(process->text(), QStringLiteral("선택한 2개만 PC에서 처리"));
        QVERIFY(process->isEnabled());

        // The selected card hovered keeps its blue border; the unselected one hovered is light blue.
        QTest::mouseMove(grid->viewport(), grid->cellRect(0).center().toPoint());
        // Painting is sampled only once the hover animation has fully run.
        QTRY_COMPARE(grid->hoverProgress(0), 1.0);
        QImage painted = grid->viewport()->grab().toImage();
        // A hovered card rises by kHoverRise, so the sampled rectangle is shifted up by the same
        // amount.
        const QRectF selectedCell = grid->cellRect(0).translated(0, -CloudMediaCard::kHoverRise);
        const QColor selectedBlue(0x2F, 0x6F, 0xDB);
        // The grab is in device pixels; logical points are scaled by the ratio, so at ratio 2 an x
        // of 10.5 reads pixel 21.
        const qreal ratio = painted.devicePixelRatio();
        const auto pixelAt = [&](qreal x, qreal y) { return painted.pixelColor(QPoint(int(x * ratio), int(y * ratio))); };
        const qreal midY = selectedCell.center().y();
        // 3 wide: the blue reaches 2 px in from the left edge.
        QVERIFY(near(pixelAt(selectedCell.left() + 0.5, midY), selectedBlue));
        QVERIFY(near(pixelAt(selectedCell.left() + 2.5, midY), selectedBlue));
        save(*tab, QStringLiteral("cloud_maint_pending_selected"));
        QTest::mouseMove(grid->viewport(), grid->cellRect(1).center().toPoint());
        QTRY_COMPARE(grid->hoverProgress(1), 1.0);
        painted = grid->viewport()->grab().toImage();
        const QRectF hoveredCell = grid->cellRect(1).translated(0, -CloudMediaCard::kHoverRise);
        // A tighter tolerance of 12 makes sure the hover tint on an unselected card is not taken
        // for the selection blue.
        QVERIFY(!near(pixelAt(hoveredCell.left() + 0.5, hoveredCell.center().y()), selectedBlue, 12));

        // Another filter hides the button and keeps the selection; the tap toggles off.
        QTest::mouseClick(tab->chip(CloudFilter::all), Qt::LeftButton);
        QVERIFY(!process->isVisible());
        // The selection is held by the controller, not the visible rows, so switching filters
        // keeps both picks.
        QCOMPARE(tab->controller().pendingSelection().size(), 2);
        QTest::mouseClick(tab->chip(CloudFilter::pcPending), Qt::LeftButton);
        QVERIFY(process->isVisible());
        // Tapping a selected card again clears it, leaving only the first card.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2).center().toPoint());
        QCOMPARE(process->text(), QStringLiteral("선택한 1개만 PC에서 처리"));
        QCOMPARE(activated.count(), 1);
        // The first visible row is the card still selected, whose id must come out on the bus.
        const QString selectedId = tab->gridModel()->entries().at(0).cover().id;

        // The hand-over: running label with a spinner, disabled; then the one selected item on the
        // bus, the selection cleared and the label back to all.
        PcPendingProcessBus::instance().takeAll();
        QTest::mouseClick(process, Qt::LeftButton);
        QCOMPARE(process->text(), QStringLiteral("PC 처리 대기열로 옮기는 중"));
        QVERIFY(!process->isEnabled());
        QVERIFY(process->spinner()->isVisible());
        save(*tab, QStringLiteral("cloud_maint_pending_running"));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().pendingTransferRunning(), 30000);
        // takeAll returns the queued items and empties the bus.
        const QList<PcPendingProcessItem> handed = PcPendingProcessBus::instance().takeAll();
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed.first().id, selectedId);
        QVERIFY(QFileInfo(handed.first().file).isFile());
        // The downloaded original's folder is deleted so the run leaves no downloads behind.
        QDir(QFileInfo(handed.first().file).absolutePath()).removeRecursively();
        PcPendingProcessBus::instance().hideTaskOverlay();
        // After a finished hand-over the selection is empty and the label returns to the all-cards
        // form with 3.
        QVERIFY(tab->controller().pendingSelection().isEmpty());
        QCOMPARE(process->text(), QStringLiteral("대기 원본 3개 전체 처리 시작"));
        QVERIFY(process->isEnabled());
        QVERIFY(!process->spinner()->isVisible());
        QVERIFY(TavloToast::history().contains(
            QStringLiteral("원본 1개 다운로드 완료 · 업로드 탭에서 PC 압축과 피드 생성을 시작했어요.")));
        // Every label on the page must have a glyph for each Hangul character in the current font;
        // the failing label's object name is reported.
        for (const QLabel *label : tab->findChildren<QLabel *>()) {
            const auto missing = hangulWithoutGlyph(*label);
            QVERIFY2(!missing, qPrintable(label->objectName()));
        }
    }
};

// QTEST_MAIN builds the QApplication and runs the slots; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestCloudMaintenanceScreen)
#include "test_cloud_maintenance_screen.moc"
