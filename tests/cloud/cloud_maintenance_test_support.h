#pragma once

#include "pipeline/pc_upload_api.h"

#include "cloud_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <vector>

// Helpers of the library maintenance suites: objects in the storage worker, the fault log and
// one-off answers of the local cloud.
namespace CloudMaintenanceTestSupport {

using BackendTestSupport::await;

// Requests of one method to paths starting with `path` since the fault rules were last set.
inline int requestsTo(const QString &backendUrl, const QString &path, const QString &method)
{
    int count = 0;
    for (const QJsonValue &entry : BackendTestSupport::faultLog(backendUrl)) {
        const QJsonObject request = entry.toObject();
        if (request.value(QStringLiteral("path")).toString().startsWith(path)
            && request.value(QStringLiteral("method")).toString() == method)
            ++count;
    }
    return count;
}

inline QJsonObject answerOnce(const QString &path, int nth, int status, const QByteArray &body)
{
    return QJsonObject{{QStringLiteral("path"), path},         {QStringLiteral("nth"), nth},
                       {QStringLiteral("count"), 1},           {QStringLiteral("action"), QStringLiteral("status")},
                       {QStringLiteral("status"), status},     {QStringLiteral("body"), QString::fromUtf8(body)}};
}

inline QString cursorFor(const QString &key)
{
    return QString::fromLatin1(key.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Stores `size` bytes under every key through the storage worker, sixteen uploads at a time.
inline void storeObjects(const QString &workerUrl, const QStringList &keys, int size = 3)
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("blob"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
        throw PcError(QStringLiteral("cannot write ") + path);
    file.close();
    PcUploadApi api(workerUrl);
    for (qsizetype start = 0; start < keys.size(); start += 16) {
        std::vector<QCoro::Task<void>> uploads;
        for (const QString &key : keys.mid(start, 16))
            uploads.push_back(api.uploadFile(path, key));
        for (QCoro::Task<void> &upload : uploads)
            await(std::move(upload));
    }
    api.dispose();
}

inline QString withFamily(QString text, const QString &familyId)
{
    return text.replace(QStringLiteral("{f}"), familyId);
}

inline QJsonObject withFamily(const QJsonObject &columns, const QString &familyId)
{
    QJsonObject out;
    for (auto it = columns.begin(); it != columns.end(); ++it)
        out.insert(it.key(), it.value().isString() ? QJsonValue(withFamily(it.value().toString(), familyId)) : it.value());
    return out;
}

} // namespace CloudMaintenanceTestSupport
