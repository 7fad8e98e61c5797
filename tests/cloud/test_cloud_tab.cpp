/*
 * Drives the cloud library page offscreen against a local cloud fixture that accepts fault rules.
 * It checks layout breakpoints, grid-area states, the first-sync overlay, thumbnail fallback, the
 * storage menu, hover and keyboard activation, a scroll anchor kept across a reload, and how long
 * the grid model keeps card facts. init() gives every test a new family and a new support
 * directory, and fault rules are cleared both before and after each test, so a stalled or failing
 * rule set by one test does not reach the next. Rows are put into the family before page() opens
 * the tab, so the first load already sees them. save() is called at named points along the way.
 */
#include "cloud/cloud_grid_model.h"
#include "cloud/cloud_grid_view.h"
#include "cloud/cloud_storage_menu.h"
#include "cloud/cloud_tab.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "cloud/first_cloud_sync_overlay.h"
#include "cloud/grid_mode_selector.h"
#include "cloud/header_metric.h"
#include "ui/tavlo_theme.h"

#include "cloud_screen_family.h"
#include "cloud_screen_page.h"
#include "gui_test_support.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

using BackendTestSupport::setFaultRules;
using CloudScreenPage::near;
using CloudScreenPage::save;
using CloudScreenPage::waitLoaded;
using GuiTestSupport::hangulWithoutGlyph;
using GuiTestSupport::labelText;

namespace {

// Builds one fault rule for GET requests on the media_items endpoint, with nth fixed at 1 and
// count and action taken from the caller. Only the "status" action gets a 500 status and a JSON
// body with a message. stallMs is added only when it is positive, so a zero leaves the key out.
// Example: mediaItemsFault("stall", 1, 1500) gives count 1, stallMs 1500 and no status.
QJsonObject mediaItemsFault(const QString &action, int count, int stallMs = 0)
{
    QJsonObject rule{{QStringLiteral("path"), QStringLiteral("/rest/v1/media_items")},
                     {QStringLiteral("method"), QStringLiteral("GET")},
                     {QStringLiteral("nth"), 1},
                     {QStringLiteral("count"), count},
                     {QStringLiteral("action"), action}};
    if (action == QLatin1String("status")) {
        rule.insert(QStringLiteral("status"), 500);
        rule.insert(QStringLiteral("body"), QStringLiteral("{\"message\":\"장부 서버가 잠시 쉬고 있어요\"}"));
    }
    if (stallMs > 0)
        rule.insert(QStringLiteral("stallMs"), stallMs);
    return rule;
}

// The tests compare this index with an int-cast CloudGridAreaState, so they rely on the pages of
// the cloudGridArea stack following that enum's order. The child is dereferenced without a check,
// so the page must have it.
int stackIndex(const CloudTab &tab)
{
    return tab.findChild<QStackedWidget *>(QStringLiteral("cloudGridArea"))->currentIndex();
}

} // namespace

// The library page offscreen over the real controller and the local cloud: layout thresholds,
// grid states and overlay, thumbnails (404 falls back to the poster), the storage menu, hover,
// activation and a reload that keeps the first visible entry in place.
class TestCloudTab : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Made once in initTestCase, after the cloud has started; init() calls newFamily() on it
    // before each test.
    std::unique_ptr<CloudScreenFamily> m_family;
    // Replaced in init(), so each test's pages write their cache under a fresh directory. Within
    // one test, pages share it, which statesAndOverlay relies on.
    std::unique_ptr<QTemporaryDir> m_support;
    // Counts calls of the backup callback that page() hands to every tab; it is reset in init()
    // and checked in storageMenu.
    int m_backupOpened = 0;

    // The default size is 1200 by 900, and the thumbnail cache gets its default byte limit. The
    // callback captures this, so a tab returned here must be gone before the test object is.
    std::unique_ptr<CloudTab> page(QSize size = QSize(1200, 900), qint64 thumbnailBytes = CloudThumbnailCache::kDefaultByteLimit)
    {
        return CloudScreenPage::open(*m_family, m_cloud, m_support->path(), size, [this] { ++m_backupOpened; },
                                     thumbnailBytes);
    }

    // Rows of demo-like photos and videos, each with a stored thumbnail; answers the rows.
    QJsonArray demoRows(int count, int firstHour)
    {
        // Six colours cycled by i % 6, so neighbouring demo thumbnails differ.
        static const QList<QColor> palette{QColor(0x3E, 0x8E, 0xDE), QColor(0xE0, 0x8A, 0x3C), QColor(0x5C, 0xB8, 0x7A),
                                           QColor(0xB0, 0x5C, 0xC8), QColor(0xD8, 0x5A, 0x6A), QColor(0x3C, 0xA8, 0xA8)};
        QList<QJsonObject> rows;
        for (int i = 0; i < count; ++i) {
            // The key holds both firstHour and i, so calls with different firstHour values never
            // overwrite each other's thumbnails.
            const QString thumb = m_family->key(QStringLiteral("thumbs/demo_%1_%2.jpg").arg(firstHour).arg(i));
            m_family->putObject(thumb, CloudScreenFamily::photoJpeg(palette.at(i % palette.size())));
            QJsonObject row{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(firstHour + i)},
                            {QStringLiteral("thumb_key"), thumb},
                            {QStringLiteral("original_raw_name"), QStringLiteral("가족여행_%1.mp4").arg(i + 1)}};
            // Every third row (i = 0, 3, 6, ...) gets a compressed raw and an HLS master. With
            // demoRows(6, 100) that is rows 0 and 3, which is why storageMenu expects the
            // compressed chip to count 2.
            if (i % 3 == 0) {
                row.insert(QStringLiteral("cloud_raw_key"), m_family->key(QStringLiteral("raw/%1.mp4").arg(i)));
                row.insert(QStringLiteral("cloud_raw_bytes"), 120LL * 1048576 + i);
                row.insert(QStringLiteral("hls_master_key"), m_family->key(QStringLiteral("hls/%1/master.m3u8").arg(i)));
                row.insert(QStringLiteral("hls_bytes"), 48LL * 1048576);
            }
            // Rows with i % 4 == 1 (1, 5, 9, ...) also carry an uploaded original raw of 2200 MiB,
            // so one row can count under more than one storage kind.
            if (i % 4 == 1) {
                row.insert(QStringLiteral("original_raw_key"), m_family->key(QStringLiteral("original_raw/%1.mov").arg(i)));
                row.insert(QStringLiteral("original_raw_uploaded"), true);
                row.insert(QStringLiteral("original_raw_bytes"), 2200LL * 1048576);
            }
            // Only rows with i % 7 == 5 (5, 12, 19, ...) are marked as photos with a storage key;
            // the other rows set no media_type here.
            if (i % 7 == 5) {
                row.insert(QStringLiteral("media_type"), QStringLiteral("photo"));
                row.insert(QStringLiteral("storage_key"), m_family->key(QStringLiteral("photo_%1.jpg").arg(i)));
            }
            rows << row;
        }
        return m_family->insertRows(rows);
    }

private slots:
    // The application font is set before any widget exists, so the glyph checks later measure
    // labels in the theme's font. Every test below sets fault rules, which is why the fixture
    // starts with testFaults on.
    void initTestCase()
    {
        qApp->setFont(TavloTheme::baseFont());
        QVERIFY2(m_cloud.start(LocalCloudFixture::Options{.testFaults = true}), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<CloudScreenFamily>(m_cloud);
    }

    void init()
    {
        // Cleared here as well as in cleanup(), so a rule left behind by an aborted test cannot
        // hit the creation of the next family.
        setFaultRules(m_cloud.backendUrl(), {});
        m_family->newFamily();
        m_support = std::make_unique<QTemporaryDir>();
        m_backupOpened = 0;
    }

    void cleanup()
    {
        setFaultRules(m_cloud.backendUrl(), {});
    }

    // Header and toolbar share one row from 1030 and 930 wide (the page adds 22 at each side).
    void layoutThresholds_data()
    {
        // Each breakpoint is tested at its value and one below it: 929 gives neither row, 930 and
        // 1029 give only the toolbar row, and 1030 gives both.
        QTest::addColumn<int>("inner");
        QTest::addColumn<bool>("headerRow");
        QTest::addColumn<bool>("toolbarRow");
        QTest::newRow("929") << 929 << false << false;
        QTest::newRow("930") << 930 << false << true;
        QTest::newRow("1029") << 1029 << false << true;
        QTest::newRow("1030") << 1030 << true << true;
    }

    void layoutThresholds()
    {
        QFETCH(int, inner);
        QFETCH(bool, headerRow);
        QFETCH(bool, toolbarRow);
        // One row, so waitLoaded has an entry to wait for and the first metric and the "all" chip
        // read 1.
        m_family->insertRows({QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(1)}}});
        // The window is the inner width plus a side margin at each side. With the 22 named above,
        // the 930 case opens at 930 + 44 = 974 wide.
        auto tab = page(QSize(inner + 2 * CloudTab::kSideMargin, 720));
        waitLoaded(*tab, 1);
        // QTRY because the header reaches its final width only after the layout settles.
        QTRY_COMPARE(tab->header()->width(), inner);
        QCOMPARE(tab->toolbar()->width(), inner);
        QCOMPARE(tab->headerInOneRow(), headerRow);
        QCOMPARE(tab->toolbarInOneRow(), toolbarRow);

        // Where the parts really are: beside the title, or under it.
        const auto topIn = [](QWidget *root, const char *name) {
            // Maps the child's top-left corner into the root's coordinates. Comparing it with
            // another child's bottom edge tells whether the child sits beside that widget or below
            // it.
            QWidget *child = root->findChild<QWidget *>(QString::fromLatin1(name));
            return child->mapTo(root, QPoint(0, 0)).y();
        };
        const auto bottomIn = [](QWidget *root, const char *name) {
            QWidget *child = root->findChild<QWidget *>(QString::fromLatin1(name));
            // The bottom edge is mapped from the child's own height, so margins of the parent do
            // not enter the comparison.
            return child->mapTo(root, QPoint(0, child->height())).y();
        };
        // On one row the chips start above the bottom of the toolbar title; when wrapped, they
        // start at or below it.
        if (toolbarRow)
            QVERIFY(topIn(tab->toolbar(), "cloudChips") < bottomIn(tab->toolbar(), "cloudToolbarTitle"));
        else
            QVERIFY(topIn(tab->toolbar(), "cloudChips") >= bottomIn(tab->toolbar(), "cloudToolbarTitle"));
        // The wrapped header is checked against the subtitle's bottom rather than the title's, so
        // the figures must sit under both text lines.
        if (headerRow)
            QVERIFY(topIn(tab->header(), "cloudHeaderFigures") < bottomIn(tab->header(), "cloudTitle"));
        else
            QVERIFY(topIn(tab->header(), "cloudHeaderFigures") >= bottomIn(tab->header(), "cloudSubtitle"));
        QCOMPARE(tab->findChild<QWidget *>(QStringLiteral("cloudHeaderButtons"))->width(), CloudTab::kButtonColumnWidth);

        // Texts of the header and toolbar, and every Korean glyph drawable.
        QCOMPARE(labelText(*tab, "cloudTitle"), QStringLiteral("내 클라우드"));
        QCOMPARE(labelText(*tab, "cloudToolbarHeading"), QStringLiteral("미디어 장부"));
        QCOMPARE(labelText(*tab, "cloudSubtitle"), QStringLiteral("PC에 저장된 추억 장부를 표시하고 있어요."));
        QStringList metricLabels;
        for (HeaderMetric *metric : tab->metrics())
            metricLabels << metric->label();
        QCOMPARE(metricLabels, (QStringList{QStringLiteral("저장된 미디어"), QStringLiteral("압축본"),
                                            QStringLiteral("진짜 원본"), QStringLiteral("피드 파일"),
                                            QStringLiteral("기타 파일")}));
        QCOMPARE(tab->metrics().at(0)->value(), QStringLiteral("1개"));
        QCOMPARE(tab->chip(CloudFilter::all)->text(), QStringLiteral("전체 1"));
        QCOMPARE(tab->chip(CloudFilter::pcPending)->text(), QStringLiteral("PC 처리 대기 0"));
        QCOMPARE(tab->findChild<QPushButton *>(QStringLiteral("cloudReloadButton"))->text(),
                 QStringLiteral("전체 새로고침"));
        // Every QLabel in the tab is checked. The failure message names the label and the first
        // Hangul character without a glyph, or a null character when none is reported.
        for (const QLabel *label : tab->findChildren<QLabel *>()) {
            const auto missing = hangulWithoutGlyph(*label);
            QVERIFY2(!missing, qPrintable(label->objectName() + QStringLiteral(": ") + QString(missing.value_or(QChar()))));
        }
        // The width is part of the name, so the four data rows save four distinct images.
        save(*tab, QStringLiteral("cloud_header_toolbar_%1").arg(inner));
    }

    // Without a cache the first reload shows the overlay, also when it fails; the error card's
    // retry shows it again. A usable (empty) cache means a spinner instead, then the empty card.
    void statesAndOverlay()
    {
        // With count 1000 every media_items GET in this block answers 500, so the boot's reload
        // fails.
        setFaultRules(m_cloud.backendUrl(), {mediaItemsFault(QStringLiteral("status"), 1000)});
        {
            auto tab = page();
            FirstCloudSyncOverlay *overlay = tab->overlay();
            // Without a cache file the boot may reach its reload before this spy listens.
            QSignalSpy overlaySteps(&tab->controller(), &CloudTabController::overlayChanged);
            // The restore attempt is awaited first and the end of syncing second, so the grid
            // state read afterwards is that of the finished reload.
            QTRY_VERIFY_WITH_TIMEOUT(tab->controller().cacheRestored().has_value(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().syncing(), 30000);
            QVERIFY(!overlay->isVisible());
            // The failing first reload ran under the overlay, which its end took away.
            QVERIFY(!overlaySteps.isEmpty());
            // The last overlayChanged carries false: the overlay was taken away by the end of the
            // failed reload.
            QCOMPARE(overlaySteps.last().at(0).toBool(), false);
            QCOMPARE(stackIndex(*tab), int(CloudGridAreaState::error));
            QCOMPARE(labelText(*tab, "cloudErrorTitle"), QStringLiteral("클라우드 장부를 불러오지 못했어요."));
            QVERIFY(!labelText(*tab, "cloudErrorText").isEmpty());
            auto *retry = tab->findChild<QPushButton *>(QStringLiteral("cloudRetryButton"));
            QCOMPARE(retry->text(), QStringLiteral("다시 시도"));
            save(*tab, QStringLiteral("cloud_error_card"));

            // The retry runs with the overlay; the server is well again, the family empty.
            setFaultRules(m_cloud.backendUrl(), {mediaItemsFault(QStringLiteral("stall"), 1, 1500)});
            QTest::mouseClick(retry, Qt::LeftButton);
            // overlayShown is already true right after the click, while the widget becomes visible
            // only later, hence QTRY for the widget.
            QVERIFY(tab->controller().overlayShown());
            QTRY_VERIFY(overlay->isVisible());
            QCOMPARE(overlay->geometry(), tab->rect());
            QCOMPARE(labelText(*overlay, "firstCloudSyncTitle"), QStringLiteral("잠시만 기다려 주세요."));
            QCOMPARE(labelText(*overlay, "firstCloudSyncText"),
                     QStringLiteral("클라우드에서 목록을 가져오고 있습니다.\n처음 한 번만 전체 장부를 정리해 둘게요."));
            QVERIFY(!hangulWithoutGlyph(*overlay->findChild<QLabel *>(QStringLiteral("firstCloudSyncText"))));
            save(*tab, QStringLiteral("cloud_first_sync_overlay"));
            QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().syncing(), 30000);
            QVERIFY(!overlay->isVisible());
            // The family has no rows, so a successful reload ends on the empty card rather than
            // the grid.
            QCOMPARE(stackIndex(*tab), int(CloudGridAreaState::empty));
        }

        // The successful reload saved an empty list: usable, so no overlay but the spinner.
        setFaultRules(m_cloud.backendUrl(), {mediaItemsFault(QStringLiteral("stall"), 1, 1500)});
        auto tab = page();
        QTRY_VERIFY(tab->controller().syncing());
        // syncing is awaited before cacheRestored; both hold while the 1500 ms stall runs.
        QTRY_COMPARE(tab->controller().cacheRestored(), std::optional<bool>(true));
        QCOMPARE(stackIndex(*tab), int(CloudGridAreaState::spinner));
        QVERIFY(!tab->overlay()->isVisible());
        QCOMPARE(labelText(*tab, "cloudSubtitle"), QStringLiteral("클라우드의 변경 사항을 확인하고 있어요."));
        auto *reload = tab->findChild<QPushButton *>(QStringLiteral("cloudReloadButton"));
        // While syncing, the reload button changes its text and is disabled; both are restored
        // when the reload ends.
        QCOMPARE(reload->text(), QStringLiteral("확인 중"));
        QVERIFY(!reload->isEnabled());
        save(*tab, QStringLiteral("cloud_spinner"));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->controller().syncing(), 30000);
        QCOMPARE(stackIndex(*tab), int(CloudGridAreaState::empty));
        QCOMPARE(labelText(*tab, "cloudEmptyTitle"), QStringLiteral("표시할 미디어가 아직 없어요."));
        QCOMPARE(labelText(*tab, "cloudEmptyText"), QStringLiteral("업로드한 파일이 생기면 이곳에 자동으로 나타납니다."));
        QVERIFY(reload->isEnabled());
        save(*tab, QStringLiteral("cloud_empty_card"));
    }

    // Thumbnails from the storage worker: a missing thumbnail (404) shows the poster; the same
    // missing key as thumbnail and poster shows the placeholder, as does an item without keys.
    void thumbnailsFallBackToThePoster()
    {
        // Only blue and red are ever stored, so fetches of missing and missingToo fail and the
        // cache records them as failed.
        const QString blue = m_family->key(QStringLiteral("t/blue.jpg"));
        const QString red = m_family->key(QStringLiteral("t/red.jpg"));
        const QString missing = m_family->key(QStringLiteral("t/missing.jpg"));
        const QString missingToo = m_family->key(QStringLiteral("t/missing_too.jpg"));
        m_family->putObject(blue, CloudScreenFamily::solidJpeg(QColor(0, 0, 255)));
        m_family->putObject(red, CloudScreenFamily::solidJpeg(QColor(255, 0, 0)));
        // Newest first: thumbnail, poster fallback, same missing key, no key.
        m_family->insertRows({
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(4)},
                        {QStringLiteral("thumb_key"), blue},
                        {QStringLiteral("poster_key"), red}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(3)},
                        {QStringLiteral("thumb_key"), missing},
                        {QStringLiteral("poster_key"), red}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(2)},
                        {QStringLiteral("thumb_key"), missingToo},
                        {QStringLiteral("poster_key"), missingToo}},
            QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(1)}},
        });
        auto tab = page(QSize(1200, 800));
        QAbstractItemModelTester tester(tab->gridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        waitLoaded(*tab, 4);
        CloudThumbnailCache *cache = tab->thumbnails();
        // Waits until both stored keys are cached and both missing keys have failed, so resolve()
        // below sees final cache states.
        QTRY_VERIFY_WITH_TIMEOUT(cache->contains(blue) && cache->contains(red) && cache->hasFailed(missing) &&
                                     cache->hasFailed(missingToo),
                                 20000);
        CloudGridModel *model = tab->gridModel();
        // Row 0 is the newest row (hour 4), whose thumbnail key is blue.
        QCOMPARE(model->data(model->index(0), CloudGridModel::ThumbnailKeyRole).toString(), blue);

        // resolve() picks the key and state from the card's thumbnail and poster keys, looked up
        // in the cache.
        const auto resolved = [&](int row) { return model->facts(row).thumbnail.resolve(*cache); };
        QCOMPARE(resolved(0).key, blue);
        // Row 1's thumbnail failed, so it resolves to its poster, red, as an image.
        QCOMPARE(resolved(1).key, red);
        QCOMPARE(resolved(1).state, Thumbnail::State::image);
        // Row 2 names the same failed key for both, and row 3 has no keys; both end as
        // placeholders.
        QCOMPARE(resolved(2).state, Thumbnail::State::placeholder);
        QCOMPARE(resolved(3).state, Thumbnail::State::placeholder);

        // The painted cells: a point left of centre, clear of badges and the symbol.
        CloudGridView *grid = tab->gridView();
        QTRY_VERIFY(grid->isVisible());
        // The viewport is grabbed once and every sample reads that one image, so all four samples
        // come from the same paint.
        const QImage shot = grid->viewport()->grab().toImage();
        const auto colourAt = [&](int row) {
            const QRectF cell = grid->cellRect(row);
            // Samples a quarter of the cell width from the left at the vertical centre. The
            // tolerance is 40 for the JPEG colours and 6 for the flat placeholder colour.
            return shot.pixelColor(QPointF(cell.left() + cell.width() * 0.25, cell.center().y()).toPoint());
        };
        QVERIFY2(near(colourAt(0), QColor(0, 0, 255), 40), qPrintable(colourAt(0).name()));
        QVERIFY2(near(colourAt(1), QColor(255, 0, 0), 40), qPrintable(colourAt(1).name()));
        QVERIFY2(near(colourAt(2), QColor(0xEC, 0xEE, 0xF2), 6), qPrintable(colourAt(2).name()));
        QVERIFY2(near(colourAt(3), QColor(0xEC, 0xEE, 0xF2), 6), qPrintable(colourAt(3).name()));
    }

    // A demo grid: five and ten columns, a hovered card (rises, border, symbol), tap and keys.
    void demoGridHoverAndActivation()
    {
        // 24 demo rows at hours 10 to 33, then 3 album rows at hour 40 and a pending upload at
        // hour 41. The album counts as one entry, so 24 + 1 + 1 = 26 is what waitLoaded expects.
        demoRows(24, 10);
        // An album of three photos.
        QList<QJsonObject> album;
        for (int i = 0; i < 3; ++i) {
            const QString thumb = m_family->key(QStringLiteral("thumbs/album_%1.jpg").arg(i));
            // Factors 100, 120 and 140, so the first album photo keeps the base colour and each
            // next one is darker.
            m_family->putObject(thumb, CloudScreenFamily::photoJpeg(QColor(0xF0, 0xB4, 0x3C).darker(100 + i * 20)));
            album << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(40)},
                                 {QStringLiteral("media_type"), QStringLiteral("album_photo")},
                                 {QStringLiteral("group_id"), QStringLiteral("trip")},
                                 {QStringLiteral("group_index"), i},
                                 {QStringLiteral("group_count"), 3},
                                 {QStringLiteral("thumb_key"), thumb},
                                 {QStringLiteral("storage_key"), m_family->key(QStringLiteral("album_%1.jpg").arg(i))},
                                 {QStringLiteral("original_raw_name"), QStringLiteral("바다_%1.jpg").arg(i)}};
        }
        // A pending upload without a thumbnail.
        album << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(41)},
                             {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                             {QStringLiteral("original_raw_key"), m_family->key(QStringLiteral("original_raw/p.mov"))},
                             {QStringLiteral("original_raw_uploaded"), true},
                             {QStringLiteral("original_raw_bytes"), 900LL * 1048576},
                             {QStringLiteral("original_raw_name"), QStringLiteral("생일파티.mov")}};
        m_family->insertRows(album);

        // At 1600 wide the grid lays out five columns. Entry 0 is the pending upload (hour 41,
        // newest) and entry 1 is the album.
        auto tab = page(QSize(1600, 1000));
        QAbstractItemModelTester tester(tab->gridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        waitLoaded(*tab, 26);
        CloudGridView *grid = tab->gridView();
        QCOMPARE(grid->columns(), 5);
        QCOMPARE(tab->gridModel()->facts(0).pending, true);
        QCOMPARE(tab->gridModel()->facts(1).albumCount, 3);
        // Waits until no fetch runs and at least 20 thumbnails are cached, so the card checks
        // below see images.
        QTRY_VERIFY_WITH_TIMEOUT(grid->cache()->runningCount() == 0 && grid->cache()->cachedCount() >= 20, 30000);
        // Cards at rest with their image are drawn once, kept within their bound; the pending upload
        // has no image and is drawn in place.
        QTRY_VERIFY(grid->hasCard(1) && grid->hasCard(2));
        // Entry 0 is the pending upload without a thumbnail, so it never gets a card.
        QVERIFY(!grid->hasCard(0));
        QVERIFY(grid->cardCount() <= grid->cardLimit());
        // Cell geometry: five columns, 6 apart, 1.12 : 1.
        const QRectF first = grid->cellRect(0);
        const QRectF second = grid->cellRect(1);
        // Columns are 6 apart. Cell 5 starts the second row with five columns, so its top lies 6
        // below the first row's bottom.
        QCOMPARE(second.left() - first.right(), 6.0);
        QVERIFY(qAbs(first.width() / first.height() - 1.12) < 0.001);
        QVERIFY(qAbs(grid->cellRect(5).top() - first.bottom() - 6.0) < 0.001);
        save(*tab, QStringLiteral("cloud_grid_five"));

        // Hover: the card rises, the cursor is the click cursor.
        const QPoint inCard = grid->cellRect(2).center().toPoint();
        QTest::mouseMove(grid->viewport(), inCard);
        QTRY_COMPARE(grid->hoveredRow(), 2);
        QTRY_COMPARE(grid->hoverProgress(2), 1.0);
        QCOMPARE(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
        save(*tab, QStringLiteral("cloud_hovered_card"));
        // Moves to the right edge, 3 px below the first row, which is inside the 6 px gap, so no
        // cell is under the cursor.
        QTest::mouseMove(grid->viewport(), QPoint(grid->viewport()->width() - 1, int(first.bottom()) + 3));
        QTRY_COMPARE(grid->hoveredRow(), -1);
        QCOMPARE(grid->viewport()->cursor().shape(), Qt::ArrowCursor);

        // A tap and the keyboard both activate a card by its entry index.
        QSignalSpy activated(tab.get(), &CloudTab::cardActivated);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, inCard);
        QCOMPARE(activated.count(), 1);
        // The tap reports the entry index, 2.
        QCOMPARE(activated.at(0).at(0).toInt(), 2);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Right); // shows the ring on the tapped card
        // From the ring on entry 2, Right moves to 3, and Down adds five columns: 3 + 5 = 8.
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->focusedRow(), 8);
        // Row 8 is a pending phone upload: Return selects it instead of opening it.
        QVERIFY(tab->gridModel()->facts(8).pending);
        QTest::keyClick(grid, Qt::Key_Return);
        // The count stays 1: Return on the pending entry selected it and emitted nothing.
        QCOMPARE(activated.count(), 1);
        QVERIFY(tab->gridModel()->isSelected(8));
        // Left moves from 8 to 7, a normal card, so Return activates it as the second emission.
        QTest::keyClick(grid, Qt::Key_Left);
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(activated.count(), 2);
        QCOMPARE(activated.at(1).at(0).toInt(), 7);

        // Ten columns: compact cards, 3 apart, 0.92 : 1; the selector follows.
        QTest::mouseClick(tab->gridModeSelector()->button(CloudGridMode::ten), Qt::LeftButton);
        QCOMPARE(tab->controller().gridMode(), CloudGridMode::ten);
        QCOMPARE(grid->columns(), 10);
        QVERIFY(grid->compact());
        QVERIFY(tab->gridModeSelector()->button(CloudGridMode::ten)->isChecked());
        QVERIFY(!tab->gridModeSelector()->button(CloudGridMode::five)->isChecked());
        // In ten-column mode the gap is 3 and the cell ratio is 0.92.
        QCOMPARE(grid->cellRect(1).left() - grid->cellRect(0).right(), 3.0);
        QVERIFY(qAbs(grid->cellRect(0).width() / grid->cellRect(0).height() - 0.92) < 0.001);
        QTRY_VERIFY_WITH_TIMEOUT(grid->cache()->runningCount() == 0, 30000);
        save(*tab, QStringLiteral("cloud_grid_ten"));
    }

    // A first tap on "압축본" selects it and opens its menu 5 under the chip; its backup button
    // opens the backup page; a second tap closes it; another filter closes it too.
    void storageMenu()
    {
        // Six demo rows: rows 0 and 3 hold a compressed raw, so the chip reads 2 and the filtered
        // model has 2 rows.
        demoRows(6, 100);
        auto tab = page(QSize(1200, 820));
        waitLoaded(*tab, 6);
        CloudStorageMenu *menu = tab->storageMenu();
        QPushButton *compressed = tab->chip(CloudFilter::cloudRaw);
        QCOMPARE(compressed->text(), QStringLiteral("압축본 2"));
        QTest::mouseClick(compressed, Qt::LeftButton);
        QCOMPARE(tab->controller().filter(), CloudFilter::cloudRaw);
        QVERIFY(compressed->isChecked());
        QVERIFY(!tab->chip(CloudFilter::all)->isChecked());
        QCOMPARE(tab->gridModel()->rowCount(), 2);
        QVERIFY(menu->isVisible());
        QTRY_VERIFY(!menu->animating());
        // The chip's bottom-left corner in tab coordinates; the menu must sit kGapBelowChip below
        // it.
        const QPoint chipBottomLeft = compressed->mapTo(tab.get(), QPoint(0, compressed->height()));
        QCOMPARE(menu->pos(), chipBottomLeft + QPoint(0, CloudStorageMenu::kGapBelowChip));
        QCOMPARE(menu->backupButton()->text(), QStringLiteral("압축본 전체 백업"));
        save(*tab, QStringLiteral("cloud_storage_menu"));

        // The backup button calls the page's callback, counted in m_backupOpened, and closes the
        // menu.
        QTest::mouseClick(menu->backupButton(), Qt::LeftButton);
        QCOMPARE(m_backupOpened, 1);
        QVERIFY(!menu->isVisible());

        // The first tap on the original-raw chip opens the menu with its own backup text. A second
        // tap on the same chip closes the menu but keeps the filter.
        QTest::mouseClick(tab->chip(CloudFilter::originalRaw), Qt::LeftButton);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->backupButton()->text(), QStringLiteral("원본 전체 백업"));
        QTest::mouseClick(tab->chip(CloudFilter::originalRaw), Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QCOMPARE(tab->controller().filter(), CloudFilter::originalRaw);

        // The compressed chip opens the menu again, and any other filter chip, here feed files,
        // closes it while applying its filter.
        QTest::mouseClick(compressed, Qt::LeftButton);
        QVERIFY(menu->isVisible());
        QTest::mouseClick(tab->chip(CloudFilter::feedFile), Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QCOMPARE(tab->controller().filter(), CloudFilter::feedFile);
        QCOMPARE(tab->gridModel()->rowCount(), 2);
    }

    // Newer rows arrive while the grid is scrolled: the entry at the top stays where it was, and
    // only thumbnails near the viewport were ever asked for.
    void reloadKeepsTheFirstVisibleEntry()
    {
        // The 120 thumbnail keys are never stored, so every fetch fails; that is enough to count
        // how many were started.
        QList<QJsonObject> rows;
        for (int i = 0; i < 120; ++i) {
            rows << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(200 + i)},
                                {QStringLiteral("thumb_key"), m_family->key(QStringLiteral("far/%1.jpg").arg(i))}};
        }
        m_family->insertRows(rows);
        auto tab = page(QSize(1100, 800));
        QAbstractItemModelTester tester(tab->gridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        waitLoaded(*tab, 120);
        CloudGridView *grid = tab->gridView();
        // Waits for the first screen's fetches to settle before scrolling, so the later checks see
        // only the scrolled position.
        QTRY_VERIFY_WITH_TIMEOUT(grid->cache()->runningCount() == 0, 20000);

        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(grid->cache()->runningCount() == 0, 20000);
        // Only thumbnails of prepared rows were wanted, and far fewer than all were fetched.
        const auto [preparedFirst, preparedLast] = grid->preparedRows();
        QStringList preparedKeys;
        for (int row = preparedFirst; row <= preparedLast; ++row)
            preparedKeys << tab->gridModel()->facts(row).thumbnail.primaryKey();
        for (const QString &key : grid->wantedKeys())
            QVERIFY2(preparedKeys.contains(key), qPrintable(key));
        // Fewer than 100 of the 120 thumbnails were ever requested, after both the first screen
        // and the scroll.
        QVERIFY2(grid->cache()->fetchesStarted() < 100, qPrintable(QString::number(grid->cache()->fetchesStarted())));
        QVERIFY(preparedLast - preparedFirst + 1 < 120);

        // Scrolls so that the row five past the first visible one has its top 17 px below the
        // viewport's top.
        const int anchorRow = grid->visibleRows().first + 5;
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + int(grid->cellRect(anchorRow).top()) - 17);
        const auto [firstRow, lastRow] = grid->visibleRows();
        Q_UNUSED(lastRow);
        int topRow = firstRow;
        // Steps by whole grid rows past cells cut off at the top, so the anchor is the first cell
        // fully at or below the top edge.
        while (grid->cellRect(topRow).top() < 0)
            topRow += grid->columns();
        // The anchor's identity and on-screen top are recorded before the reload.
        const QString identity = tab->gridModel()->facts(topRow).identity;
        const double top = grid->cellRect(topRow).top();

        QList<QJsonObject> newer;
        // Seven rows at hours 900 to 906 are newer than all others, so sorted newest first they
        // take rows 0 to 6 and push the anchor down by 7.
        for (int i = 0; i < 7; ++i)
            newer << QJsonObject{{QStringLiteral("taken_at"), CloudScreenFamily::takenAt(900 + i)}};
        m_family->insertRows(newer);
        // 120 + 7 = 127. The reload is started by the live change, not by the test.
        QTRY_VERIFY_WITH_TIMEOUT(tab->gridModel()->rowCount() == 127 && !tab->controller().syncing(), 30000);
        const int moved = tab->gridModel()->rowOf(identity);
        QCOMPARE(moved, topRow + 7);
        // The anchor's cell may differ by at most 1 px from where it was.
        QVERIFY2(qAbs(grid->cellRect(moved).top() - top) <= 1.0,
                 qPrintable(QStringLiteral("%1 vs %2").arg(grid->cellRect(moved).top()).arg(top)));
    }

    // Card facts are kept near the screen only: after facts were made for every row, rows far from
    // the kept range are let go and made again, equal, when asked for.
    void modelKeepsFactsNearTheScreen()
    {
        // 3000 single-item entries fed straight to a model, without a cloud or a page.
        QList<CloudMediaEntry> entries;
        for (int i = 0; i < 3000; ++i) {
            CloudMediaItem item;
            item.id = QStringLiteral("id-%1").arg(i);
            item.title = QStringLiteral("영상 %1").arg(i);
            item.thumb_key = QStringLiteral("t/%1.jpg").arg(i);
            entries.append(CloudMediaEntry{{item}});
        }
        CloudGridModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setEntries(entries);
        // Asking for every row builds facts for all of them, hence 3000 held.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.facts(row).coverId, QStringLiteral("id-%1").arg(row));
        QCOMPARE(model.factsHeld(), 3000);
        // Row 1500's facts are kept by address, to prove below that keeping a range does not
        // rebuild them.
        const CloudMediaCard::Facts *kept = &model.facts(1500);
        // The range is inclusive: 1400 to 1600 keeps 201 rows, and row 1500 still has the same
        // address.
        model.keepFactsNear(1400, 1600);
        QCOMPARE(model.factsHeld(), 201);
        QCOMPARE(&model.facts(1500), kept);
        // Row 10 is built again on demand with equal content, raising the count to 202.
        QCOMPARE(model.facts(10).displayName, QStringLiteral("영상 10"));
        QCOMPARE(model.factsHeld(), 202);
        // A few rows beyond the range are not worth a walk.
        model.keepFactsNear(0, 2999);
        QCOMPARE(model.factsHeld(), 202);
        // A new list starts over (the model tester may already have asked for a row).
        model.setEntries(entries.mid(0, 5));
        QVERIFY(model.factsHeld() <= model.rowCount());
        // The identity of a single entry is the item id with a "single-" prefix.
        QCOMPARE(model.facts(4).identity, QStringLiteral("single-id-4"));
    }
};

// QTEST_MAIN rather than the GUI-less form, because the tests create widgets.
QTEST_MAIN(TestCloudTab)
#include "test_cloud_tab.moc"
