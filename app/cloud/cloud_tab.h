#pragma once

#include "cloud/cloud_filter.h"
#include "cloud/cloud_preview_dialog.h"
#include "cloud/cloud_tab_controller.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class BackendClient;
class CloudBusyButton;
class CloudFlowLayout;
class CloudGridModel;
class CloudGridView;
class CloudMaintenanceController;
class CloudMaintenanceOverlay;
class CloudPendingTransfer;
class CloudStorageMenu;
class CloudThumbnailCache;
class FirstCloudSyncOverlay;
class GridModeSelector;
class HeaderMetric;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;

// The cloud library page of the signed-in family: header figures and maintenance buttons, filter
// chips and density, the pending filter's process button, the grid of entries (or its spinner,
// error and empty cards), the storage menu, the first-sync overlay and the maintenance overlay.
// Everything it shows comes from its CloudTabController, which starts loading at once, and from the
// maintenance controller and pending transfer it drives (paced for the eye; their questions are
// asked with TavloDialogs, their toasts shown over the window).
class CloudTab : public QWidget
{
    Q_OBJECT

public:
    // Header width from which title and figures share one row; toolbar width from which title and
    // chips share one row.
    static constexpr int kHeaderOneRowWidth = 1030;
    static constexpr int kToolbarOneRowWidth = 930;
    static constexpr int kSideMargin = 22;
    static constexpr int kButtonColumnWidth = 146;

    CloudTab(BackendClient &client, const QString &familyId, const QString &workerUrl,
             std::function<void()> openBackup, QWidget *parent = nullptr);
    CloudTab(BackendClient &client, const QString &familyId, const QString &workerUrl,
             std::function<void()> openBackup, const CloudTabController::Options &options,
             qint64 thumbnailByteLimit, QWidget *parent = nullptr);
    ~CloudTab() override;

    CloudTabController &controller() { return *m_controller; }
    CloudMaintenanceController &maintenance() { return *m_maintenance; }
    CloudPendingTransfer &pendingTransfer() { return *m_transfer; }
    CloudGridModel *gridModel() const { return m_model; }
    CloudGridView *gridView() const { return m_grid; }
    CloudThumbnailCache *thumbnails() const { return m_thumbnails; }
    CloudStorageMenu *storageMenu() const { return m_storageMenu; }
    FirstCloudSyncOverlay *overlay() const { return m_overlay; }
    CloudMaintenanceOverlay *maintenanceOverlay() const { return m_maintenanceOverlay; }
    CloudBusyButton *reloadButton() const { return m_reload; }
    CloudBusyButton *storageCheckButton() const { return m_storageCheck; }
    CloudBusyButton *ghostCleanupButton() const { return m_ghostCleanup; }
    CloudBusyButton *processButton() const { return m_process; }
    QFrame *header() const { return m_header; }
    QFrame *toolbar() const { return m_toolbar; }
    QPushButton *chip(CloudFilter filter) const { return m_chips.value(filter); }
    GridModeSelector *gridModeSelector() const { return m_modeSelector; }
    QList<HeaderMetric *> metrics() const { return m_metrics; }
    // Whether the header and the toolbar are laid out in one row now.
    bool headerInOneRow() const;
    bool toolbarInOneRow() const;

    // Opens the preview over `entries` at `index` with the active filter (nothing when the list is
    // empty or the index outside it); returns the open dialog.
    CloudPreviewDialog *_openCloudMedia(const QList<CloudMediaEntry> &entries, int index);
    CloudPreviewDialog *previewDialog() const { return m_preview; }
    // How previews open from now on (tests: a hand-driven clock, no sound).
    void setPreviewOptions(const CloudPreviewDialog::Options &options) { m_previewOptions = options; }

signals:
    // A card that is not pending was tapped (the index into the controller's visible entries); a
    // pending card's tap toggles its selection instead and opens nothing.
    void cardActivated(int entryIndex);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build();
    void _buildHeader();
    void _buildToolbar();
    void _buildProcessRow();
    void _buildGridArea();
    void _wireMaintenance();
    void _onCardTapped(int row);
    void _deleteAll(CloudFilter filter);
    void _refreshMaintenance();
    void _refresh();
    void _refreshEntries();
    void _refreshStorageMenu();
    void _applyWidths();
    void _applyGridMode();
    QPoint _chipBottomLeft(CloudFilter filter) const;
    // A tap on a card whose cover is not waiting for a PC opens the preview.
    void _openCardPreview(int entryIndex);

    CloudTabController *m_controller;
    std::function<void()> m_openBackup;
    CloudThumbnailCache *m_thumbnails = nullptr;
    CloudGridModel *m_model = nullptr;

    QFrame *m_header = nullptr;
    QBoxLayout *m_headerBox = nullptr;
    QLabel *m_subtitle = nullptr;
    QList<HeaderMetric *> m_metrics;
    CloudBusyButton *m_reload = nullptr;
    CloudBusyButton *m_storageCheck = nullptr;
    CloudBusyButton *m_ghostCleanup = nullptr;

    QFrame *m_toolbar = nullptr;
    QBoxLayout *m_toolbarBox = nullptr;
    CloudFlowLayout *m_chipFlow = nullptr;
    QMap<CloudFilter, QPushButton *> m_chips;
    GridModeSelector *m_modeSelector = nullptr;

    QWidget *m_processRow = nullptr;
    CloudBusyButton *m_process = nullptr;

    QStackedWidget *m_gridArea = nullptr;
    QLabel *m_errorText = nullptr;
    CloudGridView *m_grid = nullptr;

    CloudStorageMenu *m_storageMenu = nullptr;
    FirstCloudSyncOverlay *m_overlay = nullptr;

    CloudMaintenanceController *m_maintenance = nullptr;
    CloudPendingTransfer *m_transfer = nullptr;
    CloudMaintenanceOverlay *m_maintenanceOverlay = nullptr;
    QPointer<CloudPreviewDialog> m_preview;
    CloudPreviewDialog::Options m_previewOptions;
};
