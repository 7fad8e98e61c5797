#pragma once

#include "cloud/cloud_media_card.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

class CloudGridModel;
class CloudThumbnailCache;

// The library grid: a virtual view over CloudGridModel that paints only the cells on screen.
// Thumbnails are asked for the cells on screen first, then those within kPrepareMargin beyond;
// the rest are dropped from the thumbnail queue. A model reset keeps the first visible entry in
// place (by identity).
// A card at rest (not hovered, no focus ring) is drawn once into a pixmap of its cell and then only
// blitted, so a scroll frame costs a copy per cell; cards around the screen are drawn ahead while
// the event loop is idle. At most kCardSlack times the cards of the prepared rows are kept.
class CloudGridView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kPrepareMargin = 500;
    static constexpr int kTopPadding = 4;
    static constexpr int kBottomPadding = 16;
    // Drawn cards kept, in multiples of the cards in the prepared rows (the viewport and
    // kPrepareMargin either side).
    static constexpr double kCardSlack = 1.25;
    // Covers kept for cards drawn live (hovered, focused).
    static constexpr int kLiveCovers = 4;
    // Time the idle drawing of cards may take in one turn of the event loop, and a paint in all.
    static constexpr int kDrawAheadMs = 4;
    static constexpr int kPaintDrawMs = 8;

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
    // Drawn cards held now and at most (tests and benchmarks read them).
    int cardCount() const { return int(m_cards.count()); }
    int cardLimit() const { return int(m_cards.maxCost()); }
    // Whether the card of `row` is drawn and up to date for what it shows now.
    bool hasCard(int row) const;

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
    void _layoutChanged();
    struct Shown
    {
        Thumbnail::Resolved image;
        const CloudMediaCard::Facts *facts = nullptr;
    };
    // What the cell of `row` shows now (remembers the key of an image shown).
    Shown _shown(int row);
    // The drawn card of `row` for `shown`, drawn now when missing or out of date.
    QPixmap _card(int row, const Shown &shown, const CloudMediaCard::Style &style);
    bool _cardCurrent(int row, const Shown &shown) const;
    // Draws a few cards around the screen whose thumbnails are there (the idle timer's work).
    void _drawAhead();
    QPixmap _liveCover(const QPixmap &decoded, const QSizeF &size, qreal radius);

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
    // A card drawn at rest, by entry identity, with what it was drawn from: the facts, the decoded
    // image's cache key (0 for the placeholder), the selection and the sub-pixel offset of its cell.
    struct DrawnCard
    {
        QPixmap pixmap;
        CloudMediaCard::Facts facts;
        qint64 imageKey = 0;
        bool selected = false;
        QPointF offset;
    };
    // Bounded by count (all cards have the cell's size); emptied when the cell size, the density or
    // the pixel ratio changes.
    QCache<QString, DrawnCard> m_cards;
    QSizeF m_cardSize;
    bool m_cardCompact = false;
    qreal m_cardRatio = 1;
    QTimer m_drawAhead;
    // Covers of live-drawn cards, by the decoded image's cache key.
    QCache<qint64, QPixmap> m_liveCovers;
    QStringList m_wanted;
};
