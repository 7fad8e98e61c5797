#pragma once

#include <QCoroTask>
#include <QString>

class BackendClient;

// finish_pc_media_job: the report that ends a server job this PC claimed, as done or failed.
class PcMediaJobReport
{
public:
    static constexpr int kMaxErrorLength = 1500;

    // At most kMaxErrorLength characters, never splitting a surrogate pair.
    static QString cutError(const QString &error);
    // Reports job `jobId` of `serverKey`; a failure's error is cut to kMaxErrorLength. Throws on failure.
    static QCoro::Task<void> finish(BackendClient &backend, QString serverKey, QString jobId, bool ok, QString error);
};
