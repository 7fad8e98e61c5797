/*
 * Bounds concurrent work with mutex-guarded counts of callers inside and waiting: enter admits,
 * queues or throws BusyError, and the returned Pass calls leave from its destructor, which frees
 * the slot and wakes one waiter.
 */
#include "admission_gate.h"

#include "db.h"

namespace lc {

// With maxWaiting clamped to 0, a caller finding every slot taken is refused at once; slots is at
// least 1.
AdmissionGate::AdmissionGate(std::string what, int slots, int maxWaiting, std::chrono::milliseconds maxWait)
    : m_what(std::move(what))
    , m_slots(slots < 1 ? 1 : slots)
    , m_maxWaiting(maxWaiting < 0 ? 0 : maxWaiting)
    , m_maxWait(maxWait)
{
}

AdmissionGate::Pass AdmissionGate::enter()
{
    std::unique_lock lock(m_mutex);
    if (m_inside >= m_slots) {
        if (m_waiting >= m_maxWaiting)
            throw BusyError("the server is busy with " + m_what + ": try again shortly");
        ++m_waiting;
        // The predicate is re-checked after each wake-up; false means maxWait ran out with every
        // slot still taken.
        const bool admitted = m_left.wait_for(lock, m_maxWait, [this] { return m_inside < m_slots; });
        --m_waiting;
        if (!admitted)
            throw BusyError("the server is busy with " + m_what + ": try again shortly");
    }
    ++m_inside;
    return Pass(*this);
}

void AdmissionGate::leave()
{
    {
        std::lock_guard lock(m_mutex);
        --m_inside;
    }
    m_left.notify_one();
}

} // namespace lc
