#pragma once

// One realtime WebSocket: Phoenix messages in, replies and change events out. WsConnection::send
// only queues the frame for the connection's own thread, so a slow client never holds up the
// dispatcher.

#include "realtime_hub.h"
#include "router.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lc::realtime {

class RealtimeSession : public WsHandler, public std::enable_shared_from_this<RealtimeSession>
{
public:
    RealtimeSession(std::shared_ptr<RealtimeHub> hub, std::shared_ptr<WsConnection> connection, Vsn vsn,
                    Identity apiKeyIdentity);
    ~RealtimeSession() override;

    void onMessage(const std::string &text) override;
    void onClose() override;

    // For the dispatcher: the joined channels with a copy of their identity.
    struct ChannelView
    {
        std::shared_ptr<Channel> channel;
        Identity identity;
    };
    std::vector<ChannelView> channels();

    // Sends a decided change if the channel is still joined; keeps seenRows up to date.
    void deliver(const Delivery &delivery);
    // Ends a channel whose token expired (system error, then phx_close).
    void expireChannel(const std::shared_ptr<Channel> &channel, long long now);

private:
    void handleJoin(const PhxMessage &message);
    void handleLeave(const PhxMessage &message, const std::shared_ptr<Channel> &channel);
    void handleAccessToken(const PhxMessage &message, const std::shared_ptr<Channel> &channel);
    void expireChannels(long long now);

    // Require m_mutex.
    void sendLocked(const PhxMessage &message);
    void closeChannelLocked(const std::shared_ptr<Channel> &channel, const json &systemPayload);
    std::shared_ptr<Channel> findLocked(const std::string &topic) const;

    std::shared_ptr<RealtimeHub> m_hub;
    std::shared_ptr<WsConnection> m_connection;
    Vsn m_vsn;
    Identity m_apiKey;

    std::mutex m_mutex;
    bool m_closed = false;
    std::map<std::string, std::shared_ptr<Channel>> m_channels; // by topic
};

} // namespace lc::realtime
