#include "ui/tavlo_video_frame_view.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

TavloVideoFrameView::TavloVideoFrameView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 36);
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
    if (m_sink)
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &TavloVideoFrameView::_onFrame);
}

void TavloVideoFrameView::clear()
{
    m_image = QImage();
    update();
}

void TavloVideoFrameView::_onFrame(const QVideoFrame &frame)
{
    // An invalid frame arrives when the player stops; the last picture stays on screen.
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    m_image = std::move(image);
    ++m_frameCount;
    m_lastFrameTime = frame.startTime();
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
