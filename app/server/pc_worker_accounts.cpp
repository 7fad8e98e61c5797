/*
 * Sends the backend calls that issue and remove worker accounts and turns a refused call into a
 * PcError. create and remove each build a JSON body, await client.invokeFunction and test the
 * returned status with isSuccess. On a status outside 2xx, errorText picks the message out of the
 * reply body and uses the per-call fallback constant only when there is no body at all.
 */
#include "server/pc_worker_accounts.h"

#include "backend/backend_client.h"
#include "core/pc_error.h"

#include <QJsonDocument>
#include <QJsonObject>

const QString PcWorkerAccounts::kCreateFallback = QStringLiteral("워커 계정 발급 실패");
const QString PcWorkerAccounts::kDeleteFallback = QStringLiteral("워커 서버 삭제 실패");

namespace {

// Success is any status from 200 to 299 inclusive; for example 204 passes, while 300 or 0 fail.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

QString PcWorkerAccounts::errorText(const QJsonValue &reply, const QString &fallback)
{
    // An object reply with an "error" key takes priority over every later case. A string error is
    // returned as is, and an object or array error becomes compact JSON. Any other kind goes
    // through QVariant to text, so a null "error" never falls back to `fallback`.
    if (reply.isObject() && reply.toObject().contains(QStringLiteral("error"))) {
        const QJsonValue error = reply.toObject().value(QStringLiteral("error"));
        if (error.isString())
            return error.toString();
        if (error.isObject() || error.isArray())
            return QString::fromUtf8(QJsonDocument::fromVariant(error.toVariant()).toJson(QJsonDocument::Compact));
        return error.toVariant().toString();
    }
    // Only a missing body uses the fallback. An object without "error" is shown whole, so
    // {"message":"x"} comes back as that compact JSON text.
    if (reply.isNull() || reply.isUndefined())
        return fallback;
    if (reply.isString())
        return reply.toString();
    if (reply.isObject())
        return QString::fromUtf8(QJsonDocument(reply.toObject()).toJson(QJsonDocument::Compact));
    if (reply.isArray())
        return QString::fromUtf8(QJsonDocument(reply.toArray()).toJson(QJsonDocument::Compact));
    return reply.toVariant().toString();
}

QCoro::Task<void> PcWorkerAccounts::create(BackendClient &client, WorkerAccessDraft draft)
{
    const QJsonObject body{{QStringLiteral("email"), draft.email},
                           {QStringLiteral("password"), draft.password},
                           {QStringLiteral("serverName"), draft.serverName},
                           {QStringLiteral("serverKey"), draft.serverKey}};
    // The draft's four fields are sent exactly as given, with no checks on this side.
    auto call = client.invokeFunction(QStringLiteral("create-worker-account"), body);
    const BackendFunctionResult result = co_await std::move(call);
    // Success produces no result; a caller learns of a failure only through this exception, which
    // is thrown after the await resumes.
    if (!isSuccess(result.status))
        throw PcError(errorText(result.body, kCreateFallback));
}

QCoro::Task<void> PcWorkerAccounts::remove(BackendClient &client, QString serverKey)
{
    // Only the key is sent; the backend decides from it which account and server to remove.
    const QJsonObject body{{QStringLiteral("serverKey"), serverKey}};
    auto call = client.invokeFunction(QStringLiteral("delete-worker-account"), body);
    const BackendFunctionResult result = co_await std::move(call);
    if (!isSuccess(result.status))
        throw PcError(errorText(result.body, kDeleteFallback));
}
