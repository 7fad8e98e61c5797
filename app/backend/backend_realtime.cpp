/*
 * Keeps one WebSocket to the backend's realtime endpoint for all channels and exchanges Phoenix
 * messages over it. _ensureConnected opens it, and the single-shot reconnect timer also calls it.
 * Once connected, every wanted channel joins, a repeating heartbeat checks that the link is alive,
 * and incoming text is routed to channels by topic. On a drop, channels are told first; while an
 * open is wanted and channels remain, a reconnect is scheduled after a delay picked by attempt
 * count. Removing the last channel closes the socket and stops both timers.
 */
#include "backend/backend_realtime.h"

#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "backend/realtime_channel.h"
#include "core/pc_log.h"

#include <utility>

BackendRealtime::BackendRealtime(QString backendUrl, QString apiKey, QObject *parent)
    : QObject(parent)
    , m_backendUrl(std::move(backendUrl))
    , m_apiKey(std::move(apiKey))
    , m_token(m_apiKey)
{
    m_heartbeatTimer.setSingleShot(false);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &BackendRealtime::_heartbeat);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &BackendRealtime::_ensureConnected);
    connect(&m_socket, &QWebSocket::connected, this, &BackendRealtime::_onConnected);
    // A refused or reset connection attempt never emits disconnected(); the state change covers both.
    connect(&m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            _onDisconnected();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &BackendRealtime::_onText);
}

BackendRealtime::~BackendRealtime()
{
    // Clearing m_wantOpen and disconnecting the socket's signals before abort() keeps the
    // resulting state change from running _onDisconnected and scheduling a reconnect on an object
    // being destroyed.
    m_wantOpen = false;
    m_socket.disconnect(this);
    m_socket.abort();
}

QUrl BackendRealtime::socketUrl(const QString &backendUrl, const QString &apiKey)
{
    QString base = BackendClient::normalizedBaseUrl(backendUrl);
    // Only the scheme changes: https becomes wss and http becomes ws, matched case-insensitively;
    // any other scheme is left as it is.
    if (base.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        base = QStringLiteral("wss://") + base.mid(8);
    else if (base.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        base = QStringLiteral("ws://") + base.mid(7);
    return QUrl(base + QStringLiteral("/realtime/v1/websocket?apikey=") + BackendQuery::percentEncode(apiKey) +
                    QStringLiteral("&vsn=1.0.0"),
                QUrl::StrictMode);
}

int BackendRealtime::reconnectDelay(const QList<int> &delays, int attempt)
{
    if (delays.isEmpty())
        return 0;
    // With delays {1000, 2000, 5000}, attempt 0 waits 1000 ms and attempt 7 waits 5000 ms; an
    // empty list reconnects at once.
    return delays.at(std::clamp(attempt, 0, static_cast<int>(delays.size()) - 1));
}

RealtimeChannel *BackendRealtime::channel(const QString &name)
{
    // A new channel is only recorded here; the socket is not opened by this call.
    auto *channel = new RealtimeChannel(*this, name);
    m_channels.append(channel);
    return channel;
}

void BackendRealtime::removeChannel(RealtimeChannel *channel)
{
    if (!channel || !m_channels.contains(channel))
        return;
    // The channel leaves while it is still listed. deleteLater keeps it alive if this removal
    // happens inside one of its own callbacks.
    channel->_leave();
    m_channels.removeAll(channel);
    channel->deleteLater();
    // With no channels left, the socket is closed and reconnecting stops.
    if (m_channels.isEmpty()) {
        m_wantOpen = false;
        m_reconnectTimer.stop();
        m_heartbeatTimer.stop();
        m_socket.close();
    }
}

void BackendRealtime::setAuth(const QString &token)
{
    // An empty token falls back to the API key. An unchanged token is not pushed again; a new one
    // goes to every channel.
    const QString next = token.isEmpty() ? m_apiKey : token;
    if (next == m_token)
        return;
    m_token = next;
    for (RealtimeChannel *channel : std::as_const(m_channels))
        channel->_pushAccessToken(m_token);
}

QString BackendRealtime::_nextRef()
{
    // Refs are increasing decimal strings, starting at "1".
    return QString::number(++m_ref);
}

void BackendRealtime::_send(const PhoenixMessage &message)
{
    // A message sent while disconnected is dropped; joins are sent again in _onConnected.
    if (isConnected())
        m_socket.sendTextMessage(QString::fromUtf8(message.encode()));
}

void BackendRealtime::_ensureConnected()
{
    m_wantOpen = true;
    // A connecting or connected socket is left alone; only the wish to stay open is recorded.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    m_reconnectTimer.stop();
    m_socket.open(socketUrl(m_backendUrl, m_apiKey));
}

void BackendRealtime::_onConnected()
{
    // A successful connect restarts the delay sequence at its first entry.
    m_reconnectAttempt = 0;
    m_pendingHeartbeatRef.clear();
    m_heartbeatTimer.start(m_timing.heartbeatMs);
    m_wasConnected = true;
    PcLog::line(QStringLiteral("BACKEND REALTIME CONNECTED channels=%1").arg(m_channels.size()));
    emit connectedChanged(true);
    for (RealtimeChannel *channel : std::as_const(m_channels)) {
        if (channel->m_wanted)
            channel->_join();
    }
}

void BackendRealtime::_onDisconnected()
{
    m_heartbeatTimer.stop();
    m_pendingHeartbeatRef.clear();
    for (RealtimeChannel *channel : std::as_const(m_channels))
        channel->_socketClosed();
    // false is emitted only after a true, so repeated failed attempts do not repeat it.
    if (std::exchange(m_wasConnected, false))
        emit connectedChanged(false);
    // No reconnect is scheduled when the socket is not wanted, no channels remain, or a reconnect
    // is already pending.
    if (!m_wantOpen || m_channels.isEmpty() || m_reconnectTimer.isActive())
        return;
    // The post-increment makes the first drop use the first delay.
    const int delay = reconnectDelay(m_timing.reconnectDelaysMs, m_reconnectAttempt++);
    PcLog::line(QStringLiteral("BACKEND REALTIME DISCONNECTED: %1; reconnect in %2 ms")
                    .arg(m_socket.closeReason().isEmpty() ? m_socket.errorString() : m_socket.closeReason())
                    .arg(delay));
    m_reconnectTimer.start(delay);
}

void BackendRealtime::_onText(const QString &text)
{
    // Text that does not decode as a Phoenix message is logged and dropped.
    const auto message = PhoenixMessage::decode(text.toUtf8());
    if (!message) {
        PcLog::line(QStringLiteral("BACKEND REALTIME BAD MESSAGE: ") + text.left(200));
        return;
    }
    if (message->topic == QLatin1String("phoenix")) {
        // Only the reply to the outstanding heartbeat clears it; other messages on the phoenix
        // topic are ignored.
        if (message->event == QLatin1String("phx_reply") && message->ref == m_pendingHeartbeatRef)
            m_pendingHeartbeatRef.clear();
        return;
    }
    // A copy: a callback may remove channels while we walk the list.
    const QList<RealtimeChannel *> channels = m_channels;
    for (RealtimeChannel *channel : channels) {
        // Channels removed by an earlier callback in this loop are skipped.
        if (m_channels.contains(channel) && channel->topic() == message->topic)
            channel->_handle(*message);
    }
}

void BackendRealtime::_heartbeat()
{
    if (!isConnected())
        return;
    // A ref still pending at the next tick means no reply came for a whole interval. abort() leads
    // to the unconnected state, and from there to a reconnect.
    if (!m_pendingHeartbeatRef.isEmpty()) {
        // No answer within a whole interval: the connection is dead even if TCP has not noticed.
        PcLog::line(QStringLiteral("BACKEND REALTIME HEARTBEAT TIMEOUT"));
        m_pendingHeartbeatRef.clear();
        m_socket.abort();
        return;
    }
    // The ref is stored before sending, so the reply can be matched in _onText.
    m_pendingHeartbeatRef = _nextRef();
    _send(PhoenixMessage::heartbeat(m_pendingHeartbeatRef));
}
