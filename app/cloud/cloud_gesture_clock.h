#pragma once

#include <functional>

#include <QtGlobal>

// Milliseconds from a monotonic source. Gesture throttles and double-click detection read time
// only through one of these, so tests pass a hand-driven clock instead of sleeping.
using CloudGestureClock = std::function<qint64()>;

// The process's monotonic clock (QElapsedTimer since first use).
CloudGestureClock cloudMonotonicClock();
