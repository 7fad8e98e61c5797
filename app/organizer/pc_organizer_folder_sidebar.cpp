/*
 * Shows the controller's registered folders in a fixed-width sidebar, one clickable row per folder
 * with its name, item count and remove button. User actions leave as signals (pick, clear,
 * activate, remove) rather than direct controller calls, except that reads go through the
 * controller. refresh runs on every changed or itemsPublished signal. It rebuilds the rows only
 * when the folder list or active folder differs from what was last shown; otherwise it just
 * rewrites the count labels. Rows are found again by object name and a dynamic property holding
 * the full path, and an event filter on each row turns a left click into activation.
 */
#include "organizer/pc_organizer_folder_sidebar.h"

#include "organizer/pc_media_organizer_controller.h"
#include "ui/tavlo_glyphs.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kNavy(0x0B, 0x1B, 0x3A);
const QColor kBlue(0x25, 0x63, 0xEB);
// Name of the dynamic property that stores each row's full folder path; rowFor and eventFilter
// read it.
const char *const kFolderProperty = "organizerFolder";

// The tooltip also serves as the accessible name, because the button shows only a 20 px icon.
QToolButton *iconButton(const QString &name, TavloGlyphs::Glyph glyph, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(TavloGlyphs::icon(glyph, kNavy, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

PcOrganizerFolderSidebar::PcOrganizerFolderSidebar(PcMediaOrganizerController *controller, QWidget *parent)
    : QFrame(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("organizerSidebar"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *heading = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("등록 폴더"), this);
    title->setObjectName(QStringLiteral("organizerSidebarTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700; color: #0B1B3A;"));
    heading->addWidget(title, 1);
    m_clearAll = iconButton(QStringLiteral("organizerClearFolders"), TavloGlyphs::Glyph::ClearAll,
                            QStringLiteral("등록 폴더 전체 초기화"), this);
    connect(m_clearAll, &QToolButton::clicked, this, &PcOrganizerFolderSidebar::clearRequested);
    heading->addWidget(m_clearAll);
    auto *addParent = iconButton(QStringLiteral("organizerAddFromParent"), TavloGlyphs::Glyph::FolderAdd,
                                 QStringLiteral("상위 폴더에서 영상 폴더 묶음 추가"), this);
    connect(addParent, &QToolButton::clicked, this, &PcOrganizerFolderSidebar::pickFolderRequested);
    heading->addWidget(addParent);
    column->addLayout(heading);

    m_dropStrip = new QLabel(dropText(), this);
    m_dropStrip->setObjectName(QStringLiteral("organizerSidebarDrop"));
    m_dropStrip->setWordWrap(true);
    m_dropStrip->setStyleSheet(QStringLiteral("background: #E8F0FF; color: #2563EB; border-radius: 10px; padding: 8px;"
                                              " font-weight: 600;"));
    m_dropStrip->hide();
    column->addWidget(m_dropStrip);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_rowsHolder = new QWidget(scroll);
    m_rowsHolder->setObjectName(QStringLiteral("organizerSidebarRows"));
    m_rows = new QVBoxLayout(m_rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    // This trailing stretch keeps the rows at the top. _rebuildRows removes items only while more
    // than one is left, so the stretch survives and new rows are inserted before it.
    m_rows->addStretch(1);
    scroll->setWidget(m_rowsHolder);
    column->addWidget(scroll, 1);

    m_hint = new QLabel(hintText(), this);
    m_hint->setObjectName(QStringLiteral("organizerSidebarHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet(QStringLiteral("color: #5B6475; font-size: 12px;"));
    column->addWidget(m_hint);

    auto *add = new QPushButton(TavloGlyphs::icon(TavloGlyphs::Glyph::Plus, Qt::white, 16),
                                QStringLiteral("폴더 추가"), this);
    add->setObjectName(QStringLiteral("organizerSidebarAdd"));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QPushButton { background: #0B1B3A; color: #FFFFFF; border: none;"
                                      " border-radius: 16px; padding: 8px 12px; font-weight: 700; }"));
    connect(add, &QPushButton::clicked, this, &PcOrganizerFolderSidebar::pickFolderRequested);
    column->addWidget(add);

    connect(controller, &PcMediaOrganizerController::changed, this, &PcOrganizerFolderSidebar::refresh);
    connect(controller, &PcMediaOrganizerController::itemsPublished, this, &PcOrganizerFolderSidebar::refresh);
    // Builds the first set of rows from the controller's current state.
    refresh();
}

// For example, (5, true) gives the scanning prefix followed by 5 and the unit, and (0, false)
// gives 0 and the unit.
QString PcOrganizerFolderSidebar::countText(int count, bool scanning)
{
    return (scanning ? QStringLiteral("읽는 중 · ") : QString()) + QString::number(count) + QStringLiteral("개");
}

// cleanPath drops a trailing separator, so "/videos/trip/" shows "trip". A root such as "/" has an
// empty file name, so the whole path is shown in native form instead.
QString PcOrganizerFolderSidebar::folderName(const QString &path)
{
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(path) : name;
}

// Linear search by object name, then by the path property; returns null when no row matches. Rows
// removed by _rebuildRows are already out of the tree, so they are never found.
QWidget *PcOrganizerFolderSidebar::rowFor(const QString &folder) const
{
    for (QWidget *row : m_rowsHolder->findChildren<QWidget *>(QStringLiteral("organizerFolderRow"))) {
        if (row->property(kFolderProperty).toString() == folder)
            return row;
    }
    return nullptr;
}

void PcOrganizerFolderSidebar::refresh()
{
    if (!m_controller)
        return;
    const bool dragging = m_controller->dragging();
    // The stylesheet is reset only when the dragging state changes, not on every refresh.
    if (m_shownDragging != int(dragging)) {
        m_shownDragging = int(dragging);
        setStyleSheet(dragging ? QStringLiteral("#organizerSidebar { background: #FFFFFF; border: 2px solid #2563EB;"
                                                " border-radius: 14px; }")
                               : QStringLiteral("#organizerSidebar { background: #FFFFFF; border: 1px solid #E3DED6;"
                                                " border-radius: 14px; }"));
    }
    m_dropStrip->setVisible(dragging);
    const QStringList &folders = m_controller->folders();
    m_clearAll->setVisible(!folders.isEmpty());
    m_hint->setVisible(folders.isEmpty());
    // A full rebuild happens only when the folder list or active folder has changed. The loop
    // below then sets each row's count from the controller, so counts stay current either way.
    if (folders != m_shownFolders || m_controller->activeFolder() != m_shownActive)
        _rebuildRows();
    for (const QString &folder : folders) {
        if (QWidget *row = rowFor(folder)) {
            if (auto *count = row->findChild<QLabel *>(QStringLiteral("organizerFolderCount")))
                count->setText(countText(m_controller->itemCount(folder), m_controller->isScanning(folder)));
        }
    }
}

// Records the shown state first, so refresh compares against what these rows reflect. Every layout
// item except the final stretch is removed.
void PcOrganizerFolderSidebar::_rebuildRows()
{
    m_shownFolders = m_controller->folders();
    m_shownActive = m_controller->activeFolder();
    while (m_rows->count() > 1) {
        QLayoutItem *entry = m_rows->takeAt(0);
        // Out of the tree at once (rowFor() must not find it); deleted later, as its own button
        // may be the one being clicked.
        if (QWidget *widget = entry->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete entry;
    }
    int at = 0;
    for (const QString &folder : std::as_const(m_shownFolders)) {
        const bool active = folder == m_shownActive;
        auto *row = new QFrame(m_rowsHolder);
        row->setObjectName(QStringLiteral("organizerFolderRow"));
        row->setProperty(kFolderProperty, folder);
        row->setToolTip(QDir::toNativeSeparators(folder));
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(active ? QStringLiteral("#organizerFolderRow { background: #E8F0FF; border-radius: 10px; }")
                                  : QStringLiteral("#organizerFolderRow { background: transparent; border-radius: 10px; }"
                                                   " #organizerFolderRow:hover { background: #F3EFE9; }"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 4, 6);
        line->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setPixmap(TavloGlyphs::icon(active ? TavloGlyphs::Glyph::FolderFilled : TavloGlyphs::Glyph::Folder,
                                                active ? kBlue : QColor(0x5B, 0x64, 0x75), 20)
                            .pixmap(20, 20));
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new QLabel(folderName(folder), row);
        name->setObjectName(QStringLiteral("organizerFolderName"));
        name->setStyleSheet(active ? QStringLiteral("font-weight: 700; color: #2563EB;")
                                   : QStringLiteral("font-weight: 600; color: #0B1B3A;"));
        // The Ignored horizontal policy stops a long folder name from widening the fixed-width
        // sidebar.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);
        auto *count = new QLabel(countText(m_controller->itemCount(folder), m_controller->isScanning(folder)), row);
        count->setObjectName(QStringLiteral("organizerFolderCount"));
        count->setStyleSheet(QStringLiteral("font-size: 11px; color: #5B6475;"));
        texts->addWidget(count);
        line->addLayout(texts, 1);
        auto *remove = iconButton(QStringLiteral("organizerFolderRemove"), TavloGlyphs::Glyph::Close,
                                  QStringLiteral("목록에서 빼기"), row);
        // Captures the path by value, because the row and its button can outlive this loop's
        // variables until a later rebuild.
        connect(remove, &QToolButton::clicked, this, [this, folder] { emit removeRequested(folder); });
        line->addWidget(remove);
        // The sidebar filters each row's events so that a release on the row, or on its labels
        // that pass the event up, activates the folder.
        row->installEventFilter(this);
        m_rows->insertWidget(at++, row);
        row->show(); // at once, not when the layout next runs

    }
}

// Activates only on a left-button release that lands inside the row, so pressing and dragging off
// the row cancels. The event is consumed. The remove button handles its own clicks, so pressing it
// does not also activate the folder.
bool PcOrganizerFolderSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("organizerFolderRow")) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *row = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            emit activateRequested(row->property(kFolderProperty).toString());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
