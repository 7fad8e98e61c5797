#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in user as the auth service describes it.
struct BackendUser
{
    QString id;
    QString email;
    QJsonObject userMetadata;
    QJsonObject appMetadata;
    QJsonObject raw; // the whole user object, for fields nobody named yet

    bool isNull() const { return id.isEmpty(); }
    static BackendUser fromJson(const QJsonObject &object);
};

// One auth session: what a password, refresh-token or PKCE grant returns.
struct BackendSession
{
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0; // seconds the access token was valid for when issued
    qint64 expiresAt = 0; // Unix seconds
    QString providerToken;
    QString providerRefreshToken;
    BackendUser user;

    bool isNull() const { return accessToken.isEmpty(); }
    QDateTime expiresAtTime() const { return QDateTime::fromSecsSinceEpoch(expiresAt, Qt::UTC); }
    // True when the access token is gone or will be within `marginSeconds` of `nowSeconds`.
    bool expiresWithin(qint64 marginSeconds, qint64 nowSeconds) const;

    // A token response counts as a session only with an access token, a refresh token and a
    // positive "expires_in"; a missing "expires_at" is computed from `nowSeconds`.
    static std::optional<BackendSession> fromTokenResponse(const QJsonObject &body, qint64 nowSeconds);
    // The same shape as a token response, so a stored session reads back with fromTokenResponse.
    QJsonObject toJson() const;
};
