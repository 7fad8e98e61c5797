#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

// How long the event loop was kept busy: the longest gap between ticks of a short precise timer.
// Benches that watch a screen or a controller while it works share it. On a machine shared with
// other work a gap also holds the time the thread waited for a core, so the meter also keeps the
// most CPU time the thread itself spent between two ticks: the work that really held the loop.
class EventLoopStallMeter : public QObject
{
public:
    explicit EventLoopStallMeter(int intervalMs) : m_intervalMs(intervalMs)
    {
        m_timer.setInterval(intervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 gap = now - m_last;
            m_longest = std::max(m_longest, gap);
            const qint64 cpu = threadCpuNs();
            m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
            m_lastCpu = cpu;
            if (m_traceAboveNs > 0 && gap > m_traceAboveNs)
                std::fprintf(stderr, "stall %.1f ms ending at %.1f ms\n", gap / 1e6, now / 1e6);
            m_last = now;
        });
    }

    // Prints every gap longer than `ms` to stderr, to see when the stalls happen.
    void traceStallsAbove(double ms) { m_traceAboveNs = static_cast<qint64>(ms * 1e6); }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_lastCpu = threadCpuNs();
        m_longestBusy = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The longest gap between two ticks, the timer's own period included.
    double longestGapMs() const { return static_cast<double>(m_longest) / 1e6; }
    // How late the latest-firing tick was: the longest gap minus the period.
    double longestLatenessMs() const { return std::max(0.0, longestGapMs() - m_intervalMs); }
    // The most CPU time this thread spent between two ticks (-1 where the clock is missing).
    double longestBusyMs() const { return m_lastCpu < 0 ? -1.0 : static_cast<double>(m_longestBusy) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
#ifdef CLOCK_THREAD_CPUTIME_ID
        timespec now{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
            return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
        return -1;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_intervalMs;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_traceAboveNs = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestBusy = 0;
};
