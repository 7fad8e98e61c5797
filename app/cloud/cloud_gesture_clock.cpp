/*
 * Every returned clock shares one timer, which starts on the first read from any of them.
 */
#include "cloud/cloud_gesture_clock.h"

#include <QElapsedTimer>

CloudGestureClock cloudMonotonicClock()
{
    return [] {
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    };
}
