/*
 * Tests PcAutoPendingGate in two ways: its static helpers through data-driven cases, and its whole
 * intake against a local cloud. The helpers cover claim answers, owner choice, local file names,
 * row reading and download progress. Each cloud test lazily builds one Server (admin, family,
 * worker account, settings holding the server key, temp folder) and starts the gate with spies on
 * its three check signals. It then causes row events, bus refreshes, fault-shaped claim answers or
 * stalled downloads. Results are read from the spies, the pending process bus and its overlay,
 * captured logs and notifications, the stored rows, and the fault log's record of RPC calls.
 */
#include "server/pc_auto_pending_gate.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_client.h"
#include "backend/realtime_channel.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "pipeline/pc_upload_api.h"
#include "workspace/pc_pending_process_bus.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"
#include "workspace_test_support.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

namespace {

// An invalid text or one that is not an object gives an empty QJsonObject; readRow relies on this,
// since its "{}" recipe cases compare against exactly that.
QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QString newUuid()
{
    // Used for row ids, batch ids, key suffixes and local file names, so repeated runs against the
    // same cloud never collide.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Fills whole 32-bit words with random data, then sets any trailing size % 4 bytes to their own
// index. Every size used here is a multiple of four (2048, 70000, 4 << 20 …), so the tail loop
// never runs in these tests.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The count is in quint32 words, so 2048 bytes is 512 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    // For a size of 2050, i starts at 2048 and the last two bytes become char(2048) and
    // char(2049).
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

using Check = QList<int>; // claimed, downloaded, failed

// Reads one emission of checkFinished as {claimed, downloaded, failed}. For example, a batch of
// three rows with one missing object gives {3, 2, 1}.
Check checkAt(const QSignalSpy &spy, qsizetype index)
{
    // Uses only the first three arguments of the emission; any further arguments are ignored.
    const QList<QVariant> args = spy.at(index);
    return Check{args.at(0).toInt(), args.at(1).toInt(), args.at(2).toInt()};
}

} // namespace

// The intake against the local cloud: a family with a worker account whose PC runs the gate, phone
// rows inserted with the service role, originals stored through the storage worker.
class TestPcAutoPendingGate : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started once in initTestCase with test faults enabled, so fault rules and the fault log are
    // available to every test.
    LocalCloudFixture m_cloud;
    // Service-role client used to insert rows, update them into realtime events and read back
    // claim state.
    std::unique_ptr<BackendClient> m_service;
    // Upload API pointed at the worker URL; storeOriginal puts every original in storage through
    // it.
    std::unique_ptr<PcUploadApi> m_api;
    // Staging folder for local copies written before upload; it lives for the whole test case.
    QTemporaryDir m_media;
    // Title/body pairs caught by the notifier sink from initTestCase; init empties it before each
    // test.
    QList<QPair<QString, QString>> m_notifications;

    // One family served by one worker PC.
    struct Server
    {
        // Signed-up user who creates the family and the worker account; its id is the default
        // owner of rows built by pendingRow.
        std::unique_ptr<BackendClient> admin;
        // Signed in as the worker account; the gate is constructed on this client.
        std::unique_ptr<BackendClient> worker;
        // Per-server ini file in the test environment; startGate hands it to the gate, which reads
        // the server key from it.
        std::unique_ptr<PcSettingsStore> settings;
        // Passed to the gate as tempDir; batch folders named tavlo_pc_server_* are created
        // directly inside it.
        std::unique_ptr<QTemporaryDir> temp;
        QString adminId;
        QString workerId;
        QString familyId;
        // "pc-key-" plus a UUID. Claimed rows carry it in pc_claimed_by, and bus items carry it as
        // serverKey.
        QString serverKey;
    };
    // Built on first use by server() and reset in cleanup, so every test function and every data
    // row gets a new family.
    std::unique_ptr<Server> m_server;
    // The gate and its three spies are made together in startGate and dropped in cleanup before
    // the server.
    std::unique_ptr<PcAutoPendingGate> m_gate;
    std::unique_ptr<QSignalSpy> m_finished;
    std::unique_ptr<QSignalSpy> m_skipped;
    std::unique_ptr<QSignalSpy> m_scheduled;

    // Lazily builds the family, worker account and settings. Later calls in the same test return
    // the same Server, so startGate and a test's own setup share it.
    Server &server()
    {
        if (m_server)
            return *m_server;
        // Builds into a local pointer and moves it into m_server only at the end, so a throw on
        // any step leaves m_server null.
        auto s = std::make_unique<Server>();
        s->admin = makeClient(m_cloud);
        s->adminId = signUpNewUser(*s->admin, QStringLiteral("gate-admin")).user.id;
        s->familyId = newFamily(*s->admin, QStringLiteral("서버 가족"));
        const QString workerEmail = uniqueEmail(QStringLiteral("gate-worker"));
        s->serverKey = QStringLiteral("pc-key-") + newUuid();
        const BackendFunctionResult created =
            createWorkerAccount(*s->admin, workerEmail, s->serverKey, QStringLiteral("거실 PC"));
        // A non-200 answer aborts the test with the function's JSON body in the error text.
        if (created.status != 200)
            throw PcError(QStringLiteral("create-worker-account: ") +
                          QString::fromUtf8(QJsonDocument(created.body.toObject()).toJson()));
        s->workerId = created.body.toObject().value(QStringLiteral("user_id")).toString();
        s->worker = makeClient(m_cloud);
        await(s->worker->auth().signInWithPassword(workerEmail, kPassword));
        s->settings = std::make_unique<PcSettingsStore>(m_env.path(newUuid() + QStringLiteral(".ini")));
        // Stores the key under the setting the gate reads. emptyKeyClaimsNothing overwrites or
        // removes it before startGate to test the no-key path.
        s->settings->setValue(PcBootDecision::kServerKeySetting, s->serverKey);
        s->temp = std::make_unique<QTemporaryDir>();
        m_server = std::move(s);
        return *m_server;
    }

    // Starts the gate with a periodic check that never comes during a test.
    void startGate()
    {
        // Calls server() itself, so a test can start the gate without preparing a server first.
        Server &s = server();
        PcAutoPendingGate::Options options;
        // A one-hour period means checks in a test come only from realtime row events, bus
        // refreshes and the gate's own follow-up checks.
        options.periodicIntervalMs = 3600 * 1000;
        options.tempDir = s.temp->path();
        m_gate = std::make_unique<PcAutoPendingGate>(*s.worker, *s.settings, m_cloud.workerUrl(), options);
        // The spies exist before start(), so signals from the gate's first check are recorded too.
        m_finished = std::make_unique<QSignalSpy>(m_gate.get(), &PcAutoPendingGate::checkFinished);
        m_skipped = std::make_unique<QSignalSpy>(m_gate.get(), &PcAutoPendingGate::checkSkipped);
        m_scheduled = std::make_unique<QSignalSpy>(m_gate.get(), &PcAutoPendingGate::checkScheduled);
        m_gate->start();
    }

    // The gate's channel is joined and its first check is over.
    void waitUntilListening()
    {
        // Both waits use 15 s. The channel must be joined before rows change, or their events
        // would be missed.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_gate->realtimeChannel() && m_gate->realtimeChannel()->state() == RealtimeChannel::State::Joined, 15000);
        // The first check may end either way, finished or skipped, depending on the server key and
        // the work available.
        QTRY_VERIFY_WITH_TIMEOUT(m_finished->count() + m_skipped->count() >= 1, 15000);
        // Also waits for a follow-up check that the first one may have scheduled, so later counts
        // start from a quiet gate.
        waitUntilIdle();
    }

    // Idle means no check is queued and none is running; a waiting check after a burst of events
    // counts as not idle.
    void waitUntilIdle() { QTRY_VERIFY_WITH_TIMEOUT(!m_gate->checkPending() && !m_gate->checking(), 15000); }

    // Called after waitUntilListening, so the spy counts cover only what the test itself triggers.
    void clearSpies()
    {
        m_finished->clear();
        m_skipped->clear();
        m_scheduled->clear();
    }

    // The name becomes the key's last path part, which the gate falls back on for the local file
    // name and title.
    QString originalKey(const QString &name) const
    {
        return QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2").arg(m_server->familyId, name);
    }

    // Stores `bytes` as the object `key` through the storage worker.
    void storeOriginal(const QString &key, const QByteArray &bytes)
    {
        // Each upload gets its own local file name, so two tests storing the same key never
        // overwrite each other's staging copy.
        const QString local = m_media.filePath(newUuid());
        QFile file(local);
        // A short write counts as a failure, so a partial original is never uploaded.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw PcError(QStringLiteral("cannot write ") + local);
        file.close();
        // Blocks until the object is stored, so the row inserted after it points at an existing
        // object.
        await(m_api->uploadFile(local, key));
    }

    // A phone's pending video: the uploader's row waiting for a PC. `changes` replace or add columns.
    QJsonObject pendingRow(const QString &key, const QJsonObject &changes = {}) const
    {
        // The row is only built here, not stored. Tests insert it with insertRow or feed it to the
        // gate directly through a fault rule.
        QJsonObject row =
            pendingMediaRow(m_server->familyId, m_server->adminId,
                            QStringLiteral("tavlo/%1/raw/2024-05-01/%2.mp4").arg(m_server->familyId, newUuid()), key);
        // A fresh id per row; tests that never insert the row still know its id for log and bus
        // checks.
        row.insert(QStringLiteral("id"), newUuid());
        row.insert(QStringLiteral("original_raw_name"), QFileInfo(key).fileName());
        // Each row gets its own batch id. batchWithOneFailedDownload overrides it through changes
        // to give three rows one shared batch.
        row.insert(QStringLiteral("upload_batch_id"), QStringLiteral("batch-") + newUuid());
        // Changes are applied last, so they overwrite the defaults, and a QJsonValue() in changes
        // stores JSON null for that column.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            row.insert(it.key(), it.value());
        return row;
    }

    QJsonObject insertRow(const QJsonObject &row)
    {
        // Insert with select returns the stored rows, including columns the database fills in,
        // such as storage_key.
        const QJsonArray rows = await(m_service->from(QStringLiteral("media_items")).insert(row).select().execute());
        // Anything but exactly one returned row throws, so callers can always take element zero.
        if (rows.size() != 1)
            throw PcError(QStringLiteral("insert gave %1 rows").arg(rows.size()));
        return rows.at(0).toObject();
    }

    QJsonObject rowById(const QString &id)
    {
        // single() expects exactly one row with that id; tests use it to read pc_claim_status,
        // pc_last_error and pc_attempt_count after the gate acts.
        return await(m_service->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), id).single());
    }

    // How often the procedure was called since the fault log was last cleared.
    int rpcCalls(const QString &name)
    {
        // The tests call setFaultRules right before the part they measure. burstOfEventsClaimsOnce
        // expects one claim even though the first check already ran, which shows that the log
        // restarts there.
        const QJsonArray log = faultLog(m_cloud.backendUrl());
        int calls = 0;
        for (const QJsonValue &entry : log) {
            // Only the full RPC path matches, so calls to other procedures or other endpoints are
            // not counted.
            if (entry.toObject().value(QStringLiteral("path")).toString() == QStringLiteral("/rest/v1/rpc/") + name)
                ++calls;
        }
        return calls;
    }

    // Files (not folders) below the batch folders of this test's server.
    QStringList batchFiles() const
    {
        QStringList files;
        // Hidden files count too, and subfolders are searched. Folders themselves are not listed,
        // so a leftover empty batch folder still gives an empty list.
        QDirIterator it(m_server->temp->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(m_server->temp->path()).relativeFilePath(it.next()));
        // Sorted, so comparisons do not depend on directory order; zero-padded numbers keep 001
        // before 003.
        files.sort();
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        // Fault support must be on for setFaultRules, faultLog and the stall and status rules used
        // below.
        QVERIFY2(m_cloud.start(LocalCloudFixture::Options{.testFaults = true}), qPrintable(m_cloud.errorText()));
        m_service = makeServiceClient(m_cloud);
        m_api = std::make_unique<PcUploadApi>(m_cloud.workerUrl());
        // Notifications go to m_notifications instead of the desktop, so tests can compare their
        // exact text and order.
        PcDesktopNotifier::setSink([this](const QString &title, const QString &body) {
            m_notifications.append({title, body});
        });
    }

    // Puts back an empty sink so the captured lambda, which holds this, is not called after the
    // test object goes away.
    void cleanupTestCase() { PcDesktopNotifier::setSink({}); }

    void init()
    {
        // The bus is a singleton, so queued items, the processing flag and overlay state from an
        // earlier test would otherwise leak in.
        WorkspaceTestSupport::resetPendingBus();
        m_notifications.clear();
        // An empty rule list drops any claim answers or stalls an earlier test set up.
        setFaultRules(m_cloud.backendUrl(), {});
    }

    void cleanup()
    {
        // The gate goes first: it holds references to the server's worker client and settings,
        // which m_server.reset() destroys.
        m_gate.reset();
        m_finished.reset();
        m_skipped.reset();
        m_scheduled.reset();
        m_server.reset();
        // Items the gate handed over during the test are dropped here, so the next test starts
        // with an empty bus.
        WorkspaceTestSupport::resetPendingBus();
    }

    // ---- pure rules ----

    void claimedRows_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("ids");
        // The answer is a raw JSON text; claimedRows wraps it so that scalars such as null still
        // parse.
        QTest::newRow("null") << "null" << QStringList();
        QTest::newRow("empty list") << "[]" << QStringList();
        QTest::newRow("an object, not a list") << "{\"id\":\"a\"}" << QStringList();
        QTest::newRow("objects in order") << "[{\"id\":\"a\"},{\"id\":\"b\"}]" << QStringList{"a", "b"};
        // The nested array holding {"id":"n"} is skipped, not flattened, so only the top-level
        // objects a and b remain.
        QTest::newRow("non-objects ignored")
            << "[1,{\"id\":\"a\"},\"x\",null,[{\"id\":\"n\"}],true,{\"id\":\"b\"}]" << QStringList{"a", "b"};
    }
    void claimedRows()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, ids);
        // Wrapping in brackets makes every answer a valid document; the array's single element is
        // the answer exactly as the backend would send it.
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + answer.toUtf8() + "]").array();
        QCOMPARE(wrapped.size(), 1);
        QStringList seen;
        for (const QJsonObject &row : PcAutoPendingGate::_claimedRows(wrapped.at(0)))
            seen.append(row.value(QStringLiteral("id")).toString());
        QCOMPARE(seen, ids);
    }

    // The cases pin the lookup order user_id, owner_user_id, uploaded_by, created_by, with the
    // value trimmed (" u " gives "u").
    void ownerOf_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("owner");
        QTest::newRow("user_id first") << "{\"user_id\":\" u \",\"created_by\":\"c\"}"
                                       << "u";
        QTest::newRow("user_id null, created_by set") << "{\"user_id\":null,\"created_by\":\"c\"}"
                                                      << "c";
        QTest::newRow("missing keys skipped") << "{\"uploaded_by\":\"up\",\"created_by\":\"c\"}"
                                              << "up";
        QTest::newRow("owner_user_id before uploaded_by")
            << "{\"user_id\":null,\"owner_user_id\":\"o\",\"uploaded_by\":\"up\"}"
            << "o";
        // Only null passes on to the next key; a blank value is the owner and then fails.
        QTest::newRow("blank user_id is taken") << "{\"user_id\":\"  \",\"created_by\":\"c\"}"
                                                << "";
        // A JSON number is turned into text, so 42 yields "42" rather than an empty owner.
        QTest::newRow("number as text") << "{\"user_id\":42}"
                                        << "42";
        QTest::newRow("all null")
            << "{\"user_id\":null,\"owner_user_id\":null,\"uploaded_by\":null,\"created_by\":null}"
            << "";
        // With no key present, the owner is empty; the intake later reports such rows as having no
        // owner.
        QTest::newRow("none") << "{}"
                              << "";
    }
    void ownerOf()
    {
        QFETCH(QString, row);
        QFETCH(QString, owner);
        QCOMPARE(PcAutoPendingGate::_ownerOf(parseObject(row.toUtf8().constData())), owner);
    }

    // The file name is the number padded to three digits, an underscore, and then the name with
    // each of the nine reserved characters replaced by '_'.
    void localFileName_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::newRow("reserved characters") << 1 << "a:b?.mov"
                                             << "tavlo/f/original_raw/x.mov"
                                             << "001_a_b_.mov";
        // Every reserved character, the slash and backslash included, becomes '_', so the name can
        // never point into another folder.
        QTest::newRow("all nine") << 12 << "<>:\"/\\|?*.mp4"
                                  << "k"
                                  << "012__________.mp4";
        // A name of only whitespace counts as blank, so the key's last path part is used, and its
        // spaces are kept.
        QTest::newRow("blank name uses the key's last part") << 7 << "  "
                                                             << "tavlo/f/original_raw/2024-05-01/가족 영상.mov"
                                                             << "007_가족 영상.mov";
        QTest::newRow("key without folders") << 3 << ""
                                             << "clip.mov"
                                             << "003_clip.mov";
        // Padding is a minimum width; 1234 keeps all four digits.
        QTest::newRow("four digits") << 1234 << "a.mov"
                                     << "k"
                                     << "1234_a.mov";
        // ".." is kept as part of one name; after the prefix it is the harmless "002_..".
        QTest::newRow("dot-dot stays one name") << 2 << ".."
                                                << "k"
                                                << "002_..";
    }
    void localFileName()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, file);
        QCOMPARE(PcAutoPendingGate::_localFileName(number, name, key), file);
    }

    void readRow_data()
    {
        QTest::addColumn<QString>("row");
        // The text fields are trimmed, and a missing or null value becomes an empty text. The
        // owner follows the _ownerOf order.
        QTest::addColumn<QStringList>("texts"); // id, family, original key, storage key, name, title, owner
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<QDateTime>("takenAt");
        // The expected value is built in UTC and then converted, so the comparison holds in any
        // time zone on the test machine.
        const QDateTime taken = QDateTime(QDate(2024, 5, 1), QTime(3, 4, 5), QTimeZone::utc()).toLocalTime();
        QTest::newRow("full row")
            << "{\"id\":\" i \",\"family_id\":\"f\",\"original_raw_key\":\" o \",\"storage_key\":\"s\","
               "\"original_raw_name\":\"n.mov\",\"title\":\" 제목 \",\"user_id\":\"u\","
               "\"pc_process_recipe\":{\"preset\":\"hd\"},\"taken_at\":\"2024-05-01T03:04:05Z\",\"extra\":1}"
            << QStringList{"i", "f", "o", "s", "n.mov", "제목", "u"} << "{\"preset\":\"hd\"}" << taken;
        // A recipe that is not an object, even a string holding JSON, becomes {}. An unparsable
        // taken_at gives an invalid QDateTime.
        QTest::newRow("nulls and odd recipe")
            << "{\"id\":\"i\",\"family_id\":null,\"original_raw_key\":\"o\",\"storage_key\":null,"
               "\"original_raw_name\":null,\"title\":null,\"created_by\":\"c\","
               "\"pc_process_recipe\":\"[1]\",\"taken_at\":\"not a date\"}"
            << QStringList{"i", "", "o", "", "", "", "c"} << "{}" << QDateTime();
        QTest::newRow("empty object") << "{}" << QStringList{"", "", "", "", "", "", ""} << "{}" << QDateTime();
        // Noon at +09:00 is the same instant as 03:04:05Z, so this case expects the same local
        // time as the full row.
        QTest::newRow("offset time to local")
            << "{\"taken_at\":\"2024-05-01T12:04:05+09:00\",\"pc_process_recipe\":null}"
            << QStringList{"", "", "", "", "", "", ""} << "{}" << taken;
    }
    void readRow()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, texts);
        QFETCH(QString, recipe);
        QFETCH(QDateTime, takenAt);
        const PcAutoPendingGate::ServerJobRow job = PcAutoPendingGate::_readRow(parseObject(row.toUtf8().constData()));
        QCOMPARE((QStringList{job.id, job.familyId, job.originalRawKey, job.storageKey, job.originalRawName, job.title,
                              job.ownerUserId}),
                 texts);
        // The recipe column is compared as an object; parseObject("{}") is the empty object the
        // odd and null recipes fall back to.
        QCOMPARE(job.pcProcessRecipe, parseObject(recipe.toUtf8().constData()));
        QCOMPARE(job.takenAt.isValid(), takenAt.isValid());
        if (takenAt.isValid()) {
            // QDateTime equality compares instants, so the time spec is asserted on its own to
            // prove the value was converted to local time.
            QCOMPARE(job.takenAt, takenAt);
            QCOMPARE(job.takenAt.timeSpec(), Qt::LocalTime);
        }
    }

    void downloadProgress_data()
    {
        // Progress is received / expected, 0 when the size is unknown (-1) or zero, and capped at
        // 1. For example, 250 of 1000 gives 0.25, and 1500 of 1000 gives 1.0.
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<double>("progress");
        QTest::newRow("unknown size") << qint64(500) << qint64(-1) << 0.0;
        QTest::newRow("zero size") << qint64(0) << qint64(0) << 0.0;
        QTest::newRow("start") << qint64(0) << qint64(1000) << 0.0;
        QTest::newRow("quarter") << qint64(250) << qint64(1000) << 0.25;
        QTest::newRow("done") << qint64(1000) << qint64(1000) << 1.0;
        QTest::newRow("more than expected") << qint64(1500) << qint64(1000) << 1.0;
    }
    void downloadProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, expected);
        QFETCH(double, progress);
        QCOMPARE(PcAutoPendingGate::_downloadProgress(received, expected), progress);
    }

    // ---- against the local cloud ----

    // Without a server key this PC is no processing server: nothing is ever claimed.
    void emptyKeyClaimsNothing_data()
    {
        // "missing" removes the setting; "blank" stores spaces, which the gate must treat as no
        // key.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("key");
        QTest::newRow("missing") << false << QString();
        QTest::newRow("blank") << true << QStringLiteral("   ");
    }
    void emptyKeyClaimsNothing()
    {
        QFETCH(bool, stored);
        QFETCH(QString, key);
        Server &s = server();
        if (stored)
            s.settings->setValue(PcBootDecision::kServerKeySetting, key);
        else
            s.settings->remove(PcBootDecision::kServerKeySetting);
        const QString objectKey = originalKey(QStringLiteral("clip.mov"));
        // The original exists, so a missing object cannot be why nothing is claimed.
        storeOriginal(objectKey, randomBytes(2048));
        startGate();
        waitUntilListening();
        // Restarts the fault log after the first check, so the claim count below covers only the
        // triggers that follow.
        setFaultRules(m_cloud.backendUrl(), {});
        clearSpies();

        // The insert and the title update each raise a realtime event, and the bus refresh is a
        // third trigger.
        const QJsonObject row = insertRow(pendingRow(objectKey));
        await(m_service->from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("title"), QStringLiteral("바뀐 제목")}})
                  .eq(QStringLiteral("id"), row.value(QStringLiteral("id")).toString())
                  .execute());
        PcPendingProcessBus::instance().notifyCloudRefresh();
        // Insert, update and the refresh signal.
        QTRY_VERIFY_WITH_TIMEOUT(m_scheduled->count() >= 3, 15000);
        waitUntilIdle();
        // Triggers that arrive together may be merged, so at least one skip is required, not
        // three.
        QVERIFY(m_skipped->count() >= 1);
        QCOMPARE(m_finished->count(), 0);
        QCOMPARE(rpcCalls(QStringLiteral("claim_next_pc_media_job")), 0);
        // The row was never touched by a claim; it is still pending for a PC that has a key.
        QCOMPARE(
            rowById(row.value(QStringLiteral("id")).toString()).value(QStringLiteral("pc_claim_status")).toString(),
            QStringLiteral("pending"));
        QVERIFY(!PcPendingProcessBus::instance().hasQueuedItems());
    }

    // Twenty row changes that arrive together fold into one claim.
    void burstOfEventsClaimsOnce()
    {
        Server &s = server();
        QJsonArray photos;
        for (int i = 0; i < 20; ++i) {
            // The rows are photos. The one claim the test expects finds nothing to take, which
            // gives {0, 0, 0}.
            photos.append(QJsonObject{
                {QStringLiteral("family_id"), s.familyId},
                {QStringLiteral("user_id"), s.adminId},
                {QStringLiteral("storage_key"), QStringLiteral("tavlo/%1/photo/%2.jpg").arg(s.familyId, newUuid())},
                {QStringLiteral("media_type"), QStringLiteral("photo")},
                {QStringLiteral("processing_source"), QStringLiteral("pc")}});
        }
        // Inserted before the gate starts, so these inserts are not among the events counted
        // below.
        await(m_service->from(QStringLiteral("media_items")).insert(photos).execute());
        startGate();
        waitUntilListening();
        setFaultRules(m_cloud.backendUrl(), {});
        clearSpies();

        // One statement: twenty UPDATE events back to back.
        const QJsonArray updated = await(m_service->from(QStringLiteral("media_items"))
                                             .update(QJsonObject{{QStringLiteral("title"), QStringLiteral("앨범")}})
                                             .eq(QStringLiteral("family_id"), s.familyId)
                                             .select(QStringLiteral("id"))
                                             .execute());
        QCOMPARE(updated.size(), 20);
        // Every event is announced as scheduled, yet the checks fold together: one checkFinished
        // and one claim RPC.
        QTRY_COMPARE_WITH_TIMEOUT(m_scheduled->count(), 20, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 15000);
        waitUntilIdle();
        QCOMPARE(m_finished->count(), 1);
        QCOMPARE(checkAt(*m_finished, 0), (Check{0, 0, 0}));
        QCOMPARE(m_skipped->count(), 0);
        QCOMPARE(rpcCalls(QStringLiteral("claim_next_pc_media_job")), 1);
    }

    // A claim answer may hold entries that are not rows; they are passed over.
    void nonObjectEntriesIgnored()
    {
        server();
        const QString key = originalKey(QStringLiteral("entry.mov"));
        const QByteArray bytes = randomBytes(4096);
        storeOriginal(key, bytes);
        startGate();
        waitUntilListening();
        clearSpies();

        const QJsonObject row = pendingRow(key);
        // The claim answer holds scalars, a null, a nested array containing the row, the row
        // itself and true. Only the top-level object counts as a claimed row.
        const QJsonArray answer{1, QStringLiteral("x"), QJsonValue(), QJsonArray{row}, row, true};
        // The rule has no count, so every claim after this gets the same 200 answer; the test
        // reads only the first finished check.
        setFaultRules(m_cloud.backendUrl(),
                      {QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/rpc/claim_next_pc_media_job")},
                                   {QStringLiteral("action"), QStringLiteral("status")},
                                   {QStringLiteral("status"), 200},
                                   {QStringLiteral("body"),
                                    QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}}});
        PcPendingProcessBus::instance().notifyCloudRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 15000);
        // The row was never inserted, but its original exists, so the download succeeds and
        // nothing is reported to finish_pc_media_job.
        QCOMPARE(checkAt(*m_finished, 0), (Check{1, 1, 0}));
        const QList<PcPendingProcessItem> items = PcPendingProcessBus::instance().takeAll();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().id, row.value(QStringLiteral("id")).toString());
        // The row is the fifth entry of the answer yet gets number 001, so numbering follows the
        // claimed rows, not positions in the answer.
        QCOMPARE(QFileInfo(items.first().file).fileName(), QStringLiteral("001_entry.mov"));
        QCOMPARE(m_notifications.first().second, QStringLiteral("1개 영상을 내려받아 처리합니다."));
        QCOMPARE(rpcCalls(QStringLiteral("finish_pc_media_job")), 0);
    }

    // Claimed rows become items on the bus: the file's name, the owner and every field of the row.
    void handOver_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("owner"); // "admin" or "worker"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("originalName");
        // When the row has a name, the item's title is that name without its extension, even over
        // an existing title, while the file name is sanitized.
        QTest::newRow("reserved characters in the name")
            << QStringLiteral("phone-1.mov")
            << QJsonObject{{QStringLiteral("original_raw_name"), QStringLiteral("a:b?.mov")},
                           {QStringLiteral("title"), QStringLiteral("older title")}}
            << QStringLiteral("001_a_b_.mov") << QStringLiteral("admin") << QStringLiteral("a:b?")
            << QStringLiteral("a:b?.mov");
        QTest::newRow("no name: the key's last part")
            << QStringLiteral("가족 여행.mov") << QJsonObject{{QStringLiteral("original_raw_name"), QJsonValue()}}
            << QStringLiteral("001_가족 여행.mov") << QStringLiteral("admin") << QStringLiteral("가족 여행")
            << QStringLiteral("가족 여행.mov");
        // With a blank name and a row title, the title is kept, and the key's last part serves as
        // both file name and original name.
        QTest::newRow("no name: the row's title")
            << QStringLiteral("phone-3.mov")
            << QJsonObject{{QStringLiteral("original_raw_name"), QStringLiteral("  ")},
                           {QStringLiteral("title"), QStringLiteral("할머니 생신")}}
            << QStringLiteral("001_phone-3.mov") << QStringLiteral("admin") << QStringLiteral("할머니 생신")
            << QStringLiteral("phone-3.mov");
        // "worker" is a placeholder; handOver swaps in the real worker id, which does not exist
        // when the data rows are built.
        QTest::newRow("owner from created_by")
            << QStringLiteral("phone-2.mov")
            << QJsonObject{{QStringLiteral("user_id"), QJsonValue()}, {QStringLiteral("created_by"), QStringLiteral("worker")}}
            << QStringLiteral("001_phone-2.mov") << QStringLiteral("worker") << QStringLiteral("phone-2")
            << QStringLiteral("phone-2.mov");
    }
    void handOver()
    {
        QFETCH(QString, objectName);
        QFETCH(QJsonObject, changes);
        QFETCH(QString, fileName);
        QFETCH(QString, owner);
        QFETCH(QString, title);
        QFETCH(QString, originalName);
        Server &s = server();
        // The expected owner is resolved here because the ids exist only after server() runs.
        const QString ownerId = owner == QLatin1String("admin") ? s.adminId : s.workerId;
        if (changes.value(QStringLiteral("created_by")) == QJsonValue(QStringLiteral("worker")))
            changes.insert(QStringLiteral("created_by"), s.workerId);
        const QString key = originalKey(objectName);
        // 70000 bytes is larger than a single small read, so the file comparison below checks the
        // whole stream, not just a first chunk.
        const QByteArray bytes = randomBytes(70000);
        storeOriginal(key, bytes);
        const QJsonObject recipe{{QStringLiteral("preset"), QStringLiteral("hd")},
                                 {QStringLiteral("trim"), QJsonObject{{QStringLiteral("start"), 0.5}}}};
        changes.insert(QStringLiteral("pc_process_recipe"), recipe);
        changes.insert(QStringLiteral("taken_at"), QStringLiteral("2024-05-01T03:04:05Z"));
        // The row exists before the gate starts, so the gate's first check claims it without any
        // realtime event.
        const QJsonObject row = insertRow(pendingRow(key, changes));
        const QString id = row.value(QStringLiteral("id")).toString();

        startGate();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 15000);
        QCOMPARE(checkAt(*m_finished, 0), (Check{1, 1, 0}));

        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // Handing over sets the bus's processing flag, which is the same flag
        // workspaceBusyHoldsClaims shows holding further claims.
        QVERIFY(bus.processing());
        const QList<PcPendingProcessItem> items = bus.takeAll();
        QCOMPARE(items.size(), 1);
        const PcPendingProcessItem &item = items.first();
        const QFileInfo file(item.file);
        QCOMPARE(file.fileName(), fileName);
        // Each batch gets its own tavlo_pc_server_* folder, directly inside the tempDir from the
        // options.
        QVERIFY2(file.dir().dirName().startsWith(QStringLiteral("tavlo_pc_server_")), qPrintable(item.file));
        QCOMPARE(QDir(file.dir().absolutePath() + QStringLiteral("/..")).canonicalPath(),
                 QDir(s.temp->path()).canonicalPath());
        QFile downloaded(item.file);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        // The local copy must match the stored original byte for byte.
        QCOMPARE(downloaded.readAll(), bytes);
        QCOMPARE(item.id, id);
        QCOMPARE(item.originalRawKey, key);
        QCOMPARE(item.storageKey, row.value(QStringLiteral("storage_key")).toString());
        QCOMPARE(item.familyId, s.familyId);
        QCOMPARE(item.serverKey, s.serverKey);
        QCOMPARE(item.ownerUserId, ownerId);
        QCOMPARE(item.pcProcessRecipe, recipe);
        // Equal as an instant to 03:04:05Z, while the next line requires the value to be held in
        // local time.
        QCOMPARE(item.takenAt, QDateTime(QDate(2024, 5, 1), QTime(3, 4, 5), QTimeZone::utc()));
        QCOMPARE(item.takenAt.timeSpec(), Qt::LocalTime);
        // The title and name the processed row keeps are the phone's, not the numbered local name.
        QCOMPARE(item.title, title);
        QCOMPARE(item.originalRawName, originalName);
        // Only this user can reach the family's original on disk.
        // Owner, group and others (the "user" bits mirror the owner's for the file's owner).
        const QFileDevice::Permissions modeBits = QFileDevice::Permissions(0x7077);
        // The folder's mode allows only owner read, write and execute, and the file only owner
        // read and write.
        QCOMPARE(QFileInfo(file.dir().absolutePath()).permissions() & modeBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(file.permissions() & modeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const QJsonObject claimed = rowById(id);
        // Claiming marks the row claimed with this PC's server key, which is how another PC or a
        // manual release can tell who holds it.
        QCOMPARE(claimed.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("claimed"));
        QCOMPARE(claimed.value(QStringLiteral("pc_claimed_by")).toString(), s.serverKey);
        // Exactly two notifications, in order: one when the work is found and one when the
        // downloads finish.
        QCOMPARE(m_notifications,
                 (QList<QPair<QString, QString>>{
                     {QStringLiteral("TA:VLO 서버 작업 감지"), QStringLiteral("1개 영상을 내려받아 처리합니다.")},
                     {QStringLiteral("TA:VLO 다운로드 완료"),
                      QStringLiteral("원본 1개 다운로드 완료 · 압축을 시작합니다.")}}));
        // After the hand-over, the overlay counts the files waiting for compression: none done,
        // one in total, progress 0.
        const PcTaskOverlayState overlay = bus.current();
        QVERIFY(overlay.visible);
        QCOMPARE(overlay.title, QStringLiteral("PC 서버 자동 처리 중"));
        QCOMPARE(overlay.stage, std::optional<QString>(QStringLiteral("압축 준비")));
        QCOMPARE(overlay.message, QStringLiteral("원본 1개 다운로드 완료 · 압축과 피드 생성을 시작합니다."));
        QCOMPARE(overlay.done, 0);
        QCOMPARE(overlay.total, 1);
        QCOMPARE(overlay.progress, std::optional<double>(0.0));
    }

    // A batch folder from an earlier run (a failed job's original in it) is gone a day later, when the
    // intake starts; younger ones stay for now.
    void oldBatchFoldersRemovedAtStart()
    {
        Server &s = server();
        // Folder names carry a time in milliseconds since the epoch. One folder is 25 hours old
        // and one 2 hours old; the tests pin only that the cutoff lies between the two.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 hour = 3600 * 1000;
        const QDir temp(s.temp->path());
        const QString old = temp.filePath(QStringLiteral("tavlo_pc_server_") + QString::number(now - 25 * hour));
        const QString young = temp.filePath(QStringLiteral("tavlo_pc_server_") + QString::number(now - 2 * hour));
        for (const QString &folder : {old, young}) {
            QVERIFY(QDir().mkpath(folder));
            // A file inside each folder shows that removal takes the whole folder, contents
            // included.
            QFile original(QDir(folder).filePath(QStringLiteral("001_IMG_0042.MOV")));
            QVERIFY(original.open(QIODevice::WriteOnly));
            original.write("phone original");
        }
        PcLog::Capture log;

        startGate();
        // Checked right after start() with no waiting, so the old folders are removed
        // synchronously during start.
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(QDir(young).filePath(QStringLiteral("001_IMG_0042.MOV"))));
        QVERIFY(log.contains(QStringLiteral("SERVER OLD BATCH FOLDERS REMOVED: 1")));
        // Lets the first check finish before cleanup destroys the gate.
        waitUntilListening();
    }

    // One broken row in a batch of three: two files go on, the broken job is reported at once.
    void batchWithOneFailedDownload()
    {
        server();
        const QString batch = QStringLiteral("batch-") + newUuid();
        QList<QString> keys{originalKey(QStringLiteral("one.mov")), originalKey(QStringLiteral("two.mov")),
                            originalKey(QStringLiteral("three.mov"))};
        // The second key is never stored, so its download fails with 404 while the first and third
        // succeed.
        storeOriginal(keys.at(0), randomBytes(3000));
        storeOriginal(keys.at(2), randomBytes(5000));
        QStringList ids;
        for (const QString &key : keys)
            ids.append(insertRow(pendingRow(key, {{QStringLiteral("upload_batch_id"), batch}}))
                           .value(QStringLiteral("id"))
                           .toString());
        PcLog::Capture log;

        startGate();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 15000);
        QCOMPARE(checkAt(*m_finished, 0), (Check{3, 2, 1}));

        const QString error = QStringLiteral("download HTTP 404 / ") + keys.at(1);
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        const QList<PcPendingProcessItem> items = bus.takeAll();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).id, ids.at(0));
        QCOMPARE(items.at(1).id, ids.at(2));
        // Numbers follow each row's place in the batch, so the failed second row leaves a gap: 001
        // and 003.
        QCOMPARE(QFileInfo(items.at(0).file).fileName(), QStringLiteral("001_one.mov"));
        QCOMPARE(QFileInfo(items.at(1).file).fileName(), QStringLiteral("003_three.mov"));
        const QString folder = QFileInfo(items.at(0).file).dir().dirName();
        // Only the two downloaded files are on disk; nothing of the failed row remains in the
        // batch folder.
        QCOMPARE(batchFiles(),
                 (QStringList{folder + QStringLiteral("/001_one.mov"), folder + QStringLiteral("/003_three.mov")}));

        const QJsonObject failed = rowById(ids.at(1));
        // The failure is reported at once: the error text is kept, the attempt is counted, and the
        // row goes back to pending for another try.
        QCOMPARE(failed.value(QStringLiteral("pc_last_error")).toString(), error);
        QCOMPARE(failed.value(QStringLiteral("pc_attempt_count")).toInt(), 1);
        QCOMPARE(failed.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));
        // The rows that were downloaded stay claimed, since they now belong to the workspace run.
        for (const int held : {0, 2})
            QCOMPARE(rowById(ids.at(held)).value(QStringLiteral("pc_claim_status")).toString(),
                     QStringLiteral("claimed"));
        QVERIFY(
            log.contains(QStringLiteral("SERVER PENDING DOWNLOAD FAIL [") + ids.at(1) + QStringLiteral("]: ") + error));
        QCOMPARE(m_notifications.first().second, QStringLiteral("3개 영상을 내려받아 처리합니다."));
        // The finish notification and the overlay count only the successful downloads, two of
        // three.
        QCOMPARE(m_notifications.last().second, QStringLiteral("원본 2개 다운로드 완료 · 압축을 시작합니다."));
        QCOMPARE(bus.current().message, QStringLiteral("원본 2개 다운로드 완료 · 압축과 피드 생성을 시작합니다."));
        QCOMPARE(bus.current().total, 2);
    }

    // The ways a row fails, as the backend records them: the job keeps the error and, after its
    // last attempt, ends failed (each failed batch is followed by another check).
    void failedRowsAreReported_data()
    {
        QTest::addColumn<QString>("kind");
        // Each kind breaks one row in its own way; the expected error is what the database must
        // hold after the last attempt.
        QTest::addColumn<QString>("error"); // %1: the original's key
        QTest::newRow("object missing") << "missing"
                                        << "download HTTP 404 / %1";
        QTest::newRow("storage key missing") << "no storage key"
                                             << "서버 작업 필수값 누락";
        QTest::newRow("no owner") << "no owner"
                                  << "ownerUserId empty · 원래 업로더 ID가 없습니다.";
    }
    void failedRowsAreReported()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        server();
        const QString key = originalKey(QStringLiteral("broken.mov"));
        QJsonObject changes;
        // For every kind except "missing", the original exists, so the failure comes only from the
        // changed column.
        if (kind != QLatin1String("missing"))
            storeOriginal(key, randomBytes(2000));
        if (kind == QLatin1String("no storage key"))
            changes.insert(QStringLiteral("storage_key"), QJsonValue());
        if (kind == QLatin1String("no owner")) {
            // Both owner columns are nulled, so no fallback in the _ownerOf order is left.
            changes.insert(QStringLiteral("user_id"), QJsonValue());
            changes.insert(QStringLiteral("created_by"), QJsonValue());
        }
        const QString id = insertRow(pendingRow(key, changes)).value(QStringLiteral("id")).toString();
        if (error.contains(QLatin1String("%1")))
            error = error.arg(key);

        startGate();
        // Waits up to 30 s: each failed batch schedules another check, and the row is claimed
        // again until its third attempt ends it as failed.
        QTRY_COMPARE_WITH_TIMEOUT(rowById(id).value(QStringLiteral("pc_claim_status")).toString(),
                                  QStringLiteral("failed"), 30000);
        const QJsonObject row = rowById(id);
        QCOMPARE(row.value(QStringLiteral("pc_attempt_count")).toInt(), 3);
        QCOMPARE(row.value(QStringLiteral("pc_last_error")).toString(), error);
        waitUntilIdle();
        QVERIFY(!PcPendingProcessBus::instance().hasQueuedItems());
        // After three failed attempts, no file of the job remains in any batch folder.
        QCOMPARE(batchFiles(), QStringList());
    }

    // A batch where every row failed: the failure overlay stays, and without any other trigger a new
    // check follows. The rows are not in the database, so their reports fail and are only logged.
    void everyRowFailedSchedulesAnotherCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shownError"); // %1: the original's key
        QTest::newRow("object missing") << "missing"
                                        << "download HTTP 404 / %1";
        QTest::newRow("required value missing") << "no family"
                                                << "원본 다운로드에 실패했습니다.";
        QTest::newRow("no owner") << "no owner"
                                  << "ownerUserId empty · 원래 업로더 ID가 없습니다.";
    }
    void everyRowFailedSchedulesAnotherCheck()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shownError);
        server();
        const QString key = originalKey(QStringLiteral("gone.mov"));
        // Built but never inserted; the gate sees it only through the fault rule, so reports about
        // it reach no row.
        QJsonObject row = pendingRow(key);
        if (kind != QLatin1String("missing"))
            storeOriginal(key, randomBytes(2000));
        if (kind == QLatin1String("no family"))
            row.insert(QStringLiteral("family_id"), QStringLiteral("  "));
        if (kind == QLatin1String("no owner"))
            row.insert(QStringLiteral("user_id"), QJsonValue());
        const QString id = row.value(QStringLiteral("id")).toString();
        if (shownError.contains(QLatin1String("%1")))
            shownError = shownError.arg(key);

        startGate();
        waitUntilListening();
        clearSpies();
        // The log is captured only after the first check, so its lines come from the three checks
        // this test triggers.
        PcLog::Capture log;
        // The next two claims answer the broken row; the third asks the database, which has nothing.
        setFaultRules(
            m_cloud.backendUrl(),
            {QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/rpc/claim_next_pc_media_job")},
                         {QStringLiteral("action"), QStringLiteral("status")},
                         {QStringLiteral("status"), 200},
                         {QStringLiteral("count"), 2},
                         {QStringLiteral("body"),
                          QString::fromUtf8(QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact))}}});
        PcPendingProcessBus::instance().notifyCloudRefresh();
        // Two failed batches, each followed by its own check, then one empty check: three finishes
        // in all.
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 3, 15000);
        waitUntilIdle();
        QCOMPARE(m_finished->count(), 3);
        // Each failed batch claimed one row, downloaded none and failed one.
        QCOMPARE(checkAt(*m_finished, 0), (Check{1, 0, 1}));
        QCOMPARE(checkAt(*m_finished, 1), (Check{1, 0, 1}));
        QCOMPARE(checkAt(*m_finished, 2), (Check{0, 0, 0}));
        // The refresh and the two checks after the failed batches.
        QCOMPARE(m_scheduled->count(), 3);
        // All three checks reached the claim RPC; the first two got the fault answer, and the
        // third got the empty database answer.
        QCOMPARE(rpcCalls(QStringLiteral("claim_next_pc_media_job")), 3);

        // The empty third check does not replace the failure overlay, so the failure stays visible
        // to the user.
        const PcTaskOverlayState overlay = PcPendingProcessBus::instance().current();
        QVERIFY(overlay.visible);
        QCOMPARE(overlay.title, QStringLiteral("PC 서버 자동 처리 실패"));
        QCOMPARE(overlay.stage, std::optional<QString>(QStringLiteral("오류 확인 필요")));
        QCOMPARE(overlay.message, QStringLiteral("원본 다운로드 실패 · 전체 1개 · 실패 1개\n") + shownError);
        QCOMPARE(overlay.done, 0);
        QCOMPARE(overlay.total, 1);
        // A failed batch shows full progress with nothing done.
        QCOMPARE(overlay.progress, std::optional<double>(1.0));
        QVERIFY(log.contains(QStringLiteral("SERVER BATCH DOWNLOAD FAIL · 전체 1개 · 실패 1개")));
        // Without a family, no per-row download failure line is required; the report to the
        // backend is still attempted by id and logged when it fails.
        if (kind == QLatin1String("no family")) {
            // A row without its family is reported by id all the same.
            QVERIFY(log.contains(QStringLiteral("REPORT DOWNLOAD FAILURE FAIL [") + id + QStringLiteral("]: ")));
        } else {
            QVERIFY(log.contains(QStringLiteral("SERVER PENDING DOWNLOAD FAIL [") + id + QStringLiteral("]: ") +
                                 shownError));
            QVERIFY(log.contains(QStringLiteral("REPORT DOWNLOAD FAILURE FAIL [") + id + QStringLiteral("]: ")));
        }
        // One finish call per failed batch. Both fail because the row is absent, and these
        // failures show up only in the log lines checked above.
        QCOMPARE(rpcCalls(QStringLiteral("finish_pc_media_job")), 2);
        QCOMPARE(batchFiles(), QStringList());
        // Only two notifications over all three checks.
        QCOMPARE(m_notifications.size(), 2);
        QVERIFY(!PcPendingProcessBus::instance().hasQueuedItems());
    }

    // While the workspace has work (its flag set or items still queued) no new batch is claimed.
    void workspaceBusyHoldsClaims_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("processing flag") << false;
        QTest::newRow("queued items") << true;
    }
    void workspaceBusyHoldsClaims()
    {
        QFETCH(bool, queued);
        server();
        startGate();
        waitUntilListening();
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // The queued case enqueues one item and clears the flag, so only the queue keeps the
        // workspace busy; the other case sets only the flag.
        if (queued) {
            PcPendingProcessItem earlier;
            earlier.id = newUuid();
            bus.enqueue({earlier});
            bus.setProcessing(false);
        } else {
            bus.setProcessing(true);
        }
        // The busy state is set before the fault log restarts, so only claims that follow are
        // counted.
        setFaultRules(m_cloud.backendUrl(), {});
        clearSpies();

        const QString key = originalKey(QStringLiteral("next.mov"));
        storeOriginal(key, randomBytes(4000));
        const QString id = insertRow(pendingRow(key)).value(QStringLiteral("id")).toString();
        // The insert and the update raise two row events, so at least two checks are scheduled.
        await(m_service->from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("title"), QStringLiteral("다음 영상")}})
                  .eq(QStringLiteral("id"), id)
                  .execute());
        QTRY_VERIFY_WITH_TIMEOUT(m_scheduled->count() >= 2, 15000);
        waitUntilIdle();
        QVERIFY(m_skipped->count() >= 1);
        QCOMPARE(m_finished->count(), 0);
        // No claim was even attempted while busy, and the row stays pending.
        QCOMPARE(rpcCalls(QStringLiteral("claim_next_pc_media_job")), 0);
        QCOMPARE(rowById(id).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));

        // The workspace's run ends: its refresh signal brings the next batch.
        bus.takeAll();
        bus.setProcessing(false);
        bus.notifyCloudRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 15000);
        QCOMPARE(checkAt(*m_finished, 0), (Check{1, 1, 0}));
        const QList<PcPendingProcessItem> items = bus.takeAll();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().id, id);
    }

    // The overlay follows the download: preparing, the current file with its progress, done.
    void overlayDuringDownload()
    {
        server();
        const QString key = originalKey(QStringLiteral("big.mov"));
        // 4 MiB gives the transfer room to report progress more than once.
        storeOriginal(key, randomBytes(4 << 20));
        insertRow(pendingRow(key, {{QStringLiteral("title"), QStringLiteral("거실 영상")}}));
        QList<PcTaskOverlayState> states;
        // The connection ends with this local object, so the lambda that captures states by
        // reference is never called after the test returns.
        QObject context;
        connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::taskOverlayChanges, &context,
                [&states](const PcTaskOverlayState &state) {
                    // Only visible states are kept; hidden overlay updates are left out of the
                    // sequence checked below.
                    if (state.visible)
                        states.append(state);
                });

        startGate();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 30000);
        QCOMPARE(checkAt(*m_finished, 0), (Check{1, 1, 0}));
        // The last state must be the hand-over overlay before the sequence is checked.
        QTRY_VERIFY(!states.isEmpty() && states.last().title == QStringLiteral("PC 서버 자동 처리 중"));

        const QString preparing = QStringLiteral("PC 서버 자동 처리 준비 중");
        // The expected sequence is preparing, the progress states, the done state, then the
        // hand-over.
        QVERIFY(states.size() >= 4);
        const PcTaskOverlayState &first = states.first();
        QCOMPARE(first.title, preparing);
        QCOMPARE(first.stage, std::optional<QString>(QStringLiteral("원본 다운로드 준비")));
        QCOMPARE(first.message, QStringLiteral("같은 업로드 묶음 1개를 찾았어요."));
        QCOMPARE(first.done, 0);
        QCOMPARE(first.total, 1);
        QCOMPARE(first.progress, std::optional<double>(0.0));

        const QString downloading = QStringLiteral("원본 다운로드 중 · 1 / 1\n거실 영상");
        QList<double> progress;
        // mid(1, size - 3) skips the first state and the last two (the done state and the
        // hand-over), leaving only the progress states.
        for (const PcTaskOverlayState &state : std::as_const(states).mid(1, states.size() - 3)) {
            QCOMPARE(state.title, preparing);
            QCOMPARE(state.stage, std::optional<QString>(QStringLiteral("현재 파일 다운로드")));
            QCOMPARE(state.message, downloading);
            QCOMPARE(state.done, 0);
            QCOMPARE(state.total, 1);
            // value_or(-1) turns a missing progress into a value that would fail the range check
            // below.
            progress.append(state.progress.value_or(-1));
        }
        // The first progress state comes before any byte arrives, so it reads 0.
        QCOMPARE(progress.first(), 0.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // Republished from the transfer's progress: received / expected, reaching 1 with the last byte.
        // (How many values lie between depends on how fast the bytes arrive.)
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        QVERIFY(std::all_of(progress.begin(), progress.end(), [](double p) { return p >= 0 && p <= 1; }));
        QCOMPARE(progress.last(), 1.0);

        // The state just before the hand-over reports the file finished: one of one done, progress
        // 1.
        const PcTaskOverlayState &done = states.at(states.size() - 2);
        QCOMPARE(done.title, preparing);
        QCOMPARE(done.stage, std::optional<QString>(QStringLiteral("현재 파일 다운로드")));
        QCOMPARE(done.message, QStringLiteral("원본 다운로드 완료 · 1 / 1\n거실 영상"));
        QCOMPARE(done.done, 1);
        QCOMPARE(done.total, 1);
        QCOMPARE(done.progress, std::optional<double>(1.0));
    }

    // Removing the gate in the middle of a download stops the batch: nothing is handed over or
    // reported, and the job stays claimed for a manual release.
    void stopDuringDownload()
    {
        server();
        const QString key = originalKey(QStringLiteral("long.mov"));
        // A 1 MiB original, held back by the stall rule on /worker/media, keeps the download
        // running long enough to stop it.
        storeOriginal(key, randomBytes(1 << 20));
        const QString id = insertRow(pendingRow(key)).value(QStringLiteral("id")).toString();
        setFaultRules(m_cloud.backendUrl(), {QJsonObject{{QStringLiteral("path"), QStringLiteral("/worker/media")},
                                                         {QStringLiteral("action"), QStringLiteral("stall")},
                                                         {QStringLiteral("stallMs"), 8000}}});
        startGate();
        // Waits until the overlay shows the current-file download stage, so the batch is
        // mid-transfer when stop() is called.
        QTRY_VERIFY_WITH_TIMEOUT(PcPendingProcessBus::instance().current().stage ==
                                     std::optional<QString>(QStringLiteral("현재 파일 다운로드")),
                                 15000);
        QVERIFY(m_gate->checking());
        // stop() takes effect at once: the check ends, the gate is no longer started, and its
        // realtime channel is dropped.
        m_gate->stop();
        QVERIFY(!m_gate->checking());
        QVERIFY(!m_gate->isStarted());
        QVERIFY(m_gate->realtimeChannel() == nullptr);
        m_gate.reset();
        // Runs queued events after the gate is gone, so any late signal or hand-over would show in
        // the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(m_finished->count(), 0);
        QVERIFY(!PcPendingProcessBus::instance().hasQueuedItems());
        QCOMPARE(rpcCalls(QStringLiteral("finish_pc_media_job")), 0);
        // The row was claimed before the download and is neither handed over nor reported, so it
        // stays claimed.
        QCOMPARE(rowById(id).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("claimed"));
    }
};

// A GUI-less main, since the tests need only an event loop and no widgets.
QTEST_GUILESS_MAIN(TestPcAutoPendingGate)
#include "test_pc_auto_pending_gate.moc"
