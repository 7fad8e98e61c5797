#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QWidget;

// Resize borders for a frameless window: thin grips along its edges and corners that hand the
// drag to the window system (or follow the pointer where it cannot). They are off while the
// window is fixed in size, maximised or full screen.
class TavloWindowResizeEdges : public QObject
{
    Q_OBJECT
public:
    static constexpr int kThickness = 5;

    // Lives as long as `window`.
    explicit TavloWindowResizeEdges(QWidget *window);

    bool isActive() const { return m_active; }

    // The geometry after dragging `edges` of `start` by `delta`, no smaller than `minimum`
    // (the opposite edges stay where they are).
    static QRect resized(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &minimum);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();
    void _updateActive();

    QWidget *m_window;
    QList<QWidget *> m_grips;
    bool m_active = false;
};
