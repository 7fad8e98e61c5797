/*
 * Turns each heartbeat outcome into the lines worth printing. It remembers across calls whether
 * any beat was reported, the last status, whether the last beat failed and the last warning, so
 * repeated identical beats print nothing. Outcomes that are neither sent nor failed leave that
 * state untouched.
 */
#include "host_heartbeat_report.h"

QStringList HostHeartbeatReport::linesFor(const PcServerHeartbeat::Outcome &outcome, const PcLocalDevice &device)
{
    QStringList lines;
    if (outcome.result == PcServerHeartbeat::Result::failed) {
        // Newlines in the error become spaces, so one failure stays one printed line.
        lines << QStringLiteral("heartbeat failed: ") + QString(outcome.error).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Marks the failure so the next sent beat prints its status line again, even if the status
        // is unchanged.
        m_lastFailed = true;
        return lines;
    }
    if (outcome.result != PcServerHeartbeat::Result::sent)
        return lines;
    // For example, status "ok" prints on the first beat. A second "ok" prints nothing. After a
    // failed beat, "ok" prints again.
    if (!m_reported || m_lastFailed || outcome.status != m_lastStatus) {
        lines << QStringLiteral("heartbeat: ") + outcome.status + QStringLiteral(" · ") + device.hostName +
                     QStringLiteral(" · ") + device.localIp + QStringLiteral(" · ") + device.osType;
    }
    QString warning;
    if (!outcome.enabled) {
        warning = QStringLiteral("warning: this PC is switched off in the dashboard and takes no jobs "
                                 "(tavlo_pc_uploader servers set %1 --enabled yes)")
                      .arg(outcome.serverKey);
    } else if (outcome.serverRole == QLatin1String("admin")) {
        warning = QStringLiteral("warning: this PC has the admin role; an administrator's PC only watches and takes no "
                                 "jobs (tavlo_pc_uploader servers set %1 --role worker)")
                      .arg(outcome.serverKey);
    }
    // A warning prints only when it differs from the last one. Because m_lastWarning becomes empty
    // when neither condition holds, a warning that clears and later returns prints again.
    if (!warning.isEmpty() && warning != m_lastWarning)
        lines << warning;
    m_lastWarning = warning;
    m_reported = true;
    m_lastFailed = false;
    m_lastStatus = outcome.status;
    return lines;
}

QString HostHeartbeatReport::rowMissingMessage(const QString &serverKey)
{
    return QStringLiteral("error: the processing-server row of this PC's server key %1 is gone (deleted in the "
                          "dashboard?). Register this PC again:\n"
                          "  tavlo_pc_uploader register [--name NAME]\n")
        .arg(serverKey);
}
