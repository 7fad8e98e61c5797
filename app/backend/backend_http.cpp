/*
 * Runs one HTTP exchange for the backend and turns its raw bytes into JSON or into a BackendError.
 * send() is awaited by higher-level callers. They then either parse a successful body with
 * parseJson() or convert a failed reply with errorFromReply(). Only a missing answer throws from
 * send(); HTTP error statuses are left for the caller to judge.
 */
#include "backend/backend_http.h"

#include "backend/backend_error.h"
#include "core/pc_error.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

QCoro::Task<BackendHttpReply> BackendHttp::send(QNetworkAccessManager &network, QNetworkRequest request,
                                                QByteArray method, QByteArray body)
{
    // A stalled transfer is aborted after this timeout with a network error below 200, so it ends
    // as a transport failure further down.
    request.setTransferTimeout(kTransferTimeoutMs);
    // GET goes through get() without a body; every other verb, including POST, PATCH and DELETE,
    // goes through sendCustomRequest with the body.
    QNetworkReply *raw = method == "GET" ? network.get(request) : network.sendCustomRequest(request, method, body);
    // The reply is released with deleteLater on every exit path, the throw included, so the event
    // loop deletes it after its pending signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    // Suspends until the reply has finished, successfully or not.
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below 200 are connection and proxy failures: the answer, if any began, is incomplete.
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    // A reply like 404 carries ContentNotFoundError (above 200) and a valid status, so it comes
    // back as a reply; only a missing status or a connection-level error throws.
    if (!status.isValid() || transportFailure) {
        throw PcNetworkError(QStringLiteral("backend unreachable (%1 %2): %3")
                                 .arg(QString::fromLatin1(method), request.url().path(), reply->errorString()));
    }
    BackendHttpReply result;
    result.status = status.toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return result;
}

QJsonValue BackendHttp::parseJson(const QByteArray &body)
{
    // QJsonDocument reads only objects and arrays; a one-element array also admits scalars.
    QByteArray wrapped;
    wrapped.reserve(body.size() + 2);
    // For example, the body 42 becomes [42], which parses as an array whose one element is 42.
    wrapped.append('[').append(body).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // Two values such as 1,2 become a two-element array and are refused; anything other than
    // exactly one element fails.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString reason =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("more than one value");
        throw PcError(
            QStringLiteral("backend sent malformed JSON (%1): %2").arg(reason, QString::fromUtf8(body.left(200))));
    }
    return document.array().at(0);
}

BackendError BackendHttp::errorFromReply(const BackendHttpReply &reply)
{
    QJsonObject object;
    // An empty or non-JSON body leaves the object empty; a JSON array also yields an empty object
    // here.
    if (!reply.body.trimmed().isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
        if (error.error == QJsonParseError::NoError)
            object = document.object();
    }
    QString message;
    // GoTrue writes "msg" (legacy), "message" or "error_description"; PostgREST and storage "message".
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            message = value.toString();
            break;
        }
    }
    // Without a usable field, the message falls back to the start of the body: status 500 with
    // body "oops" gives "backend answered HTTP 500: oops".
    if (message.isEmpty()) {
        const QString text = QString::fromUtf8(reply.body.left(200)).trimmed();
        message = text.isEmpty() ? QStringLiteral("backend answered HTTP %1").arg(reply.status)
                                 : QStringLiteral("backend answered HTTP %1: %2").arg(reply.status).arg(text);
    }
    // "error_code" is read only when "code" is missing or empty.
    QString code = object.value(QStringLiteral("code")).toString();
    if (code.isEmpty())
        code = object.value(QStringLiteral("error_code")).toString();
    return BackendError(message, reply.status, code, object.value(QStringLiteral("details")).toString(),
                        object.value(QStringLiteral("hint")).toString());
}
