#pragma once

#include "cloud/cloud_media_item.h"
#include "workspace/pc_task_overlay_state.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BackendClient;
class BackendQuery;
class CloudTabController;

// The library's storage maintenance without any widget: the storage check against the worker's
// listing, the ghost-row cleanup, deleting every compressed copy or every original, and the
// progress the maintenance overlay shows. It works on the library controller's list, cache and busy
// flags. Questions go through the ask handler (none installed: every question counts as declined),
// toasts and progress leave through signals. Every action also answers a report, which is what the
// `library` maintenance commands print.
class CloudMaintenanceController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The 12 ms pauses after listing pages and classified rows and the 8 ms count-up steps.
        // On in the window, off headless and in tests.
        bool pacing = false;
        // Folder the ghost-row backups are written under ("tavlo_pc_cache/…"); empty: the library
        // controller's cache root.
        QString appSupportDir;
        // Keys per listing page the worker is asked for.
        int listPageLimit = 1000;
    };

    // Answers the chosen button's text, "" when closed. `dismissible` is false for every question
    // here: a tap outside must not close it.
    using AskHandler = std::function<QString(const QString &title, const QString &text, const QStringList &buttons)>;
    // Receives the number of keys found so far after each listing page.
    using ListingProgress = std::function<void(int found)>;
    // Object key → size in bytes.
    using Listing = QHash<QString, qint64>;

    // What the maintenance overlay shows.
    struct Progress
    {
        QString title;
        QString message;
        int done = 0;
        int total = 0;
        QString secondaryLabel;
        std::optional<double> secondaryProgress;
    };

    struct CheckReport
    {
        bool ran = false; // false: refused at once (a check or a reload runs)
        bool ok = false;
        QString error;          // the failure's text
        QString compressedPrefix; // "tavlo/<family>/raw/"
        QString originalPrefix;   // "tavlo/<family>/original_raw/"
        int compressedObjects = 0;
        int originalObjects = 0;
        int withCompressed = 0;
        int withoutCompressed = 0;
        // Rows whose table facts storage contradicts.
        int correctedCompressed = 0;
        int correctedOriginal = 0;
        // Objects under the two folders that no item names (filled on request only).
        Listing orphans;
        QString toast;
    };

    struct GhostRow
    {
        QString id;
        QString displayName;
    };
    struct GhostReport
    {
        bool ran = false;       // false: refused before any work (busy, no check, no candidates)
        bool ok = false;
        bool confirmed = false; // the question was answered with the delete button
        QString error;
        int candidates = 0;
        int listedKeys = 0;
        int protectedCount = 0;
        QList<GhostRow> ghosts;
        QString classification; // "분류 완료 · …"
        int deleted = 0;
        QString backupFile;     // the rows saved before deletion ("" when nothing was deleted)
        QString toast;
    };

    struct SkippedRow
    {
        QString id;
        QString displayName;
        QString reason;
    };
    struct DeletionReport
    {
        bool ran = false;
        bool ok = false;
        bool confirmed = false;
        QString error;
        int targets = 0;      // n: what is to be deleted
        qint64 targetBytes = 0;
        QList<SkippedRow> skipped;
        int deleted = 0;      // rows updated as deleted
        QString toast;
    };

    // `library` must outlive this controller (the screen owns both).
    CloudMaintenanceController(CloudTabController &library, BackendClient &client, QObject *parent = nullptr);
    CloudMaintenanceController(CloudTabController &library, BackendClient &client, Options options,
                               QObject *parent = nullptr);
    ~CloudMaintenanceController() override;

    void setAskHandler(AskHandler ask);
    void setPacing(bool pacing);
    bool pacing() const { return m_options.pacing; }

    CloudTabController &library() const { return m_library; }
    const Progress &progress() const { return m_progress; }
    // The overlay is up while ghost cleanup or a raw deletion runs.
    bool overlayShown() const;
    // The overlay's state with the fallbacks "클라우드 정리 중" / "파일을 확인하고 있어요.".
    PcTaskOverlayState overlayState() const;

    // Header button "없는 파일 정리" / "정리 중": shown after a check.
    bool ghostCleanupOffered() const;
    QString ghostCleanupLabel() const;
    bool ghostCleanupEnabled() const;
    bool storageCheckEnabled() const;

    // The family's folders: "tavlo/<family>/", "…/raw/", "…/original_raw/".
    QString familyPrefix() const;
    QString compressedPrefix() const;
    QString originalPrefix() const;

    // Storage listing of one prefix (see the class comment of the listing reply in the worker).
    QCoro::Task<Listing> _fetchR2PrefixSizes(QString prefix, ListingProgress onProgress = {});

    // The four actions; each returns when done and toasts what happened.
    QCoro::Task<CheckReport> _checkR2WarehouseReality(bool withOrphans = false);
    QCoro::Task<GhostReport> _deleteWarehouseGhostRows();
    QCoro::Task<DeletionReport> _deleteAllCloudRawFiles();
    QCoro::Task<DeletionReport> _deleteAllBackedUpOriginalRawFiles();
    // POST to the worker's original-deletion endpoint.
    QCoro::Task<QJsonObject> _postJson(QJsonObject body);

    // The corrected list: each item's compressed and original facts as the listings show them.
    static QList<CloudMediaItem> _applyWarehouseReality(const Listing &originals, const Listing &compressed,
                                                        const QList<CloudMediaItem> &items);
    // The compressed key a check looks up: `cloud_raw_key`, else `storage_key`.
    static QString compressedKeyOf(const CloudMediaItem &item);

    // Pure rules, public for tests.
    // The next cursor of a listing reply ("cursor", "next_cursor", "nextCursor"), trimmed.
    static QString nextCursorOf(const QJsonObject &reply);
    // A key this family may delete from `folder` ("raw/" or "original_raw/"): under the folder, no
    // empty, "." or ".." segment, no backslash.
    static bool keyUnderFolder(const QString &key, const QString &folderPrefix);
    // "failed" read as an integer (number truncated, text parsed, else 0).
    static int failedCountOf(const QJsonObject &reply);
    // Why "delete all originals" keeps this row's original ("" when it may go).
    static QString originalKeepReason(const QJsonObject &row, const QString &originalFolder);

    void _setMaintenanceProgress(int done, const QString &message, int total,
                                 std::optional<QString> secondaryLabel = std::nullopt,
                                 std::optional<double> secondaryProgress = std::nullopt);
    // Counts done up from `from` + 1 to `to`, one step every 8 ms when pacing (at once otherwise).
    QCoro::Task<void> _animateMaintenanceCount(int from, QString message, int to, int total);

signals:
    void toast(const QString &text, int milliseconds);
    // Title, message, counts or secondary values changed.
    void progressChanged();
    // The overlay appears or goes.
    void overlayChanged(bool shown);
    // A busy flag, the checked state or the labels changed.
    void changed();
    // One line a script would print for a step (listing folders, chunks, skipped rows).
    void stepLine(const QString &line);

private:
    QCoro::Task<void> _pause(int milliseconds);
    QCoro::Task<void> _recalculateStorage();
    QCoro::Task<QString> _saveGhostBackup(QStringList ids);
    QCoro::Task<QJsonArray> _readRowsInChunks(QString columns, QStringList ids, bool reportProgress);
    QCoro::Task<QJsonArray> _readFamilyRows(QString columns, std::function<void(BackendQuery &)> filter);
    QCoro::Task<void> _markRowsDeleted(QStringList ids, QJsonObject values);
    QString _cacheRoot() const;
    void _setTitle(const QString &title);
    void _clearProgress();
    QString _ask(const QString &title, const QString &text, const QStringList &buttons) const;

    CloudTabController &m_library;
    BackendClient &m_client;
    Options m_options;
    AskHandler m_ask;
    Progress m_progress;
};
