/*
 * Shows a full-size overlay page over a shell widget, with registered folders in a sidebar, the
 * active folder's videos in a grid and top-bar actions, and completes a coroutine with the user's
 * result when it closes. PcMediaOrganizerController holds the state, and each changed or
 * itemsPublished signal runs _refresh. _refresh recomputes the action buttons and uses bodyFor to
 * pick one of five stacked bodies. open() builds the page, pushOver() places it and tracks the
 * shell's size, and result() waits for closed. _finish is the single close path and is guarded by
 * m_closed. The destructor emits closed(nullopt) if the page was never finished.
 */
#include "organizer/pc_media_organizer_page.h"

#include "core/pc_coroutine.h"
#include "core/pc_log.h"
#include "organizer/empty_organizer_view.h"
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_folder_sidebar.h"
#include "ui/tavlo_glyphs.h"
#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_grid_view.h"
#include "organizer/pc_organizer_header.h"
#include "organizer/pc_organizer_preview_dialog.h"
#include "organizer/pc_organizer_thumbnail_cache.h"
#include "organizer/pc_organizer_tile_delegate.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_folder_chooser.h"
#include "ui/tavlo_progress_bar.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace {

// Builds a pill-shaped top-bar button from a background and text colour. It has no text yet:
// callers or _refresh set the label and icon afterwards.
QPushButton *topAction(const QString &name, const QString &background, const QString &colour, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 16px;"
                                         " padding: 7px 15px; font-weight: 700; }")
                              .arg(background, colour));
    return button;
}

} // namespace

// Parents the page to the shell, so it never outlives it, then awaits result(). Either _finish or
// the destructor emits closed, which resumes this coroutine.
QCoro::Task<std::optional<PcMediaOrganizerResult>> PcMediaOrganizerPage::open(QWidget *shell, BackendClient *client,
                                                                              QString familyId)
{
    // The page frees itself through deleteLater in _finish, so the caller keeps no pointer to it.
    auto *page = new PcMediaOrganizerPage(client, familyId, shell);
    page->pushOver(shell);
    co_return co_await page->result();
}

PcMediaOrganizerPage::PcMediaOrganizerPage(BackendClient *client, const QString &familyId, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("organizerPage"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(look);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);

    // The controller is parented to the page and never touches widgets itself. The folder chooser
    // and the question dialog are injected as callbacks that open dialogs parented to this page.
    m_controller = new PcMediaOrganizerController(client, familyId, this);
    m_controller->setFolderPicker([this]() -> std::optional<QStringList> {
        return TavloFolderChooser::chooseFolders(this, QStringLiteral("영상 폴더가 들어 있는 상위 폴더 선택"));
    });
    m_controller->setAsk([this](const QString &title, const QString &text, const QStringList &buttons) {
        return TavloDialogs::ask(this, title, text, buttons);
    });
    connect(m_controller, &PcMediaOrganizerController::toast, this,
            [this](const QString &text, int ms) { TavloToast::show(this, text, ms); });
    // Only one preview stays open at a time: an existing dialog is closed before a new one opens.
    // m_preview is a QPointer, so it reads as null once the dialog is gone.
    connect(m_controller, &PcMediaOrganizerController::previewRequested, this, [this](const PcOrganizerItem &item) {
        if (m_preview)
            m_preview->closeDialog();
        m_preview = PcOrganizerPreviewDialog::open(this, m_controller, item);
    });
    connect(m_controller, &PcMediaOrganizerController::finished, this,
            [this](const PcMediaOrganizerResult &result) { _finish(result); });
    // Both state signals redraw the whole page chrome, because either one can change counts, the
    // selection or which body applies.
    connect(m_controller, &PcMediaOrganizerController::changed, this, &PcMediaOrganizerPage::_refresh);
    connect(m_controller, &PcMediaOrganizerController::itemsPublished, this, &PcMediaOrganizerPage::_refresh);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildTopBar());

    auto *main = new QHBoxLayout;
    main->setContentsMargins(14, 10, 14, 14);
    main->setSpacing(14);
    m_sidebar = new PcOrganizerFolderSidebar(m_controller, this);
    connect(m_sidebar, &PcOrganizerFolderSidebar::pickFolderRequested, this, &PcMediaOrganizerPage::_pick);
    connect(m_sidebar, &PcOrganizerFolderSidebar::clearRequested, m_controller,
            &PcMediaOrganizerController::_clearRegisteredFolders);
    // Activate and remove are coroutines started without awaiting. The folder path is captured by
    // value, and pcDetach receives a log tag to identify failures.
    connect(m_sidebar, &PcOrganizerFolderSidebar::activateRequested, this,
            [this](const QString &folder) { pcDetach(m_controller->_activateFolder(folder), QStringLiteral("[ORGANIZER] ACTIVATE")); });
    connect(m_sidebar, &PcOrganizerFolderSidebar::removeRequested, this,
            [this](const QString &folder) { pcDetach(m_controller->_removeFolder(folder), QStringLiteral("[ORGANIZER] REMOVE")); });
    main->addWidget(m_sidebar);

    auto *right = new QFrame(this);
    right->setObjectName(QStringLiteral("organizerMain"));
    right->setStyleSheet(QStringLiteral("#organizerMain { background: #FFFFFF; border: 1px solid #E3DED6; border-radius: 14px; }"));
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(1, 1, 1, 1);
    rightColumn->setSpacing(0);
    m_header = new PcOrganizerHeader(m_controller, right);
    connect(m_header, &PcOrganizerHeader::pickFolderRequested, this, &PcMediaOrganizerPage::_pick);
    connect(m_header, &PcOrganizerHeader::rescanRequested, this, &PcMediaOrganizerPage::_rescan);
    rightColumn->addWidget(m_header);

    // Holds the five bodies. _refresh switches by widget rather than by index, so the order of the
    // addWidget calls does not matter.
    m_stack = new QStackedWidget(right);
    m_noFolder = new EmptyOrganizerView(TavloGlyphs::Glyph::Folder, QStringLiteral("영상 폴더를 선택해 주세요."),
                                        QStringLiteral("폴더 안의 영상만 모아서 한눈에 보여드릴게요."),
                                        QStringLiteral("폴더 선택"), m_stack);
    m_noFolder->setObjectName(QStringLiteral("organizerNoFolder"));
    connect(m_noFolder, &EmptyOrganizerView::buttonClicked, this, &PcMediaOrganizerPage::_pick);
    m_stack->addWidget(m_noFolder);

    m_scanningPage = new QWidget(m_stack);
    m_scanningPage->setObjectName(QStringLiteral("organizerScanning"));
    auto *scanning = new QVBoxLayout(m_scanningPage);
    scanning->setAlignment(Qt::AlignCenter);
    scanning->setSpacing(14);
    scanning->addWidget(new TavloSpinner(m_scanningPage, 40), 0, Qt::AlignHCenter);
    auto *scanningText = new QLabel(QStringLiteral("하위 폴더까지 영상을 펼쳐 보고 있어요."), m_scanningPage);
    scanningText->setObjectName(QStringLiteral("organizerScanningText"));
    scanningText->setStyleSheet(QStringLiteral("color: #5B6475; font-size: 14px;"));
    scanning->addWidget(scanningText, 0, Qt::AlignHCenter);
    m_stack->addWidget(m_scanningPage);

    m_noItems = new EmptyOrganizerView(TavloGlyphs::Glyph::Film, QStringLiteral("영상 파일이 없어요."),
                                       QStringLiteral("mp4, mov, m4v, avi, mkv 파일을 찾고 있어요."),
                                       QStringLiteral("다른 폴더 선택"), m_stack);
    m_noItems->setObjectName(QStringLiteral("organizerNoItems"));
    connect(m_noItems, &EmptyOrganizerView::buttonClicked, this, &PcMediaOrganizerPage::_pick);
    m_stack->addWidget(m_noItems);

    // Unlike the other empty bodies, this button does not pick a folder; it turns on the
    // controller's show-uploaded setting.
    m_allUploaded = new EmptyOrganizerView(TavloGlyphs::Glyph::Cloud, QStringLiteral("이 폴더의 영상은 모두 업로드 완료예요."),
                                           QStringLiteral("우측 상단의 필터를 켜면 업로드 완료 파일도 확인할 수 있어요."),
                                           QStringLiteral("업로드 완료 파일 보기"), m_stack);
    m_allUploaded->setObjectName(QStringLiteral("organizerAllUploaded"));
    connect(m_allUploaded, &EmptyOrganizerView::buttonClicked, this, [this] { m_controller->setShowUploaded(true); });
    m_stack->addWidget(m_allUploaded);

    m_gridPage = new QWidget(m_stack);
    m_gridPage->setObjectName(QStringLiteral("organizerGridPage"));
    auto *gridColumn = new QVBoxLayout(m_gridPage);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    m_scanBar = TavloProgressBar::make(QStringLiteral("organizerScanBar"), 3, QStringLiteral("#2563EB"));
    m_scanBar->setRange(0, 0); // indeterminate while scanning
    gridColumn->addWidget(m_scanBar);
    // The cache is owned by the page and read by the tile delegate. When an image finishes
    // loading, imageReady repaints only that tile.
    m_cache = new PcOrganizerThumbnailCache(this);
    m_model = new PcOrganizerGridModel(m_controller, this);
    m_grid = new PcOrganizerGridView(m_gridPage);
    m_grid->setItemDelegate(new PcOrganizerTileDelegate(m_cache, m_grid));
    m_grid->setModel(m_model);
    QPalette gridLook = m_grid->palette();
    gridLook.setColor(QPalette::Window, Qt::white);
    gridLook.setColor(QPalette::Base, Qt::white);
    m_grid->setPalette(gridLook);
    connect(m_cache, &PcOrganizerThumbnailCache::imageReady, m_grid, &PcOrganizerGridView::repaintThumbnail);
    connect(m_grid, &PcOrganizerGridView::toggleRequested, m_controller, &PcMediaOrganizerController::_toggleItem);
    connect(m_grid, &PcOrganizerGridView::previewRequested, m_controller, &PcMediaOrganizerController::_openPreview);
    // Stores the visible paths before pumping the thumbnail queue, so the pump works from what is
    // on screen now rather than the previous scroll position.
    connect(m_grid, &PcOrganizerGridView::onScreenPathsChanged, m_controller, [this](const QStringList &paths) {
        m_controller->setOnScreenPaths(paths);
        m_controller->_pumpThumbnailQueue();
    });
    gridColumn->addWidget(m_grid, 1);
    m_stack->addWidget(m_gridPage);
    rightColumn->addWidget(m_stack, 1);
    main->addWidget(right, 1);
    column->addLayout(main, 1);

    // Over everything while something is dragged; it lets the drop through to the page.
    m_dragPanel = new QLabel(dragText(), this);
    m_dragPanel->setObjectName(QStringLiteral("organizerDragPanel"));
    m_dragPanel->setAlignment(Qt::AlignCenter);
    // The panel is a plain child that sits outside every layout; resizeEvent sizes it by hand.
    m_dragPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dragPanel->setStyleSheet(QStringLiteral("QLabel { background: rgba(37, 99, 235, 26); border: 3px dashed #2563EB;"
                                              " border-radius: 18px; color: #1D4ED8; font-size: 18px; font-weight: 700; }"));
    m_dragPanel->hide();

    // Runs once so the buttons and body match the controller before the page is first shown.
    _refresh();
}

// Covers destruction without _finish, for example when the shell is deleted. The controller is
// still closed, and closed(nullopt) is emitted so a pending result() completes.
PcMediaOrganizerPage::~PcMediaOrganizerPage()
{
    if (!m_closed) {
        m_closed = true;
        m_controller->close();
        emit closed(std::nullopt);
    }
}

// The back button closes without a result. The two return buttons differ only in the bool they
// pass to _returnSelectedFiles: false for the tune action, true for the process-now action.
QWidget *PcMediaOrganizerPage::_buildTopBar()
{
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("organizerTopBar"));
    bar->setStyleSheet(QStringLiteral("#organizerTopBar { background: #FFFFFF; border-bottom: 1px solid #E3DED6; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 8, 14, 8);
    row->setSpacing(8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("organizerBack"));
    back->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::Back, QColor::fromRgba(TavloTheme::kSeedColor), 22));
    back->setIconSize(QSize(22, 22));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("뒤로"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &PcMediaOrganizerPage::closeWithoutResult);
    row->addWidget(back);
    auto *title = new QLabel(titleText(), bar);
    title->setObjectName(QStringLiteral("organizerTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 800; color: #0B1B3A;"));
    row->addWidget(title);
    row->addStretch(1);

    m_returnTune = topAction(QStringLiteral("organizerReturnTune"), QStringLiteral("#EEF3FF"), QStringLiteral("#2563EB"), bar);
    connect(m_returnTune, &QPushButton::clicked, this, [this] { m_controller->_returnSelectedFiles(false); });
    row->addWidget(m_returnTune);
    m_returnNow = topAction(QStringLiteral("organizerReturnNow"), QStringLiteral("#2563EB"), QStringLiteral("#FFFFFF"), bar);
    connect(m_returnNow, &QPushButton::clicked, this, [this] { m_controller->_returnSelectedFiles(true); });
    row->addWidget(m_returnNow);
    m_delete = topAction(QStringLiteral("organizerDelete"), QStringLiteral("#FDECEC"), QStringLiteral("#C23B3B"), bar);
    m_delete->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::Trash, QColor(0xC2, 0x3B, 0x3B), 16));
    connect(m_delete, &QPushButton::clicked, this, [this] { m_controller->_deleteSelectedFiles(); });
    row->addWidget(m_delete);
    m_pickBundle = topAction(QStringLiteral("organizerPickBundle"), QStringLiteral("#0B1B3A"), QStringLiteral("#FFFFFF"), bar);
    m_pickBundle->setText(QStringLiteral("폴더 묶음 추가"));
    m_pickBundle->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::FolderAdd, Qt::white, 16));
    connect(m_pickBundle, &QPushButton::clicked, this, &PcMediaOrganizerPage::_pick);
    row->addWidget(m_pickBundle);
    return bar;
}

// Appends the count to a fixed label, so a count of 3 ends the text with " 3".
QString PcMediaOrganizerPage::returnTuneText(int count)
{
    return QStringLiteral("필터 설정 후 업로드 ") + QString::number(count);
}

QString PcMediaOrganizerPage::returnNowText(int count)
{
    return QStringLiteral("기본값으로 바로 처리 ") + QString::number(count);
}

QString PcMediaOrganizerPage::deleteText(int count)
{
    return QStringLiteral("PC에서 삭제 ") + QString::number(count);
}

// First match wins, so order matters. With no active folder the result is NoFolder. While scanning
// with no items yet it is Scanning. Once the first item arrives during the scan it becomes Grid,
// or AllUploaded if nothing is visible, and the scan bar stays on. A finished scan with no items
// gives NoItems.
PcMediaOrganizerPage::Body PcMediaOrganizerPage::bodyFor(const PcMediaOrganizerController &controller)
{
    if (controller.activeFolder().isEmpty())
        return Body::NoFolder;
    const QList<PcOrganizerItem> active = controller.activeItems();
    if (controller.activeScanning() && active.isEmpty())
        return Body::Scanning;
    if (active.isEmpty())
        return Body::NoItems;
    if (controller.visibleItems().isEmpty())
        return Body::AllUploaded;
    return Body::Grid;
}

// The return buttons follow selectedNewCount and the delete button follows selectionCount. For
// example, 2 and 3 show both return buttons labelled with 2 and delete labelled with 3, while 0
// and 0 hide all three.
void PcMediaOrganizerPage::_refresh()
{
    const int newSelected = m_controller->selectedNewCount();
    const int selected = m_controller->selectionCount();
    m_returnTune->setVisible(newSelected >= 1);
    m_returnTune->setText(returnTuneText(newSelected));
    m_returnNow->setVisible(newSelected >= 1);
    m_returnNow->setText(returnNowText(newSelected));
    m_delete->setVisible(selected >= 1);
    m_delete->setText(deleteText(selected));

    m_body = bodyFor(*m_controller);
    switch (m_body) {
    case Body::NoFolder:
        m_stack->setCurrentWidget(m_noFolder);
        break;
    case Body::Scanning:
        m_stack->setCurrentWidget(m_scanningPage);
        break;
    case Body::NoItems:
        m_stack->setCurrentWidget(m_noItems);
        break;
    case Body::AllUploaded:
        m_stack->setCurrentWidget(m_allUploaded);
        break;
    case Body::Grid:
        m_stack->setCurrentWidget(m_gridPage);
        break;
    }
    // The scan bar can be visible on the Grid body as well, because items appear while the scan
    // continues.
    m_scanBar->setVisible(m_controller->activeScanning());
    m_dragPanel->setVisible(m_controller->dragging());
    // Raised on each show so it stays above the page's other children.
    if (m_dragPanel->isVisible())
        m_dragPanel->raise();
}

// Fire-and-forget: the page does not wait for the picker, and the resulting state arrives through
// the controller's signals.
void PcMediaOrganizerPage::_pick()
{
    pcDetach(m_controller->_pickFolder(), QStringLiteral("[ORGANIZER] PICK"));
}

void PcMediaOrganizerPage::_rescan()
{
    pcDetach(m_controller->_rescanActiveFolder(), QStringLiteral("[ORGANIZER] RESCAN"));
}

// Reparents only when needed, since open() already passes the shell as parent. The event filter
// keeps the geometry matched to the shell on every resize, and focus is taken so Escape reaches
// keyPressEvent.
void PcMediaOrganizerPage::pushOver(QWidget *shell)
{
    m_shell = shell;
    if (parentWidget() != shell)
        setParent(shell);
    setGeometry(shell->rect());
    shell->installEventFilter(this);
    show();
    raise();
    setFocus();
}

// If the page has already closed, closed will never fire again, so the stored m_result is returned
// at once instead of waiting.
QCoro::Task<std::optional<PcMediaOrganizerResult>> PcMediaOrganizerPage::result()
{
    if (m_closed)
        co_return m_result;
    std::optional<PcMediaOrganizerResult> outcome = co_await qCoro(this, &PcMediaOrganizerPage::closed);
    co_return outcome;
}

void PcMediaOrganizerPage::closeWithoutResult()
{
    _finish(std::nullopt);
}

// Setting m_closed first makes any call that re-enters during closing return early. m_result is
// stored before the emit so later result() calls see it. Deletion is deferred so the signal's
// receivers and the current call stack finish with a live object.
void PcMediaOrganizerPage::_finish(std::optional<PcMediaOrganizerResult> result)
{
    if (m_closed)
        return;
    m_closed = true;
    m_result = result;
    if (m_preview)
        m_preview->closeDialog();
    m_controller->close();
    if (m_shell)
        m_shell->removeEventFilter(this);
    hide();
    emit closed(result);
    deleteLater();
}

// The first paint schedules a boot with a zero-delay timer, so folder reading starts only after
// the frame is drawn. m_bootScheduled keeps it to one boot, and m_booted is set just before the
// boot coroutine starts.
void PcMediaOrganizerPage::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The folders are read after the first frame, so the page appears at once.
    if (!m_bootScheduled) {
        m_bootScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_booted = true;
            pcDetach(m_controller->_bootOrganizer(), QStringLiteral("[ORGANIZER] BOOT"));
        });
    }
}

// Insets the drag panel by 12 px on every side, so an 800×600 page gives a 776×576 panel at (12,
// 12).
void PcMediaOrganizerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_dragPanel->setGeometry(rect().adjusted(12, 12, -12, -12));
}

// Escape closes without a result; every other key goes to the base class.
void PcMediaOrganizerPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeWithoutResult();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Follows only the shell's resize events and never consumes them, so the shell handles its events
// as usual.
bool PcMediaOrganizerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_shell && event->type() == QEvent::Resize)
        setGeometry(m_shell->rect());
    return QWidget::eventFilter(watched, event);
}

// Drags without URLs are left unaccepted, so no drop follows and the dragging flag stays off. The
// flag lives in the controller, and _refresh reads it to show the panel.
void PcMediaOrganizerPage::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    m_controller->setDragging(true);
}

void PcMediaOrganizerPage::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void PcMediaOrganizerPage::dragLeaveEvent(QDragLeaveEvent *)
{
    m_controller->setDragging(false);
}

// Keeps only local-file URLs. The list may be empty, for example when only web links were dropped,
// and it is still passed to dropPaths.
void PcMediaOrganizerPage::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    pcDetach(m_controller->dropPaths(paths), QStringLiteral("[ORGANIZER] DROP"));
}
