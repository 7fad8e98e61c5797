#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QtGlobal>
#include <QString>

#include <optional>

// One row of pc_servers as the dashboard reads it, with the states derived from it. Every state
// that depends on the clock takes the reading made when the list arrived, so redrawing between two
// refreshes never turns a live PC offline.
struct ServerPcRow
{
    enum class CardState { off, error, working, ready, offline };

    QJsonObject raw; // the row as read
    QString id;
    QString serverKey;
    QString serverName;
    QString hostname;
    QString localIp;
    QString osType;
    QString appVersion;
    bool enabled = false;
    QString status;
    QString serverRole; // "admin" or "worker"
    QString assignedEmail;
    QString currentBatchId;
    QString currentFamilyId;
    QString currentUserId;
    QString currentStage;
    double progress = 0;
    qint64 totalItems = 0;
    qint64 completedItems = 0;
    qint64 failedItems = 0;
    QString lastError;
    QString lastHeartbeatAt; // as read
    std::optional<QDateTime> lastHeartbeat;

    // The dashboard's columns, in the order they are asked for.
    static const QString kColumns;
    // A heartbeat at most this many whole seconds old means the PC is online.
    static constexpr qint64 kOnlineSeconds = 45;

    static ServerPcRow fromJson(const QJsonObject &row);
    static QList<ServerPcRow> fromJsonList(const QList<QJsonObject> &rows);

    bool isOnline(const QDateTime &now) const;
    bool isWorking(const QDateTime &now) const;
    // Whether the refresh runs fast for this row, online or not.
    bool isProcessing() const;
    bool isFailing() const;
    bool isAdmin() const { return serverRole == QLatin1String("admin"); }
    // Whether "작업 다시 시작" is offered.
    bool canRestart() const;

    CardState cardState(const QDateTime &now) const;
    static QString cardWord(CardState state);
    // 0xAARRGGBB
    static quint32 cardColour(CardState state);
    // The detail view's status line.
    QString detailStatusLine(const QDateTime &now) const;

    // "PC 01" for position 1.
    static QString cardLabel(int position);
    // "SERVER 01" for position 1.
    static QString detailLabel(int position);
    QString cardName() const;   // "서버 PC" when blank
    QString detailName() const; // "새 서버 PC" when blank
    QString emailOrNone() const; // "로그인 계정 없음" when blank
};
