#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QScreen;

// The sizes and places of the window modes, as pure functions of the display's areas.
namespace TavloWindowGeometry {

inline constexpr QSize kNormalSize{1700, 1000};
inline constexpr QSize kNotificationSize{390, 150};
inline constexpr int kNotificationMargin = 18; // from the visible area's right and bottom edges
inline constexpr int kFadeSteps = 7;
inline constexpr int kFadeStepMilliseconds = 20;

// The opacities a fade sets one after another: from + (to - from) * i / 6 for i = 0 .. 6, then `to`;
// every value clamped to 0 .. 1.
QList<double> fadeOpacitySteps(double from, double to);

// `size` centred in `area` (a window larger than the area overhangs it evenly).
QRect centredBounds(const QRect &area, const QSize &size);

// The docked notification window: right and bottom edges 18 pixels inside the visible area's.
QRect notificationBounds(const QRect &visibleArea);

// Full height of the visible area, the window's own left edge and width.
QRect verticalExpandBounds(const QRect &window, const QRect &visibleArea);

// A display's visible area (without taskbars), its full area when no visible area is reported.
QRect visibleArea(const QScreen *screen);

// The primary display's visible area; origin 0, 0 with no size when there is no display.
QRect primaryVisibleArea();

} // namespace TavloWindowGeometry
