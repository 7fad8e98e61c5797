#pragma once

#include "backend/phoenix_message.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class BackendRealtime;

// A named channel on the shared realtime socket with postgres_changes listeners. Made by
// BackendRealtime::channel() and owned by it until removeChannel().
class RealtimeChannel : public QObject
{
    Q_OBJECT

public:
    enum class Status { Subscribed, ChannelError, TimedOut, Closed };
    Q_ENUM(Status)
    enum class State { Closed, Joining, Joined, Errored, Leaving };

    // `payload`: {schema, table, commit_timestamp, eventType, new, old, errors}.
    using ChangeCallback = std::function<void(const QJsonObject &payload)>;
    using StatusCallback = std::function<void(Status status, const QString &message)>;

    const QString &name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    State state() const { return m_state; }

    // `event` is "*", "INSERT", "UPDATE" or "DELETE"; `filter` like "family_id=eq.42" or empty.
    // Add listeners before subscribe().
    RealtimeChannel &onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                       const QString &filter, ChangeCallback callback);
    // Joins now and again after every reconnect; `callback` hears every status change.
    RealtimeChannel &subscribe(StatusCallback callback = {});

    // Pieces of the protocol, public for the tests.
    static QJsonObject joinPayload(const QJsonArray &bindings, const QString &accessToken);
    // The server echoes each binding with an "id"; a missing and a null filter are the same.
    static bool bindingMatches(const QJsonObject &sent, const QJsonObject &echoed);
    // What a listener receives for the `data` of a postgres_changes message.
    static QJsonObject changePayload(const QJsonObject &data);

signals:
    void statusChanged(RealtimeChannel::Status status, const QString &message);

private:
    friend class BackendRealtime;
    RealtimeChannel(BackendRealtime &realtime, QString name);

    struct Binding
    {
        QJsonObject params; // event, schema, table and filter as sent
        ChangeCallback callback;
        qint64 serverId = -1;
    };

    void _join();
    void _leave();
    void _handle(const PhoenixMessage &message);
    void _socketClosed();
    void _pushAccessToken(const QString &token);
    void _report(Status status, const QString &message);
    void _scheduleRejoin();
    void _handleJoinReply(const QJsonObject &payload);
    void _dispatchChange(const QJsonObject &payload);

    BackendRealtime &m_realtime;
    QString m_name;
    QList<Binding> m_bindings;
    StatusCallback m_statusCallback;
    State m_state = State::Closed;
    bool m_wanted = false; // subscribed by the caller: join whenever the socket is up
    QString m_joinRef;
    QTimer m_joinTimer;
    QTimer m_rejoinTimer;
    int m_rejoinAttempt = 0;
};
