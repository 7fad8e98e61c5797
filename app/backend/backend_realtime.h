#pragma once

#include "backend/phoenix_message.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

class RealtimeChannel;

// The change feed: one WebSocket shared by all channels, Phoenix protocol 1.0.0. It keeps the
// socket alive with heartbeats, reconnects with backoff after a drop and rejoins every channel.
class BackendRealtime : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int heartbeatMs = 25000;
        int joinTimeoutMs = 10000;
        QList<int> reconnectDelaysMs{1000, 2000, 5000, 10000}; // the last one repeats
    };

    BackendRealtime(QString backendUrl, QString apiKey, QObject *parent = nullptr);
    ~BackendRealtime() override;

    // Tests shorten the waits; the defaults are the hosted client's.
    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }

    // A new channel; several channels may share a name, each joins on its own.
    RealtimeChannel *channel(const QString &name);
    // Leaves and deletes the channel; the socket closes with the last channel.
    void removeChannel(RealtimeChannel *channel);
    QList<RealtimeChannel *> channels() const { return m_channels; }

    // The token joins carry (the session's access token, else the API key); joined channels get
    // the new one at once.
    void setAuth(const QString &token);
    const QString &accessToken() const { return m_token; }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    static QUrl socketUrl(const QString &backendUrl, const QString &apiKey);
    static int reconnectDelay(const QList<int> &delays, int attempt);

signals:
    void connectedChanged(bool connected);

private:
    friend class RealtimeChannel;

    QString _nextRef();
    void _send(const PhoenixMessage &message);
    void _ensureConnected();
    void _onConnected();
    void _onDisconnected();
    void _onText(const QString &text);
    void _heartbeat();

    QString m_backendUrl;
    QString m_apiKey;
    QString m_token;
    Timing m_timing;
    QWebSocket m_socket;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QString m_pendingHeartbeatRef;
    int m_reconnectAttempt = 0;
    quint64 m_ref = 0;
    bool m_wantOpen = false;
    bool m_wasConnected = false;
    QList<RealtimeChannel *> m_channels;
};
