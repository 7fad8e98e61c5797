#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM turned into a Qt signal on the event loop (the handler only writes a byte to
// a socket pair; everything else happens outside the signal handler). A second signal while a stop
// is already running ends the process at once.
class HostStopSignal : public QObject
{
    Q_OBJECT
public:
    static HostStopSignal &instance();
    // Installs the handlers; later calls do nothing.
    void install();
    bool requested() const { return m_requested; }

signals:
    void stopRequested();

private:
    explicit HostStopSignal(QObject *parent = nullptr);
    void _readSignal();

    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};
