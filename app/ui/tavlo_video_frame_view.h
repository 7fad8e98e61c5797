#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVideoFrame;
class QVideoSink;

// Paints the frames of a QVideoSink, letterboxed on black. Unlike QVideoWidget (a native window in
// Qt 6) it is an ordinary painted widget: badges and texts can be drawn or placed over it and grab()
// sees the picture. Subclasses add their drawings in paintOverlay().
//
// A frame delivered on a backend's own thread is converted to an image there, so the UI thread only
// paints; when frames come faster than the UI takes them, the newest wins.
class TavloVideoFrameView : public QWidget
{
    Q_OBJECT
public:
    explicit TavloVideoFrameView(QWidget *parent = nullptr);
    ~TavloVideoFrameView() override;

    // Follows `sink` (null detaches); the last frame stays until the next one or clear().
    void setVideoSink(QVideoSink *sink);
    void clear();

    bool hasFrame() const { return !m_image.isNull(); }
    QImage currentImage() const { return m_image; }
    // Frames received since the sink was set; start time of the last one (microseconds, -1 unknown).
    int frameCount() const { return m_frameCount; }
    qint64 lastFrameTime() const { return m_lastFrameTime; }
    // Where the picture is drawn inside the widget.
    QRect videoRect() const;

    // The part shared with the threads that deliver frames (defined in the source file).
    struct Delivery;

signals:
    void frameShown(qint64 startTimeMicros);

protected:
    void paintEvent(QPaintEvent *event) override;
    virtual void paintOverlay(QPainter &painter, const QRect &videoRect);

private:
    void _onFrame(const QVideoFrame &frame);
    void _takeConverted(quint64 generation);
    void _show(QImage image, qint64 startTime);

    QPointer<QVideoSink> m_sink;
    std::shared_ptr<Delivery> m_delivery;
    QImage m_image;
    int m_frameCount = 0;
    qint64 m_lastFrameTime = -1;
};
