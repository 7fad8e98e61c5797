/*
 * Lays out the model's rows as a fixed-column grid inside a scroll area and paints only the cells
 * that meet the viewport. All geometry is computed on demand from columns, spacing, aspect and the
 * scroll value. Every scroll, resize, layout change or model reset runs _updateWanted, which hands
 * thumbnail keys to the cache nearest first and trims the model's facts and the shown keys to the
 * prepared rows. A card at rest is rendered once into m_cards by _card and then blitted by
 * paintEvent, while hovered, focused or image-less cards are painted live. The single-shot
 * m_drawAhead timer fills m_cards for nearby rows in short slices, and any change that moves rows
 * must call _rememberAnchor before it and _restoreAnchor after the scroll range is updated.
 */
#include "cloud/cloud_grid_view.h"

#include "cloud/cloud_grid_model.h"
#include "cloud/cloud_thumbnail_cache.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// m_liveCovers gets kLiveCovers as its maximum cost; each insert in _liveCover uses the default
// cost of 1, so at most that many covers are held.
CloudGridView::CloudGridView(CloudGridModel *model, CloudThumbnailCache *cache, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_model(model)
    , m_cache(cache)
    , m_liveCovers(kLiveCovers)
{
    setObjectName(QStringLiteral("cloudGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // paintEvent fills its whole dirty rect itself, so Qt does not need to clear the viewport
    // before each paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    // Both hover animations share duration and easing, and every frame repaints the viewport. Only
    // m_hoverIn has fixed start and end values here; _setHover gives m_hoverOut new ones on each
    // hover change.
    for (QVariantAnimation *animation : {&m_hoverIn, &m_hoverOut}) {
        animation->setDuration(170);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, viewport(), [this] { viewport()->update(); });
    }
    m_hoverIn.setStartValue(0.0);
    m_hoverIn.setEndValue(1.0);
    // With a zero interval and a single shot, the timer fires once pending events have been
    // handled. Starting it again while it is pending only reschedules it, so many triggers in one
    // turn cost a single _drawAhead.
    m_drawAhead.setSingleShot(true);
    m_drawAhead.setInterval(0);
    connect(&m_drawAhead, &QTimer::timeout, this, &CloudGridView::_drawAhead);
    // Sizes m_cards for the starting viewport before the first paint.
    _layoutChanged();

    // The anchor is taken while the old rows are still in the model; the reset handler below
    // restores it against the new rows.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &CloudGridView::_rememberAnchor);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_hoverIn.stop();
        m_hoverOut.stop();
        // Row indices may name different entries after a reset, so hover, leave and press state is
        // dropped rather than kept.
        m_hoverRow = m_leaveRow = m_pressRow = -1;
        // Keeps the focus inside the new list; an empty model makes it -1.
        if (m_focusRow >= m_model->rowCount())
            m_focusRow = m_model->rowCount() - 1;
        _updateScrollRange();
        _restoreAnchor();
        _updateWanted();
        viewport()->update();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, viewport(), [this] { viewport()->update(); });
    // A new image can make drawn cards out of date, so besides the repaint the idle drawing is
    // scheduled to redraw them.
    connect(m_cache, &CloudThumbnailCache::thumbnailReady, this, [this] {
        viewport()->update();
        m_drawAhead.start();
    });
    // A failed thumbnail moves its cells on to the poster.
    connect(m_cache, &CloudThumbnailCache::thumbnailFailed, this, [this] {
        _updateWanted();
        viewport()->update();
    });
}

void CloudGridView::setLayoutMode(int columns, int spacing, double aspectRatio, bool compact)
{
    // Values below one become one column, so the divisions in the geometry helpers never divide by
    // zero.
    columns = std::max(1, columns);
    if (columns == m_columns && spacing == m_spacing && aspectRatio == m_aspect && compact == m_compact)
        return;
    // The anchor must be measured with the old geometry, before any field changes.
    _rememberAnchor();
    m_columns = columns;
    m_spacing = spacing;
    // A ratio of zero or below falls back to square cells, which keeps _cellHeight finite and
    // positive.
    m_aspect = aspectRatio > 0 ? aspectRatio : 1.0;
    m_compact = compact;
    _layoutChanged();
    _updateScrollRange();
    _restoreAnchor();
    _updateWanted();
    viewport()->update();
}

void CloudGridView::_layoutChanged()
{
    // Every card of the prepared rows (partly prepared rows at both ends included) with some room
    // to scroll back.
    const double pitch = _cellHeight() + m_spacing;
    // Worked numbers: a viewport 800 high, margin 500 and pitch 206 give ceil(1800 / 206) + 2 = 11
    // rows. With 5 columns and slack 1.25 the cache then holds ceil(68.75) = 69 cards.
    const int preparedRows = int(std::ceil((viewport()->height() + 2.0 * kPrepareMargin) / pitch)) + 2;
    m_cards.setMaxCost(qsizetype(std::ceil(preparedRows * m_columns * kCardSlack)));
}

double CloudGridView::_cellWidth() const
{
    // The viewport width minus the gaps between columns, shared out. For a width of 1000, 5
    // columns and spacing 6, this is (1000 - 24) / 5 = 195.2. The floor of 1 keeps tiny viewports
    // from giving zero or negative cells.
    const double width = viewport()->width() - double(m_columns - 1) * m_spacing;
    return std::max(1.0, width / m_columns);
}

double CloudGridView::_cellHeight() const
{
    return _cellWidth() / m_aspect;
}

double CloudGridView::_rowTop(int gridRow) const
{
    // Content coordinates, not viewport ones: callers subtract the scroll value themselves.
    return kTopPadding + gridRow * (_cellHeight() + m_spacing);
}

double CloudGridView::_contentHeight() const
{
    // Ceiling division into grid rows: 11 entries over 5 columns give 3 rows. The height then
    // drops the spacing after the last row and adds the bottom padding.
    const int rows = (m_model->rowCount() + m_columns - 1) / m_columns;
    if (rows == 0)
        return 0;
    return _rowTop(rows) - m_spacing + kBottomPadding;
}

void CloudGridView::_updateScrollRange()
{
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(height);
    // When the content is shorter than the viewport the maximum is 0, so there is nothing to
    // scroll.
    bar->setRange(0, std::max(0, int(std::ceil(_contentHeight())) - height));
}

QRectF CloudGridView::cellRect(int row) const
{
    const double width = _cellWidth();
    const int column = row % m_columns;
    // The horizontal scroll bar is always off, so x depends only on the column, with no left
    // padding.
    return {column * (width + m_spacing), _rowTop(row / m_columns) - verticalScrollBar()->value(), width,
            _cellHeight()};
}

// Gives -1 for points in the gaps between cells, right of the last column, above the first row, or
// on a cell slot past the last entry. For example, with a cell width of 195.2 and a pitch of
// 201.2, x = 200 lands in column 0 but past its width, so the result is -1.
int CloudGridView::rowAt(const QPoint &pos) const
{
    const double pitchX = _cellWidth() + m_spacing;
    const double pitchY = _cellHeight() + m_spacing;
    const double y = pos.y() + verticalScrollBar()->value() - kTopPadding;
    if (pos.x() < 0 || y < 0)
        return -1;
    const int column = int(pos.x() / pitchX);
    const int gridRow = int(y / pitchY);
    if (column >= m_columns || pos.x() - column * pitchX > _cellWidth() || y - gridRow * pitchY > _cellHeight())
        return -1;
    const int row = gridRow * m_columns + column;
    return row < m_model->rowCount() ? row : -1;
}

std::pair<int, int> CloudGridView::visibleRows() const
{
    const int count = m_model->rowCount();
    if (count == 0)
        return {-1, -1};
    const double pitch = _cellHeight() + m_spacing;
    const double top = verticalScrollBar()->value() - kTopPadding;
    // The first grid row whose bottom lies below the top edge. For example, top = 300, cell height
    // 174.3 and pitch 180.3 give floor(125.7 / 180.3) + 1 = 1; row 0 ends at 174.3, so it is
    // hidden.
    const int firstGridRow = std::max(0, int(std::floor((top - _cellHeight()) / pitch)) + 1);
    // The last grid row whose top is at or above the bottom edge of the viewport.
    const int lastGridRow = std::max(0, int(std::floor((top + viewport()->height()) / pitch)));
    // Both ends are clamped to the last entry, so in a partly filled last grid row they stop at
    // the final entry.
    const int first = std::min(count - 1, firstGridRow * m_columns);
    const int last = std::min(count - 1, lastGridRow * m_columns + m_columns - 1);
    return {first, last};
}

std::pair<int, int> CloudGridView::preparedRows() const
{
    const int count = m_model->rowCount();
    if (count == 0)
        return {-1, -1};
    const double pitch = _cellHeight() + m_spacing;
    // The same computation as visibleRows, with the window widened by kPrepareMargin above and
    // below.
    const double top = verticalScrollBar()->value() - kTopPadding - kPrepareMargin;
    const double bottom = verticalScrollBar()->value() - kTopPadding + viewport()->height() + kPrepareMargin;
    const int firstGridRow = std::max(0, int(std::floor((top - _cellHeight()) / pitch)) + 1);
    const int lastGridRow = std::max(0, int(std::floor(bottom / pitch)));
    return {std::min(count - 1, firstGridRow * m_columns), std::min(count - 1, lastGridRow * m_columns + m_columns - 1)};
}

void CloudGridView::_updateWanted()
{
    QStringList wanted;
    const auto [first, last] = visibleRows();
    const auto [preparedFirst, preparedLast] = preparedRows();
    if (first >= 0) {
        const auto add = [&](int row) {
            // facts(row) builds a row's facts on first use, so this loop also makes facts for
            // every prepared row. A row whose current key is empty asks for nothing.
            const QString key = m_model->facts(row).thumbnail.currentKey(*m_cache);
            if (!key.isEmpty())
                wanted.append(key);
        };
        for (int row = first; row <= last; ++row)
            add(row);
        // Then outwards, nearest rows first.
        for (int step = 1; first - step >= preparedFirst || last + step <= preparedLast; ++step) {
            if (last + step <= preparedLast)
                add(last + step);
            if (first - step >= preparedFirst)
                add(first - step);
        }
        // This runs after the loop above has made facts for the prepared rows, so only rows
        // outside that window lose theirs.
        m_model->keepFactsNear(preparedFirst, preparedLast);
        // Cells far away forget what they showed.
        if (m_shownKey.size() > (preparedLast - preparedFirst + 1) * 2) {
            QHash<QString, QString> kept;
            for (int row = preparedFirst; row <= preparedLast; ++row) {
                const QString &identity = m_model->facts(row).identity;
                if (auto it = m_shownKey.constFind(identity); it != m_shownKey.constEnd())
                    kept.insert(identity, it.value());
            }
            m_shownKey.swap(kept);
        }
    } else {
        m_shownKey.clear();
    }
    // Comparing the lists avoids sending an unchanged request to the cache on scrolls that do not
    // alter the order.
    if (wanted != m_wanted) {
        m_wanted = wanted;
        m_cache->setWanted(m_wanted);
    }
    if (first >= 0)
        m_drawAhead.start();
}

qreal CloudGridView::hoverProgress(int row) const
{
    if (row < 0)
        return 0;
    // The hovered row follows the fade-in while it runs and stays at 1 after it ends.
    if (row == m_hoverRow)
        return m_hoverIn.state() == QAbstractAnimation::Running ? m_hoverIn.currentValue().toReal() : 1.0;
    // Only the row most recently left fades out, from wherever its hover stood down to 0. Any
    // earlier row returns 0 at once.
    if (row == m_leaveRow && m_hoverOut.state() == QAbstractAnimation::Running)
        return m_hoverOut.currentValue().toReal();
    return 0;
}

void CloudGridView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // The viewport is marked opaque, so the background of the whole dirty rect must be filled
    // here.
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    const auto [first, last] = visibleRows();
    if (first < 0)
        return;
    const CloudMediaCard::Style style(m_compact, font());
    // The dirty area is grown by 4 on each side and by the hover rise at the bottom. A cell lying
    // up to kHoverRise below the area, whose raised card reaches up into it, is then repainted
    // too.
    const QRectF dirty = QRectF(event->rect()).adjusted(-4, -4, 4, CloudMediaCard::kHoverRise + 4);
    QElapsedTimer drawing;
    drawing.start();
    for (int row = first; row <= last; ++row) {
        const QRectF cell = cellRect(row);
        if (!cell.intersects(dirty))
            continue;
        const Shown shown = _shown(row);
        // Many images arriving at once (the first screen) would take one frame tens of milliseconds
        // to draw: past the frame's share, a card keeps its placeholder until the idle drawing.
        if (!shown.image.pixmap.isNull() && drawing.elapsed() >= kPaintDrawMs && !_cardCurrent(row, shown)) {
            CloudMediaCard::paint(painter, cell, *shown.facts, QPixmap(), style, m_model->isSelected(row),
                                  hoverProgress(row), m_focusShown && hasFocus() && row == m_focusRow);
            m_drawAhead.start();
            continue;
        }
        const qreal hover = hoverProgress(row);
        const bool focused = m_focusShown && hasFocus() && row == m_focusRow;
        // A card still waiting for its image is drawn in place: it changes as soon as the image
        // arrives, so keeping it would be wasted work.
        if (hover > 0 || focused || shown.image.pixmap.isNull()) {
            CloudMediaCard::paint(painter, cell, *shown.facts, _liveCover(shown.image.pixmap, cell.size(), style.radius),
                                  style, m_model->isSelected(row), hover, focused);
            continue;
        }
        // The card was drawn with its cell's sub-pixel offset inside it, so blitting it at the
        // floored corner puts it where painting in place would.
        painter.drawPixmap(QPointF(std::floor(cell.left()), std::floor(cell.top())), _card(row, shown, style));
    }
}

CloudGridView::Shown CloudGridView::_shown(int row)
{
    Shown shown;
    shown.facts = &m_model->facts(row);
    // operator[] inserts an empty key for an identity seen for the first time. resolve gets the
    // key last shown so it can keep that image while a newer one loads, and the stored key changes
    // only when a real image is shown.
    QString &key = m_shownKey[shown.facts->identity];
    shown.image = shown.facts->thumbnail.resolve(*m_cache, key);
    if (shown.image.state == Thumbnail::State::image)
        key = shown.image.key;
    return shown;
}

namespace {

// Where a cell lies inside the pixel it starts in: a card drawn with this offset and blitted at
// the whole pixel looks as if drawn in place. Scrolling moves cells by whole pixels, so it stays.
QPointF subPixelOffset(const QRectF &cell)
{
    return {cell.left() - std::floor(cell.left()), cell.top() - std::floor(cell.top())};
}

bool sameOffset(const QPointF &a, const QPointF &b)
{
    return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3;
}

} // namespace

bool CloudGridView::_cardCurrent(int row, const Shown &shown) const
{
    // Cards are held by identity only, so each input the pixmap was drawn from is compared. If any
    // of them differs (cell size, density, pixel ratio, image, selection, sub-pixel offset or
    // facts), the card counts as stale.
    const DrawnCard *card = m_cards.object(shown.facts->identity);
    const QRectF cell = cellRect(row);
    return card && cell.size() == m_cardSize && m_compact == m_cardCompact &&
           viewport()->devicePixelRatioF() == m_cardRatio && card->imageKey == shown.image.pixmap.cacheKey() &&
           card->selected == m_model->isSelected(row) && sameOffset(card->offset, subPixelOffset(cell)) &&
           card->facts == *shown.facts;
}

// Unlike _shown, this resolves against a copy of the stored key, so asking does not insert or
// change entries of m_shownKey and can stay const.
bool CloudGridView::hasCard(int row) const
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    Shown shown;
    shown.facts = &m_model->facts(row);
    shown.image = shown.facts->thumbnail.resolve(*m_cache, m_shownKey.value(shown.facts->identity));
    return _cardCurrent(row, shown);
}

QPixmap CloudGridView::_card(int row, const Shown &shown, const CloudMediaCard::Style &style)
{
    const QRectF cell = cellRect(row);
    const qreal ratio = viewport()->devicePixelRatioF();
    // These three properties are shared by all cards, so a change in any of them makes every card
    // stale; the cache is emptied at once instead of card by card.
    if (cell.size() != m_cardSize || m_compact != m_cardCompact || ratio != m_cardRatio) {
        m_cards.clear();
        m_cardSize = cell.size();
        m_cardCompact = m_compact;
        m_cardRatio = ratio;
    }
    if (_cardCurrent(row, shown))
        return m_cards.object(shown.facts->identity)->pixmap;

    const QPointF offset = subPixelOffset(cell);
    // The bitmap covers the cell plus its offset, scaled to device pixels. A width of 195.2 with
    // offset 0.4 at ratio 2 gives ceil(391.2) = 392 pixels.
    const QSize pixels(int(std::ceil((cell.width() + offset.x()) * ratio)),
                       int(std::ceil((cell.height() + offset.y()) * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const bool selected = m_model->isSelected(row);
    {
        QPainter painter(&image);
        const QPixmap cover = shown.image.pixmap.isNull()
                                  ? QPixmap()
                                  : CloudMediaCard::coverImage(shown.image.pixmap, cell.size(), style.radius, ratio);
        // Drawn at rest: hover progress 0, and no focus ring.
        CloudMediaCard::paint(painter, QRectF(offset, cell.size()), *shown.facts, cover, style, selected, 0);
    }
    // QCache takes ownership of the card. insert can delete an object at once when its cost
    // exceeds the limit, so the pixmap is copied out before the insert.
    auto *card = new DrawnCard{QPixmap::fromImage(std::move(image)), *shown.facts, shown.image.pixmap.cacheKey(),
                               selected, offset};
    const QPixmap drawn = card->pixmap;
    m_cards.insert(shown.facts->identity, card);
    return drawn;
}

void CloudGridView::_drawAhead()
{
    const auto [first, last] = visibleRows();
    // A hidden view draws nothing ahead; the next thumbnailReady or _updateWanted schedules it
    // again.
    if (first < 0 || !isVisible())
        return;
    const auto [preparedFirst, preparedLast] = preparedRows();
    const CloudMediaCard::Style style(m_compact, font());
    // A few milliseconds a turn of the event loop, nearest rows first; cards still waiting for their
    // thumbnail are left to the paint.
    QElapsedTimer clock;
    clock.start();
    const auto draw = [&](int row) {
        const Shown shown = _shown(row);
        // Rows already current, and rows with no decoded image yet, count as no work, so they do
        // not use up the time budget.
        if (shown.image.state != Thumbnail::State::image || _cardCurrent(row, shown))
            return false;
        _card(row, shown, style);
        return true;
    };
    QList<int> rows;
    for (int row = first; row <= last; ++row)
        rows.append(row);
    for (int step = 1; first - step >= preparedFirst || last + step <= preparedLast; ++step) {
        if (last + step <= preparedLast)
            rows.append(last + step);
        if (first - step >= preparedFirst)
            rows.append(first - step);
    }
    for (const int row : std::as_const(rows)) {
        // The clock is checked only after a card is actually drawn. Once the budget is spent, the
        // timer resumes the work on a later turn so input and painting get through in between.
        if (draw(row) && clock.elapsed() >= kDrawAheadMs) {
            m_drawAhead.start();
            return;
        }
    }
}

QPixmap CloudGridView::_liveCover(const QPixmap &decoded, const QSizeF &size, qreal radius)
{
    if (decoded.isNull())
        return {};
    // A held cover is reused only when it matches the size wanted. Otherwise it is made again and
    // replaces the old one under the same key.
    if (const QPixmap *ready = m_liveCovers.object(decoded.cacheKey()); ready && ready->deviceIndependentSize() == size)
        return *ready;
    auto *made = new QPixmap(CloudMediaCard::coverImage(decoded, size, radius, viewport()->devicePixelRatioF()));
    // Copied before insert for the same reason as in _card: QCache may delete the new object as it
    // inserts it.
    const QPixmap result = *made;
    m_liveCovers.insert(decoded.cacheKey(), made);
    return result;
}

void CloudGridView::resizeEvent(QResizeEvent *event)
{
    // The anchor is taken before the base class and the layout helpers react to the new size, then
    // restored once the scroll range matches it.
    _rememberAnchor();
    QAbstractScrollArea::resizeEvent(event);
    _layoutChanged();
    _updateScrollRange();
    _restoreAnchor();
    _updateWanted();
}

// The deltas are ignored: the whole viewport is repainted rather than scrolled, and the thumbnail
// request follows the new position.
void CloudGridView::scrollContentsBy(int, int)
{
    _updateWanted();
    viewport()->update();
}

void CloudGridView::_rememberAnchor()
{
    m_anchorIdentity.clear();
    const auto [first, last] = visibleRows();
    if (first < 0)
        return;
    // The first entry whose top is on screen, or the first partly shown one.
    int row = first;
    // The walk goes down one grid row at a time while the cell is cut off at the top, but never
    // past the last visible grid row. If every visible row is cut off, the anchor stays at a
    // partly shown cell.
    while (row <= last && cellRect(row).top() < 0 && row + m_columns <= last)
        row += m_columns;
    m_anchorIdentity = m_model->facts(row).identity;
    m_anchorRow = row;
    // This is the cell's top in viewport coordinates, negative for a partly shown cell, and it is
    // kept so the same offset can be put back.
    m_anchorOffset = cellRect(row).top();
}

void CloudGridView::_restoreAnchor()
{
    if (m_anchorIdentity.isEmpty())
        return;
    // The old row serves as the starting point of an outward search, so an entry that moved only a
    // little is found quickly.
    const int row = m_model->rowNear(m_anchorIdentity, m_anchorRow);
    m_anchorIdentity.clear();
    if (row < 0)
        return;
    const double top = _rowTop(row / m_columns);
    // The entry's top is put back at the same viewport offset. setValue clamps to the range, which
    // is why callers update the range before this runs.
    verticalScrollBar()->setValue(int(std::lround(top - m_anchorOffset)));
}

void CloudGridView::_setHover(int row)
{
    if (row == m_hoverRow)
        return;
    // The row being left fades from its current progress, so a quick move in and out does not jump
    // to full before fading.
    if (m_hoverRow >= 0) {
        m_leaveRow = m_hoverRow;
        m_hoverOut.stop();
        m_hoverOut.setStartValue(hoverProgress(m_hoverRow));
        m_hoverOut.setEndValue(0.0);
        m_hoverOut.start();
    }
    m_hoverRow = row;
    m_hoverIn.stop();
    if (row >= 0)
        m_hoverIn.start();
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

void CloudGridView::mouseMoveEvent(QMouseEvent *event)
{
    _setHover(rowAt(event->position().toPoint()));
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CloudGridView::mousePressEvent(QMouseEvent *event)
{
    // Only a left press on a cell is remembered; any other press clears it.
    m_pressRow = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    if (m_pressRow >= 0) {
        // A click moves the focus without showing the ring; the next arrow key shows the ring on
        // this cell.
        m_focusRow = m_pressRow;
        m_focusShown = false;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CloudGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    const int pressed = m_pressRow;
    m_pressRow = -1;
    // Activation needs both press and release on the same cell, so dragging off a card cancels the
    // click.
    if (row >= 0 && row == pressed)
        emit cardActivated(row);
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CloudGridView::leaveEvent(QEvent *event)
{
    _setHover(-1);
    QAbstractScrollArea::leaveEvent(event);
}

bool CloudGridView::viewportEvent(QEvent *event)
{
    // The pointer can leave the viewport, for example onto the scroll bar, without leaving the
    // widget, so hover is cleared here as well.
    if (event->type() == QEvent::Leave)
        _setHover(-1);
    return QAbstractScrollArea::viewportEvent(event);
}

void CloudGridView::ensureVisible(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QRectF cell = cellRect(row);
    QScrollBar *bar = verticalScrollBar();
    // A cell cut off at the top is scrolled down to sit kTopPadding below the top edge, and one
    // cut off at the bottom sits kBottomPadding above the bottom edge. A cell already fully shown
    // leaves the scroll value as it is.
    if (cell.top() < 0)
        bar->setValue(bar->value() + int(std::floor(cell.top())) - kTopPadding);
    else if (cell.bottom() > viewport()->height())
        bar->setValue(bar->value() + int(std::ceil(cell.bottom() - viewport()->height())) + kBottomPadding);
}

void CloudGridView::keyPressEvent(QKeyEvent *event)
{
    const int count = m_model->rowCount();
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // With no focus yet, navigation starts from the first visible row.
    int row = m_focusRow < 0 ? visibleRows().first : m_focusRow;
    switch (event->key()) {
    case Qt::Key_Left:
        row = m_focusShown ? row - 1 : row;
        break;
    case Qt::Key_Right:
        row = m_focusShown ? row + 1 : row;
        break;
    case Qt::Key_Up:
        row = m_focusShown ? row - m_columns : row;
        break;
    case Qt::Key_Down:
        row = m_focusShown ? row + m_columns : row;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter activates only while the ring is shown, so it cannot act on a focus the user
        // cannot see.
        if (m_focusShown && m_focusRow >= 0)
            emit cardActivated(m_focusRow);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The first arrow shows the ring where it is; later ones move it within the list.
    m_focusRow = std::clamp(row, 0, count - 1);
    m_focusShown = true;
    ensureVisible(m_focusRow);
    viewport()->update();
}
