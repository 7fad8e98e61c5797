#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The dashboard's text forms of ids, heartbeat ages, progress, sizes and times.
class ServerTextForms
{
public:
    // Trimmed; "-" when empty; up to 18 characters whole, longer the first 9, "..." and the last 6.
    static QString shortId(const QString &id);
    // "연결 기록 없음", "방금 전", "N초 전", "N분 전", "N시간 전", "N일 전" (whole units, rounded down).
    static QString heartbeatAge(const QString &heartbeatAt, const QDateTime &now);
    // A fraction 0 … 1 or a percentage above 1, as "50%".
    static int percent(double progress);
    static QString percentText(double progress);
    // The bar's value 0 … 1.
    static double barValue(double progress);
    // "-", "N B", "N.N KB", "N.N MB", "N.NN GB".
    static QString formatBytes(double bytes);
    // Local "3/7 09:05"; "-" when it does not parse.
    static QString formatDateTime(const QString &text);
};
