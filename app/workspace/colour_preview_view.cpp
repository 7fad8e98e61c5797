#include "workspace/colour_preview_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

ColourPreviewView::ColourPreviewView(QWidget *parent)
    : QWidget(parent)
    , m_matrix(UploaderWorkspaceRules::identityMatrix())
    , m_workMatrix(m_matrix)
    , m_imageMatrix(m_matrix)
{
    setObjectName(QStringLiteral("uploaderPreviewVideo"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, &ColourPreviewView::_onRendered);
}

ColourPreviewView::~ColourPreviewView()
{
    // The worker only reads its own copies; wait so it never outlives the watcher.
    m_watcher.waitForFinished();
}

void ColourPreviewView::setVideoSink(QVideoSink *sink)
{
    if (m_sink == sink)
        return;
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    m_sink = sink;
    if (m_sink)
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &ColourPreviewView::_onFrame);
}

void ColourPreviewView::setMatrix(const PcPreviewMatrix &matrix)
{
    if (matrix == m_matrix)
        return;
    m_matrix = matrix;
    _rerender();
}

void ColourPreviewView::clear()
{
    ++m_generation;
    m_image = QImage();
    m_lastFrame = QVideoFrame();
    m_pendingFrame = QVideoFrame();
    m_hasPending = false;
    update();
}

QRect ColourPreviewView::videoRect() const
{
    if (m_image.isNull())
        return rect();
    QSize size = (QSizeF(m_image.size()) / m_image.devicePixelRatio()).toSize();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), size);
    area.moveCenter(rect().center());
    return area;
}

void ColourPreviewView::_onFrame(const QVideoFrame &frame)
{
    // An invalid frame arrives when the player stops; the last picture stays.
    if (!frame.isValid())
        return;
    ++m_received;
    m_lastFrame = frame;
    // A hidden page (another tab is shown) keeps only the newest frame; showing it colours that one.
    if (!isVisible())
        return;
    if (m_watcher.isRunning()) {
        if (m_hasPending)
            ++m_dropped;
        m_pendingFrame = frame;
        m_hasPending = true;
        return;
    }
    _start(frame);
}

void ColourPreviewView::_start(const QVideoFrame &frame)
{
    const qreal dpr = devicePixelRatioF();
    const QSize bounds = (QSizeF(size()) * dpr).toSize();
    m_workGeneration = m_generation;
    m_workMatrix = m_matrix;
    const PcPreviewMatrix matrix = m_matrix;
    QFuture<QImage> future = QtConcurrent::run([frame, bounds, matrix, dpr] {
        QImage image = renderFrame(frame, bounds, matrix);
        image.setDevicePixelRatio(dpr);
        return image;
    });
    m_watcher.setFuture(future);
}

void ColourPreviewView::_onRendered()
{
    QImage image = m_watcher.result();
    if (m_workGeneration == m_generation && !image.isNull()) {
        m_image = std::move(image);
        m_imageMatrix = m_workMatrix;
        ++m_imageSerial;
        ++m_shown;
        update();
        emit frameShown();
    }
    if (m_hasPending) {
        m_hasPending = false;
        const QVideoFrame next = std::exchange(m_pendingFrame, QVideoFrame());
        _start(next);
    }
}

void ColourPreviewView::_rerender()
{
    if (!m_lastFrame.isValid())
        return;
    if (m_watcher.isRunning()) {
        // The newest frame follows the one in work with the new matrix or size.
        if (!m_hasPending) {
            m_pendingFrame = m_lastFrame;
            m_hasPending = true;
        }
        return;
    }
    _start(m_lastFrame);
}

QImage ColourPreviewView::renderFrame(const QVideoFrame &frame, QSize bounds, const PcPreviewMatrix &matrix)
{
    const QImage source = frame.toImage();
    if (source.isNull() || bounds.isEmpty())
        return {};
    // Scale first: the matrix then touches only the pixels that are shown. Bilinear filtering
    // through the raster painter is several times cheaper than QImage's area-averaging scale,
    // and a video frame shrunk or grown by a modest factor looks the same either way.
    const QSize target = source.size().scaled(bounds, Qt::KeepAspectRatio);
    QImage image(target, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(QPoint(0, 0), target), source);
    }
    applyMatrix(image, matrix);
    return image;
}

void ColourPreviewView::applyMatrix(QImage &image, const PcPreviewMatrix &matrix)
{
    if (matrix == UploaderWorkspaceRules::identityMatrix())
        return;
    // Fixed point with 12 fraction bits; the offset carries the rounding half. The colour rows'
    // alpha column meets a constant 255 here (every pixel is opaque).
    constexpr int kShift = 12;
    constexpr double kOne = 1 << kShift;
    int c[3][3];
    int offset[3];
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            c[row][column] = static_cast<int>(std::lround(matrix[row][column] * kOne));
        offset[row] =
            static_cast<int>(std::lround((matrix[row][4] + matrix[row][3] * 255.0) * kOne)) + (1 << (kShift - 1));
    }
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            const int r = qRed(pixel);
            const int g = qGreen(pixel);
            const int b = qBlue(pixel);
            // An arithmetic shift floors a negative sum, which the clamp turns into 0 anyway.
            const int outR = std::clamp((c[0][0] * r + c[0][1] * g + c[0][2] * b + offset[0]) >> kShift, 0, 255);
            const int outG = std::clamp((c[1][0] * r + c[1][1] * g + c[1][2] * b + offset[1]) >> kShift, 0, 255);
            const int outB = std::clamp((c[2][0] * r + c[2][1] * g + c[2][2] * b + offset[2]) >> kShift, 0, 255);
            line[x] = qRgba(outR, outG, outB, qAlpha(pixel));
        }
    }
}

void ColourPreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    const QRect area = videoRect();
    // The picture was scaled to the view already; only a resize since then scales it here.
    if (area.size() != (QSizeF(m_image.size()) / m_image.devicePixelRatio()).toSize())
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, m_image);
    if (m_paintedImage != m_imageSerial) {
        m_paintedImage = m_imageSerial;
        ++m_painted;
    }
}

void ColourPreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _rerender();
}

void ColourPreviewView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _rerender();
}

void ColourPreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}
