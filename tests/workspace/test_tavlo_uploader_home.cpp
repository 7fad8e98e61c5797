/*
 * Drives the upload workspace page end to end against a local cloud fixture that is started once
 * for the whole test case. initTestCase signs up a user, creates a family, and generates the clip
 * folders, a grey clip and a corrupt file. It also points the app-wide services and notifier sink
 * at the fixture, and cleanupTestCase restores both. Each test opens a fresh controller and window
 * through openWorkspace; cleanup closes them and resets the pending bus so nothing is handed over
 * across tests. Files reach the controller through the organizer page, direct handOver calls, drag
 * and drop, or phone items enqueued on the bus, and each run is awaited through the queue's
 * runFinished signal.
 */
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_desktop_notifier.h"
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_media_organizer_page.h"
#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_registry.h"
#include "pipeline/pc_upload_api.h"
#include "ui/tavlo_media_player.h"
#include "ui/tavlo_toast.h"
#include "workspace/colour_preview_view.h"
#include "workspace/edit_panel.h"
#include "workspace/filter_slider.h"
#include "workspace/log_bar.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"
#include "workspace/preview_panel.h"
#include "workspace/tavlo_uploader_home.h"
#include "workspace/tavlo_uploader_home_controller.h"
#include "workspace/thumb_rail.h"
#include "workspace/thumb_rail_list.h"
#include "workspace/top_bar.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "pipeline_test_media.h"
#include "test_environment.h"
#include "workspace_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;
using GuiTestSupport::labelsWithoutGlyphs;
using GuiTestSupport::screenshotDir;

namespace {

// Upper bound, in milliseconds, for a whole compression and upload run.
constexpr int kRunTimeout = 120000;

// Returns true when the first three entries lie within tolerance of b's red, green and blue; the
// fourth entry (alpha) is never compared.
bool near(const std::array<int, 4> &a, QRgb b, int tolerance)
{
    return std::abs(a[0] - qRed(b)) <= tolerance && std::abs(a[1] - qGreen(b)) <= tolerance &&
           std::abs(a[2] - qBlue(b)) <= tolerance;
}

// Formats a pixel as "(r, g, b)" for failure messages.
QString rgbText(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace

// The upload workspace page offscreen over the real controller, queue, organizer page, FFmpeg
// and local cloud: hand-overs, runs, the rail's bars, the colour preview, and screenshots.
class TestTavloUploaderHome : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Local cloud backend started in initTestCase; it supplies the worker URL and the clients
    // below.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_client;
    // Second client, made by makeServiceClient, used to read the family's media rows back for
    // checks.
    std::unique_ptr<BackendClient> m_service;
    // Used only by phoneItem, to put original clips into storage before their rows are inserted.
    std::unique_ptr<PcUploadApi> m_api;
    // m_media holds generated source clips; m_temp is the controller's working directory and also
    // receives the copies of phone items.
    QTemporaryDir m_media;
    QTemporaryDir m_temp;
    QString m_userId;
    QString m_family;
    QString m_folderPick;    // three videos of different sizes, for hand-overs without a run
    QString m_folderRun;     // three videos the run uploads
    QString m_folderRefused; // what the organizer offers while a phone batch runs
    QString m_grey;          // a solid grey H.264 clip
    QString m_corrupt;
    // Saved in initTestCase and put back in cleanupTestCase, together with the notifier sink
    // below.
    PcAppServices m_previousServices;
    PcDesktopNotifier::Sink m_previousSink;

    std::unique_ptr<TavloUploaderHomeController> m_controller;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through Qt parenting, so a raw pointer is enough; closeWorkspace clears
    // it.
    TavloUploaderHome *m_home = nullptr;

    TavloUploaderHome &openWorkspace()
    {
        // A fresh controller for each test, bound to the signed-up client, the worker URL, the
        // family and the temp directory.
        m_controller =
            std::make_unique<TavloUploaderHomeController>(*m_client, m_cloud.workerUrl(), m_family, m_temp.path());
        m_window = std::make_unique<QWidget>();
        // A zero-margin layout lets the page fill the 1400x900 window that the screenshots grab.
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_home = new TavloUploaderHome(*m_controller, m_window.get());
        layout->addWidget(m_home);
        m_window->resize(1400, 900);
        m_window->show();
        return *m_home;
    }

    void closeWorkspace()
    {
        // The window, and the page inside it, goes before the controller because the page was
        // built on a reference to the controller.
        m_window.reset();
        m_home = nullptr;
        m_controller.reset();
    }

    void registerFolder(const QString &folder)
    {
        // Writes this family's registry file in the default directory with the given folder, which
        // is how the organizer pushed later finds that folder's videos; a failed write fails the
        // test.
        const QString path =
            PcOrganizerRegistry::defaultDir() + QLatin1Char('/') + PcOrganizerRegistry::fileName(m_family);
        QVERIFY(PcOrganizerRegistry::write(path, {{folder}, folder}));
    }

    // Clicks "파일 선택" and answers the organizer page it pushes once it lists `count` new videos.
    PcMediaOrganizerPage *pushOrganizer(int count)
    {
        // Returns null without clicking when the button is missing or disabled, for example while
        // picking or during a run.
        auto *pick = m_home->findChild<QPushButton *>(QStringLiteral("uploaderPickFiles"));
        if (!pick || !pick->isEnabled())
            return nullptr;
        QTest::mouseClick(pick, Qt::LeftButton);
        PcMediaOrganizerPage *page = nullptr;
        // QTRY macros return from the enclosing function when they fail, so they are wrapped in
        // lambdas; this function keeps its pointer result, and a timeout just leaves page null or
        // the row count short.
        [&] { QTRY_VERIFY_WITH_TIMEOUT((page = m_window->findChild<PcMediaOrganizerPage *>()) != nullptr, 5000); }();
        if (page)
            [&] { QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), count, 30000); }();
        // Returns null unless the page appeared and lists exactly count rows.
        return page && page->model()->rowCount() == count ? page : nullptr;
    }

    static void saveShot(QWidget &widget, const QString &name)
    {
        // Before the grab is saved under screenshotDir, labelsWithoutGlyphs must report no labels,
        // so every label's text renders.
        QCOMPARE(labelsWithoutGlyphs(widget), QStringList());
        QVERIFY(widget.grab().save(screenshotDir() + name));
    }

    // Counts the family's media rows through the service client; tests compare the count before
    // and after a run.
    qsizetype rowsOfFamily() { return mediaRowsOfFamily(*m_service, m_family).size(); }

    // A video a phone left pending in the family, handed over the way the cloud library does.
    PcPendingProcessItem phoneItem(const QString &name)
    {
        // A millisecond stamp keeps storage keys and temp copies unique when a clip name repeats;
        // "IMG_0001.mp4" gives the base "IMG_0001_<stamp>".
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString base = QFileInfo(name).completeBaseName() + QLatin1Char('_') + stamp;
        // The original key lives under original_raw, and the row's storage key uses the same dated
        // path and base under raw.
        const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2.mp4").arg(m_family, base);
        const QString source = m_media.filePath(QStringLiteral("phone_") + name);
        // The phone clip is generated on first use and reused afterwards; if generation fails,
        // PcError is thrown, which ends the calling test.
        if (!QFileInfo::exists(source) && !PipelineTestMedia::makeVideo(source, 160, 120, 1.2, true, 15))
            throw PcError(QStringLiteral("no phone clip"));
        // The upload comes first, so the inserted row points at an original that already exists in
        // storage.
        await(m_api->uploadFile(source, originalKey));
        QJsonObject row = pendingMediaRow(
            m_family, m_userId, QStringLiteral("tavlo/%1/raw/2024-05-01/%2.mp4").arg(m_family, base), originalKey);
        row.insert(QStringLiteral("original_raw_name"), name);
        row.insert(QStringLiteral("original_raw_bytes"), QFileInfo(source).size());
        // The row is inserted through the user's client; its id and storage_key are read back from
        // the inserted row rather than built locally.
        const QJsonObject inserted = insertOne(*m_client, QStringLiteral("media_items"), row);
        PcPendingProcessItem item;
        item.id = inserted.value(QStringLiteral("id")).toString();
        // The item's file is a copy in the controller's temp directory, named with the stamp, not
        // the source clip itself.
        item.file = m_temp.filePath(stamp + QLatin1Char('_') + name);
        QFile::copy(source, item.file);
        item.originalRawKey = originalKey;
        item.storageKey = inserted.value(QStringLiteral("storage_key")).toString();
        item.familyId = m_family;
        item.ownerUserId = m_userId;
        return item;
    }

    // While a run holds the job list, every input must be disabled: pick, start, compress, reset
    // filters, each preset chip, every filter slider and rail taps.
    void checkControlsDisabled()
    {
        QVERIFY(!m_home->findChild<QPushButton *>(QStringLiteral("uploaderPickFiles"))->isEnabled());
        QVERIFY(!m_home->findChild<QPushButton *>(QStringLiteral("uploaderStartRun"))->isEnabled());
        QVERIFY(!m_home->findChild<QPushButton *>(QStringLiteral("uploaderCompress"))->isEnabled());
        QVERIFY(!m_home->findChild<QPushButton *>(QStringLiteral("uploaderResetFilters"))->isEnabled());
        for (const ExportPresetInfo &info : ExportPresetInfo::all())
            QVERIFY(!m_home->editPanel()->chip(info.preset)->isEnabled());
        for (FilterSlider *slider : m_home->findChildren<FilterSlider *>())
            QVERIFY(!slider->isEnabled());
        QVERIFY(!m_home->thumbRail()->list()->tapEnabled());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        QVERIFY(m_temp.isValid());
        // On failure the message shows the fixture's error text; every later test depends on this
        // fixture.
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_client = makeClient(m_cloud);
        m_service = makeServiceClient(m_cloud);
        m_userId = signUpNewUser(*m_client, QStringLiteral("workspace")).user.id;
        m_family = newFamilyWithOwnerRow(*m_client, QStringLiteral("업로드 가족"));
        m_api = std::make_unique<PcUploadApi>(m_cloud.workerUrl());
        m_previousServices = PcAppServices::current();
        // App code that reads PcAppServices then talks to the local cloud through the signed-up
        // client.
        PcAppServices::current().backend = m_client.get();
        PcAppServices::current().workerUrl = m_cloud.workerUrl();
        // A no-op sink keeps run notifications from reaching the desktop; the sink it replaces is
        // kept for cleanupTestCase.
        m_previousSink = PcDesktopNotifier::setSink([](const QString &, const QString &) {});

        // Sizes grow with the frame size; the names' order differs from the size order.
        struct Clip
        {
            QString name;
            int width;
            int height;
        };
        // Frame sizes grow 160x120 < 320x240 < 480x360 while the names sort in a different order,
        // so the hand-over order shows sorting by file size.
        const QList<Clip> clips{{QStringLiteral("가족 여행.mp4"), 480, 360},
                                {QStringLiteral("a_small.mp4"), 160, 120},
                                {QStringLiteral("m_middle.mp4"), 320, 240}};
        m_folderPick = m_media.filePath(QStringLiteral("pick"));
        m_folderRun = m_media.filePath(QStringLiteral("run"));
        m_folderRefused = m_media.filePath(QStringLiteral("refused"));
        for (const QString &folder : {m_folderPick, m_folderRun, m_folderRefused})
            QVERIFY(QDir().mkpath(folder));
        for (const Clip &clip : clips) {
            // The pick clips use the full frame sizes. The run clips halve them (480x360 becomes
            // 240x180), carry a "run_" prefix and are built with the extra arguments true and 15.
            QVERIFY(PipelineTestMedia::makeVideo(m_folderPick + QLatin1Char('/') + clip.name, clip.width, clip.height,
                                                 1.2, false));
            QVERIFY(PipelineTestMedia::makeVideo(m_folderRun + QLatin1Char('/') + QStringLiteral("run_") + clip.name,
                                                 clip.width / 2, clip.height / 2, 1.2, true, 15));
        }
        // A single clip, which is why the refused test waits for exactly one organizer row.
        QVERIFY(PipelineTestMedia::makeVideo(m_folderRefused + QStringLiteral("/later.mp4"), 160, 120, 0.5, false));

        m_grey = m_media.filePath(QStringLiteral("grey.mp4"));
        // ffmpeg's lavfi colour source renders a solid 320x240 clip at 25 fps for 1.5 s, encoded
        // with libx264 as yuv420p; the command must exit with 0.
        QCOMPARE(PipelineTestMedia::run(QStringLiteral("ffmpeg"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("color=c=0x707070:s=320x240:r=25:d=1.5"),
                                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                         QStringLiteral("yuv420p"), m_grey}),
                 0);
        m_corrupt = m_media.filePath(QStringLiteral("corrupt.mp4"));
        // Bytes that the helper provides as a corrupt file under a video name; the corrupt-file
        // test expects processing them to fail.
        QVERIFY(PipelineTestMedia::writeFile(m_corrupt, PipelineTestMedia::corruptBytes()));
    }

    void cleanupTestCase()
    {
        PcAppServices::current() = m_previousServices;
        PcDesktopNotifier::setSink(m_previousSink);
    }

    void init()
    {
        WorkspaceTestSupport::resetPendingBus();
        // Clearing the toast history lets the tests that check toasts see only their own toasts.
        TavloToast::clearHistory();
    }

    void cleanup()
    {
        // Tears down the window and controller before clearing the bus again.
        closeWorkspace();
        WorkspaceTestSupport::resetPendingBus();
    }

    // The page before any file: hints, the start status, and only "파일 선택" to press.
    void emptyWorkspace()
    {
        TavloUploaderHome &home = openWorkspace();
        // The window must be exposed before visibility checks and grabs mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(home.topBar()->status(), QStringLiteral("파일을 선택해 주세요"));
        QCOMPARE(home.findChild<QLabel *>(QStringLiteral("uploaderTitle"))->text(),
                 QStringLiteral("Ta:vlo PC Uploader"));
        QVERIFY(home.findChild<QLabel *>(QStringLiteral("uploaderRailHint"))->isVisible());
        QVERIFY(home.previewPanel()->hintShown());
        QCOMPARE(home.logBar()->placeholderText(), QStringLiteral("FFmpeg 로그가 여기에 표시됩니다."));
        QCOMPARE(home.thumbRail()->width(), ThumbRail::kWidth);
        QCOMPARE(home.editPanel()->width(), EditPanel::kWidth);
        QCOMPARE(home.logBar()->height(), 64);
        // Only the pick button is usable on an empty page; start and compress need jobs, and the
        // next arrow is hidden.
        QVERIFY(home.findChild<QPushButton *>(QStringLiteral("uploaderPickFiles"))->isEnabled());
        QVERIFY(!home.findChild<QPushButton *>(QStringLiteral("uploaderStartRun"))->isEnabled());
        QVERIFY(!home.findChild<QPushButton *>(QStringLiteral("uploaderCompress"))->isEnabled());
        QVERIFY(!home.findChild<QAbstractButton *>(QStringLiteral("uploaderNext"))->isVisible());
        for (const QString &name :
             {QStringLiteral("uploaderMetricOriginalValue"), QStringLiteral("uploaderMetricResultValue"),
              QStringLiteral("uploaderMetricSavingValue")})
            QCOMPARE(GuiTestSupport::labelText(home, name), QStringLiteral("-"));
        // The start values of the sliders, and "초기화" to 0 rather than back to them.
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::brightness)->valueText(), QStringLiteral("+10"));
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::saturation)->valueText(), QStringLiteral("+20"));
        QVERIFY(home.editPanel()->chip(ExportPreset::p1080)->isChecked());
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::warmth)->slider()->minimum(), -100);
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::warmth)->slider()->maximum(), 100);
        saveShot(*m_window, QStringLiteral("workspace_empty.png"));
        QTest::mouseClick(home.findChild<QPushButton *>(QStringLiteral("uploaderResetFilters")), Qt::LeftButton);
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::brightness)->valueText(), QStringLiteral("0"));
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::saturation)->valueText(), QStringLiteral("0"));
        QCOMPARE(m_controller->editSettings().brightness, 0.0);
        // Preset chips are exclusive: checking 720p unchecks 1080p and changes the controller's
        // preset.
        QTest::mouseClick(home.editPanel()->chip(ExportPreset::p720), Qt::LeftButton);
        QCOMPARE(m_controller->preset(), ExportPreset::p720);
        QVERIFY(home.editPanel()->chip(ExportPreset::p720)->isChecked());
        QVERIFY(!home.editPanel()->chip(ExportPreset::p1080)->isChecked());
        // Setting the slider directly, without a click, still updates the controller's settings
        // and the value text.
        home.editPanel()->slider(PcWorkspaceSlider::contrast)->slider()->setValue(-35);
        QCOMPARE(m_controller->editSettings().contrast, -35.0);
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::contrast)->valueText(), QStringLiteral("-35"));
    }

    // Three files from the organizer arrive smallest first with the status text; closing the
    // organizer without a choice changes nothing.
    void organizerHandsOverSmallestFirst()
    {
        registerFolder(m_folderPick);
        TavloUploaderHome &home = openWorkspace();
        // Waits until the organizer lists the three pick clips.
        PcMediaOrganizerPage *page = pushOrganizer(3);
        QVERIFY(page);
        // While the organizer is open the page is in picking mode and its pick button is disabled,
        // so a second session cannot start.
        QVERIFY(home.picking());
        QVERIFY(!home.findChild<QPushButton *>(QStringLiteral("uploaderPickFiles"))->isEnabled());
        // Selecting files is what makes the return buttons appear.
        page->controller()->_selectAllVisibleNewFiles();
        QTRY_VERIFY(page->findChild<QPushButton *>(QStringLiteral("organizerReturnTune"))->isVisible());
        saveShot(*m_window, QStringLiteral("workspace_organizer.png"));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerReturnTune")), Qt::LeftButton);
        QTRY_VERIFY(!home.picking());

        // Expected order is by size: a_small (160x120), then m_middle (320x240), then 가족 여행
        // (480x360).
        const QStringList expected{m_folderPick + QStringLiteral("/a_small.mp4"),
                                   m_folderPick + QStringLiteral("/m_middle.mp4"),
                                   m_folderPick + QStringLiteral("/가족 여행.mp4")};
        QStringList files;
        for (const MediaJob &job : m_controller->jobs())
            files << job.file;
        QCOMPARE(files, expected);
        QCOMPARE(m_controller->statusLine(), QStringLiteral("3개 파일 선택 완료"));
        // The top bar joins the job count to the controller's status line.
        QCOMPARE(home.topBar()->status(), QStringLiteral("3개 파일 선택됨 · 3개 파일 선택 완료"));
        QVERIFY(!m_controller->running());
        // The first job is selected, so the badge and the original metric show its name and size;
        // the result stays "-" until a run.
        QCOMPARE(home.previewPanel()->badgeText(), QStringLiteral("a_small.mp4"));
        QCOMPARE(GuiTestSupport::labelText(home, "uploaderMetricOriginalValue"),
                 UploaderWorkspaceRules::_formatBytes(QFileInfo(expected.first()).size()));
        QCOMPARE(GuiTestSupport::labelText(home, "uploaderMetricResultValue"), QStringLiteral("-"));
        QVERIFY(home.findChild<QPushButton *>(QStringLiteral("uploaderStartRun"))->isEnabled());
        // The hand-over does not start a run but enables start and the arrows.
        QVERIFY(home.findChild<QAbstractButton *>(QStringLiteral("uploaderNext"))->isEnabled());

        // Rail thumbnails, a playing preview frame, then the rail and arrows move the selection.
        ThumbRailList *rail = home.thumbRail()->list();
        // Thumbnail extraction can be slow, so the wait is long.
        QTRY_VERIFY_WITH_TIMEOUT(rail->showsThumbnail(0) && rail->showsThumbnail(1) && rail->showsThumbnail(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(home.previewPanel()->view()->framesShown() > 0, 20000);
        QVERIFY(home.player());
        saveShot(*m_window, QStringLiteral("workspace_three_jobs.png"));

        QTest::mouseClick(rail, Qt::LeftButton, {}, rail->rowRect(2).center());
        QCOMPARE(m_controller->selectedIndex(), 2);
        QCOMPARE(home.previewPanel()->badgeText(), QStringLiteral("가족 여행.mp4"));
        QTRY_COMPARE(home.player()->source(), QUrl::fromLocalFile(expected.at(2)));
        // Next on the last job wraps to 0, and Previous on job 0 wraps back to 2.
        QTest::mouseClick(home.findChild<QAbstractButton *>(QStringLiteral("uploaderNext")), Qt::LeftButton);
        QCOMPARE(m_controller->selectedIndex(), 0);
        QTest::mouseClick(home.findChild<QAbstractButton *>(QStringLiteral("uploaderPrevious")), Qt::LeftButton);
        QCOMPARE(m_controller->selectedIndex(), 2);

        // A tap on the picture pauses, a second resumes.
        QTRY_VERIFY_WITH_TIMEOUT(home.player()->isPlaying(), 10000);
        QTest::mouseClick(home.previewPanel()->view(), Qt::LeftButton);
        QVERIFY(!home.player()->isPlaying());
        QTest::mouseClick(home.previewPanel()->view(), Qt::LeftButton);
        QVERIFY(home.player()->isPlaying());

        // Back out of the organizer: the list, the selection and the texts stay.
        page = pushOrganizer(3);
        QVERIFY(page);
        page->controller()->_selectAllVisibleNewFiles();
        // Leaving by the back button after selecting keeps the list, the selection, the status and
        // an empty toast history.
        QTest::mouseClick(page->findChild<QAbstractButton *>(QStringLiteral("organizerBack")), Qt::LeftButton);
        QTRY_VERIFY(!home.picking());
        QCOMPARE(m_controller->jobCount(), 3);
        QCOMPARE(m_controller->selectedIndex(), 2);
        QCOMPARE(m_controller->statusLine(), QStringLiteral("3개 파일 선택 완료"));
        QVERIFY(TavloToast::history().isEmpty());

        // A one-job list disables the arrows.
        QVERIFY(m_controller->handOver(PcMediaOrganizerResult{{expected.first()}, false}) ==
                TavloUploaderHomeController::HandOver::accepted);
        QCOMPARE(home.topBar()->status(), QStringLiteral("1개 파일 선택됨 · 1개 파일 선택 완료"));
        QVERIFY(!home.findChild<QAbstractButton *>(QStringLiteral("uploaderNext"))->isEnabled());
    }

    // "기본값으로 바로 처리" runs at once: every control is disabled meanwhile, the rail's bars
    // follow the jobs, and three rows land in the local cloud.
    void processNowWritesThreeRows()
    {
        registerFolder(m_folderRun);
        TavloUploaderHome &home = openWorkspace();
        const qsizetype before = rowsOfFamily();
        // Warmth is set to 40 so the check below shows that process-now replaces the user's
        // settings.
        home.editPanel()->slider(PcWorkspaceSlider::warmth)->slider()->setValue(40);
        PcMediaOrganizerPage *page = pushOrganizer(3);
        QVERIFY(page);
        page->controller()->_selectAllVisibleNewFiles();
        QTRY_VERIFY(page->findChild<QPushButton *>(QStringLiteral("organizerReturnNow"))->isVisible());
        // The spy is attached before the click, so a fast run cannot finish unseen.
        QSignalSpy finished(&m_controller->queue(), &PcCompressionQueue::runFinished);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerReturnNow")), Qt::LeftButton);
        QTRY_VERIFY(m_controller->running());
        QCOMPARE(m_controller->editSettings(), UploaderWorkspaceRules::processNowSettings());
        QCOMPARE(home.editPanel()->slider(PcWorkspaceSlider::warmth)->valueText(), QStringLiteral("0"));
        checkControlsDisabled();
        // Tapping the rail during a run selects nothing.
        ThumbRailList *rail = home.thumbRail()->list();
        const int selected = m_controller->selectedIndex();
        // The tap lands on row 2, yet the selection stays where it was.
        QTest::mouseClick(rail, Qt::LeftButton, {}, rail->rowRect(2).center());
        QCOMPARE(m_controller->selectedIndex(), selected);

        // One job done, one in work, one waiting.
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->jobs().at(0).done &&
                                     m_controller->jobs().at(1).status != QStringLiteral("대기"),
                                 kRunTimeout);
        QCOMPARE(m_controller->jobs().at(2).status, QStringLiteral("대기"));
        QCOMPARE(ThumbRailList::barColour(m_controller->jobs().at(0)), QColor(0x16, 0xA3, 0x4A));
        QCOMPARE(ThumbRailList::barColour(m_controller->jobs().at(1)), QColor(0xF5, 0x9E, 0x0B));
        // A waiting job has no bar colour.
        QCOMPARE(ThumbRailList::barColour(m_controller->jobs().at(2)), std::nullopt);
        // The job in work plays in the preview (the shot waits a moment for its first frame).
        if (!QTest::qWaitFor([&] { return home.previewPanel()->view()->hasFrame(); }, 3000))
            qInfo("the running job's first frame did not arrive before the screenshot");
        saveShot(*m_window, QStringLiteral("workspace_running.png"));

        // wait returns false if runFinished fired before it started, so a non-empty spy also
        // counts as finished.
        QVERIFY(finished.wait(kRunTimeout) || !finished.isEmpty());
        // The first argument is the number of succeeded jobs and the second the number of failed
        // jobs, as the corrupt-file test shows with 2 and 1.
        QCOMPARE(finished.first().at(0).toInt(), 3);
        QCOMPARE(m_controller->statusLine(), QStringLiteral("전체 압축 + 업로드 완료"));
        QCOMPARE(rowsOfFamily(), before + 3);
        // Controls come back once the run ends, and rail taps select again.
        QTRY_VERIFY(home.findChild<QPushButton *>(QStringLiteral("uploaderPickFiles"))->isEnabled());
        QVERIFY(home.findChild<QPushButton *>(QStringLiteral("uploaderCompress"))->isEnabled());
        QVERIFY(rail->tapEnabled());
        // The outputs were deleted after the upload.
        QCOMPARE(GuiTestSupport::labelText(home, "uploaderMetricResultValue"), QStringLiteral("업로드 완료"));
        QCOMPARE(GuiTestSupport::labelText(home, "uploaderMetricSavingValue"), QStringLiteral("정리 완료"));
    }

    // A phone batch arrives on the bus while the organizer is open: it runs, and the organizer's
    // later answer is refused with a toast instead of replacing the running list.
    void organizerResultDuringPhoneRunIsRefused()
    {
        registerFolder(m_folderRefused);
        TavloUploaderHome &home = openWorkspace();
        // The organizer stays open, listing its one clip, while the phone batch is enqueued.
        PcMediaOrganizerPage *page = pushOrganizer(1);
        QVERIFY(page);
        const PcPendingProcessItem item = phoneItem(QStringLiteral("IMG_0001.mp4"));
        QSignalSpy finished(&m_controller->queue(), &PcCompressionQueue::runFinished);
        // The bus item starts a run even while the page is picking.
        PcPendingProcessBus::instance().enqueue({item});
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->running(), 10000);
        QCOMPARE(m_controller->jobCount(), 1);
        QVERIFY(m_controller->jobs().at(0).fromPhone);

        page->controller()->_selectAllVisibleNewFiles();
        QTRY_VERIFY(page->findChild<QPushButton *>(QStringLiteral("organizerReturnTune"))->isVisible());
        // Returning from the organizer during a run is refused: the page leaves picking mode, a
        // toast is recorded and the one-job list stays.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("organizerReturnTune")), Qt::LeftButton);
        QTRY_VERIFY(!home.picking());
        QCOMPARE(TavloToast::history(),
                 QStringList{QStringLiteral("압축이 진행 중이에요. 끝난 뒤 다시 선택해 주세요.")});
        QCOMPARE(m_controller->jobCount(), 1);
        QCOMPARE(m_controller->jobs().at(0).file, item.file);
        // The screenshot is taken only if the one-clip run has not already finished.
        if (m_controller->running())
            saveShot(*m_window, QStringLiteral("workspace_refused_toast.png"));

        QVERIFY(finished.wait(kRunTimeout) || !finished.isEmpty());
        QCOMPARE(finished.first().at(0).toInt(), 1);
        QCOMPARE(m_controller->jobs().at(0).file, item.file);
        QVERIFY(m_controller->jobs().at(0).done);
        // Reads the phone's pending row back through the service client by its id.
        const QJsonObject row =
            await(m_service->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), item.id).single());
        // The pending row now carries the PC's compressed upload.
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        QVERIFY(row.value(QStringLiteral("raw_bytes")).toDouble() > 0);
    }

    // Items the bus holds before the window exists are processed once the page shows.
    void itemsWaitingBeforeThePageAreProcessed()
    {
        const PcPendingProcessItem item = phoneItem(QStringLiteral("IMG_0002.mp4"));
        PcPendingProcessBus::instance().enqueue({item});
        // The bus reports processing before any page exists to take the item.
        QVERIFY(PcPendingProcessBus::instance().processing());
        TavloUploaderHome &home = openWorkspace();
        // Opening the page is enough to pick up the waiting item and run it.
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->jobCount() == 1 && m_controller->jobs().at(0).done, kRunTimeout);
        QTRY_VERIFY(!m_controller->running());
        // Processing on the bus ends only when the queue run has finished.
        QVERIFY(!PcPendingProcessBus::instance().processing());
        // Row 0's centre maps back to row 0, so the rail has laid out the phone job.
        QCOMPARE(home.thumbRail()->list()->rowAt(home.thumbRail()->list()->rowRect(0).center()), 0);
        // A phone job is never opened in the preview.
        QVERIFY(!home.player() || home.player()->source().isEmpty());
    }

    // A corrupt file turns its row red with its error in the log; the other files finish.
    void corruptFileFailsItsRowOnly()
    {
        TavloUploaderHome &home = openWorkspace();
        const QString a = m_folderRun + QStringLiteral("/run_a_small.mp4");
        const QString b = m_folderRun + QStringLiteral("/run_m_middle.mp4");
        QSignalSpy finished(&m_controller->queue(), &PcCompressionQueue::runFinished);
        // Passing true runs at once; b, the corrupt file and a arrive unsorted and are reordered
        // by size.
        QVERIFY(m_controller->handOver(PcMediaOrganizerResult{{b, m_corrupt, a}, true}) ==
                TavloUploaderHomeController::HandOver::accepted);
        QVERIFY(finished.wait(kRunTimeout) || !finished.isEmpty());
        // Two jobs succeeded and one failed.
        QCOMPARE(finished.first().at(0).toInt(), 2);
        QCOMPARE(finished.first().at(1).toInt(), 1);
        // The corrupt file is the smallest: first in the list.
        const MediaJob failed = m_controller->jobs().at(0);
        QCOMPARE(failed.file, m_corrupt);
        QVERIFY(failed.failed);
        QCOMPARE(ThumbRailList::barColour(failed), QColor(0xDC, 0x26, 0x26));
        QVERIFY(m_controller->jobs().at(1).done && m_controller->jobs().at(2).done);
        QCOMPARE(m_controller->statusLine(), QStringLiteral("실패 1개 · 성공 2개"));
        // Log entries are prefixed with the job's position out of the total and its file name.
        QVERIFY(home.logBar()->toPlainText().contains(QStringLiteral("[1/3] corrupt.mp4")));
        // The log bar shows exactly the controller's log text.
        QCOMPARE(home.logBar()->toPlainText(), m_controller->logText());

        // The painted bar of the failed row is red (a segment that runs without a value), of the
        // finished ones green along the whole track.
        ThumbRailList *rail = home.thumbRail()->list();
        // The grab is scaled back to widget size so pixel coordinates match rowRect when the
        // device pixel ratio is above 1.
        const QImage painted = rail->grab().toImage().scaled(rail->size());
        const auto barPixels = [&](int row) {
            const QRect r = rail->rowRect(row);
            QList<QRgb> pixels;
            for (int x = r.left() + 10; x < r.right() - 10; ++x)
                pixels << painted.pixel(x, r.bottom() - 8);
            return pixels;
        };
        const auto isRed = [](QRgb p) { return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90; };
        const auto isGreen = [](QRgb p) { return qGreen(p) > 120 && qRed(p) < 90; };
        const QList<QRgb> failedBar = barPixels(0);
        QVERIFY(std::any_of(failedBar.cbegin(), failedBar.cend(), isRed));
        const QList<QRgb> doneBar = barPixels(1);
        // Every pixel except the two at each end of the sample must be green.
        QVERIFY(std::all_of(doneBar.cbegin() + 2, doneBar.cend() - 2, isGreen));
        saveShot(*m_window, QStringLiteral("workspace_run_failure.png"));
    }

    // A solid grey H.264 clip with brightness 50 paints the matrix applied to the picture painted
    // with every slider at 0.
    void colourPreviewPaintsTheMatrix()
    {
        TavloUploaderHome &home = openWorkspace();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_controller->handOver(PcMediaOrganizerResult{{m_grey}, false}) ==
                TavloUploaderHomeController::HandOver::accepted);
        // Resetting the filters replaces the start values (+10 brightness, +20 saturation) so the
        // first frame is painted with the identity matrix.
        m_controller->resetFilters();
        ColourPreviewView *view = home.previewPanel()->view();
        const PcPreviewMatrix identity = UploaderWorkspaceRules::identityMatrix();
        // Waits until a frame has been painted under the identity matrix, and only then reads the
        // plain pixel.
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFrame() && view->imageMatrix() == identity, 20000);
        const QPoint centre = view->videoRect().center();
        const QRgb plain = view->grab().toImage().pixel(centre);

        // Changing brightness alone must change the preview matrix away from identity.
        m_controller->setSliderValue(PcWorkspaceSlider::brightness, 50);
        const PcPreviewMatrix matrix = m_controller->previewMatrix();
        QVERIFY(matrix != identity);
        QTRY_VERIFY_WITH_TIMEOUT(view->imageMatrix() == matrix, 20000);
        const QRgb coloured = view->grab().toImage().pixel(centre);
        // The expected colour is the matrix applied to the plain pixel with alpha 255; near allows
        // 2 per channel.
        const std::array<int, 4> expected =
            UploaderWorkspaceRules::applyMatrix(matrix, {qRed(plain), qGreen(plain), qBlue(plain), 255});
        QVERIFY2(near(expected, coloured, 2), qPrintable(QStringLiteral("plain %1, painted %2, expected (%3, %4, %5)")
                                                             .arg(rgbText(plain), rgbText(coloured))
                                                             .arg(expected[0])
                                                             .arg(expected[1])
                                                             .arg(expected[2])));
        // At least two frames were painted: one before the change and one after it.
        QVERIFY(view->framesShown() >= 2);
    }

    // Video files dropped on the page become jobs; other files are ignored.
    void droppedVideosBecomeJobs()
    {
        TavloUploaderHome &home = openWorkspace();
        const QString text = m_media.filePath(QStringLiteral("notes.txt"));
        QVERIFY(PipelineTestMedia::writeFile(text, "x"));
        const QString a = m_folderPick + QStringLiteral("/m_middle.mp4");
        const QString b = m_folderPick + QStringLiteral("/a_small.mp4");
        // droppedVideos keeps only local video files, in the order given, and drops the text file
        // and the http URL.
        QCOMPARE(
            TavloUploaderHome::droppedVideos({QUrl::fromLocalFile(text), QUrl::fromLocalFile(a),
                                              QUrl(QStringLiteral("http://127.0.0.1/x.mp4")), QUrl::fromLocalFile(b)}),
            (QStringList{a, b}));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(text), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The drag is accepted because at least one dropped file is a video.
        QApplication::sendEvent(&home, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&home, &drop);
        QCOMPARE(m_controller->jobCount(), 2);
        // The two dropped videos are sorted by size, so a_small comes first; the drop starts no
        // run.
        QCOMPARE(m_controller->jobs().at(0).file, b);
        QVERIFY(!m_controller->running());
        QCOMPARE(m_controller->statusLine(), QStringLiteral("2개 파일 선택 완료"));

        QMimeData onlyText;
        onlyText.setUrls({QUrl::fromLocalFile(text)});
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &onlyText, Qt::LeftButton, Qt::NoModifier);
        // The event starts as not accepted, so the check reflects only the page's own decision for
        // a text-only drag.
        refused.setAccepted(false);
        QApplication::sendEvent(&home, &refused);
        QVERIFY(!refused.isAccepted());
    }

    // Closing the workspace releases its player.
    void closingReleasesThePlayer()
    {
        TavloUploaderHome &home = openWorkspace();
        QVERIFY(m_controller->handOver(PcMediaOrganizerResult{{m_grey}, false}) ==
                TavloUploaderHomeController::HandOver::accepted);
        QTRY_VERIFY(home.player() != nullptr);
        // The QPointer becomes null once the player object is deleted.
        QPointer<TavloMediaPlayer> player = home.player();
        // close releases the player before it returns and hides the queue.
        m_controller->close();
        QVERIFY(player.isNull());
        QVERIFY(!m_controller->queue().shown());
    }
};

QTEST_MAIN(TestTavloUploaderHome)
#include "test_tavlo_uploader_home.moc"
