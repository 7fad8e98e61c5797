/*
 * Runs PcUploadService end to end against a local cloud fixture: its pure helper rules are checked
 * through data-driven tables, and then whole uploads are checked for their stage sequence,
 * progress ranges, database row and stored objects. It also covers the pending-photo path, inputs
 * refused before any work, cancellation by deleting the service mid-upload, and a failure inside
 * one stage. initTestCase builds the shared state once, in this order: fixture, signed-in client,
 * family, worker API, service and FFmpeg-made media. cleanup runs after each test and requires the
 * service's temporary directory to be empty. A Recorder keeps both callbacks in one ordered list,
 * so each progress value can be attributed to the stage that was current when it arrived.
 */
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_value_reader.h"
#include "pipeline/pc_key_builder.h"
#include "pipeline/pc_upload_api.h"
#include "pipeline/pc_upload_service.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

namespace {

// One callback as it arrived: a stage (title, detail) or a progress value.
struct Event
{
    // Tells the two kinds of callback apart; title and detail are filled only for stages, and
    // progress only for progress events.
    bool isStage = false;
    QString title;
    QString detail;
    double progress = 0;
};

// The lambdas it hands out capture this Recorder by pointer, so it must outlive every upload that
// is given its callbacks.
struct Recorder
{
    QList<Event> events;

    PcUploadService::Progress onProgress()
    {
        // Progress events leave title and detail empty; only the value matters for them.
        return [this](double value) { events.append(Event{false, {}, {}, value}); };
    }
    PcUploadService::Stage onStage()
    {
        // Each stage call marks the start of a new stage index for progressDuring.
        return [this](const QString &title, const QString &detail) { events.append(Event{true, title, detail, 0}); };
    }
    QList<QPair<QString, QString>> stages() const
    {
        QList<QPair<QString, QString>> result;
        for (const Event &event : events)
            if (event.isStage)
                result.append({event.title, event.detail});
        return result;
    }
    QList<double> progressValues() const
    {
        QList<double> values;
        for (const Event &event : events)
            if (!event.isStage)
                values.append(event.progress);
        return values;
    }
    // Progress values reported while stage number `index` (counted from 0) was the current one.
    QList<double> progressDuring(int index) const
    {
        QList<double> values;
        // Starting at -1 means progress sent before the first stage belongs to no index. For the
        // events stage, 0.1, stage, 0.2, index 0 yields {0.1} and index 1 yields {0.2}.
        int current = -1;
        for (const Event &event : events) {
            if (event.isStage)
                ++current;
            else if (current == index)
                values.append(event.progress);
        }
        return values;
    }
};

// The prefix -v error -y silences everything but errors and overwrites existing outputs, so a
// rerun in the same directory never stops at an overwrite prompt.
void runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    // Merging channels puts ffmpeg's stderr into the readAll text of the thrown error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    // A run that exceeds 120 s, cannot start, or exits non-zero all raise PcError carrying the
    // captured output.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        throw PcError(QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(process.readAll()));
}

} // namespace

// Whole uploads against the local cloud (its PostgreSQL and its storage worker) with media made by
// FFmpeg at test time.
class TestPcUploadService : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started in initTestCase; its worker URL and its database back both the API and the client.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<PcUploadApi> m_api;
    QTemporaryDir m_media;
    QTemporaryDir m_temp;
    // Built on m_client, m_api and m_temp, so it must be declared and destroyed after them.
    std::unique_ptr<PcUploadService> m_service;
    QString m_userId;
    QString m_familyId;
    // Created by initTestCase; the file name holds a space, parentheses and Hangul so that key
    // sanitizing is exercised.
    QString m_original;   // a phone-style .mov with sound
    QString m_compressed; // H.264/AAC MP4 long enough for two HLS segments
    QString m_silent;     // a short portrait MP4 without audio
    QString m_photo;
    // Written by verifyVideoObjects and read afterwards for the HLS progress check, so that call
    // must come first.
    int m_lastSegmentCount = 0;

    // Looks up one media_items row by primary key through the blocking await helper.
    QJsonObject rowById(const QString &id)
    {
        return await(m_client->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), id).single());
    }

    std::optional<QJsonObject> rowByStorageKey(const QString &storageKey)
    {
        return await(m_client->from(QStringLiteral("media_items"))
                         .select()
                         .eq(QStringLiteral("storage_key"), storageKey)
                         .maybeSingle());
    }

    // verifyVideoObjects treats a size of 0 as "no such object", which is what ends its segment
    // probe.
    qint64 objectSize(const QString &key) { return await(m_api->objectSize(key)); }

    QStringList temporaryLeftovers() const
    {
        // Hidden entries are listed too and . and .. are excluded, so cleanup's empty check
        // catches any stray file.
        return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A phone's pending item: its original is stored, its row waits for a PC.
    QJsonObject insertPendingRow(const QString &baseName, const QString &originalKey, bool video)
    {
        // Video rows get a separate raw/<date>/<name>.mp4 storage key; photo rows reuse the
        // original key. For family F and base IMG_1 the key is tavlo/F/raw/2024-05-01/IMG_1.mp4.
        const QString storageKey =
            video ? QStringLiteral("tavlo/%1/raw/2024-05-01/%2.mp4").arg(m_familyId, baseName) : originalKey;
        QJsonObject row = pendingMediaRow(m_familyId, m_userId, storageKey, originalKey, video);
        // Setting 1 byte lets the video test show that the service overwrites this column with the
        // local file's real size.
        row.insert(QStringLiteral("original_raw_bytes"), 1);
        return insertOne(*m_client, QStringLiteral("media_items"), row);
    }

    PcUploadService::VideoUpload localVideo(Recorder &recorder, const QString &originalFile) const
    {
        PcUploadService::VideoUpload upload;
        upload.compressedFile = m_compressed;
        // The leading space means the later queries by the unpadded m_familyId find the row only
        // if the service trims the id.
        upload.familyId = QStringLiteral(" ") + m_familyId;
        upload.onProgress = recorder.onProgress();
        upload.onStage = recorder.onStage();
        upload.originalFile = originalFile;
        // The date 2024-05-01 is the date folder the video test expects in the generated storage
        // key.
        upload.takenAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::systemTimeZone());
        // Stored verbatim; the video test reads it back from upload_quality.
        upload.uploadQuality = QStringLiteral("표준 720p");
        return upload;
    }

    // Every object a video row names exists with the size the row records.
    void verifyVideoObjects(const QJsonObject &row, qint64 expectedOriginalObjectBytes)
    {
        const auto text = [&](const char *column) { return row.value(QLatin1String(column)).toString(); };
        const auto number = [&](const char *column) { return row.value(QLatin1String(column)).toInteger(); };
        // The storage object must be the compressed file byte for byte in size, and
        // cloud_raw_bytes must record the same number.
        QCOMPARE(objectSize(text("storage_key")), QFileInfo(m_compressed).size());
        QCOMPARE(number("cloud_raw_bytes"), QFileInfo(m_compressed).size());
        // The caller passes this number because a reused phone original differs in size from the
        // local copy.
        QCOMPARE(objectSize(text("original_raw_key")), expectedOriginalObjectBytes);
        QVERIFY(number("thumb_bytes") > 0);
        QCOMPARE(objectSize(text("thumb_key")), number("thumb_bytes"));
        QVERIFY(number("poster_bytes") > 0);
        QCOMPARE(objectSize(text("poster_key")), number("poster_bytes"));
        QVERIFY(number("preview_bytes") > 0);
        QCOMPARE(objectSize(text("preview_key")), number("preview_bytes"));

        const QString master = text("hls_master_key");
        QVERIFY(master.endsWith(QStringLiteral("/master.m3u8")));
        // Strips the playlist name to get the HLS folder, e.g. a/b/master.m3u8 becomes a/b.
        const QString prefix = master.left(master.size() - QStringLiteral("/master.m3u8").size());
        qint64 hlsTotal = objectSize(master) + objectSize(prefix + QStringLiteral("/index.m3u8"));
        int segments = 0;
        // Probes seg_000, seg_001, and so on (zero-padded to three digits) until one is missing;
        // this assumes the segments are numbered without gaps.
        for (;; ++segments) {
            const qint64 size =
                objectSize(prefix + QStringLiteral("/seg_%1.ts").arg(segments, 3, 10, QLatin1Char('0')));
            if (size == 0)
                break;
            hlsTotal += size;
        }
        // m_compressed lasts 3 s at 15 fps with a GOP of 15, so there is a keyframe every second
        // and at least two segments are expected.
        QVERIFY2(segments >= 2, qPrintable(QString::number(segments)));
        // hls_bytes must equal both playlists plus every segment found.
        QCOMPARE(number("hls_bytes"), hlsTotal);
        m_lastSegmentCount = segments;
    }

private slots:
    // Runs once before all tests. The user is signed up on m_client itself, so the shared service
    // acts as that signed-in user.
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        QVERIFY(m_temp.isValid());
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        // makeClient needs the fixture already started.
        m_client = makeClient(m_cloud);
        m_userId = signUpNewUser(*m_client, QStringLiteral("upload")).user.id;
        m_familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("업로드 가족"));
        // The upload API talks to the fixture's storage worker, not to the database client.
        m_api = std::make_unique<PcUploadApi>(m_cloud.workerUrl());
        // The service gets its own temporary directory so that leftovers can be detected apart
        // from the media inputs.
        m_service = std::make_unique<PcUploadService>(*m_client, *m_api, m_temp.path());

        m_original = m_media.filePath(QStringLiteral("가족 여행 (1).mov"));
        // A 2 s, 320x240 H.264/AAC clip in a .mov container; its duration is checked later within
        // 0.2 s.
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=2", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-shortest", m_original});
        m_compressed = m_media.filePath(QStringLiteral("compressed.mp4"));
        // A 3 s clip with a 15-frame GOP, so that it splits into two or more HLS segments.
        runFfmpeg({"-f",       "lavfi",   "-i",        "testsrc=size=320x240:rate=15:duration=3",
                   "-f",       "lavfi",   "-i",        "sine=frequency=660:duration=3",
                   "-c:v",     "libx264", "-preset",   "ultrafast",
                   "-pix_fmt", "yuv420p", "-g",        "15",
                   "-c:a",     "aac",     "-shortest", m_compressed});
        m_silent = m_media.filePath(QStringLiteral("silent.mp4"));
        // A 0.5 s portrait clip with no audio input at all.
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=180x320:rate=15:duration=0.5", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", m_silent});
        m_photo = m_media.filePath(QStringLiteral("IMG_0042.jpg"));
        // A single 640x480 frame written as JPEG.
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", m_photo});
    }

    // QtTest calls this after every test function, and after each data row, so every upload,
    // failed ones included, must leave the temporary directory empty.
    void cleanup()
    {
        // No upload, successful or not, leaves a derivative behind.
        QCOMPARE(temporaryLeftovers(), QStringList());
    }

    // ---- pure rules ----

    void mixProgress_data()
    {
        // The rows show linear interpolation start + (end - start) * fraction, with fraction
        // clamped to 0..1 and the result clamped to 0..1.
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("expected");
        QTest::newRow("start") << 0.25 << 0.35 << 0.0 << 0.25;
        QTest::newRow("end") << 0.25 << 0.35 << 1.0 << 0.35;
        // 0 + (0.5 - 0) * 0.5 = 0.25.
        QTest::newRow("half") << 0.0 << 0.5 << 0.5 << 0.25;
        QTest::newRow("fraction below 0") << 0.45 << 0.52 << -3.0 << 0.45;
        QTest::newRow("fraction above 1") << 0.45 << 0.52 << 7.0 << 0.52;
        // 0.9 + 0.6 * 1 = 1.5, which clamps to 1.0.
        QTest::newRow("result above 1") << 0.9 << 1.5 << 1.0 << 1.0;
        // -0.5 + 1.0 * 0 = -0.5, which clamps to 0.0.
        QTest::newRow("result below 0") << -0.5 << 0.5 << 0.0 << 0.0;
    }
    void mixProgress()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, fraction);
        QFETCH(double, expected);
        QCOMPARE(PcUploadService::_mixProgress(start, end, fraction), expected);
    }

    void guessMimeFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        // The rows show a case-insensitive extension match on a trimmed name; webm and a missing
        // extension both fall back to application/octet-stream.
        QTest::newRow("mp4") << "a.mp4"
                             << "video/mp4";
        QTest::newRow("MOV with spaces") << "  Trip.MOV  "
                                         << "video/quicktime";
        QTest::newRow("m4v") << "a.m4v"
                             << "video/x-m4v";
        QTest::newRow("avi") << "a.avi"
                             << "video/x-msvideo";
        QTest::newRow("mkv") << "a.mkv"
                             << "video/x-matroska";
        QTest::newRow("webm") << "a.webm"
                              << "application/octet-stream";
        QTest::newRow("no extension") << "clip"
                                      << "application/octet-stream";
        // A name that is only ".mp4" is still matched by its extension.
        QTest::newRow("extension only") << ".mp4"
                                        << "video/mp4";
    }
    void guessMimeFromName()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(PcUploadService::_guessMimeFromName(name), mime);
    }

    void isPhotoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("photo");
        // The mixed-case extensions show the check ignores case.
        for (const char *ext : {"jpg", "JPEG", "png", "webp", "HEIC", "heif", "bmp"})
            QTest::newRow(ext) << QStringLiteral("/x/p.") + QLatin1String(ext) << true;
        QTest::newRow("mp4") << "/x/p.mp4" << false;
        QTest::newRow("gif") << "/x/p.gif" << false;
        // Only the file name's suffix counts; a folder named like a photo does not make the file a
        // photo.
        QTest::newRow("jpg folder, no extension") << "/x.jpg/p" << false;
    }
    void isPhotoFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, photo);
        QCOMPARE(PcUploadService::_isPhotoFile(path), photo);
    }

    void stillFrameAndPreviewTimes_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("seek");
        QTest::addColumn<double>("preview");
        // The seek is 8% of the duration for short clips (0.5 s gives 0.04, 5 s gives 0.4) and is
        // 1.0 s for a 60 s clip.
        QTest::newRow("0.5 s") << 0.5 << 0.04 << 1.5;
        // The preview length is 1.5, 5.0 and 7.0 s for the three durations.
        QTest::newRow("5 s") << 5.0 << 0.4 << 5.0;
        QTest::newRow("60 s") << 60.0 << 1.0 << 7.0;
    }
    void stillFrameAndPreviewTimes()
    {
        QFETCH(double, duration);
        QFETCH(double, seek);
        QFETCH(double, preview);
        QCOMPARE(PcUploadService::stillFrameSeekSec(duration), seek);
        QCOMPARE(PcUploadService::previewLengthSec(duration), preview);
    }

    // ---- whole video uploads ----

    void videoUploadMakesEveryObjectAndTheRow_data()
    {
        // Skipping the original upload is only tried with a pending row, since it reuses that
        // row's stored original.
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("skipOriginalUpload");
        // This row must run before the two pending rows. Those rows also end up titled "가족 여행 (1)"
        // with a /raw/ key, which would break the exactly-one-row query below.
        QTest::newRow("local video") << false << false;
        QTest::newRow("pending phone video, stored original reused") << true << true;
        QTest::newRow("pending phone video, original uploaded again") << true << false;
    }

    void videoUploadMakesEveryObjectAndTheRow()
    {
        QFETCH(bool, pending);
        QFETCH(bool, skipOriginalUpload);
        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_original);
        QString pendingId;
        // The phone's stored original differs from the local copy, so a re-upload would show.
        const qint64 phoneOriginalBytes = QFileInfo(m_photo).size();
        if (pending) {
            // A millisecond timestamp keeps the base name, and so the keys, unique across rows and
            // runs.
            const QString baseName = QStringLiteral("IMG_%1").arg(QDateTime::currentMSecsSinceEpoch());
            const QString originalKey =
                QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2.MOV").arg(m_familyId, baseName);
            await(m_api->uploadFile(m_photo, originalKey));
            const QJsonObject row = insertPendingRow(baseName, originalKey, true);
            pendingId = row.value(QStringLiteral("id")).toString();
            upload.pendingRowId = pendingId;
            upload.existingOriginalRawKey = originalKey;
            upload.pendingStorageKey = row.value(QStringLiteral("storage_key")).toString();
            upload.skipOriginalUpload = skipOriginalUpload;
            upload.ownerUserId = m_userId;
        }

        // Blocks until the upload's future settles; a failure would surface here.
        await(m_service->uploadCompressedVideo(upload));

        const QString originalName = QFileInfo(m_original).fileName();
        const QString compressedName = QFileInfo(m_compressed).fileName();
        const auto stages = recorder.stages();
        // There are 13 stages whether or not the original is re-sent; only stage 1's wording
        // changes.
        QCOMPARE(stages.size(), 13);
        QCOMPARE(stages.at(0), qMakePair(QStringLiteral("업로드 준비중"), QStringLiteral("R2 키 생성 완료")));
        if (skipOriginalUpload)
            QCOMPARE(stages.at(1), qMakePair(QStringLiteral("원본 업로드 생략"),
                                             QStringLiteral("폰에서 올린 원본을 그대로 재사용합니다.")));
        else
            QCOMPARE(stages.at(1), qMakePair(QStringLiteral("원본 업로드중"), originalName));
        QCOMPARE(stages.at(2), qMakePair(QStringLiteral("압축본 업로드중"), compressedName));
        QCOMPARE(stages.at(3), qMakePair(QStringLiteral("썸네일 생성중"), QStringLiteral("대표 이미지 추출중")));
        QCOMPARE(stages.at(4).first, QStringLiteral("썸네일 업로드중"));
        // The thumbnail stage's detail is the temporary file name, which carries the tv_pc_thumb_
        // prefix.
        QVERIFY(stages.at(4).second.startsWith(QStringLiteral("tv_pc_thumb_")) && stages.at(4).second.endsWith(".jpg"));
        QCOMPARE(stages.at(5),
                 qMakePair(QStringLiteral("포스터 생성중"), QStringLiteral("피드 첫 화면 이미지 준비중")));
        QCOMPARE(stages.at(6).first, QStringLiteral("포스터 업로드중"));
        QVERIFY(stages.at(6).second.startsWith(QStringLiteral("tv_pc_poster_")) &&
                stages.at(6).second.endsWith(".jpg"));
        QCOMPARE(stages.at(7), qMakePair(QStringLiteral("프리뷰 생성중"), QStringLiteral("짧은 미리보기 영상 준비중")));
        QCOMPARE(stages.at(8).first, QStringLiteral("프리뷰 업로드중"));
        QVERIFY(stages.at(8).second.startsWith(QStringLiteral("tv_pc_preview_")) &&
                stages.at(8).second.endsWith(".mp4"));
        QCOMPARE(stages.at(9), qMakePair(QStringLiteral("피드 영상 재생 준비중"),
                                         QStringLiteral("피드에서 부드럽게 재생되도록 영상을 준비하고 있어요.")));
        // After the preparation stage (9), the HLS upload stage names the compressed file.
        QCOMPARE(stages.at(10), qMakePair(QStringLiteral("피드 영상 재생 준비중"), compressedName));
        QCOMPARE(stages.at(11), qMakePair(QStringLiteral("업로드 정보 정리중"),
                                          QStringLiteral("마지막으로 업로드 정보를 정리하고 있어요.")));
        QCOMPARE(stages.at(12),
                 qMakePair(QStringLiteral("업로드 완료"), QStringLiteral("앱에서 바로 볼 수 있도록 저장을 마쳤어요.")));

        // Each stage's progress stays in its range and ends where the table says.
        struct Range
        {
            int stage;
            double from;
            double to;
        };
        // Each entry gives a stage index and its allowed progress window. Stages 3, 5, 7 and 9 are
        // zero-width, and progress jumps from 0.9 to 0.94 between stages 10 and 11.
        const QList<Range> ranges{{0, 0.0, 0.0},   {1, 0.0, 0.25},   {2, 0.25, 0.35}, {3, 0.35, 0.35}, {4, 0.35, 0.45},
                                  {5, 0.45, 0.45}, {6, 0.45, 0.52},  {7, 0.52, 0.52}, {8, 0.52, 0.64}, {9, 0.64, 0.64},
                                  {10, 0.64, 0.9}, {11, 0.94, 0.94}, {12, 1.0, 1.0}};
        for (const Range &range : ranges) {
            const QList<double> values = recorder.progressDuring(range.stage);
            // A tolerance of 1e-9 absorbs floating-point error from the interpolation.
            for (double value : values)
                QVERIFY2(value >= range.from - 1e-9 && value <= range.to + 1e-9,
                         qPrintable(QStringLiteral("stage %1: %2").arg(range.stage).arg(value)));
            // Generating stages report nothing; the others end exactly at their upper bound.
            if (QList<int>{3, 5, 7, 9}.contains(range.stage)) {
                QVERIFY(values.isEmpty());
            } else {
                QVERIFY2(!values.isEmpty(), qPrintable(QString::number(range.stage)));
                // The last value must hit the upper bound exactly (under QCOMPARE's double
                // compare), so every stage reports its own completion.
                QCOMPARE(values.last(), range.to);
            }
        }
        if (skipOriginalUpload)
            QCOMPARE(recorder.progressDuring(1), QList<double>{0.25});
        const QList<double> all = recorder.progressValues();
        QCOMPARE(all.first(), 0.0);
        // Progress starts at 0 and never goes backwards across the whole run.
        QVERIFY(std::is_sorted(all.begin(), all.end()));

        QJsonObject row;
        if (pending) {
            // A pending upload updates the existing row and keeps both keys it already had.
            row = rowById(pendingId);
            QCOMPARE(row.value(QStringLiteral("storage_key")).toString(), upload.pendingStorageKey);
            QCOMPARE(row.value(QStringLiteral("original_raw_key")).toString(), upload.existingOriginalRawKey);
        } else {
            // Finds the new row by family, a /raw/ storage key and the title taken from the local
            // file's base name.
            const QJsonArray rows = await(m_client->from(QStringLiteral("media_items"))
                                              .select()
                                              .eq(QStringLiteral("family_id"), m_familyId)
                                              .like(QStringLiteral("storage_key"), QStringLiteral("%/raw/%"))
                                              .eq(QStringLiteral("title"), QStringLiteral("가족 여행 (1)"))
                                              .execute());
            QCOMPARE(rows.size(), 1);
            row = rows.at(0).toObject();
            const QString key = row.value(QStringLiteral("storage_key")).toString();
            // The title is sanitized into the key: spaces become underscores and the parentheses
            // drop, so "가족 여행 (1)" gives "가족_여행_1_" plus a suffix.
            QVERIFY2(key.startsWith(QStringLiteral("tavlo/%1/raw/2024-05-01/가족_여행_1_").arg(m_familyId)),
                     qPrintable(key));
            // The original key keeps the local file's lowercase .mov extension.
            QVERIFY(row.value(QStringLiteral("original_raw_key")).toString().endsWith(QStringLiteral(".mov")));
        }
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("가족 여행 (1)"));
        QCOMPARE(row.value(QStringLiteral("user_id")).toString(), m_userId);
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        QCOMPARE(row.value(QStringLiteral("upload_quality")).toString(), QStringLiteral("표준 720p"));
        QCOMPARE(row.value(QStringLiteral("original_raw_name")).toString(), originalName);
        QCOMPARE(row.value(QStringLiteral("original_raw_mime")).toString(), QStringLiteral("video/quicktime"));
        // The local copy's size and duration, also when the stored original is reused.
        QCOMPARE(row.value(QStringLiteral("original_raw_bytes")).toInteger(), QFileInfo(m_original).size());
        // original_raw_duration_sec is measured from the 2 s original, and duration_sec below from
        // the 3 s compressed file.
        QVERIFY(qAbs(row.value(QStringLiteral("original_raw_duration_sec")).toDouble() - 2.0) < 0.2);
        QVERIFY(qAbs(row.value(QStringLiteral("duration_sec")).toDouble() - 3.0) < 0.2);
        QCOMPARE(row.value(QStringLiteral("original_raw_uploaded")).toBool(), true);
        QCOMPARE(row.value(QStringLiteral("bytes")).toInteger(), QFileInfo(m_compressed).size());
        // With reuse, the stored original must still be the phone's bytes, proving nothing was
        // re-sent.
        verifyVideoObjects(row, skipOriginalUpload ? phoneOriginalBytes : QFileInfo(m_original).size());

        // Each HLS file, segments then the two playlists, ends at its share of 0.64..0.9.
        const QList<double> hlsProgress = recorder.progressDuring(10);
        // Segments plus the master and index playlists.
        const int hlsFiles = m_lastSegmentCount + 2;
        for (int k = 0; k < hlsFiles; ++k) {
            // With 3 segments there are 5 files: k = 0 expects 0.64 + 0.26 / 5 = 0.692, and the
            // last expects 0.9.
            const double expected = 0.64 + 0.26 * (k + 1) / hlsFiles;
            QVERIFY2(std::any_of(hlsProgress.begin(), hlsProgress.end(),
                                 [expected](double value) { return qAbs(value - expected) < 1e-9; }),
                     qPrintable(QString::number(expected)));
        }

        // The input files belong to the caller.
        QVERIFY(QFileInfo::exists(m_original));
        QVERIFY(QFileInfo::exists(m_compressed));
    }

    // Uses one silent portrait file as both original and compressed, so there is no audio track
    // anywhere.
    void silentShortVideoUploads()
    {
        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_original);
        upload.compressedFile = m_silent;
        upload.originalFile = m_silent;
        await(m_service->uploadCompressedVideo(upload));
        // The run still completes at 1.0 despite the missing audio.
        QCOMPARE(recorder.progressValues().last(), 1.0);
        const QJsonArray rows = await(m_client->from(QStringLiteral("media_items"))
                                          .select()
                                          .eq(QStringLiteral("family_id"), m_familyId)
                                          .eq(QStringLiteral("title"), QStringLiteral("silent"))
                                          .execute());
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.at(0).toObject();
        // The master playlist object is exactly the fixed text
        // PcMediaDerivatives::masterPlaylistText(), even for a video without sound.
        QCOMPARE(objectSize(row.value(QStringLiteral("hls_master_key")).toString()),
                 qint64(PcMediaDerivatives::masterPlaylistText().size()));
        QVERIFY(objectSize(row.value(QStringLiteral("preview_key")).toString()) > 0);
        // The MIME type follows the silent file's .mp4 name, not the .mov name used elsewhere.
        QCOMPARE(row.value(QStringLiteral("original_raw_mime")).toString(), QStringLiteral("video/mp4"));
    }

    // ---- pending photos ----

    void pendingPhotoTakesThePhotoPath()
    {
        const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2024-05-01/IMG_%2.jpg")
                                        .arg(m_familyId)
                                        .arg(QDateTime::currentMSecsSinceEpoch());
        await(m_api->uploadFile(m_photo, originalKey));
        // For a photo row the base name is unused, because the storage key is the original key.
        const QString id = insertPendingRow(QString(), originalKey, false).value(QStringLiteral("id")).toString();

        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_photo);
        // This file does not exist; the photo path must never open it. Without pendingRowId the
        // same input is refused as a video (see photo-no-row).
        upload.compressedFile = m_media.filePath(QStringLiteral("never-made.mp4"));
        upload.existingOriginalRawKey = originalKey;
        upload.pendingRowId = id;
        await(m_service->uploadCompressedVideo(upload));

        // QList::value returns an empty pair when the index is out of range, so a short stage list
        // fails the check below instead of crashing.
        const QString thumbName = recorder.stages().value(2).second;
        QVERIFY2(thumbName.startsWith(QStringLiteral("tv_pc_photo_thumb_")), qPrintable(thumbName));
        const QList<QPair<QString, QString>> expectedStages{
            {QStringLiteral("사진 처리중"), QStringLiteral("사진 원본을 확인하고 있어요.")},
            {QStringLiteral("사진 썸네일 생성중"), QStringLiteral("IMG_0042.jpg")},
            {QStringLiteral("사진 썸네일 업로드중"), thumbName},
            {QStringLiteral("사진 정보 정리중"), QStringLiteral("사진 묶음 정보를 그대로 유지하고 있어요.")},
            {QStringLiteral("사진 업로드 완료"), QStringLiteral("사진 묶음과 스와이프 정보를 유지했습니다.")}};
        QCOMPARE(recorder.stages(), expectedStages);
        // The fixed progress steps are 0.1, then 0.45, then 0.45..0.85 during the thumbnail
        // upload, then 0.9 and 1.0.
        QCOMPARE(recorder.progressDuring(0), QList<double>{0.1});
        QCOMPARE(recorder.progressDuring(1), QList<double>{0.45});
        for (double value : recorder.progressDuring(2))
            QVERIFY(value >= 0.45 && value <= 0.85);
        QCOMPARE(recorder.progressDuring(2).last(), 0.85);
        QCOMPARE(recorder.progressDuring(3), QList<double>{0.9});
        QCOMPARE(recorder.progressDuring(4), QList<double>{1.0});

        const QJsonObject row = rowById(id);
        // Drops ".jpg" (4 characters) and appends _thumb.jpg, e.g. .../IMG_1.jpg becomes
        // .../IMG_1_thumb.jpg.
        const QString thumbKey = originalKey.chopped(4) + QStringLiteral("_thumb.jpg");
        QCOMPARE(row.value(QStringLiteral("thumb_key")).toString(), thumbKey);
        QVERIFY(row.value(QStringLiteral("thumb_bytes")).toInteger() > 0);
        QCOMPARE(objectSize(thumbKey), row.value(QStringLiteral("thumb_bytes")).toInteger());
        QCOMPARE(row.value(QStringLiteral("storage_key")).toString(), originalKey);
        // The title comes from the local file name, not from the key's timestamped name.
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("IMG_0042"));
        QCOMPARE(row.value(QStringLiteral("bytes")).toInteger(), QFileInfo(m_photo).size());
        QCOMPARE(row.value(QStringLiteral("media_type")).toString(), QStringLiteral("album_photo"));
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        // The photo itself is not sent again.
        QCOMPARE(objectSize(originalKey), QFileInfo(m_photo).size());
    }

    // ---- refused inputs: a clear error before any stage, nothing written ----

    void badInputFailsBeforeAnyWork_data()
    {
        // message is a prefix of the expected error. Prefixes ending in ": " must be followed by
        // the offending path or key.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("not signed in") << "signed-out"
                                       << "로그인이 필요합니다.";
        QTest::newRow("blank family") << "family"
                                      << "familyId empty";
        QTest::newRow("missing original") << "original"
                                          << "originalFile not found: ";
        QTest::newRow("missing compressed") << "compressed"
                                            << "compressedFile not found: ";
        // Without a pending row id, a photo is treated as a video and fails on the missing
        // compressed file.
        QTest::newRow("photo without pending row is a video") << "photo-no-row"
                                                              << "compressedFile not found: ";
        QTest::newRow("pending key of another family") << "foreign-key"
                                                       << "pending storageKey 형식 오류: ";
        QTest::newRow("reuse without a stored original") << "skip-no-key"
                                                         << "skipOriginalUpload needs existingOriginalRawKey";
        QTest::newRow("pending photo without original key") << "photo-no-key"
                                                            << "사진 처리 originalRawKey empty";
        QTest::newRow("empty pending photo") << "photo-empty"
                                             << "사진 파일이 비어 있습니다: ";
    }

    void badInputFailsBeforeAnyWork()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_original);
        // A fresh client that never signs in, giving the signed-out case its own service.
        auto signedOut = makeClient(m_cloud);
        PcUploadService signedOutService(*signedOut, *m_api, m_temp.path());
        PcUploadService *service = m_service.get();
        const QString missing = m_media.filePath(QStringLiteral("missing.mp4"));
        const QString emptyPhoto = m_media.filePath(QStringLiteral("empty.jpg"));
        if (change == "signed-out") {
            service = &signedOutService;
        } else if (change == "family") {
            upload.familyId = QStringLiteral("   ");
        } else if (change == "original") {
            upload.originalFile = missing;
        } else if (change == "compressed") {
            upload.compressedFile = missing;
        } else if (change == "photo-no-row") {
            upload.originalFile = m_photo;
            upload.compressedFile = missing;
        } else if (change == "foreign-key") {
            upload.existingOriginalRawKey = QStringLiteral("tavlo/other/original_raw/2024-05-01/a.mov");
            upload.pendingStorageKey = QStringLiteral("tavlo/other/raw/2024-05-01/a.mp4");
        } else if (change == "skip-no-key") {
            upload.skipOriginalUpload = true;
        } else if (change == "photo-no-key") {
            upload.originalFile = m_photo;
            // A made-up row id; the refusal must come from the missing original key before any row
            // is looked up.
            upload.pendingRowId = QStringLiteral("00000000-0000-4000-8000-000000000001");
        } else if (change == "photo-empty") {
            // Creates a zero-byte file at emptyPhoto.
            QFile file(emptyPhoto);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            upload.originalFile = emptyPhoto;
            upload.pendingRowId = QStringLiteral("00000000-0000-4000-8000-000000000001");
            upload.existingOriginalRawKey = QStringLiteral("tavlo/x/original_raw/2024-05-01/a.jpg");
        }
        // Counts all media_items rows so that any insert by a refused upload would show.
        const qsizetype rowsBefore =
            await(m_client->from(QStringLiteral("media_items")).select(QStringLiteral("id")).execute()).size();

        const auto failure = failureOf(service->uploadCompressedVideo(upload));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().startsWith(message), qPrintable(failure->message()));
        // Requires something after the ": " prefix, such as the path or key that was refused.
        if (message.endsWith(QStringLiteral(": ")))
            QVERIFY2(failure->message().size() > message.size(), qPrintable(failure->message()));
        // Not even a stage or a 0.0 progress value may be reported before the refusal.
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(await(m_client->from(QStringLiteral("media_items")).select(QStringLiteral("id")).execute()).size(),
                 rowsBefore);
        QVERIFY(QFileInfo::exists(m_original));
        // Removing the file is a no-op for rows that never created it.
        QFile::remove(emptyPhoto);
    }

    // ---- a failing stage ----

    void closingTheServiceMidUploadEndsIt()
    {
        const QString baseName = QStringLiteral("CLOSED_%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2.mov").arg(m_familyId, baseName);
        await(m_api->uploadFile(m_original, originalKey));
        const QJsonObject pending = insertPendingRow(baseName, originalKey, true);

        // Created with new so that a callback can delete it mid-upload; QPointer becomes null once
        // the QObject is destroyed.
        auto *service = new PcUploadService(*m_client, *m_api, m_temp.path());
        QPointer<PcUploadService> guard(service);
        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_original);
        upload.existingOriginalRawKey = originalKey;
        upload.pendingRowId = pending.value(QStringLiteral("id")).toString();
        upload.pendingStorageKey = pending.value(QStringLiteral("storage_key")).toString();
        upload.skipOriginalUpload = true;
        const PcUploadService::Stage record = recorder.onStage();
        // The owner closes (and deletes the service) as the poster stage begins.
        upload.onStage = [record, service](const QString &title, const QString &detail) {
            record(title, detail);
            if (title == QStringLiteral("포스터 생성중"))
                delete service;
        };

        // The future returned before deletion must still settle, with a cancellation error.
        const auto failure = failureOf(service->uploadCompressedVideo(upload));
        QVERIFY(guard.isNull());
        QVERIFY(failure.has_value());
        QCOMPARE(failure->message(), QStringLiteral("upload cancelled: upload service closed"));
        QCOMPARE(recorder.stages().last().first, QStringLiteral("포스터 생성중"));
        // The pending row was never updated, so the cancelled upload wrote nothing to it.
        QCOMPARE(rowById(upload.pendingRowId).value(QStringLiteral("processing_source")).toString(),
                 QStringLiteral("original_raw_pending"));
    }

    void posterFailureLeavesNoRowAndNoTemporaryFile()
    {
        const QString baseName = QStringLiteral("POSTER_%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString originalKey = QStringLiteral("tavlo/%1/original_raw/2024-05-01/%2.mov").arg(m_familyId, baseName);
        await(m_api->uploadFile(m_original, originalKey));
        const QJsonObject pending = insertPendingRow(baseName, originalKey, true);
        const QString compressed = m_media.filePath(QStringLiteral("to-be-broken.mp4"));
        // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
        QFile::remove(compressed);
        QVERIFY(QFile::copy(m_compressed, compressed));

        Recorder recorder;
        PcUploadService::VideoUpload upload = localVideo(recorder, m_original);
        upload.compressedFile = compressed;
        upload.existingOriginalRawKey = originalKey;
        upload.pendingRowId = pending.value(QStringLiteral("id")).toString();
        upload.pendingStorageKey = pending.value(QStringLiteral("storage_key")).toString();
        upload.skipOriginalUpload = true;
        const PcUploadService::Stage record = recorder.onStage();
        // The compressed file goes bad right when the poster is about to be taken from it.
        upload.onStage = [record, compressed](const QString &title, const QString &detail) {
            record(title, detail);
            if (title == QStringLiteral("포스터 생성중")) {
                // Replacing the content with 4096 'x' bytes leaves a file that is no longer a
                // valid video, so poster extraction fails.
                QFile file(compressed);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(QByteArray(4096, 'x'));
            }
        };

        const auto failure = failureOf(m_service->uploadCompressedVideo(upload));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().startsWith(QStringLiteral("tv_pc_poster 생성 실패")),
                 qPrintable(failure->message()));
        QCOMPARE(recorder.stages().last().first, QStringLiteral("포스터 생성중"));

        // Rebuilds the same keys the service derived from the pending row's keys.
        const PcUploadKeys keys =
            PcKeyBuilder::instance().buildVideoKeysFromPending(m_familyId, originalKey, upload.pendingStorageKey);
        // The thumbnail finished uploading before the failure, but no poster object was written.
        QVERIFY(objectSize(keys.thumbKey()) > 0);
        QCOMPARE(objectSize(keys.posterKey()), qint64(0));
        const QJsonObject row = rowById(upload.pendingRowId);
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("original_raw_pending"));
        // thumb_key stays null: the row is only written at the end, and this upload never got
        // there.
        QVERIFY(row.value(QStringLiteral("thumb_key")).isNull());
        // The caller's compressed file is not deleted on failure.
        QVERIFY(QFileInfo::exists(compressed));
        // cleanup() checks that the thumbnail made before the failure is gone.
    }
};

// Builds a main on QCoreApplication with no GUI, which is enough for the network and process work
// here.
QTEST_GUILESS_MAIN(TestPcUploadService)
#include "test_pc_upload_service.moc"
