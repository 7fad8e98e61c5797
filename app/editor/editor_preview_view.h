#pragma once

#include "editor/editor_preview_composer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class EditorController;

// The editor's preview area: paints the composed frame at the project position over the controller.
// The screen's visual player hands its current picture to setVideoFrame; everything else comes from
// the controller's project and playback state.
class EditorPreviewView : public QWidget
{
    Q_OBJECT
public:
    explicit EditorPreviewView(EditorController &controller, QWidget *parent = nullptr);

    // The loaded visual player's current picture (a null image when it has none).
    void setVideoFrame(const QImage &frame);
    const QImage &videoFrame() const { return m_videoFrame; }
    EditorPreviewComposer &composer() { return m_composer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<EditorController> m_controller;
    EditorPreviewComposer m_composer;
    QImage m_videoFrame;
};
