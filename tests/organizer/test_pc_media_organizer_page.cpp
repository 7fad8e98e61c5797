/*
 * Drives the media organizer page offscreen as a user would and checks what it shows and returns.
 * Each page test first writes the folder registry for kFamily, then openPage builds a fresh shell,
 * opens the page on it and keeps the task that resolves when the page closes. Tests then click,
 * drag and press keys, or call underscore-prefixed controller methods directly. They check the
 * page's body state, the model's rows, button labels, sidebar rows, toasts and files on disk, and
 * some save screenshots. cleanup clears the answer hooks, the shell and the registry, so every
 * test starts with no folders. Grid sizing, the thumbnail cache and tile painting are also tested
 * on their own, without a page.
 */
#include "organizer/empty_organizer_view.h"
#include "organizer/pc_count_chip.h"
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_media_organizer_page.h"
#include "organizer/pc_organizer_folder_sidebar.h"
#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_grid_view.h"
#include "organizer/pc_organizer_header.h"
#include "organizer/pc_organizer_preview_dialog.h"
#include "organizer/pc_organizer_registry.h"
#include "organizer/pc_organizer_thumbnail_cache.h"
#include "organizer/pc_organizer_tile.h"
#include "core/pc_error.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_folder_chooser.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"
#include "ui/tavlo_video_frame_view.h"

#include "gui_test_support.h"
#include "pipeline_test_media.h"
#include "test_await.h"
#include "test_environment.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMimeData>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using GuiTestSupport::labelsWithoutGlyphs;
using GuiTestSupport::screenshotDir;
using Body = PcMediaOrganizerPage::Body;

namespace {

// The registry key shared by every page opened here, so what registerFolders writes is what the
// page reads on open.
const QString kFamily = QStringLiteral("family-gui");

// Returns the texts in the order of `names`, not in layout order. Names with no button, or whose
// button is hidden within `root`, are skipped, so the result lists only what the user could see.
QStringList visibleButtonTexts(const QWidget &root, const QStringList &names)
{
    // Stays empty when none of the named buttons is visible, which lets a comparison with an empty
    // list assert that a whole action bar is hidden.
    QStringList texts;
    for (const QString &name : names) {
        const auto *button = root.findChild<QPushButton *>(name);
        if (button && button->isVisibleTo(&root))
            texts << button->text();
    }
    return texts;
}

// Saves a screenshot of `widget` into the shared screenshot folder. It first fails if
// labelsWithoutGlyphs reports any label.
void saveShot(QWidget &widget, const QString &name)
{
    QVERIFY(labelsWithoutGlyphs(widget).isEmpty());
    QVERIFY(widget.grab().save(screenshotDir() + name));
}

} // namespace

// The organizer page offscreen over real folders, real FFmpeg thumbnails and real playback. No
// cloud here: uploaded marks come from the controller's own publication (the cloud signatures have
// their own suite).
// Everything painted in a widget from now on.
class PaintLog : public QObject
{
public:
    // Installs itself as an event filter on the watched widget. Only paint events after
    // construction are collected, so paints that are still queued must be processed before the log
    // is created.
    explicit PaintLog(QWidget *widget) { widget->installEventFilter(this); }
    // Union of every paint event's region since construction. It is a QRegion, so overlapping
    // paints do not grow it.
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false lets every paint event reach the widget. The log only watches and never
        // suppresses drawing.
        return false;
    }
};

// Each test slot opens its own page over a new shell. cleanup runs after every slot, so no folder,
// hook or page carries over between tests.
class TestPcMediaOrganizerPage : public QObject
{
    Q_OBJECT

private:
    TestEnvironment m_environment;
    QTemporaryDir m_media;
    // Its name holds non-ASCII characters and spaces, and its four files get distinct modification
    // days in initTestCase, so the newest-first order is known.
    QString m_folderA; // four playable videos
    QString m_folderB; // two playable videos
    QString m_folderBroken; // one corrupt video
    // Owns the top-level widget the current page is pushed onto. openPage replaces it and cleanup
    // resets it, and destroying it also destroys any page a test left open.
    std::unique_ptr<QWidget> m_shell;

    // Writes the registry file that a page of kFamily reads when it opens: the folder list plus
    // the active folder. It must run before openPage for the folders to appear. cleanup calls it
    // with an empty list.
    void registerFolders(const QStringList &folders, const QString &active)
    {
        const QString path = PcOrganizerRegistry::defaultDir() + QLatin1Char('/') + PcOrganizerRegistry::fileName(kFamily);
        QVERIFY(PcOrganizerRegistry::write(path, {folders, active}));
    }

    // A page pushed over a fresh shell; the task completes when it closes.
    PcMediaOrganizerPage *openPage(QCoro::Task<std::optional<PcMediaOrganizerResult>> &task, QSize size = {1400, 900})
    {
        // Assigning a new shell destroys the previous one together with any page still on it.
        m_shell = std::make_unique<QWidget>();
        m_shell->resize(size);
        m_shell->show();
        // The page is looked up right after open returns. If it is not yet a child of the shell at
        // that point, nullptr is returned and the caller's QVERIFY(page) fails.
        task = PcMediaOrganizerPage::open(m_shell.get(), nullptr, kFamily);
        auto *page = m_shell->findChild<PcMediaOrganizerPage *>();
        if (!page)
            return nullptr;
        // Parented to the page, so the tester lives exactly as long as the page. It checks every
        // model change for consistency and reports breaches as QtTest failures.
        new QAbstractItemModelTester(page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, page);
        return page;
    }

    // Centre of a tile's body. A click there opens the preview for that row rather than toggling
    // its selection.
    static QPoint tileCenter(PcMediaOrganizerPage &page, int row)
    {
        return page.grid()->visualRect(page.model()->index(row, 0)).center();
    }
    // Centre of the tile's selection toggle, worked out from the same visual rect the grid uses. A
    // click there toggles the row's selection.
    static QPoint toggleCenter(PcMediaOrganizerPage &page, int row)
    {
        return PcOrganizerTile::toggleRect(page.grid()->visualRect(page.model()->index(row, 0)), false).center();
    }

    // 120 small files named as videos (clip_000.mp4 the oldest, a minute apart); empty on failure.
    static QString folderOf120Files(const QTemporaryDir &scratch, const QString &name)
    {
        // Any failed step below returns an empty string, which callers check with
        // QVERIFY(!folder.isEmpty()).
        const QString folder = scratch.filePath(name);
        if (!QDir().mkpath(folder))
            return QString();
        for (int i = 0; i < 120; ++i) {
            // Names are zero-padded to three digits (clip_000 to clip_119), so name order matches
            // age order.
            QFile file(folder + QStringLiteral("/clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
            // Each file holds 100 + i bytes of filler, so sizes differ from 100 to 219. The
            // contents are not real video.
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100 + i, 'x')) <= 0)
                return QString();
            // Closing flushes the written bytes before the time is set. A flush after setFileTime
            // could move the modification time again.
            file.close();
            // Each file is a minute newer than the one before, so clip_119 is newest and comes
            // first in the grid.
            if (!file.open(QIODevice::ReadWrite) ||
                !file.setFileTime(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 60'000LL),
                                  QFileDevice::FileModificationTime))
                return QString();
        }
        return folder;
    }

    // Marks `uploadedNames` of the active folder as uploaded, as a scan that found them in the cloud would.
    static void markUploaded(PcMediaOrganizerController &controller, const QStringList &uploadedNames)
    {
        // The whole folder list is rebuilt, so any item whose name is not in `uploadedNames` loses
        // an earlier uploaded mark.
        QList<PcOrganizerItem> items = controller.activeItems();
        for (PcOrganizerItem &item : items)
            item.uploaded = uploadedNames.contains(item.fileName());
        // Publishes the list the way a scan would, so the model, the chips and the uploaded filter
        // all react as they do after a real scan.
        controller._replaceFolderItems(controller.activeFolder(), items);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        // The non-ASCII, space-containing folder name checks that paths and labels carry such
        // names through unchanged, for example in the sidebar row and the header path.
        m_folderA = m_media.filePath(QStringLiteral("2024 여름 휴가"));
        m_folderB = m_media.filePath(QStringLiteral("phone"));
        m_folderBroken = m_media.filePath(QStringLiteral("broken"));
        QVERIFY(QDir().mkpath(m_folderA) && QDir().mkpath(m_folderB) && QDir().mkpath(m_folderBroken));
        const QStringList namesA{QStringLiteral("바다.mp4"), QStringLiteral("beach_walk.mp4"), QStringLiteral("dinner.mov"),
                                 QStringLiteral("sunset clip.mp4")};
        // `stamp += 86'400'000` adds one day before each use. So 바다.mp4 gets base+1 day and sunset
        // clip.mp4 gets base+4 days, which puts sunset clip.mp4 at row 0 in newest-first order.
        qint64 stamp = 1'720'000'000'000;
        for (const QString &name : namesA) {
            const QString path = m_folderA + QLatin1Char('/') + name;
            QVERIFY(PipelineTestMedia::makeVideo(path, 320, 240, 0.8, false));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(stamp += 86'400'000), QFileDevice::FileModificationTime));
        }
        // Folder B's files keep the times they were created with, because its tests do not depend
        // on their order.
        for (const QString &name : {QStringLiteral("b1.mp4"), QStringLiteral("b2.mp4")})
            QVERIFY(PipelineTestMedia::makeVideo(m_folderB + QLatin1Char('/') + name, 320, 240, 0.8, false));
        // A single unreadable file. The preview test uses it to reach the "cannot open" path.
        QVERIFY(PipelineTestMedia::writeFile(m_folderBroken + QStringLiteral("/corrupt.mp4"), PipelineTestMedia::corruptBytes()));
    }

    void cleanup()
    {
        // Empty hooks restore the real dialog and folder chooser, so a hook set by one test cannot
        // answer another test's dialog.
        TavloDialogs::setAnswerHook({});
        TavloFolderChooser::setAnswerHook({});
        m_shell.reset();
        // Writing an empty registry makes the next page start with no folders, which noFolderState
        // and the drop and chooser tests rely on.
        registerFolders({}, QString());
    }

    void columns_data()
    {
        // Each row gives a grid width and the expected column count and tile width. Tile height is
        // then checked as the width divided by 1.02, truncated.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("tileWidth");
        // 150 fits exactly one tile 150 wide. One more pixel (151) already gives two columns of
        // 69, since the narrow rule shrinks tiles to add a column.
        QTest::newRow("one narrow tile") << 150 << 1 << 150;
        QTest::newRow("just over narrow") << 151 << 2 << 69;
        // The rule changes at 900: 899 still uses the narrow layout (6 columns of 139), while 900
        // gives 5 columns of 170.
        QTest::newRow("narrow below 900") << 899 << 6 << 139;
        QTest::newRow("wide from 900") << 900 << 5 << 170;
        // At 968 five tiles reach exactly 184 wide. 969 pushes the layout to 6 columns of 151.
        QTest::newRow("exactly 184 wide tiles") << 968 << 5 << 184;
        QTest::newRow("a little wider adds a column") << 969 << 6 << 151;
        QTest::newRow("bench window grid") << 1400 << 8 << 164;
    }

    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, tileWidth);
        QCOMPARE(PcOrganizerGridView::columnsFor(width), columns);
        const QSize tile = PcOrganizerGridView::tileSizeFor(width);
        QCOMPARE(tile.width(), tileWidth);
        // Height is truncated: a 184 wide tile gives 184 / 1.02 = 180.39, so 180. A 150 wide tile
        // gives 147.
        QCOMPARE(tile.height(), int(tileWidth / 1.02));
        // Whatever the width, the columns plus the kGap between each pair must fit inside it.
        QVERIFY(columns * tile.width() + (columns - 1) * PcOrganizerGridView::kGap <= width);
    }

    // Thumbnails are decoded off the UI thread at tile size, and the cache stays within its bytes.
    void thumbnailCacheDecodesAtTileSizeWithinItsBudget()
    {
        // Eight 440 by 330 JPEGs stand in for FFmpeg thumbnails.
        QTemporaryDir dir;
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            files << dir.filePath(QStringLiteral("t%1.jpg").arg(i));
            QVERIFY(PipelineTestMedia::makePhoto(files.last(), 440, 330));
        }
        const QSize tile(160, 156);
        const QImage one = PcOrganizerThumbnailCache::decode(files.first(), tile);
        // With a 160 by 156 tile, the cover scale is the larger of 160/440 and 156/330, which is
        // about 0.473. That gives roughly 208 by 156: smaller than the file, yet still covering
        // the tile.
        QCOMPARE(one.height(), 156); // covers the tile: the shorter side reaches it
        QVERIFY(one.width() >= 160 && one.width() < 440);
        // Bytes of one decoded image, used to size a budget that holds exactly three.
        const qint64 perImage = one.sizeInBytes();

        // A budget of three images plus 1024 bytes of slack. When eight decodes finish, only three
        // can stay, which the kept count below checks.
        PcOrganizerThumbnailCache cache(nullptr, perImage * 3 + 1024);
        QSignalSpy ready(&cache, &PcOrganizerThumbnailCache::imageReady);
        for (const QString &file : files)
            QVERIFY(cache.image(file, tile).isNull()); // nothing decoded on the caller's thread
        // Every request is still waiting at this point, so all eight decodes run in the
        // background.
        QCOMPARE(cache.pendingCount(), 8);
        QTRY_COMPARE(ready.size(), 8);
        // The cache evicts to stay within budget, even though eight images were decoded and
        // announced through imageReady.
        QVERIFY(cache.cachedBytes() <= cache.budgetBytes());
        int kept = 0;
        for (const QString &file : files)
            kept += cache.contains(file) ? 1 : 0;
        QCOMPARE(kept, 3);
        // A cached image comes back at once; an unreadable file is not read again and again.
        const QString last = files.last();
        QVERIFY(cache.contains(last));
        QVERIFY(!cache.image(last, tile).isNull());
        QVERIFY(PipelineTestMedia::writeFile(dir.filePath(QStringLiteral("bad.jpg")), PipelineTestMedia::corruptBytes()));
        // A corrupt file also yields a null image at first, because its decode is queued like any
        // other.
        QVERIFY(cache.image(dir.filePath(QStringLiteral("bad.jpg")), tile).isNull());
        QTRY_COMPARE(cache.pendingCount(), 0);
        // Once the failed decode has finished, asking again must not start another. decodeCount
        // stays the same, so the failure is remembered.
        const int decodes = cache.decodeCount();
        QVERIFY(cache.image(dir.filePath(QStringLiteral("bad.jpg")), tile).isNull());
        QCOMPARE(cache.decodeCount(), decodes);
    }

    void noFolderState()
    {
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        // booted turns true only after startup has finished, so the body and labels checked next
        // are the final ones.
        QTRY_VERIFY(page->booted());
        // The page fills the shell exactly, with no margin.
        QCOMPARE(page->geometry(), m_shell->rect());
        QCOMPARE(page->body(), Body::NoFolder);
        auto *empty = page->findChild<EmptyOrganizerView *>(QStringLiteral("organizerNoFolder"));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->title(), QStringLiteral("영상 폴더를 선택해 주세요."));
        QCOMPARE(GuiTestSupport::labelText(*page, "organizerSidebarHint"), PcOrganizerFolderSidebar::hintText());
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("organizerSidebarHint"))->isVisible());
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("organizerClearFolders"))->isVisible());
        QCOMPARE(GuiTestSupport::labelText(*page, "organizerHeaderPath"), QStringLiteral("아직 선택하지 않았어요."));
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("organizerHeaderPick"))->isVisible());
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("organizerRefresh"))->isVisible());
        // With no folder, pick-bundle is the only visible action of the four.
        QCOMPARE(visibleButtonTexts(*page, {"organizerReturnTune", "organizerReturnNow", "organizerDelete", "organizerPickBundle"}),
                 QStringList{QStringLiteral("폴더 묶음 추가")});
        saveShot(*m_shell, QStringLiteral("organizer_no_folder.png"));

        // The shell grows: the page follows it.
        m_shell->resize(1500, 950);
        QTRY_COMPARE(page->geometry(), m_shell->rect());
    }

    void closesWithoutResult_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("back button") << false;
    }

    void closesWithoutResult()
    {
        // Both ways of leaving must resolve the task with no result and delete the page.
        QFETCH(bool, escape);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        QPointer<PcMediaOrganizerPage> page = openPage(task);
        QVERIFY(page);
        if (escape)
            QTest::keyClick(page, Qt::Key_Escape);
        else
            QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("organizerBack")), Qt::LeftButton);
        // Moving the task into await consumes it, so each test awaits it at most once.
        const std::optional<PcMediaOrganizerResult> result = TestAwait::await(std::move(task));
        QVERIFY(!result.has_value());
        // QPointer turns null once the page is deleted. The deletion may be deferred, so the check
        // retries.
        QTRY_VERIFY(page.isNull());
    }

    void registeredFoldersFillTheGridWithThumbnails()
    {
        registerFolders({m_folderA, m_folderB}, m_folderA);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        PcMediaOrganizerController *controller = page->controller();
        // Waits for the first scan of the active folder to finish, because the body and rows are
        // only final after it.
        QTRY_VERIFY(controller->isScanned(m_folderA));
        QCOMPARE(page->body(), Body::Grid);
        QCOMPARE(page->model()->rowCount(), 4);
        // Item order: the newest first.
        QCOMPARE(page->model()->itemAt(0).fileName(), QStringLiteral("sunset clip.mp4"));
        QCOMPARE(GuiTestSupport::labelText(*page, "organizerHeaderPath"), m_folderA);
        // All four are new, since nothing is uploaded yet, and none is selected.
        QCOMPARE(page->findChild<PcCountChip *>(QStringLiteral("organizerChipNew"))->text(), QStringLiteral("새 영상 4"));
        QCOMPARE(page->findChild<PcCountChip *>(QStringLiteral("organizerChipUploaded"))->text(), QStringLiteral("업로드 완료 0"));
        QCOMPARE(page->findChild<PcCountChip *>(QStringLiteral("organizerChipSelected"))->text(), QStringLiteral("선택 0"));

        // Sidebar rows: the active folder first with its count; the other not yet read.
        QWidget *rowA = page->sidebar()->rowFor(m_folderA);
        QWidget *rowB = page->sidebar()->rowFor(m_folderB);
        QVERIFY(rowA && rowB);
        QCOMPARE(rowA->findChild<QLabel *>(QStringLiteral("organizerFolderName"))->text(), QStringLiteral("2024 여름 휴가"));
        // The count appears once A has been scanned, so the check retries.
        QTRY_COMPARE(rowA->findChild<QLabel *>(QStringLiteral("organizerFolderCount"))->text(), QStringLiteral("4개"));

        // Real thumbnails are made and decoded at tile size for the painted tiles.
        QTRY_VERIFY_WITH_TIMEOUT(page->model()->itemAt(3).thumbnail.size() > 0, 30000);
        // Each of the four thumbnails must end up decoded, which happens only for tiles that were
        // painted.
        for (int row = 0; row < 4; ++row)
            QTRY_VERIFY_WITH_TIMEOUT(page->thumbnailCache()->contains(page->model()->itemAt(row).thumbnail), 30000);
        // contains was true for this path, so image returns the cached picture at once instead of
        // null.
        const QImage decoded = page->thumbnailCache()->image(page->model()->itemAt(0).thumbnail, page->grid()->tileSize());
        QVERIFY(decoded.width() < 440); // read at tile size, not at the file's 440 pixels
        QVERIFY(decoded.width() >= page->grid()->tileSize().width() || decoded.height() >= page->grid()->tileSize().height());

        // Activating the other folder scans it; going back does not rescan.
        const int generationA = controller->scanGeneration(m_folderA);
        QTest::mouseClick(rowB, Qt::LeftButton);
        QTRY_COMPARE(controller->activeFolder(), m_folderB);
        QTRY_COMPARE(page->model()->rowCount(), 2);
        QTest::mouseClick(page->sidebar()->rowFor(m_folderA), Qt::LeftButton);
        QTRY_COMPARE(page->model()->rowCount(), 4);
        QCOMPARE(controller->scanGeneration(m_folderA), generationA);
    }

    void selectionDrivesTheTopBarAndReturnsNewFilesAcrossFolders()
    {
        registerFolders({m_folderA, m_folderB}, m_folderB);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        PcMediaOrganizerController *controller = page->controller();
        QTRY_VERIFY(controller->isScanned(m_folderB));
        // Taken before switching folders, to show below that a selection in B survives working in
        // A and is returned with it.
        const QString fromB = page->model()->itemAt(0).file;
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, toggleCenter(*page, 0));
        QVERIFY(controller->isSelected(fromB));
        QVERIFY(page->model()->index(0, 0).data(PcOrganizerGridModel::SelectedRole).toBool());

        QTest::mouseClick(page->sidebar()->rowFor(m_folderA), Qt::LeftButton);
        QTRY_VERIFY(controller->isScanned(m_folderA));
        QTRY_COMPARE(page->model()->rowCount(), 4);
        markUploaded(*controller, {QStringLiteral("dinner.mov")});
        // dinner.mov is marked uploaded and disappears, because uploaded items are hidden while
        // the filter is off: 4 rows become 3.
        QTRY_COMPARE(page->model()->rowCount(), 3); // uploaded hidden while the filter is off
        QCOMPARE(page->findChild<PcCountChip *>(QStringLiteral("organizerChipUploaded"))->text(), QStringLiteral("업로드 완료 1"));
        // Row 1 of A plus the file from B make two selected, and each of the four action buttons
        // shows that count.
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, toggleCenter(*page, 1));
        QCOMPARE(controller->selectionCount(), 2);
        QCOMPARE(visibleButtonTexts(*page, {"organizerReturnTune", "organizerReturnNow", "organizerDelete", "organizerPickBundle"}),
                 (QStringList{QStringLiteral("필터 설정 후 업로드 2"), QStringLiteral("기본값으로 바로 처리 2"),
                              QStringLiteral("PC에서 삭제 2"), QStringLiteral("폴더 묶음 추가")}));
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("organizerClearSelection"))->isVisible());

        // The uploaded tile shows with the filter on; selected, it counts for deletion only.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerFilterUploaded")), Qt::LeftButton);
        QVERIFY(controller->showUploaded());
        QTRY_COMPARE(page->model()->rowCount(), 4);
        // Looked up by path, because turning the filter on changes the row numbers.
        const int uploadedRow = page->model()->rowOf(m_folderA + QStringLiteral("/dinner.mov"));
        QVERIFY(page->model()->index(uploadedRow, 0).data(PcOrganizerGridModel::UploadedRole).toBool());
        // Selecting the uploaded tile raises only the delete count (3). Processing and uploading
        // still count 2, because uploaded files are left out of them.
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, toggleCenter(*page, uploadedRow));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("organizerDelete"))->text(), QStringLiteral("PC에서 삭제 3"));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("organizerReturnNow"))->text(), QStringLiteral("기본값으로 바로 처리 2"));
        QTRY_VERIFY_WITH_TIMEOUT(page->thumbnailCache()->contains(page->model()->itemAt(3).thumbnail), 30000);
        // Hovers a tile so the screenshot shows the hover state.
        QTest::mouseMove(page->grid()->viewport(), tileCenter(*page, 2));
        QTRY_COMPARE(page->grid()->hoveredRow(), 2);
        saveShot(*m_shell, QStringLiteral("organizer_grid.png"));

        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerReturnNow")), Qt::LeftButton);
        const std::optional<PcMediaOrganizerResult> result = TestAwait::await(std::move(task));
        QVERIFY(result.has_value());
        QVERIFY(result->processNow);
        // The result holds the two new files, one from each folder, and excludes the uploaded one
        // that was also selected.
        QCOMPARE(result->files.size(), 2);
        QVERIFY(result->files.contains(fromB));
        QVERIFY(!result->files.contains(m_folderA + QStringLiteral("/dinner.mov")));
    }

    void uploadedOnlySelectionOffersDeletionOnly()
    {
        registerFolders({m_folderB}, m_folderB);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        PcMediaOrganizerController *controller = page->controller();
        QTRY_VERIFY(controller->isScanned(m_folderB));
        // Once both files are uploaded, nothing is visible with the filter off, so the body
        // switches to the all-uploaded view.
        markUploaded(*controller, {QStringLiteral("b1.mp4"), QStringLiteral("b2.mp4")});
        QTRY_COMPARE(page->body(), Body::AllUploaded);
        auto *allUploaded = page->findChild<EmptyOrganizerView *>(QStringLiteral("organizerAllUploaded"));
        QCOMPARE(allUploaded->title(), QStringLiteral("이 폴더의 영상은 모두 업로드 완료예요."));
        saveShot(*m_shell, QStringLiteral("organizer_all_uploaded.png"));
        // The view's button reveals the uploaded files, which brings the grid back with both
        // tiles.
        QTest::mouseClick(allUploaded->button(), Qt::LeftButton);
        QTRY_COMPARE(page->body(), Body::Grid);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerSelectAll")), Qt::LeftButton);
        QCOMPARE(controller->selectionCount(), 0); // "전체 선택" takes new files only
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, toggleCenter(*page, 0));
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, toggleCenter(*page, 1));
        // A selection of uploaded files only leaves deletion and pick-bundle. The upload and
        // process buttons are hidden, not shown with a zero count.
        QCOMPARE(visibleButtonTexts(*page, {"organizerReturnTune", "organizerReturnNow", "organizerDelete", "organizerPickBundle"}),
                 (QStringList{QStringLiteral("PC에서 삭제 2"), QStringLiteral("폴더 묶음 추가")}));
        // Closing without a result still resolves the task, with nullopt.
        page->closeWithoutResult();
        QVERIFY(!TestAwait::await(std::move(task)).has_value());
    }

    void deletionAsksAndCancelKeepsFiles()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("to delete"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(PipelineTestMedia::makeVideo(folder + QStringLiteral("/one.mp4"), 160, 120, 0.5, false));
        QVERIFY(PipelineTestMedia::makeVideo(folder + QStringLiteral("/two.mp4"), 160, 120, 0.5, false));
        registerFolders({folder}, folder);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->controller()->isScanned(folder));
        // Selects both files directly, so the delete button shows without any clicks.
        page->controller()->_selectAllVisibleNewFiles();

        QStringList asked;
        QString answer = QStringLiteral("취소");
        // The hook answers every confirmation without showing a dialog. It records the title and
        // the button labels, and returns whatever `answer` holds when the dialog is asked.
        TavloDialogs::setAnswerHook([&](const QString &title, const QStringList &buttons) -> std::optional<QString> {
            asked << title << buttons;
            // The real dialog, drawn once for review.
            return answer;
        });
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerDelete")), Qt::LeftButton);
        // The title comes first, then the buttons in order: cancel, then delete.
        QCOMPARE(asked, (QStringList{QStringLiteral("PC 원본 파일 삭제"), QStringLiteral("취소"), QStringLiteral("PC에서 실제 삭제")}));
        // Cancelling leaves the files on disk and both rows in the grid.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/one.mp4")));
        QCOMPARE(page->model()->rowCount(), 2);

        answer = QStringLiteral("PC에서 실제 삭제");
        // Clearing the toast history means the check below finds the toast from this deletion
        // only.
        TavloToast::clearHistory();
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerDelete")), Qt::LeftButton);
        // Deletion on disk is complete by the time the click returns, so no retry is needed here.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/one.mp4")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/two.mp4")));
        // With every file gone the body becomes NoItems, and the delete button disappears because
        // nothing is selected.
        QTRY_COMPARE(page->body(), Body::NoItems);
        QVERIFY(TavloToast::history().contains(QStringLiteral("PC에서 영상 2개를 실제로 삭제했어요.")));
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("organizerDelete"))->isVisible());
        saveShot(*m_shell, QStringLiteral("organizer_no_items.png"));
    }

    void deletionDialogLooksRight()
    {
        // The confirmation as the user sees it (the hook is not set: a real dialog opens and is answered).
        registerFolders({m_folderB}, m_folderB);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->controller()->isScanned(m_folderB));
        page->controller()->_selectAllVisibleNewFiles();
        bool shot = false;
        // A zero-delay timer fires inside the modal dialog's own event loop, which the click below
        // starts. It grabs the open dialog and rejects it, which is the same as cancelling.
        QTimer::singleShot(0, this, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(top);
                if (!dialog || !dialog->isVisible())
                    continue;
                QVERIFY(labelsWithoutGlyphs(*dialog).isEmpty());
                dialog->grab().save(screenshotDir() + QStringLiteral("organizer_delete_dialog.png"));
                shot = true;
                dialog->reject();
            }
        });
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerDelete")), Qt::LeftButton);
        // `shot` is already true when mouseClick returns, which shows the dialog ran modally
        // within the click.
        QVERIFY(shot);
        // Rejecting the dialog keeps the files.
        QVERIFY(QFileInfo::exists(m_folderB + QStringLiteral("/b1.mp4")));
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }

    void dropRegistersWithHighlight()
    {
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->booted());
        QMimeData data;
        // One dropped file and one parent directory, showing both ways a drop adds folders.
        data.setUrls({QUrl::fromLocalFile(m_folderB + QStringLiteral("/b1.mp4")), QUrl::fromLocalFile(m_media.path())});
        const QPoint at(600, 400);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page, &enter);
        // Accepting the enter event is what lets Qt deliver the drop later. The controller's
        // dragging flag drives both highlights.
        QVERIFY(enter.isAccepted());
        QVERIFY(page->controller()->dragging());
        auto *panel = page->findChild<QLabel *>(QStringLiteral("organizerDragPanel"));
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->text(), PcMediaOrganizerPage::dragText());
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("organizerSidebarDrop"))->isVisible());
        saveShot(*m_shell, QStringLiteral("organizer_drag.png"));

        // The drop is sent at the same point, and ends the drag state before the folders are
        // added.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page, &drop);
        QVERIFY(!page->controller()->dragging());
        QVERIFY(!panel->isVisible());
        // The dropped file stands for its folder; the parent expands to its three video folders.
        QTRY_COMPARE(page->controller()->folders().size(), 3);
        // Folder B becomes active, the folder of the dropped file.
        QCOMPARE(page->controller()->activeFolder(), m_folderB);
        QTRY_COMPARE(page->body(), Body::Grid);

        // A drag that leaves turns the highlight off.
        QDragEnterEvent again(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page, &again);
        QVERIFY(panel->isVisible());
        // A leave with no drop must turn off the same highlights that enter turned on.
        QDragLeaveEvent leave;
        QApplication::sendEvent(page, &leave);
        QVERIFY(!panel->isVisible());
    }

    void folderChooserAnswersAndFailures()
    {
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->booted());
        TavloToast::clearHistory();
        // A hook that throws stands in for a chooser that cannot open. The page shows the error
        // message in a toast after its fixed prefix.
        TavloFolderChooser::setAnswerHook([](const QString &) -> std::optional<QStringList> {
            throw PcError(QStringLiteral("no portal"));
        });
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerPickBundle")), Qt::LeftButton);
        QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("폴더 선택창을 열지 못했어요: no portal")));

        // The second hook returns two folders, and both are registered in the order given.
        TavloFolderChooser::setAnswerHook([this](const QString &) -> std::optional<QStringList> {
            return QStringList{m_folderA, m_folderB};
        });
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerSidebarAdd")), Qt::LeftButton);
        QTRY_COMPARE(page->controller()->folders(), (QStringList{m_folderA, m_folderB}));
        QTRY_VERIFY(page->controller()->isScanned(m_folderA));

        // Removing the active folder makes the next one active; clearing forgets all.
        QWidget *rowA = page->sidebar()->rowFor(m_folderA);
        // Removing the active folder from its row makes B, the remaining folder, active.
        QTest::mouseClick(rowA->findChild<QToolButton *>(QStringLiteral("organizerFolderRemove")), Qt::LeftButton);
        QTRY_COMPARE(page->controller()->activeFolder(), m_folderB);
        QTRY_VERIFY(!page->sidebar()->rowFor(m_folderA));
        // Clearing removes every folder, so the body returns to NoFolder.
        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("organizerClearFolders")), Qt::LeftButton);
        QTRY_COMPARE(page->body(), Body::NoFolder);
        QVERIFY(!page->sidebar()->rowFor(m_folderB));
    }

    void scanningStatesAndInPlaceUpdates()
    {
        // Many small files: the grid fills while the scan publishes, with the thin bar on top.
        QTemporaryDir scratch;
        const QString folder = folderOf120Files(scratch, QStringLiteral("many"));
        QVERIFY(!folder.isEmpty());
        registerFolders({folder}, folder);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        // Body states in the order they appeared, each recorded once per change, so the list shows
        // whether Scanning was ever seen.
        QList<Body> seen;
        bool gridWhileScanning = false;
        connect(page->controller(), &PcMediaOrganizerController::changed, page, [&] {
            if (seen.isEmpty() || seen.last() != page->body())
                seen << page->body();
            // A marker file makes the Scanning screenshot happen once: later changed signals find
            // the marker and skip the grab. The marker is removed after the scan.
            if (page->body() == Body::Scanning && !QFile::exists(screenshotDir() + QStringLiteral("organizer_scanning.tmp"))) {
                QFile(screenshotDir() + QStringLiteral("organizer_scanning.tmp")).open(QIODevice::WriteOnly);
                m_shell->grab().save(screenshotDir() + QStringLiteral("organizer_scanning.png"));
            }
        });
        // Set when a publication arrives while the scan is still running, the grid is already
        // showing and the thin scan bar is visible. This shows rows appear before the scan ends.
        connect(page->controller(), &PcMediaOrganizerController::itemsPublished, page, [&] {
            if (page->controller()->activeScanning() && page->body() == Body::Grid &&
                page->findChild<QProgressBar *>(QStringLiteral("organizerScanBar"))->isVisible())
                gridWhileScanning = true;
        });
        QTRY_VERIFY(page->controller()->isScanned(folder));
        QFile::remove(screenshotDir() + QStringLiteral("organizer_scanning.tmp"));
        QVERIFY2(seen.contains(Body::Scanning), qPrintable(QString::number(seen.size())));
        QVERIFY(gridWhileScanning);
        QCOMPARE(page->model()->rowCount(), 120);
        // Once the scan ends, the scan bar is hidden.
        QVERIFY(!page->findChild<QProgressBar *>(QStringLiteral("organizerScanBar"))->isVisible());

        // Later publications (thumbnails, marks, a file more) change rows in place: no reset, the
        // scroll position and the hovered tile stay.
        QSignalSpy resets(page->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(page->model(), &QAbstractItemModel::rowsInserted);
        QScrollBar *bar = page->grid()->verticalScrollBar();
        // Needed so that setValue(300) is not clamped. Otherwise the later comparison would pass
        // without testing anything.
        QVERIFY(bar->maximum() > 300);
        bar->setValue(300);
        const QString hoveredPath = folder + QStringLiteral("/clip_100.mp4");
        QTest::mouseMove(page->grid()->viewport(), tileCenter(*page, page->model()->rowOf(hoveredPath)));
        QTRY_COMPARE(page->grid()->hoveredRow(), page->model()->rowOf(hoveredPath));
        // One change marks item 5 uploaded (hidden) and adds an item older than all others
        // (appended last).
        QList<PcOrganizerItem> items = page->controller()->activeItems();
        items[5].uploaded = true;
        PcOrganizerItem extra = items.last();
        extra.file = folder + QStringLiteral("/oldest.mp4");
        extra.modified = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000);
        items.append(extra);
        page->controller()->_replaceFolderItems(folder, items);
        // 120 rows, minus the hidden one, plus the added one, is still 120. One insert and no
        // reset show the rows were changed in place.
        QCOMPARE(page->model()->rowCount(), 120); // one hidden as uploaded, one added at the end
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(page->model()->itemAt(119).file, extra.file);
        QCOMPARE(bar->value(), 300);
        // The hovered path is looked up again, because hiding item 5 may move it to another row.
        QCOMPARE(page->grid()->hoveredRow(), page->model()->rowOf(hoveredPath));
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }

    // A changed row repaints its own tile when in view and nothing when out of view: with thousands
    // of thumbnails arriving, painting the whole grid for each kept the event loop busy.
    void changedRowsRepaintOnlyTheirTiles()
    {
        QTemporaryDir scratch;
        const QString folder = folderOf120Files(scratch, QStringLiteral("rows"));
        QVERIFY(!folder.isEmpty());
        registerFolders({folder}, folder);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        // With no thumbnail jobs, nothing but the two changes below can cause a repaint.
        page->controller()->setThumbnailsEnabled(false);
        QTRY_VERIFY(page->controller()->isScanned(folder));
        QCOMPARE(page->model()->rowCount(), 120);
        QWidget *viewport = page->grid()->viewport();
        const QRect firstTile = page->grid()->visualRect(page->model()->index(0, 0));
        const QRect lastTile = page->grid()->visualRect(page->model()->index(119, 0));
        // Row 0 is in view and row 119 is not, so the two changes test both cases.
        QVERIFY(viewport->rect().contains(firstTile));
        QVERIFY(!viewport->rect().intersects(lastTile));
        // Paints still queued from the scan are delivered here, before the log starts collecting.
        QCoreApplication::processEvents(); // the paints of the scan go out first

        PaintLog log(viewport);
        // A reference to the log's region, so the retrying check sees paints as they arrive.
        const QRegion &painted = log.painted;
        QList<PcOrganizerItem> items = page->controller()->activeItems();
        // Paths to missing files are enough to change a row's data. Changing row 119 first, which
        // is out of view, should not paint anything.
        items[119].thumbnail = scratch.filePath(QStringLiteral("no-such-thumbnail-a.jpg"));
        page->controller()->_replaceFolderItems(folder, items);
        items[0].thumbnail = scratch.filePath(QStringLiteral("no-such-thumbnail-b.jpg"));
        page->controller()->_replaceFolderItems(folder, items);
        QTRY_VERIFY(!painted.isEmpty());
        // The first tile's rect, widened by kLift + 2 above and below, is the only area a repaint
        // of row 0 may touch.
        const QRect allowed = firstTile.adjusted(0, -PcOrganizerTile::kLift - 2, 0, PcOrganizerTile::kLift + 2);
        QVERIFY2(allowed.contains(painted.boundingRect()),
                 qPrintable(QStringLiteral("painted %1,%2 %3x%4").arg(painted.boundingRect().x()).arg(painted.boundingRect().y())
                                .arg(painted.boundingRect().width()).arg(painted.boundingRect().height())));
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }

    // Tiles reuse their painted picture: a tile painted after another state or thumbnail must look
    // exactly as it does when painted first, and differ from what was painted before.
    void tilePicturesFollowThumbnailAndState_data()
    {
        // Each row describes two tile states: the one painted first and the one painted next. The
        // "then" state is also painted alone.
        QTest::addColumn<bool>("firstHasImage");
        QTest::addColumn<QRgb>("firstColor");
        QTest::addColumn<bool>("firstUploaded");
        QTest::addColumn<bool>("firstSelected");
        QTest::addColumn<bool>("thenHasImage");
        QTest::addColumn<QRgb>("thenColor");
        QTest::addColumn<bool>("thenUploaded");
        QTest::addColumn<bool>("thenSelected");
        QTest::newRow("film icon, then thumbnail") << false << QRgb(0) << false << false << true << qRgb(200, 30, 30) << false << false;
        QTest::newRow("another thumbnail") << true << qRgb(200, 30, 30) << false << false << true << qRgb(30, 30, 200) << false << false;
        QTest::newRow("uploaded") << true << qRgb(200, 30, 30) << false << false << true << qRgb(200, 30, 30) << true << false;
        QTest::newRow("selected") << true << qRgb(200, 30, 30) << false << false << true << qRgb(200, 30, 30) << false << true;
        // The reverse of "selected": the first tile is selected with no image, the next is plain.
        // The picture must lose the selection look.
        QTest::newRow("unselected again") << false << QRgb(0) << false << true << false << QRgb(0) << false << false;
    }

    void tilePicturesFollowThumbnailAndState()
    {
        QFETCH(bool, firstHasImage);
        QFETCH(QRgb, firstColor);
        QFETCH(bool, firstUploaded);
        QFETCH(bool, firstSelected);
        QFETCH(bool, thenHasImage);
        QFETCH(QRgb, thenColor);
        QFETCH(bool, thenUploaded);
        QFETCH(bool, thenSelected);
        // The cell is offset inside a 200 by 200 white canvas, so its corners can be sampled to
        // check what shows through.
        const QRect cell(6, 8, 180, 176);
        const auto thumbnail = [](bool has, QRgb color) {
            if (!has)
                return QImage();
            // A flat-coloured image, so a single pixel shows whether the thumbnail is drawn.
            QImage image(360, 240, QImage::Format_RGB32);
            image.fill(color);
            return image;
        };
        const auto paint = [&](const QImage &image, bool uploaded, bool selected) {
            QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            PcOrganizerItem item;
            item.file = QStringLiteral("/videos/clip.mp4");
            item.size = 1234;
            item.uploaded = uploaded;
            // The second argument of the state pair stays false in every case here. Only selection
            // varies.
            PcOrganizerTile::paint(painter, cell, item, image, {selected, false});
            painter.end();
            return canvas;
        };
        // Clearing the pixmap cache before painting "first" means the "then" paint can only reuse
        // what "first" put there.
        QPixmapCache::clear();
        const QImage first = paint(thumbnail(firstHasImage, firstColor), firstUploaded, firstSelected);
        const QImage then = paint(thumbnail(thenHasImage, thenColor), thenUploaded, thenSelected);
        // Cleared again, so "alone" is painted with nothing to reuse. then == alone shows that
        // reuse did not carry over a stale picture.
        QPixmapCache::clear();
        const QImage alone = paint(thumbnail(thenHasImage, thenColor), thenUploaded, thenSelected);
        QVERIFY(then != first);
        QVERIFY(then == alone);
        // The picture shows through where no text lies: the middle of the tile.
        const QPoint middle = cell.center() - QPoint(0, 30);
        // Checked only when the thumbnail is shown plain. Uploaded or selected tiles may tint the
        // middle.
        if (thenHasImage && !thenUploaded && !thenSelected)
            QCOMPARE(QColor(then.pixel(middle)), QColor(thenColor));
        // The rounded outline leaves the tile's corners to what lies beneath.
        QCOMPARE(QColor(then.pixel(cell.topLeft())), QColor(Qt::white));
        QCOMPARE(QColor(then.pixel(cell.bottomLeft())), QColor(Qt::white));
    }

    void headerWrapsBelow860()
    {
        registerFolders({m_folderA}, m_folderA);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        // At 1000 wide, the header is left narrower than kOneRowFrom once the sidebar takes its
        // part.
        PcMediaOrganizerPage *page = openPage(task, {1000, 760});
        QVERIFY(page);
        QTRY_VERIFY(page->controller()->isScanned(m_folderA));
        // 1000 - sidebar - margins leaves a header under 860.
        QTRY_VERIFY(page->header()->width() < PcOrganizerHeader::kOneRowFrom);
        QVERIFY(!page->header()->isOneRow());
        const auto *path = page->findChild<QLabel *>(QStringLiteral("organizerHeaderPath"));
        const auto *selectAll = page->findChild<QPushButton *>(QStringLiteral("organizerSelectAll"));
        // select-all's top lies below the middle of the path label, so the header has wrapped onto
        // a second row.
        QVERIFY(selectAll->mapTo(page->header(), QPoint()).y() > path->mapTo(page->header(), QPoint()).y() + path->height() / 2);
        saveShot(*m_shell, QStringLiteral("organizer_header_narrow.png"));
        m_shell->resize(1400, 900);
        QTRY_VERIFY(page->header()->isOneRow());
        // After widening, select-all starts above the path's bottom edge, which means both sit on
        // one row.
        QTRY_COMPARE(selectAll->mapTo(page->header(), QPoint()).y() < path->mapTo(page->header(), QPoint()).y() + path->height(), true);
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }

    void previewPlaysTogglesAndReleases()
    {
        registerFolders({m_folderA}, m_folderA);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->controller()->isScanned(m_folderA));
        const PcOrganizerItem item = page->model()->itemAt(0);
        // A click on the tile body, not its toggle, opens the preview.
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, tileCenter(*page, 0));
        QTRY_VERIFY(page->preview());
        QPointer<PcOrganizerPreviewDialog> preview = page->preview();
        QCOMPARE(preview->item().file, item.file);
        QVERIFY(preview->card()->width() <= PcOrganizerPreviewDialog::kMaxWidth);
        QVERIFY(preview->card()->height() <= PcOrganizerPreviewDialog::kMaxHeight);
        QCOMPARE(GuiTestSupport::labelText(*preview, "organizerPreviewFooter"),
                 QStringLiteral("선택 폴더  ·  ") + item.file);
        // Two or more frames show that playback runs and does not stop at a still.
        QTRY_VERIFY_WITH_TIMEOUT(preview->videoView()->frameCount() >= 2, 20000);
        QVERIFY(!preview->findChild<QWidget *>(QStringLiteral("organizerPreviewSpinner"))->isVisible());

        // The window is dimmed with black at 72 % outside the card.
        const QImage shot = m_shell->grab().toImage();
        const QColor corner = shot.pixelColor(3, shot.height() - 3);
        // The bottom-left corner is outside the card, so it shows the dimmed window. Red and green
        // below 80 are what dimming gives there.
        QVERIFY2(corner.red() < 80 && corner.green() < 80, qPrintable(corner.name()));

        auto *select = preview->findChild<QPushButton *>(QStringLiteral("organizerPreviewSelect"));
        QCOMPARE(select->text(), QStringLiteral("업로드 선택"));
        QTest::mouseClick(select, Qt::LeftButton);
        // The select button toggles the item in the controller. The label changes at once, with no
        // wait.
        QCOMPARE(select->text(), QStringLiteral("선택됨"));
        QVERIFY(page->controller()->isSelected(item.file));
        saveShot(*m_shell, QStringLiteral("organizer_preview_playing.png"));

        // The QMediaPlayer inside the player widget is held by QPointer, to check that it is
        // destroyed along with the dialog.
        QPointer<QMediaPlayer> backend = preview->player()->player();
        QVERIFY(backend);
        QTest::keyClick(preview, Qt::Key_Escape);
        QTRY_VERIFY(preview.isNull());
        QTRY_VERIFY(backend.isNull()); // the player is released with the dialog
        // Closing the preview keeps the selection it made.
        QVERIFY(page->controller()->isSelected(item.file));
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }

    void previewShowsWhyAVideoCannotOpen()
    {
        registerFolders({m_folderBroken}, m_folderBroken);
        QCoro::Task<std::optional<PcMediaOrganizerResult>> task;
        PcMediaOrganizerPage *page = openPage(task);
        QVERIFY(page);
        QTRY_VERIFY(page->controller()->isScanned(m_folderBroken));
        QCOMPARE(page->model()->rowCount(), 1);
        QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, tileCenter(*page, 0));
        QTRY_VERIFY(page->preview());
        auto *error = page->preview()->findChild<QLabel *>(QStringLiteral("organizerPreviewError"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 20000);
        // The error keeps its fixed first line and adds the reason after it, so the text must be
        // longer than that line alone.
        QVERIFY(error->text().startsWith(QStringLiteral("영상을 열지 못했어요.\n")));
        QVERIFY(error->text().size() > QStringLiteral("영상을 열지 못했어요.\n").size());
        // The spinner is hidden once the error shows, so the two are never visible together.
        QVERIFY(!page->preview()->findChild<QWidget *>(QStringLiteral("organizerPreviewSpinner"))->isVisible());
        saveShot(*m_shell, QStringLiteral("organizer_preview_failed.png"));
        page->closeWithoutResult();
        TestAwait::await(std::move(task));
    }
};

int main(int argc, char **argv)
{
    // Widgets need a full QApplication, so QTEST_GUILESS_MAIN cannot be used here.
    QApplication app(argc, argv);
    // The theme is applied before any widget exists, so every page, screenshot and glyph check
    // uses it.
    TavloTheme::apply(app);
    TestPcMediaOrganizerPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pc_media_organizer_page.moc"
