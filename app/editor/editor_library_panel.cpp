/*
 * Builds the left-hand media panel and keeps its two list widgets in step with the controller's
 * project. refresh() throws away and recreates every entry from project.musicClips and
 * project.mediaLibrary, and EntryDelegate paints each entry from its display text, picture and
 * current flag. Mouse input never reaches the lists' own drag handling. An event filter on both
 * viewports sends press, move and release first through _dragEvent, which turns a long enough
 * left-button drag into a reorder, and only then treats a plain release as a tap on the entry or
 * on its close zone. Taps and reorders go to the controller; the panel itself keeps only the drag
 * in progress and the drop-line widget.
 */
#include "editor/editor_library_panel.h"

#include "core/pc_coroutine.h"
#include "editor/editor_controller.h"
#include "editor/editor_display_format.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Item data role holding whether a playlist entry is the song now playing; library entries never
// set it, so it reads false for them.
constexpr int kRoleCurrent = Qt::UserRole + 1;

// Entries painted in one pass: picture, two lines of text and the close sign, the current song
// highlighted. The lists stay item views; no widget per entry.
class EntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws inside option.rect inset by 2 px: a rounded card, the decoration pixmap vertically
    // centred at the left, a bold first text line ending at the card's centre, a smaller second
    // line starting 2 px below it, and the close cross at the right. The text column runs from 10
    // px after the picture (or 10 px in when there is none) to 6 px before the close square.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Saved and restored around everything so the pen, brush, font and hints set here do not
        // leak into the view's later painting.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect).adjusted(2, 2, -2, -2);
        const bool current = index.data(kRoleCurrent).toBool();
        QColor background(current ? 0xFF3A2E22 : 0xFF1E222B);
        // Hover lightens whichever base colour applies by 20 percent.
        if (option.state & QStyle::State_MouseOver)
            background = background.lighter(120);
        // Only the current entry gets an outline.
        painter->setPen(current ? QPen(QColor(0xFFE7A86D), 1.2) : Qt::NoPen);
        painter->setBrush(background);
        painter->drawRoundedRect(r, 10, 10);

        const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
        double textLeft = r.left() + 10;
        if (!picture.isNull()) {
            const QRectF pictureRect(r.left() + 6, r.center().y() - picture.height() / 2.0, picture.width(),
                                     picture.height());
            painter->drawPixmap(pictureRect.topLeft(), picture);
            textLeft = pictureRect.right() + 10;
        }
        // The close square is kCloseSize wide, 4 px in from the card's right edge and vertically
        // centred; the cross is drawn inset 8 px on every side, so a 26 px square gives a 10 px
        // cross.
        const QRectF closeRect(r.right() - EditorLibraryPanel::kCloseSize - 4,
                               r.center().y() - EditorLibraryPanel::kCloseSize / 2.0, EditorLibraryPanel::kCloseSize,
                               EditorLibraryPanel::kCloseSize);
        // The display text carries both lines separated by a newline; lines.value gives an empty
        // string for a missing line, so a one-line entry still paints.
        const QStringList lines = index.data(Qt::DisplayRole).toString().split(QLatin1Char('\n'));
        const QRectF textRect(textLeft, r.top() + 4, closeRect.left() - textLeft - 6, r.height() - 8);
        QFont title = option.font;
        title.setBold(true);
        painter->setFont(title);
        painter->setPen(QColor(0xFFF2EEE8));
        const QFontMetrics titleMetrics(title);
        // The file name is elided in the middle so its extension stays visible.
        painter->drawText(QRectF(textRect.left(), textRect.center().y() - titleMetrics.height(), textRect.width(),
                                 titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(lines.value(0), Qt::ElideMiddle, static_cast<int>(textRect.width())));
        QFont small = option.font;
        // The detail line is 1.5 pt smaller than the view font but never below 7 pt.
        small.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 1.5));
        painter->setFont(small);
        painter->setPen(QColor(0xFFA8A29A));
        const QFontMetrics smallMetrics(small);
        painter->drawText(QRectF(textRect.left(), textRect.center().y() + 2, textRect.width(), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(lines.value(1), Qt::ElideRight, static_cast<int>(textRect.width())));

        painter->setPen(QPen(QColor(0xFFA8A29A), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF x = closeRect.adjusted(8, 8, -8, -8);
        painter->drawLine(x.topLeft(), x.bottomRight());
        painter->drawLine(x.topRight(), x.bottomLeft());
        painter->restore();
    }

    // Width is kWidth - 40 = 270; height follows the picture: 66 + 12 = 78 with one, 48 without.
    // Playlist entries always carry the 40 x 40 song sign, so they are 78 high too.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const bool withPicture = !index.data(Qt::DecorationRole).value<QPixmap>().isNull();
        return {EditorLibraryPanel::kWidth - 40, withPicture ? EditorLibraryPanel::kThumbnailSize.height() + 12 : 48};
    }
};

// The equalizer sign of the current song and the note of the others, 40 x 40.
QPixmap songSign(bool current)
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(current ? 0xFFE7A86D : 0xFF7DA2C8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 40, 40), 9, 9);
    painter.setBrush(QColor(0xFF15181E));
    // Four bars share a bottom at y = 30 and stand 6 px apart from x = 9; otherwise an ellipse
    // head, a stem and a flag form the note.
    if (current) {
        const double heights[] = {14, 22, 10, 18};
        for (int i = 0; i < 4; ++i)
            painter.drawRoundedRect(QRectF(9 + i * 6, 30 - heights[i], 4, heights[i]), 1.5, 1.5);
    } else {
        painter.drawEllipse(QRectF(10, 23, 9, 8));
        painter.drawRect(QRectF(17, 10, 2.4, 17));
        painter.drawRect(QRectF(17, 10, 11, 3));
    }
    return pixmap;
}

} // namespace

// Builds the title, hint, the two import buttons, the playlist (capped at kPlaylistMaxHeight) and
// the library list, plus an empty-state label; refresh() at the end fills everything from the
// current project.
EditorLibraryPanel::EditorLibraryPanel(EditorController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("editorLibraryPanel"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#editorLibraryPanel { background: #15181E; border-right: 1px solid #262A33; }"
                                 "QLabel { color: #F2EEE8; }"
                                 "QListWidget { background: transparent; border: none; }"
                                 "QPushButton { background: #262A33; color: #F2EEE8; border-radius: 9px; padding: 8px; }"
                                 "QPushButton:hover { background: #343944; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("미디어 보관함"));
    title->setObjectName(QStringLiteral("libraryTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: 800;"));
    layout->addWidget(title);
    auto *note = new QLabel(QStringLiteral("파일은 여기에 남고, 누르면 주황색 재생선 위치의 타임라인에 추가됩니다."));
    note->setObjectName(QStringLiteral("libraryNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(note);

    auto *buttons = new QHBoxLayout;
    m_pickVisual = new QPushButton(QStringLiteral("사진·영상"));
    m_pickVisual->setObjectName(QStringLiteral("pickVisualButton"));
    m_pickMusic = new QPushButton(QStringLiteral("음악"));
    m_pickMusic->setObjectName(QStringLiteral("pickMusicButton"));
    buttons->addWidget(m_pickVisual);
    buttons->addWidget(m_pickMusic);
    layout->addLayout(buttons);

    const auto makeList = [this](const QString &name) {
        auto *list = new QListWidget;
        list->setObjectName(name);
        list->setItemDelegate(new EntryDelegate(list));
        // Reordering is handled here (see _dragEvent): a system drag would leave the window for a
        // move inside one list.
        list->setDragDropMode(QAbstractItemView::NoDragDrop);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setSpacing(2);
        list->setMouseTracking(true);
        // The panel watches each viewport rather than the list, since mouse and tooltip events are
        // delivered to the viewport.
        list->viewport()->installEventFilter(this);
        return list;
    };
    m_playlist = makeList(QStringLiteral("playlistList"));
    m_playlist->setMaximumHeight(kPlaylistMaxHeight);
    layout->addWidget(m_playlist);
    m_library = makeList(QStringLiteral("libraryList"));
    // Only one of m_library and m_empty is visible at a time (see refresh), so each gets the
    // stretch and whichever is shown fills the space.
    layout->addWidget(m_library, 1);
    m_empty = new QLabel(
        QStringLiteral("사진이나 영상을 보관함에 추가하세요.\n추가한 파일은 타임라인에서 지워도 남아 있어요."));
    m_empty->setObjectName(QStringLiteral("libraryEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: #8A847C; font-size: 9pt;"));
    layout->addWidget(m_empty, 1);

    // The import actions are coroutines; each returned task is handed to pcDetach with a label
    // instead of being awaited in the click handler.
    connect(m_pickVisual, &QPushButton::clicked, this,
            [this] { pcDetach(m_controller._pickVisualFiles(), QStringLiteral("EDITOR PICK")); });
    connect(m_pickMusic, &QPushButton::clicked, this,
            [this] { pcDetach(m_controller._pickMusicFile(), QStringLiteral("EDITOR PICK")); });
    refresh();
}

// Paints on a transparent pixmap clipped to a rounded rectangle, so both the dark fill and the
// picture get rounded corners. No file is read while loading is true or when the path is empty.
QPixmap EditorLibraryPanel::_thumbnailFor(const QString &pictureFile, bool loading)
{
    QPixmap pixmap(kThumbnailSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(kThumbnailSize)), 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(pixmap.rect(), QColor(0xFF111318));
    QImage image;
    if (!pictureFile.isEmpty() && !loading) {
        QImageReader reader(pictureFile);
        reader.setAutoTransform(true);
        // A 4000 x 3000 photo, for example, is decoded at 176 x 132, the smallest size with its
        // aspect that covers 156 x 132; when the size cannot be read, no hint is set and the
        // reader decodes at full size.
        const QSize full = reader.size();
        if (full.isValid()) // decode near the shown size: photos may be large
            reader.setScaledSize(full.scaled(kThumbnailSize * 2, Qt::KeepAspectRatioByExpanding));
        image = reader.read();
    }
    if (!image.isNull()) {
        // Scaling by expanding and then centring crops the overflow: a 176 x 132 decode becomes 88
        // x 66 and is drawn at x = -5, so 5 px go off each side.
        const QImage filled = image.scaled(kThumbnailSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPointF((kThumbnailSize.width() - filled.width()) / 2.0,
                                  (kThumbnailSize.height() - filled.height()) / 2.0),
                          filled);
    } else if (loading) {
        painter.setPen(QPen(QColor(0xFFE7A86D), 2.4, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
        // clockwise, leaving a quarter open.
        painter.drawArc(QRectF(29, 23, 20, 20), 90 * 16, -270 * 16);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFFA8A29A));
        QPainterPath play;
        play.moveTo(33, 22);
        play.lineTo(49, 33);
        play.lineTo(33, 44);
        play.closeSubpath();
        painter.drawPath(play);
    }
    return pixmap;
}

// Both lists are cleared and rebuilt on every call, and rows map one to one to indices in
// project.musicClips and project.mediaLibrary. The event handlers rely on this when they pass list
// rows to the controller.
void EditorLibraryPanel::refresh()
{
    const EditorProject &project = m_controller.project();
    m_playlist->clear();
    for (int i = 0; i < project.musicClips.size(); ++i) {
        const MusicClip &song = project.musicClips.at(i);
        const bool current = i == m_controller.currentMusicIndex();
        // Second line: the length, then the file size read from disk at refresh time.
        auto *item = new QListWidgetItem(QFileInfo(song.file).fileName() + QLatin1Char('\n')
                                         + EditorDisplayFormat::_formatDuration(song.durationMs) + QStringLiteral(" · ")
                                         + EditorDisplayFormat::_formatBytes(
                                             static_cast<double>(QFileInfo(song.file).size())));
        item->setData(Qt::DecorationRole, songSign(current));
        item->setData(kRoleCurrent, current);
        item->setToolTip(song.file);
        m_playlist->addItem(item);
    }
    m_playlist->setVisible(!project.musicClips.isEmpty());

    m_library->clear();
    for (const VisualClip &clip : project.mediaLibrary) {
        auto *item = new QListWidgetItem(QFileInfo(clip.file).fileName() + QLatin1Char('\n')
                                         + EditorDisplayFormat::_formatDurationMs(clip.visibleDurationMs())
                                         + QStringLiteral(" · 클릭해서 타임라인 추가"));
        // Photos show themselves; videos show their generated poster frame, or the spinner while
        // clip.thumbnailLoading is set.
        const QString picture = clip.type == VisualType::image ? clip.file : clip.thumbnail;
        item->setData(Qt::DecorationRole, _thumbnailFor(picture, clip.thumbnailLoading));
        item->setToolTip(clip.file);
        m_library->addItem(item);
    }
    // An empty playlist hides itself entirely, while an empty library is replaced by the hint
    // label.
    m_library->setVisible(!project.mediaLibrary.isEmpty());
    m_empty->setVisible(project.mediaLibrary.isEmpty());
}

// Only the two viewports are handled here; anything else goes to the base filter. Drag handling
// runs first and swallows the events it uses, so a release that ended a reorder never becomes a
// tap.
bool EditorLibraryPanel::eventFilter(QObject *watched, QEvent *event)
{
    QListWidget *list = watched == m_playlist->viewport() ? m_playlist
                        : watched == m_library->viewport() ? m_library
                                                           : nullptr;
    if (list && _dragEvent(list, event))
        return true;
    if (list && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        QListWidgetItem *item = list->itemAt(mouse->position().toPoint());
        if (mouse->button() != Qt::LeftButton || !item)
            return false;
        const int row = list->row(item);
        const QRect r = list->visualItemRect(item);
        // The hit zone is wider than the painted square: for an item rect ending at x = 269 with
        // kCloseSize 26, any click from x = 235 rightwards counts as close.
        const bool onClose = mouse->position().x() >= r.right() - kCloseSize - 8;
        // Library taps remove the entry or place it on the timeline; playlist taps remove the song
        // or open it. Only the library removal is a direct call; the other three return tasks that
        // go to pcDetach.
        if (list == m_library) {
            if (onClose) {
                m_controller._removeLibraryClip(row);
            } else {
                pcDetach(m_controller._addLibraryClipToTimeline(row), QStringLiteral("EDITOR PLACE"));
            }
        } else if (onClose) {
            pcDetach(m_controller._removeMusicAt(row), QStringLiteral("EDITOR MUSIC REMOVE"));
        } else {
            pcDetach(m_controller._openMusicAtIndex(row), QStringLiteral("EDITOR MUSIC OPEN"));
        }
        // Returning false lets the list still process the release, for example to update its
        // selection.
        return false;
    }
    if (list && event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (QListWidgetItem *item = list->itemAt(help->pos())) {
            const QRect r = list->visualItemRect(item);
            const bool onClose = help->pos().x() >= r.right() - kCloseSize - 8;
            const QString closeTip = list == m_library ? QStringLiteral("보관함에서 제거") : QStringLiteral("음악 제거");
            // Passing the item rect makes Qt hide the tip once the pointer leaves the entry;
            // returning true keeps the view's default item tooltip from replacing it.
            QToolTip::showText(help->globalPos(), onClose ? closeTip : item->toolTip(), list->viewport(), r);
            return true;
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

// Scans rows top to bottom. With rows at y 0-47 and 52-99: y 30 is past row 0's centre but inside
// it, giving 1; y 50 lies in the spacing gap, fails both tests for row 0 and is above row 1's
// centre, also giving 1; y 120 passes every row and gives count, 2.
int EditorLibraryPanel::_dropPosition(const QListWidget &list, const QPoint &point)
{
    const int count = list.count();
    for (int row = 0; row < count; ++row) {
        const QRect r = list.visualItemRect(list.item(row));
        if (point.y() < r.center().y())
            return row;
        if (point.y() <= r.bottom())
            return row + 1;
    }
    return count;
}

// Returns true only for events it consumes: a move once the drag is under way and the release that
// ends one. A press is never consumed, so the list still selects the pressed entry.
bool EditorLibraryPanel::_dragEvent(QListWidget *list, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->position().toPoint();
    if (type == QEvent::MouseButtonPress) {
        // Any press on either list first drops an earlier unfinished drag. A drag starts only from
        // a left press on an entry outside its close zone, so pressing the close sign never begins
        // a reorder.
        m_drag = {};
        QListWidgetItem *item = list->itemAt(at);
        if (mouse->button() == Qt::LeftButton && item &&
            at.x() < list->visualItemRect(item).right() - kCloseSize - 8)
            m_drag = {list, list->row(item), at, false};
        return false;
    }
    // Moves and releases over the other list, or with no press recorded, are left alone.
    if (m_drag.list != list)
        return false;
    if (type == QEvent::MouseMove) {
        // A move without the left button held means the press is over, so the pending drag is
        // dropped.
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_drag = {};
            return false;
        }
        // Until the pointer has travelled Qt's start-drag distance, measured as a Manhattan
        // length, the press may still be a tap. Once moving is set, it stays a drag even if the
        // pointer comes back.
        if (!m_drag.moving && (at - m_drag.pressedAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_drag.moving = true;
        _showDropLine(list, _dropPosition(*list, at));
        // Consuming the move keeps the list from doing its own drag selection.
        return true;
    }
    // Released: a drag reorders (and is no tap); a press that stayed put is left to the tap.
    const EntryDrag drag = std::exchange(m_drag, EntryDrag{});
    if (!drag.moving)
        return false;
    if (m_dropLine)
        m_dropLine->hide();
    // to is measured before the entry is taken out, and the controller receives it unchanged
    // together with the original row.
    const int to = _dropPosition(*list, at);
    if (list == m_library)
        m_controller._reorderLibrary(drag.row, to);
    else
        m_controller._reorderPlaylist(drag.row, to);
    return true;
}

// One drop-line widget is created on first use and reparented between the two viewports as needed.
void EditorLibraryPanel::_showDropLine(QListWidget *list, int position)
{
    if (!m_dropLine) {
        m_dropLine = new QWidget(list->viewport());
        m_dropLine->setObjectName(QStringLiteral("libraryDropLine"));
        m_dropLine->setAttribute(Qt::WA_StyledBackground);
        m_dropLine->setStyleSheet(QStringLiteral("background: #E7A86D; border-radius: 1px;"));
    }
    if (m_dropLine->parentWidget() != list->viewport())
        m_dropLine->setParent(list->viewport());
    const int count = list->count();
    int y = 0;
    if (count > 0) {
        // The line marks the top edge of the entry at position, or the row just below the last
        // entry for the end; with no entries it stays at y = 0.
        y = position < count ? list->visualItemRect(list->item(position)).top()
                             : list->visualItemRect(list->item(count - 1)).bottom() + 1;
    }
    // 3 px high, starting 1 px above the edge (never above 0) and inset 4 px from both sides of
    // the viewport.
    m_dropLine->setGeometry(4, std::max(0, y - 1), list->viewport()->width() - 8, 3);
    m_dropLine->show();
    // raise keeps the line above the viewport's other children.
    m_dropLine->raise();
}
