/*
 * Runs BackupController end to end against a local cloud fixture that can inject faults. Each test
 * seeds a fresh family with media rows and stored objects, then builds a controller whose clock
 * returns m_now. It runs _downloadAll into a temporary folder and checks the counters, the status
 * text, the itemFinished results, the files on disk and the stamps written back to the rows. Fault
 * rules posted to the backend make list, download or stamp requests fail, reset or return short
 * bodies. The backend's request log shows which calls were made. initTestCase starts the fixture
 * once, and init gives every test a new family, a new folder and an empty rule set.
 */
#include "backup/backup_controller.h"
#include "backup/backup_target.h"
#include "core/pc_log.h"

#include "backup_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using BackendTestSupport::await;

namespace {

// Builds one fault rule: requests whose path and method match get the given action, and count is
// passed through as is; resetMidDownloadLeavesNoFile sets 10 so that repeated GETs are covered
// too.
QJsonObject rule(const QString &path, const QString &method, const QString &action, int count = 1)
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("count"), count}};
}

// Extends a rule with action "status" with the HTTP status and body to answer with; for example
// statusRule("/worker/media", "GET", 200, "short") answers a download with 200 and a 5-byte body.
QJsonObject statusRule(const QString &path, const QString &method, int status, const QString &body)
{
    QJsonObject object = rule(path, method, QStringLiteral("status"));
    object.insert(QStringLiteral("status"), status);
    object.insert(QStringLiteral("body"), body);
    return object;
}

// Returns an empty array when the file can't be opened, so a missing file never equals the bytes
// of a non-empty object.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Counts logged requests whose method and path both match exactly; an entry that is not an object
// reads as empty strings and never matches.
int requestsTo(const QJsonArray &log, const QString &method, const QString &path)
{
    int count = 0;
    for (const QJsonValue &entry : log) {
        const QJsonObject request = entry.toObject();
        if (request.value(QStringLiteral("method")).toString() == method &&
            request.value(QStringLiteral("path")).toString() == path)
            ++count;
    }
    return count;
}

// Expected final status of an original run; several tests expect it even when items failed, so it
// does not mean that every item succeeded.
const QString kOriginalDone = QStringLiteral("진짜 원본 백업과 파일 크기 검증이 완료됐어요.");

} // namespace

class TestBackupController : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test; only the family and folder change per
    // test.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackupCloudFamily> m_family;
    // Replaced in init, which destroys the previous temporary directory.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Fixed UTC time with milliseconds, returned by each controller's clock, so stamped times
    // parsed with ISODateWithMs compare exactly.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 15, 250), Qt::UTC);

    // The clock lambda reads m_now through this on every call, so advancing m_now between runs
    // changes later stamps; the kind is switched only when it differs from the controller's
    // default.
    std::unique_ptr<BackupController> controller(BackupKind kind = BackupKind::original)
    {
        auto made = std::make_unique<BackupController>(m_family->client(), m_cloud.workerUrl(), m_family->familyId());
        made->setClock([this] { return m_now; });
        if (kind != made->kind())
            made->_changeKind(kind);
        return made;
    }

    // Expected location of a backed-up file, computed with BackupTarget so tests follow its folder
    // layout.
    QString pathOf(BackupKind kind, const QString &fileName) const
    {
        return BackupTarget::filePath(m_folder->path(), m_family->familyId(), kind, fileName);
    }

    // First 8 characters of the row id, the prefix the expected file names use for UUID ids.
    static QString idPart(const QJsonObject &row)
    {
        return row.value(QStringLiteral("id")).toString().left(8);
    }

    // Replaces the backend's fault rules; tests call it with an empty list right before a run
    // whose requests they then count from faultLog.
    void faults(const QList<QJsonObject> &rules) { BackendTestSupport::setFaultRules(m_cloud.backendUrl(), rules); }

private slots:
    // QVERIFY2 reports the fixture's error text and aborts the test case if the local cloud can't
    // start.
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<BackupCloudFamily>(m_cloud);
    }

    // Runs before every test, so rows, files and fault rules never carry over between tests.
    void init()
    {
        m_family->newFamily();
        m_folder = std::make_unique<QTemporaryDir>();
        faults({});
    }

    // Two uploaded originals are expected to land with stamps; the row whose original_raw_uploaded
    // is false must not be counted, so total is 2.
    void originalsLandStampedAndResume()
    {
        const QJsonObject first = m_family->addOriginal(QStringLiteral("IMG_0001.HEIC"), 70000,
                                                        QStringLiteral("2025-01-01T10:00:00Z"));
        const QJsonObject second = m_family->addOriginal(QStringLiteral("12:30 clip.mov"), 5000,
                                                         QStringLiteral("2024-06-01T10:00:00Z"));
        // Not an original (never uploaded): not part of an original backup.
        m_family->insertRow({{QStringLiteral("original_raw_key"), QStringLiteral("k/none.mov")},
                             {QStringLiteral("original_raw_uploaded"), false}});

        auto backup = controller();
        // The spy keeps results across runs on the same controller: indices 0 and 1 belong to the
        // first run, and index 2 is the first item of the second run.
        QSignalSpy items(backup.get(), &BackupController::itemFinished);
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->statusText(), kOriginalDone);
        QCOMPARE(backup->total(), 2);
        QCOMPARE(backup->done(), 2);
        QCOMPARE(backup->failed(), 0);
        QVERIFY(!backup->running());
        // Oldest first.
        QCOMPARE(items.at(0).at(0).value<BackupItemResult>().fileName, idPart(second) + "_12_30 clip.mov");

        // Each file must equal its stored object, and its row must carry the verified flag, the
        // key, the recorded byte count and the clock time.
        for (const QJsonObject &row : {first, second}) {
            const QString key = row.value(QStringLiteral("original_raw_key")).toString();
            const QString name = idPart(row) + "_" +
                                 row.value(QStringLiteral("original_raw_name")).toString().replace(':', '_');
            QCOMPARE(readFile(pathOf(BackupKind::original, name)), m_family->objectBytes(key));
            const QJsonObject stored = m_family->row(row.value(QStringLiteral("id")).toString());
            QCOMPARE(stored.value(QStringLiteral("original_raw_backup_verified")).toBool(), true);
            QCOMPARE(stored.value(QStringLiteral("original_raw_backup_key")).toString(), key);
            QCOMPARE(stored.value(QStringLiteral("original_raw_backup_bytes")).toInteger(),
                     row.value(QStringLiteral("original_raw_bytes")).toInteger());
            QCOMPARE(QDateTime::fromString(stored.value(QStringLiteral("original_raw_backup_verified_at")).toString(),
                                           Qt::ISODateWithMs),
                     m_now);
        }

        // A second run downloads nothing and stamps every original again.
        m_now = m_now.addSecs(3600);
        // Clears the rules before the second run, whose log must then show no GET to
        // /worker/media, because both files are already present.
        faults({});
        // No folder is passed here, so the controller is expected to reuse the one from the
        // previous run.
        await(backup->_downloadAll());
        QCOMPARE(backup->done(), 2);
        QCOMPARE(requestsTo(BackendTestSupport::faultLog(m_cloud.backendUrl()), QStringLiteral("GET"),
                            QStringLiteral("/worker/media")),
                 0);
        // outcome present is the result reported for a file that was already on disk with the
        // right content.
        QCOMPARE(items.at(2).at(0).value<BackupItemResult>().outcome, BackupItemResult::Outcome::present);
        QCOMPARE(QDateTime::fromString(m_family->row(first.value(QStringLiteral("id")).toString())
                                           .value(QStringLiteral("original_raw_backup_verified_at"))
                                           .toString(),
                                       Qt::ISODateWithMs),
                 m_now);

        // A truncated local file is fetched again.
        const QString firstPath = pathOf(BackupKind::original, idPart(first) + "_IMG_0001.HEIC");
        QFile cut(firstPath);
        // Cutting the file to 100 bytes makes it differ from the 70000 recorded, so the next run
        // must fetch it again.
        QVERIFY(cut.open(QIODevice::ReadWrite) && cut.resize(100));
        cut.close();
        await(backup->_downloadAll());
        QCOMPARE(backup->done(), 2);
        QCOMPARE(QFileInfo(firstPath).size(), 70000);
    }

    void missingObjectFailsAndRecordedSizeOnlyWarns()
    {
        // This uploaded row points at a key with no stored object, so it must fail.
        const QJsonObject gone = m_family->insertRow({{QStringLiteral("original_raw_key"), QStringLiteral("%1/none/gone.mov").arg(m_family->familyId())},
                                                      {QStringLiteral("original_raw_uploaded"), true},
                                                      {QStringLiteral("taken_at"), QStringLiteral("2020-01-01T00:00:00Z")}});
        const QJsonObject off = m_family->addOriginal(QStringLiteral("off.mov"), 3000, QStringLiteral("2021-01-01T00:00:00Z"));
        // The recorded size of off is set to 2999 while its object holds 3000 bytes.
        await(m_family->client()
                  .from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("original_raw_bytes"), 2999}})
                  .eq(QStringLiteral("id"), off.value(QStringLiteral("id")).toString())
                  .execute());

        // Collects log lines while it is alive, so the warning below can be looked up.
        PcLog::Capture log;
        auto backup = controller();
        QSignalSpy items(backup.get(), &BackupController::itemFinished);
        await(backup->_downloadAll(m_folder->path()));
        // Only gone fails; the size difference on off just logs a warning, and the file keeps the
        // 3000 bytes that were actually stored.
        QCOMPARE(backup->failed(), 1);
        QCOMPARE(backup->done(), 1);
        QCOMPARE(backup->statusText(), kOriginalDone);
        // gone (2020) is older than off (2021), so its failure is the first itemFinished result.
        const auto failure = items.at(0).at(0).value<BackupItemResult>();
        QCOMPARE(failure.error, QStringLiteral("R2 실제 파일 없음 · DB 기록만 남아 있어요. key=") +
                                    gone.value(QStringLiteral("original_raw_key")).toString());
        QVERIFY(log.contains(QStringLiteral("⚠️ DB/R2 크기 다름 · db=2999 · r2=3000")));
        QCOMPARE(QFileInfo(pathOf(BackupKind::original, idPart(off) + "_off.mov")).size(), 3000);
    }

    void compressedReadsNotDeletedAndFallsBackToStorageKey()
    {
        // The compressed row has no cloud_raw_key, so its storage_key must be used.
        const QString storageKey = m_family->familyId() + QStringLiteral("/feed/plain.mp4");
        m_family->putObject(storageKey, BackupCloudFamily::content(storageKey, 1234));
        // NULL deleted flag: not deleted.
        const QJsonObject plain = m_family->insertRow({{QStringLiteral("storage_key"), storageKey},
                                                       {QStringLiteral("cloud_raw_deleted"), QJsonValue()}});
        const QString cloudKey = m_family->familyId() + QStringLiteral("/cloud/deleted.mp4");
        // A row flagged cloud_raw_deleted true must be left out, which is why total is 1.
        m_family->insertRow({{QStringLiteral("cloud_raw_key"), cloudKey}, {QStringLiteral("cloud_raw_deleted"), true}});

        auto backup = controller(BackupKind::compressed);
        // Status text right after the controller was switched to compressed, before any run.
        QCOMPARE(backup->statusText(), QStringLiteral("압축본 백업을 준비했어요."));
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->total(), 1);
        QCOMPARE(backup->done(), 1);
        QCOMPARE(backup->statusText(), QStringLiteral("압축본 백업과 파일 크기 검증이 완료됐어요."));
        QCOMPARE(readFile(pathOf(BackupKind::compressed, idPart(plain) + "_plain.mp4")),
                 BackupCloudFamily::content(storageKey, 1234));
        // A compressed backup stamps nothing.
        QCOMPARE(m_family->row(plain.value(QStringLiteral("id")).toString())
                     .value(QStringLiteral("original_raw_backup_verified"))
                     .toBool(),
                 false);

        // An original whose deleted flag is NULL is backed up too.
        const QJsonObject original = m_family->addOriginal(QStringLiteral("n.mov"), 10);
        // Sets the new original's deleted flag to NULL to check that NULL counts as not deleted.
        await(m_family->service()
                  .from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("original_raw_deleted"), QJsonValue()}})
                  .eq(QStringLiteral("id"), original.value(QStringLiteral("id")).toString())
                  .execute());
        // plain has no original key, so after switching kind only the new original is listed,
        // giving total 1.
        backup->_changeKind(BackupKind::original);
        await(backup->_downloadAll());
        QCOMPARE(backup->total(), 1);
        QCOMPARE(backup->done(), 1);
    }

    void stopLetsTheCurrentFileFinish()
    {
        m_family->addOriginal(QStringLiteral("a.mov"), 300000, QStringLiteral("2020-01-01T00:00:00Z"));
        m_family->addOriginal(QStringLiteral("b.mov"), 300000, QStringLiteral("2021-01-01T00:00:00Z"));
        auto backup = controller();
        BackupController *raw = backup.get();
        QString stopStatus;
        // The handler runs on every changed signal but acts once: after _requestCancel,
        // stopRequested() is true and the condition fails.
        connect(raw, &BackupController::changed, raw, [raw, &stopStatus] {
            if (raw->running() && !raw->stopRequested() && raw->statusText().startsWith(QStringLiteral("다운로드 중 · 1/2"))) {
                raw->_requestCancel();
                stopStatus = raw->statusText();
            }
        });
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(stopStatus, QStringLiteral("현재 파일이 끝나면 백업을 중단할게요."));
        // done is 1 because the file in flight when the stop came finished, and the second one
        // never started.
        QCOMPARE(backup->done(), 1);
        QCOMPARE(backup->failed(), 0);
        QCOMPARE(backup->statusText(), QStringLiteral("백업을 중단했어요."));
        QVERIFY(!backup->running());
        // The next run clears the request and completes.
        raw->disconnect();
        await(backup->_downloadAll());
        QCOMPARE(backup->done(), 2);
        QCOMPARE(backup->statusText(), kOriginalDone);
    }

    void emptyListEndsAtOnce()
    {
        auto backup = controller();
        QSignalSpy items(backup.get(), &BackupController::itemFinished);
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->total(), 0);
        QCOMPARE(items.size(), 0);
        QCOMPARE(backup->statusText(), kOriginalDone);
        // An empty list must not even create the TA_VLO_BACKUP root in the folder.
        QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral("TA_VLO_BACKUP"))));
    }

    void collidingNamesGiveTwoFiles()
    {
        // Both ids start with the same 8 characters, and the names differ only by case, so the
        // short prefixes would clash; whole ids are expected in both file names.
        const QString a = QStringLiteral("3f2a9c1e-0000-4000-8000-%1").arg(QUuid::createUuid().toString(QUuid::Id128).right(12));
        const QString b = QStringLiteral("3f2a9c1e-1111-4000-8000-%1").arg(QUuid::createUuid().toString(QUuid::Id128).right(12));
        m_family->addOriginal(QStringLiteral("IMG_1.HEIC"), 1000, QStringLiteral("2020-01-01T00:00:00Z"), a);
        m_family->addOriginal(QStringLiteral("img_1.heic"), 2000, QStringLiteral("2021-01-01T00:00:00Z"), b);
        auto backup = controller();
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->done(), 2);
        QCOMPARE(QFileInfo(pathOf(BackupKind::original, a + "_IMG_1.HEIC")).size(), 1000);
        QCOMPARE(QFileInfo(pathOf(BackupKind::original, b + "_img_1.heic")).size(), 2000);
    }

    void shortBodyIsAMismatchHealedNextRun()
    {
        const QJsonObject row = m_family->addOriginal(QStringLiteral("s.mov"), 4000);
        const QString path = pathOf(BackupKind::original, idPart(row) + "_s.mov");
        // A 200 answer with the 5-byte body "short" against 4000 recorded bytes gives the error
        // "local=5 · remote=4000".
        faults({statusRule(QStringLiteral("/worker/media"), QStringLiteral("GET"), 200, QStringLiteral("short"))});
        auto backup = controller();
        QSignalSpy items(backup.get(), &BackupController::itemFinished);
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->failed(), 1);
        const QString key = row.value(QStringLiteral("original_raw_key")).toString();
        QCOMPARE(items.at(0).at(0).value<BackupItemResult>().error,
                 QStringLiteral("파일 크기 불일치 · local=5 · remote=4000 · key=") + key);
        QCOMPARE(backup->statusText(), kOriginalDone);
        // The short file stays on disk and the row is not stamped, so the mismatch is left for the
        // next run to heal.
        QCOMPARE(QFileInfo(path).size(), 5);
        QVERIFY(!m_family->row(row.value(QStringLiteral("id")).toString())
                     .value(QStringLiteral("original_raw_backup_verified"))
                     .toBool());
        // No rule is cleared here; the next run is expected to get the real body and rewrite the
        // file.
        await(backup->_downloadAll());
        QCOMPARE(backup->done(), 1);
        QCOMPARE(readFile(path), m_family->objectBytes(key));
    }

    void failedStampKeepsTheFile()
    {
        const QJsonObject row = m_family->addOriginal(QStringLiteral("p.mov"), 1500);
        // Every stamp PATCH to media_items answers 500 with message "stamp down".
        faults({statusRule(QStringLiteral("/rest/v1/media_items"), QStringLiteral("PATCH"), 500,
                           QStringLiteral(R"({"message":"stamp down"})"))});
        auto backup = controller();
        QSignalSpy items(backup.get(), &BackupController::itemFinished);
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->failed(), 1);
        const QString status = backup->statusText();
        QCOMPARE(status, kOriginalDone);
        // The item counts as failed and its error carries the backend's message, while the
        // downloaded file stays on disk.
        QVERIFY2(items.at(0).at(0).value<BackupItemResult>().error.contains(QStringLiteral("stamp down")),
                 qPrintable(items.at(0).at(0).value<BackupItemResult>().error));
        QCOMPARE(QFileInfo(pathOf(BackupKind::original, idPart(row) + "_p.mov")).size(), 1500);
        // The next run must find the file and stamp the row.
        await(backup->_downloadAll());
        QCOMPARE(backup->done(), 1);
        QVERIFY(m_family->row(row.value(QStringLiteral("id")).toString())
                    .value(QStringLiteral("original_raw_backup_verified"))
                    .toBool());
    }

    void resetMidDownloadLeavesNoFile()
    {
        const QJsonObject row = m_family->addOriginal(QStringLiteral("r.mov"), 2000);
        // The network stack quietly repeats a GET whose fresh connection was reset: reset them all.
        faults({rule(QStringLiteral("/worker/media"), QStringLiteral("GET"), QStringLiteral("reset"), 10)});
        auto backup = controller();
        await(backup->_downloadAll(m_folder->path()));
        QCOMPARE(backup->failed(), 1);
        QVERIFY(backup->statusText() == kOriginalDone);
        const QString path = pathOf(BackupKind::original, idPart(row) + "_r.mov");
        QVERIFY(!QFileInfo::exists(path));
        // QDir::Hidden is included so that a leftover dot-named partial file would also be found;
        // a folder that doesn't exist also lists empty.
        QVERIFY(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void failedListFetchesNothing()
    {
        m_family->addOriginal(QStringLiteral("l.mov"), 100);
        faults({statusRule(QStringLiteral("/rest/v1/media_items"), QStringLiteral("GET"), 500,
                           QStringLiteral(R"({"message":"list down"})"))});
        auto backup = controller();
        await(backup->_downloadAll(m_folder->path()));
        // Status must start with the prefix for a failed preparation and carry the backend
        // message.
        QVERIFY2(backup->statusText().startsWith(QStringLiteral("백업 준비 실패 · ")), qPrintable(backup->statusText()));
        QVERIFY(backup->statusText().contains(QStringLiteral("list down")));
        QCOMPARE(backup->total(), 0);
        QVERIFY(!backup->running());
        const QJsonArray log = BackendTestSupport::faultLog(m_cloud.backendUrl());
        // Neither HEAD nor GET may reach /worker/media when the list could not be read.
        QCOMPARE(requestsTo(log, QStringLiteral("HEAD"), QStringLiteral("/worker/media")) +
                     requestsTo(log, QStringLiteral("GET"), QStringLiteral("/worker/media")),
                 0);
    }

    // An update that reaches no row answers success with nothing in it: that is no stamp.
    void stampOfAMissingRowFails()
    {
        BackupMediaItem ghost;
        // A random id matches no row, so the update reaches nothing.
        ghost.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ghost.original_raw_key = QStringLiteral("k/ghost.mov");
        auto backup = controller();
        // The call's result is expected to be a failure whose message says "not updated".
        const auto failure = BackendTestSupport::failureOf(backup->_markOriginalVerified(ghost, 10));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().contains(QStringLiteral("not updated")), qPrintable(failure->message()));
    }

    void unsafeFamilyIdFailsBeforeAnyRequest()
    {
        // Built directly rather than through controller(), so no clock is set; the "../" in the
        // family id must be rejected.
        BackupController backup(m_family->client(), m_cloud.workerUrl(), QStringLiteral("../elsewhere"));
        await(backup._downloadAll(m_folder->path()));
        QCOMPARE(backup.statusText(), QStringLiteral("백업 준비 실패 · family id contains a path separator"));
        // An empty log shows that no request reached the backend.
        QCOMPARE(BackendTestSupport::faultLog(m_cloud.backendUrl()).size(), 0);
    }

    void debugBlockOfOneSuccessAndOneFailure()
    {
        const QJsonObject good = m_family->addOriginal(QStringLiteral("g.mov"), 10, QStringLiteral("2020-01-01T00:00:00Z"));
        const QString goneKey = m_family->familyId() + QStringLiteral("/none/x.mov");
        const QJsonObject gone = m_family->insertRow({{QStringLiteral("original_raw_key"), goneKey},
                                                      {QStringLiteral("original_raw_uploaded"), true},
                                                      {QStringLiteral("original_raw_bytes"), 7},
                                                      {QStringLiteral("taken_at"), QStringLiteral("2021-01-01T00:00:00Z")}});
        PcLog::Capture log;
        auto backup = controller();
        await(backup->_downloadAll(m_folder->path()));
        // Each item's block opens with a blank line, the separator, the start header and the item
        // details, then the separator again, and ends with a blank line.
        const QString sep = BackupController::separatorLine();
        const QString goodPath = pathOf(BackupKind::original, idPart(good) + "_g.mov");
        const QString gonePath = pathOf(BackupKind::original, idPart(gone) + "_x.mov");
        const QString goodId = good.value(QStringLiteral("id")).toString();
        const QString goneId = gone.value(QStringLiteral("id")).toString();
        // The failing item stops after the existence check reports 0 bytes, with the stack naming
        // objectSize, so no download or stamp lines follow.
        const QStringList expected{
            QString(), sep, "🟦 [BACKUP 1/2] START", "🟦 kind        = 진짜 원본", "🟦 media id    = " + goodId,
            "🟦 r2 key      = " + good.value(QStringLiteral("original_raw_key")).toString(),
            "🟦 local path  = " + goodPath, sep, "🟨 DB recorded bytes = 10", "🟨 R2 actual existence check START",
            "🟨 R2 actual bytes = 10", "🟨 existing local file = 없음", "🟨 already verified = false",
            "🟧 parent folder create START", "🟧 download START", "🟧 download DONE",
            "🟧 downloaded local bytes = 10", "🟩 original DB verify stamp START", "🟩 original DB verify stamp DONE",
            "✅ [BACKUP 1/2] SUCCESS", QString(),
            QString(), sep, "🟦 [BACKUP 2/2] START", "🟦 kind        = 진짜 원본", "🟦 media id    = " + goneId,
            "🟦 r2 key      = " + goneKey, "🟦 local path  = " + gonePath, sep, "🟨 DB recorded bytes = 7",
            "🟨 R2 actual existence check START", "🟨 R2 actual bytes = 0", "❌ [BACKUP 2/2] FAILED",
            "❌ error = R2 실제 파일 없음 · DB 기록만 남아 있어요. key=" + goneKey, "❌ key   = " + goneKey,
            "❌ path  = " + gonePath, "❌ stack = objectSize", QString()};
        QCOMPARE(log.lines(), expected);
        // The separator is 40 characters long.
        QCOMPARE(sep.size(), 40);
    }

    void ownerGoneEndsTheRunQuietly()
    {
        m_family->addOriginal(QStringLiteral("o1.mov"), 200000);
        m_family->addOriginal(QStringLiteral("o2.mov"), 200000);
        auto backup = controller();
        BackupController *raw = backup.get();
        bool deleted = false;
        // Once the first of the two downloads is in progress, the controller schedules its own
        // deletion through deleteLater.
        connect(raw, &BackupController::changed, raw, [&] {
            if (!deleted && raw->statusText().startsWith(QStringLiteral("다운로드 중 · 1/"))) {
                deleted = true;
                raw->deleteLater();
            }
        });
        auto run = raw->_downloadAll(m_folder->path());
        // Ownership is released before awaiting, so the unique_ptr won't delete an object that
        // deleteLater already removes; the run must still end.
        backup.release();
        await(std::move(run));
        QVERIFY(deleted);
    }
};

// Creates a QCoreApplication with an event loop but no GUI, which is enough for the signals and
// network replies.
QTEST_GUILESS_MAIN(TestBackupController)
#include "test_backup_controller.moc"
