#pragma once

#include "cloud/cloud_media_entry.h"
#include "cloud/cloud_preview_rules.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>

class CloudThumbnailCache;

// The preview's list of every entry for quick jumps: a virtual view that paints only the cards in
// view (CloudPreviewRailCard), so a library of tens of thousands of entries opens as fast as a short
// one. Cards sit at fixed steps, so any card's place is known without building it.
class CloudPreviewRail : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Cards beyond the viewport whose thumbnails are fetched ahead, on each side.
    static constexpr int kPrepareCards = 4;

    // `cache` holds the rail's thumbnails; `shared` (may be null) is looked up first, so images the
    // library grid decoded already show at once.
    CloudPreviewRail(CloudThumbnailCache *cache, CloudThumbnailCache *shared, QWidget *parent = nullptr);

    void setEntries(const QList<CloudMediaEntry> &entries);
    void setOrientation(Qt::Orientation orientation);
    Qt::Orientation orientation() const { return m_orientation; }
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    int count() const { return int(m_entries.size()); }
    CloudThumbnailCache *thumbnails() const { return m_cache; }

    // Step between card starts and a card's length along the rail.
    int step() const;
    int cardLength() const;
    // A card's rect in viewport coordinates; the card under a viewport point or -1.
    QRectF cardRect(int index) const;
    int indexAt(const QPoint &viewportPos) const;
    // First and last card (inclusive) inside the viewport; -1, -1 when none.
    std::pair<int, int> visibleRange() const;
    // The scroll offset that puts `index` at the alignment point, within the scroll range.
    int offsetFor(int index) const;
    int offset() const;
    // Brings `index` to the alignment point at once (`jump`) or over kScrollMilliseconds.
    void scrollToIndex(int index, bool jump);
    bool isScrolling() const { return m_scroll.state() == QVariantAnimation::Running; }
    void stopScrolling();
    // While held, no new thumbnail fetch starts (cards already decoded still paint); releasing asks
    // for the cards in view.
    void setThumbnailsHeld(bool held);
    bool thumbnailsHeld() const { return m_held; }

signals:
    void cardTapped(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    CloudPreviewRules::RailOrientation _rule() const;
    QScrollBar *_bar() const;
    int _viewportLength() const;
    void _updateRange();
    void _updateWanted();

    CloudThumbnailCache *m_cache;
    QPointer<CloudThumbnailCache> m_shared;
    QList<CloudMediaEntry> m_entries;
    Qt::Orientation m_orientation = Qt::Vertical;
    int m_current = -1;
    int m_hover = -1;
    int m_press = -1;
    bool m_held = false;
    QVariantAnimation m_scroll;
};
