/*
 * Reads a JWT's claims by base64url-decoding its middle segment into a JSON object, then takes the
 * "exp" claim from those claims; no signature is checked.
 */
#include "backend/backend_jwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>

std::optional<QJsonObject> BackendJwt::claims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // An empty payload segment is refused before any decoding.
    if (parts.size() != 3 || parts.at(1).isEmpty())
        return std::nullopt;
    // Decoding aborts on any invalid character instead of skipping it, so a damaged token gives
    // nothing.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<qint64> BackendJwt::expiresAt(const QString &token)
{
    const auto payload = claims(token);
    if (!payload)
        return std::nullopt;
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    // A fractional exp is truncated toward zero.
    return static_cast<qint64>(exp.toDouble());
}
