#include "ui/tavlo_video_frame_view.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

// Frames converted on a delivering thread wait here for the UI thread. `generation` changes with
// every sink change and on destruction, so a conversion finishing late for an old sink is dropped.
struct TavloVideoFrameView::Delivery
{
    QMutex mutex;
    TavloVideoFrameView *view = nullptr; // null once the view is gone
    quint64 generation = 0;
    QImage image;
    qint64 startTime = -1;
    bool waiting = false; // an image waits and the UI thread has been told
};

TavloVideoFrameView::TavloVideoFrameView(QWidget *parent)
    : QWidget(parent)
    , m_delivery(std::make_shared<Delivery>())
{
    m_delivery->view = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 36);
}

TavloVideoFrameView::~TavloVideoFrameView()
{
    QMutexLocker lock(&m_delivery->mutex);
    m_delivery->view = nullptr;
    ++m_delivery->generation;
    m_delivery->image = QImage();
}

void TavloVideoFrameView::setVideoSink(QVideoSink *sink)
{
    if (m_sink == sink)
        return;
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    m_sink = sink;
    m_frameCount = 0;
    m_lastFrameTime = -1;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_delivery->mutex);
        generation = ++m_delivery->generation;
        m_delivery->image = QImage();
        m_delivery->waiting = false;
    }
    if (!m_sink)
        return;
    // Direct: the frame is taken on whichever thread the backend delivers it. The view is the
    // context object, so the connection ends with it; a call already running checks `view`.
    std::shared_ptr<Delivery> delivery = m_delivery;
    QThread *uiThread = thread();
    connect(
        m_sink, &QVideoSink::videoFrameChanged, this,
        [this, delivery, generation, uiThread](const QVideoFrame &frame) {
            if (QThread::currentThread() == uiThread) {
                _onFrame(frame);
                return;
            }
            // An invalid frame arrives when the player stops; the last picture stays on screen.
            if (!frame.isValid())
                return;
            {
                QMutexLocker lock(&delivery->mutex);
                if (!delivery->view || delivery->generation != generation)
                    return;
            }
            QImage image = frame.toImage();
            if (image.isNull())
                return;
            QMutexLocker lock(&delivery->mutex);
            if (!delivery->view || delivery->generation != generation)
                return;
            delivery->image = std::move(image);
            delivery->startTime = frame.startTime();
            if (delivery->waiting)
                return;
            delivery->waiting = true;
            // Posting to a living object is safe from any thread; the mutex keeps the view alive.
            QMetaObject::invokeMethod(
                delivery->view, [view = delivery->view, generation] { view->_takeConverted(generation); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void TavloVideoFrameView::clear()
{
    {
        QMutexLocker lock(&m_delivery->mutex);
        m_delivery->image = QImage();
    }
    m_image = QImage();
    update();
}

void TavloVideoFrameView::_takeConverted(quint64 generation)
{
    QImage image;
    qint64 startTime = -1;
    {
        QMutexLocker lock(&m_delivery->mutex);
        if (m_delivery->generation != generation)
            return;
        m_delivery->waiting = false;
        image = std::move(m_delivery->image);
        m_delivery->image = QImage();
        startTime = m_delivery->startTime;
    }
    if (!image.isNull())
        _show(std::move(image), startTime);
}

void TavloVideoFrameView::_onFrame(const QVideoFrame &frame)
{
    // An invalid frame arrives when the player stops; the last picture stays on screen.
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    _show(std::move(image), frame.startTime());
}

void TavloVideoFrameView::_show(QImage image, qint64 startTime)
{
    m_image = std::move(image);
    ++m_frameCount;
    m_lastFrameTime = startTime;
    update();
    emit frameShown(m_lastFrameTime);
}

QRect TavloVideoFrameView::videoRect() const
{
    if (m_image.isNull())
        return rect();
    QSize size = m_image.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), size);
    area.moveCenter(rect().center());
    return area;
}

void TavloVideoFrameView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect area = videoRect();
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, m_image);
    }
    paintOverlay(painter, area);
}

void TavloVideoFrameView::paintOverlay(QPainter &, const QRect &)
{
}
