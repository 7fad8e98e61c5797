/*
 * Checks the service that turns a processed upload into media_items rows and keeps the family's
 * storage total current. It is tested both through its pure column builders and against a running
 * local cloud. initTestCase starts the fixture, signs up one user, creates a family and builds the
 * service on that client; later tests share this state and make extra families when they need
 * isolated totals. Video and photo column lists are compared name by name and value by value.
 * Upserts are checked for insert versus update and for refused row ids. The storage total is
 * checked from given rows, after several writes and across result pages.
 */
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_value_reader.h"
#include "pipeline/pc_media_meta_service.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

Q_DECLARE_METATYPE(PcMediaMetaService::Columns)

namespace {

// Builds a storage key under a fixed prefix and a fixed date folder. For example, family f1, kind
// raw and name clip.mp4 end in f1/raw/<date>/clip.mp4. Tests rebuild keys this way to compare with
// what the service stored.
QString key(const QString &familyId, const QString &kind, const QString &name)
{
    return QStringLiteral("tavlo/%1/%2/2024-05-01/%3").arg(familyId, kind, name);
}

// Keeps only the column names, in order, so each builder's order can be compared with the lists
// below.
QStringList namesOf(const PcMediaMetaService::Columns &columns)
{
    QStringList names;
    for (const auto &column : columns)
        names.append(column.first);
    return names;
}

// The order videoRowColumns must produce: the shared head, the compressed-copy key, size and
// deletion flags, the source and type fields, the byte counts, then the original-file block.
const QStringList kVideoColumns{"storage",
                                "storage_key",
                                "title",
                                "bytes",
                                "taken_at",
                                "note_date",
                                "family_id",
                                "user_id",
                                "thumb_key",
                                "poster_key",
                                "preview_key",
                                "hls_master_key",
                                "cloud_raw_key",
                                "cloud_raw_bytes",
                                "cloud_raw_deleted",
                                "cloud_raw_deleted_at",
                                "processing_source",
                                "upload_quality",
                                "duration_sec",
                                "media_type",
                                "is_video",
                                "raw_bytes",
                                "thumb_bytes",
                                "preview_bytes",
                                "poster_bytes",
                                "hls_bytes",
                                "grid_bytes",
                                "other_bytes",
                                "original_raw_key",
                                "original_raw_bytes",
                                "original_raw_uploaded",
                                "original_raw_deleted",
                                "original_raw_deleted_at",
                                "original_raw_mime",
                                "original_raw_name",
                                "original_raw_width",
                                "original_raw_height",
                                "original_raw_duration_sec"};

// The photo list has no cloud_raw_*, media_type or original_raw_* names. This fits
// pendingPhotoIsCompletedKeepingThePhonesColumns, which expects media_type and the original_raw_*
// values to survive completion.
const QStringList kPhotoColumns{
    "storage",           "storage_key",    "title",        "bytes",      "taken_at",    "note_date",
    "family_id",         "user_id",        "thumb_key",    "poster_key", "preview_key", "hls_master_key",
    "processing_source", "upload_quality", "duration_sec", "is_video",   "raw_bytes",   "thumb_bytes",
    "preview_bytes",     "poster_bytes",   "hls_bytes",    "grid_bytes", "other_bytes"};

} // namespace

// The media_items rows and the family storage total, written as a signed-in family member
// against the local cloud's PostgreSQL.
class TestPcMediaMetaService : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started in initTestCase; every database call in the tests goes through m_client, which is
    // made for this fixture.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_client;
    // Built on *m_client after sign-up, so its writes run as that user.
    std::unique_ptr<PcMediaMetaService> m_meta;
    QString m_userId;
    // The family created in initTestCase. Tests that check exact totals make their own families,
    // because rows from other tests pile up here.
    QString m_familyId;

    // maybeSingle yields an empty optional when no row matches. Throwing then turns a lost row
    // into a failure naming the id instead of dereferencing nothing.
    QJsonObject rowById(const QString &id)
    {
        const auto row =
            await(m_client->from(QStringLiteral("media_items")).select().eq(QStringLiteral("id"), id).maybeSingle());
        if (!row)
            throw PcError(QStringLiteral("no media_items row ") + id);
        return *row;
    }

    // Tests use the size of this result to tell an update, which keeps the count, from an insert,
    // which raises it.
    QJsonArray rowsOfFamily(const QString &familyId)
    {
        return await(
            m_client->from(QStringLiteral("media_items")).select().eq(QStringLiteral("family_id"), familyId).execute());
    }

    // single() is used because each family id must match exactly one row; only the total and its
    // timestamp are selected.
    QJsonObject familyRow(const QString &familyId)
    {
        return await(m_client->from(QStringLiteral("families"))
                         .select(QStringLiteral("storage_bytes, storage_updated_at"))
                         .eq(QStringLiteral("id"), familyId)
                         .single());
    }

    // A phone's pending video row: only its original exists so far.
    QJsonObject insertPendingVideo(const QString &familyId, const QString &name)
    {
        // The row's storage key equals the raw key videoInput builds for the same name once
        // trimmed. That match lets existingRowIsUpdated find the row without a row id.
        QJsonObject row = pendingMediaRow(familyId, m_userId, key(familyId, QStringLiteral("raw"), name + ".mp4"),
                                          key(familyId, QStringLiteral("original_raw"), name + ".mov"));
        row.insert(QStringLiteral("original_raw_bytes"), 5000);
        return insertOne(*m_client, QStringLiteral("media_items"), row);
    }

    PcMediaMetaInput videoInput(const QString &familyId, const QString &name) const
    {
        PcMediaMetaInput input;
        // Family, user, title and storage key are padded with spaces on purpose. The expected rows
        // hold the trimmed values, so the builders must trim them.
        input.familyId = QStringLiteral("  ") + familyId + QStringLiteral(" ");
        input.userId = m_userId + QStringLiteral(" ");
        input.title = QStringLiteral(" ") + name;
        input.storageKey = key(familyId, QStringLiteral("raw"), name + ".mp4") + QStringLiteral(" ");
        // cloudRawKey carries the same padding, and the stored cloud_raw_key is compared with the
        // trimmed storage key.
        input.cloudRawKey = input.storageKey;
        input.cloudRawBytes = 1000;
        input.bytes = 1000;
        input.thumbKey = key(familyId, QStringLiteral("thumb"), name + ".jpg");
        input.posterKey = key(familyId, QStringLiteral("poster"), name + ".jpg");
        input.previewKey = key(familyId, QStringLiteral("preview"), name + ".mp4");
        input.hlsMasterKey = key(familyId, QStringLiteral("hls"), name + "/master.m3u8");
        // Taken at 09:30:15.250 in UTC+9, which the row stores as 00:30:15.250Z. The offset makes
        // a skipped time-zone conversion visible.
        input.takenAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15, 250), QTimeZone(9 * 3600));
        input.durationSec = 2.5;
        input.uploadQuality = QStringLiteral("고화질 1080p");
        input.originalRawKey = key(familyId, QStringLiteral("original_raw"), name + ".mov");
        input.originalRawBytes = 5000;
        input.originalRawMime = QStringLiteral("video/quicktime");
        input.originalRawName = name + QStringLiteral(".mov");
        input.originalRawDurationSec = 2.52;
        // These four sizes add up to 980 = 30 + 200 + 50 + 700, the per-row share the storage
        // total test counts on top of the two raw sizes.
        input.hlsBytes = 700;
        input.thumbBytes = 30;
        input.previewBytes = 200;
        input.posterBytes = 50;
        return input;
    }

private slots:
    void initTestCase()
    {
        // Every later slot needs the fixture, the signed-up user and the family made here, so any
        // failure stops the case at this point.
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_client = makeClient(m_cloud);
        m_userId = signUpNewUser(*m_client, QStringLiteral("meta")).user.id;
        m_familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("메타 가족"));
        QVERIFY(!m_familyId.isEmpty());
        m_meta = std::make_unique<PcMediaMetaService>(*m_client);
    }

    // ---- the rows as written (column order and values) ----

    void videoRowColumnsInOrder_data()
    {
        QTest::addColumn<bool>("withOriginal");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedTitle");
        // Surrounding spaces are trimmed from the title, and a title of only spaces falls back to
        // the service's default title.
        QTest::newRow("original stored") << true << QStringLiteral("  내 영상 ") << QStringLiteral("내 영상");
        QTest::newRow("no original, empty title") << false << QStringLiteral("   ") << QStringLiteral("PC 업로드 영상");
    }

    void videoRowColumnsInOrder()
    {
        QFETCH(bool, withOriginal);
        QFETCH(QString, title);
        QFETCH(QString, expectedTitle);
        PcMediaMetaInput input = videoInput(QStringLiteral("f1"), QStringLiteral("clip"));
        input.title = title;
        // A key of only spaces counts as no original. The expected block then holds empty strings,
        // zeros and original_raw_uploaded false.
        if (!withOriginal)
            input.originalRawKey = QStringLiteral("  ");

        // Checked twice: first the name order against kVideoColumns, then each pair by position
        // and, through toObject, by name.
        const PcMediaMetaService::Columns row = PcMediaMetaService::videoRowColumns(input);
        QCOMPARE(namesOf(row), kVideoColumns);
        const QJsonObject object = PcMediaMetaService::toObject(row);
        // The UTC+9 input converted to UTC with milliseconds kept; note_date carries the same
        // moment as taken_at.
        const QString takenAt = QStringLiteral("2024-05-01T00:30:15.250Z");
        const QList<QPair<QString, QJsonValue>> expectedHead{
            {"storage", "r2"},
            {"storage_key", "tavlo/f1/raw/2024-05-01/clip.mp4"},
            {"title", expectedTitle},
            {"bytes", 1000},
            {"taken_at", takenAt},
            {"note_date", takenAt},
            {"family_id", "f1"},
            {"user_id", m_userId},
            {"thumb_key", "tavlo/f1/thumb/2024-05-01/clip.jpg"},
            {"poster_key", "tavlo/f1/poster/2024-05-01/clip.jpg"},
            {"preview_key", "tavlo/f1/preview/2024-05-01/clip.mp4"},
            {"hls_master_key", "tavlo/f1/hls/2024-05-01/clip/master.m3u8"},
            {"cloud_raw_key", "tavlo/f1/raw/2024-05-01/clip.mp4"},
            {"cloud_raw_bytes", 1000},
            {"cloud_raw_deleted", false},
            {"cloud_raw_deleted_at", QJsonValue::Null},
            {"processing_source", "pc"},
            {"upload_quality", "고화질 1080p"},
            {"duration_sec", 2.5},
            {"media_type", "video"},
            {"is_video", true},
            {"raw_bytes", 1000},
            {"thumb_bytes", 30},
            {"preview_bytes", 200},
            {"poster_bytes", 50},
            {"hls_bytes", 700},
            {"grid_bytes", 0},
            {"other_bytes", 0},
        };
        // original_raw_width and original_raw_height are 0 in both branches, since videoInput sets
        // no dimensions.
        const QList<QPair<QString, QJsonValue>> expectedOriginal =
            withOriginal
                ? QList<QPair<QString, QJsonValue>>{{"original_raw_key", "tavlo/f1/original_raw/2024-05-01/clip.mov"},
                                                    {"original_raw_bytes", 5000},
                                                    {"original_raw_uploaded", true},
                                                    {"original_raw_deleted", false},
                                                    {"original_raw_deleted_at", QJsonValue::Null},
                                                    {"original_raw_mime", "video/quicktime"},
                                                    {"original_raw_name", "clip.mov"},
                                                    {"original_raw_width", 0},
                                                    {"original_raw_height", 0},
                                                    {"original_raw_duration_sec", 2.52}}
                : QList<QPair<QString, QJsonValue>>{{"original_raw_key", ""},
                                                    {"original_raw_bytes", 0},
                                                    {"original_raw_uploaded", false},
                                                    {"original_raw_deleted", false},
                                                    {"original_raw_deleted_at", QJsonValue::Null},
                                                    {"original_raw_mime", ""},
                                                    {"original_raw_name", ""},
                                                    {"original_raw_width", 0},
                                                    {"original_raw_height", 0},
                                                    {"original_raw_duration_sec", 0}};
        const auto expected = expectedHead + expectedOriginal;
        QCOMPARE(row.size(), expected.size());
        // Comparing by index makes the failure point at the first wrong column rather than at one
        // large list mismatch.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(row.at(i).first, expected.at(i).first);
            QVERIFY2(row.at(i).second == expected.at(i).second, qPrintable(expected.at(i).first));
            QVERIFY(object.value(expected.at(i).first) == expected.at(i).second);
        }
    }

    void photoRowColumnsInOrder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("titled") << QStringLiteral(" IMG_0001 ") << QStringLiteral("IMG_0001");
        QTest::newRow("empty title") << QString() << QStringLiteral("PC 처리 사진");
    }

    void photoRowColumnsInOrder()
    {
        QFETCH(QString, title);
        QFETCH(QString, expectedTitle);
        const QDateTime takenAt(QDate(2024, 1, 1), QTime(0, 10), QTimeZone(-5 * 3600));
        // Arguments in order: bytes, storage key, taken-at, thumbnail bytes, thumbnail key, title,
        // family id and user id. The keys, family and user carry stray spaces that must be
        // trimmed.
        const auto row = PcMediaMetaService::photoRowColumns(
            4321, QStringLiteral(" tavlo/f1/original_raw/2024-01-01/p.jpg "), takenAt, 99,
            QStringLiteral("tavlo/f1/original_raw/2024-01-01/p_thumb.jpg "), title, QStringLiteral(" f1"),
            QStringLiteral("u1 "));
        QCOMPARE(namesOf(row), kPhotoColumns);
        // 00:10 at UTC-5 becomes 05:10Z. Poster, preview and HLS keys are empty strings, and every
        // size except bytes and thumb_bytes is 0.
        const QList<QJsonValue> expected{"r2",
                                         "tavlo/f1/original_raw/2024-01-01/p.jpg",
                                         expectedTitle,
                                         4321,
                                         "2024-01-01T05:10:00.000Z",
                                         "2024-01-01T05:10:00.000Z",
                                         "f1",
                                         "u1",
                                         "tavlo/f1/original_raw/2024-01-01/p_thumb.jpg",
                                         "",
                                         "",
                                         "",
                                         "pc",
                                         "PC 사진 원본",
                                         0,
                                         false,
                                         0,
                                         99,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0};
        // The names were already checked at the line before, so this loop compares values only,
        // naming the column on failure.
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(row.at(i).second == expected.at(i), qPrintable(row.at(i).first));
    }

    void invalidTakenAtIsRefusedBeforeWriting()
    {
        PcMediaMetaInput input = videoInput(m_familyId, QStringLiteral("no-time"));
        input.takenAt = QDateTime();
        // The refusal must come before anything is written, so after the error no row of the
        // family may carry the no-time key.
        const auto failure = failureOf(m_meta->upsertVideo(input));
        QVERIFY(failure.has_value());
        QCOMPARE(failure->message(), QStringLiteral("takenAt invalid"));
        for (const QJsonValue &row : rowsOfFamily(m_familyId))
            QVERIFY(
                !row.toObject().value(QStringLiteral("storage_key")).toString().contains(QStringLiteral("no-time")));
    }

    // ---- video rows in the database ----

    void newVideoIsInsertedWithEveryColumn()
    {
        // The saved object carries the new row's id, which is used to read the row back.
        const PcMediaMetaInput input = videoInput(m_familyId, QStringLiteral("new-video"));
        const QJsonObject saved = await(m_meta->upsertVideo(input));
        const QJsonObject row = rowById(saved.value(QStringLiteral("id")).toString());

        // The builder's own output is the expected row, so this checks that the database keeps
        // every written column.
        const QJsonObject expected = PcMediaMetaService::toObject(PcMediaMetaService::videoRowColumns(input));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QJsonValue actual = row.value(it.key());
            if (it.key() == QStringLiteral("taken_at") || it.key() == QStringLiteral("note_date")) {
                // The database renders timestamps its own way; the moment must be the same.
                QCOMPARE(PcValueReader::asDate(actual)->toUTC(), input.takenAt.toUTC());
            } else if (it.value().isDouble()) {
                // Numbers are compared as doubles, so an integer form and a decimal form of the
                // same value still match.
                QCOMPARE(actual.toDouble(), it.value().toDouble());
            } else {
                QVERIFY2(actual == it.value(), qPrintable(it.key()));
            }
        }
        QCOMPARE(row.value(QStringLiteral("storage_key")).toString(),
                 key(m_familyId, QStringLiteral("raw"), QStringLiteral("new-video.mp4")));
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("new-video"));
    }

    void existingRowIsUpdated_data()
    {
        QTest::addColumn<bool>("byRowId");
        QTest::newRow("pending row by id") << true;
        QTest::newRow("same storage key, no id") << false;
    }

    void existingRowIsUpdated()
    {
        QFETCH(bool, byRowId);
        const QString name = byRowId ? QStringLiteral("pending-by-id") : QStringLiteral("pending-by-key");
        // The pending row is inserted before the row count is taken, so an update keeps the count
        // while an insert would raise it by one.
        const QJsonObject pending = insertPendingVideo(m_familyId, name);
        const QString pendingId = pending.value(QStringLiteral("id")).toString();
        const qsizetype before = rowsOfFamily(m_familyId).size();

        PcMediaMetaInput input = videoInput(m_familyId, name);
        // The padded id must be trimmed before it is used to find the row.
        if (byRowId)
            input.existingRowId = QStringLiteral(" ") + pendingId + QStringLiteral(" ");
        const QJsonObject saved = await(m_meta->upsertVideo(input));

        // Both ways the saved row is the pending one: found by explicit id, or by its matching
        // storage key when no id is given.
        QCOMPARE(saved.value(QStringLiteral("id")).toString(), pendingId);
        QCOMPARE(rowsOfFamily(m_familyId).size(), before);
        const QJsonObject row = rowById(pendingId);
        // The pending row now holds the PC values: processing source, HLS size, compressed key,
        // original flag and quality.
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        QCOMPARE(row.value(QStringLiteral("hls_bytes")).toInteger(), 700);
        QCOMPARE(row.value(QStringLiteral("cloud_raw_key")).toString(), input.storageKey.trimmed());
        QCOMPARE(row.value(QStringLiteral("original_raw_uploaded")).toBool(), true);
        QCOMPARE(row.value(QStringLiteral("upload_quality")).toString(), QStringLiteral("고화질 1080p"));
    }

    void missingOrForeignRowIdFails_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("no such id") << false;
        QTest::newRow("row of another family") << true;
    }

    void missingOrForeignRowIdFails()
    {
        QFETCH(bool, foreign);
        // A well-formed id that no row has. In the foreign case it becomes the id of a real row in
        // another family, while the input keeps this family's id.
        QString rowId = QStringLiteral("00000000-0000-4000-8000-00000000dead");
        QString familyId = m_familyId;
        if (foreign) {
            const QString other = newFamilyWithOwnerRow(*m_client, QStringLiteral("다른 가족"));
            rowId = insertPendingVideo(other, QStringLiteral("foreign")).value(QStringLiteral("id")).toString();
        }
        PcMediaMetaInput input = videoInput(familyId, QStringLiteral("missing-row"));
        input.existingRowId = rowId;
        const auto failure = failureOf(m_meta->upsertVideo(input));
        QVERIFY(failure.has_value());
        // A missing id and a foreign id are both refused with the same null-result error.
        QCOMPARE(failure->message(), QStringLiteral("media_items save returned null"));

        // Completing a photo with the same ids fails the same way, with its own message.
        const auto photoFailure = failureOf(m_meta->completePendingPhoto(
            rowId, familyId, 10, QStringLiteral("tavlo/x/original_raw/d/p.jpg"), QDateTime::currentDateTimeUtc(), 5,
            QStringLiteral("tavlo/x/original_raw/d/p_thumb.jpg"), QStringLiteral("p"), m_userId));
        QVERIFY(photoFailure.has_value());
        QCOMPARE(photoFailure->message(), QStringLiteral("사진 media_items update returned null"));
        // The other family's row must stay pending, showing that the refused writes changed
        // nothing there.
        if (foreign)
            QCOMPARE(rowById(rowId).value(QStringLiteral("processing_source")).toString(),
                     QStringLiteral("original_raw_pending"));
    }

    // ---- pending photos ----

    void pendingPhotoIsCompletedKeepingThePhonesColumns()
    {
        const QString originalKey = key(m_familyId, QStringLiteral("original_raw"), QStringLiteral("photo.jpg"));
        // A phone-written pending photo with grouping, media type and original columns that the
        // completion must leave alone.
        const QJsonObject pending =
            insertOne(*m_client, QStringLiteral("media_items"),
                      {{QStringLiteral("family_id"), m_familyId},
                       {QStringLiteral("user_id"), m_userId},
                       {QStringLiteral("storage_key"), originalKey},
                       {QStringLiteral("media_type"), QStringLiteral("album_photo")},
                       {QStringLiteral("is_video"), false},
                       {QStringLiteral("group_id"), QStringLiteral("g-1")},
                       {QStringLiteral("group_index"), 1},
                       {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                       {QStringLiteral("original_raw_key"), originalKey},
                       {QStringLiteral("original_raw_bytes"), 4321},
                       {QStringLiteral("original_raw_uploaded"), true},
                       {QStringLiteral("original_raw_mime"), QStringLiteral("image/jpeg")}});
        const QString id = pending.value(QStringLiteral("id")).toString();
        const QString thumbKey = key(m_familyId, QStringLiteral("original_raw"), QStringLiteral("photo_thumb.jpg"));
        const QDateTime takenAt(QDate(2024, 5, 1), QTime(0, 5), QTimeZone(9 * 3600));

        // An empty title is passed, so the default photo title is expected; 77 is the thumbnail
        // size.
        const QJsonObject saved = await(m_meta->completePendingPhoto(id, m_familyId, 4321, originalKey, takenAt, 77,
                                                                     thumbKey, QString(), m_userId));
        QCOMPARE(saved.value(QStringLiteral("id")).toString(), id);
        const QJsonObject row = rowById(id);
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("PC 처리 사진"));
        QCOMPARE(row.value(QStringLiteral("thumb_key")).toString(), thumbKey);
        QCOMPARE(row.value(QStringLiteral("thumb_bytes")).toInteger(), 77);
        QCOMPARE(row.value(QStringLiteral("bytes")).toInteger(), 4321);
        QCOMPARE(row.value(QStringLiteral("upload_quality")).toString(), QStringLiteral("PC 사진 원본"));
        QCOMPARE(row.value(QStringLiteral("processing_source")).toString(), QStringLiteral("pc"));
        QCOMPARE(row.value(QStringLiteral("is_video")).toBool(true), false);
        QCOMPARE(PcValueReader::asDate(row.value(QStringLiteral("taken_at")))->toUTC(), takenAt.toUTC());
        // Left as the phone wrote them.
        QCOMPARE(row.value(QStringLiteral("media_type")).toString(), QStringLiteral("album_photo"));
        QCOMPARE(row.value(QStringLiteral("group_id")).toString(), QStringLiteral("g-1"));
        QCOMPARE(row.value(QStringLiteral("original_raw_key")).toString(), originalKey);
        QCOMPARE(row.value(QStringLiteral("original_raw_mime")).toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(row.value(QStringLiteral("original_raw_bytes")).toInteger(), 4321);
    }

    // ---- the family storage total ----

    void storageBytesOfRows_data()
    {
        QTest::addColumn<QJsonArray>("rows");
        QTest::addColumn<qint64>("total");
        QTest::newRow("no rows") << QJsonArray{} << qint64(0);
        // Each counted column has its own power of ten, so 11111111 shows every column added
        // exactly once, while bytes 5 and raw_bytes 10 add nothing.
        QTest::newRow("every column counted, bytes and raw_bytes not")
            << QJsonArray{QJsonObject{{"original_raw_bytes", 1},
                                      {"cloud_raw_bytes", 10},
                                      {"thumb_bytes", 100},
                                      {"preview_bytes", 1000},
                                      {"poster_bytes", 10000},
                                      {"hls_bytes", 100000},
                                      {"grid_bytes", 1000000},
                                      {"other_bytes", 10000000},
                                      {"bytes", 5},
                                      {"raw_bytes", 10}}}
            << qint64(11111111);
        // original_raw_deleted true drops the 500; a null cloud_raw_deleted does not drop
        // anything, so 40 remains.
        QTest::newRow("original deleted, compressed deleted null")
            << QJsonArray{QJsonObject{{"original_raw_bytes", 500},
                                      {"original_raw_deleted", true},
                                      {"cloud_raw_bytes", 40},
                                      {"cloud_raw_deleted", QJsonValue::Null}}}
            << qint64(40);
        // The string true is not a deletion flag, so the 500 counts; the real true on
        // cloud_raw_deleted drops the 40.
        QTest::newRow("only a real true deletes") << QJsonArray{QJsonObject{{"original_raw_bytes", 500},
                                                                            {"original_raw_deleted", "true"},
                                                                            {"cloud_raw_bytes", 40},
                                                                            {"cloud_raw_deleted", true}}}
                                                  << qint64(500);
        // Null and missing values count as 0, 7.9 is cut to 7 rather than rounded, and the text 12
        // is read as a number: 7 + 12 = 19.
        QTest::newRow("null, missing, real and text numbers")
            << QJsonArray{QJsonObject{{"original_raw_bytes", QJsonValue::Null}, {"hls_bytes", 7.9}},
                          QJsonObject{{"thumb_bytes", "12"}}, QJsonObject{}}
            << qint64(19);
        // 5000000000 + 3000000000 = 8000000000, past the 32-bit range, so the sum must be kept in
        // 64 bits.
        QTest::newRow("beyond 32 bits") << QJsonArray{QJsonObject{{"original_raw_bytes", 5000000000.0}},
                                                      QJsonObject{{"cloud_raw_bytes", 3000000000.0}}}
                                        << qint64(8000000000);
    }

    void storageBytesOfRows()
    {
        QFETCH(QJsonArray, rows);
        QFETCH(qint64, total);
        QCOMPARE(PcMediaMetaService::storageBytesOf(rows), total);
    }

    void storageTotalIsTheSumAfterSeveralWrites()
    {
        // A fresh family, so no other test's rows enter the total.
        const QString familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("합계 가족"));
        // A row whose original was deleted and whose compressed copy's flag is null.
        insertOne(*m_client, QStringLiteral("media_items"),
                  {{QStringLiteral("family_id"), familyId},
                   {QStringLiteral("storage_key"), key(familyId, "raw", "old.mp4")},
                   {QStringLiteral("original_raw_bytes"), 9000},
                   {QStringLiteral("original_raw_deleted"), true},
                   {QStringLiteral("cloud_raw_bytes"), 111},
                   {QStringLiteral("cloud_raw_deleted"), QJsonValue::Null},
                   {QStringLiteral("bytes"), 123456},
                   {QStringLiteral("raw_bytes"), 111}});
        // The timestamp before any write, compared at the end to show the total was rewritten.
        const QString before = PcValueReader::asString(familyRow(familyId).value(QStringLiteral("storage_updated_at")));

        // No recalculation is called in this test, so the final total must come from upsertVideo
        // updating it after each write.
        await(m_meta->upsertVideo(videoInput(familyId, QStringLiteral("a"))));
        PcMediaMetaInput second = videoInput(familyId, QStringLiteral("b"));
        // b has no original, so it adds only its compressed size 2222 and the four derivative
        // sizes.
        second.originalRawKey.clear();
        second.cloudRawBytes = 2222;
        await(m_meta->upsertVideo(second));
        const QString pendingId =
            insertPendingVideo(familyId, QStringLiteral("c")).value(QStringLiteral("id")).toString();
        // c completes a pending row, and its HLS size of 123 gives 30 + 200 + 50 + 123 = 403.
        PcMediaMetaInput third = videoInput(familyId, QStringLiteral("c"));
        third.existingRowId = pendingId;
        third.hlsBytes = 123;
        await(m_meta->upsertVideo(third));
        // Saving the same video again replaces its row rather than counting it twice.
        await(m_meta->upsertVideo(videoInput(familyId, QStringLiteral("a"))));

        qint64 expected = 0;
        const QJsonArray rows = rowsOfFamily(familyId);
        // Four rows remain: old, a, b and c. Writing a twice still leaves one row for it.
        QCOMPARE(rows.size(), 4);
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            // Same rules as storageBytesOf: a size counts unless its deleted flag is exactly true,
            // and bytes and raw_bytes are never added. So old's 9000 is dropped and its 111 kept.
            if (row.value(QStringLiteral("original_raw_deleted")) != QJsonValue(true))
                expected += row.value(QStringLiteral("original_raw_bytes")).toInteger();
            if (row.value(QStringLiteral("cloud_raw_deleted")) != QJsonValue(true))
                expected += row.value(QStringLiteral("cloud_raw_bytes")).toInteger();
            for (const char *column :
                 {"thumb_bytes", "preview_bytes", "poster_bytes", "hls_bytes", "grid_bytes", "other_bytes"})
                expected += row.value(QLatin1String(column)).toInteger();
        }
        // a: 5000 + 1000 + 980 feed; b: 2222 + 980; c: 5000 + 1000 + 403 feed; old: 111.
        QCOMPARE(expected, qint64(5000 + 1000 + 980 + 2222 + 980 + 5000 + 1000 + 403 + 111));
        const QJsonObject family = familyRow(familyId);
        // The stored total must match the sum recomputed from the rows.
        QCOMPARE(family.value(QStringLiteral("storage_bytes")).toInteger(), expected);
        QVERIFY(PcValueReader::asString(family.value(QStringLiteral("storage_updated_at"))) != before);
    }

    // Totals are read in pages of 1000 rows; rows on and across page boundaries count exactly once.
    void storageTotalOfALargeFamilySpansPages_data()
    {
        QTest::addColumn<int>("rowCount");
        QTest::newRow("one full page") << 1000;
        QTest::newRow("two pages and one row") << 2001;
    }
    void storageTotalOfALargeFamilySpansPages()
    {
        QFETCH(int, rowCount);
        // A new family for each row count keeps the two data rows' sums apart.
        const QString familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("큰 가족 %1").arg(rowCount));
        QJsonArray rows;
        // cloud_raw_bytes runs from 1 to rowCount, so the total is rowCount(rowCount+1)/2: 500500
        // for 1000 rows and 2003001 for 2001, computed in 64 bits.
        for (int i = 0; i < rowCount; ++i) {
            rows.append(QJsonObject{{QStringLiteral("family_id"), familyId},
                                    {QStringLiteral("storage_key"), key(familyId, "raw", QStringLiteral("n%1.mp4").arg(i))},
                                    {QStringLiteral("cloud_raw_bytes"), i + 1}});
        }
        // All rows go in one insert request.
        await(m_client->from(QStringLiteral("media_items")).insert(rows).execute());
        // The recalculation is called directly because these rows never passed through the
        // service.
        await(m_meta->_recalculateFamilyStorageBytes(familyId));
        const qint64 expected = qint64(rowCount) * (rowCount + 1) / 2;
        QCOMPARE(familyRow(familyId).value(QStringLiteral("storage_bytes")).toInteger(), expected);
    }

    void familyWithoutRowsGetsZero()
    {
        const QString familyId = newFamilyWithOwnerRow(*m_client, QStringLiteral("빈 가족"));
        // A stale 777 is set first, so reading 0 afterwards proves the recalculation overwrote it.
        await(m_client->from(QStringLiteral("families"))
                  .update(QJsonObject{{QStringLiteral("storage_bytes"), 777}})
                  .eq(QStringLiteral("id"), familyId)
                  .execute());
        // One second before now, to allow for small differences between this machine's clock and
        // the stored timestamp.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1);
        // The padded id must be trimmed to reach the family row.
        await(m_meta->_recalculateFamilyStorageBytes(QStringLiteral(" ") + familyId + QStringLiteral(" ")));
        const QJsonObject family = familyRow(familyId);
        QCOMPARE(family.value(QStringLiteral("storage_bytes")).toInteger(), 0);
        const auto updatedAt = PcValueReader::asDate(family.value(QStringLiteral("storage_updated_at")));
        QVERIFY(updatedAt.has_value());
        QVERIFY(*updatedAt >= start);
        // An empty family id writes nothing.
        await(m_meta->_recalculateFamilyStorageBytes(QStringLiteral("  ")));
    }
};

// Creates a QCoreApplication and runs each private slot as a test.
QTEST_GUILESS_MAIN(TestPcMediaMetaService)
#include "test_pc_media_meta_service.moc"
