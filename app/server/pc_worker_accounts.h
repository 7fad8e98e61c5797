#pragma once

#include "server/worker_access_draft.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

class BackendClient;

// The two server functions that issue and remove worker accounts.
class PcWorkerAccounts
{
public:
    static const QString kCreateFallback; // "워커 계정 발급 실패"
    static const QString kDeleteFallback; // "워커 서버 삭제 실패"

    // The failure text of a refused call: the reply's "error" when it is an object with one, else
    // `fallback` when there is no reply, else the reply as text.
    static QString errorText(const QJsonValue &reply, const QString &fallback);

    // "create-worker-account" with the draft as given; throws PcError with errorText on a refusal.
    static QCoro::Task<void> create(BackendClient &client, WorkerAccessDraft draft);
    // "delete-worker-account" for the key; throws PcError with errorText on a refusal.
    static QCoro::Task<void> remove(BackendClient &client, QString serverKey);
};
