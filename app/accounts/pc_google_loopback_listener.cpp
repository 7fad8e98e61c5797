#include "accounts/pc_google_loopback_listener.h"

#include "core/pc_error.h"
#include "core/pc_log.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// A browser's request head is a few hundred bytes; anything far larger is not a browser.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
// Time the answered browser gets to take the page before its connection is dropped.
constexpr int kAnswerGraceMs = 5000;

} // namespace

const QString PcGoogleLoopbackListener::kCallbackPath = QStringLiteral("/auth/callback");

PcGoogleLoopbackListener::PcGoogleLoopbackListener(BrowserOpener openBrowser, QObject *parent)
    : QObject(parent)
    , m_openBrowser(std::move(openBrowser))
{
    m_timer.setSingleShot(true);
    // A timeout that fires after a callback has already settled the wait does nothing.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_outcome != Outcome::Waiting)
            return;
        m_outcome = Outcome::TimedOut;
        _close();
        emit settled();
    });
}

PcGoogleLoopbackListener::~PcGoogleLoopbackListener()
{
    _close();
}

bool PcGoogleLoopbackListener::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 PcGoogleLoopbackListener::serverPort() const
{
    return isListening() ? m_server->serverPort() : 0;
}

QByteArray PcGoogleLoopbackListener::completionPage()
{
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html><head><meta charset=\"utf-8\"><title>Ta:vlo 로그인 완료</title></head>\n"
                          "<body style=\"font-family: sans-serif; padding: 40px;\">\n"
                          "<h2>Ta:vlo PC Uploader 로그인 완료</h2>\n"
                          "<p>이 창은 닫아도 됩니다.</p>\n"
                          "</body></html>\n")
        .toUtf8();
}

// For example, "GET /auth/callback?code=abc HTTP/1.1" gives isCallback true and code "abc". Other
// methods, absolute-form targets and other paths give the default Request. A host is prepended
// only so QUrl can parse the path and query, and StrictMode rejects malformed percent-encoding.
PcGoogleLoopbackListener::Request PcGoogleLoopbackListener::parseRequestLine(const QByteArray &requestLine)
{
    Request request;
    const QList<QByteArray> parts = requestLine.trimmed().split(' ');
    if (parts.size() != 3 || parts.at(0) != "GET" || !parts.at(2).startsWith("HTTP/"))
        return request;
    const QByteArray target = parts.at(1);
    if (!target.startsWith('/'))
        return request;
    const QUrl url = QUrl::fromEncoded(QByteArrayLiteral("http://127.0.0.1") + target, QUrl::StrictMode);
    if (!url.isValid() || url.path() != kCallbackPath)
        return request;
    request.isCallback = true;
    const QUrlQuery query(url);
    request.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
    request.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).trimmed();
    return request;
}

QCoro::Task<QString> PcGoogleLoopbackListener::waitForCode(QUrl authorizeUrl)
{
    QPointer<PcGoogleLoopbackListener> self(this);
    // Closing first drops the server, timer and sockets of any earlier wait before a new one
    // starts.
    _close();
    m_outcome = Outcome::Waiting;
    m_code.clear();

    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &PcGoogleLoopbackListener::_onNewConnection);
    // With m_port at 0, QTcpServer picks any free port, and listening reports the port actually
    // bound.
    if (!m_server->listen(QHostAddress::LocalHost, m_port)) {
        const QString reason = m_server->errorString();
        _close();
        throw PcError(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_port).arg(reason));
    }
    m_timer.start(m_timeout);
    emit listening(m_server->serverPort());

    // The timer is already running, and _close stops it before the throw.
    if (!m_openBrowser || !m_openBrowser(authorizeUrl)) {
        _close();
        throw PcError(QStringLiteral("cannot open the system browser"));
    }
    if (!self)
        co_return QString();
    emit browserOpened();

    // Rechecks the outcome after every settled signal and stops if the listener is destroyed. In
    // that case the caller receives an empty string.
    while (self && m_outcome == Outcome::Waiting) {
        co_await qCoro(this, &PcGoogleLoopbackListener::settled);
    }
    if (!self)
        co_return QString();
    if (m_outcome == Outcome::TimedOut)
        throw PcError(QStringLiteral("구글 로그인 시간이 초과됐어요. 다시 시도해 주세요."));
    // A callback that carried only an error settles the wait with an empty code.
    const QString code = m_code;
    co_return code;
}

void PcGoogleLoopbackListener::_onNewConnection()
{
    // Sockets that arrive after the outcome is decided are aborted at once.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (m_outcome != Outcome::Waiting) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Only sockets still pending are deleted here. Answered sockets have left m_pending
            // and handle their own deletion.
            if (m_pending.remove(socket))
                socket->deleteLater();
        });
        // Data may already be buffered before readyRead was connected, so it is read now instead
        // of waiting for a signal that may not come.
        if (socket->bytesAvailable() > 0)
            _onReadyRead(socket);
    }
}

void PcGoogleLoopbackListener::_onReadyRead(QTcpSocket *socket)
{
    auto found = m_pending.find(socket);
    if (found == m_pending.end())
        return;
    found->append(socket->readAll());
    const QByteArray &head = *found;
    // Bytes are collected until the blank line that ends the head. A head that passes 16 KiB
    // without one gets a 431 answer. Only the request line is used, and headers and any body are
    // ignored.
    const qsizetype headEnd = head.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (head.size() > kMaxRequestHead) {
            m_pending.erase(found);
            _answer(socket, "431 Request Header Fields Too Large", "text/plain; charset=utf-8", "too large\n");
        }
        return;
    }
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    // Removed from m_pending before answering, because _answer detaches the socket from the
    // listener.
    m_pending.erase(found);

    const Request request = parseRequestLine(requestLine);
    if (!request.isCallback || m_outcome != Outcome::Waiting) {
        // Favicon fetches, probes and stray tabs do not end the wait.
        _answer(socket, "404 Not Found", "text/plain; charset=utf-8", "not found\n");
        return;
    }

    m_code = request.code;
    if (!request.error.isEmpty())
        PcLog::line(QStringLiteral("PC GOOGLE CALLBACK ERROR: ") + request.error);
    // The code is stored and the outcome set before emitting, so the resumed waitForCode reads
    // them.
    m_outcome = Outcome::Callback;
    _answer(socket, "200 OK", "text/html; charset=utf-8", completionPage());
    _close();
    emit settled();
}

// Sockets from nextPendingConnection are children of the QTcpServer, which _close deletes.
// Reparenting to null keeps the socket alive while the page is sent. It is then deleted on
// disconnect or after kAnswerGraceMs, whichever comes first. Removing the listener's connections
// keeps its read and disconnect handlers from touching the socket afterwards.
void PcGoogleLoopbackListener::_answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &contentType,
                                       const QByteArray &body)
{
    QByteArray reply = QByteArrayLiteral("HTTP/1.1 ") + status + QByteArrayLiteral("\r\nContent-Type: ") +
                       contentType + QByteArrayLiteral("\r\nContent-Length: ") + QByteArray::number(body.size()) +
                       QByteArrayLiteral("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n") + body;
    // The answered connection outlives the listener long enough to deliver the page.
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kAnswerGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(reply);
    socket->disconnectFromHost();
}

// Safe to call repeatedly: the server pointer is reset and the pending map emptied. deleteLater is
// used because this may run from inside the server's or a socket's own signal.
void PcGoogleLoopbackListener::_close()
{
    m_timer.stop();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    const QList<QTcpSocket *> open = m_pending.keys();
    m_pending.clear();
    for (QTcpSocket *socket : open) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}
