/*
 * Tests the cloud tab controller without widgets, against a local cloud that accepts fault rules.
 * Covered are paging of the media list, the order of rows with equal times, the ledger cache on
 * disk (save, restore, refusal, and a staged restore racing a reload), coalescing of live changes,
 * the pending-process bus, failure states and teardown. Several tests call underscore members
 * directly and wait on their futures with await(). WorkerHold pins the global thread pool to force
 * the order between a cache read and a reload. Request counts come from the backend's fault log
 * through mediaSelects. Every test makes its own CloudTestFamily; all share one support directory,
 * where cache files are kept apart by family id.
 */
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_tab_controller.h"

#include "backend/backend_realtime.h"
#include "backend/realtime_channel.h"
#include "workspace/pc_pending_process_bus.h"

#include "cloud_test_support.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <memory>

using BackendTestSupport::await;

namespace {

// Counts GET entries on the media_items path in the backend's fault log. Callers other than
// pagesStopAtAShortPage compare against a count taken just before, so earlier requests do not
// matter to them.
int mediaSelects(const QString &backendUrl)
{
    int selects = 0;
    for (const QJsonValue &entry : BackendTestSupport::faultLog(backendUrl)) {
        const QJsonObject request = entry.toObject();
        if (request.value(QStringLiteral("path")).toString() == QLatin1String("/rest/v1/media_items") &&
            request.value(QStringLiteral("method")).toString() == QLatin1String("GET"))
            ++selects;
    }
    return selects;
}

// status defaults to 500 and count to 1000, so a status rule keeps failing. A stall rule overrides
// count to 1, so only the next list request stalls; the status argument is ignored for stalls.
QJsonObject fault(const QString &action, int status = 500, int stallMs = 0)
{
    QJsonObject rule{{QStringLiteral("path"), QStringLiteral("/rest/v1/media_items")},
                     {QStringLiteral("method"), QStringLiteral("GET")},
                     {QStringLiteral("nth"), 1},
                     {QStringLiteral("count"), 1000},
                     {QStringLiteral("action"), action}};
    if (action == QLatin1String("status"))
        rule.insert(QStringLiteral("status"), status);
    if (stallMs > 0) {
        rule.insert(QStringLiteral("stallMs"), stallMs);
        rule.insert(QStringLiteral("count"), 1);
    }
    return rule;
}

// Occupies every thread of the global pool until release(), so work queued meanwhile waits.
class WorkerHold
{
public:
    void hold()
    {
        // Queues one task per pool thread. Each task signals m_started, then blocks on m_gate
        // until release().
        for (int i = 0; i < m_pool.maxThreadCount(); ++i) {
            m_pool.start([this] {
                m_started.release();
                m_gate.acquire();
            });
        }
    }
    // After hold(): returns once every thread is held.
    void waitHeld() { m_started.acquire(m_pool.maxThreadCount()); }
    // Frees every held task. It must run before the holder is destroyed, because the queued tasks
    // use its semaphores.
    void release() { m_gate.release(m_pool.maxThreadCount()); }

private:
    // The global pool, which the tests below use to delay the controller's background cache work.
    QThreadPool &m_pool = *QThreadPool::globalInstance();
    QSemaphore m_started;
    QSemaphore m_gate;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent directory first. The result is true only if the file opened and every
    // byte was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The library's loading against a real local cloud: pages, live changes, the pending bus, failures
// and the ledger cache around them.
class TestCloudTabController : public QObject
{
    Q_OBJECT

private:
    LocalCloudFixture m_cloud;
    QTemporaryDir m_support;

    CloudTabController::Options options() const
    {
        // Only the support directory is set; everything else keeps the defaults of Options.
        CloudTabController::Options options;
        options.appSupportDir = m_support.path();
        return options;
    }

    // Not started yet: signals of the boot may come before start() returns, so spies go first.
    std::unique_ptr<CloudTabController> made(CloudTestFamily &family)
    {
        return std::make_unique<CloudTabController>(family.client(), family.familyId(), m_cloud.workerUrl(), options());
    }

    // Starts a controller and waits for its first reload and its channel.
    std::unique_ptr<CloudTabController> loaded(CloudTestFamily &family)
    {
        // The spy exists before start(), because the boot may emit reloadFinished at once. The
        // function returns null when the first reload fails or takes more than 20 s, or when the
        // channel is not joined within 15 s; callers then QVERIFY the pointer.
        auto controller = made(family);
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        controller->start();
        if (!finished.wait(20000) || !finished.first().at(0).toBool())
            return nullptr;
        if (!QTest::qWaitFor(
                [&] { return controller->realtimeChannel() &&
                             controller->realtimeChannel()->state() == RealtimeChannel::State::Joined; },
                15000))
            return nullptr;
        return controller;
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        QVERIFY(m_support.isValid());
    }

    void cleanup()
    {
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
    }

    void pagesStopAtAShortPage_data()
    {
        // Page size boundaries: 499 rows take 1 request, 500 take 2 (a full page then an empty
        // one), and 1001 take 3 (500, 500, 1).
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("requests");
        QTest::newRow("499") << 499 << 1;
        QTest::newRow("500") << 500 << 2;
        QTest::newRow("1001") << 1001 << 3;
    }

    void pagesStopAtAShortPage()
    {
        QFETCH(int, rows);
        QFETCH(int, requests);
        CloudTestFamily family(m_cloud);
        const QStringList ids = family.insertRows(rows);
        // Rules are cleared right before the fetch, and the request count below is compared as an
        // absolute value.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        CloudTabController controller(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        const QList<CloudMediaItem> items = await(controller._fetchRows());
        QCOMPARE(items.size(), rows);
        QSet<QString> fetched;
        for (const CloudMediaItem &item : items)
            fetched.insert(item.id);
        // With equal sizes, an equal id set rules out both missing and repeated rows.
        QCOMPARE(fetched, QSet<QString>(ids.begin(), ids.end()));
        QCOMPARE(mediaSelects(m_cloud.backendUrl()), requests);
    }

    // One insert of 1,200 rows gives them one created_at: without a unique tiebreak, offset pages
    // over them may skip or repeat rows.
    void rowsOfOneTimeArriveOnceEach()
    {
        // 1200 rows take three pages of 500, 500 and 200, all with the same created_at.
        CloudTestFamily family(m_cloud);
        const QStringList ids = family.insertRows(1200);
        CloudTabController controller(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        const QList<CloudMediaItem> items = await(controller._fetchRows());
        QStringList fetched;
        for (const CloudMediaItem &item : items)
            fetched << item.id;
        // The ids sorted as strings are the expected order, so paging must use id as the tiebreak.
        QStringList expected = ids;
        expected.sort();
        // Equal times: pages come in id order.
        QCOMPARE(fetched, expected);
    }

    void reloadShowsTheListAndSavesTheCache()
    {
        CloudTestFamily family(m_cloud);
        // Titles with indexes 0 to 2 and dates January 1 to 3, so index 2 is the newest and comes
        // first.
        family.insertRows(3, [](int i) {
            return QJsonObject{{QStringLiteral("title"), QStringLiteral("가 %1").arg(i)},
                               {QStringLiteral("taken_at"), QStringLiteral("2024-01-0%1T00:00:00Z").arg(i + 1)}};
        });
        auto controller = made(family);
        // No cache yet: the first reload runs under the overlay.
        QSignalSpy overlay(controller.get(), &CloudTabController::overlayChanged);
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        controller->start();
        QVERIFY(finished.wait(20000));
        // false: no cache file existed before this first start.
        QCOMPARE(controller->cacheRestored(), std::optional<bool>(false));
        // Exactly two emissions, first true and then the false at the end of the reload.
        QCOMPARE(overlay.size(), 2);
        QCOMPARE(overlay.at(0).at(0).toBool(), true);
        QVERIFY(!controller->overlayShown());
        QCOMPARE(controller->items().size(), 3);
        QCOMPARE(controller->items().first().title, QStringLiteral("가 2")); // newest first
        QCOMPARE(controller->source(), QStringLiteral("backend"));
        const QString path = controller->_cacheFile();
        QVERIFY(path.endsWith(CloudLedgerCache::fileName(family.familyId())));
        // QTRY because the file may be written after reloadFinished.
        QTRY_VERIFY(QFile::exists(path));
        const auto cached = CloudLedgerCache::read(path);
        QVERIFY(cached);
        QCOMPARE(*cached, controller->items());

        // A second controller shows the cache at once, without the overlay, then reloads.
        auto second = made(family);
        // The second controller uses the same support directory and family, so it finds the file
        // just written.
        QSignalSpy restored(second.get(), &CloudTabController::restoreFinished);
        QSignalSpy secondOverlay(second.get(), &CloudTabController::overlayChanged);
        QSignalSpy secondFinished(second.get(), &CloudTabController::reloadFinished);
        second->start();
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 10000);
        QCOMPARE(restored.first().at(0).toBool(), true);
        QCOMPARE(second->items(), controller->items());
        QTRY_COMPARE_WITH_TIMEOUT(secondFinished.size(), 1, 20000);
        // A usable cache means the reload runs without any overlay emission.
        QCOMPARE(secondOverlay.size(), 0);
        QCOMPARE(second->source(), QStringLiteral("backend"));
    }

    // A cache that cannot be used makes the first reload show the overlay; an empty one does not.
    void refusedCacheShowsTheOverlay_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("usable");
        // A minimal element that does carry media_type; it is used only in the "one item" row.
        const QByteArray good = R"({"poster_key":"","group_id":"","group_index":0,"group_count":1,"media_type":"video","id":"c"})";
        QTest::newRow("element without media_type")
            << QByteArray(R"({"items":[{"poster_key":"","group_id":"","group_index":0,"group_count":1}]})") << false;
        QTest::newRow("items not an array") << QByteArray(R"({"items":"none"})") << false;
        QTest::newRow("blank") << QByteArray("   ") << false;
        QTest::newRow("bad json") << QByteArray(R"({"items":[)") << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
        QTest::newRow("empty items") << QByteArray(R"({"items":[]})") << true;
        QTest::newRow("one item") << QByteArray(R"({"items":[)") + good + "]}" << true;
    }

    void refusedCacheShowsTheOverlay()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, usable);
        CloudTestFamily family(m_cloud);
        family.insertRows(2);
        // The cache file is written before the controller exists, so its start reads this
        // document.
        QVERIFY(writeFile(CloudLedgerCache::filePath(m_support.path(), family.familyId()), document));
        auto controller = std::make_unique<CloudTabController>(family.client(), family.familyId(),
                                                               m_cloud.workerUrl(), options());
        QSignalSpy overlay(controller.get(), &CloudTabController::overlayChanged);
        QSignalSpy restored(controller.get(), &CloudTabController::restoreFinished);
        QList<CloudGridAreaState> statesWhileSyncing;
        // Records the grid state each time syncing turns on, to see what shows while the reload
        // runs.
        connect(controller.get(), &CloudTabController::syncingChanged, this, [&](bool syncing) {
            if (syncing)
                statesWhileSyncing << controller->gridAreaState();
        });
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // restoreFinished reports the usability, and the overlay is emitted only for a refused
        // cache.
        QCOMPARE(restored.first().at(0).toBool(), usable);
        QCOMPARE(overlay.isEmpty(), usable);
        QCOMPARE(statesWhileSyncing.size(), 1);
        // An empty usable cache shows the spinner while the reload runs; a refused one too (under
        // the overlay); one cached item shows the grid.
        const bool cachedItem = QTest::currentDataTag() == QByteArray("one item");
        QCOMPARE(statesWhileSyncing.first(), cachedItem ? CloudGridAreaState::grid : CloudGridAreaState::spinner);
        // Whatever the cache held, the finished reload shows the family's two rows.
        QCOMPARE(controller->items().size(), 2);
    }

    void restoreAfterAReloadIsNotApplied()
    {
        CloudTestFamily family(m_cloud);
        CloudMediaItem cached;
        cached.id = QStringLiteral("cached");
        CloudLedgerCache::write(CloudLedgerCache::filePath(m_support.path(), family.familyId()), family.familyId(),
                                QDateTime::currentDateTimeUtc(), {cached});
        CloudTabController controller(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        // Hold every worker thread so that the file is read only after the reload's list arrived.
        WorkerHold workers;
        // With every pool thread held, the read queued by _restoreLocalCache cannot run before the
        // backend list replaces the items.
        workers.hold();
        workers.waitHeld();
        auto restoring = controller._restoreLocalCache();
        CloudMediaItem fresh;
        fresh.id = QStringLiteral("fresh");
        // The fresh list arrives while the file read is still pending, so the restore must return
        // false and leave the list alone.
        controller._replaceItems({fresh}, QStringLiteral("backend"));
        workers.release();
        QCOMPARE(await(std::move(restoring)), false);
        QCOMPARE(controller.items().size(), 1);
        QCOMPARE(controller.items().first().id, QStringLiteral("fresh"));
        // Without a competing list the same file is shown.
        QCOMPARE(await(controller._restoreLocalCache()), true);
        QCOMPARE(controller.items().first().id, QStringLiteral("cached"));
        QCOMPARE(controller.source(), QStringLiteral("cache"));
    }

    // A large cache shows its newest items first and then the whole list, in the order of the
    // one-pass reader sorted newest first, also when the file is out of date order.
    void stagedRestoreShowsTheNewestFirstThenAll()
    {
        CloudTestFamily family(m_cloud);
        QList<CloudMediaItem> items;
        for (int i = 0; i < 1500; ++i) {
            CloudMediaItem item;
            item.id = QStringLiteral("c%1").arg(i);
            item.title = QStringLiteral("t%1").arg(i);
            // Times spread over 700 minutes in a scrambled order: for example i = 1 gives 7919 %
            // 700 = 219 minutes. With 1500 items, many share a minute, so the expected order comes
            // from the same sort, not from i.
            item.taken_at = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(60 * ((i * 7919) % 700));
            items.append(item);
        }
        // Item 0 is written first in the file but sorts last, which matters for the bad escape
        // placed in it below.
        items[0].taken_at = QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC); // the oldest
        const QString path = CloudLedgerCache::filePath(m_support.path(), family.familyId());
        QDir().mkpath(QFileInfo(path).absolutePath());
        CloudLedgerCache::write(path, family.familyId(), QDateTime::currentDateTimeUtc(), items);
        // The expected list is what the reader returns, sorted the same way the controller sorts
        // it.
        QList<CloudMediaItem> expected = *CloudLedgerCache::read(path);
        CloudMediaItem::_sortNewestFirst(expected);

        CloudTabController controller(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        QList<QList<CloudMediaItem>> shown;
        connect(&controller, &CloudTabController::itemsChanged, this, [&] { shown << controller.items(); });
        QCOMPARE(await(controller._restoreLocalCache()), true);
        // Exactly two emissions: first a newest-first prefix, then the whole list.
        QCOMPARE(shown.size(), 2);
        QVERIFY(!shown.at(0).isEmpty() && shown.at(0).size() < expected.size());
        QCOMPARE(shown.at(0), expected.mid(0, shown.at(0).size()));
        QCOMPARE(controller.items(), expected);
        QCOMPARE(controller.chipCount(CloudFilter::all), int(expected.size()));
        QCOMPARE(controller._visibleEntries().size(), expected.size());
        QCOMPARE(controller.source(), QStringLiteral("cache"));

        // A list delivered between the first screens and the rest stands.
        CloudTabController second(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        WorkerHold workers;
        bool held = false;
        // On the first emission the first screens are shown; holding the workers there delays the
        // rest of the build.
        connect(&second, &CloudTabController::itemsChanged, this, [&] {
            if (held)
                return;
            // The first screens are on: hold the workers so the rest is built only after the reload.
            held = true;
            workers.hold();
        });
        auto restoring = second._restoreLocalCache();
        QTRY_VERIFY(held);
        workers.waitHeld();
        CloudMediaItem fresh;
        fresh.id = QStringLiteral("fresh");
        second._replaceItems({fresh}, QStringLiteral("backend"));
        workers.release();
        // The restore still reports true, since its first stage was applied, yet the fresh list
        // and its source remain.
        QCOMPARE(await(std::move(restoring)), true);
        QCOMPARE(second.items().size(), 1);
        QCOMPARE(second.items().first().id, QStringLiteral("fresh"));
        QCOMPARE(second.source(), QStringLiteral("backend"));
        // A list made while only the first screens were in memory never replaces the whole file.
        QSignalSpy saved(&second, &CloudTabController::cacheSaved);
        // cacheSaved reports false, and the file still holds all 1500 items, not the one-item
        // list.
        await(second._saveLocalCache());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().at(0).toBool(), false);
        QCOMPARE(CloudLedgerCache::read(path)->size(), items.size());

        // A bad escape in the oldest item is found only after the first screens were shown: the
        // cache is refused after all and the list emptied again.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.contains(R"("title":"t0")"));
        // Replaces item 0's title with a string holding an invalid JSON escape. Item 0 sorts last,
        // so the error shows up only in the second stage.
        text.replace(R"("title":"t0")", "\"title\":\"t\\x\"");
        QVERIFY(writeFile(path, text));
        CloudTabController third(family.client(), family.familyId(), m_cloud.workerUrl(), options());
        QSignalSpy thirdShown(&third, &CloudTabController::itemsChanged);
        QCOMPARE(await(third._restoreLocalCache()), false);
        // Two emissions: the first screens, then the empty list once the cache is refused; the
        // source goes back to "none".
        QCOMPARE(thirdShown.size(), 2);
        QVERIFY(third.items().isEmpty());
        QCOMPARE(third.source(), QStringLiteral("none"));
    }

    void burstOfChangesMakesOneReload()
    {
        CloudTestFamily family(m_cloud);
        family.insertRows(2);
        auto controller = loaded(family);
        QVERIFY(controller);
        // The spies are made after loaded(), so the first reload is not counted.
        QSignalSpy scheduled(controller.get(), &CloudTabController::reloadScheduled);
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        // One insert of 20 rows must lead to exactly one scheduled and one finished reload.
        family.insertRows(20);
        QVERIFY(finished.wait(20000));
        QCOMPARE(controller->items().size(), 22);
        // Nothing else follows the one reload.
        QVERIFY(!finished.wait(1500));
        QCOMPARE(scheduled.size(), 1);
        QCOMPARE(finished.size(), 1);
    }

    void changeDuringAReloadSchedulesOneMore()
    {
        CloudTestFamily family(m_cloud);
        family.insertRows(1);
        auto controller = loaded(family);
        QVERIFY(controller);
        // The next list request is held long enough for a change to arrive during it.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {fault(QStringLiteral("stall"), 0, 2500)});
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        QSignalSpy scheduled(controller.get(), &CloudTabController::reloadScheduled);
        controller->requestReload();
        QVERIFY(controller->syncing());
        // Dropped: a reload runs already, and the flags stay as they are.
        controller->retry();
        QVERIFY(!controller->overlayShown());
        // A change during the stalled reload schedules one more reload; two finishes follow, then
        // no third.
        family.insertRows(1);
        QTRY_COMPARE_WITH_TIMEOUT(scheduled.size(), 1, 10000);
        QVERIFY(controller->syncing());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(controller->items().size(), 2);
        QVERIFY(!finished.wait(1000));
        QCOMPARE(finished.size(), 2);
    }

    // A reload that reads the same rows keeps the list on screen; after a change, every row that
    // did not change is the item on screen (its strings shared), so a reload never leaves two
    // copies of the library alive.
    void reloadKeepsUnchangedItems()
    {
        CloudTestFamily family(m_cloud);
        const QStringList ids = family.insertRows(3);
        auto controller = loaded(family);
        QVERIFY(controller);
        const QList<CloudMediaItem> before = controller->items();
        const QList<CloudMediaEntry> entriesBefore = controller->_visibleEntries();
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        QSignalSpy shown(controller.get(), &CloudTabController::itemsChanged);
        controller->requestReload();
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().at(0).toBool());
        QCOMPARE(shown.size(), 1);
        // The same list data (Qt's implicit sharing) shows that an unchanged reload kept the list
        // on screen.
        QVERIFY(controller->items().constBegin() == before.constBegin());
        QVERIFY(controller->_visibleEntries().constBegin() == entriesBefore.constBegin());
        QCOMPARE(controller->source(), QStringLiteral("backend"));

        // Renaming one row and inserting another both arrive as live changes.
        await(family.client()
                  .from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("title"), QStringLiteral("새 이름")}})
                  .eq(QStringLiteral("id"), ids.at(1))
                  .execute());
        family.insertRows(1);
        QTRY_VERIFY_WITH_TIMEOUT(controller->items().size() == 4 && !controller->syncing(), 20000);
        // The rename may arrive in its own reload, so it is awaited separately from the count.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(controller->items().cbegin(), controller->items().cend(),
                        [](const CloudMediaItem &item) { return item.title == QStringLiteral("새 이름"); }),
            20000);
        int shared = 0;
        for (const CloudMediaItem &item : controller->items()) {
            const auto old = std::find_if(before.cbegin(), before.cend(),
                                          [&](const CloudMediaItem &each) { return each.id == item.id; });
            if (old == before.cend())
                continue;
            if (item.id == ids.at(1)) {
                QCOMPARE(item.title, QStringLiteral("새 이름"));
                // The renamed row has new string data, while every unchanged row shares its
                // strings with the list shown before.
                QVERIFY(item.title.constData() != old->title.constData());
                continue;
            }
            QCOMPARE(item, *old);
            QVERIFY(item.storage_key.constData() == old->storage_key.constData());
            QVERIFY(item.title.constData() == old->title.constData());
            ++shared;
        }
        // Of the three original rows, the two that were not renamed are shared.
        QCOMPARE(shared, 2);
    }

    void busRefreshReloads()
    {
        CloudTestFamily family(m_cloud);
        family.insertRows(1);
        auto controller = loaded(family);
        QVERIFY(controller);
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        // A baseline count, so the bus notification must cause exactly one more list request.
        const int before = mediaSelects(m_cloud.backendUrl());
        PcPendingProcessBus::instance().notifyCloudRefresh();
        QVERIFY(finished.wait(20000));
        QCOMPARE(mediaSelects(m_cloud.backendUrl()), before + 1);
    }

    void failedReloadKeepsTheList()
    {
        CloudTestFamily family(m_cloud);
        family.insertRows(2);
        auto controller = loaded(family);
        QVERIFY(controller);
        // Every list request now answers 500.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {fault(QStringLiteral("status"), 500)});
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        controller->requestReload();
        QVERIFY(finished.wait(20000));
        // The failed reload keeps the two items, stays on the grid, sets an error text and ends
        // syncing.
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY(!controller->errorText().isEmpty());
        QCOMPARE(controller->items().size(), 2);
        QCOMPARE(controller->gridAreaState(), CloudGridAreaState::grid);
        QVERIFY(!controller->syncing());
    }

    void failedFirstReloadShowsTheErrorCard()
    {
        CloudTestFamily family(m_cloud);
        family.insertRows(1);
        // Set before construction, so the boot's first reload fails.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {fault(QStringLiteral("status"), 500)});
        auto controller = std::make_unique<CloudTabController>(family.client(), family.familyId(),
                                                               m_cloud.workerUrl(), options());
        QSignalSpy finished(controller.get(), &CloudTabController::reloadFinished);
        QSignalSpy overlay(controller.get(), &CloudTabController::overlayChanged);
        controller->start();
        QVERIFY(finished.wait(20000));
        // The overlay stays until the reload ends, also when it fails.
        QCOMPARE(overlay.size(), 2);
        QCOMPARE(controller->gridAreaState(), CloudGridAreaState::error);
        QVERIFY(!controller->errorText().isEmpty());
        // A failed first reload writes no cache file.
        QVERIFY(!QFile::exists(controller->_cacheFile()));

        // "다시 시도" reloads under the overlay.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        // With the rules cleared, retry() turns on the overlay and the spinner at once, and the
        // reload then succeeds.
        controller->retry();
        QVERIFY(controller->overlayShown());
        QCOMPARE(controller->gridAreaState(), CloudGridAreaState::spinner);
        QVERIFY(finished.wait(20000));
        QCOMPARE(controller->gridAreaState(), CloudGridAreaState::grid);
        QVERIFY(controller->errorText().isEmpty());
        QVERIFY(!controller->overlayShown());
    }

    void teardownRemovesTheChannel()
    {
        CloudTestFamily family(m_cloud);
        auto controller = loaded(family);
        QVERIFY(controller);
        RealtimeChannel *channel = controller->realtimeChannel();
        // The channel name is a fixed prefix followed by the family id.
        QCOMPARE(channel->name(), QStringLiteral("pc-cloud-media-") + family.familyId());
        QVERIFY(family.client().realtime().channels().contains(channel));
        // Destroying the controller removes its channel from the client's realtime list.
        controller.reset();
        QVERIFY(!family.client().realtime().channels().contains(channel));
        // The bus no longer reaches it (nothing to crash into).
        PcPendingProcessBus::instance().notifyCloudRefresh();
        // Lets any queued delivery of the bus notification run after the controller is gone.
        QCoreApplication::processEvents();
    }

    void serverOnlyAccountLoadsNothing()
    {
        CloudTestFamily family(m_cloud);
        const int before = mediaSelects(m_cloud.backendUrl());
        // A private directory, so the isEmpty check below is not disturbed by cache files from
        // other tests.
        QTemporaryDir support;
        CloudTabController::Options opts;
        opts.appSupportDir = support.path();
        // With an empty family id, the controller loads nothing: the restore reports false and
        // there is no channel, no reload, no cache path, no file and no list request.
        CloudTabController controller(family.client(), QString(), m_cloud.workerUrl(), opts);
        QSignalSpy restored(&controller, &CloudTabController::restoreFinished);
        QSignalSpy finished(&controller, &CloudTabController::reloadFinished);
        controller.start();
        QTRY_COMPARE(restored.size(), 1);
        QCOMPARE(restored.first().at(0).toBool(), false);
        PcPendingProcessBus::instance().notifyCloudRefresh();
        controller.requestReload();
        QCoreApplication::processEvents();
        QVERIFY(!controller.realtimeChannel());
        QVERIFY(!controller.syncing());
        QVERIFY(!controller.overlayShown());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(controller.gridAreaState(), CloudGridAreaState::empty);
        QCOMPARE(controller._cacheFile(), QString());
        QVERIFY(QDir(support.path()).isEmpty());
        QCOMPARE(mediaSelects(m_cloud.backendUrl()), before);
    }
};

// GUI-less main: the controller tests create no widgets.
QTEST_GUILESS_MAIN(TestCloudTabController)
#include "test_cloud_tab_controller.moc"
