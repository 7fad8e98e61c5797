/*
 * Turns SIGINT and SIGTERM into a Qt signal by writing from the handler only. The handler writes
 * one byte into one end of a Unix socket pair. A QSocketNotifier on the other end wakes the event
 * loop, and _readSignal drains the byte, sets the requested flag and emits stopRequested. On
 * non-Unix builds install does nothing, so the signal is never emitted.
 */
#include "host_stop_signal.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The handler writes to index 0 and the notifier watches index 1; both stay -1 until socketpair
// succeeds.
int g_signalFds[2] = {-1, -1};

#ifdef Q_OS_UNIX
void onStopSignal(int)
{
    const char byte = 1;
    // Nothing useful can be done when the write fails inside a signal handler.
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}
#endif

} // namespace

HostStopSignal::HostStopSignal(QObject *parent)
    : QObject(parent)
{}

HostStopSignal &HostStopSignal::instance()
{
    // Created on the first call and never deleted, so every caller shares the same notifier and
    // flag.
    static HostStopSignal *stopSignal = new HostStopSignal();
    return *stopSignal;
}

void HostStopSignal::install()
{
#ifdef Q_OS_UNIX
    if (m_notifier)
        return;
    // If the socket pair cannot be made, no handler is installed and the signals keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HostStopSignal::_readSignal);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

void HostStopSignal::_readSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_signalFds[1], &byte, 1);
    // A second signal after a stop was requested ends the process at once; _exit skips destructors
    // and atexit handlers.
    if (m_requested)
        ::_exit(130);
#endif
    m_requested = true;
    emit stopRequested();
}
