#include "editor/editor_preview_view.h"

#include "editor/editor_controller.h"

#include <QPainter>

EditorPreviewView::EditorPreviewView(EditorController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("editorPreviewView"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(160, 160);
    connect(&controller, &EditorController::projectChanged, this, [this] {
        // Photos or posters may have been replaced under the same names.
        m_composer.clearCache();
        update();
    });
    connect(&controller, &EditorController::selectionChanged, this, qOverload<>(&QWidget::update));
}

void EditorPreviewView::setVideoFrame(const QImage &frame)
{
    m_videoFrame = frame;
    // Video pictures are opaque; the sink hands them over with an alpha channel. Read as what they
    // are, they take the composer's cheaper opaque path (same bytes, nothing copied).
    if (m_videoFrame.format() == QImage::Format_ARGB32_Premultiplied || m_videoFrame.format() == QImage::Format_ARGB32)
        m_videoFrame.reinterpretAsFormat(QImage::Format_RGB32);
    update();
}

void EditorPreviewView::paintEvent(QPaintEvent *)
{
    if (!m_controller)
        return;
    QPainter painter(this);
    EditorPreviewComposer::Moment moment;
    moment.positionMs = m_controller->playback()._projectPositionMs();
    moment.loadedVisual = m_controller->playback().state().loadedVisual;
    moment.videoFrame = m_videoFrame;
    m_composer.paint(painter, QRectF(rect()), m_controller->project(), moment);
}
