/*
 * Computes window rectangles and fade opacity sequences from plain values. Only visibleArea and
 * primaryVisibleArea read Qt's screen objects, and the area they return is the kind of rectangle
 * the other helpers take.
 */
#include "frame/tavlo_window_geometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace TavloWindowGeometry {

QList<double> fadeOpacitySteps(double from, double to)
{
    QList<double> steps;
    steps.reserve(kFadeSteps + 1);
    // Dividing by last (6) makes i = 6 land exactly on `to`, so the list ends with `to` twice;
    // e.g. 0 to 1 gives 0, 1/6, ..., 5/6, 1, 1.
    const int last = kFadeSteps - 1;
    for (int i = 0; i < kFadeSteps; ++i)
        steps.append(std::clamp(from + (to - from) * i / last, 0.0, 1.0));
    steps.append(std::clamp(to, 0.0, 1.0));
    return steps;
}

QRect centredBounds(const QRect &area, const QSize &size)
{
    // Integer halving rounds toward zero: a 1700-wide window in a 1920-wide area starts 110 pixels
    // in, and a wider window gets a negative offset.
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

QRect notificationBounds(const QRect &visibleArea)
{
    // Using x + width rather than right() avoids QRect's inclusive right edge; e.g. an area
    // 0..1920 wide puts the window's left at 1920 - 18 - 390 = 1512.
    const int right = visibleArea.x() + visibleArea.width() - kNotificationMargin;
    const int bottom = visibleArea.y() + visibleArea.height() - kNotificationMargin;
    return {right - kNotificationSize.width(), bottom - kNotificationSize.height(), kNotificationSize.width(),
            kNotificationSize.height()};
}

QRect verticalExpandBounds(const QRect &window, const QRect &visibleArea)
{
    return {window.x(), visibleArea.y(), window.width(), visibleArea.height()};
}

QRect visibleArea(const QScreen *screen)
{
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    return available.isEmpty() ? screen->geometry() : available;
}

QRect primaryVisibleArea()
{
    return visibleArea(QGuiApplication::primaryScreen());
}

} // namespace TavloWindowGeometry
