/*
 * A QLayout that puts items in rows by their size hints. One private pass, _layout, splits the
 * items into rows against the available width. heightForWidth runs it without moving anything,
 * only to learn the height. setGeometry runs it again to place each item at its hint size, centred
 * vertically in its row. The layout owns its items and deletes them when it is destroyed.
 */
#include "cloud/cloud_flow_layout.h"

#include <QWidget>

#include <algorithm>

CloudFlowLayout::CloudFlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_hSpacing(horizontalSpacing)
    , m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

CloudFlowLayout::~CloudFlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void CloudFlowLayout::setRowAlignment(Qt::Alignment alignment)
{
    if (alignment == m_rowAlignment)
        return;
    m_rowAlignment = alignment;
    invalidate();
}

void CloudFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *CloudFlowLayout::takeAt(int index)
{
    // Out-of-range indexes return null, as QLayout callers expect when they loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int CloudFlowLayout::heightForWidth(int width) const
{
    return _layout(QRect(0, 0, width, 0), false);
}

QSize CloudFlowLayout::minimumSize() const
{
    // The minimum is the largest single item, since any item can stand alone on its own row.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize CloudFlowLayout::sizeHint() const
{
    // One row of everything.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Spacing goes only between items: hints 40 and 60 at spacing 8 give 108.
        width += (width > 0 ? m_hSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void CloudFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _layout(rect, true);
}

int CloudFlowLayout::_layout(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QList<QLayoutItem *>> rows(1);
    QList<int> rowWidths{0};
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int width = item->sizeHint().width();
        int &used = rowWidths.last();
        // A row's first item is always kept, even when it is wider than the area, so an oversized
        // item fills a row of its own instead of leaving an empty row.
        if (!rows.last().isEmpty() && used + m_hSpacing + width > area.width()) {
            rows.append(QList<QLayoutItem *>());
            rowWidths.append(0);
        }
        rowWidths.last() += (rows.last().isEmpty() ? 0 : m_hSpacing) + width;
        rows.last().append(item);
    }
    int y = area.top();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows.at(r).isEmpty())
            continue;
        int rowHeight = 0;
        for (const QLayoutItem *item : rows.at(r))
            rowHeight = std::max(rowHeight, item->sizeHint().height());
        int x = area.left();
        if (m_rowAlignment & Qt::AlignRight)
            x = area.left() + std::max(0, area.width() - rowWidths.at(r));
        if (apply) {
            for (QLayoutItem *item : rows.at(r)) {
                const QSize hint = item->sizeHint();
                item->setGeometry(QRect(QPoint(x, y + (rowHeight - hint.height()) / 2), hint));
                x += hint.width() + m_hSpacing;
            }
        }
        y += rowHeight + m_vSpacing;
    }
    // The trailing spacing after the last row is taken off. For rows of 30 and 20 at spacing 8, y
    // advances 38 + 28 = 66, and 66 - 8 gives 58. With no visible items y never moves, and the
    // height is 0.
    const int height = y - area.top() - (y > area.top() ? m_vSpacing : 0);
    const QMargins margins = contentsMargins();
    return height + margins.top() + margins.bottom();
}
