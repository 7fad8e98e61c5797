#include "workspace/colour_preview_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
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
    QImage image = frame.toImage();
    if (image.isNull() || bounds.isEmpty())
        return {};
    // Scale first: the matrix then touches only the pixels that are shown.
    const QSize target = image.size().scaled(bounds, Qt::KeepAspectRatio);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    applyMatrix(image, matrix);
    return image;
}

void ColourPreviewView::applyMatrix(QImage &image, const PcPreviewMatrix &matrix)
{
    if (matrix == UploaderWorkspaceRules::identityMatrix())
        return;
    // Fixed point: every product of a matrix entry and an 8-bit channel is looked up.
    constexpr int kShift = 12;
    constexpr double kOne = 1 << kShift;
    std::array<std::array<std::array<int, 256>, 3>, 3> table{};
    std::array<int, 3> offset{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (int value = 0; value < 256; ++value)
                table[row][column][value] = static_cast<int>(std::lround(matrix[row][column] * value * kOne));
        }
        // The offset carries the rounding half; alpha does not feed the colour rows here (it is 255).
        offset[row] = static_cast<int>(std::lround((matrix[row][4] + matrix[row][3] * 255.0) * kOne)) + (1 << (kShift - 1));
    }
    const auto channel = [&](int row, int r, int g, int b) {
        const int sum = table[row][0][r] + table[row][1][g] + table[row][2][b] + offset[row];
        // Arithmetic shift floors negative sums, which the clamp turns into 0 anyway.
        return std::clamp(sum >> kShift, 0, 255);
    };
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int r = qRed(pixel);
            const int g = qGreen(pixel);
            const int b = qBlue(pixel);
            line[x] = qRgba(channel(0, r, g, b), channel(1, r, g, b), channel(2, r, g, b), qAlpha(pixel));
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
