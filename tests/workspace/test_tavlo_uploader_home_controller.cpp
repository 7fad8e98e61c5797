/*
 * Drives the upload workspace controller without its screen, against a started local cloud and
 * real FFmpeg. Each test builds a fresh controller over its own temporary folder, feeds it
 * organizer results or pending-bus items, and checks its job list, selection, status texts,
 * signals, database rows and thumbnail files. initTestCase sets up shared state once: the cloud
 * with fault injection, a user client and a service client, a family, and three generated clips of
 * rising size. init runs before each test and clears the pending bus and the fault rules, so no
 * leftovers reach the next test. Tests that start runs upload renamed copies, so the rows they
 * look up by title are their own.
 */
#include "backend/backend_client.h"
#include "core/pc_desktop_notifier.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"
#include "workspace/tavlo_uploader_home_controller.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "pipeline_test_media.h"
#include "test_environment.h"
#include "workspace_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;
using Controller = TavloUploaderHomeController;

// Registers the optional organizer result with the meta-type system, so the QTest data column and
// QFETCH in handOverWithoutFilesChangesNothing can carry it.
Q_DECLARE_METATYPE(std::optional<PcMediaOrganizerResult>)

// The upload workspace without its screen, against the local cloud with real FFmpeg: the hand-over
// of the organizer's files, the run it starts, the queue it owns and the rail thumbnails.
class TestTavloUploaderHomeController : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started in initTestCase with test faults enabled, which is what lets setFaultRules make
    // chosen backend requests fail.
    LocalCloudFixture m_cloud;
    // Signed in as the test user; every controller built by newController uploads through this
    // client.
    std::unique_ptr<BackendClient> m_client;
    // Used only by rowsTitled to read media_items rows back after a run.
    std::unique_ptr<BackendClient> m_service;
    // Holds the three generated clips and every per-test copy for the whole test case.
    QTemporaryDir m_media;
    // Created once; controllers, bus items and the rowsTitled filter all use it.
    QString m_familyId;
    QString m_small;  // 160×120, 0.5 s
    QString m_middle; // 320×240, 0.5 s
    QString m_large;  // 320×240, 1.5 s with sound
    // The sink that was set before initTestCase replaced it; cleanupTestCase puts it back.
    PcDesktopNotifier::Sink m_previousSink;

    // The QTemporaryDir is declared before the controller in each test, so it is destroyed after
    // the controller and holds the thumbnails the controller writes there.
    std::unique_ptr<Controller> newController(QTemporaryDir &temp)
    {
        return std::make_unique<Controller>(*m_client, m_cloud.workerUrl(), m_familyId, temp.path());
    }

    // A copy of `source` under a name of its own, so that every test writes rows of its own.
    QString copyOf(const QString &source, const QString &name)
    {
        const QString path = m_media.filePath(name);
        // QFile::copy does not overwrite an existing file, so an earlier copy must go first; if
        // the copy still fails, qFatal stops the whole run.
        QFile::remove(path);
        if (!QFile::copy(source, path))
            qFatal("cannot copy %s", qPrintable(source));
        return path;
    }

    // Blocks on the query and returns this family's rows whose title is in titles; the tests pass
    // file names without the .mp4 extension, e.g. now_one for now_one.mp4.
    QJsonArray rowsTitled(const QStringList &titles)
    {
        return await(m_service->from(QStringLiteral("media_items"))
                         .select(QStringLiteral("title,upload_quality"))
                         .eq(QStringLiteral("family_id"), m_familyId)
                         .in(QStringLiteral("title"), titles)
                         .execute());
    }

    // QFileInfo reports 0 for a missing file, which the sort in
    // handOverSortsBySizeAndSelectsTheFirst relies on.
    static qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }

    // Compression and upload run asynchronously, so this spins the event loop until running()
    // turns false or 120 seconds pass.
    static void waitForRunEnd(Controller &controller) { QTRY_VERIFY_WITH_TIMEOUT(!controller.running(), 120000); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        LocalCloudFixture::Options options;
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_client = makeClient(m_cloud);
        m_service = makeServiceClient(m_cloud);
        signUpNewUser(*m_client, QStringLiteral("workspace"));
        // The family name is passed as it stands; no test reads it back.
        m_familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("작업 가족"));

        m_small = m_media.filePath(QStringLiteral("small.mp4"));
        m_middle = m_media.filePath(QStringLiteral("middle.mp4"));
        m_large = m_media.filePath(QStringLiteral("large.mp4"));
        QVERIFY(PipelineTestMedia::makeVideo(m_small, 160, 120, 0.5, false, 15));
        QVERIFY(PipelineTestMedia::makeVideo(m_middle, 320, 240, 0.5, false, 15));
        QVERIFY(PipelineTestMedia::makeVideo(m_large, 320, 240, 1.5, true, 15));
        // The later sort assertions need small < middle < large by bytes, so the test case stops
        // here if the encoder gives other sizes.
        QVERIFY(sizeOf(m_small) < sizeOf(m_middle) && sizeOf(m_middle) < sizeOf(m_large));

        // setSink returns the sink it replaces; the empty lambda drops every title and body, so no
        // desktop notification appears during the tests.
        m_previousSink = PcDesktopNotifier::setSink([](const QString &, const QString &) {});
    }

    void cleanupTestCase() { PcDesktopNotifier::setSink(m_previousSink); }

    void init()
    {
        WorkspaceTestSupport::resetPendingBus();
        // An empty rule list turns off any fault a previous test injected.
        setFaultRules(m_cloud.backendUrl(), {});
    }

    void handOverWithoutFilesChangesNothing_data()
    {
        // Three inputs that must all be ignored: a closed organizer (empty optional) and an empty
        // file list, once without processNow and once with it.
        QTest::addColumn<std::optional<PcMediaOrganizerResult>>("result");
        QTest::newRow("organizer closed") << std::optional<PcMediaOrganizerResult>();
        QTest::newRow("no files") << std::optional<PcMediaOrganizerResult>(PcMediaOrganizerResult{{}, false});
        QTest::newRow("no files, process now")
            << std::optional<PcMediaOrganizerResult>(PcMediaOrganizerResult{{}, true});
    }
    void handOverWithoutFilesChangesNothing()
    {
        QFETCH(std::optional<PcMediaOrganizerResult>, result);
        QTemporaryDir temp;
        auto controller = newController(temp);
        // Seeds a prior state of one job, a preset and a warmth change, so the ignored hand-over
        // can be shown to leave all of it untouched.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{m_middle}, false}) == Controller::HandOver::accepted);
        controller->setPreset(ExportPreset::p720);
        controller->setSliderValue(PcWorkspaceSlider::warmth, -30);
        const QList<MediaJob> jobs = controller->jobs();
        const PcWorkspaceEditSettings settings = controller->editSettings();
        QSignalSpy changed(controller.get(), &Controller::changed);
        QSignalSpy opened(controller.get(), &Controller::videoOpenRequested);

        QVERIFY(controller->handOver(result) == Controller::HandOver::ignored);

        QCOMPARE(controller->jobs().size(), jobs.size());
        QCOMPARE(controller->jobs().at(0).file, m_middle);
        QCOMPARE(controller->statusLine(), QStringLiteral("1개 파일 선택 완료"));
        QCOMPARE(controller->editSettings(), settings);
        QVERIFY(!controller->running());
        QCOMPARE(opened.size(), 0);
        // Waits for the thumbnail pass started by the seeding hand-over, so it does not run on
        // after the controller and its folder are gone.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->thumbnailsRunning(), 30000);
    }

    void handOverSortsBySizeAndSelectsTheFirst()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        QCOMPARE(controller->statusLine(), QStringLiteral("파일을 선택해 주세요"));
        QCOMPARE(controller->topBarStatus(), QStringLiteral("파일을 선택해 주세요"));
        // These queue texts are set before the hand-over; the empty logText afterwards shows that
        // an accepted hand-over clears them.
        QVERIFY(controller->queue().setTexts(QStringLiteral("이전 상태"), QStringLiteral("이전 로그")));
        controller->setPreset(ExportPreset::p1440);
        controller->setSliderValue(PcWorkspaceSlider::brightness, -5);
        const PcWorkspaceEditSettings settings = controller->editSettings();
        // Never created, so its size is 0 and it sorts ahead of every real clip.
        const QString missing = m_media.filePath(QStringLiteral("gone.mp4"));
        QSignalSpy opened(controller.get(), &Controller::videoOpenRequested);

        // Given as large, missing, small, middle; the jobs come out in ascending size: missing
        // (0), small, middle, large.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{m_large, missing, m_small, m_middle}, false}) ==
                Controller::HandOver::accepted);

        QStringList order;
        for (const MediaJob &job : controller->jobs())
            order << job.file;
        // A missing file counts 0 bytes and comes first.
        QCOMPARE(order, (QStringList{missing, m_small, m_middle, m_large}));
        QCOMPARE(controller->selectedIndex(), 0);
        QCOMPARE(controller->statusLine(), QStringLiteral("4개 파일 선택 완료"));
        // The top bar joins the file count with the status line.
        QCOMPARE(controller->topBarStatus(), QStringLiteral("4개 파일 선택됨 · 4개 파일 선택 완료"));
        QCOMPARE(controller->logText(), QString());
        QCOMPARE(controller->currentNumber(), 0);
        QCOMPARE(controller->totalCount(), 4);
        // Without processNow the settings stay and nothing runs.
        QCOMPARE(controller->editSettings(), settings);
        QVERIFY(!controller->running());
        // The selected source is gone, so the player gets nothing to open.
        QCOMPARE(opened.size(), 0);
        QCOMPARE(controller->metricInput().hasJob, true);
        // The selected job exists but its source does not, so metric input reports a job with no
        // source file.
        QCOMPARE(controller->metricInput().sourceExists, false);

        // Arrows wrap both ways and open each existing source.
        controller->_previousVideo();
        QCOMPARE(controller->selectedIndex(), 3);
        controller->_nextVideo();
        QCOMPARE(controller->selectedIndex(), 0);
        controller->_nextVideo();
        QCOMPARE(controller->selectedIndex(), 1);
        QVERIFY(!controller->_selectIndex(4));
        QVERIFY(!controller->_selectIndex(-1));
        QCOMPARE(controller->selectedIndex(), 1);
        QVERIFY(controller->_selectIndex(2));
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.at(0).at(0).toString(), m_large);
        QCOMPARE(opened.at(1).at(0).toString(), m_small);
        QCOMPARE(opened.at(2).at(0).toString(), m_middle);
        // The source size follows the selection, now the middle clip.
        QCOMPARE(controller->metricInput().sourceBytes, sizeOf(m_middle));

        // One file says so in the singular.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{m_small}, false}) == Controller::HandOver::accepted);
        QCOMPARE(controller->statusLine(), QStringLiteral("1개 파일 선택 완료"));
        QCOMPARE(opened.size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->thumbnailsRunning(), 30000);
    }

    void processNowResetsTheSettingsAndRefusesALaterHandOver()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        controller->setPreset(ExportPreset::p1440);
        controller->setSliderValue(PcWorkspaceSlider::contrast, 40);
        const QString one = copyOf(m_small, QStringLiteral("now_one.mp4"));
        const QString two = copyOf(m_middle, QStringLiteral("now_two.mp4"));
        const QString three = copyOf(m_large, QStringLiteral("now_three.mp4"));
        QSignalSpy toasts(controller.get(), &Controller::toastRequested);
        // Spies on the queue the controller owns, since runFinished is emitted there and not by
        // the controller.
        QSignalSpy finished(&controller->queue(), &PcCompressionQueue::runFinished);

        // processNow starts the run at once and replaces the p1440 preset and contrast 40 set
        // above with the process-now settings.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{three, one, two}, true}) ==
                Controller::HandOver::accepted);
        QVERIFY(controller->running());
        QCOMPARE(controller->editSettings(), UploaderWorkspaceRules::processNowSettings());
        QCOMPARE(controller->controls(), UploaderWorkspaceRules::controlsFor(3, true));

        // While the run works, the list, the selection and the settings keep still.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{m_middle}, true}) == Controller::HandOver::refused);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("압축이 진행 중이에요. 끝난 뒤 다시 선택해 주세요."));
        QCOMPARE(toasts.at(0).at(1).toInt(), 4000);
        QCOMPARE(controller->jobs().size(), 3);
        QCOMPARE(controller->jobs().at(0).file, one);
        // During the run, selection, preset changes and filter resets are all refused, and
        // startRun returns false because a run is already going.
        QVERIFY(!controller->_selectIndex(2));
        controller->setPreset(ExportPreset::p720);
        controller->resetFilters();
        QCOMPARE(controller->editSettings(), UploaderWorkspaceRules::processNowSettings());
        QVERIFY(!controller->startRun());

        waitForRunEnd(*controller);
        QCOMPARE(finished.size(), 1);
        // runFinished fires exactly once for the run, with the arguments 3 and 0.
        QCOMPARE(finished.at(0), (QList<QVariant>{3, 0}));
        QCOMPARE(controller->statusLine(), QStringLiteral("전체 압축 + 업로드 완료"));
        QStringList files;
        for (const MediaJob &job : controller->jobs()) {
            QVERIFY(job.done);
            files << job.file;
        }
        // After the run the jobs keep their size order: one, two, three.
        QCOMPARE(files, (QStringList{one, two, three}));
        const QJsonArray rows = rowsTitled({"now_one", "now_two", "now_three"});
        QCOMPARE(rows.size(), 3);
        for (const QJsonValue &row : rows)
            QCOMPARE(row.toObject().value(QStringLiteral("upload_quality")).toString(), QStringLiteral("1080p"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->thumbnailsRunning(), 30000);
    }

    void aPresetOverrideReplacesTheDefaultOfProcessNow()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        // Thumbnails are off, so only the run is exercised and the test need not wait for a
        // thumbnail pass.
        controller->setThumbnailsEnabled(false);
        const QString file = copyOf(m_small, QStringLiteral("override_720.mp4"));
        // The second argument replaces only the preset of the process-now settings; the rest stays
        // as processNowSettings gives it.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{file}, true}, ExportPreset::p720) ==
                Controller::HandOver::accepted);
        PcWorkspaceEditSettings expected = UploaderWorkspaceRules::processNowSettings();
        expected.preset = ExportPreset::p720;
        QCOMPARE(controller->editSettings(), expected);
        waitForRunEnd(*controller);
        const QJsonArray rows = rowsTitled({"override_720"});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("upload_quality")).toString(), QStringLiteral("720p"));
    }

    void aFailedRowWriteFailsThatJobOnly()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        controller->setThumbnailsEnabled(false);
        const QString first = copyOf(m_small, QStringLiteral("fault_first.mp4"));
        const QString second = copyOf(m_middle, QStringLiteral("fault_second.mp4"));
        // Only the first POST to media_items (nth 1, count 1) answers 500 with an error body;
        // later POSTs go through.
        setFaultRules(m_cloud.backendUrl(), {QJsonObject{{"path", "/rest/v1/media_items"},
                                                         {"method", "POST"},
                                                         {"nth", 1},
                                                         {"count", 1},
                                                         {"action", "status"},
                                                         {"status", 500},
                                                         {"body", "{\"message\":\"row write refused by the test\"}"}}});

        // Given second first, but sorting by size makes the smaller copy, first, run first, so it
        // is the job that meets the fault.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{{second, first}, true}) == Controller::HandOver::accepted);
        waitForRunEnd(*controller);

        const QList<MediaJob> &jobs = controller->jobs();
        QCOMPARE(jobs.at(0).file, first);
        QVERIFY(jobs.at(0).failed && !jobs.at(0).done);
        QCOMPARE(jobs.at(0).status, QStringLiteral("실패"));
        QVERIFY(jobs.at(1).done && !jobs.at(1).failed);
        // The status line counts one failure and one success, and the log opens with the failed
        // job as [1/2] and its name.
        QCOMPARE(controller->statusLine(), QStringLiteral("실패 1개 · 성공 1개"));
        QVERIFY2(controller->logText().startsWith(QStringLiteral("[1/2] fault_first.mp4\n")),
                 qPrintable(controller->logText()));
        // Of the two titles only fault_second got a row; the refused write left none for
        // fault_first.
        QCOMPARE(rowsTitled({"fault_first", "fault_second"}).size(), 1);
        QCOMPARE(rowsTitled({"fault_second"}).size(), 1);
    }

    void theQueueTakesBusItemsOnlyWhileOpen()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        PcPendingProcessItem item;
        // This file is never created; the job taken for it ends failed.
        item.file = m_media.filePath(QStringLiteral("never_downloaded.mp4"));
        item.familyId = m_familyId;
        bus.enqueue({item});
        // Delivers any queued signal; the item must still wait because the page is not open.
        QCoreApplication::processEvents();
        // Not open yet: the item waits.
        QVERIFY(bus.hasQueuedItems());
        QVERIFY(controller->jobs().isEmpty());

        QSignalSpy opened(controller.get(), &Controller::opened);
        controller->open();
        QCOMPARE(opened.size(), 1);
        // Taken on the next turn of the event loop, after the page's first frame.
        QVERIFY(bus.hasQueuedItems());
        // Polls the event loop until the item is taken off the bus and becomes a job marked as
        // coming from the phone.
        QTRY_COMPARE(controller->jobs().size(), 1);
        QVERIFY(!bus.hasQueuedItems());
        QVERIFY(controller->jobs().at(0).fromPhone);
        waitForRunEnd(*controller);
        QVERIFY(controller->jobs().at(0).failed);

        QSignalSpy closed(controller.get(), &Controller::closed);
        // Closing hides the queue; items enqueued afterwards stay on the bus instead of becoming
        // jobs.
        controller->close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!controller->queue().shown());
        bus.enqueue({item});
        QCoreApplication::processEvents();
        QVERIFY(bus.hasQueuedItems());
        // Clears the item left on the bus before the controller and its folder are destroyed.
        WorkspaceTestSupport::resetPendingBus();
    }

    void thumbnailsFollowTheListTheyWereMadeFor_data()
    {
        QTest::addColumn<bool>("phoneBatch");
        QTest::newRow("new files chosen") << false;
        QTest::newRow("phone batch taken") << true;
    }
    void thumbnailsFollowTheListTheyWereMadeFor()
    {
        QFETCH(bool, phoneBatch);
        QTemporaryDir temp;
        auto controller = newController(temp);
        // The page is open, so bus items are taken as soon as they arrive.
        controller->open();
        QCoreApplication::processEvents();
        const QStringList first{copyOf(m_large, QStringLiteral("rail_a1.mp4")),
                                copyOf(m_small, QStringLiteral("rail_a2.mp4"))};
        const QStringList second{copyOf(m_small, QStringLiteral("rail_b1.mp4")),
                                 copyOf(m_large, QStringLiteral("rail_b2.mp4"))};
        QSignalSpy passes(controller.get(), &Controller::thumbnailsFinished);

        // The first list starts a thumbnail pass, which is still running when the second list
        // replaces it.
        QVERIFY(controller->handOver(PcMediaOrganizerResult{first, false}) == Controller::HandOver::accepted);
        QVERIFY(controller->thumbnailsRunning());
        // The list is replaced while the first thumbnail is being made.
        if (phoneBatch) {
            QList<PcPendingProcessItem> items;
            for (const QString &file : second) {
                PcPendingProcessItem item;
                item.file = file;
                item.familyId = m_familyId;
                item.pcProcessRecipe = QJsonObject{{"trimStartSec", 99}};
                items << item;
            }
            PcPendingProcessBus::instance().enqueue(items);
            // The bus items replace the list as soon as the event loop delivers them, in the order
            // given.
            QTRY_COMPARE(controller->jobs().at(0).file, second.at(0));
            QVERIFY(controller->jobs().at(0).fromPhone);
        } else {
            QVERIFY(controller->handOver(PcMediaOrganizerResult{second, false}) == Controller::HandOver::accepted);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!controller->thumbnailsRunning(), 60000);
        // A phone batch gets no thumbnail pass of its own, so only the interrupted pass reports;
        // new files chosen give one pass per list.
        QCOMPARE(passes.size(), phoneBatch ? 1 : 2);
        waitForRunEnd(*controller);

        const QList<MediaJob> &jobs = controller->jobs();
        QCOMPARE(jobs.size(), 2);
        for (int i = 0; i < jobs.size(); ++i) {
            // Chosen files are sorted by size; the phone batch keeps its given order.
            QCOMPARE(jobs.at(i).file, (phoneBatch ? second : UploaderWorkspaceRules::sortBySize(second)).at(i));
            if (phoneBatch) {
                // A phone batch gets no rail thumbnails, and none of the old list's.
                QCOMPARE(jobs.at(i).thumbnail, QString());
                continue;
            }
            const QString thumbnail = jobs.at(i).thumbnail;
            const QString name = QFileInfo(thumbnail).fileName();
            // Each thumbnail is named tavlo_thumb_, the cleaned file name and an underscore, ends
            // in _ and the job index with .jpg, sits in the temporary folder and is 420 px wide.
            QVERIFY2(name.startsWith(QStringLiteral("tavlo_thumb_") +
                                     UploaderWorkspaceRules::_thumbnailCleanName(jobs.at(i).file) + QLatin1Char('_')),
                     qPrintable(name));
            QVERIFY2(name.endsWith(QStringLiteral("_%1.jpg").arg(i)), qPrintable(name));
            QCOMPARE(QFileInfo(thumbnail).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
            const PipelineTestMedia::Probe probe = PipelineTestMedia::probe(thumbnail);
            QCOMPARE(probe.width, 420);
        }
        // The old list's thumbnails are gone from the temporary folder.
        const QStringList left = QDir(temp.path()).entryList({QStringLiteral("tavlo_thumb_rail_a*")}, QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));

        // Closing the page deletes the rest, and the rows fall back to the placeholder.
        controller->close();
        QVERIFY(QDir(temp.path()).entryList({QStringLiteral("tavlo_thumb_*")}, QDir::Files).isEmpty());
        for (const MediaJob &job : controller->jobs())
            QCOMPARE(job.thumbnail, QString());
        WorkspaceTestSupport::resetPendingBus();
    }

    void closingStopsTheThumbnails()
    {
        QTemporaryDir temp;
        auto controller = newController(temp);
        controller->open();
        QStringList files;
        // Four copies of the largest clip keep the pass busy long enough to still be running when
        // the page closes.
        for (int i = 0; i < 4; ++i)
            files << copyOf(m_large, QStringLiteral("closing_%1.mp4").arg(i));
        QSignalSpy passes(controller.get(), &Controller::thumbnailsFinished);
        QVERIFY(controller->handOver(PcMediaOrganizerResult{files, false}) == Controller::HandOver::accepted);
        QVERIFY(controller->thumbnailsRunning());
        controller->close();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->thumbnailsRunning(), 30000);
        // A pass stopped by closing still reports once, leaves no job with a thumbnail and leaves
        // no file in the folder.
        QCOMPARE(passes.size(), 1);
        for (const MediaJob &job : controller->jobs())
            QCOMPARE(job.thumbnail, QString());
        QVERIFY(QDir(temp.path()).entryList({QStringLiteral("tavlo_thumb_*")}, QDir::Files).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // A core application without GUI gives the event loop that signals, QTRY polling and the
    // controller's asynchronous work need.
    QCoreApplication app(argc, argv);
    TestTavloUploaderHomeController test;
    // qExec runs initTestCase, then each test and data row after init, then cleanupTestCase.
    return QTest::qExec(&test, argc, argv);
}
#include "test_tavlo_uploader_home_controller.moc"
