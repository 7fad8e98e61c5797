#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One account kept on this PC so that it can be switched to without typing a password again.
struct PcSavedAccount
{
    QString userId;       // "user_id": the backend user id, the record's identity
    QString email;        // "email"
    QString displayName;  // "display_name": shown in the account menu
    QString avatarUrl;    // "avatar_url": possibly empty
    QString familyId;     // "family_id": empty for a server-only account
    QString refreshToken; // "refresh_token": of the account's last session
    QDateTime updatedAt;  // "updated_at": when the record was last written

    // The seven keys; "updated_at" in UTC, ISO-8601.
    QJsonObject toJson() const;
    // Tolerant: every text trimmed, missing values empty; a missing or unparsable "updated_at"
    // gives the epoch so that such a record sorts last.
    static PcSavedAccount fromJson(const QJsonObject &object);

    // Replaces e-mail, refresh token, update time and user id; display name, avatar and family stay.
    PcSavedAccount copyWith(const std::optional<QString> &email = std::nullopt,
                            const std::optional<QString> &refreshToken = std::nullopt,
                            const std::optional<QDateTime> &updatedAt = std::nullopt,
                            const std::optional<QString> &userId = std::nullopt) const;

    static QDateTime epoch();
};
