/*
 * Eight invisible child widgets, one per side and corner, each ask the window system to resize on
 * a left press; when that is refused, they move the window themselves from the pointer's offset,
 * using resized(). The owning object watches the window through an event filter. It lays the grips
 * out again on resize and show, and toggles their visibility when the state changes. Each time a
 * child is added, it raises the grips above it.
 */
#include "frame/tavlo_window_resize_edges.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// One grip; invisible, it only takes the pointer.
class ResizeGrip : public QWidget
{
public:
    ResizeGrip(Qt::Edges edges, QWidget *window)
        : QWidget(window)
        , m_edges(edges)
        , m_window(window)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        // Top-left and bottom-right share the backslash diagonal cursor, the other two corners
        // share the slash cursor, and a single side gets a horizontal or vertical one.
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
            setCursor(Qt::SizeFDiagCursor);
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else
            setCursor(Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        QWindow *handle = m_window->windowHandle();
        // startSystemResize reports false where the platform cannot resize on its own; only then
        // does this grip follow the pointer. Without a native window handle the manual path is
        // taken as well.
        m_manual = !(handle && handle->startSystemResize(m_edges));
        // The press point and the starting rectangle are kept, so every move is measured from the
        // press and not from the previous move, and rounding does not accumulate.
        m_pressGlobal = event->globalPosition().toPoint();
        m_startGeometry = m_window->geometry();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // After a system resize m_manual stays false, so these moves are ignored while the window
        // system drags.
        if (!m_manual || !(event->buttons() & Qt::LeftButton))
            return;
        const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
        // The floor is the larger of the layout's size hint and the explicit minimum, in each
        // dimension separately.
        m_window->setGeometry(TavloWindowResizeEdges::resized(
            m_startGeometry, m_edges, delta, m_window->minimumSizeHint().expandedTo(m_window->minimumSize())));
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_manual = false;
        event->accept();
    }

private:
    Qt::Edges m_edges;
    QWidget *m_window;
    bool m_manual = false;
    QPoint m_pressGlobal;
    QRect m_startGeometry;
};

// Top or bottom always comes before left or right, so a corner is named e.g. resizeEdgeTopLeft.
QString edgeName(Qt::Edges edges)
{
    QString name = QStringLiteral("resizeEdge");
    if (edges & Qt::TopEdge)
        name += QStringLiteral("Top");
    if (edges & Qt::BottomEdge)
        name += QStringLiteral("Bottom");
    if (edges & Qt::LeftEdge)
        name += QStringLiteral("Left");
    if (edges & Qt::RightEdge)
        name += QStringLiteral("Right");
    return name;
}

} // namespace

TavloWindowResizeEdges::TavloWindowResizeEdges(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // The sides stop kThickness short of each corner, and the corner grips fill those squares, so
    // the eight rectangles never overlap.
    const QList<Qt::Edges> all{Qt::TopEdge,
                               Qt::BottomEdge,
                               Qt::LeftEdge,
                               Qt::RightEdge,
                               Qt::TopEdge | Qt::LeftEdge,
                               Qt::TopEdge | Qt::RightEdge,
                               Qt::BottomEdge | Qt::LeftEdge,
                               Qt::BottomEdge | Qt::RightEdge};
    for (const Qt::Edges edges : all) {
        auto *grip = new ResizeGrip(edges, window);
        grip->setObjectName(edgeName(edges));
        m_grips.append(grip);
    }
    // From here on the filter sees the window's events. The two calls below lay out and enable the
    // grips for the current size and state, since no event has arrived yet.
    window->installEventFilter(this);
    _place();
    _updateActive();
}

QRect TavloWindowResizeEdges::resized(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &minimum)
{
    // Right and bottom are one past the last pixel (x + width), so right - left is the width with
    // no correction.
    int left = start.left();
    int top = start.top();
    int right = start.x() + start.width();
    int bottom = start.y() + start.height();
    if (edges & Qt::LeftEdge)
        left = std::min(left + delta.x(), right - minimum.width());
    if (edges & Qt::RightEdge)
        right = std::max(right + delta.x(), left + minimum.width());
    if (edges & Qt::TopEdge)
        top = std::min(top + delta.y(), bottom - minimum.height());
    if (edges & Qt::BottomEdge)
        bottom = std::max(bottom + delta.y(), top + minimum.height());
    return {left, top, right - left, bottom - top};
}

bool TavloWindowResizeEdges::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            _place();
            _updateActive();
            break;
        case QEvent::WindowStateChange:
            _updateActive();
            break;
        case QEvent::ChildAdded:
            // Later children must not cover the grips.
            for (QWidget *grip : std::as_const(m_grips))
                grip->raise();
            break;
        default:
            break;
        }
    }
    // The event always goes on to the window; the filter only observes.
    return QObject::eventFilter(watched, event);
}

void TavloWindowResizeEdges::_place()
{
    const int w = m_window->width();
    const int h = m_window->height();
    const int t = kThickness;
    for (QWidget *widget : std::as_const(m_grips)) {
        const Qt::Edges edges = static_cast<ResizeGrip *>(widget)->edges();
        // A left or top grip sits at 0, a right or bottom one at the far side minus t, and a
        // side-only grip starts t in. E.g. in a 1700x1000 window the right side is at x 1695, y 5,
        // sized 5x990.
        const int x = (edges & Qt::LeftEdge) ? 0 : (edges & Qt::RightEdge) ? w - t : t;
        const int y = (edges & Qt::TopEdge) ? 0 : (edges & Qt::BottomEdge) ? h - t : t;
        const int width = (edges & (Qt::LeftEdge | Qt::RightEdge)) ? t : w - 2 * t;
        const int height = (edges & (Qt::TopEdge | Qt::BottomEdge)) ? t : h - 2 * t;
        widget->setGeometry(x, y, width, height);
        // Raising on every placement keeps the grips above content laid out in between.
        widget->raise();
    }
}

void TavloWindowResizeEdges::_updateActive()
{
    // Equal minimum and maximum sizes mark a window that cannot be resized. The grips are hidden
    // then, as well as while it is maximised or full screen.
    const bool fixedSize = m_window->minimumSize() == m_window->maximumSize();
    const Qt::WindowStates state = m_window->windowState();
    m_active = !fixedSize && !(state & (Qt::WindowMaximized | Qt::WindowFullScreen));
    for (QWidget *grip : std::as_const(m_grips))
        grip->setVisible(m_active);
}
