#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>

class BackendError;
class QNetworkAccessManager;

// A finished HTTP exchange that got an answer (any status).
struct BackendHttpReply
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;

    bool isSuccess() const { return status >= 200 && status < 300; }
};

// The transport under every backend call.
class BackendHttp
{
public:
    // Bounds the wait for each next byte; the hosted services answer well within it.
    static constexpr int kTransferTimeoutMs = 30000;

    // Any status comes back as a reply; no answer at all (refused, reset, timed out) throws
    // PcNetworkError.
    static QCoro::Task<BackendHttpReply> send(QNetworkAccessManager &network, QNetworkRequest request,
                                              QByteArray method, QByteArray body);

    // Any JSON value, scalars included; malformed text throws PcError naming the problem.
    static QJsonValue parseJson(const QByteArray &body);

    // The error a non-2xx reply stands for, with the server's own message text.
    static BackendError errorFromReply(const BackendHttpReply &reply);
};
