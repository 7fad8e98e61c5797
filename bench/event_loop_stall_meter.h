#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// How long the event loop was kept busy: the longest gap between ticks of a short precise timer.
// Benches that watch a screen or a controller while it works share it.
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
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The longest gap between two ticks, the timer's own period included.
    double longestGapMs() const { return static_cast<double>(m_longest) / 1e6; }
    // How late the latest-firing tick was: the longest gap minus the period.
    double longestLatenessMs() const { return std::max(0.0, longestGapMs() - m_intervalMs); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_intervalMs;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_traceAboveNs = 0;
};
