/*
 * Declares the asynchronous client for the storage worker, built on Qt networking and QCoro tasks.
 * The four public coroutines return a plain value or nothing, and failures arrive as exceptions.
 * The private helpers each return a Reply or a parsed value. _send takes its network manager as an
 * argument, so JSON calls can run on m_json and byte transfers on m_put. dispose() and the
 * m_disposed flag belong with _ensureUsable(), and _track() with the m_running set of replies
 * still in progress.
 */
#pragma once

#include "core/pc_error.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

// Client of the family's storage worker: uploads (single presigned PUT or 25 MiB multipart),
// downloads, object sizes and deletion. Every HTTP status comes back as a reply; only transport
// failures raise TransportError, which is what the retry rule looks at.
class PcUploadApi : public QObject
{
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // 26214400 bytes is 25 × 1024 × 1024, the 25 MiB named above; the threshold and the part size
    // are the same number.
    static constexpr qint64 kMultipartThreshold = 26214400;
    static constexpr qint64 kPartSize = 26214400;
    // 5368709120 bytes is 5 × 1024 × 1024 × 1024, i.e. 5 GiB.
    static constexpr qint64 kMaxFileSize = 5368709120LL;
    static constexpr int kPresignExpiresIn = 3600;
    static constexpr int kPartsInFlight = 2;
    static constexpr int kRetryPauseMs = 350;
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr int kPutIdleTimeoutSeconds = 10;

    // A failure below HTTP: no status line arrived or the answer was cut off.
    class TransportError : public PcNetworkError
    {
    public:
        // Keeps the Qt error code and its text beside the human message, so a catch site can look
        // at the cause without parsing the message.
        TransportError(QString message, QNetworkReply::NetworkError cause, QString causeText)
            : PcNetworkError(std::move(message))
            , m_cause(cause)
            , m_causeText(std::move(causeText))
        {}
        QNetworkReply::NetworkError cause() const noexcept { return m_cause; }
        const QString &causeText() const noexcept { return m_causeText; }

    private:
        QNetworkReply::NetworkError m_cause;
        QString m_causeText;
    };

    explicit PcUploadApi(QString baseUrl, QObject *parent = nullptr);
    ~PcUploadApi() override;

    QCoro::Task<void> uploadFile(QString localPath, QString key, Progress onProgress = {});
    QCoro::Task<void> downloadFile(QString targetPath, QString key, Progress onReceive = {});
    QCoro::Task<qint64> objectSize(QString key);
    QCoro::Task<QJsonObject> deleteKeys(QStringList keys);
    void dispose();

    const QString &baseUrl() const { return m_baseUrl; }

    static QString _guessContentType(const QString &key);
    // Static, so the retry rule can be applied to any PcError without an instance.
    static bool _isNetworkish(const PcError &error);

private:
    // The status, body, reason phrase and raw headers of a finished reply; status stays 0 unless
    // something sets it.
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QString reasonPhrase;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray header(const QByteArray &name) const;
    };

    // One uploaded part as its number and ETag, the pair a multipart completion is built from.
    struct PartResult
    {
        int partNumber = 0;
        QString etag;
    };

    QCoro::Task<void> _uploadSingle(QString localPath, QString key, QString contentType, qint64 length,
                                    Progress onProgress);
    QCoro::Task<void> _uploadMultipart25mb(QString localPath, QString key, QString contentType, Progress onProgress);
    // The progress list is held by shared_ptr, so every part running at the same time can reach
    // the same list, and reportProgress is the callback each part has for publishing it.
    QCoro::Task<PartResult> uploadPart(QString localPath, QString key, QString contentType, QString uploadId,
                                       int partNumber, qint64 fileLength, std::shared_ptr<QList<qint64>> progress,
                                       std::function<void()> reportProgress);
    QCoro::Task<QString> _presignPut(QString key);
    QCoro::Task<void> _putBytesToPresignedUrl(QString putUrl, QString localPath, qint64 offset, qint64 length,
                                              QString contentType, Progress onSend);
    QCoro::Task<void> _proxyPutBytes(QString key, QString putUrl, QString localPath, qint64 offset, qint64 length,
                                     QString contentType, Progress onSend);
    QCoro::Task<QJsonObject> _multipartCreate(QString key, QString contentType);
    QCoro::Task<void> _multipartComplete(QString key, QString uploadId, QList<PartResult> parts);
    QCoro::Task<void> _completeCheck(QString key);
    // Templated on the result type so one retry wrapper serves transfers that yield void, a part
    // result or a string.
    template <typename T> QCoro::Task<T> _retry(std::function<QCoro::Task<T>()> transfer);
    void _resetPutClient();

    // One request on `manager`; a non-null `device` is streamed as the body instead of `bytes`.
    QCoro::Task<Reply> _send(std::shared_ptr<QNetworkAccessManager> manager, QNetworkRequest request, QByteArray method,
                             QByteArray bytes, QIODevice *device, Progress onSend);
    QCoro::Task<Reply> _postJson(QString endpoint, QJsonObject payload, bool acceptJson = false);
    QCoro::Task<Reply> _putRange(QNetworkRequest request, QString localPath, qint64 offset, qint64 length,
                                 Progress onSend);
    QNetworkRequest _putRequest(const QString &url, const QString &contentType, qint64 length) const;
    QNetworkRequest _jsonRequest(const QString &url) const;
    QString _mediaUrl(const QString &key) const;
    void _ensureUsable() const;
    void _track(QNetworkReply *reply);

    QString m_baseUrl;
    // Both managers are shared_ptr, and _send takes one by value, so a request still in flight
    // keeps its manager alive even if the member is later replaced.
    std::shared_ptr<QNetworkAccessManager> m_json;
    std::shared_ptr<QNetworkAccessManager> m_put;
    // Raw pointers to replies, added by _track().
    QSet<QNetworkReply *> m_running;
    bool m_disposed = false;
};
