/*
 * Lays the model's rows out row by row in equal columns, with sizes from columnsFor and
 * tileSizeFor, and handles its own hit testing, scrolling, painting and clicks instead of the base
 * view's. Only rows in view are painted, the hovered one last. Model changes repaint only the rows
 * they touch when those rows are in view. A single-shot timer gathers scrolling, resizing and row
 * changes into one onScreenPathsChanged, emitted only when the on-screen paths differ from the
 * last ones sent. Presses and releases are matched here to tell a toggle click from a preview
 * click.
 */
#include "organizer/pc_organizer_grid_view.h"

#include "organizer/pc_organizer_grid_model.h"
#include "organizer/pc_organizer_tile.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

PcOrganizerGridView::PcOrganizerGridView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("organizerGrid"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(40);
    // Each call to _scheduleOnScreen restarts this 60 ms timer, so a burst of scroll steps
    // produces one check after the last step.
    m_onScreenTimer.setSingleShot(true);
    m_onScreenTimer.setInterval(60);
    connect(&m_onScreenTimer, &QTimer::timeout, this, [this] {
        const QStringList paths = onScreenPaths();
        if (paths == m_lastOnScreen)
            return;
        m_lastOnScreen = paths;
        emit onScreenPathsChanged(paths);
    });
}

void PcOrganizerGridView::setModel(QAbstractItemModel *model)
{
    // Drops this view's rowsMoved hookup on the old model so a model swap does not leave two
    // connections.
    if (this->model())
        disconnect(this->model(), &QAbstractItemModel::rowsMoved, this, nullptr);
    QAbstractItemView::setModel(model);
    if (model) {
        // A move changes which tile sits in which cell, so the whole viewport is repainted and the
        // on-screen paths are checked again.
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] {
            viewport()->update();
            _scheduleOnScreen();
        });
    }
    _relayout();
}

int PcOrganizerGridView::columnsFor(int width)
{
    // Example: W = 900 uses the 184 limit; 1 to 4 columns give 900, 444, 292 and 216, and 5 give
    // (900 - 48) / 5 = 170.4, so 5 columns. A width of zero or less gives 1.
    const int limit = width >= kWideFrom ? kWideMaxTile : kNarrowMaxTile;
    if (width <= 0)
        return 1;
    int columns = 1;
    while ((width - kGap * (columns - 1)) / double(columns) > limit)
        ++columns;
    return columns;
}

QSize PcOrganizerGridView::tileSizeFor(int width)
{
    const int columns = columnsFor(width);
    // Continuing the example: floor(170.4) = 170 wide and floor(170 / 1.02) = 166 high. The width
    // never falls below 40.
    const int tile = qMax(40, int(std::floor((width - kGap * (columns - 1)) / double(columns))));
    return {tile, int(std::floor(tile / kAspect))};
}

void PcOrganizerGridView::_relayout()
{
    // The grid width leaves out the padding on both sides.
    const int width = viewport()->width() - 2 * kPadding;
    m_columns = columnsFor(width);
    m_tile = tileSizeFor(width);
    updateGeometries();
    viewport()->update();
    _scheduleOnScreen();
}

QRect PcOrganizerGridView::_cellRect(int row) const
{
    const int column = row % m_columns;
    const int line = row / m_columns;
    // The top padding leaves room for the first line's hover lift.
    return QRect(kPadding + column * (m_tile.width() + kGap), kPadding + line * (m_tile.height() + kGap),
                 m_tile.width(), m_tile.height());
}

QRect PcOrganizerGridView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || !model())
        return {};
    return _cellRect(index.row()).translated(0, -verticalOffset());
}

int PcOrganizerGridView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QModelIndex PcOrganizerGridView::indexAt(const QPoint &point) const
{
    if (!model())
        return {};
    const int x = point.x() - kPadding;
    // Turns the point into content coordinates. Points in the padding or in a gap hit nothing:
    // with 170-wide tiles and 12 gaps, x = 175 gives remainder 175, which is at least 170, so no
    // index.
    const int y = point.y() + verticalOffset() - kPadding;
    if (x < 0 || y < 0)
        return {};
    const int column = x / (m_tile.width() + kGap);
    const int line = y / (m_tile.height() + kGap);
    if (column >= m_columns || x % (m_tile.width() + kGap) >= m_tile.width() ||
        y % (m_tile.height() + kGap) >= m_tile.height())
        return {};
    const int row = line * m_columns + column;
    return row < model()->rowCount() ? model()->index(row, 0) : QModelIndex();
}

void PcOrganizerGridView::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid())
        return;
    const QRect cell = _cellRect(index.row());
    QScrollBar *bar = verticalScrollBar();
    // Scrolls just far enough to show the cell with a padding margin above or below, and leaves
    // the offset alone when it is already in view.
    if (cell.top() - kPadding < bar->value())
        bar->setValue(cell.top() - kPadding);
    else if (cell.bottom() + kPadding > bar->value() + viewport()->height())
        bar->setValue(cell.bottom() + kPadding - viewport()->height());
}

QModelIndex PcOrganizerGridView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // The cursor does not move, so arrow keys leave the current index where it is.
    return currentIndex();
}

void PcOrganizerGridView::updateGeometries()
{
    const int rows = model() ? model()->rowCount() : 0;
    const int lines = (rows + m_columns - 1) / m_columns;
    // Content height is two paddings plus the tiles and the gaps between lines. Example: 11 rows
    // in 5 columns make 3 lines.
    const int content = lines > 0 ? 2 * kPadding + lines * m_tile.height() + (lines - 1) * kGap : 0;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The range lets the bottom of the content meet the bottom of the viewport, and is 0 when
    // everything fits.
    bar->setRange(0, qMax(0, content - viewport()->height()));
    QAbstractItemView::updateGeometries();
}

QStringList PcOrganizerGridView::onScreenPaths() const
{
    QStringList paths;
    if (!model() || model()->rowCount() == 0)
        return paths;
    const int lineHeight = m_tile.height() + kGap;
    const int firstLine = qMax(0, (verticalOffset() - kPadding) / lineHeight);
    const int lastLine = (verticalOffset() + viewport()->height()) / lineHeight + 1; // one line beyond
    const int last = qMin(model()->rowCount() - 1, (lastLine + 1) * m_columns - 1);
    for (int row = firstLine * m_columns; row <= last; ++row)
        paths.append(model()->index(row, 0).data(PcOrganizerGridModel::PathRole).toString());
    return paths;
}

void PcOrganizerGridView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // The damaged area is cleared to the window colour before tiles are drawn over it.
    painter.fillRect(event->rect(), palette().window());
    if (!model() || !itemDelegate())
        return;
    const auto [first, last] = _paintedRows();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The hovered tile is painted last so its lift and shadow lie over its neighbours.
    int hovered = -1;
    for (int row = first; row <= last; ++row) {
        if (m_hoveredRow.isValid() && m_hoveredRow.row() == row) {
            hovered = row;
            continue;
        }
        const QModelIndex index = model()->index(row, 0);
        option.rect = visualRect(index);
        // A tile outside the damaged area is skipped, but that area is first grown by the lift
        // height so a tile raised into it is still drawn.
        if (!option.rect.intersects(event->rect().adjusted(0, -PcOrganizerTile::kLift, 0, PcOrganizerTile::kLift)))
            continue;
        // The option is shared by all rows, so mouse-over is cleared for each ordinary tile and
        // set only for the hovered one below.
        option.state &= ~QStyle::State_MouseOver;
        itemDelegate()->paint(&painter, option, index);
    }
    if (hovered >= 0) {
        const QModelIndex index = model()->index(hovered, 0);
        option.rect = visualRect(index);
        option.state |= QStyle::State_MouseOver;
        itemDelegate()->paint(&painter, option, index);
    }
}

void PcOrganizerGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    _relayout();
}

void PcOrganizerGridView::_setHovered(const QModelIndex &index)
{
    if (QModelIndex(m_hoveredRow) == index)
        return;
    const QModelIndex old = m_hoveredRow;
    m_hoveredRow = index;
    if (old.isValid())
        viewport()->update(visualRect(old).adjusted(0, -PcOrganizerTile::kLift - 2, 0, PcOrganizerTile::kLift + 2));
    if (index.isValid())
        viewport()->update(visualRect(index).adjusted(0, -PcOrganizerTile::kLift - 2, 0, PcOrganizerTile::kLift + 2));
    viewport()->setCursor(index.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PcOrganizerGridView::mouseMoveEvent(QMouseEvent *event)
{
    QModelIndex index = indexAt(event->position().toPoint());
    // The lifted tile also owns the strip it rose into.
    if (!index.isValid())
        index = indexAt(event->position().toPoint() + QPoint(0, PcOrganizerTile::kLift));
    _setHovered(index);
}

void PcOrganizerGridView::leaveEvent(QEvent *event)
{
    _setHovered({});
    QAbstractItemView::leaveEvent(event);
}

void PcOrganizerGridView::mousePressEvent(QMouseEvent *event)
{
    // Only a left press is remembered; the base handler is not called, so a press sets no current
    // index or selection.
    m_pressed = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : QModelIndex();
    event->accept();
}

void PcOrganizerGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex pressed = m_pressed;
    m_pressed = QModelIndex();
    // A click counts only when the left button is released over the same tile it was pressed on.
    if (event->button() != Qt::LeftButton || !pressed.isValid() || indexAt(event->position().toPoint()) != pressed)
        return;
    const QString path = pressed.data(PcOrganizerGridModel::PathRole).toString();
    // The toggle's place depends on hover because the hovered tile is drawn raised.
    const bool hovered = QModelIndex(m_hoveredRow) == pressed;
    const QRect cell = visualRect(pressed);
    // The toggle is a little larger to the touch than drawn.
    if (PcOrganizerTile::toggleRect(cell, hovered).adjusted(-4, -4, 4, 4).contains(event->position().toPoint()))
        emit toggleRequested(path);
    else
        emit previewRequested(path);
}

void PcOrganizerGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Swallowed so the base view emits no doubleClicked. Since the first release cleared
    // m_pressed, the release after a double click does nothing, and a double click acts as one
    // click.
    event->accept();
}

void PcOrganizerGridView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    // The pointer stays still while the tiles move under it.
    _setHovered(indexAt(viewport()->mapFromGlobal(QCursor::pos())));
    _scheduleOnScreen();
}

void PcOrganizerGridView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // New rows extend the content and shift later cells, so the scroll range and the whole
    // viewport are refreshed.
    updateGeometries();
    viewport()->update();
    _scheduleOnScreen();
}

void PcOrganizerGridView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still in the model at this point, so the refresh waits for the next pass of the
    // event loop, when rowCount no longer includes them.
    QTimer::singleShot(0, this, [this] {
        updateGeometries();
        viewport()->update();
        _scheduleOnScreen();
    });
}

void PcOrganizerGridView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // A finished thumbnail or a toggled tile changes one row: painting the whole grid for each of
    // thousands of thumbnails, most of them out of view, kept the event loop busy.
    _repaintRows(topLeft.row(), bottomRight.row());
}

std::pair<int, int> PcOrganizerGridView::_paintedRows() const
{
    // An empty range (last below first) makes callers' loops run zero times.
    if (!model() || m_columns <= 0)
        return {0, -1};
    const int lineHeight = m_tile.height() + kGap;
    // The first line reaches back one lift height, so a tile just above the view that rises into
    // it still counts as painted.
    const int firstLine = qMax(0, (verticalOffset() - kPadding - PcOrganizerTile::kLift) / lineHeight);
    const int lastLine = (verticalOffset() + viewport()->height()) / lineHeight + 1;
    return {firstLine * m_columns, qMin(model()->rowCount() - 1, (lastLine + 1) * m_columns - 1)};
}

void PcOrganizerGridView::_repaintRows(int first, int last)
{
    const auto [firstPainted, lastPainted] = _paintedRows();
    QRect dirty;
    for (int row = qMax(first, firstPainted); row <= qMin(last, lastPainted); ++row)
        dirty |= visualRect(model()->index(row, 0)).adjusted(0, -PcOrganizerTile::kLift - 2, 0, PcOrganizerTile::kLift + 2);
    // Only the visible part of the grown rectangles is asked to repaint.
    dirty &= viewport()->rect();
    if (!dirty.isEmpty())
        viewport()->update(dirty);
}

void PcOrganizerGridView::repaintThumbnail(const QString &thumbnail)
{
    const auto [first, last] = _paintedRows();
    for (int row = first; row <= last; ++row) {
        // Several rows can show the same thumbnail file; each one in view is repainted.
        if (model()->index(row, 0).data(PcOrganizerGridModel::ThumbnailRole).toString() == thumbnail)
            _repaintRows(row, row);
    }
}

void PcOrganizerGridView::reset()
{
    QAbstractItemView::reset();
    // A reset can change the row count and clears the model's rows, so sizes, scroll range and
    // on-screen paths are worked out again.
    _relayout();
}

void PcOrganizerGridView::_scheduleOnScreen()
{
    m_onScreenTimer.start();
}
