/*
 * Turns auth token replies into BackendSession values and back. fromTokenResponse checks a reply
 * and takes its expiry from "expires_at", or else from now plus "expires_in", then clamps it to
 * the access token's own expiry. toJson writes the same field names, so a stored session
 * round-trips through fromTokenResponse. expiresWithin compares that expiry against a clock the
 * caller passes in.
 */
#include "backend/backend_session.h"

#include "backend/backend_jwt.h"

#include <QJsonValue>

BackendUser BackendUser::fromJson(const QJsonObject &object)
{
    BackendUser user;
    // Missing keys give empty strings and objects, so a reply without a "user" yields a user whose
    // isNull() is true.
    user.id = object.value(QStringLiteral("id")).toString();
    user.email = object.value(QStringLiteral("email")).toString();
    user.userMetadata = object.value(QStringLiteral("user_metadata")).toObject();
    user.appMetadata = object.value(QStringLiteral("app_metadata")).toObject();
    // Kept whole so that toJson writes back exactly the object the server sent, including fields
    // not copied into members.
    user.raw = object;
    return user;
}

bool BackendSession::expiresWithin(qint64 marginSeconds, qint64 nowSeconds) const
{
    // A null session counts as expired for any margin. Example: expiresAt 1000, now 940 and margin
    // 60 give 60 <= 60, so the result is true.
    return isNull() || expiresAt - nowSeconds <= marginSeconds;
}

std::optional<BackendSession> BackendSession::fromTokenResponse(const QJsonObject &body, qint64 nowSeconds)
{
    BackendSession session;
    session.accessToken = body.value(QStringLiteral("access_token")).toString();
    session.refreshToken = body.value(QStringLiteral("refresh_token")).toString();
    // A missing or non-numeric value reads as 0, which the check below rejects.
    session.expiresIn = static_cast<qint64>(body.value(QStringLiteral("expires_in")).toDouble());
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.expiresIn <= 0)
        return std::nullopt;
    session.tokenType = body.value(QStringLiteral("token_type")).toString(QStringLiteral("bearer"));
    const QJsonValue expiresAt = body.value(QStringLiteral("expires_at"));
    // Only a positive number is trusted. Example: with now at 1000, expires_in 3600 and no usable
    // expires_at, expiresAt becomes 4600.
    if (expiresAt.isDouble() && expiresAt.toDouble() > 0)
        session.expiresAt = static_cast<qint64>(expiresAt.toDouble());
    else
        session.expiresAt = nowSeconds + session.expiresIn;
    // The token itself is the final word when it expires earlier than the reply claims.
    if (const auto exp = BackendJwt::expiresAt(session.accessToken); exp && *exp < session.expiresAt)
        session.expiresAt = *exp;
    session.providerToken = body.value(QStringLiteral("provider_token")).toString();
    session.providerRefreshToken = body.value(QStringLiteral("provider_refresh_token")).toString();
    session.user = BackendUser::fromJson(body.value(QStringLiteral("user")).toObject());
    return session;
}

QJsonObject BackendSession::toJson() const
{
    QJsonObject object{
        {QStringLiteral("access_token"), accessToken}, {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType},     {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},     {QStringLiteral("user"), user.raw},
    };
    if (!providerToken.isEmpty())
        object.insert(QStringLiteral("provider_token"), providerToken);
    if (!providerRefreshToken.isEmpty())
        object.insert(QStringLiteral("provider_refresh_token"), providerRefreshToken);
    return object;
}
