/*
 * Shows photos one at a time on an endless horizontal pager. A fractional page position m_position
 * maps each page to a photo index through CloudPreviewRules, and only the pages around that
 * position exist as image widgets, which _syncPages creates and deletes. Drags, wheel steps and
 * arrow clicks all end in _setPosition, either directly while dragging or through the m_move
 * animation. When the rounded page changes, that updates the current index, the badge and the
 * arrows. Zero photos show only a text label and one photo shows a single image; most methods
 * return early below two photos.
 */
#include "cloud/cloud_photo_album_viewer.h"

#include "cloud/cloud_network_image.h"
#include "cloud/cloud_photo_side_arrow.h"
#include "cloud/cloud_preview_rules.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

// Wraps the list in a PhotoAt lambda that owns a copy of it, so the other constructor does all the
// work.
CloudPhotoAlbumViewer::CloudPhotoAlbumViewer(QList<CloudMediaItem> photos, int initialIndex, UrlFor urlFor,
                                             QNetworkAccessManager *network, QWidget *parent)
    : CloudPhotoAlbumViewer(
          int(photos.size()), [photos](int index) { return photos.at(index); }, initialIndex, std::move(urlFor), network,
          parent)
{
}

// A negative photo count is treated as zero.
CloudPhotoAlbumViewer::CloudPhotoAlbumViewer(int photoCount, PhotoAt photoAt, int initialIndex, UrlFor urlFor,
                                             QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent)
    , m_count(std::max(0, photoCount))
    , m_photoAt(std::move(photoAt))
    , m_urlFor(std::move(urlFor))
    , m_network(network)
{
    setObjectName(QStringLiteral("cloudPhotoAlbumViewer"));
    // The black Window palette is what shows behind and between the moving pages.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    const int n = count();
    // With no photos only the label is made. The badge, arrows and pages stay null and the timers
    // are never started, so later count() and null checks skip them.
    if (n == 0) {
        m_empty = new QLabel(noPhotosText(), this);
        m_empty->setObjectName(QStringLiteral("cloudPhotoAlbumEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.78); font-size: 14px;"));
        return;
    }
    // A single photo gets one image filling the widget, with no pager. m_index stays 0 and mouse
    // tracking stays off.
    if (n == 1) {
        m_single = new CloudNetworkImage(m_network, this);
        m_single->setUrl(m_urlFor(m_photoAt(0)));
        return;
    }

    // An out-of-range initial index is clamped, so 9 with 4 photos becomes 3. The starting page
    // comes from CloudPreviewRules and need not equal the index.
    m_index = std::clamp(initialIndex, 0, n - 1);
    m_initialPage = CloudPreviewRules::firstAlbumPage(n, m_index);
    m_position = m_initialPage;
    m_shownPage = m_initialPage;
    // Tracking lets plain hovering movements reveal the arrows in mouseMoveEvent.
    setMouseTracking(true);

    m_badge = new QLabel(badgeText(), this);
    m_badge->setObjectName(QStringLiteral("cloudPhotoAlbumBadge"));
    // The badge ignores the mouse, so a drag that starts over it still reaches the viewer.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.55); color: #FFFFFF; font-size: 12px;"
                                          " font-weight: 700; border-radius: 11px; padding: 3px 10px;"));
    m_left = new CloudPhotoSideArrow(CloudPhotoSideArrow::Side::left, this);
    m_right = new CloudPhotoSideArrow(CloudPhotoSideArrow::Side::right, this);
    connect(m_left, &CloudPhotoSideArrow::clicked, this, [this] { _moveBy(-1); });
    connect(m_right, &CloudPhotoSideArrow::clicked, this, [this] { _moveBy(1); });

    m_arrowHide.setSingleShot(true);
    m_arrowHide.setInterval(kArrowHideMilliseconds);
    connect(&m_arrowHide, &QTimer::timeout, this, [this] { _setArrowsShown(false); });

    m_move.setDuration(CloudPreviewRules::kPageMoveMs);
    m_move.setEasingCurve(QEasingCurve::OutCubic);
    // Every animation frame goes through _setPosition, just like a drag.
    connect(&m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { _setPosition(value.toDouble()); });

    // Pages must exist before the first layout places them.
    _syncPages();
    _layoutOverlay();
    // Untouched arrows go away after a while.
    _scheduleSideArrowHide();
}

CloudPhotoAlbumViewer::~CloudPhotoAlbumViewer()
{
    m_move.stop();
    m_arrowHide.stop();
}

// Stored first so that pages created later by _syncPages get it too, then passed to the single
// image and every live page.
void CloudPhotoAlbumViewer::setPrefetched(std::function<QByteArray(const QString &url)> prefetched)
{
    m_prefetched = std::move(prefetched);
    if (m_single)
        m_single->setPrefetched(m_prefetched);
    for (CloudNetworkImage *image : std::as_const(m_pages))
        image->setPrefetched(m_prefetched);
}

void CloudPhotoAlbumViewer::setClock(CloudGestureClock clock)
{
    // Replaces the whole recognizer, which drops any throttle state it held.
    m_wheel = CloudAlbumWheelRecognizer(std::move(clock));
}

QString CloudPhotoAlbumViewer::badgeText() const
{
    if (count() < 2)
        return {};
    return CloudPreviewRules::positionBadge(m_index, count());
}

void CloudPhotoAlbumViewer::_moveBy(int step)
{
    // Steps from the nearest whole page, so a step during an animation or after a partial drag
    // starts from where the pager nearly is. For example, position 4.6 with step 1 animates to 6.
    if (count() < 2 || step == 0)
        return;
    _showSideArrowsTemporarily();
    _animateTo(std::round(m_position) + step);
}

void CloudPhotoAlbumViewer::_animateTo(double page)
{
    // Stopping first makes the new animation start from the current fractional position, so
    // repeated clicks chain without a jump.
    m_move.stop();
    m_move.setStartValue(m_position);
    m_move.setEndValue(page);
    m_move.start();
}

void CloudPhotoAlbumViewer::_showSideArrowsTemporarily()
{
    if (count() < 2)
        return;
    // Restarting the timer each time keeps the arrows up for the full hide interval after the
    // latest activity.
    m_arrowHide.stop();
    _setArrowsShown(true);
    _scheduleSideArrowHide();
}

void CloudPhotoAlbumViewer::_scheduleSideArrowHide()
{
    if (count() < 2)
        return;
    m_arrowHide.start();
}

void CloudPhotoAlbumViewer::_setArrowsShown(bool shown)
{
    m_arrowsShown = shown;
    // Both arrows are created together, so checking one covers both.
    if (m_left) {
        m_left->setShown(shown);
        m_right->setShown(shown);
    }
}

bool CloudPhotoAlbumViewer::_allowTrackpadMove()
{
    return m_wheel._allowTrackpadMove();
}

void CloudPhotoAlbumViewer::_setPosition(double position)
{
    m_position = position;
    // Only a change of the rounded page updates the index, badge and signal. For example, dragging
    // from 3.0 to 3.4 stays on page 3, and crossing 3.5 makes it page 4.
    const int page = int(std::lround(position));
    if (page != m_shownPage) {
        m_shownPage = page;
        m_index = CloudPreviewRules::photoIndexForPage(page, count());
        if (m_badge) {
            m_badge->setText(badgeText());
            _layoutOverlay();
        }
        // A page change also re-shows the arrows, so they stay visible while the pager moves.
        _showSideArrowsTemporarily();
        emit currentIndexChanged(m_index);
    }
    // Runs on every position change, so pages follow even sub-page movement.
    _syncPages();
}

void CloudPhotoAlbumViewer::_syncPages()
{
    if (count() < 2)
        return;
    // The page in view, its two neighbours, and both pages a half-way position straddles.
    const int centre = int(std::lround(m_position));
    QList<int> wanted{centre - 1, centre, centre + 1};
    // For example, position 4.5 gives centre 5 and wanted pages 4, 5 and 6, while position -0.6
    // gives centre -1 and wanted pages -2, -1 and 0.
    const int low = int(std::floor(m_position));
    const int high = int(std::ceil(m_position));
    if (!wanted.contains(low))
        wanted.append(low);
    if (!wanted.contains(high))
        wanted.append(high);
    // Pages outside the wanted set are deleted outright, so only the wanted pages keep widgets.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (!wanted.contains(it.key())) {
            delete it.value();
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    const int n = count();
    for (const int page : std::as_const(wanted)) {
        if (m_pages.contains(page))
            continue;
        auto *image = new CloudNetworkImage(m_network, this);
        image->setObjectName(QStringLiteral("cloudPhotoPage"));
        image->setPrefetched(m_prefetched);
        // A new page maps its virtual page to a photo index and asks m_photoAt only at this point,
        // so photos are read one per created page.
        image->setUrl(m_urlFor(m_photoAt(CloudPreviewRules::photoIndexForPage(page, n))));
        // Children created after their parent is already visible stay hidden until shown
        // explicitly.
        image->show();
        m_pages.insert(page, image);
    }
    _layoutPages();
}

void CloudPhotoAlbumViewer::_layoutPages()
{
    const int w = width();
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        // Each page sits at its distance from the fractional position times the width. For
        // example, with width 400 and position 4.25, page 4 is at x -100 and page 5 at 300.
        const int x = int(std::lround((it.key() - m_position) * w));
        it.value()->setGeometry(x, 0, w, height());
        // Lowering keeps every page beneath the badge and the arrows.
        it.value()->lower();
    }
}

void CloudPhotoAlbumViewer::_layoutOverlay()
{
    if (m_badge) {
        m_badge->adjustSize();
        // The badge sits 14 px in from the top-right corner, re-measured for its current text.
        m_badge->move(width() - m_badge->width() - 14, 14);
        m_badge->raise();
    }
    if (m_left) {
        // The arrows are centred vertically and inset kArrowInset from each side.
        const int y = (height() - CloudPhotoSideArrow::kHeight) / 2;
        m_left->move(kArrowInset, y);
        m_right->move(width() - kArrowInset - CloudPhotoSideArrow::kWidth, y);
        m_left->raise();
        m_right->raise();
    }
}

void CloudPhotoAlbumViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_empty)
        m_empty->setGeometry(rect());
    if (m_single)
        m_single->setGeometry(rect());
    // With fewer than two photos m_pages is empty, so this does nothing.
    _layoutPages();
    _layoutOverlay();
}

void CloudPhotoAlbumViewer::enterEvent(QEnterEvent *event)
{
    _showSideArrowsTemporarily();
    QWidget::enterEvent(event);
}

void CloudPhotoAlbumViewer::leaveEvent(QEvent *event)
{
    // Leaving does not hide the arrows at once; they go when the timer fires.
    _scheduleSideArrowHide();
    QWidget::leaveEvent(event);
}

void CloudPhotoAlbumViewer::mousePressEvent(QMouseEvent *event)
{
    // Only a left press on a pager starts tracking; anything else goes to QWidget.
    if (count() < 2 || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position();
    m_pressPage = m_position;
}

void CloudPhotoAlbumViewer::mouseMoveEvent(QMouseEvent *event)
{
    // Hovering with no button held re-shows the arrows.
    if (count() >= 2 && event->buttons() == Qt::NoButton)
        _showSideArrowsTemporarily();
    if (!m_pressed || width() <= 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF delta = event->position() - m_pressPos;
    if (!m_dragging) {
        // A mostly vertical movement is the swipe controls' entry gesture, not a page drag.
        if (std::abs(delta.y()) > kDragSlop && std::abs(delta.y()) >= std::abs(delta.x())) {
            m_pressed = false;
            return;
        }
        // Movement within the slop does nothing yet.
        if (std::abs(delta.x()) <= kDragSlop)
            return;
        // When the drag starts, the animation stops and the press point and page are reset to the
        // current place, so the pager does not jump by the slop distance.
        m_dragging = true;
        m_move.stop();
        m_pressPage = m_position;
        m_pressPos = event->position();
        return;
    }
    // One full width equals one page, and dragging right lowers the position. For example, with
    // width 400, a 100 px drag left from page 3 gives 3.25.
    _setPosition(m_pressPage - delta.x() / width());
}

void CloudPhotoAlbumViewer::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    // A plain click with no drag ends here without moving.
    if (!m_dragging)
        return;
    m_dragging = false;
    // A drag over a fifth of the width turns the page that way; a shorter one springs back.
    const double moved = m_position - m_pressPage;
    // For example, a press at 3.0 dragged to 3.3 (moved 0.3) targets 4, while a move of 0.1
    // springs back to 3. A press at 3.4 during an animation moved -0.25 targets ceil(3.4) - 1 = 3.
    double target = std::round(m_pressPage);
    if (moved > 0.2)
        target = std::floor(m_pressPage) + 1;
    else if (moved < -0.2)
        target = std::ceil(m_pressPage) - 1;
    _animateTo(target);
}

void CloudPhotoAlbumViewer::wheelEvent(QWheelEvent *event)
{
    // Vertical turns are left to the swipe controls around the preview.
    const std::optional<int> step =
        count() >= 2 ? m_wheel.wheelEvent(event->phase(), event->pixelDelta(), event->angleDelta(), event->inverted()) : std::nullopt;
    if (!step) {
        event->ignore();
        return;
    }
    _moveBy(*step);
    event->accept();
}
