/*
 * Wraps the hosted backend's REST, storage, edge-function and realtime endpoints behind one client
 * that owns a BackendAuth and a BackendRealtime. The constructor wires every auth state change to
 * realtime, so its socket always carries the current access token. Each data request goes through
 * send(), which first awaits a bearer token from auth (the access token, refreshed if needed, else
 * the API key). sendWithToken() then adds the apikey, Authorization and client-info headers before
 * handing the request to BackendHttp. A process-wide instance is kept in a QPointer, so instance()
 * reads null once that client is destroyed.
 */
#include "backend/backend_client.h"

#include "backend/backend_auth.h"
#include "backend/backend_error.h"
#include "backend/backend_realtime.h"
#include "backend/realtime_channel.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_secure_store.h"

#include <QJsonDocument>
#include <QPointer>

namespace {

// Function-local static, so the pointer is built on first use rather than at static
// initialisation.
QPointer<BackendClient> &instancePointer()
{
    static QPointer<BackendClient> pointer;
    return pointer;
}

} // namespace

BackendClient::BackendClient(QString backendUrl, QString anonKey, std::shared_ptr<PcSecureStore> secureStore,
                             QObject *parent)
    : QObject(parent)
    , m_backendUrl(normalizedBaseUrl(std::move(backendUrl)))
    , m_anonKey(std::move(anonKey).trimmed())
    , m_secureStore(std::move(secureStore))
{
    // Throws before auth or realtime exist, so a half-built client never holds a session it cannot
    // persist.
    if (!m_secureStore)
        throw PcError(QStringLiteral("backend client needs a secure store for its session"));
    m_auth = new BackendAuth(*this);
    m_realtime = new BackendRealtime(m_backendUrl, m_anonKey, this);
    // m_realtime is the connection context, so the lambda stops firing once realtime is deleted. A
    // SignedOut event carries no session and hands realtime an empty token.
    connect(m_auth, &BackendAuth::authStateChanged, m_realtime,
            [this](BackendAuthEvent, const std::optional<BackendSession> &session) {
                m_realtime->setAuth(session ? session->accessToken : QString());
            });
}

BackendClient::BackendClient(const PcConfig &config, std::shared_ptr<PcSecureStore> secureStore, QObject *parent)
    : BackendClient(config.backendUrl, config.backendAnonKey, std::move(secureStore), parent)
{}

BackendClient::~BackendClient()
{
    // Channels and auth go before the network manager their requests run on.
    delete m_realtime;
    delete m_auth;
}

// Null when setInstance() was never called, was given null, or the client it was given has since
// been destroyed.
BackendClient *BackendClient::instance()
{
    return instancePointer().data();
}

void BackendClient::setInstance(BackendClient *client)
{
    instancePointer() = client;
}

QCoro::Task<void> BackendClient::initialize()
{
    co_await m_auth->initialize();
}

BackendQuery BackendClient::from(const QString &table)
{
    return BackendQuery(this, table);
}

QCoro::Task<QJsonValue> BackendClient::rpc(const QString &name, const QJsonObject &args)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    // Content-Profile selects the "public" schema for the call's arguments.
    headers.emplaceBack("Content-Profile", "public");
    headers.emplaceBack("Content-Type", "application/json");
    // The whole name is encoded as one segment, so a '/' in it becomes %2F instead of a path
    // separator.
    const QString path = QStringLiteral("/rest/v1/rpc/") + BackendQuery::percentEncode(name);
    const BackendHttpReply reply = co_await send(QByteArrayLiteral("POST"), path, QString(), headers,
                                                 QJsonDocument(args).toJson(QJsonDocument::Compact));
    if (!reply.isSuccess())
        throw BackendHttp::errorFromReply(reply);
    if (reply.body.trimmed().isEmpty())
        co_return QJsonValue(QJsonValue::Null); // a void function
    co_return BackendHttp::parseJson(reply.body);
}

RealtimeChannel *BackendClient::channel(const QString &name)
{
    return m_realtime->channel(name);
}

void BackendClient::removeChannel(RealtimeChannel *channel)
{
    m_realtime->removeChannel(channel);
}

QCoro::Task<QString> BackendClient::createSignedUrl(const QString &bucket, const QString &path, qint64 expiresInSeconds)
{
    // Leading slashes are stripped, so "/x/y.jpg" and "x/y.jpg" in bucket "photos" both sign
    // "photos/x/y.jpg".
    QString objectPath = path;
    while (objectPath.startsWith(QLatin1Char('/')))
        objectPath.remove(0, 1);
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.emplaceBack("Content-Type", "application/json");
    QJsonObject request;
    request.insert(QStringLiteral("expiresIn"), expiresInSeconds);
    const QString signPath =
        QStringLiteral("/storage/v1/object/sign/") + encodePath(bucket + QLatin1Char('/') + objectPath);
    const BackendHttpReply reply = co_await send(QByteArrayLiteral("POST"), signPath, QString(), headers,
                                                 QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!reply.isSuccess())
        throw BackendHttp::errorFromReply(reply);
    const QJsonObject body = BackendHttp::parseJson(reply.body).toObject();
    // Either key casing is accepted; "signedURL" wins when both are present.
    const QString signedPath =
        body.value(QStringLiteral("signedURL")).toString(body.value(QStringLiteral("signedUrl")).toString());
    if (signedPath.isEmpty())
        throw PcError(QStringLiteral("storage answered without a signed URL for %1/%2").arg(bucket, objectPath));
    // The server gives the path raw and relative to /storage/v1; the token part is URL-safe.
    const qsizetype question = signedPath.indexOf(QLatin1Char('?'));
    const QString pathPart = question < 0 ? signedPath : signedPath.left(question);
    const QString queryPart = question < 0 ? QString() : signedPath.mid(question + 1);
    co_return endpointUrl(m_backendUrl, QStringLiteral("/storage/v1") + encodePath(pathPart), queryPart)
        .toString(QUrl::FullyEncoded);
}

// A non-2xx status is not thrown; it is returned in result.status for the caller to judge.
QCoro::Task<BackendFunctionResult> BackendClient::invokeFunction(const QString &name, const QJsonObject &body)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.emplaceBack("Content-Type", "application/json");
    const QString path = QStringLiteral("/functions/v1/") + encodePath(name);
    const BackendHttpReply reply = co_await send(QByteArrayLiteral("POST"), path, QString(), headers,
                                                 QJsonDocument(body).toJson(QJsonDocument::Compact));
    BackendFunctionResult result;
    result.status = reply.status;
    if (reply.body.trimmed().isEmpty()) {
        result.body = QJsonValue(QJsonValue::Null);
        co_return result;
    }
    // Parameters are dropped before comparing, so "application/json; charset=utf-8" counts as
    // JSON; an empty content type does not.
    const bool json = reply.contentType.split(';').first().trimmed().toLower() == "application/json";
    if (!json) {
        result.body = QString::fromUtf8(reply.body);
        co_return result;
    }
    if (reply.isSuccess()) {
        result.body = BackendHttp::parseJson(reply.body);
    } else {
        // An error page that claims to be JSON is still an answer; keep its text.
        try {
            result.body = BackendHttp::parseJson(reply.body);
        } catch (const PcError &) {
            result.body = QString::fromUtf8(reply.body);
        }
    }
    co_return result;
}

QCoro::Task<BackendHttpReply> BackendClient::send(const QByteArray &method, const QString &path,
                                                  const QString &encodedQuery,
                                                  const QList<QPair<QByteArray, QByteArray>> &headers,
                                                  const QByteArray &body)
{
    // The token is awaited before the request is built, so a refresh triggered here finishes
    // first.
    const QString token = co_await m_auth->accessTokenForRequest();
    co_return co_await sendWithToken(token, method, path, encodedQuery, headers, body);
}

QCoro::Task<BackendHttpReply> BackendClient::sendWithToken(const QString &bearerToken, const QByteArray &method,
                                                           const QString &path, const QString &encodedQuery,
                                                           const QList<QPair<QByteArray, QByteArray>> &headers,
                                                           const QByteArray &body)
{
    QNetworkRequest request(endpointUrl(m_backendUrl, path, encodedQuery));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearerToken.toUtf8());
    request.setRawHeader("X-Client-Info", "tavlo-pc-uploader");
    // setRawHeader replaces a header of the same name, so caller headers can override apikey or
    // Authorization.
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    co_return co_await BackendHttp::send(m_network, request, method, body);
}

QString BackendClient::normalizedBaseUrl(QString url)
{
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QUrl BackendClient::endpointUrl(const QString &backendUrl, const QString &path, const QString &encodedQuery)
{
    QString text = normalizedBaseUrl(backendUrl) + path;
    if (!encodedQuery.isEmpty())
        text += QLatin1Char('?') + encodedQuery;
    // path and encodedQuery must already be percent-encoded; in StrictMode malformed input yields
    // an invalid QUrl instead of being silently repaired.
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

QString BackendClient::encodePath(const QString &path)
{
    // Each segment is encoded alone and rejoined with '/', keeping empty segments: "a b/c?d"
    // becomes "a%20b/c%3Fd" and "a//b" stays "a//b".
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString &segment : segments)
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    return encoded.join(QLatin1Char('/'));
}
