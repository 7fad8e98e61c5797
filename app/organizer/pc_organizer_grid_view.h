#pragma once

#include <utility>

#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTimer>

class PcOrganizerGridModel;

// The organizer's tile grid: a light item view that lays the model's rows out in columns and has
// its delegate paint only the rows in view. Columns: the fewest whose tile width
// (W - 12 * (c - 1)) / c is at most 184 (W from 900) or 150 (below); tile height = width / 1.02.
// A click on a tile's toggle asks to toggle it, a click elsewhere on the tile to preview it.
class PcOrganizerGridView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int kGap = 12;
    static constexpr int kPadding = 16;
    static constexpr int kWideFrom = 900;
    static constexpr int kWideMaxTile = 184;
    static constexpr int kNarrowMaxTile = 150;
    static constexpr double kAspect = 1.02;

    explicit PcOrganizerGridView(QWidget *parent = nullptr);

    // The grid's rules for a grid width W.
    static int columnsFor(int width);
    static QSize tileSizeFor(int width);

    int columns() const { return m_columns; }
    QSize tileSize() const { return m_tile; }
    // The row under the pointer (-1 none).
    int hoveredRow() const { return m_hoveredRow.isValid() ? m_hoveredRow.row() : -1; }
    // Paths of the rows in view (and one row beyond), in row order.
    QStringList onScreenPaths() const;
    // Repaints the tiles in view that show this thumbnail file (its picture has just been decoded).
    void repaintThumbnail(const QString &thumbnail);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

signals:
    void toggleRequested(const QString &path);
    void previewRequested(const QString &path);
    // The rows in view changed (debounced).
    void onScreenPathsChanged(const QStringList &paths);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override;
    void reset() override;

private:
    QRect _cellRect(int row) const; // in content coordinates
    void _relayout();
    // First and last row with a tile (or its lift) in the viewport; last < first when none.
    std::pair<int, int> _paintedRows() const;
    // Repaints the tiles of rows first..last that lie in view, and nothing else.
    void _repaintRows(int first, int last);
    void _setHovered(const QModelIndex &index);
    void _scheduleOnScreen();

    int m_columns = 1;
    QSize m_tile{150, 147};
    QPersistentModelIndex m_hoveredRow;
    QPersistentModelIndex m_pressed;
    QTimer m_onScreenTimer;
    QStringList m_lastOnScreen;
};
