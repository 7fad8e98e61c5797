#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// This PC's row of pc_servers as the mini status card shows it. Texts are trimmed, missing values
// are empty or 0; the default value is what the card shows before its first load.
struct PcMiniServerSnapshot
{
    QString serverKey;
    QString serverName = QStringLiteral("서버 PC");
    bool enabled = true;
    QString status;
    QString currentStage;
    QString lastError;
    qint64 totalItems = 0;
    qint64 completedItems = 0;
    qint64 failedItems = 0;
    std::optional<QDateTime> lastHeartbeat; // local time

    // The columns of the snapshot query, in the order they are asked for.
    static const QString kColumns;
    // A heartbeat older than this many whole seconds means the PC is offline.
    static constexpr qint64 kOnlineSeconds = 45;

    // No server key is stored on this PC.
    static PcMiniServerSnapshot notRegistered();
    // A key is stored but pc_servers has no row for it.
    static PcMiniServerSnapshot missing(const QString &serverKey);
    // The query failed; the card shows the failure's text as the error.
    static PcMiniServerSnapshot failed(const QString &serverKey, const QString &errorText);
    static PcMiniServerSnapshot fromRow(const QJsonObject &row);

    bool isOnline(const QDateTime &now) const;
    bool isFailing() const;
    bool isProcessingInDatabase() const;

    friend bool operator==(const PcMiniServerSnapshot &, const PcMiniServerSnapshot &) = default;
};
