/*
 * Shows a long list of entry cards as one scrolling strip, with no widget per entry. The active
 * scroll bar's value is the offset along the rail, and card i starts at i * step() - offset. This
 * makes hit testing, the visible range and scroll targets plain arithmetic. The range must be
 * refreshed before any target offset is computed, because targets are clamped to the bar maximum.
 * Each scroll, resize, new entry list or hold release recomputes which thumbnail keys the cache
 * should fetch, and cache signals repaint the viewport. Wheel input and an eased animation both
 * move the same bar.
 */
#include "cloud/cloud_preview_rail.h"

#include "cloud/cloud_preview_rail_card.h"
#include "cloud/cloud_thumbnail_cache.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

CloudPreviewRail::CloudPreviewRail(CloudThumbnailCache *cache, CloudThumbnailCache *shared, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_cache(cache)
    , m_shared(shared)
{
    setObjectName(QStringLiteral("cloudPreviewRail"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The wheel and the current card move the rail; bars would only take room from the cards.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll.setDuration(CloudPreviewRules::kRailScrollMs);
    m_scroll.setEasingCurve(QEasingCurve::OutQuad);
    // The animation only sets the bar value. scrollContentsBy then repaints and refreshes the
    // wanted thumbnails.
    connect(&m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _bar()->setValue(value.toInt()); });
    // An arriving or failed thumbnail repaints the viewport, so cards swap between placeholder and
    // image.
    connect(m_cache, &CloudThumbnailCache::thumbnailReady, viewport(), qOverload<>(&QWidget::update));
    connect(m_cache, &CloudThumbnailCache::thumbnailFailed, viewport(), qOverload<>(&QWidget::update));
}

void CloudPreviewRail::setEntries(const QList<CloudMediaEntry> &entries)
{
    m_entries = entries;
    // Hover and press indices may point past the new list, so they are cleared. The current index
    // is kept until the owner sets it.
    m_hover = m_press = -1;
    _updateRange();
    _updateWanted();
    viewport()->update();
}

void CloudPreviewRail::setOrientation(Qt::Orientation orientation)
{
    if (orientation == m_orientation)
        return;
    // The active bar switches axis, so the current card is remembered and brought back into place
    // on the new axis.
    const int keep = m_current;
    m_orientation = orientation;
    stopScrolling();
    // Both bars are zeroed, because an offset measured along the old axis means nothing on the new
    // one.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    _updateRange();
    if (keep >= 0)
        scrollToIndex(keep, true);
    viewport()->update();
}

void CloudPreviewRail::setCurrentIndex(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    viewport()->update();
}

QScrollBar *CloudPreviewRail::_bar() const
{
    return m_orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
}

int CloudPreviewRail::_viewportLength() const
{
    return m_orientation == Qt::Vertical ? viewport()->height() : viewport()->width();
}

CloudPreviewRules::RailOrientation CloudPreviewRail::_rule() const
{
    return m_orientation == Qt::Vertical ? CloudPreviewRules::RailOrientation::Vertical
                                         : CloudPreviewRules::RailOrientation::Horizontal;
}

int CloudPreviewRail::cardLength() const
{
    return CloudPreviewRules::railCardLength(_rule());
}

int CloudPreviewRail::step() const
{
    return CloudPreviewRules::railStep(_rule());
}

int CloudPreviewRail::offset() const
{
    return _bar()->value();
}

void CloudPreviewRail::_updateRange()
{
    // Spacing sits only between cards, so the trailing one is subtracted. For example, 3 cards
    // with a step of 108 and spacing 8 give 316. qint64 keeps the product from overflowing for
    // very long lists.
    const qint64 content = m_entries.isEmpty() ? 0 : qint64(m_entries.size()) * step() - CloudPreviewRules::kRailCardSpacing;
    // A list shorter than the viewport gets a maximum of 0, so it cannot scroll. The upper clamp
    // keeps the value in the bar's int range.
    const int maximum = int(std::clamp<qint64>(content - _viewportLength(), 0, INT_MAX));
    QScrollBar *bar = _bar();
    bar->setRange(0, maximum);
    bar->setPageStep(_viewportLength());
    // One single step of the bar is a third of a card step.
    bar->setSingleStep(step() / 3);
    QScrollBar *other = m_orientation == Qt::Vertical ? horizontalScrollBar() : verticalScrollBar();
    // The unused axis gets an empty range, so its bar cannot move the content.
    other->setRange(0, 0);
}

QRectF CloudPreviewRail::cardRect(int index) const
{
    // Computed in double so large index * step values do not overflow int.
    const double start = double(index) * step() - offset();
    if (m_orientation == Qt::Vertical)
        return QRectF(0, start, viewport()->width(), cardLength());
    return QRectF(start, 0, cardLength(), viewport()->height());
}

int CloudPreviewRail::indexAt(const QPoint &viewportPos) const
{
    // The distance along the rail is the pointer position plus the scroll offset.
    const int along = (m_orientation == Qt::Vertical ? viewportPos.y() : viewportPos.x()) + offset();
    if (along < 0 || !viewport()->rect().contains(viewportPos))
        return -1;
    const int index = along / step();
    // A remainder past cardLength falls in the gap between cards. For example, with step 108 and
    // length 100, along = 210 gives index 1 and remainder 102, which is in the gap, so -1 is
    // returned.
    if (index >= count() || along - index * step() >= cardLength())
        return -1;
    return index;
}

std::pair<int, int> CloudPreviewRail::visibleRange() const
{
    if (m_entries.isEmpty() || _viewportLength() <= 0)
        return {-1, -1};
    // The first card is the one whose slot holds the offset. The last is the one holding the
    // viewport's final pixel. Both are clamped, because the viewport can extend past the content.
    const int first = std::clamp(offset() / step(), 0, count() - 1);
    const int last = std::clamp((offset() + _viewportLength() - 1) / step(), 0, count() - 1);
    return {first, last};
}

int CloudPreviewRail::offsetFor(int index) const
{
    // The rules compute the offset in double. It is rounded here to the bar's integer value.
    return int(std::lround(CloudPreviewRules::railScrollOffset(index, _rule(), _viewportLength(), _bar()->maximum())));
}

void CloudPreviewRail::scrollToIndex(int index, bool jump)
{
    if (index < 0 || index >= count())
        return;
    // The range is refreshed first, so the target is clamped against the current maximum after any
    // size or list change.
    _updateRange();
    const int target = offsetFor(index);
    m_scroll.stop();
    // A jump, or a target already reached, sets the bar directly and runs no animation.
    if (jump || target == offset()) {
        _bar()->setValue(target);
        return;
    }
    m_scroll.setStartValue(offset());
    m_scroll.setEndValue(target);
    m_scroll.start();
}

void CloudPreviewRail::stopScrolling()
{
    m_scroll.stop();
}

void CloudPreviewRail::setThumbnailsHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    _updateWanted();
}

void CloudPreviewRail::_updateWanted()
{
    // Fetches already running go on; nothing new starts.
    if (m_held)
        return;
    const auto [first, last] = visibleRange();
    if (first < 0) {
        // With no card in view, the cache is told that nothing is wanted.
        m_cache->setWanted({});
        return;
    }
    QStringList keys;
    const auto want = [&](int index) {
        const Thumbnail thumbnail(m_entries.at(index).cover());
        // Covers the shared cache already holds are not requested. paintEvent draws those from the
        // shared cache.
        if (m_shared && m_shared->contains(thumbnail.primaryKey()))
            return;
        const QString key = thumbnail.currentKey(*m_cache);
        if (!key.isEmpty())
            keys.append(key);
    };
    // Keys are listed for visible cards first, then up to kPrepareCards after them, then up to
    // kPrepareCards before them, nearest first. For example, with cards 10–14 visible out of 16,
    // card 15 is added, then 9 down to 6.
    for (int index = first; index <= last; ++index)
        want(index);
    for (int index = last + 1; index <= std::min(count() - 1, last + kPrepareCards); ++index)
        want(index);
    for (int index = first - 1; index >= std::max(0, first - kPrepareCards); --index)
        want(index);
    m_cache->setWanted(keys);
}

void CloudPreviewRail::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const auto [first, last] = visibleRange();
    if (first < 0)
        return;
    const bool vertical = m_orientation == Qt::Vertical;
    for (int index = first; index <= last; ++index) {
        const CloudMediaEntry &entry = m_entries.at(index);
        const CloudPreviewRailCard::Facts facts = CloudPreviewRailCard::factsFor(entry);
        QPixmap pixmap;
        // The shared cache is checked first, as in _updateWanted. Otherwise the rail's own cache
        // resolves the cover, and a null pixmap paints as a placeholder.
        if (m_shared && m_shared->contains(facts.thumbnail.primaryKey()))
            pixmap = m_shared->pixmap(facts.thumbnail.primaryKey());
        else
            pixmap = facts.thumbnail.resolve(*m_cache).pixmap;
        CloudPreviewRailCard::paint(painter, cardRect(index), facts, pixmap, vertical, index == m_current,
                                    index == m_hover);
    }
}

void CloudPreviewRail::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport length changes the scroll maximum and the set of visible cards.
    _updateRange();
    _updateWanted();
}

// QAbstractScrollArea calls this on every bar value change. Nothing is moved; the cards are
// recomputed from the offset at paint time.
void CloudPreviewRail::scrollContentsBy(int, int)
{
    _updateWanted();
    viewport()->update();
}

void CloudPreviewRail::mousePressEvent(QMouseEvent *event)
{
    // Only a left press records a card. Any other button clears the press.
    m_press = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    QAbstractScrollArea::mousePressEvent(event);
}

void CloudPreviewRail::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    const int pressed = m_press;
    m_press = -1;
    // A tap counts only when press and release land on the same card, so dragging off a card
    // cancels it.
    if (index >= 0 && index == pressed)
        emit cardTapped(index);
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CloudPreviewRail::mouseMoveEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    if (index != m_hover) {
        m_hover = index;
        // The hand cursor shows over cards, and the arrow shows over gaps and empty space.
        viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CloudPreviewRail::leaveEvent(QEvent *event)
{
    // Leaving the viewport clears the hover highlight.
    m_hover = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void CloudPreviewRail::wheelEvent(QWheelEvent *event)
{
    // A vertical wheel scrolls the horizontal rail too.
    m_scroll.stop();
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Pixel deltas (trackpads) are used as is. Angle deltas come in eighths of a degree, 120 per
    // notch, so one notch moves one card step. Either way, the larger of the two axis components
    // wins.
    const int dominant = !pixels.isNull() ? (std::abs(pixels.y()) >= std::abs(pixels.x()) ? pixels.y() : pixels.x())
                                          : (std::abs(angle.y()) >= std::abs(angle.x()) ? angle.y() : angle.x()) * step() / 120;
    // Subtracting makes a downward wheel (a negative delta) raise the offset. setValue clamps to
    // the bar range.
    _bar()->setValue(_bar()->value() - dominant);
    event->accept();
}
