/*
 * Turns raw pointer, wheel and trackpad input into entry switches and photo steps.
 * CloudGestureSign maps Qt wheel deltas into gesture space and picks the signs.
 * CloudSwipeRecognizer follows one pointer from down to up, sums a phased trackpad pan until its
 * end, and judges single wheel steps, all through the same vertical-dominance test.
 * CloudAlbumWheelRecognizer judges each horizontal step on its own. Wheel and pan switches share
 * one throttle timestamp, so a wheel step right after a pan switch is refused; drags never consult
 * the throttle.
 */
#include "cloud/cloud_swipe_recognizer.h"

#include <QPoint>

#include <cmath>

namespace CloudGestureSign {

// pixelDelta wins whenever it is non-null; a plain wheel notch away from the user gives angleDelta
// (0, 120), which without inversion comes out as (0, -120), the next entry.
QPointF gestureDelta(const QPoint &pixelDelta, const QPoint &angleDelta, bool inverted)
{
    // Qt reports a wheel turned away from the user (scrolling up) as positive y, and with natural
    // scrolling (inverted) the same finger movement comes with the opposite sign.
    const QPointF raw = pixelDelta.isNull() ? QPointF(angleDelta) : QPointF(pixelDelta);
    return inverted ? raw : -raw;
}

int swipeDirection(qreal dy)
{
    // Zero would count as -1, but every caller reaches this only after dominantVertical has
    // required a positive minimum |dy|.
    return dy > 0 ? 1 : -1;
}

int photoStep(qreal dx)
{
    // Reached only after |dx| >= 16, so dx is never zero here.
    return dx > 0 ? 1 : -1;
}

} // namespace CloudGestureSign

namespace {

// Both tests must hold: with minDistance 72 and dominance 1.2, a delta of (50, -80) passes (80 >=
// 72 and 80 > 60), while (70, -80) fails because 80 is not above 84.
bool dominantVertical(const QPointF &delta, double minDistance, double dominance)
{
    return std::abs(delta.y()) >= minDistance && std::abs(delta.y()) > dominance * std::abs(delta.x());
}

} // namespace

CloudSwipeRecognizer::CloudSwipeRecognizer(CloudGestureClock clock) : m_clock(std::move(clock)) {}

bool CloudSwipeRecognizer::pointerDown(int pointerId, const QPointF &position, qreal areaHeight)
{
    // With areaHeight 600, presses at y >= 514 are refused; any pointer already being tracked
    // stays as it was.
    if (position.y() >= areaHeight - kDragExcludedBottom)
        return false;
    // A new accepted press replaces whichever pointer was tracked before.
    m_pointerId = pointerId;
    m_start = position;
    m_latest = position;
    return true;
}

void CloudSwipeRecognizer::pointerMove(int pointerId, const QPointF &position)
{
    // Moves from other pointers, or with no pointer down, are dropped.
    if (m_pointerId == pointerId)
        m_latest = position;
}

std::optional<int> CloudSwipeRecognizer::pointerUp(int pointerId, const QPointF &position)
{
    if (m_pointerId != pointerId)
        return std::nullopt;
    // Tracking ends before the judgement, so even a rejected drag needs a fresh pointerDown before
    // the next one counts.
    m_pointerId.reset();
    m_latest = position;
    // Only the press and release points count: a press at (100, 400) released at (110, 300) gives
    // (10, -100); 100 >= 72 and 100 > 12, so the result is -1, the next entry.
    const QPointF delta = *m_latest - m_start;
    m_latest.reset();
    if (!dominantVertical(delta, kDragMinDistance, kDragDominance))
        return std::nullopt;
    return CloudGestureSign::swipeDirection(delta.y());
}

void CloudSwipeRecognizer::pointerCancel(int pointerId)
{
    if (m_pointerId == pointerId) {
        m_pointerId.reset();
        m_latest.reset();
    }
}

void CloudSwipeRecognizer::panStart()
{
    m_panSum = {};
    m_panning = true;
}

void CloudSwipeRecognizer::panUpdate(const QPointF &delta)
{
    // Some platforms send updates without a begin; the first update starts the pan then.
    if (!m_panning)
        panStart();
    m_panSum += delta;
}

std::optional<int> CloudSwipeRecognizer::panEnd()
{
    // An end with no pan running, such as a second ScrollEnd, yields nothing.
    if (!m_panning)
        return std::nullopt;
    const QPointF sum = m_panSum;
    // Sum and flag are cleared before judging, so the next pan starts from zero whether or not
    // this one switched.
    m_panSum = {};
    m_panning = false;
    // The throttle is asked only after the distance test passes, so a short pan does not use up
    // the 560 ms window.
    if (!dominantVertical(sum, kPanMinDistance, kPanDominance) || !_allowTrackpadSwitch())
        return std::nullopt;
    return CloudGestureSign::swipeDirection(sum.y());
}

std::optional<int> CloudSwipeRecognizer::wheel(const QPointF &delta)
{
    // A notch mapped to (0, -120) passes both tests and then switches only if 560 ms have passed
    // since the last wheel or pan switch.
    if (!dominantVertical(delta, kWheelMinDistance, kWheelDominance) || !_allowTrackpadSwitch())
        return std::nullopt;
    return CloudGestureSign::swipeDirection(delta.y());
}

std::optional<int> CloudSwipeRecognizer::wheelEvent(Qt::ScrollPhase phase, const QPoint &pixelDelta,
                                                    const QPoint &angleDelta, bool inverted)
{
    const QPointF delta = CloudGestureSign::gestureDelta(pixelDelta, angleDelta, inverted);
    switch (phase) {
    case Qt::NoScrollPhase:
        return wheel(delta);
    case Qt::ScrollBegin:
        // A begin may already carry movement, so a non-null delta is added to the fresh sum.
        panStart();
        if (!delta.isNull())
            panUpdate(delta);
        return std::nullopt;
    case Qt::ScrollUpdate:
        panUpdate(delta);
        return std::nullopt;
    case Qt::ScrollEnd:
        // An end delta is added only to a running pan; without one, panEnd returns nothing.
        if (!delta.isNull() && m_panning)
            panUpdate(delta);
        return panEnd();
    // Inertial steps after the fingers lift could otherwise add a second switch.
    case Qt::ScrollMomentum:
        return std::nullopt;
    }
    return std::nullopt;
}

bool CloudSwipeRecognizer::_allowTrackpadSwitch()
{
    const qint64 now = m_clock();
    // The first call always passes because no time is stored yet; after a switch at 1000 ms, calls
    // are refused until 1560 ms. A refused call leaves the stored time alone, so repeated attempts
    // do not extend the wait.
    if (m_lastSwitchMs && now - *m_lastSwitchMs < kSwitchIntervalMs)
        return false;
    m_lastSwitchMs = now;
    return true;
}

CloudAlbumWheelRecognizer::CloudAlbumWheelRecognizer(CloudGestureClock clock) : m_clock(std::move(clock)) {}

std::optional<int> CloudAlbumWheelRecognizer::wheel(const QPointF &delta)
{
    // Mirror of dominantVertical with a strict dominance test: (20, 18) fails because 20 is not
    // above 19.8. The throttle is asked last.
    if (std::abs(delta.x()) < kMinDistance || std::abs(delta.x()) <= kDominance * std::abs(delta.y())
        || !_allowTrackpadMove())
        return std::nullopt;
    return CloudGestureSign::photoStep(delta.x());
}

std::optional<int> CloudAlbumWheelRecognizer::wheelEvent(const QPoint &pixelDelta, const QPoint &angleDelta,
                                                         bool inverted)
{
    return wheel(CloudGestureSign::gestureDelta(pixelDelta, angleDelta, inverted));
}

std::optional<int> CloudAlbumWheelRecognizer::wheelEvent(Qt::ScrollPhase phase, const QPoint &pixelDelta,
                                                         const QPoint &angleDelta, bool inverted)
{
    // Begin, update and end phases are each judged as one step.
    if (phase == Qt::ScrollMomentum)
        return std::nullopt;
    return wheelEvent(pixelDelta, angleDelta, inverted);
}

bool CloudAlbumWheelRecognizer::_allowTrackpadMove()
{
    const qint64 now = m_clock();
    // Same rule as _allowTrackpadSwitch with a 380 ms window: a move at 2000 ms blocks further
    // moves until 2380 ms.
    if (m_lastMoveMs && now - *m_lastMoveMs < kMoveIntervalMs)
        return false;
    m_lastMoveMs = now;
    return true;
}
