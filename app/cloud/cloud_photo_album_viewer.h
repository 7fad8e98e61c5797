#pragma once

#include "cloud/cloud_media_item.h"
#include "cloud/cloud_swipe_recognizer.h"

#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class CloudNetworkImage;
class CloudPhotoSideArrow;
class QLabel;
#include <QNetworkAccessManager>

// The photos of the preview one at a time as an endless loop. Two or more photos sit on a pager over
// a virtual page number (page p shows photo p mod n) of which only the shown page and its neighbours
// exist as widgets; a horizontal drag (mouse, or touch and pen through Qt's mouse events), a
// horizontal wheel or trackpad movement and the two side arrows move to the neighbouring photo, and
// a badge shows the position.
class CloudPhotoAlbumViewer : public QWidget
{
    Q_OBJECT

public:
    using UrlFor = std::function<QString(const CloudMediaItem &photo)>;
    // The photo at a position of the loop (positions 0 .. count - 1).
    using PhotoAt = std::function<CloudMediaItem(int index)>;

    static constexpr int kArrowInset = 18;
    static constexpr int kArrowHideMilliseconds = 1600;
    // Horizontal distance a press must travel (more than vertically) before it drags the pager.
    static constexpr int kDragSlop = 8;

    static QString noPhotosText() { return QStringLiteral("사진이 없어요."); }

    CloudPhotoAlbumViewer(QList<CloudMediaItem> photos, int initialIndex, UrlFor urlFor,
                          QNetworkAccessManager *network, QWidget *parent = nullptr);
    // The photos read on demand (a long library is never copied whole; only shown pages ask).
    CloudPhotoAlbumViewer(int photoCount, PhotoAt photoAt, int initialIndex, UrlFor urlFor, QNetworkAccessManager *network,
                          QWidget *parent = nullptr);
    ~CloudPhotoAlbumViewer() override;

    // Where pages look for bytes fetched ahead before they fetch their own.
    void setPrefetched(std::function<QByteArray(const QString &url)> prefetched);
    // The clock of the wheel throttle (tests pass their own).
    void setClock(CloudGestureClock clock);

    int count() const { return m_count; }
    CloudMediaItem photoAt(int index) const { return m_photoAt(index); }
    int currentIndex() const { return m_index; }
    int initialPage() const { return m_initialPage; }
    // The pager's fractional page (the initial page before any move).
    double pagePosition() const { return m_position; }
    // "i / n"; empty below two photos.
    QString badgeText() const;
    bool sideArrowsShown() const { return m_arrowsShown; }
    bool isMoving() const { return m_move.state() == QVariantAnimation::Running; }
    // Pages that exist as widgets now, ascending.
    QList<int> livePages() const { return m_pages.keys(); }
    CloudNetworkImage *imageOfPage(int page) const { return m_pages.value(page); }
    CloudNetworkImage *singleImage() const { return m_single; }
    CloudPhotoSideArrow *leftArrow() const { return m_left; }
    CloudPhotoSideArrow *rightArrow() const { return m_right; }

    void _moveBy(int step);
    void _showSideArrowsTemporarily();
    void _scheduleSideArrowHide();
    // True (and remembers now) when no wheel or trackpad move happened within the throttle time.
    bool _allowTrackpadMove();

signals:
    void currentIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void _setPosition(double position);
    void _syncPages();
    void _layoutPages();
    void _layoutOverlay();
    void _animateTo(double page);
    void _setArrowsShown(bool shown);

    int m_count;
    PhotoAt m_photoAt;
    UrlFor m_urlFor;
    std::function<QByteArray(const QString &url)> m_prefetched;
    QPointer<QNetworkAccessManager> m_network;
    CloudAlbumWheelRecognizer m_wheel;

    int m_index = 0;
    int m_initialPage = 0;
    double m_position = 0;
    int m_shownPage = 0;
    QMap<int, CloudNetworkImage *> m_pages;
    CloudNetworkImage *m_single = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_badge = nullptr;
    CloudPhotoSideArrow *m_left = nullptr;
    CloudPhotoSideArrow *m_right = nullptr;
    bool m_arrowsShown = true;
    QTimer m_arrowHide;
    QVariantAnimation m_move;

    // A press that may become a drag: where it started, whether it drags, the page it started on.
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    double m_pressPage = 0;
};
