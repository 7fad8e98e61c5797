#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lc {

// Lets at most `slots` callers work at once and at most `maxWaiting` wait for a slot; anyone
// beyond that, or waiting longer than `maxWait`, gets BusyError (answered 503 + Retry-After).
class AdmissionGate
{
public:
    AdmissionGate(std::string what, int slots, int maxWaiting, std::chrono::milliseconds maxWait);

    class Pass
    {
    public:
        explicit Pass(AdmissionGate &gate) : m_gate(&gate) {}
        ~Pass() { m_gate->leave(); }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        AdmissionGate *m_gate;
    };

    [[nodiscard]] Pass enter();

private:
    void leave();

    std::string m_what;
    int m_slots;
    int m_maxWaiting;
    std::chrono::milliseconds m_maxWait;
    int m_inside = 0;
    int m_waiting = 0;
    std::mutex m_mutex;
    std::condition_variable m_left;
};

} // namespace lc
