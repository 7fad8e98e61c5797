/*
 * Moves files between this PC and object storage through a backend reached at a base URL. An
 * upload goes either as one PUT to a presigned URL, falling back to a backend proxy, or as a
 * multipart upload whose parts run a few at a time, and each upload then finishes with a /complete
 * call. Every request passes through _send or downloadFile, which track running replies so dispose
 * can abort them and apply a connect timeout. Connection-level failures become TransportError,
 * while HTTP answers of any status go back to the caller to judge. JSON calls, HEADs and downloads
 * share one network manager, and PUTs use a second one that _retry replaces after a network
 * failure.
 */
#include "pipeline/pc_upload_api.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// Streams one byte range of a file, so a part never has to sit in memory whole. Seekable, so the
// network stack can rewind it when it resends a request by itself.
class FileRangeDevice : public QIODevice
{
public:
    // Only stores the path and range; the file is not opened until openRange.
    FileRangeDevice(const QString &path, qint64 offset, qint64 length)
        : m_file(path)
        , m_offset(offset)
        , m_length(length)
    {}

    // Fails, with the reason kept for fileError, when the file cannot be opened or ends before
    // offset + length: offset 100 with length 50 needs at least 150 bytes.
    bool openRange()
    {
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_error = m_file.errorString();
            return false;
        }
        if (m_file.size() < m_offset + m_length) {
            m_error = QStringLiteral("file is shorter than expected");
            m_file.close();
            return false;
        }
        // Unbuffered, so every read goes straight to readData, which positions the file itself.
        return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    const QString &fileError() const { return m_error; }

    // Random access, with a size of just the range length, lets the reply seek back to 0 and send
    // the range again.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    void close() override
    {
        QIODevice::close();
        m_file.close();
    }

protected:
    // Positions count from the start of the range: offset 100, length 50, pos 40 and maxSize 1000
    // give want 10 and a seek to 140. At the end of the range it returns -1. Seeking on every call
    // keeps reads right after the device has been rewound.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 want = std::min(maxSize, m_length - pos());
        if (want <= 0)
            return pos() >= m_length ? -1 : 0;
        if (!m_file.seek(m_offset + pos()))
            return -1;
        return m_file.read(data, want);
    }
    // The device is read-only, so every write fails.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
    QString m_error;
};

// Aborts a request that has not reached the server within the connect timeout; once bytes move,
// no further time limit applies.
class ConnectWatch
{
public:
    // The timeout slot uses the reply as its context, so it goes away if the reply is destroyed
    // first, while the other slots use the timer. Any sign that the request reached the server
    // stops the timer: request sent, headers, body data, TLS done, or upload progress past zero
    // bytes.
    explicit ConnectWatch(QNetworkReply *reply)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_timedOut = true;
            reply->abort();
        });
        const auto reached = [this] { m_timer.stop(); };
        QObject::connect(reply, &QNetworkReply::requestSent, &m_timer, reached);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, reached);
        QObject::connect(reply, &QNetworkReply::readyRead, &m_timer, reached);
        QObject::connect(reply, &QNetworkReply::encrypted, &m_timer, reached);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, [this](qint64 sent, qint64) {
            if (sent > 0)
                m_timer.stop();
        });
        m_timer.start(PcUploadApi::kConnectTimeoutMs);
    }
    // Separates an abort by the timer from any other abort, so the caller can report it as a
    // timeout.
    bool timedOut() const { return m_timedOut; }

private:
    QTimer m_timer;
    bool m_timedOut = false;
};

// Uses deleteLater rather than delete, because the reply may still be delivering signals when its
// owner goes away.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Codes below ContentAccessDenied are connection and proxy failures: no complete answer arrived.
bool isTransportFailure(QNetworkReply *reply, bool timedOut)
{
    // HTTP error statuses have codes at or above ContentAccessDenied and carry a status code, so
    // they reach the caller as a Reply. A reply with no status code at all also counts as a
    // transport failure.
    const QNetworkReply::NetworkError error = reply->error();
    return timedOut || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

PcUploadApi::TransportError transportError(const QByteArray &method, const QUrl &url, QNetworkReply *reply,
                                           bool timedOut)
{
    // A timer abort leaves the reply showing a cancel, so it is reported as TimeoutError instead.
    // The message holds only the URL path, so no query string appears in it.
    const QNetworkReply::NetworkError cause = timedOut ? QNetworkReply::TimeoutError : reply->error();
    const QString causeText = timedOut ? QStringLiteral("connection timed out") : reply->errorString();
    return PcUploadApi::TransportError(
        QStringLiteral("network error (%1 %2): %3").arg(QString::fromLatin1(method), url.path(), causeText), cause,
        causeText);
}

// A JSON value as text; missing and null count as empty.
QString textOf(const QJsonValue &value)
{
    // Numbers print with up to 17 significant digits, so 42 becomes "42" and integers up to 2^53
    // keep every digit. Objects and arrays become compact JSON.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// Gives nothing on a parse error or when the top level is not an object, such as a JSON array.
std::optional<QJsonObject> jsonObjectOf(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Only a JSON true counts; the string "true" or the number 1 does not.
bool isOk(const QJsonObject &object)
{
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    return ok.isBool() && ok.toBool();
}

// The text is trimmed first, so " 42 " gives 42, while "0", "-5", "" and "12abc" give nothing.
std::optional<qint64> positiveInteger(const QByteArray &text)
{
    bool parsed = false;
    const qint64 value = text.trimmed().toLongLong(&parsed);
    if (!parsed || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

// Names compare case-insensitively and the first match wins. A missing header and an empty value
// both give an empty array.
QByteArray PcUploadApi::Reply::header(const QByteArray &name) const
{
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// Trailing slashes are stripped so endpoint paths, which begin with '/', join cleanly: "
// host/api// " becomes "host/api". Each manager is released with deleteLater by whichever
// shared_ptr lets go of it last.
PcUploadApi::PcUploadApi(QString baseUrl, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl.trimmed())
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    m_json = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                    [](QNetworkAccessManager *m) { m->deleteLater(); });
    _resetPutClient();
}

PcUploadApi::~PcUploadApi()
{
    dispose();
}

// Runs once; later calls, including the one from the destructor, do nothing. The set is copied
// into guarded pointers first because each abort resumes a waiting coroutine that removes its
// reply from m_running while this loop runs. With the managers reset, _ensureUsable makes every
// later request throw.
void PcUploadApi::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Aborting resumes the waiting transfers, which end with an error and forget their replies.
    QList<QPointer<QNetworkReply>> running;
    for (QNetworkReply *reply : std::as_const(m_running))
        running.append(reply);
    for (const QPointer<QNetworkReply> &reply : running) {
        if (reply)
            reply->abort();
    }
    m_running.clear();
    m_json.reset();
    m_put.reset();
}

// Every request path calls this first, so a disposed client fails before anything is sent.
void PcUploadApi::_ensureUsable() const
{
    if (m_disposed || !m_json || !m_put)
        throw PcError(QStringLiteral("storage client disposed"));
}

void PcUploadApi::_resetPutClient()
{
    // A fresh manager has its own connection cache: nothing of a failed transfer is reused.
    // Transfers still running keep the old manager alive through their own reference.
    m_put = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                   [](QNetworkAccessManager *m) { m->deleteLater(); });
}

// Matches on the end of the key, ignoring case, and takes the first hit in table order. "clip.MOV"
// gives video/quicktime, and a key with no listed suffix gives application/octet-stream.
QString PcUploadApi::_guessContentType(const QString &key)
{
    static const std::pair<const char *, const char *> kTypes[] = {
        {".mp4", "video/mp4"},   {".mov", "video/quicktime"},
        {".m4v", "video/x-m4v"}, {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},   {".m4s", "video/iso.segment"},
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
        {".png", "image/png"},   {".webp", "image/webp"},
        {".heic", "image/heic"},
    };
    for (const auto &[suffix, type] : kTypes) {
        if (key.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return QString::fromLatin1(type);
    }
    return QStringLiteral("application/octet-stream");
}

// A TransportError first counts by its Qt error code. Otherwise the text check reads its cause
// text when it has one, else the error message. The text is lowercased first, so "Connection Reset
// by peer" still matches.
bool PcUploadApi::_isNetworkish(const PcError &error)
{
    QString text = error.message();
    if (const auto *transport = dynamic_cast<const TransportError *>(&error)) {
        switch (transport->cause()) {
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return true;
        default:
            break;
        }
        if (!transport->causeText().isEmpty())
            text = transport->causeText();
    }
    text = text.toLower();
    for (const char *needle : {"handshake", "connection lost", "connection reset", "broken pipe",
                               "software caused connection abort", "timed out"}) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

QNetworkRequest PcUploadApi::_jsonRequest(const QString &url) const
{
    QNetworkRequest request{QUrl(url)};
    return request;
}

// With manual redirects a 3xx comes back as a status, which the PUT callers reject as outside 2xx,
// so the body is not followed to another location. Content-Length is the range length, not the
// file size.
QNetworkRequest PcUploadApi::_putRequest(const QString &url, const QString &contentType, qint64 length) const
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kPutIdleTimeoutSeconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    return request;
}

// The key is fully percent-encoded, slashes included: "a b/c.jpg" becomes "a%20b%2Fc.jpg".
QString PcUploadApi::_mediaUrl(const QString &key) const
{
    return m_baseUrl + QStringLiteral("/media?key=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

// Registered so dispose can abort it; _send and downloadFile remove it again once the reply
// finishes.
void PcUploadApi::_track(QNetworkReply *reply)
{
    m_running.insert(reply);
}

// HEAD and GET use the manager's own calls. Any other method goes out as a custom request, with
// the device as the body when one is given and the byte array otherwise. Timeouts and connection
// failures throw TransportError, while any HTTP answer, 4xx and 5xx included, returns as a Reply.
QCoro::Task<PcUploadApi::Reply> PcUploadApi::_send(std::shared_ptr<QNetworkAccessManager> manager,
                                                   QNetworkRequest request, QByteArray method, QByteArray bytes,
                                                   QIODevice *device, Progress onSend)
{
    _ensureUsable();
    QNetworkReply *raw = nullptr;
    if (method == "HEAD")
        raw = manager->head(request);
    else if (method == "GET")
        raw = manager->get(request);
    else if (device)
        raw = manager->sendCustomRequest(request, method, device);
    else
        raw = manager->sendCustomRequest(request, method, bytes);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    // Parenting the body to the reply keeps it alive for as long as the reply may still read it.
    if (device)
        device->setParent(raw);
    _track(raw);
    // Guards the later m_running update in case this object is destroyed while the request is
    // awaited.
    QPointer<PcUploadApi> self(this);
    ConnectWatch watch(raw);
    if (onSend) {
        QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [onSend](qint64 sent, qint64 total) {
            // Qt reports (0, 0) once the body is gone; only real totals are progress.
            if (total > 0)
                onSend(sent, total);
        });
    }
    co_await raw;
    if (self)
        self->m_running.remove(raw);
    // Cutting every connection from the reply keeps late signals away from slots that use this
    // frame's watch and callback.
    raw->disconnect();

    if (isTransportFailure(raw, watch.timedOut()))
        throw transportError(method, request.url(), raw, watch.timedOut());
    Reply result;
    // The status here is always a real one, because a missing status was already treated as a
    // transport failure.
    result.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.reasonPhrase = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.headers = raw->rawHeaderPairs();
    result.body = raw->readAll();
    co_return result;
}

// acceptJson adds an accept header; among the calls shown, only deleteKeys asks for it.
QCoro::Task<PcUploadApi::Reply> PcUploadApi::_postJson(QString endpoint, QJsonObject payload, bool acceptJson)
{
    _ensureUsable();
    QNetworkRequest request = _jsonRequest(m_baseUrl + endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (acceptJson)
        request.setRawHeader("accept", "application/json");
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    auto sent = _send(m_json, request, "POST", body, nullptr, {});
    co_return co_await std::move(sent);
}

QCoro::Task<PcUploadApi::Reply> PcUploadApi::_putRange(QNetworkRequest request, QString localPath, qint64 offset,
                                                       qint64 length, Progress onSend)
{
    _ensureUsable();
    auto device = std::make_unique<FileRangeDevice>(localPath, offset, length);
    // A missing file or one shorter than offset + length fails here with PcError, before any
    // network traffic.
    if (!device->openRange())
        throw PcError(QStringLiteral("cannot read %1: %2").arg(localPath, device->fileError()));
    // Copying the manager means a _resetPutClient during the transfer cannot free it under this
    // request.
    const std::shared_ptr<QNetworkAccessManager> manager = m_put;
    QIODevice *body = device.get();
    auto sent = _send(manager, request, "PUT", QByteArray(), body, onSend);
    // Once the request exists the reply owns the device: the network stack may still read or
    // rewind it while the reply winds down, after this frame is gone.
    if (body->parent())
        static_cast<void>(device.release());
    co_return co_await std::move(sent);
}

namespace {

QString replyText(const QByteArray &body, const QString &reasonPhrase)
{
    return body.isEmpty() ? reasonPhrase : QString::fromUtf8(body);
}

} // namespace

// Succeeds only on status 200 with a JSON object body whose ok is true and whose putUrl is a
// non-blank string, and returns that URL trimmed. Error messages quote the body, or the reason
// phrase when the body is empty.
QCoro::Task<QString> PcUploadApi::_presignPut(QString key)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("key"), key);
    payload.insert(QStringLiteral("expiresIn"), kPresignExpiresIn);
    auto posted = _postJson(QStringLiteral("/presign-put"), payload);
    const Reply reply = co_await std::move(posted);
    const std::optional<QJsonObject> object = reply.body.isEmpty() ? std::nullopt : jsonObjectOf(reply.body);
    if (reply.status != 200 || !object || !isOk(*object)) {
        throw PcError(QStringLiteral("presign-put HTTP %1 / %2")
                          .arg(reply.status)
                          .arg(replyText(reply.body, reply.reasonPhrase)));
    }
    const QJsonValue putUrl = object->value(QStringLiteral("putUrl"));
    if (!putUrl.isString() || putUrl.toString().trimmed().isEmpty())
        throw PcError(QStringLiteral("presign-put 응답에 putUrl 없음: ") + QString::fromUtf8(reply.body));
    const QString url = putUrl.toString().trimmed();
    co_return url;
}

// Any 2xx status means the bytes are stored. Any other status, including a redirect, throws with
// the status and body.
QCoro::Task<void> PcUploadApi::_putBytesToPresignedUrl(QString putUrl, QString localPath, qint64 offset, qint64 length,
                                                       QString contentType, Progress onSend)
{
    QNetworkRequest request = _putRequest(putUrl, contentType, length);
    request.setRawHeader("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
    auto sent = _putRange(request, localPath, offset, length, onSend);
    const Reply reply = co_await std::move(sent);
    if (reply.status < 200 || reply.status > 299)
        throw PcError(QStringLiteral("R2 PUT HTTP %1 / %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
}

// Sends the same range meant for the same presigned URL, but through the backend, which receives
// the key and target URL as headers. Any 2xx status counts as success.
QCoro::Task<void> PcUploadApi::_proxyPutBytes(QString key, QString putUrl, QString localPath, qint64 offset,
                                              qint64 length, QString contentType, Progress onSend)
{
    QNetworkRequest request = _putRequest(m_baseUrl + QStringLiteral("/proxy-put"), contentType, length);
    request.setRawHeader("x-tavlo-key", key.toUtf8());
    request.setRawHeader("x-tavlo-target", putUrl.toUtf8());
    auto sent = _putRange(request, localPath, offset, length, onSend);
    const Reply reply = co_await std::move(sent);
    if (reply.status < 200 || reply.status > 299)
        throw PcError(QStringLiteral("proxy-put HTTP %1 / %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
}

// Returns the whole reply object; the caller pulls uploadId out of it.
QCoro::Task<QJsonObject> PcUploadApi::_multipartCreate(QString key, QString contentType)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("key"), key);
    payload.insert(QStringLiteral("contentType"), contentType);
    auto posted = _postJson(QStringLiteral("/multipart/create"), payload);
    const Reply reply = co_await std::move(posted);
    const std::optional<QJsonObject> object = reply.body.isEmpty() ? std::nullopt : jsonObjectOf(reply.body);
    if (reply.status != 200 || !object || !isOk(*object)) {
        throw PcError(QStringLiteral("multipart/create HTTP %1 / %2")
                          .arg(reply.status)
                          .arg(replyText(reply.body, reply.reasonPhrase)));
    }
    const QJsonObject result = *object;
    co_return result;
}

// Sorting makes the list ascending whatever order it arrives in, so parts 3, 1, 2 go out as 1, 2,
// 3.
QCoro::Task<void> PcUploadApi::_multipartComplete(QString key, QString uploadId, QList<PartResult> parts)
{
    std::sort(parts.begin(), parts.end(),
              [](const PartResult &a, const PartResult &b) { return a.partNumber < b.partNumber; });
    QJsonArray list;
    for (const PartResult &part : std::as_const(parts)) {
        QJsonObject entry;
        entry.insert(QStringLiteral("partNumber"), part.partNumber);
        entry.insert(QStringLiteral("etag"), part.etag);
        list.append(entry);
    }
    QJsonObject payload;
    payload.insert(QStringLiteral("key"), key);
    payload.insert(QStringLiteral("uploadId"), uploadId);
    payload.insert(QStringLiteral("parts"), list);
    auto posted = _postJson(QStringLiteral("/multipart/complete"), payload);
    const Reply reply = co_await std::move(posted);
    const std::optional<QJsonObject> object = reply.body.isEmpty() ? std::nullopt : jsonObjectOf(reply.body);
    if (reply.status != 200 || !object || !isOk(*object)) {
        throw PcError(QStringLiteral("multipart/complete HTTP %1 / %2")
                          .arg(reply.status)
                          .arg(replyText(reply.body, reply.reasonPhrase)));
    }
}

// The last step of both upload paths; any answer other than 200 with ok true throws.
QCoro::Task<void> PcUploadApi::_completeCheck(QString key)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("key"), key);
    auto posted = _postJson(QStringLiteral("/complete"), payload);
    const Reply reply = co_await std::move(posted);
    const std::optional<QJsonObject> object = reply.body.isEmpty() ? std::nullopt : jsonObjectOf(reply.body);
    if (reply.status != 200 || !object || !isOk(*object)) {
        throw PcError(
            QStringLiteral("complete HTTP %1 / %2").arg(reply.status).arg(replyText(reply.body, reply.reasonPhrase)));
    }
}

// Makes at most two attempts. Only a PcNetworkError that _isNetworkish accepts is retried, and any
// failure on the second attempt is rethrown. Between attempts the PUT manager is replaced, unless
// the client is disposed, and the coroutine pauses for kRetryPauseMs. If the object is destroyed
// during the pause, it throws instead of retrying.
template <typename T> QCoro::Task<T> PcUploadApi::_retry(std::function<QCoro::Task<T>()> transfer)
{
    QPointer<PcUploadApi> self(this);
    for (int attempt = 1;; ++attempt) {
        try {
            auto running = transfer();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                co_return;
            } else {
                T result = co_await std::move(running);
                co_return result;
            }
        } catch (const PcNetworkError &error) {
            if (attempt > 1 || !_isNetworkish(error))
                throw;
        }
        if (!m_disposed)
            _resetPutClient();
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(kRetryPauseMs));
        co_await std::move(pause);
        if (!self)
            throw PcError(QStringLiteral("storage client disposed"));
    }
}

// The key is trimmed before its suffix picks the content type. Missing, empty and
// over-kMaxFileSize files throw before any request is made. Files above kMultipartThreshold go
// multipart, and the rest go as a single PUT.
QCoro::Task<void> PcUploadApi::uploadFile(QString localPath, QString key, Progress onProgress)
{
    key = key.trimmed();
    const QFileInfo info(localPath);
    if (!info.exists())
        throw PcError(QStringLiteral("file not found: ") + localPath);
    const qint64 length = info.size();
    if (length < 1)
        throw PcError(QStringLiteral("empty file: ") + localPath);
    if (length > kMaxFileSize)
        throw PcError(QStringLiteral("파일이 너무 큼(>5GB): ") + localPath);
    const QString contentType = _guessContentType(key);
    auto upload = length > kMultipartThreshold ? _uploadMultipart25mb(localPath, key, contentType, onProgress)
                                               : _uploadSingle(localPath, key, contentType, length, onProgress);
    co_await std::move(upload);
}

// Progress starts at (0, length) and reaches (length, length) only after /complete succeeds. The
// direct PUT runs with its retry first. If it still ends in a network-type failure, the same
// presigned URL is tried through the proxy with a retry of its own. Any other error propagates
// unchanged.
QCoro::Task<void> PcUploadApi::_uploadSingle(QString localPath, QString key, QString contentType, qint64 length,
                                             Progress onProgress)
{
    auto presigned = _presignPut(key);
    const QString putUrl = co_await std::move(presigned);
    if (onProgress)
        onProgress(0, length);
    bool viaProxy = false;
    try {
        auto direct = _retry<void>([this, putUrl, localPath, length, contentType, onProgress] {
            return _putBytesToPresignedUrl(putUrl, localPath, 0, length, contentType, onProgress);
        });
        co_await std::move(direct);
    } catch (const PcNetworkError &error) {
        if (!_isNetworkish(error))
            throw;
        viaProxy = true;
    }
    if (viaProxy) {
        auto proxied = _retry<void>([this, key, putUrl, localPath, length, contentType, onProgress] {
            return _proxyPutBytes(key, putUrl, localPath, 0, length, contentType, onProgress);
        });
        co_await std::move(proxied);
    }
    auto confirmed = _completeCheck(key);
    co_await std::move(confirmed);
    if (onProgress)
        onProgress(length, length);
}

// Part numbers start at 1. With kPartSize 10 and fileLength 25, part 3 gets offset 20 and size
// min(30, 25) - 20 = 5, and parts 1 and 2 get 10 each. Each part writes the bytes it has sent into
// its own slot of the shared list, so a resend after a retry restarts from the new count.
QCoro::Task<PcUploadApi::PartResult> PcUploadApi::uploadPart(QString localPath, QString key, QString contentType,
                                                             QString uploadId, int partNumber, qint64 fileLength,
                                                             std::shared_ptr<QList<qint64>> progress,
                                                             std::function<void()> reportProgress)
{
    const qint64 offset = (partNumber - 1) * kPartSize;
    const qint64 size = std::min(partNumber * kPartSize, fileLength) - offset;
    QNetworkRequest request = _putRequest(m_baseUrl + QStringLiteral("/multipart/upload-part"), contentType, size);
    request.setRawHeader("x-tavlo-key", key.toUtf8());
    request.setRawHeader("x-tavlo-uploadid", uploadId.toUtf8());
    request.setRawHeader("x-tavlo-partnumber", QByteArray::number(partNumber));
    const Progress onSend = [progress, partNumber, reportProgress](qint64 sent, qint64) {
        (*progress)[partNumber - 1] = sent;
        reportProgress();
    };

    Reply reply;
    bool lostConnection = false;
    try {
        auto sent = _retry<Reply>([this, request, localPath, offset, size, onSend] {
            return _putRange(request, localPath, offset, size, onSend);
        });
        reply = co_await std::move(sent);
    } catch (const PcNetworkError &error) {
        if (!_isNetworkish(error))
            throw;
        lostConnection = true;
    }
    // A network-type failure that outlasts the retry becomes a PcNetworkError naming the part;
    // other failures propagate as they are.
    if (lostConnection)
        throw PcNetworkError(QStringLiteral("UploadPart 네트워크 오류 (part=%1)").arg(partNumber));

    const std::optional<QJsonObject> object = reply.body.isEmpty() ? std::nullopt : jsonObjectOf(reply.body);
    if (reply.status == 200 && object && isOk(*object)) {
        // textOf accepts a numeric etag as well as a string, and a missing or blank etag fails the
        // part.
        const QString etag = textOf(object->value(QStringLiteral("etag"))).trimmed();
        if (etag.isEmpty())
            throw PcError(QStringLiteral("upload-part etag 없음 (part=%1)").arg(partNumber));
        (*progress)[partNumber - 1] = size;
        // The slot now holds the full part size, so the total is exact even if the last send
        // report fell short.
        reportProgress();
        const PartResult result{partNumber, etag};
        co_return result;
    }
    throw PcError(QStringLiteral("multipart/upload-part HTTP %1 / %2")
                      .arg(reply.status)
                      .arg(replyText(reply.body, reply.reasonPhrase)));
}

// Creates the upload, sends the parts in batches of kPartsInFlight, then completes and confirms
// it. The part count rounds up, so 25 bytes with kPartSize 10 make 3 parts.
QCoro::Task<void> PcUploadApi::_uploadMultipart25mb(QString localPath, QString key, QString contentType,
                                                    Progress onProgress)
{
    const qint64 length = QFileInfo(localPath).size();
    const int count = static_cast<int>((length + kPartSize - 1) / kPartSize);
    auto creating = _multipartCreate(key, contentType);
    const QJsonObject created = co_await std::move(creating);
    // uploadId may arrive as a string or a number; a blank one makes the create reply unusable.
    const QString uploadId = textOf(created.value(QStringLiteral("uploadId"))).trimmed();
    if (uploadId.isEmpty()) {
        throw PcError(QStringLiteral("multipart/create 응답에 uploadId 없음: ") +
                      QString::fromUtf8(QJsonDocument(created).toJson(QJsonDocument::Compact)));
    }

    QList<std::optional<PartResult>> results(count);
    auto progress = std::make_shared<QList<qint64>>(count, 0);
    // Sums all slots and caps the total at length: slots of 10, 10 and 7 on a 25-byte file report
    // (25, 25).
    const std::function<void()> reportProgress = [progress, length, onProgress] {
        qint64 sum = 0;
        for (const qint64 sent : std::as_const(*progress))
            sum += sent;
        if (onProgress)
            onProgress(std::min(sum, length), length);
    };

    // Both parts of a batch are always awaited, so none outlives this frame; the first failure
    // in part order is raised afterwards.
    std::vector<std::pair<int, QCoro::Task<PartResult>>> batch;
    const auto settleBatch = [&]() -> QCoro::Task<void> {
        std::exception_ptr failure;
        for (auto &[number, task] : batch) {
            try {
                const PartResult result = co_await std::move(task);
                results[number - 1] = result;
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        batch.clear();
        if (failure)
            std::rethrow_exception(failure);
    };
    // Each uploadPart task starts running when it is created, so up to kPartsInFlight parts
    // transfer at once. The loop waits for the whole batch before starting the next one.
    for (int number = 1; number <= count; ++number) {
        batch.emplace_back(number,
                           uploadPart(localPath, key, contentType, uploadId, number, length, progress, reportProgress));
        if (static_cast<int>(batch.size()) == kPartsInFlight) {
            auto settled = settleBatch();
            co_await std::move(settled);
        }
    }
    // The last batch may be short: 5 parts in batches of 2 leave one part for this call.
    if (!batch.empty()) {
        auto settled = settleBatch();
        co_await std::move(settled);
    }

    // No batch threw to get here, so every slot holds its part.
    QList<PartResult> parts;
    for (const std::optional<PartResult> &result : std::as_const(results)) {
        if (result)
            parts.append(*result);
    }
    auto completing = _multipartComplete(key, uploadId, parts);
    co_await std::move(completing);
    auto confirmed = _completeCheck(key);
    co_await std::move(confirmed);
    if (onProgress)
        onProgress(length, length);
}

// Returns 0 when the key is blank or no size can be found, and errors of any kind are swallowed
// instead of thrown. A HEAD answer from 200 to 399 with a positive content-length wins. Otherwise
// it tries a GET for a single byte.
QCoro::Task<qint64> PcUploadApi::objectSize(QString key)
{
    key = key.trimmed();
    if (key.isEmpty())
        co_return 0;
    try {
        _ensureUsable();
        auto headed = _send(m_json, _jsonRequest(_mediaUrl(key)), "HEAD", QByteArray(), nullptr, {});
        const Reply head = co_await std::move(headed);
        if (head.status >= 200 && head.status <= 399) {
            if (const auto size = positiveInteger(head.header("content-length")))
                co_return *size;
        }
    } catch (...) {
    }
    try {
        _ensureUsable();
        QNetworkRequest request = _jsonRequest(_mediaUrl(key));
        request.setRawHeader("range", "bytes=0-0");
        auto fetched = _send(m_json, request, "GET", QByteArray(), nullptr, {});
        const Reply ranged = co_await std::move(fetched);
        // An error answer's length is the length of its error text, not of the object.
        if (ranged.status < 200 || ranged.status > 299)
            co_return 0;
        // The total follows the slash, so "bytes 0-0/12345" gives 12345. A "*" total falls through
        // to content-length, which holds the full size when the server ignores the range and
        // answers 200.
        const QByteArray contentRange = ranged.header("content-range");
        const qsizetype slash = contentRange.lastIndexOf('/');
        if (slash >= 0) {
            if (const auto size = positiveInteger(contentRange.mid(slash + 1)))
                co_return *size;
        }
        if (const auto size = positiveInteger(ranged.header("content-length")))
            co_return *size;
    } catch (...) {
    }
    co_return 0;
}

// Blank keys throw, and missing parent directories of the target are created.
QCoro::Task<void> PcUploadApi::downloadFile(QString targetPath, QString key, Progress onReceive)
{
    key = key.trimmed();
    if (key.isEmpty())
        throw PcError(QStringLiteral("download key empty"));
    _ensureUsable();
    const QFileInfo target(targetPath);
    QDir().mkpath(target.absolutePath());

    // Bytes land in a temporary file beside the target: a failed download leaves no partial file
    // and keeps whatever was at the target before.
    QSaveFile out(targetPath);
    if (!out.open(QIODevice::WriteOnly))
        throw PcError(QStringLiteral("download cannot write %1: %2").arg(targetPath, out.errorString()));

    QNetworkRequest request = _jsonRequest(_mediaUrl(key));
    // Redirects are followed unless they go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::shared_ptr<QNetworkAccessManager> manager = m_json;
    QNetworkReply *raw = manager->get(request);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    _track(raw);
    QPointer<PcUploadApi> self(this);
    ConnectWatch watch(raw);
    // Bounded read-ahead: a slow disk throttles the socket instead of filling memory.
    raw->setReadBufferSize(4 << 20);

    qint64 written = 0;
    QString writeError;
    // Runs on every readyRead and once more at the end. An error status discards the body, and a
    // 2xx status copies it in 1 MiB chunks. A short write records the error and aborts the reply,
    // which ends further draining.
    const auto drain = [&] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            raw->readAll();
            return;
        }
        while (writeError.isEmpty() && raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(1 << 20);
            if (out.write(chunk) != chunk.size()) {
                writeError = out.errorString();
                raw->abort();
                return;
            }
            written += chunk.size();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    if (onReceive) {
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                         [onReceive](qint64 received, qint64 total) { onReceive(received, total); });
    }
    co_await raw;
    if (self)
        self->m_running.remove(raw);
    // Writes bytes that arrived after the last readyRead, unless writing has already failed.
    if (writeError.isEmpty())
        drain();
    raw->disconnect();

    // Checks run in this order: write error, transport failure, HTTP status, then an empty body.
    // Any failure returns before commit, so the temporary file is dropped and the target keeps its
    // old content.
    if (!writeError.isEmpty())
        throw PcError(QStringLiteral("download cannot write %1: %2").arg(targetPath, writeError));
    if (isTransportFailure(raw, watch.timedOut()))
        throw transportError("GET", request.url(), raw, watch.timedOut());
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw PcError(QStringLiteral("download HTTP %1 / %2").arg(status).arg(key));
    if (written == 0)
        throw PcError(QStringLiteral("downloaded file empty: ") + targetPath);
    if (!out.commit())
        throw PcError(QStringLiteral("download cannot write %1: %2").arg(targetPath, out.errorString()));

    // Checked once more on the committed target itself.
    const QFileInfo result(targetPath);
    if (!result.exists())
        throw PcError(QStringLiteral("download file missing: ") + targetPath);
    if (result.size() == 0)
        throw PcError(QStringLiteral("downloaded file empty: ") + targetPath);
}

// Keys are trimmed and blanks dropped, and if none remain it throws without sending a request. A
// 200 with a JSON object body is returned as it is, without checking its ok field, so the caller
// judges its content.
QCoro::Task<QJsonObject> PcUploadApi::deleteKeys(QStringList keys)
{
    QJsonArray cleaned;
    for (const QString &key : std::as_const(keys)) {
        const QString trimmed = key.trimmed();
        if (!trimmed.isEmpty())
            cleaned.append(trimmed);
    }
    if (cleaned.isEmpty())
        throw PcError(QStringLiteral("delete keys empty"));
    QJsonObject payload;
    payload.insert(QStringLiteral("keys"), cleaned);
    auto posted = _postJson(QStringLiteral("/delete"), payload, true);
    const Reply reply = co_await std::move(posted);
    if (reply.status == 200 && !reply.body.isEmpty()) {
        if (const std::optional<QJsonObject> object = jsonObjectOf(reply.body)) {
            const QJsonObject result = *object;
            co_return result;
        }
    }
    throw PcError(QStringLiteral("delete HTTP %1 / %2").arg(reply.status).arg(QString::fromUtf8(reply.body)));
}
