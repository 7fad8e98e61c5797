#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Reads the claims of an access token without checking its signature: the client only needs
// the expiry and the subject, and the server verifies every token it receives.
class BackendJwt
{
public:
    // The decoded middle segment; nothing when the text is not a three-part JWT with a JSON object.
    static std::optional<QJsonObject> claims(const QString &token);

    // The "exp" claim in Unix seconds.
    static std::optional<qint64> expiresAt(const QString &token);
};
