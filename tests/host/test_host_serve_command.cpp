/*
 * Runs the uploader's serve and upload commands as child processes against a local cloud seeded
 * with the demo family, and checks the media_items rows and stored objects they leave behind.
 * initTestCase starts the cloud with test faults enabled, seeds the demo data, and opens two
 * direct channels for setup and checking: a service-role client for rows and a worker API client
 * for objects. Each test takes a fresh Pc from newPc with its own keychain service, settings file
 * and temporary folder, logs it in, then runs or starts the program. addPendingItem plays the
 * phone's part by uploading an original and inserting a pending row with a recipe, and doneIds
 * reads finished job ids from the program's output for comparison with the rows.
 */
#include "backend/backend_client.h"
#include "pipeline/pc_upload_api.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "program_run.h"
#include "local_cloud_test_data.h"
#include "pipeline_test_media.h"
#include "test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>

using namespace BackendTestSupport;

// The processing-server commands `serve` and `upload` of tavlo_pc_uploader, run as separate
// programs against the local cloud with the demo family seeded, real FFmpeg and the real keychain.
class TestHostServeCommand : public QObject
{
    Q_OBJECT

    using Run = ProgramRun;

    // One PC: its own settings file, keychain entry and temporary folder.
    using Pc = ProgramPc;

    // Supplies the per-PC settings file and temporary folder paths.
    TestEnvironment m_env;
    // Started with testFaults set; serveOnceFailsWhenTheClaimFails posts a fault rule to this
    // cloud's /__faults.
    LocalCloudFixture m_cloud;
    // Holds media made with FFmpeg and objects downloaded for probing.
    QTemporaryDir m_media;
    QString m_program;
    QString m_familyId;
    // The demo worker's server key; a claimed row records it in pc_claimed_by and the release RPC
    // takes it.
    QString m_serverKey;
    QString m_ownerId;
    QMap<QString, QString> m_passwords; // e-mail -> password of the demo accounts
    std::unique_ptr<BackendClient> m_admin; // service role
    // Used directly to upload originals and to size and download the objects the program produced.
    std::unique_ptr<PcUploadApi> m_worker;
    // Counter that gives each Pc a distinct name: pc1, pc2 and so on.
    int m_pcCount = 0;

    // Builds a PC's paths from the counter and creates its temporary folder; the third call, for
    // example, gives pc3.ini and pc3-tmp.
    Pc newPc()
    {
        Pc pc;
        const QString name = QStringLiteral("pc%1").arg(++m_pcCount);
        pc.service = TestEnvironment::uniqueKeychainService();
        pc.settingsFile = m_env.path(name + QStringLiteral(".ini"));
        pc.tempDir = m_env.path(name + QStringLiteral("-tmp"));
        QDir().mkpath(pc.tempDir);
        return pc;
    }

    // Starts the program without waiting, for tests that run two servers at once or signal a
    // running one; --config is appended as in run.
    void startProgram(QProcess &process, const Pc &pc, const QStringList &arguments)
    {
        pc.start(process, m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
    }


    // Runs the program to completion, with optional stdin, and returns its result.
    Run run(const Pc &pc, const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return pc.run(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()},
                      input);
    }

    // Logs in with the demo password on stdin; a failed login is reported with the program's
    // stderr.
    void login(const Pc &pc, const QString &email)
    {
        const Run result = run(pc,
                               {QStringLiteral("login"), QStringLiteral("--email"), email,
                                QStringLiteral("--password-stdin")},
                               m_passwords.value(email).toUtf8() + "\n");
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    }


    // Reads one media_items row by id through the service-role client.
    QJsonObject row(const QString &id)
    {
        return await(m_admin->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), id).single());
    }

    // An empty key counts as size 0 without asking the worker, so checks for outputs that were
    // never made compare against 0.
    qint64 objectSize(const QString &key) { return key.isEmpty() ? 0 : await(m_worker->objectSize(key)); }

    // A phone's pending upload: the original is stored, the row waits for a PC with a recipe.
    QString addPendingItem(const QString &batchId, const QString &name, bool video, double seconds = 1.0,
                           const QString &size = QStringLiteral("160x120"))
    {
        // A UUID prefix keeps files with the same name from overwriting each other.
        const QString local = m_media.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + name);
        // The size is "WxH": "640x360" gives width 640 and height 360.
        const QStringList wh = size.split(QLatin1Char('x'));
        const bool made = video ? PipelineTestMedia::makeVideo(local, wh[0].toInt(), wh[1].toInt(), seconds, true)
                                : PipelineTestMedia::makePhoto(local, wh[0].toInt(), wh[1].toInt());
        if (!made)
            throw PcError(QStringLiteral("ffmpeg could not make ") + name);
        // Twelve characters of a new UUID make this item's object keys unique.
        const QString stamp = QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2026-12-14/%2_%3").arg(m_familyId, stamp, name);
        await(m_worker->uploadFile(local, originalKey));
        // A video's storage key is a separate .mp4 key for the program's compressed output; a
        // photo's points at the original.
        const QString storageKey =
            video ? QStringLiteral("tavlo/%1/raw/2026-12-14/%2.mp4").arg(m_familyId, stamp) : originalKey;
        // The row as a phone would leave it: original uploaded, claim pending, and a recipe asking
        // for the 720p preset.
        QJsonObject values{{QStringLiteral("family_id"), m_familyId},
                           {QStringLiteral("user_id"), m_ownerId},
                           {QStringLiteral("title"), name},
                           {QStringLiteral("storage_key"), storageKey},
                           {QStringLiteral("media_type"), video ? QStringLiteral("video") : QStringLiteral("photo")},
                           {QStringLiteral("is_video"), video},
                           {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                           {QStringLiteral("pc_claim_status"), QStringLiteral("pending")},
                           {QStringLiteral("upload_batch_id"), batchId},
                           {QStringLiteral("original_raw_key"), originalKey},
                           {QStringLiteral("original_raw_name"), name},
                           {QStringLiteral("original_raw_bytes"), QFileInfo(local).size()},
                           {QStringLiteral("original_raw_uploaded"), true},
                           {QStringLiteral("pc_process_recipe"),
                            QJsonObject{{QStringLiteral("uploadPreset"), QStringLiteral("720p")}}}};
        const QJsonArray rows =
            await(m_admin->from(QStringLiteral("media_items")).insert(values).select(QStringLiteral("id")).execute());
        // The insert's select returns the new row, whose id identifies the job in later checks.
        return rows.at(0).toObject().value(QStringLiteral("id")).toString();
    }

    // Rows of the family still marked original_raw_pending, however they were created.
    QList<QJsonObject> pendingDemoRows()
    {
        QList<QJsonObject> rows;
        for (const QJsonObject &item : LocalCloudTestData::mediaRowsOfFamily(*m_admin, m_familyId)) {
            if (item.value(QStringLiteral("processing_source")).toString() == QLatin1String("original_raw_pending"))
                rows << item;
        }
        return rows;
    }

    // Every file left in a PC's temporary folders (folders themselves may stay).
    static QStringList leftoverFiles(const Pc &pc)
    {
        QStringList files;
        // Lists files only, hidden ones included, through every subfolder; folders themselves are
        // not reported.
        QDirIterator it(pc.tempDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    // The FFprobe reading of an object downloaded from the worker.
    PipelineTestMedia::Probe probeObject(const QString &key)
    {
        // The UUID prefix keeps downloads apart while the key's file name keeps its extension for
        // FFprobe.
        const QString local = m_media.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               QFileInfo(key).fileName());
        await(m_worker->downloadFile(local, key));
        return PipelineTestMedia::probe(local);
    }

    static QStringList doneIds(const QString &output)
    {
        QStringList ids;
        // Matches lines of the form "job done: <anything> (<36-character id>)"; MultilineOption
        // makes ^ and $ work per line, so each done line yields one id.
        static const QRegularExpression pattern(QStringLiteral("^job done: .* \\(([0-9a-f-]{36})\\)$"),
                                                QRegularExpression::MultilineOption);
        auto matches = pattern.globalMatch(output);
        while (matches.hasNext())
            ids << matches.next().captured(1);
        return ids;
    }

private slots:
    void initTestCase()
    {
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        m_program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
        QVERIFY2(!m_program.isEmpty(), "TAVLO_PC_UPLOADER_BIN is not set");
        LocalCloudFixture::Options options;
        // Needed for the fault rule posted in serveOnceFailsWhenTheClaimFails.
        options.testFaults = true;
        QVERIFY(m_cloud.start(options));

        QString error;
        // Returns no value on failure and fills error, which the check below prints.
        const std::optional<LocalCloudTestData::DemoData> demo = LocalCloudTestData::seedDemo(m_cloud, &error);
        QVERIFY2(demo, qPrintable(error));
        m_familyId = demo->familyId;
        m_serverKey = demo->serverKey;
        m_passwords = demo->passwords;
        QVERIFY(!m_familyId.isEmpty());

        m_admin = makeServiceClient(m_cloud);
        m_worker = std::make_unique<PcUploadApi>(m_cloud.workerUrl());
        // The family's owner becomes user_id of every row addPendingItem inserts.
        m_ownerId = await(m_admin->from(QStringLiteral("families"))
                              .select(QStringLiteral("owner_user_id"))
                              .eq(QStringLiteral("id"), m_familyId)
                              .single())
                        .value(QStringLiteral("owner_user_id"))
                        .toString();
        QVERIFY(!m_ownerId.isEmpty());
    }

    // The demo's phone uploads (two videos and a photo with recipes) are processed end to end.
    void serveOnceProcessesThePendingPhoneUploads()
    {
        // Expects exactly the three seeded rows, so it relies on running before the tests below
        // that add pending items, as slots run in declaration order.
        const QList<QJsonObject> pending = pendingDemoRows();
        QCOMPARE(pending.size(), 3);

        const Pc pc = newPc();
        login(pc, QStringLiteral("worker@demo.tavlo.test"));
        // With --once the server works until nothing is pending, says so and exits.
        const Run served = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        QVERIFY2(served.exitCode == 0, qPrintable(served.out + served.err));
        QVERIFY2(served.out.contains(QStringLiteral("nothing pending")), qPrintable(served.out));
        QCOMPARE(doneIds(served.out).size(), 3);

        QStringList titles;
        for (const QJsonObject &before : pending) {
            const QJsonObject after = row(before.value(QStringLiteral("id")).toString());
            // A missing column reads as an empty string, which the isEmpty checks rely on.
            const auto text = [&](const char *column) { return after.value(QLatin1String(column)).toString(); };
            QCOMPARE(text("pc_claim_status"), QStringLiteral("done"));
            // Named as the phone named the original, not after the batch's numbered download.
            titles << text("title");
            QCOMPARE(text("original_raw_name"), before.value(QStringLiteral("original_raw_name")).toString());
            // The claim is cleared once the job is done.
            QVERIFY(text("pc_claimed_by").isEmpty());
            QVERIFY2(text("processing_source") != QLatin1String("original_raw_pending"), qPrintable(text("id")));
            // A size above zero shows the object exists and is not empty.
            QVERIFY(objectSize(text("thumb_key")) > 0);
            if (after.value(QStringLiteral("is_video")).toBool()) {
                // The compressed video is downloaded and probed: it must be H.264 and longer than
                // 0.3 seconds.
                const PipelineTestMedia::Probe compressed = probeObject(text("storage_key"));
                QCOMPARE(compressed.videoCodec, QStringLiteral("h264"));
                QVERIFY(compressed.duration > 0.3);
                QCOMPARE(probeObject(text("preview_key")).videoCodec, QStringLiteral("h264"));
                QVERIFY(objectSize(text("poster_key")) > 0);
                QVERIFY(objectSize(text("hls_master_key")) > 0);
                // The phone's original stays where the phone put it.
                QCOMPARE(text("original_raw_key"), before.value(QStringLiteral("original_raw_key")).toString());
                QVERIFY(objectSize(text("original_raw_key")) > 0);
            }
        }
        // Sorted so the order in which jobs finished does not matter.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("IMG_0042"), QStringLiteral("IMG_0043"),
                                      QStringLiteral("VID_20240504_101500")}));
        // Downloaded originals and compressed outputs are gone once uploaded.
        QVERIFY2(leftoverFiles(pc).isEmpty(), qPrintable(leftoverFiles(pc).join(QLatin1Char('\n'))));

        // Nothing left: a second run ends at once.
        const Run again = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        // A second pass over an empty queue still exits with 0 and finishes no job.
        QCOMPARE(again.exitCode, 0);
        QVERIFY(doneIds(again.out).isEmpty());
    }

    void twoServersShareTwentyJobsWithoutDoingOneTwice()
    {
        QSet<QString> ids;
        // Twenty items in batches of two (i / 2), every fourth a video: i = 0, 4, 8, 12 and 16
        // give five videos and fifteen photos.
        for (int i = 0; i < 20; ++i) {
            const bool video = i % 4 == 0;
            ids.insert(addPendingItem(QStringLiteral("share-batch-%1").arg(i / 2), video
                                          ? QStringLiteral("clip%1.mp4").arg(i)
                                          : QStringLiteral("photo%1.jpg").arg(i),
                                      video));
        }
        const Pc first = newPc();
        const Pc second = newPc();
        // Both PCs log in as the same worker, so only the claim can keep them from taking the same
        // job.
        login(first, QStringLiteral("worker@demo.tavlo.test"));
        login(second, QStringLiteral("worker@demo.tavlo.test"));

        QProcess a;
        QProcess b;
        // Started back to back so the two servers compete for the same queue.
        startProgram(a, first, {QStringLiteral("serve"), QStringLiteral("--once")});
        startProgram(b, second, {QStringLiteral("serve"), QStringLiteral("--once")});
        const Run ra = ProgramRun::finish(a);
        const Run rb = ProgramRun::finish(b);
        QVERIFY2(ra.exitCode == 0, qPrintable(ra.out + ra.err));
        QVERIFY2(rb.exitCode == 0, qPrintable(rb.out + rb.err));

        const QStringList doneA = doneIds(ra.out);
        const QStringList doneB = doneIds(rb.out);
        // Any id done by both servers fails; the union must then equal all twenty ids and the done
        // lines must total twenty, so no job is skipped or repeated.
        QSet<QString> union_(doneA.begin(), doneA.end());
        for (const QString &id : doneB)
            QVERIFY2(!union_.contains(id), qPrintable(QStringLiteral("done twice: ") + id));
        union_.unite(QSet<QString>(doneB.begin(), doneB.end()));
        QCOMPARE(union_, ids);
        QCOMPARE(doneA.size() + doneB.size(), 20);
        for (const QString &id : ids)
            QCOMPARE(row(id).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
    }

    // SIGKILL in the middle of a compression leaves the job claimed and its row untouched; after the
    // claim is released, the next run finishes it.
    void killedServerLeavesItsJobClaimedUntilReleased()
    {
        // A four-second 640x360 clip keeps compression going long enough to kill the server in the
        // middle of it.
        const QString id = addPendingItem(QStringLiteral("kill-batch"), QStringLiteral("long.mov"), true, 4.0,
                                          QStringLiteral("640x360"));
        const Pc pc = newPc();
        login(pc, QStringLiteral("worker@demo.tavlo.test"));

        QProcess serve;
        startProgram(serve, pc, {QStringLiteral("serve")});
        QString seen;
        // Waits for the compression progress text before sending SIGKILL.
        QVERIFY2(ProgramRun::waitForOutput(serve, QStringLiteral("현재 파일 압축"), seen), qPrintable(seen));
        ::kill(static_cast<pid_t>(serve.processId()), SIGKILL);
        // Reaps the killed process before reading the row.
        serve.waitForFinished(10000);

        // The row still shows the claim under the server key, the pending source, no thumbnail and
        // no stored output.
        const QJsonObject killed = row(id);
        QCOMPARE(killed.value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("claimed"));
        QCOMPARE(killed.value(QStringLiteral("pc_claimed_by")).toString(), m_serverKey);
        QCOMPARE(killed.value(QStringLiteral("processing_source")).toString(), QStringLiteral("original_raw_pending"));
        QVERIFY(killed.value(QStringLiteral("thumb_key")).toString().isEmpty());
        QCOMPARE(objectSize(killed.value(QStringLiteral("storage_key")).toString()), 0);

        // A claim is only handed back on purpose (the dashboard's release), never by a crash.
        const Run stillClaimed = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        QCOMPARE(stillClaimed.exitCode, 0);
        QCOMPARE(row(id).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("claimed"));

        // A separate client with an in-memory store signs in as the worker to call the release RPC
        // directly.
        BackendClient worker(m_cloud.backendUrl(), m_cloud.anonKey(), std::make_shared<PcMemorySecureStore>());
        await(worker.auth().signInWithPassword(QStringLiteral("worker@demo.tavlo.test"),
                                               m_passwords.value(QStringLiteral("worker@demo.tavlo.test"))));
        const QJsonValue released = await(worker.rpc(QStringLiteral("release_pc_claimed_media_jobs"),
                                                     {{QStringLiteral("p_server_key"), m_serverKey}}));
        // The RPC returns how many jobs it released: only this one.
        QCOMPARE(released.toInt(), 1);

        // After the release the next pass finishes exactly that job.
        const Run finished = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.out + finished.err));
        QCOMPARE(doneIds(finished.out), QStringList{id});
        QCOMPARE(row(id).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
    }

    // SIGTERM lets the job in progress finish and hands the rest of the batch back.
    void terminatedServerFinishesTheJobInProgress()
    {
        // Two videos in one batch: a three-second 640x360 clip still compressing when SIGTERM
        // arrives, then a one-second clip.
        const QString first = addPendingItem(QStringLiteral("term-batch"), QStringLiteral("first.mov"), true, 3.0,
                                             QStringLiteral("640x360"));
        const QString second = addPendingItem(QStringLiteral("term-batch"), QStringLiteral("second.mov"), true, 1.0);
        const Pc pc = newPc();
        login(pc, QStringLiteral("worker@demo.tavlo.test"));

        QProcess serve;
        startProgram(serve, pc, {QStringLiteral("serve")});
        QString seen;
        QVERIFY2(ProgramRun::waitForOutput(serve, QStringLiteral("현재 파일 압축"), seen), qPrintable(seen));
        // Sends SIGTERM once compression of the first file has begun.
        serve.terminate();
        const Run stopped = ProgramRun::finish(serve);
        // A graceful stop exits with 0.
        QVERIFY2(stopped.exitCode == 0, qPrintable(seen + stopped.out + stopped.err));
        QCOMPARE(row(first).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
        // The second item is handed back: pending again and with no claimant.
        QCOMPARE(row(second).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("pending"));
        QVERIFY(row(second).value(QStringLiteral("pc_claimed_by")).toString().isEmpty());

        // A later pass picks up the returned item.
        const Run rest = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        QCOMPARE(rest.exitCode, 0);
        QCOMPARE(row(second).value(QStringLiteral("pc_claim_status")).toString(), QStringLiteral("done"));
    }

    void serveRefusesWithoutAccountOrServerKey_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected");
        // An empty e-mail means the PC never logs in.
        QTest::newRow("no account") << QString() << QStringLiteral("no account is signed in");
        QTest::newRow("family member without a server key")
            << QStringLiteral("member@demo.tavlo.test") << QStringLiteral("not a processing server");
    }

    void serveRefusesWithoutAccountOrServerKey()
    {
        QFETCH(QString, email);
        QFETCH(QString, expected);
        const Pc pc = newPc();
        if (!email.isEmpty())
            login(pc, email);
        const Run served = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        // Both refusals exit with 1 and their message on stderr.
        QCOMPARE(served.exitCode, 1);
        QVERIFY2(served.err.contains(expected), qPrintable(served.err));
    }

    // A pass whose check for work fails must not end as if nothing were pending.
    void serveOnceFailsWhenTheClaimFails()
    {
        const Pc pc = newPc();
        login(pc, QStringLiteral("worker@demo.tavlo.test"));
        QNetworkAccessManager network;
        // The local cloud's fault endpoint, enabled by testFaults in initTestCase.
        QNetworkRequest request(QUrl(m_cloud.backendUrl() + QStringLiteral("/__faults")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Makes the claim RPC answer with status 500 and a "claim broke" message, so the pass's
        // check for work fails.
        const QJsonObject rule{{QStringLiteral("path"), QStringLiteral("/rest/v1/rpc/claim_next_pc_media_job")},
                               {QStringLiteral("nth"), 1},
                               {QStringLiteral("count"), 100},
                               {QStringLiteral("action"), QStringLiteral("status")},
                               {QStringLiteral("status"), 500},
                               {QStringLiteral("body"), QStringLiteral("{\"message\":\"claim broke\"}")}};
        std::unique_ptr<QNetworkReply> set(network.post(request, QJsonDocument(rule).toJson()));
        // Spins the event loop until the reply has finished.
        QTRY_VERIFY(set->isFinished());
        // Any 2xx status accepts the rule.
        QCOMPARE(set->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100, 2);

        const Run served = run(pc, {QStringLiteral("serve"), QStringLiteral("--once")});
        // Clears the rules before the checks, because a failing QCOMPARE returns at once and would
        // otherwise leave the fault in place for later tests.
        std::unique_ptr<QNetworkReply> cleared(
            network.deleteResource(QNetworkRequest(QUrl(m_cloud.backendUrl() + QStringLiteral("/__faults")))));
        QTRY_VERIFY(cleared->isFinished());
        // Exit 1 and a "check failed" line carrying the server's message, instead of a pass that
        // ends as if nothing were pending.
        QCOMPARE(served.exitCode, 1);
        QVERIFY2(served.out.contains(QStringLiteral("check failed: ")), qPrintable(served.out));
        QVERIFY2(served.out.contains(QStringLiteral("claim broke")), qPrintable(served.out));
    }

    void uploadSendsLocalFilesIntoTheFamily()
    {
        const QString good = m_media.filePath(QStringLiteral("holiday.mp4"));
        // One valid one-second clip and one file that is only text.
        QVERIFY(PipelineTestMedia::makeVideo(good, 320, 240, 1.0, true));
        const QString broken = m_media.filePath(QStringLiteral("broken.mp4"));
        QVERIFY(PipelineTestMedia::writeFile(broken, QByteArray("not a video at all")));
        const Pc pc = newPc();
        // A family member with no server key may still upload.
        login(pc, QStringLiteral("member@demo.tavlo.test"));

        const Run both = run(pc, {QStringLiteral("upload"), QStringLiteral("--preset"), QStringLiteral("720p"), good,
                                  broken});
        // Exit 3 when some files fail; each file still gets its own done or failed line.
        QVERIFY2(both.exitCode == 3, qPrintable(both.out + both.err));
        QVERIFY2(both.out.contains(QStringLiteral("done: ") + good), qPrintable(both.out));
        QVERIFY2(both.out.contains(QStringLiteral("failed: ") + broken), qPrintable(both.out));

        // The good file must have produced a family row marked with upload_quality 720p.
        const QJsonArray rows = await(m_admin->from(QStringLiteral("media_items"))
                                          .select()
                                          .eq(QStringLiteral("family_id"), m_familyId)
                                          .eq(QStringLiteral("upload_quality"), QStringLiteral("720p"))
                                          .execute());
        QVERIFY(!rows.isEmpty());

        // Without --preset the upload still succeeds.
        const Run alone = run(pc, {QStringLiteral("upload"), good});
        QVERIFY2(alone.exitCode == 0, qPrintable(alone.out + alone.err));
        const Run badPreset = run(pc, {QStringLiteral("upload"), QStringLiteral("--preset"), QStringLiteral("4k"), good});
        // An unknown preset is a usage error, exit 2.
        QCOMPARE(badPreset.exitCode, 2);
    }

    // A failed file's line carries its reason: FFmpeg's last meaningful line, not its banner.
    void uploadFailureLinesGiveTheReason()
    {
        const QString empty = m_media.filePath(QStringLiteral("empty.mov"));
        QVERIFY(PipelineTestMedia::writeFile(empty, QByteArray()));
        const QString noise = m_media.filePath(QStringLiteral("noise.mov"));
        // 64 KiB of random bytes; fillRange counts quint32 values, so size / 4 gives 16384 of
        // them.
        QByteArray randomBytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(randomBytes.data()), randomBytes.size() / 4);
        QVERIFY(PipelineTestMedia::writeFile(noise, randomBytes));
        const Pc pc = newPc();
        login(pc, QStringLiteral("member@demo.tavlo.test"));

        const Run both = run(pc, {QStringLiteral("upload"), empty, noise});
        QVERIFY2(both.exitCode == 3, qPrintable(both.out + both.err));
        // Both the empty and the random file must fail with the same one-line reason.
        for (const QString &file : {empty, noise}) {
            const QString line =
                QStringLiteral("failed: ") + file + QStringLiteral(": Invalid data found when processing input\n");
            QVERIFY2(both.out.contains(line), qPrintable(both.out));
        }
        // The log block after the lines keeps FFmpeg's whole output, as before.
        QVERIFY2(both.out.contains(QStringLiteral("[1/2] empty.mov\n")), qPrintable(both.out));
        // The banner is still present in the log block even though it is kept out of the failed
        // lines.
        QVERIFY2(both.out.contains(QStringLiteral("ffmpeg version")), qPrintable(both.out));
    }

    // On a terminal `upload` keeps one progress line updated with carriage returns; piped, it
    // writes whole lines only.
    void uploadShowsAProgressLineOnATerminal()
    {
        const QString clip = m_media.filePath(QStringLiteral("terminal.mp4"));
        QVERIFY(PipelineTestMedia::makeVideo(clip, 320, 240, 1.0, true));
        const Pc pc = newPc();
        login(pc, QStringLiteral("member@demo.tavlo.test"));

        // Python's pty runs the program on a pseudo-terminal and copies what it shows to our pipe.
        const QStringList command{m_program, QStringLiteral("upload"), clip, QStringLiteral("--config"),
                                  m_cloud.clientConfigFile()};
        QProcess terminal;
        terminal.setProcessEnvironment(pc.environment());
        // pty.spawn runs the command on a pseudo-terminal and returns its wait status, which
        // becomes Python's exit code.
        terminal.start(QStringLiteral("python3"),
                       QStringList{QStringLiteral("-c"),
                                   QStringLiteral("import os, pty, sys; "
                                                  "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))")} +
                           command);
        QVERIFY(terminal.waitForStarted(10000));
        // Closes stdin so the pty copy sees end of input.
        terminal.closeWriteChannel();
        const Run shown = ProgramRun::finish(terminal);
        QVERIFY2(shown.exitCode == 0, qPrintable(shown.out + shown.err));
        // A carriage return, ESC[K to clear the line, then "[1/1] terminal.mp4 · … · N%", as the
        // progress line is redrawn.
        static const QRegularExpression update(QStringLiteral(R"(\r\x1b\[K\[1/1\] terminal\.mp4 · [^\r\n]+ · \d+%)"));
        QVERIFY2(update.match(shown.out).hasMatch(), qPrintable(shown.out));
        QVERIFY2(shown.out.contains(QStringLiteral("done: ") + clip), qPrintable(shown.out));

        // The same upload through a plain pipe must contain no carriage return.
        const Run piped = run(pc, {QStringLiteral("upload"), clip});
        QVERIFY2(piped.exitCode == 0, qPrintable(piped.out + piped.err));
        QVERIFY2(!piped.out.contains(QLatin1Char('\r')), qPrintable(piped.out));
        QVERIFY2(piped.out.contains(QStringLiteral("done: ") + clip), qPrintable(piped.out));
    }
};

// Runs the test slots in declaration order under a non-GUI application.
QTEST_GUILESS_MAIN(TestHostServeCommand)
#include "test_host_serve_command.moc"
