#pragma once

#include "cloud/cloud_gesture_clock.h"

#include <QPointF>
#include <Qt>

#include <optional>

// Gesture space: x grows towards later photos, y grows towards the previous entry. A drag or a
// pan is the pointer's own movement (screen y down); wheel and trackpad deltas are mapped into it
// by gestureDelta(), the one place that decides signs: a wheel turned away from the user, fingers
// moving up and a drag up all come out with y < 0 (the next entry).
namespace CloudGestureSign {

// Qt wheel delta (pixelDelta when present, else angleDelta as it is; one notch is 120) into
// gesture space. `inverted` is QWheelEvent::inverted() (natural scrolling).
QPointF gestureDelta(const QPoint &pixelDelta, const QPoint &angleDelta, bool inverted);
// Swipe direction of a vertical gesture-space delta: +1 for dy > 0 (previous entry), else −1.
int swipeDirection(qreal dy);
// Photo step of a horizontal gesture-space delta: +1 for dx > 0 (next photo), else −1.
int photoStep(qreal dx);

} // namespace CloudGestureSign

// Vertical gestures over the preview into entry switches. Each feed returns the swipe direction
// when one is recognised: −1 = next entry, +1 = previous entry (the flash shows a downward arrow
// for −1 and an upward one for +1).
class CloudSwipeRecognizer
{
public:
    static constexpr double kDragExcludedBottom = 86; // the video control bar
    static constexpr double kDragMinDistance = 72;
    static constexpr double kDragDominance = 1.2;
    static constexpr double kPanMinDistance = 34;
    static constexpr double kPanDominance = 1.12;
    static constexpr double kWheelMinDistance = 24;
    static constexpr double kWheelDominance = 1.12;
    static constexpr qint64 kSwitchIntervalMs = 560;
    static constexpr int kFlashSize = 72;
    static constexpr int kFlashFadeMs = 170, kFlashSlideMs = 260, kFlashHideMs = 420;

    explicit CloudSwipeRecognizer(CloudGestureClock clock = cloudMonotonicClock());

    // Pointer drag (mouse, touch, pen). A press in the lowest 86 px of the area is ignored
    // (returns false).
    bool pointerDown(int pointerId, const QPointF &position, qreal areaHeight);
    void pointerMove(int pointerId, const QPointF &position);
    std::optional<int> pointerUp(int pointerId, const QPointF &position);
    void pointerCancel(int pointerId);

    // Trackpad pan (gesture-space deltas), summed and judged at its end.
    void panStart();
    void panUpdate(const QPointF &delta);
    std::optional<int> panEnd();

    // A wheel step (gesture-space delta).
    std::optional<int> wheel(const QPointF &delta);

    // A Qt wheel event as it came: with a scroll phase it is the trackpad pan, without one a
    // wheel (momentum events are ignored).
    std::optional<int> wheelEvent(Qt::ScrollPhase phase, const QPoint &pixelDelta, const QPoint &angleDelta,
                                  bool inverted);

    // True (and records the time) when no switch happened in the last 560 ms.
    bool _allowTrackpadSwitch();

private:
    CloudGestureClock m_clock;
    std::optional<int> m_pointerId;
    QPointF m_start;
    std::optional<QPointF> m_latest;
    QPointF m_panSum;
    bool m_panning = false;
    std::optional<qint64> m_lastSwitchMs;
};

// Horizontal wheel and trackpad movement over the album viewer into photo steps.
class CloudAlbumWheelRecognizer
{
public:
    static constexpr double kMinDistance = 16;
    static constexpr double kDominance = 1.1;
    static constexpr qint64 kMoveIntervalMs = 380;

    explicit CloudAlbumWheelRecognizer(CloudGestureClock clock = cloudMonotonicClock());

    // +1 (next photo) or −1 for a gesture-space delta with |dx| ≥ 16 and |dx| > 1.1 |dy| when no
    // move happened in the last 380 ms.
    std::optional<int> wheel(const QPointF &delta);
    std::optional<int> wheelEvent(const QPoint &pixelDelta, const QPoint &angleDelta, bool inverted);
    // The same for a Qt wheel event with its phase: every step of a trackpad pan is judged on its
    // own (the 380 ms gap keeps one pan to one photo); momentum after the fingers left is ignored.
    std::optional<int> wheelEvent(Qt::ScrollPhase phase, const QPoint &pixelDelta, const QPoint &angleDelta,
                                  bool inverted);

    bool _allowTrackpadMove();

private:
    CloudGestureClock m_clock;
    std::optional<qint64> m_lastMoveMs;
};
