#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>

class CloudGridModel;
class CloudThumbnailCache;

// The library grid: a virtual view over CloudGridModel that paints only the cells on screen.
// Thumbnails are asked for the cells on screen first, then those within kPrepareMargin beyond;
// the rest are dropped from the thumbnail queue. A model reset keeps the first visible entry in
// place (by identity).
class CloudGridView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kPrepareMargin = 500;
    static constexpr int kTopPadding = 4;
    static constexpr int kBottomPadding = 16;
    static constexpr qint64 kCoverByteLimit = 32LL * 1024 * 1024;

    explicit CloudGridView(CloudGridModel *model, CloudThumbnailCache *cache, QWidget *parent = nullptr);

    // Columns, spacing between cells (both directions), cell width : height, compact cards.
    void setLayoutMode(int columns, int spacing, double aspectRatio, bool compact);
    int columns() const { return m_columns; }
    bool compact() const { return m_compact; }

    CloudGridModel *model() const { return m_model; }
    CloudThumbnailCache *cache() const { return m_cache; }

    // Cell geometry in viewport coordinates (without the hover rise).
    QRectF cellRect(int row) const;
    int rowAt(const QPoint &viewportPos) const;
    // First and last row (inclusive) with a cell inside the viewport; -1, -1 when none.
    std::pair<int, int> visibleRows() const;
    // Rows whose thumbnails are being prepared: the viewport and kPrepareMargin either side.
    std::pair<int, int> preparedRows() const;
    int hoveredRow() const { return m_hoverRow; }
    int focusedRow() const { return m_focusRow; }
    qreal hoverProgress(int row) const;
    // The thumbnail keys last handed to the cache, in order.
    const QStringList &wantedKeys() const { return m_wanted; }
    // Scrolls so that `row` is fully shown.
    void ensureVisible(int row);

signals:
    void cardActivated(int entryIndex);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    double _cellWidth() const;
    double _cellHeight() const;
    double _rowTop(int gridRow) const;
    double _contentHeight() const;
    void _updateScrollRange();
    void _updateWanted();
    void _setHover(int row);
    void _rememberAnchor();
    void _restoreAnchor();
    QPixmap _cover(const QPixmap &decoded, const QSizeF &size, qreal radius);

    CloudGridModel *m_model;
    CloudThumbnailCache *m_cache;
    int m_columns = 5;
    int m_spacing = 6;
    double m_aspect = 1.12;
    bool m_compact = false;

    int m_hoverRow = -1;
    int m_leaveRow = -1;
    int m_pressRow = -1;
    int m_focusRow = -1;
    bool m_focusShown = false;
    QVariantAnimation m_hoverIn;
    QVariantAnimation m_hoverOut;

    QString m_anchorIdentity;
    double m_anchorOffset = 0;
    int m_anchorRow = -1;
    // Per entry identity, the key whose image the cell showed last (kept while a new key loads).
    QHash<QString, QString> m_shownKey;
    // Thumbnails made ready for the current cell size (see CloudMediaCard::coverImage), by the
    // decoded image's cache key; bounded by their bytes and emptied when the cell size changes.
    QCache<qint64, QPixmap> m_covers;
    QSizeF m_coverSize;
    QStringList m_wanted;
};
