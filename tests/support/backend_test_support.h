#pragma once

#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "core/pc_error.h"

#include "local_cloud_fixture.h"
#include "pc_memory_secure_store.h"
#include "test_await.h"

#include <QAtomicInt>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QString>
#include <QTcpSocket>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Helpers shared by the backend integration suites.
namespace BackendTestSupport {

using TestAwait::await;

// Addresses no other test run shares (the local cloud keeps users for the whole suite).
inline QString uniqueEmail(const QString &tag)
{
    static QAtomicInt counter;
    return QStringLiteral("%1-%2-%3@example.com")
        .arg(tag)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(counter.fetchAndAddRelaxed(1));
}

inline const QString kPassword = QStringLiteral("correct horse 1");

inline std::unique_ptr<BackendClient> makeClient(const LocalCloudFixture &cloud,
                                                 std::shared_ptr<PcSecureStore> store = nullptr)
{
    if (!store)
        store = std::make_shared<PcMemorySecureStore>();
    return std::make_unique<BackendClient>(cloud.backendUrl(), cloud.anonKey(), std::move(store));
}

// A client with the service role: it passes row-level security, for seeding and checking rows.
inline std::unique_ptr<BackendClient> makeServiceClient(const LocalCloudFixture &cloud)
{
    return std::make_unique<BackendClient>(cloud.backendUrl(), cloud.serviceRoleKey(),
                                           std::make_shared<PcMemorySecureStore>());
}

// A new signed-in user on `client`.
inline BackendSession signUpNewUser(BackendClient &client, const QString &tag, const QJsonObject &metadata = {})
{
    const auto session = await(client.auth().signUp(uniqueEmail(tag), kPassword, metadata));
    if (!session)
        throw PcError(QStringLiteral("sign-up gave no session"));
    return *session;
}

// The error a task ends with; nothing when it succeeded.
template <typename Task> std::optional<PcError> failureOf(Task &&task)
{
    try {
        await(std::forward<Task>(task));
    } catch (const PcError &error) {
        return error;
    }
    return std::nullopt;
}

template <typename Task> std::optional<BackendError> backendFailureOf(Task &&task)
{
    try {
        await(std::forward<Task>(task));
    } catch (const BackendError &error) {
        return error;
    }
    return std::nullopt;
}

// Whether something accepts connections on the loopback port now.
inline bool portAccepts(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QSignalSpy connected(&probe, &QTcpSocket::connected);
    QSignalSpy failed(&probe, &QTcpSocket::errorOccurred);
    if (!QTest::qWaitFor([&] { return connected.size() + failed.size() > 0; }, 10000))
        return true; // no answer at all: something holds the port open
    return connected.size() > 0;
}

// Replaces the local cloud's fault rules (its test-only switch, --test-faults).
inline void setFaultRules(const QString &backendUrl, const QList<QJsonObject> &rules)
{
    QNetworkAccessManager control;
    const auto call = [&](const QByteArray &method, const QByteArray &body) {
        QNetworkRequest request(QUrl(backendUrl + QStringLiteral("/__faults")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(control.sendCustomRequest(request, method, body));
        await(qCoro(reply.get()).waitForFinished());
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 != 2)
            throw PcError(QStringLiteral("fault rule refused: ") + QString::fromUtf8(reply->readAll()));
    };
    call("DELETE", QByteArray());
    for (const QJsonObject &rule : rules)
        call("POST", QJsonDocument(rule).toJson(QJsonDocument::Compact));
}

// Every request the local cloud saw since its fault rules were last set.
inline QJsonArray faultLog(const QString &backendUrl)
{
    QNetworkAccessManager control;
    std::unique_ptr<QNetworkReply> reply(
        control.get(QNetworkRequest(QUrl(backendUrl + QStringLiteral("/__faults/log")))));
    await(qCoro(reply.get()).waitForFinished());
    return QJsonDocument::fromJson(reply->readAll()).array();
}

} // namespace BackendTestSupport
