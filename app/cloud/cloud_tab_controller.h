#pragma once

#include "cloud/cloud_filter.h"
#include "cloud/cloud_grid_mode.h"
#include "cloud/cloud_header_figures.h"
#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_media_item.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <exception>
#include <memory>
#include <optional>

class BackendClient;
class RealtimeChannel;

// What the grid area of the library shows, decided in this order.
enum class CloudGridAreaState {
    spinner, // no items yet and a reload is running
    error,   // no items and the last reload failed
    empty,   // nothing passes the filter (or the library is empty)
    grid,
};

// The cloud library without any widget: the family's item list (from the ledger cache, then the
// backend, kept fresh by live changes and the pending bus), filters, grid density and every fact the
// screen shows. The screen and the `library` command both drive it. Derived facts are computed once
// per list or filter change; the getters only read them.
class CloudTabController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Folder the ledger cache lives under; empty: the application-support folder.
        QString appSupportDir;
        // Quiet time after the last live change before a reload.
        int debounceMs = 350;
        // Rows per page request.
        int pageSize = 500;
        // Tests: make the cache write fail half-way.
        int cacheWriteFailAfterItems = -1;
    };

    // An empty family id (a server-only account) loads nothing, opens no channel and writes no cache.
    CloudTabController(BackendClient &client, QString familyId, QString workerUrl, QObject *parent = nullptr);
    CloudTabController(BackendClient &client, QString familyId, QString workerUrl, Options options,
                       QObject *parent = nullptr);
    // Removes the live-change channel, stops the debounce and leaves the pending bus.
    ~CloudTabController() override;

    // The start order: listen to the bus's refresh signal, bind live changes, boot from the cache.
    // Once; later calls do nothing.
    void start();
    // Ends every subscription early (the destructor does it too).
    void teardown();

    const QString &familyId() const { return m_familyId; }
    const QString &workerUrl() const { return m_workerUrl; }
    const Options &options() const { return m_options; }

    // State.
    const QList<CloudMediaItem> &items() const { return m_items; }
    bool syncing() const { return m_syncing; }
    bool overlayShown() const { return m_overlayShown; }
    const QString &errorText() const { return m_errorText; }
    CloudFilter filter() const { return m_filter; }
    std::optional<CloudFilter> openStorageMenu() const { return m_openStorageMenu; }
    CloudGridMode gridMode() const { return m_gridMode; }
    const QSet<QString> &pendingSelection() const { return m_pendingSelection; }
    bool storageChecked() const { return m_storageChecked; }
    bool storageCheckRunning() const { return m_storageCheckRunning; }
    bool ghostCleanupRunning() const { return m_ghostCleanupRunning; }
    bool rawDeletionRunning() const { return m_rawDeletionRunning; }
    bool pendingTransferRunning() const { return m_pendingTransferRunning; }
    // Where the shown list came from last: "none", "cache" or "backend".
    const QString &source() const { return m_source; }
    // Whether the boot found a usable cache (unknown until the boot's restore ends).
    std::optional<bool> cacheRestored() const { return m_cacheRestored; }
    RealtimeChannel *realtimeChannel() const;

    // Derived facts (computed per list or filter change).
    const QList<CloudMediaItem> &_visibleItems() const { return m_derived.visibleItems; }
    const QList<CloudMediaEntry> &_visibleEntries() const { return m_derived.visibleEntries; }
    // Items of the whole list that pass `filter`.
    int chipCount(CloudFilter filter) const { return m_derived.chipCounts[static_cast<int>(filter)]; }
    QString chipLabel(CloudFilter filter) const;
    const CloudHeaderFigures &figures() const { return m_derived.figures; }
    qint64 _loadedCloudRawBytes() const { return m_derived.figures.cloudRawBytes; }
    qint64 _loadedOriginalRawBytes() const { return m_derived.figures.originalRawBytes; }
    qint64 _loadedFeedFileBytes() const { return m_derived.figures.feedFileBytes; }
    qint64 _loadedOtherFileBytes() const { return m_derived.figures.otherFileBytes; }
    // Index of the visible entry with this identity, or -1.
    int entryIndexOf(const QString &identity) const { return m_derived.entryIndexByIdentity.value(identity, -1); }

    // Header and grid-area texts.
    QString headerSubtitle() const;
    // "확인 중" while syncing (with a spinner), else "전체 새로고침".
    QString reloadButtonLabel() const;
    bool reloadEnabled() const;
    // "창고 확인 중" / "R2 확인 완료" / "R2 창고 확인".
    QString storageCheckLabel() const;
    CloudGridAreaState gridAreaState() const;

    // Address the image and video views fetch for an object key; "" for a blank key.
    QString _mediaUrlForKey(const QString &key) const;
    static QString mediaUrlForKey(const QString &workerUrl, const QString &key);
    // Form encoding of a query component: space as "+", everything but A-Z a-z 0-9 - _ . ~ as %XX.
    static QString formEncode(const QString &text);

    // Actions.
    void _handleFilterTap(CloudFilter filter);
    void closeStorageMenu();
    void setGridMode(CloudGridMode mode);
    // The reload button: a full reload without the overlay (dropped while one runs).
    void requestReload();
    // The error card's "다시 시도": a full reload with the overlay.
    void retry();

    // Operations (awaitable; they never throw to the caller except PcCancelled-free paths).
    QCoro::Task<void> _bootCloudLedger();
    // Reloads the whole list. Dropped when a reload runs already; a live change or bus refresh that
    // arrives meanwhile schedules one more reload after it.
    QCoro::Task<void> _fullSync(bool showOverlay);
    // Every row of the family, newest created first, id as the tiebreak, each id once.
    QCoro::Task<QList<CloudMediaItem>> _fetchRows();
    void _bindMediaItemsRealtime();
    // The ledger cache path of this family (its folder is created); "" without a family.
    QString _cacheFile() const;
    // Writes the current list; failures are logged, never raised.
    QCoro::Task<void> _saveLocalCache();
    // Reads the cache off the UI thread and shows it unless the controller died or a reload
    // delivered a list meanwhile. True when a usable cache was put on screen.
    QCoro::Task<bool> _restoreLocalCache();

    // Replaces the list (sorted newest first here) as a reload would; for storage actions that
    // change items in place.
    void _replaceItems(QList<CloudMediaItem> items, const QString &source);

    // The columns every page asks for.
    static const QString &columns();

    // --- maintenance and pending hand-over hooks (driven by CloudMaintenanceController and
    // CloudPendingTransfer; each setter emits changed() when the value moves) ---
    void setStorageChecked(bool checked);
    void setStorageCheckRunning(bool running);
    void setGhostCleanupRunning(bool running);
    void setRawDeletionRunning(bool running);
    void setPendingTransferRunning(bool running);
    void setErrorText(const QString &text);
    // Deletions hold the syncing flag (reload and check disabled, a requested reload dropped) and
    // release it just before their closing reload.
    void holdSyncing(bool held);
    // Adds or removes the item's trimmed id; ignored for items that are not pending or have no id.
    void _togglePcPendingSelection(const CloudMediaItem &item);
    void clearPendingSelection();
    // Removes the items with these ids from the list (derived facts rebuilt).
    void removeItems(const QSet<QString> &ids);
    // _replaceItems with the sorting and grouping on a worker thread (20,000 items would stall the
    // screen); keeps the source shown.
    QCoro::Task<void> _replaceItemsOffThread(QList<CloudMediaItem> items);

signals:
    // Any state or derived fact changed; the screen redraws.
    void changed();
    // The item list was replaced (cache or reload); entries, counts and figures are new.
    void itemsChanged();
    // Filter or storage menu changed (visible entries may be new).
    void filterChanged();
    void gridModeChanged();
    void syncingChanged(bool syncing);
    void overlayChanged(bool shown);
    // After each finished reload: ok, item count, error text ("" on success).
    void reloadFinished(bool ok, int itemCount, const QString &error);
    // After the boot's cache restore: whether a usable cache was shown.
    void restoreFinished(bool restored);
    // A reload was scheduled by a live change (after the debounce) or the pending bus.
    void reloadScheduled();
    void cacheSaved(bool ok);
    // The pending selection changed.
    void pendingSelectionChanged();

private:
    // Everything derived from one list for one filter; built off the UI thread for large lists.
    struct Derived
    {
        QList<CloudMediaItem> visibleItems;
        QList<CloudMediaEntry> visibleEntries;
        QHash<QString, int> entryIndexByIdentity;
        std::array<int, 5> chipCounts{};
        CloudHeaderFigures figures;
    };
    struct Prepared
    {
        QList<CloudMediaItem> items;
        CloudFilter filter = CloudFilter::all;
        Derived derived;
        // The list on screen when this one was made, and whether both hold equal items in the same
        // order (then the one on screen is kept, see _apply).
        QList<CloudMediaItem> onScreen;
        bool sameAsOnScreen = false;
    };
    // One page of rows read into items on a worker thread; a failure travels back in `error`.
    struct PageRead
    {
        QList<CloudMediaItem> items;
        qsizetype rowCount = 0;
        std::exception_ptr error;
    };
    // The list on screen with each item's row by id.
    struct ItemsById
    {
        QList<CloudMediaItem> items;
        QHash<QString, qsizetype> rowById;
    };
    // Rows equal to an item of `known` (same id) give that item.
    static PageRead _readPage(const QByteArray &body, const std::shared_ptr<const ItemsById> &known);
    // Sorts (when asked), compares with `onScreen` (when given) and derives; touches no member, so
    // it runs on any thread.
    static Prepared _prepare(QList<CloudMediaItem> items, CloudFilter filter, bool sort,
                             QList<CloudMediaItem> onScreen = {});
    static Derived _derive(const QList<CloudMediaItem> &items, CloudFilter filter);
    static void _deriveVisible(const QList<CloudMediaItem> &items, CloudFilter filter, Derived &derived);
    void _apply(Prepared prepared, const QString &source);

    void _onLiveChange();
    void _onCloudRefresh();
    void _requestTriggeredReload();
    void _recomputeVisible();
    void _setSyncing(bool syncing, bool overlay);

    BackendClient &m_client;
    QString m_familyId;
    QString m_workerUrl;
    Options m_options;

    QList<CloudMediaItem> m_items;
    bool m_started = false;
    bool m_syncing = false;
    bool m_overlayShown = false;
    QString m_errorText;
    CloudFilter m_filter = CloudFilter::all;
    std::optional<CloudFilter> m_openStorageMenu;
    CloudGridMode m_gridMode = CloudGridMode::five;
    QSet<QString> m_pendingSelection;
    bool m_storageChecked = false;
    bool m_storageCheckRunning = false;
    bool m_ghostCleanupRunning = false;
    bool m_rawDeletionRunning = false;
    bool m_pendingTransferRunning = false;
    QString m_source = QStringLiteral("none");
    std::optional<bool> m_cacheRestored;
    // Bumped whenever a list is put on screen; a cache read that started before is not applied.
    quint64 m_listGeneration = 0;
    // A live change or bus refresh arrived during a reload: reload once more when it ends.
    bool m_reloadAgain = false;
    // The list was built from the newest items of the ledger cache only (the rest still being
    // built, or dropped for a newer list): it is never saved over the whole file. A reload clears it.
    bool m_listPartial = false;

    Derived m_derived;

    QTimer m_debounce;
    QPointer<RealtimeChannel> m_channel;
    QMetaObject::Connection m_busConnection;
};
