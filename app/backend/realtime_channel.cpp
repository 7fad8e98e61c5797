/*
 * Runs one channel's join lifecycle over the socket that BackendRealtime owns. onPostgresChanges
 * collects listeners. subscribe marks the channel wanted and either joins or asks the socket to
 * connect, and _join sends every binding in one phx_join. The join reply must echo the bindings in
 * order, each with a numeric id; _handleJoinReply stores those ids, and _dispatchChange routes
 * incoming changes by them. The join ref filters out stale messages, and failures schedule a
 * rejoin with the socket's backoff delays for as long as m_wanted is set.
 */
#include "backend/realtime_channel.h"

#include "backend/backend_realtime.h"
#include "core/pc_log.h"

#include <QMetaEnum>

RealtimeChannel::RealtimeChannel(BackendRealtime &realtime, QString name)
    : QObject(&realtime)
    , m_realtime(realtime)
    , m_name(std::move(name))
{
    m_joinTimer.setSingleShot(true);
    m_rejoinTimer.setSingleShot(true);
    // The state check makes a timeout that fires after the channel has moved past Joining do
    // nothing.
    connect(&m_joinTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Joining)
            return;
        m_state = State::Errored;
        _report(Status::TimedOut, QStringLiteral("join timed out"));
        _scheduleRejoin();
    });
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        // A rejoin that falls due while the socket is down is dropped rather than queued.
        if (m_wanted && m_realtime.isConnected())
            _join();
    });
}

RealtimeChannel &RealtimeChannel::onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                                    const QString &filter, ChangeCallback callback)
{
    QJsonObject params{{QStringLiteral("event"), event}, {QStringLiteral("schema"), schema}};
    // Empty table and filter values are left out, and bindingMatches treats a missing key like an
    // empty string, so the server's echo still matches.
    if (!table.isEmpty())
        params.insert(QStringLiteral("table"), table);
    if (!filter.isEmpty())
        params.insert(QStringLiteral("filter"), filter);
    // serverId stays -1 until a join reply supplies the server's id. A binding added after joining
    // is not sent until the next join.
    m_bindings.append(Binding{params, std::move(callback), -1});
    return *this;
}

RealtimeChannel &RealtimeChannel::subscribe(StatusCallback callback)
{
    m_statusCallback = std::move(callback);
    m_wanted = true;
    // When the socket is down, _ensureConnected opens it; the header says the socket rejoins its
    // channels once it is back.
    if (m_realtime.isConnected())
        _join();
    else
        m_realtime._ensureConnected();
    return *this;
}

QJsonObject RealtimeChannel::joinPayload(const QJsonArray &bindings, const QString &accessToken)
{
    // Presence and broadcast are off. Bindings go out in m_bindings order, which _handleJoinReply
    // relies on when it pairs the echoed ids by index.
    const QJsonObject config{
        {QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
        {QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("key"), QString()}, {QStringLiteral("enabled"), false}}},
        {QStringLiteral("postgres_changes"), bindings},
        {QStringLiteral("private"), false},
    };
    QJsonObject payload{{QStringLiteral("config"), config}};
    if (!accessToken.isEmpty())
        payload.insert(QStringLiteral("access_token"), accessToken);
    return payload;
}

bool RealtimeChannel::bindingMatches(const QJsonObject &sent, const QJsonObject &echoed)
{
    const auto text = [](const QJsonObject &object, const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        // Non-string values, including null and missing keys, compare as an empty string.
        return value.isString() ? value.toString() : QString();
    };
    return text(sent, "event") == text(echoed, "event") && text(sent, "schema") == text(echoed, "schema") &&
           text(sent, "table") == text(echoed, "table") && text(sent, "filter") == text(echoed, "filter");
}

QJsonObject RealtimeChannel::changePayload(const QJsonObject &data)
{
    // Renames the server's fields into the listener shape: type becomes eventType, and record and
    // old_record become new and old; a missing record gives an empty object.
    return QJsonObject{
        {QStringLiteral("schema"), data.value(QStringLiteral("schema"))},
        {QStringLiteral("table"), data.value(QStringLiteral("table"))},
        {QStringLiteral("commit_timestamp"), data.value(QStringLiteral("commit_timestamp"))},
        {QStringLiteral("eventType"), data.value(QStringLiteral("type"))},
        {QStringLiteral("new"), data.value(QStringLiteral("record")).toObject()},
        {QStringLiteral("old"), data.value(QStringLiteral("old_record")).toObject()},
        {QStringLiteral("errors"), data.value(QStringLiteral("errors"))},
    };
}

void RealtimeChannel::_join()
{
    QJsonArray bindings;
    for (Binding &binding : m_bindings) {
        // Every join clears the old ids, so no change is routed until the new reply confirms them.
        binding.serverId = -1;
        bindings.append(binding.params);
    }
    m_rejoinTimer.stop();
    // A fresh ref serves as both ref and join_ref. The reply is matched on ref, and messages
    // carrying an older join_ref are dropped in _handle.
    m_joinRef = m_realtime._nextRef();
    m_state = State::Joining;
    m_realtime._send(PhoenixMessage{topic(), QStringLiteral("phx_join"),
                                    joinPayload(bindings, m_realtime.accessToken()), m_joinRef, m_joinRef});
    m_joinTimer.start(m_realtime.timing().joinTimeoutMs);
}

void RealtimeChannel::_leave()
{
    m_wanted = false;
    m_joinTimer.stop();
    m_rejoinTimer.stop();
    // phx_leave is sent only while the server may hold the channel; otherwise the channel closes
    // at once. m_wanted is cleared first so that no later error schedules a join.
    if (m_state == State::Joined || m_state == State::Joining) {
        m_realtime._send(
            PhoenixMessage{topic(), QStringLiteral("phx_leave"), QJsonObject{}, m_realtime._nextRef(), m_joinRef});
        m_state = State::Leaving;
    } else {
        m_state = State::Closed;
    }
}

void RealtimeChannel::_handle(const PhoenixMessage &message)
{
    // Messages of an earlier join of this topic (before a rejoin) are stale.
    if (!message.joinRef.isEmpty() && message.joinRef != m_joinRef)
        return;
    if (message.event == QLatin1String("phx_reply")) {
        // Replies to other pushes, such as access_token or phx_leave, have the same event name but
        // a different ref, so they are ignored here.
        if (message.ref == m_joinRef && m_state == State::Joining)
            _handleJoinReply(message.payload);
        return;
    }
    if (message.event == QLatin1String("postgres_changes")) {
        if (m_state == State::Joined)
            _dispatchChange(message.payload);
        return;
    }
    if (message.event == QLatin1String("phx_error")) {
        // An empty ref means the server raised the error on its own; otherwise only an error for
        // the current join counts.
        if (message.ref.isEmpty() || message.ref == m_joinRef) {
            m_joinTimer.stop();
            m_state = State::Errored;
            _report(Status::ChannelError, QStringLiteral("channel crashed on the server"));
            _scheduleRejoin();
        }
        return;
    }
    if (message.event == QLatin1String("phx_close")) {
        if (message.ref.isEmpty() || message.ref == m_joinRef) {
            m_joinTimer.stop();
            m_state = State::Closed;
            m_wanted = false;
            _report(Status::Closed, QString());
        }
        return;
    }
    if (message.event == QLatin1String("system") &&
        message.payload.value(QStringLiteral("status")).toString() == QLatin1String("error")) {
        PcLog::line(QStringLiteral("BACKEND REALTIME SYSTEM ERROR %1: %2")
                        .arg(m_name, message.payload.value(QStringLiteral("message")).toString()));
    }
}

void RealtimeChannel::_handleJoinReply(const QJsonObject &payload)
{
    m_joinTimer.stop();
    const QJsonObject response = payload.value(QStringLiteral("response")).toObject();
    // A refusal is retried with backoff, like a timeout.
    if (payload.value(QStringLiteral("status")).toString() != QLatin1String("ok")) {
        m_state = State::Errored;
        const QString reason = response.value(QStringLiteral("reason")).toString();
        _report(Status::ChannelError, reason.isEmpty() ? QStringLiteral("join refused") : reason);
        _scheduleRejoin();
        return;
    }
    if (response.contains(QStringLiteral("postgres_changes"))) {
        const QJsonArray echoed = response.value(QStringLiteral("postgres_changes")).toArray();
        // Pairs bindings by position: the counts must agree, and each echoed entry must match the
        // binding at the same index and carry a numeric id. Example: two bindings echoed as a
        // single entry fail at once.
        bool matched = echoed.size() == m_bindings.size();
        for (qsizetype i = 0; matched && i < m_bindings.size(); ++i) {
            const QJsonObject server = echoed.at(i).toObject();
            matched = bindingMatches(m_bindings.at(i).params, server) && server.value(QStringLiteral("id")).isDouble();
            if (matched)
                m_bindings[i].serverId = static_cast<qint64>(server.value(QStringLiteral("id")).toDouble());
        }
        if (!matched) {
            // Without the server's ids no change could be routed to its listener.
            _leave();
            // _leave has already cleared m_wanted, so this Errored state leads to no rejoin.
            m_state = State::Errored;
            _report(Status::ChannelError,
                    QStringLiteral("mismatch between server and client bindings for postgres changes"));
            return;
        }
    }
    m_state = State::Joined;
    // Resets the backoff so that the next failure starts from the shortest delay.
    m_rejoinAttempt = 0;
    _report(Status::Subscribed, QString());
}

void RealtimeChannel::_dispatchChange(const QJsonObject &payload)
{
    const QJsonArray ids = payload.value(QStringLiteral("ids")).toArray();
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    const QString type = data.value(QStringLiteral("type")).toString();
    const QJsonObject change = changePayload(data);
    // A copy: a callback may add listeners or remove this channel.
    const QList<Binding> bindings = m_bindings;
    for (const Binding &binding : bindings) {
        const QString event = binding.params.value(QStringLiteral("event")).toString();
        // "*" matches every type; otherwise case is ignored, so a binding for "insert" still hears
        // INSERT.
        const bool eventMatches = event == QLatin1String("*") || event.compare(type, Qt::CaseInsensitive) == 0;
        // ids lists the server binding ids this change satisfied. Each id is compared as a double
        // because JSON numbers are doubles.
        if (!eventMatches || !ids.contains(QJsonValue(static_cast<double>(binding.serverId))) || !binding.callback)
            continue;
        binding.callback(change);
    }
}

void RealtimeChannel::_socketClosed()
{
    m_joinTimer.stop();
    m_rejoinTimer.stop();
    // A leave in flight is complete once the socket is gone. A joined or joining channel becomes
    // Errored, so it can be joined again.
    if (m_state == State::Leaving)
        m_state = State::Closed;
    else if (m_state != State::Closed)
        m_state = State::Errored; // rejoined when the socket is back
    // With the ref cleared, any later message that carries a join_ref counts as stale.
    m_joinRef.clear();
}

void RealtimeChannel::_pushAccessToken(const QString &token)
{
    if (m_state != State::Joined)
        return; // a later join carries the new token
    m_realtime._send(PhoenixMessage{topic(), QStringLiteral("access_token"),
                                    QJsonObject{{QStringLiteral("access_token"), token}}, m_realtime._nextRef(),
                                    m_joinRef});
}

void RealtimeChannel::_report(Status status, const QString &message)
{
    if (status != Status::Subscribed)
        PcLog::line(
            QStringLiteral("BACKEND REALTIME CHANNEL %1: %2 %3")
                .arg(m_name, QString::fromLatin1(QMetaEnum::fromType<Status>().valueToKey(int(status))), message));
    emit statusChanged(status, message);
    if (m_statusCallback)
        m_statusCallback(status, message);
}

void RealtimeChannel::_scheduleRejoin()
{
    if (!m_wanted)
        return;
    // The attempt count grows with each failure and resets only on a successful join, so the
    // delays step through reconnectDelaysMs.
    m_rejoinTimer.start(BackendRealtime::reconnectDelay(m_realtime.timing().reconnectDelaysMs, m_rejoinAttempt++));
}
