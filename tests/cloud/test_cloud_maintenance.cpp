/*
 * Exercises storage maintenance against a local cloud fixture that is started once with fault
 * injection turned on. Each test builds a fresh family through setUp: it seeds rows and stored
 * objects, loads the library with one full sync and attaches a maintenance controller. That
 * controller's confirmation questions are answered from a shared Answering record, and a spy
 * captures its toasts. Fault rules at the backend make the nth request to a worker path return a
 * chosen status and body. cleanup clears those rules after every test function so none carries
 * into the next. Assertions compare reports, toasts, progress messages, request counts, table
 * rows, the ledger cache and storage listings.
 */
#include "cloud/cloud_ledger_cache.h"
#include "cloud/cloud_maintenance_controller.h"
#include "cloud/cloud_tab_controller.h"

#include "backend/realtime_channel.h"
#include "core/pc_log.h"
#include "pipeline/pc_upload_api.h"

#include "cloud_maintenance_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using BackendTestSupport::await;
using namespace CloudMaintenanceTestSupport;

namespace {

// The question handler of a user who always picks `answer`; counts the questions.
struct Answering
{
    // Button label the handler returns; when the offered buttons do not contain it, the handler
    // returns an empty QString instead.
    QString answer;
    // Incremented on every question, so a test can assert that no confirmation was shown (0) or
    // that exactly one was.
    int asked = 0;
    // Text of the most recent question only; tests check it with contains or startsWith to see the
    // counts offered to the user.
    QString lastText;
};

} // namespace

// Storage maintenance against a real local cloud and its storage worker: listings, the check, the
// ghost cleanup and both bulk deletions, with faults injected at the server.
class TestCloudMaintenance : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Passed as appSupportDir to every library, so the ledger cache file and ghost cleanup backups
    // are written beneath it; it lives for the whole test case, so files from earlier tests remain
    // there.
    QTemporaryDir m_support;

    // Returned by value from setUp; the members are pointers so the library, controller and spy
    // keep their addresses when the struct is moved, which matters because the controller holds a
    // reference to the library.
    struct Setup
    {
        std::unique_ptr<CloudTestFamily> family;
        std::unique_ptr<CloudTabController> library;
        // Declared after library, so on destruction the maintenance controller, which refers to
        // the library, is destroyed first.
        std::unique_ptr<CloudMaintenanceController> maintenance;
        // Shared because the ask handler lambda keeps its own copy, which stays valid after Setup
        // is moved out of setUp.
        std::shared_ptr<Answering> answers = std::make_shared<Answering>();
        std::unique_ptr<QSignalSpy> toasts;
    };

    // A family with a loaded library (one full reload) and its maintenance controller.
    Setup setUp(const std::function<void(CloudTestFamily &)> &seed = {})
    {
        // Order matters: the family and its seed come first so that the library's full sync
        // already sees the seeded rows and stored objects.
        Setup setup;
        setup.family = std::make_unique<CloudTestFamily>(m_cloud);
        // An empty std::function means the family starts without extra rows.
        if (seed)
            seed(*setup.family);
        CloudTabController::Options options;
        // Points the ledger cache at the temporary directory, which checkCorrectsFactsAndCache
        // later reads back through CloudLedgerCache::filePath.
        options.appSupportDir = m_support.path();
        setup.library = std::make_unique<CloudTabController>(setup.family->client(), setup.family->familyId(),
                                                             m_cloud.workerUrl(), options);
        // One full reload, awaited before the maintenance controller exists, so the library's
        // items are loaded when any test starts.
        await(setup.library->_fullSync(false));
        setup.maintenance = std::make_unique<CloudMaintenanceController>(*setup.library, setup.family->client());
        // The lambda captures this local copy of the shared pointer rather than setup itself,
        // which is moved on return.
        std::shared_ptr<Answering> answers = setup.answers;
        // The handler receives a title, the question text and the offered buttons; only the text
        // is recorded and the title is ignored.
        setup.maintenance->setAskHandler([answers](const QString &, const QString &text, const QStringList &buttons) {
            ++answers->asked;
            answers->lastText = text;
            return buttons.contains(answers->answer) ? answers->answer : QString();
        });
        // Tests read argument 0 of each captured toast as the message and argument 1 as its
        // duration in milliseconds.
        setup.toasts = std::make_unique<QSignalSpy>(setup.maintenance.get(), &CloudMaintenanceController::toast);
        return setup;
    }

    // Reads through a service client, not the family's own client, and returns an empty object
    // when no row matches, so isEmpty tells whether the row was deleted; family is unused.
    QJsonObject rowById(CloudTestFamily &family, const QString &id)
    {
        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        const std::optional<QJsonObject> row =
            await(service->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), id).maybeSingle());
        Q_UNUSED(family);
        return row.value_or(QJsonObject());
    }

    // single() expects exactly one families row for the id; going through toVariant().toLongLong
    // keeps totals larger than an int intact.
    qint64 storageBytes(CloudTestFamily &family)
    {
        const QJsonObject row = await(family.client()
                                          .from(QStringLiteral("families"))
                                          .select(QStringLiteral("storage_bytes"))
                                          .eq(QStringLiteral("id"), family.familyId())
                                          .single());
        return row.value(QStringLiteral("storage_bytes")).toVariant().toLongLong();
    }

    // Writes an arbitrary total beforehand so a test can see that the maintenance action replaces
    // it, for example 123456789 becoming 3 after the ghost cleanup.
    void setStorageBytes(CloudTestFamily &family, qint64 bytes)
    {
        await(family.client()
                  .from(QStringLiteral("families"))
                  .update(QJsonObject{{QStringLiteral("storage_bytes"), bytes}})
                  .eq(QStringLiteral("id"), family.familyId())
                  .execute());
    }

    // Collects the keys under prefix using the controller's own paged listing; tests use it to
    // prove which files remain in storage.
    QSet<QString> listed(CloudMaintenanceController &maintenance, const QString &prefix)
    {
        const CloudMaintenanceController::Listing listing = await(maintenance._fetchR2PrefixSizes(prefix));
        const QList<QString> keys = listing.keys();
        return QSet<QString>(keys.begin(), keys.end());
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Without testFaults the fixture would not honour the setFaultRules calls that later tests
        // rely on; if startup fails, the whole case stops with the fixture's error text.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        QVERIFY(m_support.isValid());
    }

    void cleanup()
    {
        // Qt runs cleanup after every test function, so an answerOnce rule that was never consumed
        // cannot change the next test.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
    }

    // --- listing -------------------------------------------------------------------------------

    void listingPagesThroughCursors()
    {
        // Paged listing test: 2500 keys of 5 bytes each are listed, and the progress callback
        // reports after each page.
        Setup setup = setUp();
        const QString prefix = setup.maintenance->compressedPrefix() + QStringLiteral("bulk/");
        QStringList keys;
        for (int i = 0; i < 2500; ++i)
            keys << prefix + QStringLiteral("v%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
        storeObjects(m_cloud.workerUrl(), keys, 5);
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        QList<int> progress;
        const CloudMaintenanceController::Listing listing =
            await(setup.maintenance->_fetchR2PrefixSizes(prefix, [&](int found) { progress << found; }));
        QCOMPARE(listing.size(), 2500);
        QCOMPARE(listing.value(keys.last()), qint64(5));
        // The reported counts show pages of 1000 keys: 1000 + 1000 + 500 makes 2500 keys in three
        // GET requests to the list endpoint.
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/worker/list"), QStringLiteral("GET")), 3);
        QCOMPARE(progress, (QList<int>{1000, 2000, 2500}));
    }

    void listingReplies_data()
    {
        // nth chooses which list request receives the injected reply; earlier and later requests
        // reach the real worker.
        QTest::addColumn<int>("nth");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // "{k1}".."{k5}", "{c2}" = cursor after key 2
        // Number of keys the listing should end with; 0 in the error rows because the call throws.
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("requests");
        // An empty string means the listing is expected to succeed.
        QTest::addColumn<QString>("error");
        // Trace with a page limit of 2: request 1 is injected (k1, k2, cursor after k2), request 2
        // is real (k3, k4) and request 3 is real (k5), giving 5 keys in 3 requests.
        QTest::newRow("only nextCursor")
            << 1 << 200 << QByteArray(R"({"items":[{"key":"{k1}","size":1},{"key":"{k2}","size":1}],"nextCursor":"{c2}"})")
            << 5 << 3 << QString();
        // Same as the row above, with the cursor given under the snake_case field name.
        QTest::newRow("only next_cursor")
            << 1 << 200 << QByteArray(R"({"items":[{"key":"{k1}","size":1},{"key":"{k2}","size":1}],"next_cursor":"{c2}"})")
            << 5 << 3 << QString();
        // Request 1 is real (k1, k2, with the worker's cursor after k2); request 2 is injected
        // with k3 and the same cursor again, so the listing stops after 2 requests holding 3 keys.
        QTest::newRow("repeated cursor stops")
            << 2 << 200 << QByteArray(R"({"items":[{"key":"{k3}","size":1}],"cursor":"{c2}"})") << 3 << 2 << QString();
        // Numbers, strings and an object without a key are skipped; the surrounding spaces of the
        // remaining key are trimmed and its string size "7" is read as 7; a null cursor ends the
        // listing after one request.
        QTest::newRow("odd elements skipped")
            << 1 << 200 << QByteArray(R"({"items":[3,"x",{"size":4},{"key":"  {k1} ","size":"7"}],"cursor":null})")
            << 1 << 1 << QString();
        // A failing status on the second page throws, so the listing from the first page is not
        // returned, and the message carries the status code.
        QTest::newRow("status 500") << 2 << 500 << QByteArray("boom") << 0 << 2
                                    << QStringLiteral("R2 목록 조회 실패: 500");
        // A JSON array at the top level and a body that is not JSON both raise the same format
        // error after the first request.
        QTest::newRow("array body") << 1 << 200 << QByteArray("[]") << 0 << 1
                                    << QStringLiteral("R2 목록 응답 형식이 올바르지 않아요.");
        QTest::newRow("html body") << 1 << 200 << QByteArray("<html>hi</html>") << 0 << 1
                                   << QStringLiteral("R2 목록 응답 형식이 올바르지 않아요.");
    }

    void listingReplies()
    {
        QFETCH(int, nth);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, keys);
        QFETCH(int, requests);
        QFETCH(QString, error);
        Setup setup = setUp();
        CloudMaintenanceController::Options options;
        // A limit of 2 makes the five stored keys span three pages and gives a real cursor after
        // key 2, which the data rows rely on.
        options.listPageLimit = 2;
        // A separate controller built with these options shares the library and client from setUp.
        CloudMaintenanceController maintenance(*setup.library, setup.family->client(), options);
        const QString prefix = maintenance.compressedPrefix();
        QStringList stored;
        for (int i = 1; i <= 5; ++i)
            stored << prefix + QStringLiteral("k%1.mp4").arg(i);
        storeObjects(m_cloud.workerUrl(), stored);
        QString reply = QString::fromUtf8(body);
        // Placeholders in the data body are swapped for the real stored keys and for the cursor
        // the worker would give after the second key.
        for (int i = 1; i <= 5; ++i)
            reply.replace(QStringLiteral("{k%1}").arg(i), stored.at(i - 1));
        reply.replace(QStringLiteral("{c2}"), cursorFor(stored.at(1)));
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/list"), nth, status, reply.toUtf8())});
        QString failure;
        CloudMaintenanceController::Listing listing;
        // On a PcError the listing stays default constructed, which is why the error rows expect 0
        // keys.
        try {
            listing = await(maintenance._fetchR2PrefixSizes(prefix));
        } catch (const PcError &caught) {
            failure = caught.message();
        }
        QCOMPARE(failure, error);
        QCOMPARE(int(listing.size()), keys);
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/worker/list"), QStringLiteral("GET")), requests);
        // Only this row checks that the trimmed key maps to the string size 7.
        if (QByteArray(QTest::currentDataTag()) == "odd elements skipped")
            QCOMPARE(listing.value(stored.first()), qint64(7));
    }

    // --- storage check -------------------------------------------------------------------------

    void checkCorrectsFactsAndCache()
    {
        QStringList ids;
        // Four rows that exercise every way the check can correct a row, plus 42-byte objects for
        // a, b, c and c's original; nothing is stored for d.
        Setup setup = setUp([&](CloudTestFamily &family) {
            const QString f = family.familyId();
            ids = family.insertRows(4, [&](int i) {
                switch (i) {
                case 0: // blank cloud_raw_key, storage key under raw/: the compressed copy is the storage key
                    return QJsonObject{{QStringLiteral("title"), QStringLiteral("raw main")},
                                       {QStringLiteral("storage_key"), withFamily(QStringLiteral("tavlo/{f}/raw/a.mp4"), f)}};
                case 1: // storage key elsewhere: no compressed copy, whatever is stored there
                    return QJsonObject{{QStringLiteral("title"), QStringLiteral("feed main")},
                                       {QStringLiteral("storage_key"), withFamily(QStringLiteral("tavlo/{f}/feed/b.mp4"), f)}};
                case 2: // sizes come from storage, not from the row
                    return QJsonObject{{QStringLiteral("title"), QStringLiteral("sizes")},
                                       {QStringLiteral("cloud_raw_key"), withFamily(QStringLiteral("tavlo/{f}/raw/c.mp4"), f)},
                                       {QStringLiteral("cloud_raw_bytes"), 999},
                                       {QStringLiteral("original_raw_key"),
                                        withFamily(QStringLiteral("tavlo/{f}/original_raw/c.mov"), f)},
                                       {QStringLiteral("original_raw_uploaded"), true},
                                       {QStringLiteral("original_raw_bytes"), 999}};
                default: // the row claims both copies, storage has neither
                    return QJsonObject{{QStringLiteral("title"), QStringLiteral("gone")},
                                       {QStringLiteral("cloud_raw_key"), withFamily(QStringLiteral("tavlo/{f}/raw/d.mp4"), f)},
                                       {QStringLiteral("cloud_raw_bytes"), 10},
                                       {QStringLiteral("original_raw_key"),
                                        withFamily(QStringLiteral("tavlo/{f}/original_raw/d.mov"), f)},
                                       {QStringLiteral("original_raw_uploaded"), true},
                                       {QStringLiteral("original_raw_bytes"), 10}};
                }
            });
            storeObjects(m_cloud.workerUrl(), {withFamily(QStringLiteral("tavlo/{f}/raw/a.mp4"), f),
                                               withFamily(QStringLiteral("tavlo/{f}/feed/b.mp4"), f),
                                               withFamily(QStringLiteral("tavlo/{f}/raw/c.mp4"), f),
                                               withFamily(QStringLiteral("tavlo/{f}/original_raw/c.mov"), f)},
                         42);
        });
        CloudTabController &library = *setup.library;
        // Label shown before any check has run.
        QCOMPARE(library.storageCheckLabel(), QStringLiteral("R2 창고 확인"));
        // The ghost cleanup is offered only after a completed check.
        QVERIFY(!setup.maintenance->ghostCleanupOffered());
        QSignalSpy saved(&library, &CloudTabController::cacheSaved);

        const auto report = await(setup.maintenance->_checkR2WarehouseReality());
        QVERIFY2(report.ok, qPrintable(report.error));
        // Only a.mp4 and c.mp4 sit under the raw folder; b lives under feed, so it is not a
        // compressed object, and c.mov is the single original.
        QCOMPARE(report.compressedObjects, 2);
        QCOMPARE(report.originalObjects, 1);
        // a and c have a compressed copy in storage; b (stored outside raw) and d (nothing stored)
        // do not.
        QCOMPARE(report.withCompressed, 2);
        QCOMPARE(report.withoutCompressed, 2);
        QCOMPARE(report.correctedCompressed, 3); // a gained its copy, c its size, d lost it
        QCOMPARE(report.correctedOriginal, 2);   // c's size, d lost it
        QCOMPARE(setup.toasts->size(), 1);
        // The toast reports the compressed count, 2, and the number without a file, 2, and stays
        // for 5000 ms.
        QCOMPARE(setup.toasts->first().at(0).toString(), QStringLiteral("R2 창고 확인 완료 · 압축본 2개 · 없는 파일 2개"));
        QCOMPARE(setup.toasts->first().at(1).toInt(), 5000);
        QVERIFY(library.storageChecked());
        QVERIFY(!library.storageCheckRunning());
        QCOMPARE(library.storageCheckLabel(), QStringLiteral("R2 확인 완료"));
        QVERIFY(setup.maintenance->ghostCleanupOffered());

        QHash<QString, CloudMediaItem> byId;
        for (const CloudMediaItem &item : library.items())
            byId.insert(item.id, item);
        // Row a had no cloud_raw_key but its storage key is under raw/, so the check gives it a
        // compressed copy with the stored size of 42.
        QVERIFY(byId.value(ids.at(0)).hasCloudRaw());
        QCOMPARE(byId.value(ids.at(0)).cloud_raw_bytes, qint64(42));
        QVERIFY(!byId.value(ids.at(1)).hasCloudRaw());
        // Row c claimed 999 bytes for both copies; the list now carries the sizes read from
        // storage.
        QCOMPARE(byId.value(ids.at(2)).cloud_raw_bytes, qint64(42));
        QCOMPARE(byId.value(ids.at(2)).original_raw_bytes, qint64(42));
        QVERIFY(!byId.value(ids.at(3)).hasCloudRaw());
        QVERIFY(!byId.value(ids.at(3)).hasOriginalRaw());

        // The cache holds the corrected list.
        QVERIFY(saved.size() >= 1);
        const std::optional<QList<CloudMediaItem>> cached =
            CloudLedgerCache::read(CloudLedgerCache::filePath(m_support.path(), setup.family->familyId()));
        QVERIFY(cached);
        QHash<QString, CloudMediaItem> cachedById;
        for (const CloudMediaItem &item : *cached)
            cachedById.insert(item.id, item);
        QCOMPARE(cachedById.value(ids.at(2)).cloud_raw_bytes, qint64(42));
        QVERIFY(!cachedById.value(ids.at(3)).hasOriginalRaw());

        // A later live change reloads the table's own values; the label stays.
        QSignalSpy reloaded(&library, &CloudTabController::reloadFinished);
        library._bindMediaItemsRealtime();
        // Waits up to 15 s for the channel to join before the update, so the change event is not
        // sent before the subscription exists.
        QVERIFY(QTest::qWaitFor([&] {
            return library.realtimeChannel() && library.realtimeChannel()->state() == RealtimeChannel::State::Joined;
        }, 15000));
        // Renaming row b is simply a change that triggers the live reload.
        await(setup.family->client()
                  .from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("title"), QStringLiteral("renamed")}})
                  .eq(QStringLiteral("id"), ids.at(1))
                  .execute());
        // Waits for a finished reload and for syncing to end before reading items.
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty() && !library.syncing(), 20000);
        byId.clear();
        for (const CloudMediaItem &item : library.items())
            byId.insert(item.id, item);
        QCOMPARE(byId.value(ids.at(2)).cloud_raw_bytes, qint64(999));
        QVERIFY(byId.value(ids.at(3)).hasCloudRaw());
        // The reload restores table values but keeps the label from the completed check.
        QCOMPARE(library.storageCheckLabel(), QStringLiteral("R2 확인 완료"));
    }

    void checkFailureShowsTheError()
    {
        Setup setup = setUp([](CloudTestFamily &family) { family.insertRows(1); });
        // The first list request answers 503, so the check fails before any row is examined.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/list"), 1, 503, "busy")});
        const QList<CloudMediaItem> before = setup.library->items();
        const auto report = await(setup.maintenance->_checkR2WarehouseReality());
        QVERIFY(!report.ok);
        QCOMPARE(report.error, QStringLiteral("R2 목록 조회 실패: 503"));
        // The failure message is copied into the library's error text and into the toast with a
        // prefix.
        QCOMPARE(setup.library->errorText(), report.error);
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("R2 창고 확인 실패: R2 목록 조회 실패: 503"));
        QVERIFY(!setup.library->storageChecked());
        QVERIFY(!setup.library->storageCheckRunning());
        // On failure the list stays exactly as loaded and the checked flag is not set.
        QCOMPARE(setup.library->items(), before);
    }

    // --- ghost cleanup -------------------------------------------------------------------------

    void ghostClassification_data()
    {
        // Columns of the single seeded row; every {f} is replaced with the family id before
        // insertion.
        QTest::addColumn<QJsonObject>("columns");
        QTest::addColumn<QStringList>("stored");
        // When true, the row is deleted from the table after the check but before the ghost
        // cleanup.
        QTest::addColumn<bool>("vanishes");
        QTest::addColumn<bool>("ghost");
        // Sets only storage_key explicitly to null; the other key columns stay at their defaults.
        const QJsonObject none{{QStringLiteral("storage_key"), QJsonValue::Null}};
        // A single poster file in storage protects the row.
        QTest::newRow("poster listed")
            << QJsonObject{{QStringLiteral("storage_key"), QStringLiteral("tavlo/{f}/raw/p.mp4")},
                           {QStringLiteral("poster_key"), QStringLiteral("tavlo/{f}/poster/p.jpg")}}
            << QStringList{QStringLiteral("tavlo/{f}/poster/p.jpg")} << false << false;
        QTest::newRow("every key empty") << none << QStringList{} << false << true;
        // The stored thumb/other.jpg is not one of the row's keys, so it does not protect the row.
        QTest::newRow("keys named but none stored")
            << QJsonObject{{QStringLiteral("storage_key"), QStringLiteral("tavlo/{f}/raw/g.mp4")},
                           {QStringLiteral("thumb_key"), QStringLiteral("tavlo/{f}/thumb/g.jpg")},
                           {QStringLiteral("hls_master_key"), QStringLiteral("tavlo/{f}/hls/g/master.m3u8")}}
            << QStringList{QStringLiteral("tavlo/{f}/thumb/other.jpg")} << false << true;
        // storage_key alone, when listed, protects the row.
        QTest::newRow("only storage_key listed")
            << QJsonObject{{QStringLiteral("storage_key"), QStringLiteral("tavlo/{f}/photo/only.jpg")},
                           {QStringLiteral("media_type"), QStringLiteral("photo")}}
            << QStringList{QStringLiteral("tavlo/{f}/photo/only.jpg")} << false << false;
        // The test expects a row that is gone from the table not to be counted as a ghost: it
        // falls under protectedCount and no question is asked.
        QTest::newRow("row vanished") << none << QStringList{} << true << false;
    }

    void ghostClassification()
    {
        QFETCH(QJsonObject, columns);
        QFETCH(QStringList, stored);
        QFETCH(bool, vanishes);
        QFETCH(bool, ghost);
        QString id;
        Setup setup = setUp([&](CloudTestFamily &family) {
            const QJsonObject row = withFamily(columns, family.familyId());
            id = family.insertRows(1, [&](int) { return row; }).first();
            QStringList keys;
            for (const QString &key : stored)
                keys << withFamily(key, family.familyId());
            storeObjects(m_cloud.workerUrl(), keys);
        });
        // A completed check is required first; without it the cleanup only shows a hint, as
        // ghostCleanupInChunksWithBackup shows.
        QVERIFY(await(setup.maintenance->_checkR2WarehouseReality()).ok);
        if (vanishes)
            await(setup.family->client().from(QStringLiteral("media_items")).remove().eq(QStringLiteral("id"), id).execute());
        // Chooses the confirmation button; the handler is asked only when at least one ghost is
        // found.
        setup.answers->answer = QStringLiteral("진짜 유령 카드만 제거");
        const auto report = await(setup.maintenance->_deleteWarehouseGhostRows());
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.candidates, 1);
        QCOMPARE(report.ghosts.size(), ghost ? 1 : 0);
        QCOMPARE(report.protectedCount, ghost ? 0 : 1);
        QCOMPARE(report.deleted, ghost ? 1 : 0);
        QCOMPARE(setup.answers->asked, ghost ? 1 : 0);
        // The row is absent from the table exactly when it was a ghost or was removed by the test
        // itself.
        QCOMPARE(rowById(*setup.family, id).isEmpty(), ghost || vanishes);
        // Ghost rows leave the library list; the vanished row stays listed.
        QCOMPARE(setup.library->items().size(), ghost ? 0 : 1);
        if (ghost) {
            QCOMPARE(setup.toasts->last().at(0).toString(),
                     QStringLiteral("진짜 유령 카드 1개만 제거했어요. R2 파일이 남은 카드 0개는 보호했습니다."));
        } else {
            QCOMPARE(setup.toasts->last().at(0).toString(),
                     QStringLiteral("R2 파일이 남아 있는 카드 1개를 보호했어요. 삭제할 진짜 유령 카드가 없습니다."));
        }
        // Every stored file is still listed afterwards: the ghost cleanup removes table rows,
        // never storage objects.
        for (const QString &key : stored)
            QVERIFY(listed(*setup.maintenance, setup.maintenance->familyPrefix()).contains(withFamily(key, setup.family->familyId())));
    }

    void ghostCleanupInChunksWithBackup()
    {
        Setup setup = setUp([&](CloudTestFamily &family) {
            // 250 rows with no keys and 1000 other_bytes each, plus one live row whose file is
            // stored; the extra thumb file belongs to no row.
            family.insertRows(250, [](int i) {
                return QJsonObject{{QStringLiteral("title"), QStringLiteral("유령 %1").arg(i)},
                                   {QStringLiteral("storage_key"), QJsonValue::Null},
                                   {QStringLiteral("other_bytes"), 1000}};
            });
            family.insertRows(1, [&](int) {
                return QJsonObject{{QStringLiteral("title"), QStringLiteral("살아 있음")},
                                   {QStringLiteral("storage_key"), withFamily(QStringLiteral("tavlo/{f}/raw/live.mp4"), family.familyId())},
                                   {QStringLiteral("cloud_raw_bytes"), 3}};
            });
            storeObjects(m_cloud.workerUrl(), {withFamily(QStringLiteral("tavlo/{f}/raw/live.mp4"), family.familyId()),
                                               withFamily(QStringLiteral("tavlo/{f}/thumb/x.jpg"), family.familyId())});
        });
        CloudMaintenanceController &maintenance = *setup.maintenance;
        // Before a check only the hint.
        auto early = await(maintenance._deleteWarehouseGhostRows());
        QVERIFY(!early.ran);
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("먼저 R2 창고 확인을 실행해 주세요."));
        QCOMPARE(setup.toasts->last().at(1).toInt(), 2000);
        QCOMPARE(setup.answers->asked, 0);

        QVERIFY(await(maintenance._checkR2WarehouseReality()).ok);
        // Snapshot of the family's storage, compared after the confirmed run to prove nothing was
        // removed.
        const QSet<QString> before = listed(maintenance, maintenance.familyPrefix());

        // "취소" changes nothing.
        setup.answers->answer = QStringLiteral("취소");
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        auto declined = await(maintenance._deleteWarehouseGhostRows());
        QVERIFY(declined.ok && !declined.confirmed);
        // Even when declined, the report carries the full classification: 0 protected rows and 250
        // ghosts.
        QCOMPARE(declined.ghosts.size(), 250);
        QCOMPARE(declined.classification, QStringLiteral("분류 완료 · 보호 카드 0개 · 진짜 유령 250개"));
        QVERIFY(setup.answers->lastText.contains(QStringLiteral("모두 없는 카드 250개만 제거합니다.")));
        // No DELETE reached the media_items endpoint and the library still lists all 251 rows.
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/rest/v1/media_items"), QStringLiteral("DELETE")), 0);
        QCOMPARE(setup.library->items().size(), 251);
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/rest/v1/media_items"), QStringLiteral("GET")), 3);

        // Confirmed: three deletes of at most 100 ids, the rows saved first, storage untouched.
        setStorageBytes(*setup.family, 123456789);
        setup.answers->answer = QStringLiteral("진짜 유령 카드만 제거");
        QSignalSpy overlay(&maintenance, &CloudMaintenanceController::overlayChanged);
        QStringList messages;
        // Records the overlay message at each progress change, so the intermediate steps can be
        // checked below.
        connect(&maintenance, &CloudMaintenanceController::progressChanged, this,
                [&] { messages << maintenance.overlayState().message; });
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        auto cleaned = await(maintenance._deleteWarehouseGhostRows());
        QVERIFY2(cleaned.ok, qPrintable(cleaned.error));
        QCOMPARE(cleaned.deleted, 250);
        // 250 ids in chunks of at most 100 give 100 + 100 + 50, so three DELETE requests.
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/rest/v1/media_items"), QStringLiteral("DELETE")), 3);
        QCOMPARE(setup.library->items().size(), 1);
        QCOMPARE(listed(maintenance, maintenance.familyPrefix()), before);
        QCOMPARE(setup.toasts->last().at(0).toString(),
                 QStringLiteral("진짜 유령 카드 250개만 제거했어요. R2 파일이 남은 카드 0개는 보호했습니다."));
        // The total ends at 3, the live row's cloud_raw_bytes; the ghosts' other_bytes no longer
        // count.
        QCOMPARE(storageBytes(*setup.family), qint64(3));
        QCOMPARE(overlay.size(), 2);
        QVERIFY(messages.contains(QStringLiteral("R2 창고의 실제 파일 목록을 불러오고 있어요.")));
        QVERIFY(messages.contains(QStringLiteral("주소록 확인 중 · 250 / 250")));
        // The deletion message after the second chunk, 200 of 250.
        QVERIFY(messages.contains(QStringLiteral("유령 파일을 목록에서 지우고 있어요 · 200 / 250")));
        QVERIFY(!setup.library->ghostCleanupRunning());
        // The progress title is cleared once the cleanup finishes.
        QCOMPARE(maintenance.progress().title, QString());

        // The backup holds every deleted row whole.
        QFile backup(cleaned.backupFile);
        QVERIFY2(backup.open(QIODevice::ReadOnly), qPrintable(cleaned.backupFile));
        // Backups are written under the support directory in tavlo_pc_cache with a ghost_cleanup_
        // file name prefix.
        QVERIFY(cleaned.backupFile.startsWith(m_support.path() + QStringLiteral("/tavlo_pc_cache/ghost_cleanup_")));
        const QJsonObject saved = QJsonDocument::fromJson(backup.readAll()).object();
        const QJsonArray rows = saved.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 250);
        QCOMPARE(rows.first().toObject().value(QStringLiteral("other_bytes")).toInt(), 1000);
        // Rows are saved whole, including columns the test never set, such as created_at.
        QVERIFY(rows.first().toObject().contains(QStringLiteral("created_at")));
    }

    // --- deleting compressed copies ------------------------------------------------------------

    void compressedChunkFailureKeepsDeletedRows()
    {
        QStringList keys;
        Setup setup = setUp([&](CloudTestFamily &family) {
            // 250 rows whose key is both storage_key and cloud_raw_key, named c000 to c249 and 10
            // bytes each, all stored.
            family.insertRows(250, [&](int i) {
                const QString key = withFamily(QStringLiteral("tavlo/{f}/raw/c%1.mp4").arg(i, 3, 10, QLatin1Char('0')),
                                               family.familyId());
                keys << key;
                return QJsonObject{{QStringLiteral("title"), QStringLiteral("압축 %1").arg(i)},
                                   {QStringLiteral("storage_key"), key},
                                   {QStringLiteral("cloud_raw_key"), key},
                                   {QStringLiteral("cloud_raw_bytes"), 10}};
            });
            storeObjects(m_cloud.workerUrl(), keys);
        });
        CloudTabController &library = *setup.library;
        // Positions here follow the library's item order, which the assertions below use as the
        // deletion order.
        QStringList order; // the targets as the deletion walks them
        for (const CloudMediaItem &item : library.items())
            order << item.cloud_raw_key;
        // Keys at positions 100 to 104, the first five of the second chunk of 100.
        const QStringList partlyGone = order.mid(100, 5);
        // A reply reporting partial success: 5 keys deleted and 1 failure, with ok false.
        const QJsonObject injected{{QStringLiteral("ok"), false},
                                   {QStringLiteral("deleted"), 5},
                                   {QStringLiteral("failed"), 1},
                                   {QStringLiteral("deletedKeys"), QJsonArray::fromStringList(partlyGone)}};
        // Only the second delete POST receives this reply; the first chunk reaches the real
        // worker.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/delete"), 2, 200, json(injected))});
        setup.answers->answer = QStringLiteral("압축본 전체 삭제");
        setStorageBytes(*setup.family, 1);

        const auto report = await(setup.maintenance->_deleteAllCloudRawFiles());
        QVERIFY(!report.ok);
        QCOMPARE(report.targets, 250);
        // 100 from the first chunk plus the 5 keys listed in the failing reply.
        QCOMPARE(report.deleted, 105);
        // The error carries the failed count and the raw response body verbatim.
        const QString expected = QStringLiteral("R2 압축본 삭제 실패 · failed=1 · response=") + QString::fromUtf8(json(injected));
        QCOMPARE(report.error, expected);
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("압축본 삭제 실패: ") + expected);
        QCOMPARE(setup.toasts->last().at(1).toInt(), 5000);
        QVERIFY(setup.answers->lastText.startsWith(QStringLiteral("R2 창고에 있는 압축본 250개를 실제로 삭제합니다.")));
        // Two POSTs only: after the failing chunk the remaining 50 targets are never sent.
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/worker/delete"), QStringLiteral("POST")), 2);

        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        const QList<QJsonObject> rows = LocalCloudTestData::mediaRowsOfFamily(*service, setup.family->familyId());
        QHash<QString, QJsonObject> byStorageKey;
        for (const QJsonObject &row : rows)
            byStorageKey.insert(row.value(QStringLiteral("storage_key")).toString(), row);
        // The first 105 rows in deletion order are marked deleted with a null key and a valid ISO
        // timestamp; every later row keeps its key.
        for (int i = 0; i < order.size(); ++i) {
            const QJsonObject row = byStorageKey.value(order.at(i));
            const bool gone = i < 105;
            QCOMPARE(row.value(QStringLiteral("cloud_raw_deleted")).toBool(), gone);
            QCOMPARE(row.value(QStringLiteral("cloud_raw_key")).isNull(), gone);
            if (gone) {
                const QDateTime at = QDateTime::fromString(row.value(QStringLiteral("cloud_raw_deleted_at")).toString(), Qt::ISODate);
                QVERIFY(at.isValid());
            }
        }
        // The storage total follows what is left: 145 copies of 10 bytes.
        QCOMPARE(storageBytes(*setup.family), qint64(1450));
        // Both busy flags are released even though the deletion failed.
        QVERIFY(!library.syncing());
        QVERIFY(!library.rawDeletionRunning());
    }

    void compressedSkipsForeignKeys()
    {
        QStringList ids;
        QString foreign;
        QString climbing;
        Setup setup = setUp([&](CloudTestFamily &family) {
            const QString f = family.familyId();
            // A key under another family's prefix and a key whose .. segment would leave the raw
            // folder; neither may be deleted.
            foreign = QStringLiteral("tavlo/00000000-0000-4000-8000-00000000beef/raw/theirs.mp4");
            climbing = withFamily(QStringLiteral("tavlo/{f}/raw/../original_raw/x.mov"), f);
            ids = family.insertRows(4, [&](int i) {
                const QString own = withFamily(QStringLiteral("tavlo/{f}/raw/own%1.mp4").arg(i), f);
                const QString key = i == 2 ? foreign : i == 3 ? climbing : own;
                return QJsonObject{{QStringLiteral("title"), QStringLiteral("v%1").arg(i)},
                                   {QStringLiteral("cloud_raw_key"), key},
                                   {QStringLiteral("cloud_raw_bytes"), 7}};
            });
            // Only own0, own1 and the foreign file are stored; the climbing key has no object.
            storeObjects(m_cloud.workerUrl(), {withFamily(QStringLiteral("tavlo/{f}/raw/own0.mp4"), f),
                                               withFamily(QStringLiteral("tavlo/{f}/raw/own1.mp4"), f), foreign});
        });
        setup.answers->answer = QStringLiteral("압축본 전체 삭제");
        QStringList lines;
        connect(setup.maintenance.get(), &CloudMaintenanceController::stepLine, this, [&](const QString &line) { lines << line; });
        const auto report = await(setup.maintenance->_deleteAllCloudRawFiles());
        QVERIFY2(report.ok, qPrintable(report.error));
        // Targets are the two own keys; the foreign and climbing keys are reported as skipped.
        QCOMPARE(report.targets, 2);
        QCOMPARE(report.deleted, 2);
        QCOMPARE(report.skipped.size(), 2);
        // The byte total of the targets is 2 × 7 = 14.
        QVERIFY(lines.contains(QStringLiteral("targets: 2 (14.0 B, 14 bytes)")));
        QVERIFY(lines.contains(QStringLiteral("skipped: 2")));
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("압축본 2개 삭제가 완료됐어요."));
        // Skipped rows keep their cloud_raw_key in the table.
        QCOMPARE(rowById(*setup.family, ids.at(2)).value(QStringLiteral("cloud_raw_key")).toString(), foreign);
        QCOMPARE(rowById(*setup.family, ids.at(3)).value(QStringLiteral("cloud_raw_key")).toString(), climbing);
        // The other family's file is untouched, while the family's compressed folder is now empty.
        QVERIFY(listed(*setup.maintenance, QStringLiteral("tavlo/00000000-0000-4000-8000-00000000beef/")).contains(foreign));
        QVERIFY(listed(*setup.maintenance, setup.maintenance->compressedPrefix()).isEmpty());
        // The closing reload shows the table after the deletion.
        QCOMPARE(setup.library->chipCount(CloudFilter::cloudRaw), 2);
        // The remaining 14 bytes are the two skipped rows of 7 bytes each, which are also the two
        // rows counted by the chip.
        QCOMPARE(storageBytes(*setup.family), qint64(14));
    }

    void keyRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("allowed");
        // The rows show the rules: a key must lie strictly under the folder with a non-empty rest;
        // subfolders and dots inside a name are fine; . and .. segments, empty segments and
        // backslashes are refused; a folder name that merely starts the same, such as raw_old,
        // does not match.
        QTest::newRow("own") << QStringLiteral("tavlo/f/raw/2024-01-01/a.mp4") << true;
        QTest::newRow("dots in a name") << QStringLiteral("tavlo/f/raw/a..b.mp4") << true;
        QTest::newRow("other family") << QStringLiteral("tavlo/g/raw/a.mp4") << false;
        QTest::newRow("other folder") << QStringLiteral("tavlo/f/thumb/a.jpg") << false;
        QTest::newRow("folder itself") << QStringLiteral("tavlo/f/raw/") << false;
        QTest::newRow("climbing") << QStringLiteral("tavlo/f/raw/../original_raw/a.mov") << false;
        QTest::newRow("dot segment") << QStringLiteral("tavlo/f/raw/./a.mp4") << false;
        QTest::newRow("empty segment") << QStringLiteral("tavlo/f/raw//a.mp4") << false;
        QTest::newRow("backslash") << QStringLiteral("tavlo/f/raw/a\\b.mp4") << false;
        QTest::newRow("prefix of a longer folder") << QStringLiteral("tavlo/f/raw_old/a.mp4") << false;
    }

    void keyRules()
    {
        QFETCH(QString, key);
        QFETCH(bool, allowed);
        // The folder argument ends in a slash, as the folder prefixes do in the other tests.
        QCOMPARE(CloudMaintenanceController::keyUnderFolder(key, QStringLiteral("tavlo/f/raw/")), allowed);
    }

    // --- deleting originals --------------------------------------------------------------------

    void originalsKeepOnlyCopies()
    {
        QStringList ids;
        QStringList originals;
        Setup setup = setUp([&](CloudTestFamily &family) {
            const QString f = family.familyId();
            for (int i = 0; i < 5; ++i)
                originals << withFamily(QStringLiteral("tavlo/{f}/original_raw/o%1.mov").arg(i), f);
            // Five originals of 100 bytes; rows 0 to 2 each have a reason to keep their original,
            // row 3 is backed up and row 4 is plain.
            ids = family.insertRows(5, [&](int i) {
                QJsonObject row{{QStringLiteral("title"), QStringLiteral("원본 %1").arg(i)},
                                {QStringLiteral("original_raw_key"), originals.at(i)},
                                {QStringLiteral("original_raw_uploaded"), true},
                                {QStringLiteral("original_raw_bytes"), 100},
                                {QStringLiteral("cloud_raw_key"), withFamily(QStringLiteral("tavlo/{f}/raw/o%1.mp4").arg(i), f)},
                                {QStringLiteral("cloud_raw_bytes"), 10}};
                if (i == 0) { // a pending phone upload: the original is all there is
                    row.insert(QStringLiteral("processing_source"), QStringLiteral("original_raw_pending"));
                    row.insert(QStringLiteral("cloud_raw_key"), QJsonValue::Null);
                    row.insert(QStringLiteral("cloud_raw_bytes"), 0);
                }
                if (i == 1) { // a photo shown from its original
                    row.insert(QStringLiteral("media_type"), QStringLiteral("photo"));
                    row.insert(QStringLiteral("storage_key"), originals.at(i));
                }
                if (i == 2) { // neither a compressed copy nor an HLS feed
                    row.insert(QStringLiteral("cloud_raw_key"), QJsonValue::Null);
                    row.insert(QStringLiteral("cloud_raw_bytes"), 0);
                }
                if (i == 3) { // backed up: the stamp plays no part
                    row.insert(QStringLiteral("original_raw_backup_verified"), true);
                    row.insert(QStringLiteral("original_raw_backup_key"), originals.at(i));
                    row.insert(QStringLiteral("original_raw_backup_bytes"), 100);
                }
                return row;
            });
            storeObjects(m_cloud.workerUrl(), originals);
        });
        // The confirmation button for deleting originals; the handler returns it only if offered.
        setup.answers->answer = QStringLiteral("백업 없이 원본 전체 삭제");
        // Captures log output so the skip summary line can be checked.
        PcLog::Capture log;
        const auto report = await(setup.maintenance->_deleteAllBackedUpOriginalRawFiles());
        QVERIFY2(report.ok, qPrintable(report.error));
        // Rows 3 and 4 are deleted; rows 0, 1 and 2 are kept, which the log reports as 3 originals
        // kept.
        QCOMPARE(report.targets, 2);
        QCOMPARE(report.deleted, 2);
        QCOMPARE(report.skipped.size(), 3);
        QVERIFY(log.contains(QStringLiteral("CLOUD ORIGINAL DELETE SKIP: 3 originals kept")));
        QVERIFY(setup.answers->lastText.startsWith(QStringLiteral("R2 창고에 있는 진짜 원본 2개를 삭제합니다.")));
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("진짜 원본 2개 삭제가 완료됐어요."));
        const QSet<QString> left = listed(*setup.maintenance, setup.maintenance->originalPrefix());
        QCOMPARE(left, (QSet<QString>{originals.at(0), originals.at(1), originals.at(2)}));
        for (int i = 0; i < 5; ++i) {
            const QJsonObject row = rowById(*setup.family, ids.at(i));
            // Deleted rows get original_raw_deleted and lose original_raw_uploaded; kept rows keep
            // their flags.
            QCOMPARE(row.value(QStringLiteral("original_raw_deleted")).toBool(), i >= 3);
            QCOMPARE(row.value(QStringLiteral("original_raw_uploaded")).toBool(), i < 3);
        }
        // 3 originals of 100 bytes and 3 compressed copies of 10 bytes stay.
        QCOMPARE(storageBytes(*setup.family), qint64(330));
    }

    void originalsHtmlErrorPage()
    {
        Setup setup = setUp([&](CloudTestFamily &family) {
            family.insertRows(1, [&](int) {
                return QJsonObject{{QStringLiteral("original_raw_key"),
                                    withFamily(QStringLiteral("tavlo/{f}/original_raw/x.mov"), family.familyId())},
                                   {QStringLiteral("original_raw_uploaded"), true},
                                   {QStringLiteral("cloud_raw_key"),
                                    withFamily(QStringLiteral("tavlo/{f}/raw/x.mp4"), family.familyId())}};
            });
        });
        // An HTML page with status 500 on the first delete request for originals; the error must
        // quote the status and the body unchanged.
        const QByteArray page("<html><body>Internal Server Error</body></html>");
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/delete-original-raw"), 1, 500, page)});
        setup.answers->answer = QStringLiteral("백업 없이 원본 전체 삭제");
        const auto report = await(setup.maintenance->_deleteAllBackedUpOriginalRawFiles());
        QVERIFY(!report.ok);
        // Nothing is counted as deleted, and both busy flags are released afterwards.
        QCOMPARE(report.deleted, 0);
        QCOMPARE(report.error, QStringLiteral("요청 실패 · 500 · ") + QString::fromUtf8(page));
        QCOMPARE(setup.toasts->last().at(0).toString(),
                 QStringLiteral("진짜 원본 삭제 실패: 요청 실패 · 500 · ") + QString::fromUtf8(page));
        QVERIFY(!setup.library->syncing());
        QVERIFY(!setup.library->rawDeletionRunning());
    }

    void busyFlagsKeepActionsApart()
    {
        Setup setup = setUp([](CloudTestFamily &family) { family.insertRows(1); });
        // While a raw deletion is running, neither deletion starts.
        setup.library->setRawDeletionRunning(true);
        QVERIFY(!await(setup.maintenance->_deleteAllCloudRawFiles()).ran);
        QVERIFY(!await(setup.maintenance->_deleteAllBackedUpOriginalRawFiles()).ran);
        setup.library->setRawDeletionRunning(false);
        // A running storage check blocks a second check, the ghost cleanup and the compressed
        // deletion, and disables the check button.
        setup.library->setStorageCheckRunning(true);
        QVERIFY(!await(setup.maintenance->_checkR2WarehouseReality()).ran);
        QVERIFY(!await(setup.maintenance->_deleteWarehouseGhostRows()).ran);
        QVERIFY(!await(setup.maintenance->_deleteAllCloudRawFiles()).ran);
        QVERIFY(!setup.maintenance->storageCheckEnabled());
        setup.library->setStorageCheckRunning(false);
        // An ongoing sync blocks the check too.
        setup.library->holdSyncing(true);
        QVERIFY(!await(setup.maintenance->_checkR2WarehouseReality()).ran);
        setup.library->holdSyncing(false);
        // Refused actions are silent: no toast and no question.
        QCOMPARE(setup.toasts->size(), 0);
        QCOMPARE(setup.answers->asked, 0);
    }

    void overlayFallbacksAndCounting()
    {
        Setup setup = setUp();
        CloudMaintenanceController &maintenance = *setup.maintenance;
        QVERIFY(!maintenance.overlayState().visible);
        // The ghost cleanup flag alone makes the overlay visible with default title and message
        // text and no stage.
        setup.library->setGhostCleanupRunning(true);
        PcTaskOverlayState state = maintenance.overlayState();
        QVERIFY(state.visible);
        QCOMPARE(state.title, QStringLiteral("클라우드 정리 중"));
        QCOMPARE(state.message, QStringLiteral("파일을 확인하고 있어요."));
        QVERIFY(!state.stage);
        // First call sets a stage and a fraction of 1.7; the second call omits both.
        maintenance._setMaintenanceProgress(3, QStringLiteral("m"), 9, QStringLiteral("보조"), 1.7);
        maintenance._setMaintenanceProgress(4, QStringLiteral("n"), 9);
        state = maintenance.overlayState();
        QCOMPARE(state.done, 4);
        QCOMPARE(state.total, 9);
        QCOMPARE(state.stage.value_or(QString()), QStringLiteral("보조"));
        // After the second call the stage set first is still shown and the progress reads 1.0, the
        // 1.7 given earlier held at 1.0.
        QCOMPARE(state.progress.value_or(-1), 1.0);

        QList<int> counted;
        connect(&maintenance, &CloudMaintenanceController::progressChanged, this,
                [&] { counted << maintenance.progress().done; });
        // With pacing on, counting from 4 to 8 of 9 steps through every value: 5, 6, 7, 8.
        maintenance.setPacing(true);
        await(maintenance._animateMaintenanceCount(4, QStringLiteral("c"), 8, 9));
        QCOMPARE(counted, (QList<int>{5, 6, 7, 8}));
        counted.clear();
        maintenance.setPacing(false);
        // With pacing off the count jumps straight to its target, one emission of 100.
        await(maintenance._animateMaintenanceCount(0, QStringLiteral("c"), 100, 100));
        QCOMPARE(counted, QList<int>{100});
        setup.library->setGhostCleanupRunning(false);
    }
};

// A QCoreApplication without GUI is enough: await and the signal spies only need an event loop.
QTEST_GUILESS_MAIN(TestCloudMaintenance)
#include "test_cloud_maintenance.moc"
