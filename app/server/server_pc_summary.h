#pragma once

#include "server/server_pc_row.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The dashboard's four counts: online rows, online rows working, online rows waiting, and failing
// rows among all of them.
struct ServerPcSummary
{
    int online = 0;
    int working = 0;
    int waiting = 0;
    int failing = 0;

    static ServerPcSummary of(const QList<ServerPcRow> &rows, const QDateTime &now);
    // "온라인 a · 처리 중 b · 대기 중 c · 오류 d"
    QString line() const;
    // Whether any row keeps the refresh fast.
    static bool anyProcessing(const QList<ServerPcRow> &rows);

    friend bool operator==(const ServerPcSummary &, const ServerPcSummary &) = default;
};
