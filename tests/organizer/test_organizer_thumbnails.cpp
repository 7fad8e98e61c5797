#include "organizer/pc_media_organizer_controller.h"

#include "child_processes.h"
#include "organizer_test_support.h"
#include "pipeline_test_media.h"
#include "test_await.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using Controller = PcMediaOrganizerController;
using TestAwait::await;

namespace {

// FFmpeg processes this test process runs now, unreaped ones included.
int runningFfmpegChildren()
{
    return ChildProcesses::countNamed(QStringLiteral("ffmpeg"));
}

bool isJpeg(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() > 0 && file.read(2) == QByteArray("\xFF\xD8", 2);
}

// Outcomes of thumbnail requests by video path.
struct OutcomeLog
{
    QHash<QString, QList<Controller::ThumbnailOutcome::Kind>> byPath;
    QStringList started;
    void attach(Controller &controller)
    {
        QObject::connect(
            &controller, &Controller::thumbnailFinished, &controller,
            [this](const Controller::ThumbnailOutcome &outcome) { byPath[outcome.path].append(outcome.kind); });
        QObject::connect(&controller, &Controller::thumbnailStarted, &controller,
                         [this](const QString &path) { started.append(path); });
    }
    int count(Controller::ThumbnailOutcome::Kind kind) const
    {
        int n = 0;
        for (const auto &kinds : byPath)
            n += int(kinds.count(kind));
        return n;
    }
};

bool waitIdle(Controller &controller)
{
    return QTest::qWaitFor(
        [&] { return controller.runningThumbnailJobs() == 0 && controller.thumbnailQueue().isEmpty(); }, 120000);
}

} // namespace

// Thumbnails made by the real FFmpeg: at most three processes, the cache, names and failures.
class TestOrganizerThumbnails : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QString m_clip;

    // `count` copies of the test clip in a new folder (names v0.mp4 ...), each a little newer.
    QString folderOfClips(const QTemporaryDir &dir, const QString &name, int count)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            const QString path = folder + QStringLiteral("/v%1.mp4").arg(i);
            QFile::copy(m_clip, path);
            QFile file(path);
            file.open(QIODevice::ReadWrite);
            // Oldest first, so item order (newest first) is the reverse of the names.
            file.setFileTime(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000),
                             QFileDevice::FileModificationTime);
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(PipelineTestMedia::makeVideo(m_clip, 320, 240, 1.0, false));
    }

    void atMostThreeRunAndEveryItemGetsOne()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("many"), 9);
        auto controller = OrganizerTestSupport::makeController(dir);
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        QSignalSpy ready(controller.get(), &Controller::thumbnailReady);
        int mostSeen = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] { mostSeen = std::max(mostSeen, runningFfmpegChildren()); });
        sampler.start(5);
        await(controller->_registerFolders({folder}));
        QVERIFY(waitIdle(*controller));
        sampler.stop();

        QVERIFY2(mostSeen <= 3, qPrintable(QString::number(mostSeen)));
#ifdef Q_OS_LINUX
        QVERIFY(mostSeen >= 1); // the count reads /proc
#endif
        QCOMPARE(controller->peakThumbnailJobs(), 3);
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::made), 9);
        QCOMPARE(ready.size(), 9);
        QVERIFY(controller->queuedPaths().isEmpty());
        for (const PcOrganizerItem &item : controller->items()) {
            QCOMPARE(item.thumbnail, controller->thumbnailPathFor(item));
            QVERIFY(isJpeg(item.thumbnail));
        }
        QCOMPARE(PipelineTestMedia::probe(controller->items().first().thumbnail).width, 440);
        // Only finished thumbnails lie in the cache: no partial file is left.
        QCOMPARE(QDir(controller->thumbnailDir()).entryList(QDir::Files | QDir::Hidden).size(), 9);
    }

    void onScreenTilesGoFirst()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("screen"), 8);
        auto controller = OrganizerTestSupport::makeController(dir);
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        // The view shows two tiles that sit late in the queue (the queue follows the listing: v0 ... v7).
        controller->setOnScreenPaths({folder + QStringLiteral("/v6.mp4"), folder + QStringLiteral("/v5.mp4")});
        await(controller->_registerFolders({folder}));
        QVERIFY(waitIdle(*controller));
        QCOMPARE(outcomes.started.mid(0, 3), (QStringList{folder + "/v5.mp4", folder + "/v6.mp4", folder + "/v0.mp4"}));
        QCOMPARE(outcomes.started.size(), 8);
    }

    void noDoubleQueueingAndTheCacheIsReused()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("again"), 6);
        auto controller = OrganizerTestSupport::makeController(dir);
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        await(controller->_registerFolders({folder}));
        // Three run, three wait; a rescan now queues none of them a second time.
        QCOMPARE(controller->queuedPaths().size(), 6);
        await(controller->_rescanActiveFolder());
        const QStringList queue = controller->thumbnailQueue();
        QCOMPARE(QSet<QString>(queue.begin(), queue.end()).size(), queue.size());
        QVERIFY(waitIdle(*controller));
        QCOMPARE(outcomes.byPath.size(), 6);
        for (const auto &kinds : std::as_const(outcomes.byPath))
            QCOMPARE(kinds, QList<Controller::ThumbnailOutcome::Kind>{Controller::ThumbnailOutcome::Kind::made});
        for (const PcOrganizerItem &item : controller->items())
            QVERIFY(!item.thumbnail.isEmpty());

        // With the thumbnails made, a rescan queues every item again and reuses each cached file.
        await(controller->_rescanActiveFolder());
        QVERIFY(waitIdle(*controller));
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::cached), 6);
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::made), 6);
        for (const PcOrganizerItem &item : controller->items())
            QCOMPARE(item.thumbnail, controller->thumbnailPathFor(item));
    }

    // A scan publishes its listing in steps; thumbnails finished between two steps must survive the
    // later ones, or their tiles stay empty for good (they are no longer queued).
    void thumbnailsFinishedMidScanSurviveLaterPublications()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("steps"), 19);
        auto controller = OrganizerTestSupport::makeController(dir);
        await(controller->_registerFolders({folder}));
        QVERIFY(waitIdle(*controller));

        // Every thumbnail is cached now, so the rescan finds each one while it is still publishing.
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        await(controller->_rescanActiveFolder());
        QVERIFY(waitIdle(*controller));
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::cached), 19);
        QCOMPARE(controller->items().size(), 19);
        for (const PcOrganizerItem &item : controller->items())
            QCOMPARE(item.thumbnail, controller->thumbnailPathFor(item));
    }

    void emptyCacheFilesAndChangedFilesAreMadeAgain()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("remake"), 2);
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        await(controller->_registerFolders({folder}));
        const PcOrganizerItem first = *controller->itemAt(folder + QStringLiteral("/v0.mp4"));

        // A 0-byte file under the right name (FFmpeg can exit 0 without a frame) is no thumbnail.
        const QString cachePath = controller->thumbnailPathFor(first);
        QDir().mkpath(controller->thumbnailDir());
        OrganizerTestSupport::writeFile(cachePath, 0);
        const Controller::ThumbnailOutcome remade = await(controller->_generateThumbnailForItem(first));
        QCOMPARE(remade.kind, Controller::ThumbnailOutcome::Kind::made);
        QVERIFY(isJpeg(cachePath));
        QCOMPARE(controller->itemAt(first.file)->thumbnail, cachePath);
        QCOMPARE(await(controller->_generateThumbnailForItem(first)).kind, Controller::ThumbnailOutcome::Kind::cached);

        // The file changes on disk: a new time and size give a new cached name.
        {
            QFile file(first.file);
            QVERIFY(file.open(QIODevice::Append));
            file.write("x");
            file.flush();
            file.setFileTime(QDateTime::fromMSecsSinceEpoch(1'750'000'000'000), QFileDevice::FileModificationTime);
        }
        await(controller->_rescanActiveFolder());
        const PcOrganizerItem changed = *controller->itemAt(first.file);
        const QString newPath = controller->thumbnailPathFor(changed);
        QVERIFY(newPath != cachePath);
        const Controller::ThumbnailOutcome made = await(controller->_generateThumbnailForItem(changed));
        QCOMPARE(made.kind, Controller::ThumbnailOutcome::Kind::made);
        QCOMPARE(made.detail, newPath);
        QVERIFY(isJpeg(newPath));
    }

    void failuresFreeTheirSlots()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("mixed"), 4);
        QVERIFY(
            PipelineTestMedia::writeFile(folder + QStringLiteral("/broken.mp4"), PipelineTestMedia::corruptBytes()));
        QVERIFY(
            PipelineTestMedia::writeFile(folder + QStringLiteral("/broken2.mov"), PipelineTestMedia::corruptBytes()));
        auto controller = OrganizerTestSupport::makeController(dir);
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        QSignalSpy idle(controller.get(), &Controller::thumbnailsIdle);
        await(controller->_registerFolders({folder}));
        QVERIFY(waitIdle(*controller));
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::failed), 2);
        QCOMPARE(outcomes.count(Controller::ThumbnailOutcome::Kind::made), 4);
        QVERIFY(controller->itemAt(folder + QStringLiteral("/broken.mp4"))->thumbnail.isEmpty());
        QVERIFY(!idle.isEmpty());
        // Nothing is left under a temporary name, and no empty file under a real one.
        for (const QFileInfo &entry : QDir(controller->thumbnailDir()).entryInfoList(QDir::Files | QDir::Hidden))
            QVERIFY2(!entry.fileName().startsWith(QLatin1Char('.')) && entry.size() > 0, qPrintable(entry.fileName()));

        // Runs cut by a 1 ms limit fail, and the queue still drains.
        QTemporaryDir other;
        auto limited = OrganizerTestSupport::makeController(other);
        PcFfmpegRunner::Limits limits;
        limits.total = std::chrono::milliseconds(1);
        limited->setThumbnailLimits(limits);
        OutcomeLog cut;
        cut.attach(*limited);
        await(limited->_registerFolders({folder}));
        QVERIFY(waitIdle(*limited));
        QCOMPARE(cut.count(Controller::ThumbnailOutcome::Kind::failed), 6);
        QCOMPARE(limited->runningThumbnailJobs(), 0);
        QVERIFY(QDir(limited->thumbnailDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void shortClipsGetTheirFirstFrame()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("short"));
        QDir().mkpath(folder);
        QVERIFY(PipelineTestMedia::makeVideo(folder + QStringLiteral("/blink.mp4"), 320, 240, 0.2, false));
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        await(controller->_registerFolders({folder}));
        const Controller::ThumbnailOutcome outcome =
            await(controller->_generateThumbnailForItem(controller->items().first()));
        QCOMPARE(outcome.kind, Controller::ThumbnailOutcome::Kind::made);
        QVERIFY(isJpeg(outcome.detail));
    }

    void removedFoldersAndClosingStopTheirWork()
    {
        QTemporaryDir dir;
        const QString first = folderOfClips(dir, QStringLiteral("first"), 6);
        const QString second = folderOfClips(dir, QStringLiteral("second"), 6);
        auto controller = OrganizerTestSupport::makeController(dir);
        await(controller->_registerFolders({first}));
        await(controller->_registerFolders({second}));
        await(controller->_removeFolder(first));
        for (const QString &path : controller->thumbnailQueue())
            QVERIFY2(path.startsWith(second), qPrintable(path));
        QVERIFY(controller->runningThumbnailJobs() > 0);

        QSignalSpy ready(controller.get(), &Controller::thumbnailReady);
        controller->close();
        QVERIFY(controller->thumbnailQueue().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(controller->runningThumbnailJobs(), 0, 30000);
        QCOMPARE(runningFfmpegChildren(), 0);
        // Jobs that end after the page closed touch nothing.
        QVERIFY(ready.isEmpty());

        // A page deleted while FFmpeg runs takes its processes with it.
        QTemporaryDir emptyCache;
        auto deleted = OrganizerTestSupport::makeController(emptyCache);
        await(deleted->_registerFolders({second}));
        QVERIFY(deleted->runningThumbnailJobs() > 0);
        deleted.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningFfmpegChildren(), 0, 30000);
    }

    // A program that ended while FFmpeg ran leaves its partial files behind: the next page's first
    // run removes those older than any run may last, and leaves a fresh one (another process may
    // still be writing it) alone.
    void stalePartialFilesAreRemoved()
    {
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("partials"), 1);
        auto controller = OrganizerTestSupport::makeController(dir);
        const QString stale = controller->thumbnailDir() + QStringLiteral("/.part_stale.jpg");
        const QString fresh = controller->thumbnailDir() + QStringLiteral("/.part_fresh.jpg");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!OrganizerTestSupport::writeFile(stale, 100, now - 10 * 60 * 1000).isEmpty());
        QVERIFY(!OrganizerTestSupport::writeFile(fresh, 100, now - 5 * 1000).isEmpty());
        await(controller->_registerFolders({folder}));
        QVERIFY(waitIdle(*controller));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(stale), 30000);
        QVERIFY(QFile::exists(fresh));
        QVERIFY(isJpeg(controller->items().first().thumbnail));
    }

    // The processes start and run on a thread of their own. Closing the page or deleting it while they
    // run still kills every one (deleting waits until they are reaped), leaves no partial file, and
    // the runs that finished before report in queue order with their own files.
    void stoppingWhileProcessesRunLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("deletePage");
        QTest::newRow("page closed") << false;
        QTest::newRow("page deleted") << true;
    }

    void stoppingWhileProcessesRunLeavesNothingBehind()
    {
        QFETCH(bool, deletePage);
        QTemporaryDir dir;
        const QString folder = folderOfClips(dir, QStringLiteral("stop"), 24);
        auto controller = OrganizerTestSupport::makeController(dir);
        const QString thumbnails = controller->thumbnailDir();
        OutcomeLog outcomes;
        outcomes.attach(*controller);
        QSignalSpy ready(controller.get(), &Controller::thumbnailReady);
        await(controller->_registerFolders({folder}));
        // The order runs are handed out in: those started so far, then the queue.
        const QStringList order = outcomes.started + controller->thumbnailQueue();
        QCOMPARE(order.size(), 24);
        QTRY_VERIFY_WITH_TIMEOUT(runningFfmpegChildren() > 0, 30000);

        if (deletePage) {
            controller.reset();
            QCOMPARE(runningFfmpegChildren(), 0);
        } else {
            controller->close();
            QTRY_COMPARE_WITH_TIMEOUT(controller->runningThumbnailJobs(), 0, 30000);
            QCOMPARE(runningFfmpegChildren(), 0);
        }
        const qsizetype readyAtStop = ready.size();
        // The killed runs resume on this thread and take their partial files with them.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(thumbnails).entryList({QStringLiteral(".part_*")}, QDir::Files | QDir::Hidden).isEmpty(),
                                 30000);
        QCOMPARE(ready.size(), readyAtStop);
        for (const QFileInfo &entry : QDir(thumbnails).entryInfoList(QDir::Files | QDir::Hidden))
            QVERIFY2(isJpeg(entry.filePath()), qPrintable(entry.fileName()));

        // Runs were handed out in queue order, each reporting for its own file, and stopped there.
        QVERIFY(outcomes.started.size() < 24);
        QCOMPARE(outcomes.started, order.mid(0, outcomes.started.size()));
        for (const auto &[path, kinds] : outcomes.byPath.asKeyValueRange())
            QVERIFY2(outcomes.started.contains(path), qPrintable(path));
    }
};

QTEST_GUILESS_MAIN(TestOrganizerThumbnails)
#include "test_organizer_thumbnails.moc"
