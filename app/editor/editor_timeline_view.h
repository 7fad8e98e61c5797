#pragma once

#include "editor/editor_timeline_geometry.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QPointF>
#include <QWidget>

class EditorController;

// The whole multi-track timeline painted in one widget: header, label column, ruler and grid, the
// text, visual and music blocks, joins, hints and the playhead. Every rectangle comes from
// EditorTimelineGeometry; presses, drags, flings and the wheel go to the controller and its playback.
class EditorTimelineView : public QWidget
{
    Q_OBJECT
public:
    explicit EditorTimelineView(EditorController &controller, QWidget *parent = nullptr);

    double zoom() const;
    double scrollX() const { return m_scrollX; }
    double scrollY() const { return m_scrollY; }
    void setScrollX(double scroll);
    // The track area's visible part, in widget coordinates.
    QRectF trackViewport() const;
    // Widget point -> track content point, and back.
    QPointF toContent(QPointF widgetPoint) const;
    QPointF toWidget(QPointF contentPoint) const;

    QSize sizeHint() const override { return {900, 270}; }

signals:
    // A tap in the track area or on the playhead moved the playhead to this project time.
    void seekRequested(double projectMs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Drag { none, playhead, moveVisual, trimLeft, trimRight, moveText };

    void paintHeader(QPainter &painter);
    void paintLabels(QPainter &painter);
    void paintTracks(QPainter &painter);
    void clampScroll();
    void handleLabelPress(QPointF point);
    QCoro::Task<void> seekFromPress(double projectMs);
    QCoro::Task<void> finishScrub();
    QCoro::Task<void> finishDrag(Drag drag, int index, double verticalVelocity);

    QPointer<EditorController> m_controller;
    double m_scrollX = 0;
    double m_scrollY = 0;
    Drag m_drag = Drag::none;
    int m_dragIndex = -1;
    QPointF m_lastPoint;
    QPointF m_pressPoint;
    QElapsedTimer m_dragClock;
    bool m_dragMoved = false;
};
