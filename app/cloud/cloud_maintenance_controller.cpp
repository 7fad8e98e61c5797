/*
 * Runs the cloud library's maintenance jobs against the backend's media_items rows and the
 * worker's object listing: a storage check that rewrites each item's compressed-copy and original
 * facts from what is really stored, a ghost cleanup that deletes rows none of whose key columns
 * names a stored object, and bulk deletion of every compressed copy or every original. Each job
 * first checks the running and syncing flags held by the CloudTabController and returns an empty
 * report if another job or a sync is busy. Otherwise it sets its own flag, works in chunks of 100
 * ids or keys, and reports through progressChanged, stepLine and toast. Destructive steps ask
 * through the ask handler, and only the exact confirm label goes on. Deletions remove objects or
 * rows first, mark the ledger next, and then recompute the family's storage total.
 */
#include "cloud/cloud_maintenance_controller.h"

#include "backend/backend_client.h"
#include "backend/backend_http.h"
#include "backend/backend_query.h"
#include "cloud/cloud_format.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_paths.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"
#include "pipeline/pc_media_meta_service.h"
#include "pipeline/pc_upload_api.h"

#include <QCoroTimer>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <chrono>
#include <memory>

namespace {

// Table behind every backend read, update and delete in this file.
const QString kMediaItems = QStringLiteral("media_items");
// Ids per backend in() filter and keys per worker delete request. chunkOf slices with it, and the
// deletion loops step by it.
constexpr int kChunk = 100;
// Rows per page of the family-wide reads (the hosted service caps one select at 1000 rows).
constexpr qint64 kPageRows = 1000;
// Pause after each listing page when pacing is on. Ghost classification also waits this long after
// every fifth row.
constexpr int kListingPauseMs = 12;
// Delay between two shown figures when _animateMaintenanceCount steps a count up one by one.
constexpr int kCountStepMs = 8;

// Every key column a row can claim an object with. The row's own files (main key, compressed copy,
// original) come first: a row whose only stored file is one of them is not a ghost.
const QStringList &rowKeyColumns()
{
    // Built once on first call. The same list is both the select list of keyColumnsWithId and the
    // set of columns scanned for stored keys, so a column added here is read and checked at once.
    static const QStringList columns = {
        QStringLiteral("storage_key"),      QStringLiteral("cloud_raw_key"),    QStringLiteral("original_raw_key"),
        QStringLiteral("hls_master_key"),   QStringLiteral("thumb_key"),        QStringLiteral("preview_key"),
        QStringLiteral("poster_key"),       QStringLiteral("blur_preview_key"), QStringLiteral("blur_thumb_key"),
        QStringLiteral("swap_poster_key"),  QStringLiteral("fast_start_hls_key"),
    };
    return columns;
}

// Gives "id, storage_key, cloud_raw_key, ..." in rowKeyColumns order. It is the select list of the
// orphan read and of the ghost candidates' re-read.
QString keyColumnsWithId()
{
    return QStringLiteral("id, ") + rowKeyColumns().join(QStringLiteral(", "));
}

// Puts a worker reply on one line inside an error message.
QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Strips surrounding whitespace and every trailing slash, so appending "/list" or
// "/delete-original-raw" never gives a double slash. For example, "base//" becomes "base".
QString workerBase(const QString &workerUrl)
{
    QString base = workerUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// A worker reply that names a failed deletion: "ok" false or a positive "failed".
bool replyFailed(const QJsonObject &reply, int failed)
{
    // Only an explicit boolean false in "ok" counts as failure. A missing or non-boolean "ok"
    // leaves the decision to the failed count alone.
    const QJsonValue ok = reply.value(QStringLiteral("ok"));
    return (ok.isBool() && !ok.toBool()) || failed > 0;
}

// Keys the worker reports as removed. Empty strings are dropped, so an entry that reads as empty
// never matches a target.
QSet<QString> deletedKeysOf(const QJsonObject &reply)
{
    QSet<QString> keys;
    const QJsonArray list = reply.value(QStringLiteral("deletedKeys")).toArray();
    for (const QJsonValue &value : list) {
        const QString key = PcValueReader::asString(value);
        if (!key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// For example, targetsLine(3, 2048) gives "targets: 3 (<formatted size>, 2048 bytes)".
QString targetsLine(int count, qint64 bytes)
{
    return QStringLiteral("targets: ") + QString::number(count) + QStringLiteral(" (") + CloudFormat::_formatBytes(bytes)
           + QStringLiteral(", ") + QString::number(bytes) + QStringLiteral(" bytes)");
}

// mid stops at the list's end, so the last chunk is shorter: 250 ids give chunks of 100, 100 and
// 50.
QStringList chunkOf(const QStringList &all, qsizetype start)
{
    return all.mid(start, kChunk);
}

} // namespace

// Delegates with default Options.
CloudMaintenanceController::CloudMaintenanceController(CloudTabController &library, BackendClient &client,
                                                       QObject *parent)
    : CloudMaintenanceController(library, client, Options{}, parent)
{
}

// The options are moved in. The library's changed signal is forwarded so anything bound to this
// controller re-reads the running and checked flags it derives from the library.
CloudMaintenanceController::CloudMaintenanceController(CloudTabController &library, BackendClient &client,
                                                       Options options, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_client(client)
    , m_options(std::move(options))
{
    // Without this forwarding, the label, the enabled states and overlayShown would not refresh
    // when only the library changed.
    connect(&m_library, &CloudTabController::changed, this, &CloudMaintenanceController::changed);
}

CloudMaintenanceController::~CloudMaintenanceController() = default;

// With no handler, _ask returns an empty string, which never equals a confirm label. Each
// destructive job then stops at its question and reports ok without deleting anything.
void CloudMaintenanceController::setAskHandler(AskHandler ask)
{
    m_ask = std::move(ask);
}

// Changes pacing for later calls only: a listing already running keeps the pacing value it copied
// when it started.
void CloudMaintenanceController::setPacing(bool pacing)
{
    m_options.pacing = pacing;
}

QString CloudMaintenanceController::_ask(const QString &title, const QString &text, const QStringList &buttons) const
{
    // An empty answer stands for "not confirmed" everywhere this is compared against a confirm
    // label.
    return m_ask ? m_ask(title, text, buttons) : QString();
}

// --- state the screen shows --------------------------------------------------------------------

bool CloudMaintenanceController::overlayShown() const
{
    // The overlay follows the ghost-cleanup and raw-deletion flags only. A storage check runs
    // without it.
    return m_library.ghostCleanupRunning() || m_library.rawDeletionRunning();
}

// A hidden state whenever neither flag is set, whatever m_progress still holds.
PcTaskOverlayState CloudMaintenanceController::overlayState() const
{
    if (!overlayShown())
        return PcTaskOverlayState::hidden();
    PcTaskOverlayState state;
    state.visible = true;
    // Fallback title and message cover the moment between raising a flag and the first progress
    // call, or a blank text.
    state.title = m_progress.title.trimmed().isEmpty() ? QStringLiteral("클라우드 정리 중") : m_progress.title;
    state.message =
        m_progress.message.trimmed().isEmpty() ? QStringLiteral("파일을 확인하고 있어요.") : m_progress.message;
    state.done = m_progress.done;
    state.total = m_progress.total;
    // A blank label leaves the state's default stage. Progress is copied as is and was clamped
    // when it was set.
    if (!m_progress.secondaryLabel.trimmed().isEmpty())
        state.stage = m_progress.secondaryLabel;
    state.progress = m_progress.secondaryProgress;
    return state;
}

// The storage check is offered whenever the library allows a reload.
bool CloudMaintenanceController::storageCheckEnabled() const
{
    return m_library.reloadEnabled();
}

// The cleanup is offered only once a storage check has succeeded, because its candidates come from
// the checked facts.
bool CloudMaintenanceController::ghostCleanupOffered() const
{
    return m_library.storageChecked();
}

QString CloudMaintenanceController::ghostCleanupLabel() const
{
    // The button text flips to the running label while the cleanup flag is set.
    return m_library.ghostCleanupRunning() ? QStringLiteral("정리 중") : QStringLiteral("없는 파일 정리");
}

// Enablement follows the reload rule, not whether the cleanup is running.
bool CloudMaintenanceController::ghostCleanupEnabled() const
{
    return m_library.reloadEnabled();
}

// A family "f" gives "tavlo/f/". The ghost cleanup lists this whole prefix, so thumbnails, HLS and
// posters count alongside both raw folders.
QString CloudMaintenanceController::familyPrefix() const
{
    return QStringLiteral("tavlo/") + m_library.familyId() + QLatin1Char('/');
}

// The compressed copies' folder, for example "tavlo/f/raw/".
QString CloudMaintenanceController::compressedPrefix() const
{
    return familyPrefix() + QStringLiteral("raw/");
}

// The originals' folder, for example "tavlo/f/original_raw/".
QString CloudMaintenanceController::originalPrefix() const
{
    return familyPrefix() + QStringLiteral("original_raw/");
}

// The first non-empty choice wins: this controller's option, then the library's option, then the
// platform default.
QString CloudMaintenanceController::_cacheRoot() const
{
    if (!m_options.appSupportDir.isEmpty())
        return m_options.appSupportDir;
    if (!m_library.options().appSupportDir.isEmpty())
        return m_library.options().appSupportDir;
    return PcPaths::appSupportDir();
}

// --- progress ----------------------------------------------------------------------------------

void CloudMaintenanceController::_setMaintenanceProgress(int done, const QString &message, int total,
                                                         std::optional<QString> secondaryLabel,
                                                         std::optional<double> secondaryProgress)
{
    // Done, message and total are always replaced. The label and progress keep their last values
    // when not given, and progress is clamped to 0..1, so 1.4 is shown as 1.
    m_progress.message = message;
    m_progress.done = done;
    m_progress.total = total;
    if (secondaryLabel)
        m_progress.secondaryLabel = *secondaryLabel;
    if (secondaryProgress)
        m_progress.secondaryProgress = std::clamp(*secondaryProgress, 0.0, 1.0);
    emit progressChanged();
}

// Sets the title alone, leaving message and counts untouched.
void CloudMaintenanceController::_setTitle(const QString &title)
{
    m_progress.title = title;
    emit progressChanged();
}

// Resets title, label and counts together, so the next job starts from the overlay's fallback
// texts.
void CloudMaintenanceController::_clearProgress()
{
    m_progress = Progress{};
    emit progressChanged();
}

// With pacing off it returns without suspending, so tests and headless runs take no wall time.
QCoro::Task<void> CloudMaintenanceController::_pause(int milliseconds)
{
    if (!m_options.pacing)
        co_return;
    co_await pcGuarded(this, QCoro::sleepFor(std::chrono::milliseconds(milliseconds)));
}

// Shows from+1 through to inclusive. For example, from 100 to 150 shows 101 to 150, each 8 ms
// apart, and does nothing when to <= from.
QCoro::Task<void> CloudMaintenanceController::_animateMaintenanceCount(int from, QString message, int to, int total)
{
    if (!m_options.pacing) {
        // Nothing to watch headless: land on the last figure at once.
        if (to > from)
            _setMaintenanceProgress(to, message, total);
        co_return;
    }
    for (int value = from + 1; value <= to; ++value) {
        _setMaintenanceProgress(value, message, total);
        co_await _pause(kCountStepMs);
    }
}

// --- pure rules --------------------------------------------------------------------------------

QString CloudMaintenanceController::nextCursorOf(const QJsonObject &reply)
{
    // The first of the three names that is present and non-null decides. An empty string there
    // ends paging and is not passed over for a later name.
    for (const QString &name : {QStringLiteral("cursor"), QStringLiteral("next_cursor"), QStringLiteral("nextCursor")}) {
        const QJsonValue value = reply.value(name);
        if (value.isUndefined() || value.isNull())
            continue;
        return PcValueReader::asString(value);
    }
    return {};
}

// With folder "tavlo/f/raw/": "tavlo/f/raw/a.jpg" passes, while "tavlo/f/raw/" (nothing after the
// prefix), "tavlo/f/raw//a" (an empty segment) and any key with a backslash fail. A folder without
// a trailing slash always fails.
bool CloudMaintenanceController::keyUnderFolder(const QString &key, const QString &folderPrefix)
{
    const QString trimmed = key.trimmed();
    if (folderPrefix.isEmpty() || !folderPrefix.endsWith(QLatin1Char('/')) || !trimmed.startsWith(folderPrefix)
        || trimmed.size() == folderPrefix.size() || trimmed.contains(QLatin1Char('\\')))
        return false;
    // "tavlo/f/raw/../../other/x" names another folder once the store resolves it.
    const QStringList segments = trimmed.split(QLatin1Char('/'));
    // The prefix's own segments are checked too, so a folder holding "." or ".." matches nothing.
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// The worker's "failed" count, narrowed to int. replyFailed treats only a positive value as
// failure.
int CloudMaintenanceController::failedCountOf(const QJsonObject &reply)
{
    return int(PcValueReader::asInt(reply.value(QStringLiteral("failed"))));
}

// Returns an empty string when the original may be deleted, otherwise the first reason it must
// stay. Checks run in this order: key outside the folder, pending upload, original used as the
// main file, and no other full copy. The row holds only the columns
// _deleteAllBackedUpOriginalRawFiles selects.
QString CloudMaintenanceController::originalKeepReason(const QJsonObject &row, const QString &originalFolder)
{
    const CloudMediaItem item = CloudMediaItem::fromMap(row);
    const QString originalKey = PcValueReader::asString(row.value(QStringLiteral("original_raw_key")));
    if (!keyUnderFolder(originalKey, originalFolder))
        return QStringLiteral("key outside ") + originalFolder + QStringLiteral(": ") + originalKey;
    if (item.isPcPending())
        return QStringLiteral("pending phone upload, the original is its only full copy");
    if (item.storage_key.trimmed() == originalKey)
        return QStringLiteral("the original is the item's main file (storage_key)");
    if (!item.hasCloudRaw() && !item.hasFeedFile())
        return QStringLiteral("no compressed copy and no HLS feed besides the original");
    return {};
}

// Where the compressed copy is looked up: cloud_raw_key, or storage_key when that is blank. A row
// with only storage_key set is matched against the listing under its main key.
QString CloudMaintenanceController::compressedKeyOf(const CloudMediaItem &item)
{
    const QString cloudRaw = item.cloud_raw_key.trimmed();
    return cloudRaw.isEmpty() ? item.storage_key.trimmed() : cloudRaw;
}

// Rebuilds each item with presence and size taken from the two listings. The result is sorted
// newest first, so callers need not keep the input order.
QList<CloudMediaItem> CloudMaintenanceController::_applyWarehouseReality(const Listing &originals,
                                                                         const Listing &compressed,
                                                                         const QList<CloudMediaItem> &items)
{
    QList<CloudMediaItem> corrected;
    corrected.reserve(items.size());
    for (const CloudMediaItem &item : items) {
        const QString compressedKey = compressedKeyOf(item);
        const QString originalKey = item.original_raw_key.trimmed();
        // A blank key counts as absent without a lookup, and an absent copy is given size 0.
        const auto compressedHit = compressedKey.isEmpty() ? compressed.cend() : compressed.constFind(compressedKey);
        const auto originalHit = originalKey.isEmpty() ? originals.cend() : originals.constFind(originalKey);
        const bool hasCompressed = compressedHit != compressed.cend();
        const bool hasOriginal = originalHit != originals.cend();
        corrected.append(item.withWarehouseReality(hasCompressed, compressedKey, hasCompressed ? *compressedHit : 0,
                                                   hasOriginal, originalKey, hasOriginal ? *originalHit : 0));
    }
    // Sorting here gives the library list the same order it would have after a load.
    CloudMediaItem::_sortNewestFirst(corrected);
    return corrected;
}

// --- listing -----------------------------------------------------------------------------------

QCoro::Task<CloudMaintenanceController::Listing> CloudMaintenanceController::_fetchR2PrefixSizes(
    QString prefix, ListingProgress onProgress)
{
    // Copies only: a listing started by the check may outlive a wait of the controller.
    const QString base = workerBase(m_library.workerUrl());
    // The page size is held to 1..1000: 0 becomes 1 and 5000 becomes 1000.
    const int limit = std::clamp(m_options.listPageLimit, 1, 1000);
    const bool pacing = m_options.pacing;
    // The listing owns its own manager, released after the loop whether paging ended or threw,
    // which lets the storage check run two listings at once.
    auto network = std::make_unique<QNetworkAccessManager>();
    Listing listing;
    QString cursor;
    bool hasCursor = false;
    // The exception is held until the manager's connections are cleared and the manager is freed,
    // then rethrown unchanged.
    std::exception_ptr failure;
    try {
        while (true) {
            // Prefix and cursor are percent-encoded, so "tavlo/f/raw/" goes out as
            // "tavlo%2Ff%2Fraw%2F".
            QString query = QStringLiteral("prefix=") + QString::fromLatin1(QUrl::toPercentEncoding(prefix))
                            + QStringLiteral("&limit=") + QString::number(limit);
            if (hasCursor)
                query += QStringLiteral("&cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
            const QUrl url = QUrl::fromEncoded((base + QStringLiteral("/list?") + query).toUtf8());
            BackendHttpReply reply;
            try {
                // Network failures are rewrapped with a listing prefix on the message. Other
                // exceptions pass through untouched.
                reply = co_await BackendHttp::send(*network, QNetworkRequest(url), "GET", {});
            } catch (const PcNetworkError &error) {
                throw PcNetworkError(QStringLiteral("R2 목록 조회 실패: ") + error.message());
            }
            // A non-success status fails the whole listing: nothing gathered so far is returned.
            if (!reply.isSuccess())
                throw PcError(QStringLiteral("R2 목록 조회 실패: ") + QString::number(reply.status));
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject())
                throw PcError(QStringLiteral("R2 목록 응답 형식이 올바르지 않아요."));
            const QJsonObject object = document.object();
            const QJsonValue items = object.value(QStringLiteral("items"));
            // A page without an "items" array adds nothing, but paging still follows its cursor.
            if (items.isArray()) {
                const QJsonArray array = items.toArray();
                for (const QJsonValue &element : array) {
                    if (!element.isObject())
                        continue;
                    const QJsonObject entry = element.toObject();
                    const QString key = PcValueReader::asString(entry.value(QStringLiteral("key")));
                    // Entries with a blank key are dropped. A key seen again keeps the size from
                    // its later page.
                    if (!key.isEmpty())
                        listing.insert(key, PcValueReader::asInt(entry.value(QStringLiteral("size"))));
                }
            }
            // The callback gets the running count of distinct keys, not the size of this page.
            if (onProgress)
                onProgress(int(listing.size()));
            // Sleeps directly, using the pacing value copied at start rather than the current
            // option.
            if (pacing)
                co_await QCoro::sleepFor(std::chrono::milliseconds(kListingPauseMs));
            const QString next = nextCursorOf(object);
            // A worker that answers the cursor it was given would page forever.
            if (next.isEmpty() || (hasCursor && next == cursor))
                break;
            cursor = next;
            hasCursor = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    network->clearConnectionCache();
    network.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return listing;
}

// --- backend reads and writes ------------------------------------------------------------------

QCoro::Task<QJsonArray> CloudMaintenanceController::_readRowsInChunks(QString columns, QStringList ids,
                                                                      bool reportProgress)
{
    // Rows come back chunk by chunk in reply order. Ids with no row in this family are simply
    // absent, so callers must not assume one row per id.
    QJsonArray rows;
    const QString familyId = m_library.familyId();
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        const QStringList chunk = chunkOf(ids, start);
        BackendQuery query = m_client.from(kMediaItems);
        query.select(columns).eq(QStringLiteral("family_id"), familyId).in(QStringLiteral("id"), chunk);
        const QJsonArray page = co_await pcGuarded(this, query.execute());
        for (const QJsonValue &row : page)
            rows.append(row);
        if (reportProgress) {
            // The figure counts ids asked for, not rows found. For 250 ids it shows 100/250,
            // 200/250 and 250/250.
            const int read = int(start + chunk.size());
            _setMaintenanceProgress(read,
                                    QStringLiteral("주소록 확인 중 · ") + QString::number(read) + QStringLiteral(" / ")
                                        + QString::number(ids.size()),
                                    int(ids.size()));
        }
    }
    co_return rows;
}

QCoro::Task<QJsonArray> CloudMaintenanceController::_readFamilyRows(QString columns,
                                                                    std::function<void(BackendQuery &)> filter)
{
    QJsonArray rows;
    const QString familyId = m_library.familyId();
    // Pages are ordered by id so consecutive ranges neither overlap nor skip rows. Reading stops
    // at the first page shorter than 1000, so exactly 2000 rows cost a third, empty request.
    for (qint64 offset = 0;; offset += kPageRows) {
        BackendQuery query = m_client.from(kMediaItems);
        query.select(columns).eq(QStringLiteral("family_id"), familyId);
        // Extra filters go in before ordering and paging, so each page of 1000 counts filtered
        // rows only.
        if (filter)
            filter(query);
        query.order(QStringLiteral("id")).range(offset, offset + kPageRows - 1);
        const QJsonArray page = co_await pcGuarded(this, query.execute());
        for (const QJsonValue &row : page)
            rows.append(row);
        if (page.size() < kPageRows)
            break;
    }
    co_return rows;
}

QCoro::Task<void> CloudMaintenanceController::_markRowsDeleted(QStringList ids, QJsonObject values)
{
    // An empty id list sends nothing, instead of an update with an empty in() filter.
    if (ids.isEmpty())
        co_return;
    BackendQuery query = m_client.from(kMediaItems);
    query.update(values).eq(QStringLiteral("family_id"), m_library.familyId()).in(QStringLiteral("id"), ids);
    co_await pcGuarded(this, query.execute());
}

// Cancellation still propagates. Any other failure is only logged, so the deletion report stays
// ok.
QCoro::Task<void> CloudMaintenanceController::_recalculateStorage()
{
    // The deletion itself stands; a total that could not be recomputed is put right by the next save.
    try {
        PcMediaMetaService meta(m_client);
        co_await pcGuarded(this, meta._recalculateFamilyStorageBytes(m_library.familyId()));
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &failure) {
        PcLog::line(QStringLiteral("CLOUD STORAGE TOTAL FAIL: ") + errorTextOf(failure));
    }
}

QCoro::Task<QString> CloudMaintenanceController::_saveGhostBackup(QStringList ids)
{
    // Whole rows ("*") are saved, so every column can be restored. Ids whose rows are already gone
    // are simply missing from the backup.
    const QJsonArray rows = co_await _readRowsInChunks(QStringLiteral("*"), ids, false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString folder = _cacheRoot() + QStringLiteral("/tavlo_pc_cache");
    if (!QDir().mkpath(folder))
        throw PcError(QStringLiteral("유령 카드 백업 폴더를 만들 수 없어요: ") + folder);
    // The file is named by the UTC time to the millisecond, so backups of separate runs do not
    // overwrite each other.
    const QString path =
        folder + QStringLiteral("/ghost_cleanup_") + now.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) + QStringLiteral(".json");
    QJsonObject document;
    document.insert(QStringLiteral("familyId"), m_library.familyId());
    document.insert(QStringLiteral("savedAt"), PcTime::toIsoUtc(now));
    document.insert(QStringLiteral("rows"), rows);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial backup. Any failure throws, before any row is deleted.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson(QJsonDocument::Indented)) < 0
        || !file.commit())
        throw PcError(QStringLiteral("유령 카드 백업을 저장하지 못했어요: ") + path);
    co_return path;
}

// --- storage check -----------------------------------------------------------------------------

QCoro::Task<CloudMaintenanceController::CheckReport> CloudMaintenanceController::_checkR2WarehouseReality(
    bool withOrphans)
{
    // A report with ran false tells the caller the check was skipped because it was busy, syncing
    // or had no family.
    CheckReport report;
    CloudTabController &library = m_library;
    if (library.storageCheckRunning() || library.syncing() || library.familyId().isEmpty())
        co_return report;
    report.ran = true;
    report.compressedPrefix = compressedPrefix();
    report.originalPrefix = originalPrefix();
    // The flag keeps a second check, a ghost cleanup and the raw deletions out while this one
    // runs.
    library.setStorageCheckRunning(true);
    library.setErrorText(QString());
    try {
        // Both folders are listed at the same time.
        auto listingCompressed = _fetchR2PrefixSizes(report.compressedPrefix);
        auto listingOriginals = _fetchR2PrefixSizes(report.originalPrefix);
        // The two listings are awaited in order. A failure of either goes to the catch below
        // before the library is touched.
        const Listing compressed = co_await pcGuarded(this, std::move(listingCompressed));
        const Listing originals = co_await pcGuarded(this, std::move(listingOriginals));
        report.compressedObjects = int(compressed.size());
        report.originalObjects = int(originals.size());
        emit stepLine(QStringLiteral("listing ") + report.compressedPrefix + QStringLiteral(": ")
                      + QString::number(report.compressedObjects) + QStringLiteral(" objects"));
        emit stepLine(QStringLiteral("listing ") + report.originalPrefix + QStringLiteral(": ")
                      + QString::number(report.originalObjects) + QStringLiteral(" objects"));

        // A copy of the items before correction. beforeById points into it and stays valid for the
        // rest of this block.
        const QList<CloudMediaItem> before = library.items();
        QList<CloudMediaItem> corrected = _applyWarehouseReality(originals, compressed, before);
        QHash<QString, const CloudMediaItem *> beforeById;
        beforeById.reserve(before.size());
        for (const CloudMediaItem &item : before)
            beforeById.insert(item.cacheIdentity(), &item);
        // Every corrected item counts as with or without a compressed copy. Correction counts need
        // a matching pre-check item and count a change of presence, or of size while present.
        for (const CloudMediaItem &item : std::as_const(corrected)) {
            if (item.hasCloudRaw())
                ++report.withCompressed;
            else
                ++report.withoutCompressed;
            const CloudMediaItem *old = beforeById.value(item.cacheIdentity());
            if (!old)
                continue;
            if (old->hasCloudRaw() != item.hasCloudRaw()
                || (item.hasCloudRaw() && old->cloud_raw_bytes != item.cloud_raw_bytes))
                ++report.correctedCompressed;
            if (old->hasOriginalRaw() != item.hasOriginalRaw()
                || (item.hasOriginalRaw() && old->original_raw_bytes != item.original_raw_bytes))
                ++report.correctedOriginal;
        }

        // Orphans are stored objects that no key column of any family row names. They are only
        // reported here, never deleted.
        if (withOrphans) {
            // Any key column of any row names an object (a photo's thumbnail lies beside its original).
            auto reading = _readFamilyRows(keyColumnsWithId(), nullptr);
            const QJsonArray rows = co_await std::move(reading);
            QSet<QString> named;
            for (const QJsonValue &row : rows) {
                const QJsonObject object = row.toObject();
                for (const QString &column : rowKeyColumns()) {
                    const QString key = PcValueReader::asString(object.value(column));
                    if (!key.isEmpty())
                        named.insert(key);
                }
            }
            // Only the two raw folders are scanned for orphans, so files under other parts of the
            // family prefix are not reported.
            for (const Listing *listing : {&compressed, &originals}) {
                for (auto it = listing->cbegin(); it != listing->cend(); ++it) {
                    if (!named.contains(it.key()))
                        report.orphans.insert(it.key(), it.value());
                }
            }
        }

        // Items are replaced only after every read succeeded, so a failed listing leaves the
        // library unchanged and unchecked.
        library._replaceItems(std::move(corrected), library.source());
        // Setting storageChecked is what later lets ghost cleanup run.
        library.setStorageChecked(true);
        // If saving the local cache fails, the catch reports an error even though the items were
        // already replaced and marked checked.
        co_await pcGuarded(this, library._saveLocalCache());
        report.ok = true;
        report.toast = QStringLiteral("R2 창고 확인 완료 · 압축본 ") + QString::number(report.withCompressed)
                       + QStringLiteral("개 · 없는 파일 ") + QString::number(report.withoutCompressed)
                       + QStringLiteral("개");
        emit toast(report.toast, 5000);
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &failure) {
        // The error text goes to the library too, so the screen shows it until the next check
        // clears it.
        report.error = errorTextOf(failure);
        library.setErrorText(report.error);
        report.toast = QStringLiteral("R2 창고 확인 실패: ") + report.error;
        PcLog::line(QStringLiteral("CLOUD STORAGE CHECK FAIL: ") + report.error);
        emit toast(report.toast, 5000);
    }
    library.setStorageCheckRunning(false);
    co_return report;
}

// --- ghost cleanup -----------------------------------------------------------------------------

QCoro::Task<CloudMaintenanceController::GhostReport> CloudMaintenanceController::_deleteWarehouseGhostRows()
{
    // Deletes backend rows only. Stored objects are never touched here.
    GhostReport report;
    CloudTabController &library = m_library;
    // A busy library gets no toast, only a report with ran false.
    if (library.ghostCleanupRunning() || library.storageCheckRunning() || library.syncing())
        co_return report;
    // Candidates come from the checked facts, so without a storage check hasCloudRaw and
    // hasOriginalRaw could be stale.
    if (!library.storageChecked()) {
        report.toast = QStringLiteral("먼저 R2 창고 확인을 실행해 주세요.");
        emit toast(report.toast, 2000);
        co_return report;
    }
    // Candidates are items with an id and neither copy. A repeated id is queued once, at its first
    // place, while names keeps the display name of its last occurrence.
    QStringList candidates;
    QHash<QString, QString> names;
    for (const CloudMediaItem &item : library.items()) {
        const QString id = item.id.trimmed();
        if (id.isEmpty() || item.hasCloudRaw() || item.hasOriginalRaw())
            continue;
        if (!names.contains(id))
            candidates.append(id);
        names.insert(id, item.displayName());
    }
    if (candidates.isEmpty()) {
        report.toast = QStringLiteral("정리할 유령 카드가 없어요.");
        emit toast(report.toast, 2000);
        co_return report;
    }
    report.ran = true;
    report.candidates = int(candidates.size());
    const int candidateCount = report.candidates;
    library.setGhostCleanupRunning(true);
    emit overlayChanged(true);
    _setTitle(QStringLiteral("유령 파일 정리 중"));
    _setMaintenanceProgress(0, QStringLiteral("정리 후보 ") + QString::number(candidateCount)
                                   + QStringLiteral("개를 확인하고 있어요."),
                            candidateCount);
    library.setErrorText(QString());

    QSet<QString> deletedIds;
    try {
        _setMaintenanceProgress(0, QStringLiteral("R2 창고의 실제 파일 목록을 불러오고 있어요."), 0);
        // The progress callback runs from inside the listing. Through the QPointer it does nothing
        // once the controller is destroyed.
        const QPointer<CloudMaintenanceController> self(this);
        ListingProgress onPage = [self](int found) {
            if (self)
                self->_setMaintenanceProgress(found,
                                              QStringLiteral("R2 파일 찾는 중이에요 · ") + QString::number(found)
                                                  + QStringLiteral("개 발견"),
                                              0);
        };
        // Lists the whole family prefix, because a row whose thumbnail, HLS or poster still exists
        // must be kept.
        auto listing = _fetchR2PrefixSizes(familyPrefix(), onPage);
        const Listing listed = co_await pcGuarded(this, std::move(listing));
        report.listedKeys = int(listed.size());
        _setMaintenanceProgress(0,
                                QStringLiteral("R2 파일 ") + QString::number(listed.size())
                                    + QStringLiteral("개를 찾았어요.\n유령 카드 후보와 비교하고 있어요."),
                                candidateCount);

        // Key columns are read again from the backend, so classification trusts current rows and
        // not the library's copy.
        const QJsonArray rows = co_await _readRowsInChunks(keyColumnsWithId(), candidates, true);
        const int rowCount = int(rows.size());
        QStringList ghosts;
        // A row is a ghost when none of its key columns names a listed object. Rows with a blank
        // id, and ids already taken, are not added again.
        for (int index = 0; index < rowCount; ++index) {
            const QJsonObject row = rows.at(index).toObject();
            const QString id = PcValueReader::asString(row.value(QStringLiteral("id")));
            bool anyListed = false;
            for (const QString &column : rowKeyColumns()) {
                const QString key = PcValueReader::asString(row.value(column));
                if (!key.isEmpty() && listed.contains(key)) {
                    anyListed = true;
                    break;
                }
            }
            if (!anyListed && !id.isEmpty() && !ghosts.contains(id)) {
                ghosts.append(id);
                report.ghosts.append(GhostRow{id, names.value(id)});
            }
            const int done = index + 1;
            // Progress and a pause come every fifth row and at the last. For 12 rows that is after
            // 5, 10 and 12.
            if (done % 5 == 0 || done == rowCount) {
                _setMaintenanceProgress(done,
                                        QStringLiteral("유령 파일 정리 중이에요 · ") + QString::number(done)
                                            + QStringLiteral(" / ") + QString::number(rowCount),
                                        rowCount);
                co_await _pause(kListingPauseMs);
            }
        }
        const int ghostCount = int(ghosts.size());
        // A candidate whose row is gone counts as protected: nothing of it is deleted.
        report.protectedCount = candidateCount - ghostCount;
        report.classification = QStringLiteral("분류 완료 · 보호 카드 ") + QString::number(report.protectedCount)
                                + QStringLiteral("개 · 진짜 유령 ") + QString::number(ghostCount) + QStringLiteral("개");
        _setMaintenanceProgress(candidateCount, report.classification, candidateCount);

        if (ghostCount == 0) {
            report.ok = true;
            report.toast = QStringLiteral("R2 파일이 남아 있는 카드 ") + QString::number(report.protectedCount)
                           + QStringLiteral("개를 보호했어요. 삭제할 진짜 유령 카드가 없습니다.");
            emit toast(report.toast, 5000);
        } else {
            // Only this exact answer deletes. A cancel or an empty answer ends with ok true and
            // nothing deleted.
            const QString confirm = QStringLiteral("진짜 유령 카드만 제거");
            const QString answer = _ask(
                QStringLiteral("진짜 유령 카드 정리"),
                QStringLiteral("R2 창고를 직접 확인했습니다.\n\n압축본 · 진짜 원본 · HLS · 썸네일 · 프리뷰 · 포스터가 실제로 "
                               "모두 없는 카드 ")
                    + QString::number(ghostCount)
                    + QStringLiteral("개만 제거합니다.\n\nR2에 파생 파일이 남아 있는 카드 ")
                    + QString::number(report.protectedCount)
                    + QStringLiteral("개는 자동으로 보호했습니다.\n\nSupabase media_items 행만 삭제합니다."),
                {QStringLiteral("취소"), confirm});
            if (answer != confirm) {
                report.ok = true;
            } else {
                report.confirmed = true;
                // Whole rows first, so a mistaken cleanup can be put back.
                report.backupFile = co_await _saveGhostBackup(ghosts);
                emit stepLine(QStringLiteral("backup: ") + report.backupFile);
                _setMaintenanceProgress(0,
                                        QStringLiteral("진짜 유령 카드 ") + QString::number(ghostCount)
                                            + QStringLiteral("개를 삭제하고 있어요."),
                                        ghostCount);
                // deletedIds grows only after a chunk's delete call returns, so on failure it
                // holds exactly the chunks that went through.
                for (qsizetype start = 0; start < ghosts.size(); start += kChunk) {
                    const QStringList chunk = chunkOf(ghosts, start);
                    BackendQuery query = m_client.from(kMediaItems);
                    query.remove().eq(QStringLiteral("family_id"), library.familyId()).in(QStringLiteral("id"), chunk);
                    co_await pcGuarded(this, query.execute());
                    for (const QString &id : chunk)
                        deletedIds.insert(id);
                    report.deleted = int(deletedIds.size());
                    _setMaintenanceProgress(report.deleted,
                                            QStringLiteral("유령 파일을 목록에서 지우고 있어요 · ")
                                                + QString::number(report.deleted) + QStringLiteral(" / ")
                                                + QString::number(ghostCount),
                                            ghostCount);
                }
                // Rows are removed from the library and its cache only after every chunk, and the
                // total is then recomputed.
                library.removeItems(deletedIds);
                co_await pcGuarded(this, library._saveLocalCache());
                co_await _recalculateStorage();
                report.ok = true;
                report.toast = QStringLiteral("진짜 유령 카드 ") + QString::number(report.deleted)
                               + QStringLiteral("개만 제거했어요. R2 파일이 남은 카드 ")
                               + QString::number(report.protectedCount) + QStringLiteral("개는 보호했습니다.");
                emit toast(report.toast, 5000);
            }
        }
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &failure) {
        report.error = errorTextOf(failure);
        report.toast = QStringLiteral("없는 파일 정리 실패: ") + report.error;
        PcLog::line(QStringLiteral("CLOUD GHOST CLEANUP FAIL: ") + report.error);
        emit toast(report.toast, 6000);
    }
    // After a failure part-way through, the rows already deleted leave the library as well, and
    // the storage total is recomputed.
    if (!report.ok && !deletedIds.isEmpty()) {
        // Rows already deleted leave the screen too; the rest stays as it was.
        library.removeItems(deletedIds);
        co_await pcGuarded(this, library._saveLocalCache());
        co_await _recalculateStorage();
    }
    // Flag, progress and overlay are reset on both the confirmed and the declined paths.
    library.setGhostCleanupRunning(false);
    _clearProgress();
    emit overlayChanged(false);
    co_return report;
}

// --- deleting every compressed copy ------------------------------------------------------------

QCoro::Task<CloudMaintenanceController::DeletionReport> CloudMaintenanceController::_deleteAllCloudRawFiles()
{
    DeletionReport report;
    CloudTabController &library = m_library;
    // Takes targets from the library's current items, so the compressed facts are whatever the
    // last load or check left.
    if (library.syncing() || library.storageCheckRunning() || library.rawDeletionRunning())
        co_return report;

    struct Target
    {
        QString id;
        QString key;
    };
    QList<Target> targets;
    const QString folder = compressedPrefix();
    // Only cloud_raw_key is used here, never the storage_key fallback of compressedKeyOf. A blank
    // key fails keyUnderFolder and lands in skipped.
    for (const CloudMediaItem &item : library.items()) {
        if (!item.hasCloudRaw())
            continue;
        const QString key = item.cloud_raw_key.trimmed();
        // Rows are written by every member: a key outside this family's compressed folder is not ours
        // to delete, whatever the row says.
        if (!keyUnderFolder(key, folder)) {
            report.skipped.append(SkippedRow{item.id.trimmed(), item.displayName(),
                                             QStringLiteral("key outside ") + folder + QStringLiteral(": ") + key});
            continue;
        }
        targets.append(Target{item.id.trimmed(), key});
        // The byte total sums the library's stored sizes of targets only, for the targets line.
        report.targetBytes += item.cloud_raw_bytes;
    }
    const int n = int(targets.size());
    report.targets = n;
    emit stepLine(targetsLine(n, report.targetBytes));
    emit stepLine(QStringLiteral("skipped: ") + QString::number(report.skipped.size()));
    for (const SkippedRow &skipped : std::as_const(report.skipped)) {
        PcLog::line(QStringLiteral("CLOUD RAW DELETE SKIP ") + skipped.id + QStringLiteral(": ") + skipped.reason);
        emit stepLine(QStringLiteral("skipped ") + skipped.id + QLatin1Char('\t') + skipped.displayName
                      + QLatin1Char('\t') + skipped.reason);
    }
    // No targets means ok with no question asked.
    if (n == 0) {
        report.ok = true;
        report.toast = QStringLiteral("삭제할 압축본이 없어요.");
        emit toast(report.toast, 2000);
        co_return report;
    }
    report.ran = true;
    const QString confirm = QStringLiteral("압축본 전체 삭제");
    const QString answer = _ask(QStringLiteral("압축본 전체 삭제"),
                                QStringLiteral("R2 창고에 있는 압축본 ") + QString::number(n)
                                    + QStringLiteral("개를 실제로 삭제합니다.\n\n진짜 원본, HLS 재생본, 썸네일, 프리뷰, "
                                                     "포스터는 유지됩니다.\n삭제한 압축본은 복구할 수 없습니다.\n\n진짜 "
                                                     "삭제하시겠습니까?"),
                                {QStringLiteral("취소"), confirm});
    if (answer != confirm) {
        report.ok = true;
        co_return report;
    }
    report.confirmed = true;

    // Holding sync keeps the library from reloading while rows change under it. The hold is
    // released before the final full sync and again on exit.
    library.holdSyncing(true);
    library.setRawDeletionRunning(true);
    library.closeStorageMenu();
    emit overlayChanged(true);
    _setTitle(QStringLiteral("압축본 삭제 중"));
    _setMaintenanceProgress(0, QStringLiteral("삭제할 압축본 ") + QString::number(n) + QStringLiteral("개를 확인했어요."),
                            n);
    library.setErrorText(QString());
    PcUploadApi api(library.workerUrl());
    try {
        // Batches of up to 100: n = 250 gives i = 0, 100, 200 with end = 100, 200, 250.
        for (int i = 0; i < n; i += kChunk) {
            const int end = std::min(i + kChunk, n);
            QStringList ids;
            QStringList keys;
            QHash<QString, QString> idByKey;
            for (int t = i; t < end; ++t) {
                ids.append(targets.at(t).id);
                if (!targets.at(t).key.isEmpty()) {
                    keys.append(targets.at(t).key);
                    idByKey.insert(targets.at(t).key, targets.at(t).id);
                }
            }
            if (keys.isEmpty())
                continue;
            // The range shows the batch's end, for example "200 / 250".
            const QString range = QString::number(end) + QStringLiteral(" / ") + QString::number(n);
            _setMaintenanceProgress(i, QStringLiteral("R2 클라우드에서 압축본을 삭제하고 있어요.\n") + range, n);
            // Objects are deleted before rows are marked, so a row never loses its key while its
            // object remains.
            const QJsonObject reply = co_await pcGuarded(this, api.deleteKeys(keys));
            const int failed = failedCountOf(reply);
            // Values written to each row of the batch. The deletion time is taken once per batch.
            const QJsonObject values{
                {QStringLiteral("cloud_raw_key"), QJsonValue::Null},
                {QStringLiteral("cloud_raw_bytes"), 0},
                {QStringLiteral("cloud_raw_deleted"), true},
                {QStringLiteral("cloud_raw_deleted_at"), PcTime::nowIsoUtc()},
            };
            // On a reported failure, only rows whose key the worker lists as deleted are marked.
            // The throw then stops every later batch.
            if (replyFailed(reply, failed)) {
                // The objects the worker did delete must not stay claimed by their rows.
                QStringList goneIds;
                for (const QString &key : deletedKeysOf(reply)) {
                    if (idByKey.contains(key))
                        goneIds.append(idByKey.value(key));
                }
                co_await _markRowsDeleted(goneIds, values);
                report.deleted += int(goneIds.size());
                throw PcError(QStringLiteral("R2 압축본 삭제 실패 · failed=") + QString::number(failed)
                              + QStringLiteral(" · response=") + compactJson(reply));
            }
            _setMaintenanceProgress(i, QStringLiteral("데이터베이스 장부에 삭제 내용을 반영하고 있어요.\n") + range, n);
            // After a clean reply, every id of the batch is marked, and deleted grows by the batch
            // size.
            co_await _markRowsDeleted(ids, values);
            report.deleted += int(ids.size());
            emit stepLine(QStringLiteral("chunk ") + QString::number(i + 1) + QStringLiteral("-") + range
                          + QStringLiteral(": deleted ") + QString::number(keys.size()));
            // Steps the shown count from the batch start to its end, one by one when pacing.
            co_await _animateMaintenanceCount(
                i, QStringLiteral("압축본 삭제 반영 중이에요.\n삭제된 파일을 하나씩 확인하고 있습니다."), end, n);
        }
        _setMaintenanceProgress(n, QStringLiteral("목록을 새로고침하고 있어요."), n);
        co_await _recalculateStorage();
        library.holdSyncing(false);
        // Reloads the library from the backend after the hold is released, so the screen shows the
        // marked rows.
        co_await pcGuarded(this, library._fullSync(false));
        report.ok = true;
        report.toast = QStringLiteral("압축본 ") + QString::number(n) + QStringLiteral("개 삭제가 완료됐어요.");
        emit toast(report.toast, 3000);
    } catch (const PcCancelled &) {
        api.dispose();
        throw;
    } catch (const std::exception &failure) {
        report.error = errorTextOf(failure);
        report.toast = QStringLiteral("압축본 삭제 실패: ") + report.error;
        PcLog::line(QStringLiteral("CLOUD RAW DELETE FAIL: ") + report.error);
        emit toast(report.toast, 5000);
    }
    // A partial failure still recomputes the total when any row was marked.
    if (!report.ok && report.deleted > 0)
        co_await _recalculateStorage();
    // The upload API is disposed on both the success and the error path.
    api.dispose();
    library.holdSyncing(false);
    library.setRawDeletionRunning(false);
    _clearProgress();
    emit overlayChanged(false);
    co_return report;
}

// --- deleting every original -------------------------------------------------------------------

QCoro::Task<CloudMaintenanceController::DeletionReport> CloudMaintenanceController::_deleteAllBackedUpOriginalRawFiles()
{
    DeletionReport report;
    CloudTabController &library = m_library;
    if (library.syncing() || library.storageCheckRunning() || library.rawDeletionRunning())
        co_return report;

    struct Target
    {
        QString id;
        QString key;
    };
    QList<Target> targets;
    const QString folder = originalPrefix();
    // Sync is held while the family rows are read, and released before the question is asked.
    library.holdSyncing(true);
    library.setErrorText(QString());
    try {
        // Besides the original's facts, what tells whether another full copy of the item stays.
        const std::function<void(BackendQuery &)> stillStored = [](BackendQuery &query) {
            query.eq(QStringLiteral("original_raw_uploaded"), true).eq(QStringLiteral("original_raw_deleted"), false);
        };
        // The selected columns cover what originalKeepReason and displayName read through
        // CloudMediaItem::fromMap.
        auto reading = _readFamilyRows(
            QStringLiteral("id, original_raw_key, original_raw_bytes, original_raw_uploaded, original_raw_deleted, "
                           "storage_key, cloud_raw_key, cloud_raw_deleted, hls_master_key, processing_source, "
                           "media_type, group_id, title, note_title, original_raw_name"),
            stillStored);
        const QJsonArray rows = co_await std::move(reading);
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            const QString key = PcValueReader::asString(row.value(QStringLiteral("original_raw_key")));
            // Rows without an original key are passed over without counting as skipped.
            if (key.isEmpty())
                continue;
            const QString id = PcValueReader::asString(row.value(QStringLiteral("id")));
            const QString reason = originalKeepReason(row, folder);
            if (!reason.isEmpty()) {
                report.skipped.append(SkippedRow{id, CloudMediaItem::fromMap(row).displayName(), reason});
                continue;
            }
            targets.append(Target{id, key});
            // The byte total comes from each target row's recorded size.
            report.targetBytes += PcValueReader::asInt(row.value(QStringLiteral("original_raw_bytes")));
        }
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &failure) {
        report.error = errorTextOf(failure);
        report.toast = QStringLiteral("진짜 원본 삭제 실패: ") + report.error;
        library.holdSyncing(false);
        emit toast(report.toast, 5000);
        co_return report;
    }
    library.holdSyncing(false);
    const int n = int(targets.size());
    report.targets = n;
    emit stepLine(targetsLine(n, report.targetBytes));
    emit stepLine(QStringLiteral("skipped: ") + QString::number(report.skipped.size()));
    // A summary count goes to the log before the per-row skip lines.
    if (!report.skipped.isEmpty())
        PcLog::line(QStringLiteral("CLOUD ORIGINAL DELETE SKIP: ") + QString::number(report.skipped.size())
                    + QStringLiteral(" originals kept"));
    for (const SkippedRow &skipped : std::as_const(report.skipped)) {
        PcLog::line(QStringLiteral("CLOUD ORIGINAL DELETE SKIP ") + skipped.id + QStringLiteral(": ") + skipped.reason);
        emit stepLine(QStringLiteral("skipped ") + skipped.id + QLatin1Char('\t') + skipped.displayName
                      + QLatin1Char('\t') + skipped.reason);
    }
    if (n == 0) {
        report.ok = true;
        report.toast = QStringLiteral("삭제할 진짜 원본이 없어요.");
        emit toast(report.toast, 3000);
        co_return report;
    }
    report.ran = true;
    // The question says PC backups are not checked, and only this label goes on.
    const QString confirm = QStringLiteral("백업 없이 원본 전체 삭제");
    const QString answer = _ask(
        QStringLiteral("진짜 원본 전체 삭제"),
        QStringLiteral("R2 창고에 있는 진짜 원본 ") + QString::number(n)
            + QStringLiteral("개를 삭제합니다.\n\nPC 백업 여부는 확인하지 않습니다.\n삭제한 진짜 원본은 복구할 수 "
                             "없습니다.\n\n압축본, HLS 재생본, 썸네일, 프리뷰, 포스터는 유지됩니다.\n\n정말 "
                             "삭제하시겠습니까?"),
        {QStringLiteral("취소"), confirm});
    if (answer != confirm) {
        report.ok = true;
        co_return report;
    }
    report.confirmed = true;

    // From here, sync stays held until the final full sync or the exit below.
    library.holdSyncing(true);
    library.setRawDeletionRunning(true);
    library.closeStorageMenu();
    emit overlayChanged(true);
    _setTitle(QStringLiteral("진짜 원본 삭제 중"));
    _setMaintenanceProgress(
        0, QStringLiteral("삭제할 진짜 원본 ") + QString::number(n) + QStringLiteral("개를 확인했어요."), n);
    try {
        for (int i = 0; i < n; i += kChunk) {
            const int end = std::min(i + kChunk, n);
            QStringList ids;
            QJsonArray keys;
            QHash<QString, QString> idByKey;
            for (int t = i; t < end; ++t) {
                // Blank ids are left out of the update but their keys are still sent. idByKey may
                // map a key to an empty id, which goneIds filters out.
                if (!targets.at(t).id.isEmpty())
                    ids.append(targets.at(t).id);
                keys.append(targets.at(t).key);
                idByKey.insert(targets.at(t).key, targets.at(t).id);
            }
            if (keys.isEmpty())
                continue;
            const QString range = QString::number(end) + QStringLiteral(" / ") + QString::number(n);
            _setMaintenanceProgress(i, QStringLiteral("R2 클라우드에서 진짜 원본을 삭제하고 있어요.\n") + range, n);
            // The body names the family and the batch's keys, as _postJson posts it.
            const QJsonObject body{{QStringLiteral("familyId"), library.familyId()}, {QStringLiteral("keys"), keys}};
            const QJsonObject reply = co_await _postJson(body);
            const int failed = failedCountOf(reply);
            const QJsonObject values{
                {QStringLiteral("original_raw_key"), QJsonValue::Null},
                {QStringLiteral("original_raw_bytes"), 0},
                {QStringLiteral("original_raw_uploaded"), false},
                {QStringLiteral("original_raw_deleted"), true},
                {QStringLiteral("original_raw_deleted_at"), PcTime::nowIsoUtc()},
            };
            // Only ids found for reported deleted keys are marked before the throw stops later
            // batches.
            if (replyFailed(reply, failed)) {
                QStringList goneIds;
                for (const QString &key : deletedKeysOf(reply)) {
                    const QString id = idByKey.value(key);
                    if (!id.isEmpty())
                        goneIds.append(id);
                }
                co_await _markRowsDeleted(goneIds, values);
                report.deleted += int(goneIds.size());
                throw PcError(QStringLiteral("R2 진짜 원본 삭제 실패 · failed=") + QString::number(failed)
                              + QStringLiteral(" · response=") + compactJson(reply));
            }
            _setMaintenanceProgress(i, QStringLiteral("데이터베이스 장부에 삭제 내용을 반영하고 있어요.\n") + range, n);
            // After a clean reply, every non-blank id of the batch is marked, and deleted grows by
            // that count.
            co_await _markRowsDeleted(ids, values);
            report.deleted += int(ids.size());
            emit stepLine(QStringLiteral("chunk ") + QString::number(i + 1) + QStringLiteral("-") + range
                          + QStringLiteral(": deleted ") + QString::number(keys.size()));
            co_await _animateMaintenanceCount(
                i, QStringLiteral("진짜 원본 삭제 반영 중이에요.\n삭제된 파일을 하나씩 확인하고 있습니다."), end, n);
        }
        _setMaintenanceProgress(n, QStringLiteral("목록을 새로고침하고 있어요."), n);
        co_await _recalculateStorage();
        library.holdSyncing(false);
        co_await pcGuarded(this, library._fullSync(false));
        report.ok = true;
        report.toast = QStringLiteral("진짜 원본 ") + QString::number(n) + QStringLiteral("개 삭제가 완료됐어요.");
        emit toast(report.toast, 3000);
    } catch (const PcCancelled &) {
        throw;
    } catch (const std::exception &failure) {
        report.error = errorTextOf(failure);
        report.toast = QStringLiteral("진짜 원본 삭제 실패: ") + report.error;
        PcLog::line(QStringLiteral("CLOUD ORIGINAL DELETE FAIL: ") + report.error);
        emit toast(report.toast, 5000);
    }
    // A partial failure still recomputes the total when any row was marked.
    if (!report.ok && report.deleted > 0)
        co_await _recalculateStorage();
    library.holdSyncing(false);
    library.setRawDeletionRunning(false);
    _clearProgress();
    emit overlayChanged(false);
    co_return report;
}

// Posts the body to the worker's /delete-original-raw and returns the reply as an object. A
// non-success status throws PcError with the status and a detail.
QCoro::Task<QJsonObject> CloudMaintenanceController::_postJson(QJsonObject body)
{
    const QUrl url(workerBase(m_library.workerUrl()) + QStringLiteral("/delete-original-raw"));
    // A manager per call, cleared and freed before any error is rethrown.
    auto network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    std::exception_ptr failure;
    BackendHttpReply reply;
    try {
        reply = co_await BackendHttp::send(*network, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
    } catch (...) {
        failure = std::current_exception();
    }
    network->clearConnectionCache();
    network.reset();
    if (failure)
        std::rethrow_exception(failure);

    // Raw text is kept for replies that are not a single JSON value.
    const QString text = QString::fromUtf8(reply.body);
    QJsonObject object;
    QJsonParseError parseError{};
    // A one-element array also admits a bare JSON value ("text", 3, null).
    const QJsonDocument document = QJsonDocument::fromJson("[" + reply.body + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1)
        object.insert(QStringLiteral("raw"), text);
    else if (document.array().at(0).isObject())
        object = document.array().at(0).toObject();
    else
        object.insert(QStringLiteral("raw"), document.array().at(0));
    // On success the parsed object is returned even when it only holds "raw".
    if (reply.isSuccess())
        co_return object;
    // Turns a detail into text: strings as they are, and objects or arrays as compact JSON.
    const auto textOf = [](const QJsonValue &value) {
        if (value.isString())
            return value.toString();
        if (value.isObject())
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        if (value.isArray())
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        return PcValueReader::asString(value);
    };
    QString detail;
    // "error" wins over "raw". For example, status 500 with {"error":"nope"} gives "요청 실패 · 500 ·
    // nope".
    if (object.contains(QStringLiteral("error")) && !object.value(QStringLiteral("error")).isNull())
        detail = textOf(object.value(QStringLiteral("error")));
    else if (object.contains(QStringLiteral("raw")) && !object.value(QStringLiteral("raw")).isNull())
        detail = textOf(object.value(QStringLiteral("raw")));
    throw PcError(QStringLiteral("요청 실패 · ") + QString::number(reply.status) + QStringLiteral(" · ") + detail);
}
