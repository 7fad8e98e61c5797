/*
 * Builds the organizer's header strip from two blocks placed in one grid: a folder block with an
 * icon, a caption and the path label, and an action block with three count chips and five buttons.
 * The filter, select-all and clear buttons call the controller directly, while the refresh and
 * folder buttons only re-emit as rescanRequested and pickFolderRequested for whoever owns the
 * header. refresh pulls every shown value and button state from the controller. It runs once at
 * construction and again on each changed or itemsPublished signal. resizeEvent moves the action
 * block between the folder block's right side and the row beneath it, and does so only when the
 * width crosses kOneRowFrom.
 */
#include "organizer/pc_organizer_header.h"

#include "organizer/pc_count_chip.h"
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_glyphs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Gives every header button the same pill style and a pointing cursor. The :checked rule only
// shows on buttons made checkable afterwards, which here is only the filter.
QPushButton *actionButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FFFFFF; color: #0B1B3A; border: 1px solid #D9D3CA; border-radius: 15px;"
        " padding: 6px 13px; font-weight: 600; }"
        " QPushButton:disabled { color: #A9A39A; border-color: #E8E3DC; }"
        " QPushButton:checked { background: #0B1B3A; color: #FFFFFF; border-color: #0B1B3A; }"));
    return button;
}

} // namespace

// The controller is kept in a QPointer, so the button lambdas and refresh test it before each use
// rather than relying on it outliving the header.
PcOrganizerHeader::PcOrganizerHeader(PcMediaOrganizerController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("organizerHeader"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(16, 12, 16, 8);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(8);

    m_folderBlock = new QWidget(this);
    auto *folderRow = new QHBoxLayout(m_folderBlock);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(10);
    auto *icon = new QLabel(m_folderBlock);
    icon->setPixmap(PcOrganizerGlyphs::icon(PcOrganizerGlyphs::Glyph::Folder, QColor(0x25, 0x63, 0xEB), 26).pixmap(26, 26));
    folderRow->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *caption = new QLabel(QStringLiteral("선택한 폴더"), m_folderBlock);
    caption->setObjectName(QStringLiteral("organizerHeaderCaption"));
    caption->setStyleSheet(QStringLiteral("font-size: 11px; color: #5B6475;"));
    texts->addWidget(caption);
    m_path = new QLabel(m_folderBlock);
    m_path->setObjectName(QStringLiteral("organizerHeaderPath"));
    m_path->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 700; color: #0B1B3A;"));
    // The Ignored horizontal policy lets a long path shrink below its text width instead of
    // widening the whole header. The 60-pixel minimum keeps a sliver of it visible, and the
    // tooltip set in refresh carries the full path.
    m_path->setMinimumWidth(60);
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_path);
    // Stretch 1 hands the text column all spare width in the folder row, so the icon stays at its
    // pixmap size.
    folderRow->addLayout(texts, 1);

    m_actionBlock = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actionBlock);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    m_newChip = new PcCountChip(QStringLiteral("새 영상"), QStringLiteral("#2563EB"), m_actionBlock);
    m_newChip->setObjectName(QStringLiteral("organizerChipNew"));
    m_uploadedChip = new PcCountChip(QStringLiteral("업로드 완료"), QStringLiteral("#16A34A"), m_actionBlock);
    m_uploadedChip->setObjectName(QStringLiteral("organizerChipUploaded"));
    m_selectedChip = new PcCountChip(QStringLiteral("선택"), QStringLiteral("#0B1B3A"), m_actionBlock);
    m_selectedChip->setObjectName(QStringLiteral("organizerChipSelected"));
    actions->addWidget(m_newChip);
    actions->addWidget(m_uploadedChip);
    actions->addWidget(m_selectedChip);
    m_filter = actionButton(QStringLiteral("organizerFilterUploaded"), QStringLiteral("업로드 완료 포함"), m_actionBlock);
    m_filter->setCheckable(true);
    actions->addWidget(m_filter);
    m_selectAll = actionButton(QStringLiteral("organizerSelectAll"), QStringLiteral("전체 선택"), m_actionBlock);
    actions->addWidget(m_selectAll);
    m_clear = actionButton(QStringLiteral("organizerClearSelection"), QStringLiteral("선택 해제"), m_actionBlock);
    actions->addWidget(m_clear);
    m_refresh = actionButton(QStringLiteral("organizerRefresh"), QStringLiteral("새로고침"), m_actionBlock);
    actions->addWidget(m_refresh);
    m_pick = actionButton(QStringLiteral("organizerHeaderPick"), QStringLiteral("폴더 선택"), m_actionBlock);
    actions->addWidget(m_pick);
    actions->addStretch(0);

    // Forwards only when the button disagrees with the controller, so a toggle that already
    // matches its state causes no redundant setShowUploaded call.
    connect(m_filter, &QPushButton::toggled, this, [this](bool on) {
        if (m_controller && m_controller->showUploaded() != on)
            m_controller->setShowUploaded(on);
    });
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->_selectAllVisibleNewFiles();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->_clearSelection();
    });
    // Rescanning and folder picking are not done here; the header only re-emits the clicks as its
    // own signals.
    connect(m_refresh, &QPushButton::clicked, this, &PcOrganizerHeader::rescanRequested);
    connect(m_pick, &QPushButton::clicked, this, &PcOrganizerHeader::pickFolderRequested);
    connect(controller, &PcMediaOrganizerController::changed, this, &PcOrganizerHeader::refresh);
    connect(controller, &PcMediaOrganizerController::itemsPublished, this, &PcOrganizerHeader::refresh);

    // Starts in one-row mode to match m_oneRow's initial true. The first resizeEvent switches to
    // two rows if the real width turns out narrower.
    _arrange(true);
    refresh();
}

QString PcOrganizerHeader::folderText(const QString &activeFolder)
{
    // An empty active folder shows a placeholder sentence in place of the path.
    return activeFolder.isEmpty() ? QStringLiteral("아직 선택하지 않았어요.") : activeFolder;
}

void PcOrganizerHeader::refresh()
{
    // Without a controller, the labels and buttons keep whatever they showed last.
    if (!m_controller)
        return;
    const QString active = m_controller->activeFolder();
    const bool scanning = m_controller->activeScanning();
    m_path->setText(folderText(active));
    // The tooltip is the raw folder, empty when none is set. It exists because the path label can
    // be cut narrower than its text.
    m_path->setToolTip(active);
    m_newChip->setCount(m_controller->newCount());
    m_uploadedChip->setCount(m_controller->uploadedCount());
    m_selectedChip->setCount(m_controller->selectionCount());
    {
        // Blocks toggled while syncing the button, so this programmatic setChecked does not call
        // setShowUploaded back into the controller during its own change notification.
        const QSignalBlocker blocker(m_filter);
        m_filter->setChecked(m_controller->showUploaded());
    }
    m_selectAll->setEnabled(!scanning);
    // Clear appears only once something is selected. Refresh and pick are shown on opposite
    // conditions, so exactly one of them is ever visible. Scanning disables select-all, refresh
    // and pick, but not the filter or clear.
    m_clear->setVisible(m_controller->selectionCount() > 0);
    m_refresh->setVisible(!active.isEmpty());
    m_refresh->setEnabled(!scanning);
    m_pick->setVisible(active.isEmpty());
    m_pick->setEnabled(!scanning);
}

// Both blocks are removed before being re-added so that repeated calls never leave a block in two
// cells. In two-row mode, column 0's stretch from an earlier one-row arrangement is left in place.
void PcOrganizerHeader::_arrange(bool oneRow)
{
    m_oneRow = oneRow;
    m_grid->removeWidget(m_folderBlock);
    m_grid->removeWidget(m_actionBlock);
    m_grid->addWidget(m_folderBlock, 0, 0);
    if (oneRow) {
        m_grid->addWidget(m_actionBlock, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
        m_grid->setColumnStretch(0, 1);
    } else {
        m_grid->addWidget(m_actionBlock, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void PcOrganizerHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // For example, a width of 900 gives one row and 859 gives two. Rearranging happens only on a
    // flip, so ordinary resizes within a mode leave the grid alone.
    const bool oneRow = event->size().width() >= kOneRowFrom;
    if (oneRow != m_oneRow)
        _arrange(oneRow);
}
