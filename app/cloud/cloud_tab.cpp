/*
 * Builds the cloud library page and keeps it in step with a CloudTabController. The constructor
 * creates the controller, the maintenance and pending-transfer helpers, the thumbnail cache and
 * the grid model, builds the header, toolbar, process row and stacked grid area, then wires
 * controller signals to _refresh, _refreshEntries and _applyGridMode, calls each once and starts
 * the controller. Widgets keep no state of their own: each refresh reads texts, enabled and busy
 * flags back from the controller and the helpers. Header and toolbar switch between one-row and
 * stacked layouts by width, and the storage menu is re-anchored under its chip whenever they move
 * or resize.
 */
#include "cloud/cloud_tab.h"

#include "cloud/cloud_busy_button.h"
#include "cloud/cloud_flow_layout.h"
#include "cloud/cloud_glyphs.h"
#include "cloud/cloud_grid_model.h"
#include "cloud/cloud_grid_view.h"
#include "cloud/cloud_maintenance_controller.h"
#include "cloud/cloud_maintenance_overlay.h"
#include "cloud/cloud_pending_transfer.h"
#include "cloud/cloud_storage_menu.h"
#include "cloud/cloud_thumbnail_cache.h"
#include "cloud/first_cloud_sync_overlay.h"
#include "cloud/grid_mode_selector.h"
#include "cloud/header_metric.h"
#include "core/pc_coroutine.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>

#include <utility>

namespace {

// The style is scoped by object name, so the white rounded frame does not cascade onto child
// widgets.
QFrame *card(const QString &objectName)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: white; border-radius: 20px; border: 1px solid #ECE4DA; }").arg(objectName));
    return frame;
}

// The appended transparent background and empty border keep labels placed inside a card from
// drawing the card's own frame.
QLabel *label(const QString &objectName, const QString &text, const QString &style)
{
    auto *made = new QLabel(text);
    made->setObjectName(objectName);
    made->setStyleSheet(style + QStringLiteral(" background: transparent; border: none;"));
    return made;
}

// The navy tile with the cloud-done sign beside the header title.
class HeaderIcon : public QWidget
{
public:
    HeaderIcon()
    {
        setObjectName(QStringLiteral("cloudHeaderIcon"));
        setFixedSize(52, 52);
    }

protected:
    // The rounded tile is filled first, then the glyph is drawn inset by 10 px on each side, with
    // the tile colour passed along as its second colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor navy = QColor::fromRgba(TavloTheme::kSeedColor);
        painter.setBrush(navy);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
        CloudGlyphs::paint(painter, CloudGlyphs::Glyph::CloudDone, QRectF(rect()).adjusted(10, 10, -10, -10), Qt::white,
                           navy);
    }
};

// Glyph and accent of one header figure, matched by index to CloudHeaderFigures::labels().
struct MetricLook
{
    CloudGlyphs::Glyph glyph;
    QRgb accent;
};

// Read by label index in _buildHeader, so it must hold at least as many rows as there are labels.
const MetricLook kMetricLooks[] = {
    {CloudGlyphs::Glyph::Media, 0xFF2F6FDB},      {CloudGlyphs::Glyph::Compressed, 0xFFF28C28},
    {CloudGlyphs::Glyph::Original, 0xFF8E55D6},   {CloudGlyphs::Glyph::Feed, 0xFF2E9E5B},
    {CloudGlyphs::Glyph::Other, 0xFF6B7385},
};

// A checked chip takes the navy fill; the checked state itself is set by _refresh from the
// controller's filter.
const QString kChipStyle = QStringLiteral(
    "QPushButton { background: white; color: #4A5468; border: 1px solid #E6DCCB; border-radius: 15px;"
    " padding: 6px 13px; font-weight: bold; }"
    "QPushButton:checked { background: #0B1B3A; color: white; border-color: #0B1B3A; }");

// The storage check in the library's light blue; the ghost cleanup, which deletes rows, in the
// warning colour.
CloudBusyButton::Look storageCheckLook()
{
    return {QColor(0xEA, 0xF1, 0xFC), QColor(0x1F, 0x4F, 0xA8), QColor(0xC6, 0xD6, 0xF2), QColor(0xEE, 0xF0, 0xF4),
            QColor(0x9A, 0xA3, 0xB5)};
}

CloudBusyButton::Look ghostCleanupLook()
{
    return {QColor(0xFB, 0xED, 0xED), QColor(0xC9, 0x50, 0x50), QColor(0xF0, 0xC8, 0xC8), QColor(0xF3, 0xEE, 0xEE),
            QColor(0xB5, 0x9C, 0x9C)};
}

} // namespace

// Delegates with default controller options and the cache's default byte limit.
CloudTab::CloudTab(BackendClient &client, const QString &familyId, const QString &workerUrl,
                   std::function<void()> openBackup, QWidget *parent)
    : CloudTab(client, familyId, workerUrl, std::move(openBackup), CloudTabController::Options{},
               CloudThumbnailCache::kDefaultByteLimit, parent)
{
}

CloudTab::CloudTab(BackendClient &client, const QString &familyId, const QString &workerUrl,
                   std::function<void()> openBackup, const CloudTabController::Options &options,
                   qint64 thumbnailByteLimit, QWidget *parent)
    : QWidget(parent)
    , m_controller(new CloudTabController(client, familyId, workerUrl, options, this))
    , m_openBackup(std::move(openBackup))
{
    // Maintenance runs with pacing on and uses the same app support directory as the controller.
    CloudMaintenanceController::Options maintenanceOptions;
    maintenanceOptions.pacing = true;
    maintenanceOptions.appSupportDir = options.appSupportDir;
    // Both helpers take the controller by reference, which is why the destructor deletes them
    // before tearing the controller down.
    m_maintenance = new CloudMaintenanceController(*m_controller, client, maintenanceOptions, this);
    m_transfer = new CloudPendingTransfer(*m_controller, client, this);

    setObjectName(QStringLiteral("cloudTab"));
    setAutoFillBackground(true);
    // The window colour together with autoFillBackground paints the page background behind all the
    // cards.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(pal);

    // The lambdas capture the controller rather than the tab; the cache and the preview dialog use
    // the same key-to-address lookup.
    CloudTabController *controller = m_controller;
    m_thumbnails = new CloudThumbnailCache(
        [controller](const QString &key) { return controller->_mediaUrlForKey(key); }, thumbnailByteLimit, this);
    m_model = new CloudGridModel(this);
    // _build must come before the connects below, which use m_grid and the widgets it creates.
    _build();

    connect(controller, &CloudTabController::changed, this, &CloudTab::_refresh);
    connect(controller, &CloudTabController::itemsChanged, this, &CloudTab::_refreshEntries);
    connect(controller, &CloudTabController::filterChanged, this, &CloudTab::_refreshEntries);
    connect(controller, &CloudTabController::gridModeChanged, this, &CloudTab::_applyGridMode);
    connect(m_grid, &CloudGridView::cardActivated, this, &CloudTab::_onCardTapped);
    // The preview opens from the tab's own cardActivated signal, which other listeners receive as
    // well.
    connect(this, &CloudTab::cardActivated, this, &CloudTab::_openCardPreview);
    _wireMaintenance();

    // Entries go into the model before _refresh picks the grid-area page, and all of it happens
    // before start(), so the controller's starting state is on screen first.
    _applyGridMode();
    _refreshEntries();
    _refresh();
    controller->start();
}

void CloudTab::_openCardPreview(int entryIndex)
{
    // The row is looked up in the controller's visible list; a PC-pending cover never opens a
    // preview.
    const QList<CloudMediaEntry> &entries = m_controller->_visibleEntries();
    if (entryIndex < 0 || entryIndex >= entries.size() || entries.at(entryIndex).cover().isPcPending())
        return;
    _openCloudMedia(entries, entryIndex);
}

CloudPreviewDialog *CloudTab::_openCloudMedia(const QList<CloudMediaEntry> &entries, int index)
{
    // An empty list or an out-of-range index returns nullptr and opens nothing.
    if (entries.isEmpty() || index < 0 || index >= entries.size())
        return nullptr;
    // A copy of m_previewOptions with the tab's cache swapped in, so preview and grid share cached
    // thumbnails.
    CloudPreviewDialog::Options options = m_previewOptions;
    options.sharedThumbnails = m_thumbnails;
    CloudTabController *controller = m_controller;
    // m_preview now points at the new dialog, which is created as a child of this tab.
    m_preview = new CloudPreviewDialog(
        entries, index, controller->filter(),
        [controller](const QString &key) { return controller->_mediaUrlForKey(key); }, this, options);
    m_preview->open();
    return m_preview;
}

CloudTab::~CloudTab()
{
    // An open preview reads addresses through the controller.
    delete m_preview;
    // The maintenance work holds the library controller: it goes first. The controller leaves its
    // channel and the bus before the widgets it signals go away.
    m_maintenance->disconnect(this);
    // Disconnecting first keeps toasts and changed signals emitted during their deletion from
    // reaching this tab while it is being destroyed.
    m_transfer->disconnect(this);
    delete m_maintenance;
    delete m_transfer;
    // The controller is a child and is deleted later by QObject; teardown and disconnect run here
    // so it stops signalling the page first.
    m_controller->teardown();
    m_controller->disconnect(this);
}

void CloudTab::_build()
{
    // Header, toolbar and process row take their natural height; the grid area, with stretch 1,
    // gets the rest.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 18, kSideMargin, 0);
    column->setSpacing(14);
    _buildHeader();
    _buildToolbar();
    _buildProcessRow();
    _buildGridArea();
    column->addWidget(m_header);
    column->addWidget(m_toolbar);
    column->addWidget(m_processRow);
    column->addWidget(m_gridArea, 1);

    // The storage menu and both overlays are children of the tab, outside the column layout, so
    // they float over the page; created after the column, they stack above it.
    m_storageMenu = new CloudStorageMenu(this);
    // The menu is closed through the controller before the backup screen is opened, and only if a
    // callback was given.
    connect(m_storageMenu, &CloudStorageMenu::backupRequested, this, [this] {
        m_controller->closeStorageMenu();
        if (m_openBackup)
            m_openBackup();
    });
    connect(m_storageMenu, &CloudStorageMenu::deleteRequested, this, &CloudTab::_deleteAll);
    m_overlay = new FirstCloudSyncOverlay(this);
    m_maintenanceOverlay = new CloudMaintenanceOverlay(this);
    // Lets eventFilter see header and toolbar resizes and toolbar moves.
    m_header->installEventFilter(this);
    m_toolbar->installEventFilter(this);
}

void CloudTab::_buildHeader()
{
    m_header = card(QStringLiteral("cloudHeader"));
    // The header starts stacked; _applyWidths turns it into one row once it is wide enough.
    m_headerBox = new QBoxLayout(QBoxLayout::TopToBottom, m_header);
    m_headerBox->setContentsMargins(22, 18, 18, 18);
    m_headerBox->setSpacing(14);

    auto *title = new QWidget;
    title->setObjectName(QStringLiteral("cloudHeaderTitle"));
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(14);
    titleRow->addWidget(new HeaderIcon, 0, Qt::AlignVCenter);
    auto *titleText = new QVBoxLayout;
    titleText->setSpacing(3);
    titleText->addWidget(label(QStringLiteral("cloudTitle"), QStringLiteral("내 클라우드"),
                               QStringLiteral("color: #0B1B3A; font-size: 19pt; font-weight: bold;")));
    m_subtitle = label(QStringLiteral("cloudSubtitle"), QString(), QStringLiteral("color: #4A5468; font-size: 10pt;"));
    titleText->addWidget(m_subtitle);
    titleRow->addLayout(titleText);
    titleRow->addStretch(1);
    m_headerBox->addWidget(title, 0, Qt::AlignVCenter);

    auto *figures = new QWidget;
    figures->setObjectName(QStringLiteral("cloudHeaderFigures"));
    auto *flow = new CloudFlowLayout(8, 8, figures);
    // One HeaderMetric per label, in label order; _refresh fills their values by the same index.
    const QStringList &labels = CloudHeaderFigures::labels();
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const MetricLook &look = kMetricLooks[i];
        auto *metric = new HeaderMetric(look.glyph, QColor::fromRgba(look.accent), labels.at(i));
        metric->setObjectName(QStringLiteral("headerMetric_%1").arg(i));
        flow->addWidget(metric);
        m_metrics.append(metric);
    }
    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("cloudHeaderButtons"));
    buttons->setFixedWidth(kButtonColumnWidth);
    auto *buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(6);
    m_reload = new CloudBusyButton(QStringLiteral("cloudReloadButton"), CloudBusyButton::navy());
    m_storageCheck = new CloudBusyButton(QStringLiteral("cloudStorageCheckButton"), storageCheckLook());
    m_ghostCleanup = new CloudBusyButton(QStringLiteral("cloudGhostCleanupButton"), ghostCleanupLook());
    // Stays hidden until _refresh finds the cleanup offered.
    m_ghostCleanup->hide();
    buttonColumn->addWidget(m_reload);
    buttonColumn->addWidget(m_storageCheck);
    buttonColumn->addWidget(m_ghostCleanup);
    // The button column is the last item in the flow, so it wraps along with the figures.
    flow->addWidget(buttons);
    connect(m_reload, &QPushButton::clicked, m_controller, &CloudTabController::requestReload);
    // The coroutine returned by the maintenance helper is handed to pcDetach with a label; its
    // toasts and progress come back through the signals wired in _wireMaintenance.
    connect(m_storageCheck, &QPushButton::clicked, this,
            [this] { pcDetach(m_maintenance->_checkR2WarehouseReality(), QStringLiteral("CLOUD STORAGE CHECK")); });
    connect(m_ghostCleanup, &QPushButton::clicked, this,
            [this] { pcDetach(m_maintenance->_deleteWarehouseGhostRows(), QStringLiteral("CLOUD GHOST CLEANUP")); });
    m_headerBox->addWidget(figures, 1);
}

void CloudTab::_buildToolbar()
{
    m_toolbar = new QFrame;
    m_toolbar->setObjectName(QStringLiteral("cloudToolbar"));
    // Its items end up as title (0), spacer (1) and chips (2); _applyWidths sets stretches by
    // those indexes.
    m_toolbarBox = new QBoxLayout(QBoxLayout::TopToBottom, m_toolbar);
    m_toolbarBox->setContentsMargins(4, 0, 0, 0);
    m_toolbarBox->setSpacing(10);

    auto *title = new QWidget;
    title->setObjectName(QStringLiteral("cloudToolbarTitle"));
    auto *titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(2);
    titleColumn->addWidget(label(QStringLiteral("cloudToolbarHeading"), QStringLiteral("미디어 장부"),
                                 QStringLiteral("color: #0B1B3A; font-size: 14pt; font-weight: bold;")));
    auto *line = label(QStringLiteral("cloudToolbarLine"), QStringLiteral("클라우드에 보관 중인 추억을 한눈에 확인해요."),
                       QStringLiteral("color: #7A8294; font-size: 9pt;"));
    line->setWordWrap(true);
    titleColumn->addWidget(line);
    m_toolbarBox->addWidget(title);
    // This zero stretch is item 1, the gap that gets one part in the one-row layout.
    m_toolbarBox->addStretch(0);

    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("cloudChips"));
    m_chipFlow = new CloudFlowLayout(6, 6, chips);
    // One checkable chip per filter, kept in m_chips by filter; a click only tells the controller,
    // and _refresh sets the labels and the checked chip.
    for (CloudFilter filter : CloudFilterInfo::values()) {
        auto *chip = new QPushButton;
        chip->setObjectName(QStringLiteral("cloudChip_") + CloudFilterInfo::key(filter));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(kChipStyle);
        connect(chip, &QPushButton::clicked, this, [this, filter] { m_controller->_handleFilterTap(filter); });
        m_chipFlow->addWidget(chip);
        m_chips.insert(filter, chip);
    }
    // The mode selector sits at the end of the chip flow and wraps with the chips.
    m_modeSelector = new GridModeSelector;
    m_chipFlow->addWidget(m_modeSelector);
    connect(m_modeSelector, &GridModeSelector::modeSelected, m_controller, &CloudTabController::setGridMode);
    m_toolbarBox->addWidget(chips);
}

void CloudTab::_buildProcessRow()
{
    m_processRow = new QWidget;
    m_processRow->setObjectName(QStringLiteral("cloudProcessRow"));
    auto *row = new QHBoxLayout(m_processRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_process = new CloudBusyButton(QStringLiteral("cloudProcessButton"), CloudBusyButton::navy());
    row->addWidget(m_process);
    // Hidden until the transfer helper reports the process button as shown.
    m_processRow->hide();
    connect(m_process, &QPushButton::clicked, this, [this] {
        pcDetach(m_transfer->_downloadSelectedPcPendingAndProcess(), QStringLiteral("CLOUD PENDING TRANSFER"));
    });
}

void CloudTab::_wireMaintenance()
{
    // Maintenance asks its questions through this handler, which answers with the dialog result.
    m_maintenance->setAskHandler([this](const QString &title, const QString &text, const QStringList &buttons) {
        // A modal question with only its own buttons: a tap outside does not close it.
        return TavloDialogs::ask(this, title, text, buttons);
    });
    // One lambda serves the toasts of both helpers.
    const auto showToast = [this](const QString &text, int milliseconds) { TavloToast::show(this, text, milliseconds); };
    connect(m_maintenance, &CloudMaintenanceController::toast, this, showToast);
    connect(m_transfer, &CloudPendingTransfer::toast, this, showToast);
    connect(m_maintenance, &CloudMaintenanceController::changed, this, &CloudTab::_refresh);
    connect(m_transfer, &CloudPendingTransfer::changed, this, &CloudTab::_refresh);
    // Progress and overlay changes refresh only the maintenance overlay, not the whole page.
    connect(m_maintenance, &CloudMaintenanceController::progressChanged, this, &CloudTab::_refreshMaintenance);
    connect(m_maintenance, &CloudMaintenanceController::overlayChanged, this, &CloudTab::_refreshMaintenance);
}

void CloudTab::_onCardTapped(int row)
{
    // Rows come from the model, which _refreshEntries keeps equal to the controller's visible
    // list, so the same row index is valid in _openCardPreview.
    const QList<CloudMediaEntry> &entries = m_model->entries();
    if (row < 0 || row >= entries.size())
        return;
    const CloudMediaItem &cover = entries.at(row).cover();
    // A PC-pending card toggles its selection for the process button instead of opening.
    if (cover.isPcPending()) {
        m_controller->_togglePcPendingSelection(cover);
        return;
    }
    emit cardActivated(row);
}

void CloudTab::_deleteAll(CloudFilter filter)
{
    // Only the compressed and original filters have a delete-all; any other filter does nothing.
    if (filter == CloudFilter::cloudRaw)
        pcDetach(m_maintenance->_deleteAllCloudRawFiles(), QStringLiteral("CLOUD DELETE COMPRESSED"));
    else if (filter == CloudFilter::originalRaw)
        pcDetach(m_maintenance->_deleteAllBackedUpOriginalRawFiles(), QStringLiteral("CLOUD DELETE ORIGINALS"));
}

void CloudTab::_buildGridArea()
{
    m_gridArea = new QStackedWidget;
    m_gridArea->setObjectName(QStringLiteral("cloudGridArea"));

    auto *spinnerPage = new QWidget;
    spinnerPage->setObjectName(QStringLiteral("cloudGridSpinner"));
    auto *spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(new TavloSpinner(spinnerPage, 36), 0, Qt::AlignCenter);

    // Each message page is a card capped at 460 px wide, centred at the top with stretch below;
    // the card's inner layout is handed back through the out parameter.
    const auto centredCard = [](const QString &name, QVBoxLayout **inner) {
        auto *page = new QWidget;
        auto *box = new QVBoxLayout(page);
        box->setContentsMargins(0, 40, 0, 40);
        QFrame *frame = card(name);
        frame->setMaximumWidth(460);
        *inner = new QVBoxLayout(frame);
        (*inner)->setContentsMargins(28, 24, 28, 24);
        (*inner)->setSpacing(8);
        box->addWidget(frame, 0, Qt::AlignHCenter | Qt::AlignTop);
        box->addStretch(1);
        return page;
    };

    QVBoxLayout *errorColumn = nullptr;
    QWidget *errorPage = centredCard(QStringLiteral("cloudErrorCard"), &errorColumn);
    errorColumn->addWidget(label(QStringLiteral("cloudErrorTitle"), QStringLiteral("클라우드 장부를 불러오지 못했어요."),
                                 QStringLiteral("color: #0B1B3A; font-size: 13pt; font-weight: bold;")));
    m_errorText = label(QStringLiteral("cloudErrorText"), QString(), QStringLiteral("color: #B04040; font-size: 9.5pt;"));
    m_errorText->setWordWrap(true);
    // Caps a long error at five lines plus 2 px.
    m_errorText->setMaximumHeight(5 * m_errorText->fontMetrics().lineSpacing() + 2);
    errorColumn->addWidget(m_errorText);
    auto *retry = new QPushButton(QStringLiteral("다시 시도"));
    retry->setObjectName(QStringLiteral("cloudRetryButton"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setMinimumHeight(38);
    retry->setStyleSheet(QStringLiteral("QPushButton { background: #0B1B3A; color: white; border: none;"
                                        " border-radius: 12px; font-weight: bold; padding: 0 18px; }"));
    connect(retry, &QPushButton::clicked, m_controller, &CloudTabController::retry);
    errorColumn->addSpacing(4);
    errorColumn->addWidget(retry, 0, Qt::AlignLeft);

    QVBoxLayout *emptyColumn = nullptr;
    QWidget *emptyPage = centredCard(QStringLiteral("cloudEmptyCard"), &emptyColumn);
    emptyColumn->addWidget(label(QStringLiteral("cloudEmptyTitle"), QStringLiteral("표시할 미디어가 아직 없어요."),
                                 QStringLiteral("color: #0B1B3A; font-size: 13pt; font-weight: bold;")));
    emptyColumn->addWidget(label(QStringLiteral("cloudEmptyText"),
                                 QStringLiteral("업로드한 파일이 생기면 이곳에 자동으로 나타납니다."),
                                 QStringLiteral("color: #4A5468; font-size: 10pt;")));

    // The grid uses the shared model and the shared thumbnail cache.
    m_grid = new CloudGridView(m_model, m_thumbnails);
    QPalette pal = m_grid->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    m_grid->setPalette(pal);

    // In CloudGridAreaState order.
    m_gridArea->addWidget(spinnerPage);
    m_gridArea->addWidget(errorPage);
    m_gridArea->addWidget(emptyPage);
    m_gridArea->addWidget(m_grid);
}

bool CloudTab::headerInOneRow() const
{
    return m_headerBox->direction() == QBoxLayout::LeftToRight;
}

bool CloudTab::toolbarInOneRow() const
{
    return m_toolbarBox->direction() == QBoxLayout::LeftToRight;
}

void CloudTab::_applyWidths()
{
    // Direction changes only when the width crosses the threshold, so repeated resizes on the same
    // side leave the layouts alone.
    const bool headerRow = m_header->width() >= kHeaderOneRowWidth;
    if (headerRow != headerInOneRow()) {
        m_headerBox->setDirection(headerRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // The figures widget is found by object name; its layout is the CloudFlowLayout made in
        // _buildHeader. Its rows hug the right edge in one row and the left edge when stacked.
        static_cast<CloudFlowLayout *>(m_header->findChild<QWidget *>(QStringLiteral("cloudHeaderFigures"))->layout())
            ->setRowAlignment(headerRow ? Qt::AlignRight : Qt::AlignLeft);
    }
    const bool toolbarRow = m_toolbar->width() >= kToolbarOneRowWidth;
    if (toolbarRow != toolbarInOneRow()) {
        // One row: title 2 parts, a 1-part gap, chips 7 parts aligned right.
        m_toolbarBox->setDirection(toolbarRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // In one row the toolbar width is shared 2:1:7 among title, gap and chips; stacked, all
        // three go back to 0.
        m_toolbarBox->setStretch(0, toolbarRow ? 2 : 0);
        m_toolbarBox->setStretch(1, toolbarRow ? 1 : 0);
        m_toolbarBox->setStretch(2, toolbarRow ? 7 : 0);
        m_chipFlow->setRowAlignment(toolbarRow ? Qt::AlignRight : Qt::AlignLeft);
    }
}

bool CloudTab::eventFilter(QObject *watched, QEvent *event)
{
    // Either box may change direction here, which moves the chips, so the storage menu is
    // re-anchored too.
    if ((watched == m_header || watched == m_toolbar) && event->type() == QEvent::Resize) {
        _applyWidths();
        _refreshStorageMenu();
    }
    // A moved toolbar moves its chips, and the menu must follow.
    if (watched == m_toolbar && event->type() == QEvent::Move)
        _refreshStorageMenu();
    // Events are only observed and always passed on.
    return QWidget::eventFilter(watched, event);
}

void CloudTab::resizeEvent(QResizeEvent *event)
{
    // The menu is re-anchored after the base class handles the resize.
    QWidget::resizeEvent(event);
    _refreshStorageMenu();
}

void CloudTab::_applyGridMode()
{
    const CloudGridMode mode = m_controller->gridMode();
    m_modeSelector->setMode(mode);
    // Columns, spacing, aspect ratio and compact mode all come from the controller's current mode.
    m_grid->setLayoutMode(CloudGridModeInfo::columns(mode), CloudGridModeInfo::spacing(mode),
                          CloudGridModeInfo::aspectRatio(mode), CloudGridModeInfo::compact(mode));
}

void CloudTab::_refreshEntries()
{
    // The controller hands over a new list only when the list or the filter changed (a reload that
    // finds the same list keeps the old one), so the list is compared by identity: comparing 20,000
    // entries field by field would hold the screen.
    const QList<CloudMediaEntry> &entries = m_controller->_visibleEntries();
    const QList<CloudMediaEntry> &shown = m_model->entries();
    // Size plus first-element address: a list that still shares its buffer with the model's copy
    // skips the reset, while a separately built list has its own buffer and is loaded.
    if (entries.size() != shown.size() || entries.constBegin() != shown.constBegin())
        m_model->setEntries(entries);
    // The selection is pushed even when the entries stay the same.
    m_model->setSelection(m_controller->pendingSelection());
}

void CloudTab::_refresh()
{
    const CloudTabController &c = *m_controller;
    m_subtitle->setText(c.headerSubtitle());
    const QStringList values = c.figures().texts();
    // Stops at the shorter of metrics and texts, so missing texts leave the remaining metrics as
    // they were.
    for (qsizetype i = 0; i < m_metrics.size() && i < values.size(); ++i)
        m_metrics.at(i)->setValue(values.at(i));

    m_reload->setText(c.reloadButtonLabel());
    m_reload->setEnabled(c.reloadEnabled());
    m_reload->setBusy(c.syncing());
    m_storageCheck->setText(c.storageCheckLabel());
    m_storageCheck->setEnabled(m_maintenance->storageCheckEnabled());
    m_storageCheck->setBusy(c.storageCheckRunning());
    m_ghostCleanup->setVisible(m_maintenance->ghostCleanupOffered());
    m_ghostCleanup->setText(m_maintenance->ghostCleanupLabel());
    m_ghostCleanup->setEnabled(m_maintenance->ghostCleanupEnabled());
    m_ghostCleanup->setBusy(c.ghostCleanupRunning());
    m_processRow->setVisible(m_transfer->processButtonShown());
    m_process->setText(m_transfer->processButtonLabel());
    m_process->setEnabled(m_transfer->processButtonEnabled());
    m_process->setBusy(m_transfer->processButtonBusy());

    for (auto it = m_chips.constBegin(); it != m_chips.constEnd(); ++it) {
        it.value()->setText(c.chipLabel(it.key()));
        // Checked state comes from the controller's filter, so exactly the current filter's chip
        // ends up checked whatever the click did.
        it.value()->setChecked(it.key() == c.filter());
    }
    m_modeSelector->setMode(c.gridMode());
    m_model->setSelection(c.pendingSelection());

    m_errorText->setText(c.errorText());
    // The stack index is the state's value, so pages must stay in the order added in
    // _buildGridArea.
    m_gridArea->setCurrentIndex(static_cast<int>(c.gridAreaState()));

    m_overlay->setVisible(c.overlayShown());
    // Raised so it stays above the storage menu and the grid.
    if (c.overlayShown())
        m_overlay->raise();
    _refreshStorageMenu();
    _refreshMaintenance();
}

void CloudTab::_refreshMaintenance()
{
    // Visibility comes from overlayShown and overrides the state's own flag.
    PcTaskOverlayState state = m_maintenance->overlayState();
    state.visible = m_maintenance->overlayShown();
    // A hidden overlay that should stay hidden is left alone, while one already on screen still
    // receives a state with visible false.
    if (state.visible || m_maintenanceOverlay->isVisible())
        m_maintenanceOverlay->showState(state);
}

QPoint CloudTab::_chipBottomLeft(CloudFilter filter) const
{
    const QPushButton *anchor = m_chips.value(filter);
    // A filter with no chip gives QPoint(), the tab's top-left corner.
    return anchor ? anchor->mapTo(this, QPoint(0, anchor->height())) : QPoint();
}

void CloudTab::_refreshStorageMenu()
{
    if (!m_storageMenu)
        return;
    const std::optional<CloudFilter> open = m_controller->openStorageMenu();
    // With no menu open in the controller, a visible menu is closed.
    if (!open) {
        if (m_storageMenu->isVisible())
            m_storageMenu->closeMenu();
        return;
    }
    // The same filter still open only moves the menu; a different filter, or a hidden menu, opens
    // it afresh.
    if (m_storageMenu->isVisible() && m_storageMenu->filter() == open)
        m_storageMenu->reanchor(_chipBottomLeft(*open));
    else
        m_storageMenu->openFor(*open, _chipBottomLeft(*open));
    // The first-sync overlay is raised first and the maintenance overlay last, so both stay above
    // the menu and the maintenance overlay is topmost.
    if (m_overlay->isVisible())
        m_overlay->raise();
    if (m_maintenanceOverlay && m_maintenanceOverlay->isVisible())
        m_maintenanceOverlay->raise();
}
