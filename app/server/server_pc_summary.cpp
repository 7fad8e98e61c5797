/*
 * Counts a PC list into the dashboard summary and decides whether any row needs the fast refresh.
 */
#include "server/server_pc_summary.h"

ServerPcSummary ServerPcSummary::of(const QList<ServerPcRow> &rows, const QDateTime &now)
{
    ServerPcSummary summary;
    for (const ServerPcRow &row : rows) {
        // Working and waiting split the online rows between them, so together they always equal
        // online. Failing is counted over all rows, online or not.
        if (row.isOnline(now)) {
            ++summary.online;
            if (row.isWorking(now))
                ++summary.working;
            else
                ++summary.waiting;
        }
        if (row.isFailing())
            ++summary.failing;
    }
    return summary;
}

QString ServerPcSummary::line() const
{
    return QStringLiteral("온라인 %1 · 처리 중 %2 · 대기 중 %3 · 오류 %4").arg(online).arg(working).arg(waiting).arg(failing);
}

bool ServerPcSummary::anyProcessing(const QList<ServerPcRow> &rows)
{
    for (const ServerPcRow &row : rows) {
        if (row.isProcessing())
            return true;
    }
    return false;
}
