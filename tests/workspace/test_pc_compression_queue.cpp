/*
 * Tests the PC compression queue in two ways: static helpers are called directly on hand-made
 * MediaJob values, and whole runs go against a local cloud with real FFmpeg encoding. claimedItems
 * builds phone-side work the way the backend holds it: it uploads the originals, inserts pending
 * media_items rows, claims them for a pc_servers key and downloads them again. The resulting items
 * reach the queue through the PcPendingProcessBus singleton, either pulled with
 * _consumePendingProcessQueue or taken by auto-consume. initTestCase swaps the desktop notifier's
 * sink so that notices collect in m_notices, and cleanupTestCase puts the old sink back. init
 * resets the shared bus and clears the notices before each test, so the counts checked in a test
 * come from that test alone.
 */
#include "backend/backend_client.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_value_reader.h"
#include "pipeline/pc_upload_api.h"
#include "workspace/pc_compression_queue.h"
#include "workspace/pc_pending_process_bus.h"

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
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

// Lets ExportPreset be held in a QVariant.
Q_DECLARE_METATYPE(ExportPreset)

namespace {

// One desktop notice caught by the test sink.
struct Notice
{
    QString title;
    QString body;
};

// One original a phone left pending for a processing PC.
struct PhoneOriginal
{
    QString localFile;
    QString name; // file name of the original, e.g. "IMG_1.mov"
    // Decides in claimedItems whether the row's storage key is the original's own key or a raw
    // .mp4 key.
    bool photo = false;
    // Stored as the row's pc_process_recipe and read back into the claimed item.
    QJsonObject recipe;
    QString takenAt; // ISO text or ""
};

} // namespace

// The compression queue: its pure rules, and whole runs against the local cloud with real FFmpeg.
class TestPcCompressionQueue : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    // Signed-in user's client: it inserts the rows and calls the claim RPC.
    std::unique_ptr<BackendClient> m_client;
    // Service client, used to read rows and to insert pc_servers rows.
    std::unique_ptr<BackendClient> m_service;
    // Uploads and downloads storage objects through the cloud's worker URL.
    std::unique_ptr<PcUploadApi> m_api;
    QTemporaryDir m_media;
    QTemporaryDir m_temp;
    QString m_userId;
    // Passed to every queue as its workspace family; served families are separate, so rows counted
    // here show which family a job landed in.
    QString m_pcFamily; // the signed-in account's own family
    QString m_clip;     // 1 s video with sound
    QString m_photo;
    QString m_corrupt;
    // Filled by the sink set in initTestCase and cleared in init.
    QList<Notice> m_notices;
    // Sink in place before initTestCase; cleanupTestCase restores it.
    PcDesktopNotifier::Sink m_previousSink;

    // A family served by a processing PC of its own; answers the PC's server key.
    QString newServedFamily(QString *familyId)
    {
        *familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("서버 가족"));
        // The millisecond time plus a random number below 2^30 in hex makes each server key
        // unique, so claims in one test never pick up another test's rows.
        const QString key = QStringLiteral("pc_server_test_%1_%2")
                                .arg(QDateTime::currentMSecsSinceEpoch())
                                .arg(QRandomGenerator::global()->bounded(1 << 30), 0, 16);
        // An enabled, idle worker server bound to the family; the claim RPC below works with this
        // key.
        insertOne(*m_service, QStringLiteral("pc_servers"),
                  {{QStringLiteral("server_key"), key},
                   {QStringLiteral("server_name"), QStringLiteral("test pc")},
                   {QStringLiteral("family_id"), *familyId},
                   {QStringLiteral("enabled"), true},
                   {QStringLiteral("status"), QStringLiteral("idle")},
                   {QStringLiteral("server_role"), QStringLiteral("worker")}});
        return key;
    }

    // Stores the originals and their pending rows, claims them for serverKey and downloads them
    // into a batch folder as the intake does; answers the bus items in claim order.
    QList<PcPendingProcessItem> claimedItems(const QString &familyId, const QString &serverKey,
                                             const QList<PhoneOriginal> &originals)
    {
        // One batch id for all rows of this call; it also names the download folder.
        const QString batch = QStringLiteral("batch-%1").arg(QDateTime::currentMSecsSinceEpoch());
        for (const PhoneOriginal &original : originals) {
            const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
            // Joins the original's base name with a millisecond stamp, so two calls with the same
            // file name still get different storage keys.
            const QString base = QFileInfo(original.name).completeBaseName() + QLatin1Char('_') + stamp;
            const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2.%3")
                                            .arg(familyId, base, QFileInfo(original.name).suffix());
            await(m_api->uploadFile(original.localFile, originalKey));
            // A photo's storage key is its original key. A video gets a raw .mp4 key with the same
            // family and base name.
            QJsonObject row = pendingMediaRow(
                familyId, m_userId,
                original.photo ? originalKey : QStringLiteral("tavlo/%1/raw/2024-05-01/%2.mp4").arg(familyId, base),
                originalKey, !original.photo);
            row.insert(QStringLiteral("title"), QFileInfo(original.name).completeBaseName());
            row.insert(QStringLiteral("original_raw_name"), original.name);
            row.insert(QStringLiteral("original_raw_bytes"), QFileInfo(original.localFile).size());
            row.insert(QStringLiteral("upload_batch_id"), batch);
            row.insert(QStringLiteral("pc_process_recipe"), original.recipe);
            // taken_at is only set when the original gives one.
            if (!original.takenAt.isEmpty())
                row.insert(QStringLiteral("taken_at"), original.takenAt);
            // Inserted as the signed-in user, who becomes the row's user_id owner.
            insertOne(*m_client, QStringLiteral("media_items"), row);
        }
        // A single RPC call is expected to claim all the rows just inserted. Any other count
        // throws PcError, which fails the calling test.
        const QJsonArray claimed =
            await(m_client->rpc(QStringLiteral("claim_next_pc_media_job"),
                                {{QStringLiteral("p_server_key"), serverKey}}))
                .toArray();
        if (claimed.size() != originals.size())
            throw PcError(QStringLiteral("claimed %1 of %2 jobs").arg(claimed.size()).arg(originals.size()));

        // Items are built from the claimed rows and not from the input list, so their order is the
        // claim order. Each original is downloaded under its original_raw_name into the batch
        // folder.
        const QString folder = m_temp.filePath(batch);
        QDir().mkpath(folder);
        QList<PcPendingProcessItem> items;
        for (const QJsonValue &value : claimed) {
            const QJsonObject row = value.toObject();
            PcPendingProcessItem item;
            item.id = row.value(QStringLiteral("id")).toString();
            item.file = QDir(folder).filePath(row.value(QStringLiteral("original_raw_name")).toString());
            item.originalRawKey = row.value(QStringLiteral("original_raw_key")).toString();
            item.storageKey = row.value(QStringLiteral("storage_key")).toString();
            item.familyId = row.value(QStringLiteral("family_id")).toString();
            item.serverKey = serverKey;
            item.ownerUserId = row.value(QStringLiteral("user_id")).toString();
            item.pcProcessRecipe = row.value(QStringLiteral("pc_process_recipe")).toObject();
            // taken_at is converted to local time only when it reads as a date; otherwise takenAt
            // stays unset.
            if (const auto taken = PcValueReader::asDate(row.value(QStringLiteral("taken_at"))))
                item.takenAt = taken->toLocalTime();
            await(m_api->downloadFile(item.file, item.originalRawKey));
            items.append(item);
        }
        return items;
    }

    // single() expects exactly one matching row.
    QJsonObject row(const QString &table, const QString &column, const QString &value)
    {
        return await(m_service->from(table).select().eq(column, value).single());
    }

    qsizetype rowCountOfFamily(const QString &familyId)
    {
        return await(m_service->from(QStringLiteral("media_items"))
                         .select(QStringLiteral("id"))
                         .eq(QStringLiteral("family_id"), familyId)
                         .execute())
            .size();
    }

    // Every queue made here works under m_temp and encodes at 720p.
    std::unique_ptr<PcCompressionQueue> newQueue(const QString &familyId)
    {
        auto queue = std::make_unique<PcCompressionQueue>(*m_client, m_cloud.workerUrl(), familyId, m_temp.path());
        PcWorkspaceEditSettings settings;
        settings.preset = ExportPreset::p720; // small outputs keep the suite quick
        queue->setEditSettings(settings);
        return queue;
    }

    // Looks through every recorded overlay emission for a state with this exact title and message.
    static bool overlaySeen(const QSignalSpy &spy, const QString &title, const QString &message)
    {
        for (const QList<QVariant> &arguments : spy) {
            const auto state = arguments.at(0).value<PcTaskOverlayState>();
            if (state.title == title && state.message == message)
                return true;
        }
        return false;
    }

    // The bus is a process-wide singleton. Resetting it and then handling posted events keeps a
    // previous test's items and signals out of the next test.
    static void drainBus()
    {
        WorkspaceTestSupport::resetPendingBus();
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        // Both directories must exist before clips and queue folders are written into them.
        QVERIFY(m_media.isValid());
        QVERIFY(m_temp.isValid());
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_client = makeClient(m_cloud);
        m_service = makeServiceClient(m_cloud);
        // This user id becomes the owner of the pending rows that claimedItems inserts.
        m_userId = signUpNewUser(*m_client, QStringLiteral("queue")).user.id;
        m_pcFamily = newFamilyWithOwnerRow(*m_client, QStringLiteral("PC 가족"));
        m_api = std::make_unique<PcUploadApi>(m_cloud.workerUrl());

        // One video, one photo and one corrupt file serve as sources for all tests; tests copy
        // them when they need distinct names.
        m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(PipelineTestMedia::makeVideo(m_clip, 160, 120, 1.0, true, 15));
        m_photo = m_media.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(PipelineTestMedia::makePhoto(m_photo, 320, 240));
        m_corrupt = m_media.filePath(QStringLiteral("corrupt.mp4"));
        QVERIFY(PipelineTestMedia::writeFile(m_corrupt, PipelineTestMedia::corruptBytes()));

        // setSink returns the sink it replaces, which is kept for cleanupTestCase.
        m_previousSink = PcDesktopNotifier::setSink(
            [this](const QString &title, const QString &body) { m_notices.append({title, body}); });
    }

    void cleanupTestCase() { PcDesktopNotifier::setSink(m_previousSink); }

    void init()
    {
        drainBus();
        m_notices.clear();
    }

    // ---- pure rules (rates, FFmpeg arguments and progress lines: test_compression_rules) ----

    void phoneQueueFlag()
    {
        // A job made from a pending item, even an empty one, counts as a phone job.
        MediaJob phone = MediaJob::fromPendingItem(PcPendingProcessItem{});
        const MediaJob local = MediaJob::fromFile(QStringLiteral("/v/a.mp4"));
        // The queue counts as a phone auto-queue only when it is non-empty and every job came from
        // a pending item: an empty list gives false, all phone gives true, and a mix gives false.
        QVERIFY(!PcCompressionQueue::_isPhoneAutoQueue({}));
        QVERIFY(PcCompressionQueue::_isPhoneAutoQueue({phone, phone}));
        QVERIFY(!PcCompressionQueue::_isPhoneAutoQueue({phone, local}));
    }

    // Phone jobs lose both files because the source is a downloaded original. When output and
    // source are one file, only a phone job deletes it.
    void cleanupAfterSuccess_data()
    {
        QTest::addColumn<bool>("fromPhone");
        QTest::addColumn<bool>("outputIsSource");
        QTest::addColumn<bool>("sourceKept");
        QTest::addColumn<bool>("outputKept");
        QTest::newRow("local video: output deleted, source kept") << false << false << true << false;
        QTest::newRow("phone video: both deleted") << true << false << false << false;
        QTest::newRow("phone photo: the downloaded original deleted") << true << true << false << false;
        QTest::newRow("local photo: the picked file kept") << false << true << true << true;
    }
    void cleanupAfterSuccess()
    {
        QFETCH(bool, fromPhone);
        QFETCH(bool, outputIsSource);
        QFETCH(bool, sourceKept);
        QFETCH(bool, outputKept);
        const QString source = m_temp.filePath(QStringLiteral("source.bin"));
        // For photos the output is the source file itself, as when a photo passes through without
        // encoding.
        const QString output = outputIsSource ? source : m_temp.filePath(QStringLiteral("output.mp4"));
        QVERIFY(PipelineTestMedia::writeFile(source, "s"));
        QVERIFY(PipelineTestMedia::writeFile(output, "o"));
        // job.file is set after construction, so both kinds of job point at the same temp file.
        MediaJob job = fromPhone ? MediaJob::fromPendingItem(PcPendingProcessItem{}) : MediaJob::fromFile(source);
        job.file = source;
        job.outputFile = output;
        PcCompressionQueue::_cleanupCompletedTempFiles(job);
        QCOMPARE(QFileInfo::exists(source), sourceKept);
        QCOMPARE(QFileInfo::exists(output), outputKept);
        // Removes what is left, so the next row starts without either file.
        QFile::remove(source);
        QFile::remove(output);
    }

    // ---- against the local cloud ----

    void finishServerJobReports_data()
    {
        QTest::addColumn<QString>("serverKey"); // null: the job's own key
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("lastError"); // null: not checked
        QTest::addColumn<bool>("logged");
        // A 2000-character error is stored cut to 1500. The claim goes back to pending with one
        // attempt counted.
        QTest::newRow("failure text cut to 1500") << QString() << false << QString(2000, QLatin1Char('e')) << "pending"
                                                  << QString(1500, QLatin1Char('e')) << false;
        // A success marks the row done and clears pc_claimed_by.
        QTest::newRow("success clears the claim") << QString() << true << QString() << "done" << QString() << false;
        // A server key the backend does not know leaves the row claimed, and the failed report is
        // logged.
        QTest::newRow("unknown key only logs")
            << "pc_server_nobody" << false << QString(2000, QLatin1Char('e')) << "claimed" << QString() << true;
        // A key of blanks counts as no key: nothing is reported and nothing is logged.
        QTest::newRow("no server key: nothing reported")
            << "  " << false << QString(2000, QLatin1Char('e')) << "claimed" << QString() << false;
    }
    void finishServerJobReports()
    {
        QFETCH(QString, serverKey);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, status);
        QFETCH(QString, lastError);
        QFETCH(bool, logged);
        QString familyId;
        // A fresh served family with one claimed photo, so each data row starts from its own
        // claim.
        const QString ownKey = newServedFamily(&familyId);
        const QList<PcPendingProcessItem> items =
            claimedItems(familyId, ownKey, {{m_photo, QStringLiteral("IMG_9.jpg"), true, {}, {}}});
        MediaJob job = MediaJob::fromPendingItem(items.first());
        // A null column value keeps the key from the claimed item.
        if (!serverKey.isNull())
            job.serverKey = serverKey;
        // The queue's own family differs from the job's, and the report still goes to the job's
        // row.
        auto queue = newQueue(m_pcFamily);
        PcLog::Capture log;
        // Awaits only the backend report, without running any compression.
        await(queue->_finishServerJob(job, ok, error));

        const QJsonObject after = row(QStringLiteral("media_items"), QStringLiteral("id"), job.pendingRowId);
        QCOMPARE(after.value(QStringLiteral("pc_claim_status")).toString(), status);
        if (!lastError.isNull()) {
            QCOMPARE(after.value(QStringLiteral("pc_last_error")).toString(), lastError);
            QCOMPARE(after.value(QStringLiteral("pc_attempt_count")).toInt(), 1);
        }
        if (ok)
            QVERIFY(after.value(QStringLiteral("pc_claimed_by")).isNull());
        // The failure log line appears exactly when the row expects it.
        QCOMPARE(log.contains(QStringLiteral("FINISH PC MEDIA JOB FAIL [") + job.pendingRowId + QStringLiteral("]: ")),
                 logged);
    }

    void localRunWithAFailingJob()
    {
        // The failing job sits in the middle, so the run must go on to the third file after a
        // failure.
        const QString first = m_media.filePath(QStringLiteral("first_local.mp4"));
        const QString broken = m_media.filePath(QStringLiteral("broken.mp4"));
        const QString third = m_media.filePath(QStringLiteral("third_local.mp4"));
        QVERIFY(QFile::copy(m_clip, first));
        QVERIFY(QFile::copy(m_corrupt, broken));
        QVERIFY(QFile::copy(m_clip, third));
        const qsizetype rowsBefore = rowCountOfFamily(m_pcFamily);

        auto queue = newQueue(m_pcFamily);
        // Picked files go in as local jobs in the given order.
        QVERIFY(queue->setJobsFromFiles({first, broken, third}));
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        QSignalSpy refresh(&bus, &PcPendingProcessBus::cloudRefreshChanges);
        QSignalSpy overlay(&bus, &PcPendingProcessBus::taskOverlayChanges);
        QSignalSpy opened(queue.get(), &PcCompressionQueue::jobOpenRequested);
        QSignalSpy finished(queue.get(), &PcCompressionQueue::runFinished);

        // Awaits the whole run, so every check below sees the finished state.
        await(queue->_compressQueue());

        QCOMPARE(queue->statusLine(), QStringLiteral("실패 1개 · 성공 2개"));
        // The log starts with the failed job's header, "[2/3]" plus its name, and the size check
        // shows that an error text follows it.
        QVERIFY2(queue->logText().startsWith(QStringLiteral("[2/3] broken.mp4\n")), qPrintable(queue->logText()));
        QVERIFY(queue->logText().size() > QStringLiteral("[2/3] broken.mp4\n").size());
        const QList<MediaJob> &jobs = queue->jobs();
        QCOMPARE(jobs.size(), 3);
        for (int i : {0, 2}) {
            QVERIFY(jobs.at(i).done && !jobs.at(i).failed);
            QCOMPARE(jobs.at(i).status, QStringLiteral("완료"));
            QCOMPARE(jobs.at(i).progress, 1.0);
            // The output name carries the 720p preset set by newQueue.
            QVERIFY2(jobs.at(i).outputFile.contains(QStringLiteral("_720p_")), qPrintable(jobs.at(i).outputFile));
            // The compressed copy is gone after the upload; the picked file stays.
            QVERIFY(!QFileInfo::exists(jobs.at(i).outputFile));
            QVERIFY(QFileInfo::exists(jobs.at(i).file));
        }
        QVERIFY(jobs.at(1).failed && !jobs.at(1).done);
        QCOMPARE(jobs.at(1).status, QStringLiteral("실패"));
        QVERIFY(QFileInfo::exists(broken));
        // After the run the counters stay at the last job: current 3 of 3, with 2 successes and 1
        // failure.
        QVERIFY(!queue->running());
        QCOMPARE(queue->currentNumber(), 3);
        QCOMPARE(queue->totalCount(), 3);
        QCOMPARE(queue->lastRunSucceeded(), 2);
        QCOMPARE(queue->lastRunFailed(), 1);
        QCOMPARE(finished.size(), 1);
        // runFinished carries the success count and then the failure count.
        QCOMPARE(finished.at(0), (QList<QVariant>{2, 1}));
        // Local jobs ask to be opened once each, the failed one included.
        QCOMPARE(opened.size(), 3);
        // One notice sums up the partial failure, counting 2 done and 1 failed.
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).title, QStringLiteral("TA:VLO 작업 일부 실패"));
        QCOMPARE(m_notices.at(0).body, QStringLiteral("완료 2개 · 실패 1개입니다."));
        // The bus must end idle with its overlay hidden.
        QVERIFY(!bus.processing());
        QCOMPARE(bus.current(), PcTaskOverlayState::hidden());

        // A user's run with successes refreshes after its jobs and once more at its end.
        QTRY_COMPARE(refresh.size(), 2);
        // The overlay shows the run's title with a preparing message for 3 videos, then a per-file
        // line such as "1 / 3" and the file name.
        QVERIFY(overlaySeen(overlay, QStringLiteral("PC 업로드 처리 중"),
                            QStringLiteral("선택한 영상 3개 · 압축을 준비하고 있어요.")));
        QVERIFY(overlaySeen(overlay, QStringLiteral("PC 업로드 처리 중"),
                            QStringLiteral("1 / 3 영상 압축 중\nfirst_local.mp4")));
        // FFmpeg's progress lines reach the overlay while the file is compressed.
        bool compressProgress = false;
        // Progress from FFmpeg must pass 0.5 on the third file while the done count is 2, which
        // shows live progress reaches the overlay during encoding.
        for (const QList<QVariant> &arguments : overlay) {
            const auto state = arguments.at(0).value<PcTaskOverlayState>();
            if (state.stage == QStringLiteral("현재 파일 압축") && state.progress.value_or(0) > 0.5 &&
                state.message == QStringLiteral("3 / 3 영상 압축 중\nthird_local.mp4") && state.done == 2)
                compressProgress = true;
        }
        QVERIFY(compressProgress);

        // Rows are filtered by the 720p quality. The row count below confirms that only the two
        // successes were added.
        const QJsonArray rows = await(m_service->from(QStringLiteral("media_items"))
                                          .select()
                                          .eq(QStringLiteral("family_id"), m_pcFamily)
                                          .eq(QStringLiteral("upload_quality"), QStringLiteral("720p"))
                                          .execute());
        // Titles are the files' base names, sorted so the claim order does not matter.
        QCOMPARE(rowCountOfFamily(m_pcFamily), rowsBefore + 2);
        QStringList titles;
        for (const QJsonValue &value : rows)
            titles << value.toObject().value(QStringLiteral("title")).toString();
        titles.sort();
        QCOMPARE(titles, (QStringList{"first_local", "third_local"}));
    }

    void phoneQueueFromTheBus()
    {
        QString familyId;
        const QString serverKey = newServedFamily(&familyId);
        // The recipe asks for the "1080p HQ" preset and cuts 0.2 s off the 1.0 s clip, so the
        // stored duration should be about 0.8 s.
        const QJsonObject videoRecipe{{QStringLiteral("uploadPreset"), QStringLiteral("1080p HQ")},
                                      {QStringLiteral("trimStartSec"), 0.2},
                                      {QStringLiteral("lift"), 0.02}};
        // A video with a recipe and a capture time, a photo, and a corrupt video with its own
        // recipe, claimed in that order.
        const QList<PcPendingProcessItem> items =
            claimedItems(familyId, serverKey,
                         {{m_clip, QStringLiteral("VID_1.mp4"), false, videoRecipe,
                           QStringLiteral("2024-05-01T03:04:05Z")},
                          {m_photo, QStringLiteral("IMG_2.jpg"), true, {}, {}},
                          {m_corrupt, QStringLiteral("VID_3.mp4"), false, {{QStringLiteral("lift"), 0.0}}, {}}});
        const qsizetype pcRowsBefore = rowCountOfFamily(m_pcFamily);

        auto queue = newQueue(m_pcFamily);
        // With auto-consume on, the queue takes items from the bus by itself; nothing here calls
        // _consumePendingProcessQueue.
        queue->setAutoConsume(true);
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        QSignalSpy refresh(&bus, &PcPendingProcessBus::cloudRefreshChanges);
        QSignalSpy overlay(&bus, &PcPendingProcessBus::taskOverlayChanges);
        QSignalSpy opened(queue.get(), &PcCompressionQueue::jobOpenRequested);
        QSignalSpy finished(queue.get(), &PcCompressionQueue::runFinished);

        bus.enqueue(items);
        // Waits up to 240 s for the run of real encodes to finish.
        QVERIFY(finished.wait(240000));
        QCOMPARE(finished.at(0), (QList<QVariant>{2, 1}));

        const QList<MediaJob> &jobs = queue->jobs();
        QCOMPARE(jobs.size(), 3);
        QCOMPARE(queue->statusLine(), QStringLiteral("실패 1개 · 성공 2개"));
        // Only the third job failed, so its header starts the log.
        QVERIFY2(queue->logText().startsWith(QStringLiteral("[3/3] VID_3.mp4\n")), qPrintable(queue->logText()));
        QVERIFY(jobs.at(0).done && jobs.at(1).done && jobs.at(2).failed);
        // The video went through FFmpeg at its recipe's preset; the photo was handed on as it is.
        QVERIFY2(jobs.at(0).outputFile.contains(QStringLiteral("_1080p_HQ_")), qPrintable(jobs.at(0).outputFile));
        // The photo skips encoding, so its output is the downloaded file itself.
        QCOMPARE(jobs.at(1).outputFile, jobs.at(1).file);
        const QString queueFolder = QFileInfo(jobs.at(0).outputFile).absolutePath();
        // The queue folder holding the outputs is empty once the run ends.
        QCOMPARE(QDir(queueFolder).entryList(QDir::Files), QStringList());
        // Downloaded originals and outputs of successes are gone; the failed original stays.
        QVERIFY(!QFileInfo::exists(jobs.at(0).file));
        QVERIFY(!QFileInfo::exists(jobs.at(1).file));
        QVERIFY(QFileInfo::exists(jobs.at(2).file));
        // Phone jobs never ask for a job to be opened.
        QVERIFY(opened.isEmpty());

        // Every job was reported to the backend with its outcome.
        const QJsonObject video = row(QStringLiteral("media_items"), QStringLiteral("id"), items.at(0).id);
        // The row is done with its claim cleared. It is marked as processed by the PC at the
        // recipe's quality and keeps the storage key given at claim time.
        QCOMPARE(video.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
        QVERIFY(video.value(QStringLiteral("pc_claimed_by")).isNull());
        QCOMPARE(video.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        QCOMPARE(video.value(QStringLiteral("upload_quality")).toString(), QStringLiteral("1080p HQ"));
        QCOMPARE(video.value(QStringLiteral("storage_key")).toString(), items.at(0).storageKey);
        // 1.0 s minus the 0.2 s trim gives 0.8, allowed to be off by less than 0.15.
        QVERIFY(qAbs(video.value(QStringLiteral("duration_sec")).toDouble() - 0.8) < 0.15);
        const QJsonObject photo = row(QStringLiteral("media_items"), QStringLiteral("id"), items.at(1).id);
        QCOMPARE(photo.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
        QCOMPARE(photo.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        // A photo gets a thumbnail key ending in _thumb.jpg.
        QVERIFY(photo.value(QStringLiteral("thumb_key")).toString().endsWith(QStringLiteral("_thumb.jpg")));
        const QJsonObject failedRow = row(QStringLiteral("media_items"), QStringLiteral("id"), items.at(2).id);
        // The failed row goes back to pending with one attempt counted, still waiting on its raw
        // original.
        QCOMPARE(failedRow.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));
        QCOMPARE(failedRow.value(QStringLiteral("pc_attempt_count")).toInt(), 1);
        QCOMPARE(failedRow.value(QStringLiteral("processing_source")).toString(),
                 QStringLiteral("original_raw_pending"));
        const QString lastError = failedRow.value(QStringLiteral("pc_last_error")).toString();
        QVERIFY(!lastError.isEmpty());
        // The error text stored on the row also appears in the queue's log.
        QVERIFY2(queue->logText().contains(lastError), qPrintable(lastError));
        const QJsonObject server = row(QStringLiteral("pc_servers"), QStringLiteral("server_key"), serverKey);
        // The server's counters match the run: 2 completed and 1 failed, with the status back to
        // idle.
        QCOMPARE(server.value(QStringLiteral("completed_items")).toInt(), 2);
        QCOMPARE(server.value(QStringLiteral("failed_items")).toInt(), 1);
        QCOMPARE(server.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
        // Nothing landed in the PC account's own family.
        QCOMPARE(rowCountOfFamily(m_pcFamily), pcRowsBefore);

        // One notice for the partial failure, as in the local run.
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).title, QStringLiteral("TA:VLO 작업 일부 실패"));
        QVERIFY(!bus.processing());
        QVERIFY(!queue->running());
        QVERIFY(overlaySeen(overlay, QStringLiteral("PC 자동 처리 중"),
                            QStringLiteral("1 / 3 영상 압축 중\nVID_1.mp4")));
        // A phone queue refreshes once, at its end.
        QTRY_COMPARE(refresh.size(), 1);
        // Handles pending events again and checks that no second refresh arrives.
        QCoreApplication::processEvents();
        QCOMPARE(refresh.size(), 1);
    }

    void closingTheWorkspaceStopsAfterTheCurrentStep()
    {
        const QString first = m_media.filePath(QStringLiteral("closed_first.mp4"));
        const QString second = m_media.filePath(QStringLiteral("closed_second.mp4"));
        // Clears copies a previous run may have left, since QFile::copy does not overwrite.
        QFile::remove(first);
        QFile::remove(second);
        QVERIFY(QFile::copy(m_clip, first));
        QVERIFY(QFile::copy(m_clip, second));
        const qsizetype rowsBefore = rowCountOfFamily(m_pcFamily);

        auto queue = newQueue(m_pcFamily);
        QVERIFY(queue->setJobsFromFiles({first, second}));
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        QSignalSpy refresh(&bus, &PcPendingProcessBus::cloudRefreshChanges);
        // The screen closes while the first file is being compressed.
        connect(queue.get(), &PcCompressionQueue::jobOpenRequested, queue.get(),
                [&queue](int index) {
                    if (index == 0)
                        queue->setShown(false);
                });

        // The run returns after the step in progress instead of going on.
        await(queue->_compressQueue());

        // The compression finished; nothing after it ran, and the job list was left alone.
        QCOMPARE(queue->jobs().at(0).status, QStringLiteral("압축 중"));
        QVERIFY(queue->jobs().at(0).outputFile.isEmpty());
        QCOMPARE(queue->jobs().at(1).status, QStringLiteral("대기"));
        QCOMPARE(queue->statusLine(), QStringLiteral("1 / 2 압축 중..."));
        // No upload happened, so no row was added.
        QCOMPARE(rowCountOfFamily(m_pcFamily), rowsBefore);
        QVERIFY(!bus.processing());
        QCOMPARE(bus.current(), PcTaskOverlayState::hidden());
        // The run still ends with a completion notice, counting 0 videos.
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).title, QStringLiteral("TA:VLO 작업 완료"));
        QCOMPARE(m_notices.at(0).body, QStringLiteral("영상 0개 처리가 완료되었습니다."));
        QTRY_COMPARE(refresh.size(), 1);
        // A closed workspace takes no pending items.
        bus.enqueue({PcPendingProcessItem{}});
        queue->_consumePendingProcessQueue();
        QVERIFY(bus.hasQueuedItems());
    }

    void deletingTheQueueMidUploadStillReportsTheServerJob()
    {
        QString familyId;
        const QString serverKey = newServedFamily(&familyId);
        const QList<PcPendingProcessItem> items =
            claimedItems(familyId, serverKey, {{m_photo, QStringLiteral("IMG_8.jpg"), true, {}, {}}});
        // The queue is released from its unique_ptr because it is destroyed through deleteLater;
        // the QPointer becomes null once that happens.
        auto *queue = newQueue(m_pcFamily).release();
        QPointer<PcCompressionQueue> guard(queue);
        // Deletes the queue once its photo job enters the photo-processing status, which falls in
        // the middle of the work.
        connect(queue, &PcCompressionQueue::jobChanged, queue, [queue](int index) {
            if (queue->jobs().at(index).status == QStringLiteral("사진 처리중"))
                queue->deleteLater();
        });
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        bus.enqueue(items);
        // Pulls the item off the bus by hand, since auto-consume is off.
        queue->_consumePendingProcessQueue();

        // Waits up to 60 s for the queue to be gone and the bus to be idle.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull() && !bus.processing(), 60000);
        QCOMPARE(bus.current(), PcTaskOverlayState::hidden());
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.at(0).title, QStringLiteral("TA:VLO 작업 일부 실패"));
        // The claim ends with a failure report; the downloaded original stays for a retry.
        const QJsonObject after = row(QStringLiteral("media_items"), QStringLiteral("id"), items.at(0).id);
        // The claim ends with a failure report that mentions "cancelled". The row returns to
        // pending, and the downloaded original is kept.
        QCOMPARE(after.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));
        QVERIFY2(after.value(QStringLiteral("pc_last_error")).toString().contains(QStringLiteral("cancelled")),
                 qPrintable(after.value(QStringLiteral("pc_last_error")).toString()));
        QVERIFY(QFileInfo::exists(items.at(0).file));
    }

    void aRunThatCannotStartFailsAsAWhole()
    {
        // The queue folder's parent is a file, so the folder cannot be made.
        const QString blocker = m_temp.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(PipelineTestMedia::writeFile(blocker, "x"));
        // Built directly, without newQueue, so it keeps the default edit settings.
        PcCompressionQueue queue(*m_client, m_cloud.workerUrl(), m_pcFamily, blocker);
        QVERIFY(queue.setJobsFromFiles({m_clip}));
        QSignalSpy finished(&queue, &PcCompressionQueue::runFinished);

        // failureOf gives the error the run ended with, if it ended with one.
        const auto failure = failureOf(queue._compressQueue());
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().startsWith(QStringLiteral("압축 폴더를 만들 수 없습니다: ")),
                 qPrintable(failure->message()));
        // runFinished still fires once. The queue stops running, the bus is left idle and hidden,
        // and one notice is sent.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!queue.running());
        QVERIFY(!PcPendingProcessBus::instance().processing());
        QCOMPARE(PcPendingProcessBus::instance().current(), PcTaskOverlayState::hidden());
        QCOMPARE(m_notices.size(), 1);
        // The picked source file is left in place.
        QVERIFY(QFileInfo::exists(m_clip));

        // Started from a button, the failure is logged and signalled instead of escaping.
        QSignalSpy failed(&queue, &PcCompressionQueue::runFailed);
        PcLog::Capture log;
        queue.startCompressQueue();
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(log.contains(QStringLiteral("PC COMPRESS QUEUE FAIL: 압축 폴더를 만들 수 없습니다: ")));
    }

    void serverJobWithoutItsOwnFamilyIsRefused_data()
    {
        QTest::addColumn<bool>("workspaceFamily");
        QTest::addColumn<QString>("message");
        // With a workspace family the queue refuses to fall back to the PC account's family. With
        // no family at all it reports the empty family_id. Each case has its own message.
        QTest::newRow("only the PC account's family")
            << true << "서버 처리 작업인데 원래 family_id가 없습니다. 서버 계정 family로 저장하지 않고 중단합니다.";
        QTest::newRow("no family at all") << false
                                          << "서버 처리 작업 family_id가 비어 있어요. pending row를 확인해야 합니다.";
    }
    void serverJobWithoutItsOwnFamilyIsRefused()
    {
        QFETCH(bool, workspaceFamily);
        QFETCH(QString, message);
        QString familyId;
        const QString serverKey = newServedFamily(&familyId);
        QList<PcPendingProcessItem> items =
            claimedItems(familyId, serverKey, {{m_photo, QStringLiteral("IMG_7.jpg"), true, {}, {}}});
        // Only the local item loses its family; the row in the backend keeps it.
        items[0].familyId.clear(); // the row lost its family on the way
        const qsizetype pcRowsBefore = rowCountOfFamily(m_pcFamily);

        // An empty family gives the no-family-at-all case.
        auto queue = newQueue(workspaceFamily ? m_pcFamily : QString());
        QSignalSpy finished(queue.get(), &PcCompressionQueue::runFinished);
        PcPendingProcessBus::instance().enqueue(items);
        // Pulls the item off the bus by hand and waits up to 120 s for the run to end.
        queue->_consumePendingProcessQueue();
        QVERIFY(finished.wait(120000));

        QCOMPARE(queue->statusLine(), QStringLiteral("실패 1개 · 성공 0개"));
        // The log holds only the job header followed by the refusal message.
        QCOMPARE(queue->logText(), QStringLiteral("[1/1] IMG_7.jpg\n") + message);
        QVERIFY(queue->jobs().at(0).failed);
        // The downloaded original stays, ready for a retry.
        QVERIFY(QFileInfo::exists(queue->jobs().at(0).file));
        const QJsonObject after = row(QStringLiteral("media_items"), QStringLiteral("id"), items.at(0).id);
        // The refusal is stored as the row's last error. The row returns to pending with no
        // thumbnail, and nothing is written to the PC account's family.
        QCOMPARE(after.value(QStringLiteral("pc_last_error")).toString(), message);
        QCOMPARE(after.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));
        QCOMPARE(after.value(QStringLiteral("processing_source")).toString(), QStringLiteral("original_raw_pending"));
        QVERIFY(after.value(QStringLiteral("thumb_key")).isNull());
        QCOMPARE(rowCountOfFamily(m_pcFamily), pcRowsBefore);
        QCOMPARE(m_notices.size(), 1);
        // The notice counts 0 done and 1 failed.
        QCOMPARE(m_notices.at(0).body, QStringLiteral("완료 0개 · 실패 1개입니다."));
    }
};

QTEST_GUILESS_MAIN(TestPcCompressionQueue)
#include "test_pc_compression_queue.moc"
