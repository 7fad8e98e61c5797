/*
 * Turns a processed video's or photo's details into a media_items row and saves it through the
 * backend client. It then recomputes the family's total stored bytes into the families table. Rows
 * are built by static functions as ordered column lists and converted to JSON. A video either
 * updates a known row, scoped by id and family, or upserts on storage_key; a photo only updates an
 * existing row. An invalid capture time throws before any request is sent, and a save that comes
 * back empty throws before the recount.
 */
#include "pipeline/pc_media_meta_service.h"

#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "core/pc_error.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <optional>

namespace {

// Table name shared by every read and write here.
const QString kMediaItems = QStringLiteral("media_items");

// A time that cannot be written would otherwise reach the backend as a malformed text.
QString takenAtText(const QDateTime &takenAt)
{
    if (!takenAt.isValid())
        throw PcError(QStringLiteral("takenAt invalid"));
    return PcTime::toIsoUtc(takenAt);
}

} // namespace

PcMediaMetaService::PcMediaMetaService(BackendClient &backend)
    : m_backend(backend)
{}

PcMediaMetaService::Columns PcMediaMetaService::videoRowColumns(const PcMediaMetaInput &input)
{
    // An empty title after trimming falls back to a fixed default. taken_at and note_date receive
    // the same text.
    const QString title = input.title.trimmed();
    const QString takenAt = takenAtText(input.takenAt);
    // cloud_raw_deleted is reset to false and its time to null on every save, so re-processing a
    // row marks its raw copy present again. raw_bytes repeats cloud_raw_bytes, and grid_bytes and
    // other_bytes are written as 0.
    Columns row{
        {QStringLiteral("storage"), QStringLiteral("r2")},
        {QStringLiteral("storage_key"), input.storageKey.trimmed()},
        {QStringLiteral("title"), title.isEmpty() ? QStringLiteral("PC 업로드 영상") : title},
        {QStringLiteral("bytes"), input.bytes},
        {QStringLiteral("taken_at"), takenAt},
        {QStringLiteral("note_date"), takenAt},
        {QStringLiteral("family_id"), input.familyId.trimmed()},
        {QStringLiteral("user_id"), input.userId.trimmed()},
        {QStringLiteral("thumb_key"), input.thumbKey.trimmed()},
        {QStringLiteral("poster_key"), input.posterKey.trimmed()},
        {QStringLiteral("preview_key"), input.previewKey.trimmed()},
        {QStringLiteral("hls_master_key"), input.hlsMasterKey.trimmed()},
        {QStringLiteral("cloud_raw_key"), input.cloudRawKey.trimmed()},
        {QStringLiteral("cloud_raw_bytes"), input.cloudRawBytes},
        {QStringLiteral("cloud_raw_deleted"), false},
        {QStringLiteral("cloud_raw_deleted_at"), QJsonValue::Null},
        {QStringLiteral("processing_source"), QStringLiteral("pc")},
        {QStringLiteral("upload_quality"), input.uploadQuality.trimmed()},
        {QStringLiteral("duration_sec"), input.durationSec},
        {QStringLiteral("media_type"), QStringLiteral("video")},
        {QStringLiteral("is_video"), true},
        {QStringLiteral("raw_bytes"), input.cloudRawBytes},
        {QStringLiteral("thumb_bytes"), input.thumbBytes},
        {QStringLiteral("preview_bytes"), input.previewBytes},
        {QStringLiteral("poster_bytes"), input.posterBytes},
        {QStringLiteral("hls_bytes"), input.hlsBytes},
        {QStringLiteral("grid_bytes"), 0},
        {QStringLiteral("other_bytes"), 0},
    };
    const QString originalRawKey = input.originalRawKey.trimmed();
    // Every original_raw column is always written. With an empty key, the numbers become 0 and the
    // texts blank, whatever the input holds. For example, originalRawBytes 5000 with no key is
    // saved as 0 and original_raw_uploaded as false.
    const bool hasOriginal = !originalRawKey.isEmpty();
    row.append({QStringLiteral("original_raw_key"), originalRawKey});
    row.append({QStringLiteral("original_raw_bytes"), hasOriginal ? input.originalRawBytes : 0});
    row.append({QStringLiteral("original_raw_uploaded"), hasOriginal});
    row.append({QStringLiteral("original_raw_deleted"), false});
    row.append({QStringLiteral("original_raw_deleted_at"), QJsonValue::Null});
    row.append({QStringLiteral("original_raw_mime"), hasOriginal ? input.originalRawMime.trimmed() : QString()});
    row.append({QStringLiteral("original_raw_name"), hasOriginal ? input.originalRawName.trimmed() : QString()});
    row.append({QStringLiteral("original_raw_width"), hasOriginal ? input.originalRawWidth : 0});
    row.append({QStringLiteral("original_raw_height"), hasOriginal ? input.originalRawHeight : 0});
    row.append({QStringLiteral("original_raw_duration_sec"), hasOriginal ? input.originalRawDurationSec : 0.0});
    return row;
}

PcMediaMetaService::Columns PcMediaMetaService::photoRowColumns(qint64 photoBytes, const QString &originalRawKey,
                                                                const QDateTime &takenAt, qint64 thumbBytes,
                                                                const QString &thumbKey, const QString &title,
                                                                const QString &familyId, const QString &userId)
{
    const QString cleanTitle = title.trimmed();
    const QString takenAtIso = takenAtText(takenAt);
    // No media_type, cloud_raw or original_raw columns are written, so an update leaves those
    // values as they were. The storage key is the original's key, and every video-only size is 0.
    return Columns{
        {QStringLiteral("storage"), QStringLiteral("r2")},
        {QStringLiteral("storage_key"), originalRawKey.trimmed()},
        {QStringLiteral("title"), cleanTitle.isEmpty() ? QStringLiteral("PC 처리 사진") : cleanTitle},
        {QStringLiteral("bytes"), photoBytes},
        {QStringLiteral("taken_at"), takenAtIso},
        {QStringLiteral("note_date"), takenAtIso},
        {QStringLiteral("family_id"), familyId.trimmed()},
        {QStringLiteral("user_id"), userId.trimmed()},
        {QStringLiteral("thumb_key"), thumbKey.trimmed()},
        {QStringLiteral("poster_key"), QString()},
        {QStringLiteral("preview_key"), QString()},
        {QStringLiteral("hls_master_key"), QString()},
        {QStringLiteral("processing_source"), QStringLiteral("pc")},
        {QStringLiteral("upload_quality"), QStringLiteral("PC 사진 원본")},
        {QStringLiteral("duration_sec"), 0},
        {QStringLiteral("is_video"), false},
        {QStringLiteral("raw_bytes"), 0},
        {QStringLiteral("thumb_bytes"), thumbBytes},
        {QStringLiteral("preview_bytes"), 0},
        {QStringLiteral("poster_bytes"), 0},
        {QStringLiteral("hls_bytes"), 0},
        {QStringLiteral("grid_bytes"), 0},
        {QStringLiteral("other_bytes"), 0},
    };
}

QJsonObject PcMediaMetaService::toObject(const Columns &columns)
{
    QJsonObject object;
    // Columns are inserted in order, so a name listed twice keeps its last value.
    for (const auto &column : columns)
        object.insert(column.first, column.second);
    return object;
}

qint64 PcMediaMetaService::storageBytesOf(const QJsonArray &rows)
{
    static const QStringList kFeedColumns{QStringLiteral("thumb_bytes"),  QStringLiteral("preview_bytes"),
                                          QStringLiteral("poster_bytes"), QStringLiteral("hls_bytes"),
                                          QStringLiteral("grid_bytes"),   QStringLiteral("other_bytes")};
    // Only a real JSON true marks a copy as deleted; null or text leaves it counted.
    const auto deleted = [](const QJsonValue &value) { return value.isBool() && value.toBool(); };
    // Trace: original 100 bytes with deleted true, cloud 40 bytes with deleted null, thumb 5 and
    // hls 20 give 40 + 5 + 20 = 65. Feed columns are always counted, whatever the deletion flags
    // say.
    qint64 total = 0;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (!deleted(row.value(QStringLiteral("original_raw_deleted"))))
            total += PcValueReader::asInt(row.value(QStringLiteral("original_raw_bytes")));
        if (!deleted(row.value(QStringLiteral("cloud_raw_deleted"))))
            total += PcValueReader::asInt(row.value(QStringLiteral("cloud_raw_bytes")));
        for (const QString &column : kFeedColumns)
            total += PcValueReader::asInt(row.value(column));
    }
    return total;
}

QCoro::Task<QJsonObject> PcMediaMetaService::upsertVideo(PcMediaMetaInput input)
{
    const QString familyId = input.familyId.trimmed();
    const QString existingRowId = input.existingRowId.trimmed();
    const QJsonObject row = toObject(videoRowColumns(input));

    std::optional<QJsonObject> saved;
    // An update matches the row only within the given family. An id from another family matches
    // nothing, and the save below then throws.
    if (!existingRowId.isEmpty()) {
        BackendQuery query = m_backend.from(kMediaItems);
        query.update(row).eq(QStringLiteral("id"), existingRowId).eq(QStringLiteral("family_id"), familyId).select();
        saved = co_await query.maybeSingle();
    } else {
        BackendQuery query = m_backend.from(kMediaItems);
        // With no row id, storage_key is the conflict column, so saving the same key twice merges
        // into one row.
        query.upsert(row, QStringLiteral("storage_key")).select();
        saved = co_await query.maybeSingle();
    }
    // An empty answer is treated as a failed save, and the storage total is left untouched.
    if (!saved)
        throw PcError(QStringLiteral("media_items save returned null"));

    // The recount runs only after a successful save. If the recount throws, the row stays saved
    // but the call still fails.
    co_await _recalculateFamilyStorageBytes(familyId);
    const QJsonObject result = *saved;
    co_return result;
}

QCoro::Task<QJsonObject> PcMediaMetaService::completePendingPhoto(QString existingRowId, QString familyId,
                                                                  qint64 photoBytes, QString originalRawKey,
                                                                  QDateTime takenAt, qint64 thumbBytes,
                                                                  QString thumbKey, QString title, QString userId)
{
    const QString rowId = existingRowId.trimmed();
    const QString family = familyId.trimmed();
    const QJsonObject row =
        toObject(photoRowColumns(photoBytes, originalRawKey, takenAt, thumbBytes, thumbKey, title, family, userId));

    BackendQuery query = m_backend.from(kMediaItems);
    // The same family scoping as for videos applies; the photo row must already exist, because
    // nothing is inserted here.
    query.update(row).eq(QStringLiteral("id"), rowId).eq(QStringLiteral("family_id"), family).select();
    const std::optional<QJsonObject> saved = co_await query.maybeSingle();
    if (!saved)
        throw PcError(QStringLiteral("사진 media_items update returned null"));

    co_await _recalculateFamilyStorageBytes(family);
    const QJsonObject result = *saved;
    co_return result;
}

QCoro::Task<void> PcMediaMetaService::_recalculateFamilyStorageBytes(QString familyId)
{
    const QString family = familyId.trimmed();
    // With an empty family, nothing is read or written, so the family totals stay as they were.
    if (family.isEmpty())
        co_return;

    // The hosted backend answers at most 1000 rows per request, so a large family is read in pages
    // ordered by id; a single request would silently under-count its storage.
    constexpr qint64 kPageRows = 1000;
    QJsonArray rows;
    // range bounds are inclusive: offset 0 asks for rows 0 to 999. 2500 rows arrive as pages of
    // 1000, 1000 and 500, and the loop stops after the third. Exactly 1000 rows costs a second
    // request, which comes back empty.
    for (qint64 offset = 0;; offset += kPageRows) {
        BackendQuery read = m_backend.from(kMediaItems);
        read.select(QStringLiteral("original_raw_bytes, original_raw_deleted, cloud_raw_bytes, cloud_raw_deleted, "
                                   "thumb_bytes, preview_bytes, poster_bytes, hls_bytes, grid_bytes, other_bytes"))
            .eq(QStringLiteral("family_id"), family)
            .order(QStringLiteral("id"))
            .range(offset, offset + kPageRows - 1);
        const QJsonArray page = co_await read.execute();
        for (const QJsonValue &row : page)
            rows.append(row);
        if (page.size() < kPageRows)
            break;
    }

    // The total is written as one update together with the time of the recount.
    const QJsonObject total{{QStringLiteral("storage_bytes"), storageBytesOf(rows)},
                            {QStringLiteral("storage_updated_at"), PcTime::nowIsoUtc()}};
    BackendQuery write = m_backend.from(QStringLiteral("families"));
    // Only the family's own row is updated; nothing is written if no families row has this id.
    write.update(total).eq(QStringLiteral("id"), family);
    co_await write.execute();
}
