#pragma once

#include "server/pc_server_heartbeat.h"

#include <QString>
#include <QStringList>

// What `serve` prints about its heartbeat: the first beat, then a line only when the status
// changes or a beat fails, and a warning when the row takes no jobs (switched off, or an
// administrator's PC).
class HostHeartbeatReport
{
public:
    // The lines to print for one beat (none when nothing changed).
    QStringList linesFor(const PcServerHeartbeat::Outcome &outcome, const PcLocalDevice &device);

    // The message that ends `serve` when this PC's row is gone.
    static QString rowMissingMessage(const QString &serverKey);

private:
    bool m_reported = false;
    QString m_lastStatus;
    bool m_lastFailed = false;
    QString m_lastWarning;
};
