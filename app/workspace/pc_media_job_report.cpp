/*
 * Builds and sends the finish_pc_media_job call that closes a claimed server job, first cutting a
 * failure's error text to the length limit without leaving half of a surrogate pair.
 */
#include "workspace/pc_media_job_report.h"

#include "backend/backend_client.h"

#include <QJsonObject>

QString PcMediaJobReport::cutError(const QString &error)
{
    if (error.size() <= kMaxErrorLength)
        return error;
    qsizetype length = kMaxErrorLength;
    // With the limit at 1500, if character 1500 (index 1499) is a high surrogate, the cut moves
    // back to 1499 so the whole pair is dropped rather than its first half kept.
    if (error.at(length - 1).isHighSurrogate())
        --length;
    return error.left(length);
}

QCoro::Task<void> PcMediaJobReport::finish(BackendClient &backend, QString serverKey, QString jobId, bool ok,
                                           QString error)
{
    const QJsonObject args{{QStringLiteral("p_server_key"), serverKey},
                           {QStringLiteral("p_job_id"), jobId},
                           {QStringLiteral("p_success"), ok},
                           {QStringLiteral("p_error"), ok ? QString() : cutError(error)}};
    co_await backend.rpc(QStringLiteral("finish_pc_media_job"), args);
}
