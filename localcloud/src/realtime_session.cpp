/*
 * Serves one WebSocket as a Phoenix client. onMessage decodes each frame and routes heartbeats,
 * joins, leaves and access_token updates to their handlers. channels() snapshots the joined
 * channels and deliver() sends one decided Delivery. The topic map, each channel's identity and
 * seenRows, and the closed flag are guarded by m_mutex, and every method ending in Locked expects
 * that lock to be held. Token verification and catalog or database checks run without the lock, so
 * handlers check again after relocking that the channel is still the one in the map.
 */
#include "realtime_session.h"

#include <ctime>
#include <iostream>
#include <stdexcept>

namespace lc::realtime {

namespace {

constexpr std::string_view kTopicPrefix = "realtime:";

long long nowSeconds()
{
    return static_cast<long long>(std::time(nullptr));
}

// The channel field drops the "realtime:" prefix, e.g. "realtime:room" becomes "room". The min
// keeps substr valid for topics shorter than the prefix.
json systemMessage(const std::string &extension, const std::string &status, const std::string &message,
                   const std::string &topic)
{
    return {{"extension", extension},
            {"status", status},
            {"message", message},
            {"channel", topic.substr(std::min(topic.size(), kTopicPrefix.size()))}};
}

} // namespace

RealtimeSession::RealtimeSession(std::shared_ptr<RealtimeHub> hub, std::shared_ptr<WsConnection> connection,
                                 Vsn vsn, Identity apiKeyIdentity)
    : m_hub(std::move(hub)), m_connection(std::move(connection)), m_vsn(vsn), m_apiKey(std::move(apiKeyIdentity))
{
}

RealtimeSession::~RealtimeSession() = default;

void RealtimeSession::sendLocked(const PhxMessage &message)
{
    m_connection->send(encodeMessage(m_vsn, message));
}

std::shared_ptr<Channel> RealtimeSession::findLocked(const std::string &topic) const
{
    auto it = m_channels.find(topic);
    return it == m_channels.end() ? nullptr : it->second;
}

void RealtimeSession::closeChannelLocked(const std::shared_ptr<Channel> &channel, const json &systemPayload)
{
    // The optional system message goes first, then phx_close with the channel's joinRef as both
    // join_ref and ref.
    if (!systemPayload.is_null())
        sendLocked({channel->joinRef, nullptr, channel->topic, "system", systemPayload});
    sendLocked({channel->joinRef, channel->joinRef, channel->topic, "phx_close", json::object()});
    auto it = m_channels.find(channel->topic);
    // The entry is erased only if the map still holds this very channel, so a newer join under the
    // same topic survives.
    if (it != m_channels.end() && it->second == channel)
        m_channels.erase(it);
}

void RealtimeSession::onMessage(const std::string &text)
{
    auto decoded = decodeMessage(m_vsn, text);
    // Undecodable frames are ignored without any reply.
    if (!decoded)
        return; // not a Phoenix message; nothing to answer to
    const PhxMessage &message = *decoded;

    if (message.topic == "phoenix") {
        if (message.event == "heartbeat") {
            {
                std::lock_guard lock(m_mutex);
                // The heartbeat reply has a null join_ref. The lock is released before
                // expireChannels, which takes m_mutex itself; the mutex is not recursive, so
                // calling it inside this scope would deadlock.
                sendLocked({nullptr, message.ref, "phoenix", "phx_reply", okReply()});
            }
            expireChannels(nowSeconds());
        }
        return;
    }
    if (message.event == "phx_join") {
        handleJoin(message);
        return;
    }
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(m_mutex);
        // The channel is copied out under the lock, so the leave and token handlers can work on it
        // after the lock is released.
        channel = findLocked(message.topic);
        if (!channel) {
            // Frames without a ref get no error reply.
            if (!message.ref.is_null())
                sendLocked({message.joinRef, message.ref, message.topic, "phx_reply", errorReply("unmatched topic")});
            return;
        }
    }
    if (message.event == "phx_leave")
        handleLeave(message, channel);
    else if (message.event == "access_token")
        handleAccessToken(message, channel);
    // Other events (broadcast, presence) are not served here and get no reply.
}

void RealtimeSession::onClose()
{
    {
        std::lock_guard lock(m_mutex);
        // Once closed, deliver and a join still being checked drop their work. The hub is told
        // after the lock is released.
        m_closed = true;
        m_channels.clear();
    }
    m_hub->removeSession(this);
}

namespace {

// Checks one requested binding against the catalog. Throws std::invalid_argument with the
// message for the client's `system` error.
Binding makeBinding(RealtimeHub &hub, const json &requested)
{
    Binding binding;
    // The id comes from the raw request before any check, so it matches the id echoed in
    // handleJoin even when this binding fails.
    binding.id = bindingId(requested);
    const json event = requested.value("event", json());
    auto selector = event.is_string() ? parseEventSelector(event.get<std::string>()) : std::nullopt;
    if (!selector)
        throw std::invalid_argument("Unable to subscribe to changes with given parameters: event must be *, INSERT, UPDATE or DELETE");
    binding.event = *selector;
    const json schema = requested.value("schema", json());
    if (!schema.is_string() || schema.get<std::string>().empty())
        throw std::invalid_argument("Unable to subscribe to changes with given parameters: schema is required");
    binding.schema = schema.get<std::string>();
    const json table = requested.value("table", json());
    // A null, empty or "*" table means every table of the schema. A non-string, non-null table is
    // refused.
    if (table.is_string() && !table.get<std::string>().empty() && table.get<std::string>() != "*")
        binding.table = table.get<std::string>();
    else if (!table.is_null() && !table.is_string())
        throw std::invalid_argument("Unable to subscribe to changes with given parameters: table must be text");
    const json filter = requested.value("filter", json());
    if (!filter.is_null() && !filter.is_string())
        throw std::invalid_argument("Error parsing `filter` params: filter must be text");

    try {
        // A null filter parses as empty text, which means no conditions.
        binding.conditions = parseFilter(filter.is_string() ? filter.get<std::string>() : std::string());
    } catch (const std::invalid_argument &error) {
        throw std::invalid_argument(std::string("Error parsing `filter` params: ") + error.what());
    }

    // Schema "*" skips the existence check, but a table together with schema "*" is refused below.
    if (binding.schema != "*" && !hub.catalog().schemaExists(binding.schema))
        throw std::invalid_argument("Unable to subscribe to changes with given parameters: schema \"" + binding.schema +
                                    "\" does not exist");
    std::shared_ptr<const TableInfo> info;
    if (binding.table) {
        if (binding.schema == "*")
            throw std::invalid_argument("Unable to subscribe to changes with given parameters: a table needs a schema");
        info = hub.catalog().table(binding.schema, *binding.table);
        if (!info)
            throw std::invalid_argument("Unable to subscribe to changes with given parameters: table \"" +
                                        binding.schema + "." + *binding.table + "\" does not exist");
    }
    if (!binding.conditions.empty()) {
        // Conditions need a concrete table, because validateConditions checks them against that
        // table's info.
        if (!info)
            throw std::invalid_argument("Error parsing `filter` params: a filter needs a table");
        try {
            auto conn = hub.db().acquire();
            validateConditions(*conn, *info, binding.conditions);
        } catch (const std::invalid_argument &error) {
            throw std::invalid_argument(std::string("Error parsing `filter` params: ") + error.what());
        }
    }
    return binding;
}

} // namespace

void RealtimeSession::handleJoin(const PhxMessage &message)
{
    // A join is its own join_ref; realtime-js sends both, older clients only ref.
    const json joinRef = message.joinRef.is_null() ? message.ref : message.joinRef;
    // reply calls sendLocked, so every call below is made with m_mutex held.
    auto reply = [&](const json &payload) { sendLocked({joinRef, message.ref, message.topic, "phx_reply", payload}); };
    if (message.topic.rfind(kTopicPrefix, 0) != 0) {
        std::lock_guard lock(m_mutex);
        reply(errorReply("unmatched topic"));
        return;
    }
    // A join of a joined topic replaces that channel.
    {
        std::lock_guard lock(m_mutex);
        // The old channel is closed without a system message before any check, so even a failing
        // rejoin leaves the topic unjoined.
        if (auto old = findLocked(message.topic))
            closeChannelLocked(old, nullptr);
    }
    // A topic of just "realtime:" has no name.
    if (message.topic.size() == kTopicPrefix.size()) {
        std::lock_guard lock(m_mutex);
        reply(errorReply("TopicNameRequired: You must provide a topic name"));
        return;
    }

    const json &payload = message.payload;
    // The connection's API key token is used unless the payload carries a non-empty access_token
    // that does not start with "sb_".
    std::string token = m_apiKey.token;
    if (auto it = payload.find("access_token"); it != payload.end() && it->is_string()) {
        const std::string given = it->get<std::string>();
        if (!given.empty() && given.rfind("sb_", 0) != 0)
            token = given;
    }
    TokenCheck check = verifyToken(m_hub->jwt(), token);
    if (!check.identity) {
        std::lock_guard lock(m_mutex);
        reply(errorReply("InvalidJWTToken: " + check.error));
        return;
    }

    // A missing config or a null postgres_changes counts as an empty list: the join succeeds, with
    // no bindings and no "Subscribed" message.
    json requested = json::array();
    if (payload.is_object()) {
        if (auto config = payload.find("config"); config != payload.end() && config->is_object()) {
            if (auto pc = config->find("postgres_changes"); pc != config->end() && !pc->is_null())
                requested = *pc;
        }
    }
    if (!requested.is_array()) {
        std::lock_guard lock(m_mutex);
        reply(errorReply("Unable to parse postgres_changes: expected a list"));
        return;
    }

    auto channel = std::make_shared<Channel>();
    channel->topic = message.topic;
    channel->joinRef = joinRef;
    channel->identity = std::move(*check.identity);
    json echoed = json::array();
    std::vector<std::string> errors;
    for (const json &binding : requested) {
        // A single non-object entry fails the whole join, even if earlier entries were valid.
        if (!binding.is_object()) {
            std::lock_guard lock(m_mutex);
            reply(errorReply("Unable to parse postgres_changes: each binding must be an object"));
            return;
        }
        // Every entry is echoed with its server id, valid or not, so the client can match ids to
        // what it asked for.
        json echo = binding;
        echo["id"] = bindingId(binding);
        echoed.push_back(std::move(echo));
        // An invalid binding does not fail the join. Its reason is sent as a system error after
        // the ok reply.
        try {
            channel->bindings.push_back(makeBinding(*m_hub, binding));
        } catch (const std::invalid_argument &error) {
            errors.push_back(error.what());
        } catch (const std::exception &error) {
            errors.push_back(std::string("Unable to subscribe to changes with given parameters: ") + error.what());
        }
    }

    std::lock_guard lock(m_mutex);
    // A socket closed during the checks drops the new channel without a reply.
    if (m_closed)
        return;
    if (auto old = findLocked(message.topic)) // joined again while this join was checked
        closeChannelLocked(old, nullptr);
    // The reply goes out before the channel can receive changes, so the client knows the ids.
    reply(okReply({{"postgres_changes", echoed}}));
    for (const std::string &error : errors)
        sendLocked({channel->joinRef, nullptr, channel->topic, "system",
                    systemMessage("postgres_changes", "error", error, channel->topic)});
    // "Subscribed to PostgreSQL" is sent only when at least one binding is valid.
    if (!channel->bindings.empty())
        sendLocked({channel->joinRef, nullptr, channel->topic, "system",
                    systemMessage("postgres_changes", "ok", "Subscribed to PostgreSQL", channel->topic)});
    // The channel enters the map last. deliver needs it in the map under the same lock, so no
    // change can reach the client before the reply and system messages.
    m_channels[channel->topic] = channel;
}

void RealtimeSession::handleLeave(const PhxMessage &message, const std::shared_ptr<Channel> &channel)
{
    std::lock_guard lock(m_mutex);
    sendLocked({message.joinRef, message.ref, message.topic, "phx_reply", okReply()});
    // Between the lookup in onMessage and this lock the topic may have been rejoined; only the
    // same channel is closed. The ok reply is sent either way.
    if (findLocked(channel->topic) == channel)
        closeChannelLocked(channel, nullptr);
}

void RealtimeSession::handleAccessToken(const PhxMessage &message, const std::shared_ptr<Channel> &channel)
{
    const json token = message.payload.value("access_token", json());
    // Non-string, empty and "sb_" tokens are ignored with no reply.
    if (!token.is_string() || token.get<std::string>().empty() || token.get<std::string>().rfind("sb_", 0) == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // An unchanged token skips verification.
        if (channel->identity.token == token.get<std::string>())
            return;
    }
    TokenCheck check = verifyToken(m_hub->jwt(), token.get<std::string>());
    std::lock_guard lock(m_mutex);
    // After verifying without the lock, the update is dropped if the channel has since been left,
    // replaced or closed.
    if (findLocked(channel->topic) != channel)
        return;
    if (!check.identity) {
        // A refused token closes the channel with a system error naming the reason.
        closeChannelLocked(channel, systemMessage("system", "error", check.error, channel->topic));
        return;
    }
    // The new identity brings its own exp, which later expiry checks compare against.
    channel->identity = std::move(*check.identity);
}

std::vector<RealtimeSession::ChannelView> RealtimeSession::channels()
{
    std::lock_guard lock(m_mutex);
    std::vector<ChannelView> views;
    for (const auto &[topic, channel] : m_channels)
        views.push_back({channel, channel->identity});
    return views;
}

void RealtimeSession::deliver(const Delivery &delivery)
{
    std::lock_guard lock(m_mutex);
    const auto &channel = delivery.channel;
    // Deliveries for a closed session, or for a channel left or replaced since the change was
    // matched, are dropped.
    if (m_closed || findLocked(channel->topic) != channel)
        return;
    // With nothing to send, or an onlyIfSeen change for a row this channel never got, nothing goes
    // out and the row key is forgotten.
    if (delivery.payload.is_null() || (delivery.onlyIfSeen && !channel->seenRows.contains(delivery.rowKey))) {
        channel->seenRows.erase(delivery.rowKey);
        return;
    }
    // Example: an INSERT of row k is sent and k is remembered. A later onlyIfSeen DELETE of k is
    // sent and k is forgotten. A second such DELETE is dropped.
    if (delivery.type == ChangeType::Delete)
        channel->seenRows.erase(delivery.rowKey);
    else
        channel->seenRows.insert(delivery.rowKey);
    sendLocked({nullptr, nullptr, channel->topic, "postgres_changes", delivery.payload});
}

void RealtimeSession::expireChannel(const std::shared_ptr<Channel> &channel, long long now)
{
    std::lock_guard lock(m_mutex);
    // A channel with exp equal to now is already expired. The message counts the seconds since,
    // e.g. exp 100 and now 130 gives 30.
    if (findLocked(channel->topic) != channel || channel->identity.exp > now)
        return;
    closeChannelLocked(channel, systemMessage("system", "error",
                                              "Token has expired " + std::to_string(now - channel->identity.exp) +
                                                  " seconds ago",
                                              channel->topic));
}

void RealtimeSession::expireChannels(long long now)
{
    std::lock_guard lock(m_mutex);
    // Expired channels are collected first, because closeChannelLocked erases from m_channels and
    // would break the iteration.
    std::vector<std::shared_ptr<Channel>> expired;
    for (const auto &[topic, channel] : m_channels)
        if (channel->identity.exp <= now)
            expired.push_back(channel);
    for (const auto &channel : expired)
        closeChannelLocked(channel, systemMessage("system", "error",
                                                  "Token has expired " + std::to_string(now - channel->identity.exp) +
                                                      " seconds ago",
                                                  channel->topic));
}

} // namespace lc::realtime
