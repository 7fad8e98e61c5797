#include "cloud/cloud_tab_controller.h"

#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "backend/realtime_channel.h"
#include "cloud/cloud_ledger_cache.h"
#include "cloud/heap_trimmer.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_paths.h"
#include "core/pc_release_off_thread.h"
#include "workspace/pc_pending_process_bus.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>

namespace {

const QString kSyncLabel = QStringLiteral("CLOUD FULL SYNC");

// Items of the ledger cache built and shown before the rest: a few screenfuls of the densest grid,
// with albums.
constexpr qsizetype kFirstScreensItems = 600;

} // namespace

CloudTabController::CloudTabController(BackendClient &client, QString familyId, QString workerUrl, QObject *parent)
    : CloudTabController(client, std::move(familyId), std::move(workerUrl), Options{}, parent)
{
}

CloudTabController::CloudTabController(BackendClient &client, QString familyId, QString workerUrl, Options options,
                                       QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_familyId(familyId.trimmed())
    , m_workerUrl(std::move(workerUrl))
    , m_options(std::move(options))
{
    m_debounce.setSingleShot(true);
    connect(&m_debounce, &QTimer::timeout, this, &CloudTabController::_requestTriggeredReload);
}

CloudTabController::~CloudTabController()
{
    teardown();
}

const QString &CloudTabController::columns()
{
    static const QString list = QStringLiteral(
        "id, family_id, title, note_title, taken_at, note_date, created_at, storage_key, thumb_key, poster_key, "
        "hls_master_key, hls_bytes, thumb_bytes, preview_bytes, poster_bytes, other_bytes, cloud_raw_key, "
        "cloud_raw_bytes, cloud_raw_deleted, cloud_raw_deleted_at, original_raw_key, original_raw_bytes, "
        "original_raw_uploaded, original_raw_deleted, original_raw_deleted_at, original_raw_name, group_id, "
        "group_index, group_count, media_type, processing_source, pc_process_recipe");
    return list;
}

void CloudTabController::start()
{
    if (m_started)
        return;
    m_started = true;
    m_busConnection = connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::cloudRefreshChanges, this,
                              &CloudTabController::_onCloudRefresh);
    _bindMediaItemsRealtime();
    pcDetach(_bootCloudLedger(), QStringLiteral("CLOUD LEDGER BOOT"));
}

void CloudTabController::teardown()
{
    disconnect(m_busConnection);
    m_debounce.stop();
    m_reloadAgain = false;
    if (m_channel)
        m_client.removeChannel(m_channel);
    m_channel = nullptr;
}

RealtimeChannel *CloudTabController::realtimeChannel() const
{
    return m_channel.data();
}

// --- loading -----------------------------------------------------------------------------------

QCoro::Task<void> CloudTabController::_bootCloudLedger()
{
    const QPointer<CloudTabController> self(this);
    const bool restored = co_await _restoreLocalCache();
    if (!self)
        co_return;
    m_cacheRestored = restored;
    emit restoreFinished(restored);
    if (restored) {
        // The cached list stays on screen until the reload replaces it.
        pcDetach(_fullSync(false), kSyncLabel);
    } else {
        co_await _fullSync(true);
    }
}

QCoro::Task<void> CloudTabController::_fullSync(bool showOverlay)
{
    // A server-only account has no library: nothing to load.
    if (m_syncing || m_familyId.isEmpty())
        co_return;
    const QPointer<CloudTabController> self(this);
    m_errorText.clear();
    _setSyncing(true, showOverlay);
    emit changed();

    QString error;
    bool ok = false;
    try {
        auto fetching = _fetchRows();
        QList<CloudMediaItem> rows = co_await std::move(fetching);
        if (!self)
            co_return;
        // Sorting and grouping 20,000 items would stall the screen: done on a worker thread.
        QFuture<Prepared> preparing =
            QtConcurrent::run(&CloudTabController::_prepare, std::move(rows), m_filter, true, m_items);
        Prepared prepared = co_await preparing;
        if (!self)
            co_return;
        _apply(std::move(prepared), QStringLiteral("backend"));
        m_listPartial = false;
        co_await _saveLocalCache();
        ok = true;
    } catch (const std::exception &failure) {
        error = errorTextOf(failure);
    }
    if (!self)
        co_return;
    if (!ok) {
        m_errorText = error;
        PcLog::line(QStringLiteral("CLOUD FULL SYNC FAIL: ") + error);
    }
    _setSyncing(false, false);
    emit reloadFinished(ok, int(m_items.size()), error);
    emit changed();
    if (m_reloadAgain) {
        m_reloadAgain = false;
        pcDetach(_fullSync(false), kSyncLabel);
    }
}

QCoro::Task<QList<CloudMediaItem>> CloudTabController::_fetchRows()
{
    // Locals only after the first wait: the controller may be gone when a page arrives.
    BackendClient *client = &m_client;
    const QString familyId = m_familyId;
    const qint64 pageSize = std::max(1, m_options.pageSize);
    QList<CloudMediaItem> onScreen = m_items;
    QList<CloudMediaItem> items;
    QSet<QString> seen;
    qint64 offset = 0;
    std::shared_ptr<const ItemsById> known;
    if (!onScreen.isEmpty()) {
        QFuture<std::shared_ptr<const ItemsById>> indexing =
            QtConcurrent::run([&onScreen]() -> std::shared_ptr<const ItemsById> {
                auto index = std::make_shared<ItemsById>();
                index->items = onScreen;
                index->rowById.reserve(onScreen.size());
                for (qsizetype row = 0; row < onScreen.size(); ++row) {
                    if (!onScreen.at(row).id.isEmpty())
                        index->rowById.insert(onScreen.at(row).id, row);
                }
                return index;
            });
        known = co_await indexing;
    }
    while (true) {
        BackendQuery query = client->from(QStringLiteral("media_items"));
        // Rows of one phone album share one created_at; the id tiebreak keeps offset pages from
        // skipping or repeating them.
        query.select(columns())
            .eq(QStringLiteral("family_id"), familyId)
            .order(QStringLiteral("created_at"), false, BackendQuery::Nulls::Last)
            .order(QStringLiteral("id"))
            .range(offset, offset + pageSize - 1);
        auto fetching = query.executeBody();
        const QByteArray body = co_await std::move(fetching);
        // A page of 500 rows is half a megabyte of JSON: decoding it and reading the rows into
        // items both happen off the UI thread.
        QFuture<PageRead> reading = QtConcurrent::run(&CloudTabController::_readPage, body, known);
        PageRead read = co_await reading;
        if (read.error)
            std::rethrow_exception(read.error);
        QList<CloudMediaItem> &page = read.items;
        for (CloudMediaItem &item : page) {
            // Rows inserted between two pages shift later pages; a row seen twice is kept once.
            if (!item.id.isEmpty()) {
                if (seen.contains(item.id))
                    continue;
                seen.insert(item.id);
            }
            items.append(std::move(item));
        }
        if (read.rowCount < pageSize)
            break;
        offset += read.rowCount;
    }
    pcReleaseOffThread(std::move(seen));
    pcReleaseOffThread(std::move(known));
    co_return items;
}

CloudTabController::PageRead CloudTabController::_readPage(const QByteArray &body,
                                                           const std::shared_ptr<const ItemsById> &known)
{
    PageRead read;
    try {
        const QJsonArray rows = BackendQuery::rowsOf(body);
        read.rowCount = rows.size();
        read.items.reserve(rows.size());
        for (const QJsonValue &row : rows) {
            CloudMediaItem item = CloudMediaItem::fromMap(row.toObject());
            // An unchanged row is the item on screen: both lists then share its strings, and a
            // reload holds one copy of the library instead of two.
            if (known) {
                const auto found = known->rowById.constFind(item.id);
                if (found != known->rowById.constEnd() && known->items.at(*found) == item) {
                    read.items.append(known->items.at(*found));
                    continue;
                }
            }
            read.items.append(std::move(item));
        }
    } catch (...) {
        // Raised again on the UI thread, with its own type.
        read.error = std::current_exception();
    }
    return read;
}

void CloudTabController::_bindMediaItemsRealtime()
{
    if (m_familyId.isEmpty() || m_channel)
        return;
    const QPointer<CloudTabController> self(this);
    m_channel = m_client.channel(QStringLiteral("pc-cloud-media-") + m_familyId);
    m_channel
        ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"),
                            QStringLiteral("family_id=eq.") + m_familyId,
                            [self](const QJsonObject &) {
                                if (self)
                                    self->_onLiveChange();
                            })
        .subscribe();
}

void CloudTabController::_onLiveChange()
{
    // A burst of changes makes one reload, the debounce time after its last change.
    m_debounce.start(m_options.debounceMs);
}

void CloudTabController::_onCloudRefresh()
{
    _requestTriggeredReload();
}

void CloudTabController::_requestTriggeredReload()
{
    if (m_familyId.isEmpty())
        return;
    emit reloadScheduled();
    if (m_syncing) {
        // The running reload may have read its pages before this change: one more after it.
        m_reloadAgain = true;
        return;
    }
    pcDetach(_fullSync(false), kSyncLabel);
}

void CloudTabController::requestReload()
{
    pcDetach(_fullSync(false), kSyncLabel);
}

void CloudTabController::retry()
{
    pcDetach(_fullSync(true), kSyncLabel);
}

// --- ledger cache ------------------------------------------------------------------------------

QString CloudTabController::_cacheFile() const
{
    if (m_familyId.isEmpty())
        return {};
    const QString root = m_options.appSupportDir.isEmpty() ? PcPaths::appSupportDir() : m_options.appSupportDir;
    const QString path = CloudLedgerCache::filePath(root, m_familyId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QCoro::Task<void> CloudTabController::_saveLocalCache()
{
    const QString path = _cacheFile();
    if (path.isEmpty())
        co_return;
    if (m_listPartial) {
        // Only the first screens of the file are in memory: writing them would lose the rest.
        PcLog::line(QStringLiteral("CLOUD LEDGER SAVE SKIPPED: the list holds only part of the cache"));
        emit cacheSaved(false);
        co_return;
    }
    const QPointer<CloudTabController> self(this);
    const QList<CloudMediaItem> items = m_items;
    const QString familyId = m_familyId;
    CloudLedgerCache::WriteOptions options;
    options.failAfterItems = m_options.cacheWriteFailAfterItems;
    const QDateTime savedAt = QDateTime::currentDateTimeUtc();
    QFuture<QString> writing = QtConcurrent::run([path, familyId, savedAt, items, options]() -> QString {
        try {
            CloudLedgerCache::write(path, familyId, savedAt, items, options);
            return {};
        } catch (const std::exception &failure) {
            return errorTextOf(failure);
        }
    });
    const QString error = co_await writing;
    // A failed write keeps the old file and the list on screen; nobody is told but the log.
    if (!error.isEmpty())
        PcLog::line(QStringLiteral("CLOUD LEDGER SAVE FAIL: ") + error);
    if (self)
        emit cacheSaved(error.isEmpty());
}

QCoro::Task<bool> CloudTabController::_restoreLocalCache()
{
    const QString path = _cacheFile();
    if (path.isEmpty())
        co_return false;
    const QPointer<CloudTabController> self(this);
    quint64 generation = m_listGeneration;
    const CloudFilter filter = m_filter;
    // First the file is checked whole and ordered by date without building any item, and only the
    // newest screenfuls are built: they go on screen, then the rest is built on worker threads.
    struct FirstScreens
    {
        CloudLedgerCache::Scan scan;
        QList<CloudMediaItem> items;
        Prepared prepared;
    };
    QFuture<std::optional<FirstScreens>> scanning = QtConcurrent::run([path, filter]() -> std::optional<FirstScreens> {
        std::optional<CloudLedgerCache::Scan> scan = CloudLedgerCache::scan(path);
        if (!scan)
            return std::nullopt;
        std::optional<QList<CloudMediaItem>> items = scan->build(0, kFirstScreensItems);
        if (!items)
            return std::nullopt;
        // Already newest first.
        Prepared prepared = _prepare(*items, filter, false);
        return FirstScreens{std::move(*scan), std::move(*items), std::move(prepared)};
    });
    std::optional<FirstScreens> first = co_await scanning;
    // Gone, refused, or a reload delivered a fresher list while the file was read.
    if (!self || !first || m_listGeneration != generation)
        co_return false;
    m_errorText.clear();
    const bool whole = first->items.size() == first->scan.size();
    _apply(std::move(first->prepared), QStringLiteral("cache"));
    if (whole)
        co_return true;
    m_listPartial = true;
    // From here on, any other list put on screen wins over the rest of the cache.
    generation = m_listGeneration;

    // Let the screen draw the first screens before the rest is built: on a small machine the build
    // would otherwise take the cores that paint.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return false;
    if (m_listGeneration != generation)
        co_return true;
    // One core stays with the UI thread.
    const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    QFuture<std::optional<Prepared>> building = QtConcurrent::run(
        [scan = std::move(first->scan), items = std::move(first->items), filter, threads]() mutable
        -> std::optional<Prepared> {
            std::optional<QList<CloudMediaItem>> rest = scan.build(items.size(), scan.size(), threads);
            if (!rest)
                return std::nullopt;
            items.reserve(scan.size());
            items.append(std::move(*rest));
            return _prepare(std::move(items), filter, false);
        });
    std::optional<Prepared> prepared = co_await building;
    if (!self)
        co_return false;
    // A reload (or a storage action) put a list on screen meanwhile: it stands.
    if (m_listGeneration != generation)
        co_return true;
    m_listPartial = false;
    if (!prepared) {
        // A value the check skipped was malformed: the cache is refused after all.
        _apply(_prepare({}, m_filter, false), QStringLiteral("none"));
        co_return false;
    }
    _apply(std::move(*prepared), QStringLiteral("cache"));
    co_return true;
}

// --- derived facts -----------------------------------------------------------------------------

void CloudTabController::_replaceItems(QList<CloudMediaItem> items, const QString &source)
{
    _apply(_prepare(std::move(items), m_filter, true), source);
}

CloudTabController::Prepared CloudTabController::_prepare(QList<CloudMediaItem> items, CloudFilter filter, bool sort,
                                                          QList<CloudMediaItem> onScreen)
{
    if (sort)
        CloudMediaItem::_sortNewestFirst(items);
    Prepared prepared;
    prepared.filter = filter;
    prepared.sameAsOnScreen = !onScreen.isEmpty() && items == onScreen;
    prepared.onScreen = std::move(onScreen);
    // The same list keeps what was derived from the one on screen (see _apply).
    if (!prepared.sameAsOnScreen)
        prepared.derived = _derive(items, filter);
    prepared.items = std::move(items);
    return prepared;
}

CloudTabController::Derived CloudTabController::_derive(const QList<CloudMediaItem> &items, CloudFilter filter)
{
    Derived derived;
    for (const CloudMediaItem &item : items) {
        for (CloudFilter each : CloudFilterInfo::values()) {
            if (CloudFilterInfo::passes(each, item))
                ++derived.chipCounts[static_cast<int>(each)];
        }
    }
    derived.figures = CloudHeaderFigures::of(items);
    _deriveVisible(items, filter, derived);
    return derived;
}

void CloudTabController::_deriveVisible(const QList<CloudMediaItem> &items, CloudFilter filter, Derived &derived)
{
    if (filter == CloudFilter::all) {
        derived.visibleItems = items;
    } else {
        derived.visibleItems.clear();
        for (const CloudMediaItem &item : items) {
            if (CloudFilterInfo::passes(filter, item))
                derived.visibleItems.append(item);
        }
    }
    derived.visibleEntries = CloudMediaEntry::_collapseMediaEntries(derived.visibleItems);
    derived.entryIndexByIdentity.clear();
    derived.entryIndexByIdentity.reserve(derived.visibleEntries.size());
    for (qsizetype i = 0; i < derived.visibleEntries.size(); ++i)
        derived.entryIndexByIdentity.insert(derived.visibleEntries.at(i).identity(), int(i));
}

void CloudTabController::_apply(Prepared prepared, const QString &source)
{
    // A reload that found the very list on screen keeps the one on screen: the screen's entries
    // and card facts share its strings, so swapping in the equal copy would keep both alive.
    const bool keep = prepared.sameAsOnScreen && prepared.onScreen.size() == m_items.size() &&
                      prepared.onScreen.constBegin() == m_items.constBegin();
    bool filterMoved = prepared.filter != m_filter;
    if (!keep) {
        // Rare: the list on screen was replaced while this equal one was made, which derived nothing.
        if (prepared.sameAsOnScreen) {
            prepared.derived = _derive(prepared.items, m_filter);
            filterMoved = false;
        }
        std::swap(m_items, prepared.items);
        std::swap(m_derived, prepared.derived);
    }
    // The reload's pages and rows, and the list it replaced, were freed inside worker threads'
    // allocator arenas, which keep free space to themselves; hand it back once the list is dropped.
    pcReleaseOffThread(std::move(prepared), &HeapTrimmer::trimNow);
    ++m_listGeneration;
    m_source = source;
    // The filter changed while the list was prepared elsewhere.
    if (!keep && filterMoved)
        _recomputeVisible();
    emit itemsChanged();
    emit changed();
}

void CloudTabController::_recomputeVisible()
{
    _deriveVisible(m_items, m_filter, m_derived);
}

void CloudTabController::_setSyncing(bool syncing, bool overlay)
{
    const bool syncChanged = m_syncing != syncing;
    const bool overlayChanged = m_overlayShown != overlay;
    m_syncing = syncing;
    m_overlayShown = overlay;
    if (syncChanged)
        emit syncingChanged(syncing);
    if (overlayChanged)
        emit this->overlayChanged(overlay);
}

QString CloudTabController::chipLabel(CloudFilter filter) const
{
    return CloudFilterInfo::chipLabel(filter, chipCount(filter));
}

QString CloudTabController::headerSubtitle() const
{
    return m_syncing ? QStringLiteral("클라우드의 변경 사항을 확인하고 있어요.")
                     : QStringLiteral("PC에 저장된 추억 장부를 표시하고 있어요.");
}

QString CloudTabController::reloadButtonLabel() const
{
    return m_syncing ? QStringLiteral("확인 중") : QStringLiteral("전체 새로고침");
}

bool CloudTabController::reloadEnabled() const
{
    return !m_syncing && !m_storageCheckRunning && !m_ghostCleanupRunning;
}

QString CloudTabController::storageCheckLabel() const
{
    if (m_storageCheckRunning)
        return QStringLiteral("창고 확인 중");
    if (m_storageChecked)
        return QStringLiteral("R2 확인 완료");
    return QStringLiteral("R2 창고 확인");
}

CloudGridAreaState CloudTabController::gridAreaState() const
{
    if (m_items.isEmpty() && m_syncing)
        return CloudGridAreaState::spinner;
    if (m_items.isEmpty() && !m_errorText.isEmpty())
        return CloudGridAreaState::error;
    if (m_derived.visibleEntries.isEmpty())
        return CloudGridAreaState::empty;
    return CloudGridAreaState::grid;
}

// --- actions -----------------------------------------------------------------------------------

void CloudTabController::_handleFilterTap(CloudFilter filter)
{
    const bool filterChangedNow = m_filter != filter;
    m_filter = filter;
    if (!CloudFilterInfo::hasStorageMenu(filter) || m_openStorageMenu == filter)
        m_openStorageMenu.reset();
    else
        m_openStorageMenu = filter;
    if (filterChangedNow)
        _recomputeVisible();
    emit filterChanged();
    emit changed();
}

void CloudTabController::closeStorageMenu()
{
    if (!m_openStorageMenu)
        return;
    m_openStorageMenu.reset();
    emit filterChanged();
    emit changed();
}

void CloudTabController::setGridMode(CloudGridMode mode)
{
    if (m_gridMode == mode)
        return;
    m_gridMode = mode;
    emit gridModeChanged();
    emit changed();
}

// --- media addresses ---------------------------------------------------------------------------

QString CloudTabController::formEncode(const QString &text)
{
    // Unreserved characters stay, everything else is %XX; a space then becomes "+" (a literal "+"
    // is already %2B, so the replacement cannot touch it).
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    encoded.replace(QLatin1String("%20"), QLatin1String("+"));
    return encoded;
}

QString CloudTabController::mediaUrlForKey(const QString &workerUrl, const QString &key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString base = workerUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/media?key=") + formEncode(trimmed);
}

QString CloudTabController::_mediaUrlForKey(const QString &key) const
{
    return mediaUrlForKey(m_workerUrl, key);
}

// --- maintenance and pending hand-over hooks ---------------------------------------------------

namespace {

bool moveFlag(bool &flag, bool value)
{
    if (flag == value)
        return false;
    flag = value;
    return true;
}

} // namespace

void CloudTabController::setStorageChecked(bool checked)
{
    if (moveFlag(m_storageChecked, checked))
        emit changed();
}

void CloudTabController::setStorageCheckRunning(bool running)
{
    if (moveFlag(m_storageCheckRunning, running))
        emit changed();
}

void CloudTabController::setGhostCleanupRunning(bool running)
{
    if (moveFlag(m_ghostCleanupRunning, running))
        emit changed();
}

void CloudTabController::setRawDeletionRunning(bool running)
{
    if (moveFlag(m_rawDeletionRunning, running))
        emit changed();
}

void CloudTabController::setPendingTransferRunning(bool running)
{
    if (moveFlag(m_pendingTransferRunning, running))
        emit changed();
}

void CloudTabController::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit changed();
}

void CloudTabController::holdSyncing(bool held)
{
    if (m_syncing == held)
        return;
    _setSyncing(held, false);
    emit changed();
}

void CloudTabController::_togglePcPendingSelection(const CloudMediaItem &item)
{
    const QString id = item.id.trimmed();
    if (id.isEmpty() || !item.isPcPending())
        return;
    if (!m_pendingSelection.remove(id))
        m_pendingSelection.insert(id);
    emit pendingSelectionChanged();
    emit changed();
}

void CloudTabController::clearPendingSelection()
{
    if (m_pendingSelection.isEmpty())
        return;
    m_pendingSelection.clear();
    emit pendingSelectionChanged();
    emit changed();
}

void CloudTabController::removeItems(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return;
    QList<CloudMediaItem> kept;
    kept.reserve(m_items.size());
    for (const CloudMediaItem &item : std::as_const(m_items)) {
        if (!ids.contains(item.id.trimmed()))
            kept.append(item);
    }
    _apply(_prepare(std::move(kept), m_filter, false), m_source);
}

QCoro::Task<void> CloudTabController::_replaceItemsOffThread(QList<CloudMediaItem> items)
{
    const QPointer<CloudTabController> self(this);
    QFuture<Prepared> preparing =
        QtConcurrent::run(&CloudTabController::_prepare, std::move(items), m_filter, true, m_items);
    Prepared prepared = co_await preparing;
    if (self)
        _apply(std::move(prepared), m_source);
}
