#pragma once

#include "backend/backend_http.h"
#include "backend/backend_query.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class BackendAuth;
class BackendRealtime;
class PcSecureStore;
class RealtimeChannel;
struct PcConfig;

// What a server function answered. A non-2xx status is an answer too, not an error.
struct BackendFunctionResult
{
    int status = 0;
    QJsonValue body; // parsed JSON, or the text of a non-JSON reply
};

// The client of the family's hosted backend: accounts, tables, procedures, change feed,
// signed storage URLs and server functions. One process-wide instance serves the program.
class BackendClient : public QObject
{
    Q_OBJECT

public:
    // `secureStore` keeps the signed-in session between runs.
    BackendClient(QString backendUrl, QString anonKey, std::shared_ptr<PcSecureStore> secureStore,
                  QObject *parent = nullptr);
    BackendClient(const PcConfig &config, std::shared_ptr<PcSecureStore> secureStore, QObject *parent = nullptr);
    ~BackendClient() override;

    // The process-wide client; null until one is set. Tests set their own.
    static BackendClient *instance();
    static void setInstance(BackendClient *client);

    const QString &backendUrl() const { return m_backendUrl; }
    const QString &anonKey() const { return m_anonKey; }
    QNetworkAccessManager &network() { return m_network; }
    PcSecureStore &secureStore() { return *m_secureStore; }
    BackendAuth &auth() { return *m_auth; }
    BackendRealtime &realtime() { return *m_realtime; }

    // Restores the session persisted by an earlier run (refreshing it when it has expired).
    QCoro::Task<void> initialize();

    BackendQuery from(const QString &table);
    // POST /rest/v1/rpc/<name>; the function's JSON result (null for a void function).
    QCoro::Task<QJsonValue> rpc(const QString &name, const QJsonObject &args = {});

    RealtimeChannel *channel(const QString &name);
    void removeChannel(RealtimeChannel *channel);

    // A full URL that downloads the object without further credentials until it expires.
    QCoro::Task<QString> createSignedUrl(const QString &bucket, const QString &path, qint64 expiresInSeconds);

    // POST /functions/v1/<name> with a JSON body. Only a transport failure throws (PcNetworkError).
    QCoro::Task<BackendFunctionResult> invokeFunction(const QString &name, const QJsonObject &body = {});

    // One request below the backend URL with the API key and the current bearer token.
    // `encodedQuery` is already percent-encoded. Any HTTP status comes back as a reply.
    QCoro::Task<BackendHttpReply> send(const QByteArray &method, const QString &path, const QString &encodedQuery,
                                       const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body);
    // The same with a given bearer token (the auth calls choose theirs).
    QCoro::Task<BackendHttpReply> sendWithToken(const QString &bearerToken, const QByteArray &method,
                                                const QString &path, const QString &encodedQuery,
                                                const QList<QPair<QByteArray, QByteArray>> &headers,
                                                const QByteArray &body);

    // A service's base URL as every client compares and joins it: trimmed, without trailing slashes.
    static QString normalizedBaseUrl(QString url);
    // backendUrl + path + "?" + query, keeping the query's percent-encoding as it is.
    static QUrl endpointUrl(const QString &backendUrl, const QString &path, const QString &encodedQuery);
    // Each path segment percent-encoded, the slashes kept.
    static QString encodePath(const QString &path);

private:
    QString m_backendUrl;
    QString m_anonKey;
    QNetworkAccessManager m_network;
    std::shared_ptr<PcSecureStore> m_secureStore;
    BackendAuth *m_auth;
    BackendRealtime *m_realtime;
};
