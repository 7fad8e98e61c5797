#pragma once

#include "workspace/uploader_workspace_rules.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

// The workspace's live colour preview. Each frame of the sink is scaled to the view and put
// through the colour matrix on a worker thread, then painted fitted on black. One frame is in
// work at a time: frames that arrive meanwhile are dropped except the newest, which follows.
class ColourPreviewView : public QWidget
{
    Q_OBJECT
public:
    explicit ColourPreviewView(QWidget *parent = nullptr);
    ~ColourPreviewView() override;

    // Follows `sink` (null detaches); the last picture stays until clear().
    void setVideoSink(QVideoSink *sink);
    void setMatrix(const PcPreviewMatrix &matrix);
    const PcPreviewMatrix &matrix() const { return m_matrix; }
    void clear();

    bool hasFrame() const { return !m_image.isNull(); }
    // The picture as painted (scaled and coloured).
    QImage currentImage() const { return m_image; }
    // The matrix the current picture went through.
    const PcPreviewMatrix &imageMatrix() const { return m_imageMatrix; }
    QRect videoRect() const;

    // Frames the sink delivered, frames that were coloured and shown, frames painted on screen,
    // and frames dropped because a newer one overtook them.
    int framesReceived() const { return m_received; }
    int framesShown() const { return m_shown; }
    int framesPainted() const { return m_painted; }
    int framesDropped() const { return m_dropped; }
    bool busy() const { return m_watcher.isRunning(); }

    // The frame scaled to fit `bounds` and put through `matrix` (any thread).
    static QImage renderFrame(const QVideoFrame &frame, QSize bounds, const PcPreviewMatrix &matrix);
    // `image` (32-bit RGB) through `matrix`, in place; alpha stays.
    static void applyMatrix(QImage &image, const PcPreviewMatrix &matrix);

signals:
    void frameShown();
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _onFrame(const QVideoFrame &frame);
    void _start(const QVideoFrame &frame);
    void _onRendered();
    // Colours the last frame again (new matrix or size) when no newer frame is coming.
    void _rerender();

    QPointer<QVideoSink> m_sink;
    PcPreviewMatrix m_matrix;
    PcPreviewMatrix m_workMatrix;
    PcPreviewMatrix m_imageMatrix;
    QImage m_image;
    QVideoFrame m_lastFrame;    // the newest frame received, kept to re-colour a paused picture
    QVideoFrame m_pendingFrame; // arrived while one was in work
    bool m_hasPending = false;
    quint64 m_generation = 0; // bumped by clear(): results of older frames are dropped
    quint64 m_workGeneration = 0;
    quint64 m_paintedImage = 0;
    quint64 m_imageSerial = 0;
    QFutureWatcher<QImage> m_watcher;
    int m_received = 0;
    int m_shown = 0;
    int m_painted = 0;
    int m_dropped = 0;
};
