#pragma once

#include "organizer/pc_media_organizer_result.h"
#include "organizer/pc_organizer_item.h"
#include "pipeline/pc_ffmpeg_runner.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class BackendClient;
class QFileSystemWatcher;
class QTimer;

// The local media organizer without any widget: registered video folders of one family, the videos
// of each scanned folder with their "already in the cloud" mark, the selection, the thumbnail queue
// and deletion. The page and the `organizer` command drive it and read its state; it tells them
// what changed through signals. Everything runs on the UI thread; walks and folder listings run on
// QtConcurrent and every scan checks its folder's generation after each wait.
class PcMediaOrganizerController : public QObject
{
    Q_OBJECT

public:
    // The folder chooser: the chosen parent folders, nothing when cancelled. May throw PcError
    // when the chooser cannot open. The page routes this to TavloFolderChooser::chooseFolders.
    using FolderPicker = std::function<std::optional<QStringList>()>;
    // A confirmation dialog: title, text, buttons; answers the pressed button ("" when dismissed).
    // The page routes this to TavloDialogs::ask.
    using Ask = std::function<QString(const QString &title, const QString &text, const QStringList &buttons)>;

    // How one thumbnail request ended (the `organizer thumbs` command prints it).
    struct ThumbnailOutcome
    {
        enum class Kind { made, cached, failed };
        Kind kind = Kind::failed;
        QString path;   // the video
        QString detail; // the thumbnail file, or the reason of a failure
    };

    static constexpr int kMaxThumbnailJobs = 3;
    static constexpr int kSignaturePageSize = 1000;

    // `client` may be null (no cloud at hand): then, as with an empty family id, nothing is queried
    // and nothing counts as uploaded.
    PcMediaOrganizerController(BackendClient *client, QString familyId, QObject *parent = nullptr);
    ~PcMediaOrganizerController() override;

    // ---- collaborators and settings
    void setFolderPicker(FolderPicker picker) { m_picker = std::move(picker); }
    void setAsk(Ask ask) { m_ask = std::move(ask); }
    // Limits of each FFmpeg thumbnail run (defaults: 60 s in total, 20 s without output). The runs
    // always start off the UI thread.
    void setThumbnailLimits(const PcFfmpegRunner::Limits &limits);
    // Folders of the registry file and of the thumbnail cache (defaults under the app-support folder).
    void setRegistryDir(const QString &dir) { m_registryDir = dir; }
    void setThumbnailDir(const QString &dir) { m_thumbnailDir = dir; }
    // Off: scans list and mark items but queue no thumbnails (the `list` command).
    void setThumbnailsEnabled(bool enabled) { m_thumbnailsEnabled = enabled; }
    // Off: registering, activating and removing folders update and save the registry but start no
    // scan (the `organizer` command's folder edits). Explicit scans still run.
    void setAutoScan(bool enabled) { m_autoScan = enabled; }
    // On: the active folder is watched, and read again a moment after its entries change; the items
    // stay listed meanwhile and are replaced once. Off at start; the page turns it on.
    void setWatchActiveFolder(bool enabled);
    void setWatchDebounce(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds kWatchDebounce{700};

    // ---- state
    const QString &familyId() const { return m_familyId; }
    const QStringList &folders() const { return m_folders; }
    const QString &activeFolder() const { return m_activeFolder; }
    const QList<PcOrganizerItem> &items() const { return m_items; }
    const QSet<QString> &scannedFolders() const { return m_scanned; }
    const QSet<QString> &scanningFolders() const { return m_scanning; }
    bool isScanning(const QString &folder) const { return m_scanning.contains(folder); }
    bool isScanned(const QString &folder) const { return m_scanned.contains(folder); }
    bool activeScanning() const { return !m_activeFolder.isEmpty() && m_scanning.contains(m_activeFolder); }
    int scanGeneration(const QString &folder) const { return m_generations.value(folder, 0); }
    const QSet<QString> &selection() const { return m_selection; }
    bool isSelected(const QString &path) const { return m_selection.contains(path); }
    bool showUploaded() const { return m_showUploaded; }
    bool dragging() const { return m_dragging; }
    bool picking() const { return m_picking; }
    // Whether the page is still shown (false after close()).
    bool shown() const { return m_shown; }
    QStringList thumbnailQueue() const;
    const QSet<QString> &queuedPaths() const { return m_queuedPaths; }
    int runningThumbnailJobs() const { return m_runningThumbnails; }
    // The most thumbnail processes that ran at once since construction.
    int peakThumbnailJobs() const { return m_peakThumbnails; }

    // ---- derived lists and counts
    QList<PcOrganizerItem> activeItems() const;
    QList<PcOrganizerItem> visibleItems() const;
    int newCount() const;      // over the active items
    int uploadedCount() const; // over the active items
    int selectionCount() const { return int(m_selection.size()); }
    // Selected items that are not uploaded, over every folder (the return actions' number).
    int selectedNewCount() const;
    // Items of one folder (the sidebar's count).
    int itemCount(const QString &folder) const;
    std::optional<PcOrganizerItem> itemAt(const QString &path) const;

    // ---- folders and scanning
    QCoro::Task<void> _bootOrganizer();
    // Reads the registry file into the folder list and chooses the active folder; scans nothing.
    QCoro::Task<void> loadRegistry();
    QCoro::Task<void> _pickFolder();
    QCoro::Task<void> _addDroppedFolders(QStringList paths);
    // A drop on the page: logs the dropped paths, ends dragging and registers their video folders.
    QCoro::Task<void> dropPaths(QStringList paths);
    void setDragging(bool dragging);
    QCoro::Task<QStringList> _expandToVideoFolders(QString root);
    static bool _directoryContainsVideoDirectly(const QString &folder);
    QCoro::Task<void> _registerFolders(QStringList candidates);
    QCoro::Task<void> _activateFolder(QString path);
    QCoro::Task<void> _removeFolder(QString path);
    void _clearRegisteredFolders();
    QCoro::Task<void> _rescanActiveFolder();
    // Completes when this scan ended, was overtaken or failed (a failure is shown, never thrown).
    QCoro::Task<void> _scanFolder(QString path, bool force = false);
    void _replaceFolderItems(const QString &folder, QList<PcOrganizerItem> items, bool notify = true);
    QCoro::Task<QSet<QString>> _loadUploadedSignatures();
    // The message of the last failed scan ("" when none failed yet).
    const QString &lastScanError() const { return m_lastScanError; }

    // ---- selection, result, deletion, preview
    void _toggleItem(const QString &path);
    void _selectAllVisibleNewFiles();
    void _clearSelection();
    void setShowUploaded(bool show);
    // The chosen new files; emits finished() with them. Nothing (and a toast) when none is chosen.
    std::optional<PcMediaOrganizerResult> _returnSelectedFiles(bool processNow);
    void _deleteSelectedFiles();
    void _openPreview(const QString &path);

    // ---- thumbnails
    // Paths of the tiles the view shows now: their thumbnails are made before the rest of the queue.
    void setOnScreenPaths(const QStringList &paths);
    void _pumpThumbnailQueue();
    QCoro::Task<ThumbnailOutcome> _generateThumbnailForItem(PcOrganizerItem item);
    // The page closed: scans and thumbnail jobs stop touching state; running FFmpeg processes are killed.
    void close();

    // ---- pure rules
    static bool isVideoFile(const QString &path);
    static QString registryFileName(const QString &familyId);
    // The file name without folder, trimmed and lower-cased.
    static QString signatureName(const QString &fileName);
    // The file name without folder and without its last two extensions, trimmed and lower-cased.
    static QString signatureStem(const QString &fileName);
    static QString nameSignature(const QString &fileName, qint64 size);
    static QString stemSignature(const QString &fileName, qint64 size);
    // The signatures one `media_items` row contributes.
    static QSet<QString> signaturesOfRow(const QJsonObject &row);
    static bool isUploaded(const QSet<QString> &signatures, const QString &fileName, qint64 size);
    // Not uploaded first, then the newest modified first.
    static void _sortOrganizerItems(QList<PcOrganizerItem> &items);
    // A path hash that names the same file the same way in every run.
    static quint64 stablePathHash(const QString &path);
    static QString thumbnailFileName(const PcOrganizerItem &item);
    QString thumbnailPathFor(const PcOrganizerItem &item) const;
    QString registryPath() const;
    QString thumbnailDir() const;
    static QString _formatBytes(qint64 bytes);
    static QString _formatDate(const QDateTime &time);

signals:
    // Anything the header, sidebar or top bar shows changed.
    void changed();
    // The item list was replaced (a scan published, a folder was removed, files were deleted).
    void itemsPublished();
    void toast(const QString &text, int ms);
    void thumbnailReady(const QString &path, const QString &thumbnail);
    // FFmpeg starts making the thumbnail of `path` (cached ones start nothing).
    void thumbnailStarted(const QString &path);
    void thumbnailFinished(const PcMediaOrganizerController::ThumbnailOutcome &outcome);
    // No thumbnail waits and none is being made.
    void thumbnailsIdle();
    void previewRequested(const PcOrganizerItem &item);
    // The page should close with this result.
    void finished(const PcMediaOrganizerResult &result);
    // A registration kept these video folders: `added` were new, `already` were registered before.
    void foldersRegistered(const QStringList &added, const QStringList &already);
    // A scan ended (published, failed or overtaken); `ok` only when it published.
    void scanFinished(const QString &folder, bool ok);

private:
    QCoro::Task<void> _scan(QString path, bool force, bool quiet);
    void _followActiveFolder();
    void _rescanWatchedFolder();
    void _save();
    void _enqueueThumbnail(const PcOrganizerItem &item);
    void _dropQueuedFolder(const QString &folder);
    void _setThumbnail(const QString &path, const QString &thumbnail);
    void _thumbnailJobEnded(const QString &path);
    QCoro::Task<void> _runThumbnailJob(PcOrganizerItem item);
    void _showToast(const QString &text, int ms);

    BackendClient *m_client = nullptr;
    QString m_familyId;
    FolderPicker m_picker;
    Ask m_ask;
    QString m_registryDir;
    QString m_thumbnailDir;
    bool m_thumbnailsEnabled = true;
    bool m_autoScan = true;
    PcFfmpegRunner *m_runner = nullptr;

    QStringList m_folders;
    QString m_activeFolder;
    QList<PcOrganizerItem> m_items;
    QSet<QString> m_scanned;
    QSet<QString> m_scanning;
    QHash<QString, int> m_generations;
    QSet<QString> m_selection;
    bool m_showUploaded = false;
    bool m_dragging = false;
    bool m_picking = false;
    bool m_shown = true;
    QString m_lastScanError;

    QList<PcOrganizerItem> m_thumbnailQueue;
    QSet<QString> m_queuedPaths;
    QSet<QString> m_onScreen;
    int m_runningThumbnails = 0;
    int m_peakThumbnails = 0;
    bool m_stalePartialsRemoved = false;

    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_watchDebounce = nullptr;
};

Q_DECLARE_METATYPE(PcMediaOrganizerController::ThumbnailOutcome)
