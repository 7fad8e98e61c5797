#pragma once

// The change feed's shared state: joined channels of every socket, the LISTEN thread that
// receives row changes from PostgreSQL, and the dispatcher that fans each change out to the
// channels allowed to see it.

#include "db.h"
#include "jwt.h"
#include "realtime_catalog.h"
#include "realtime_protocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace lc::realtime {

inline constexpr const char *kNotifyChannel = "tavlo_realtime";

// Who a channel subscribes as: taken from a verified JWT.
struct Identity
{
    std::string role; // "anon", "authenticated" or "service_role"
    json claims;
    std::string claimsText;
    std::string token;
    long long exp = 0;
};

// A verified identity, or the reason a token is refused (texts of hosted Realtime).
struct TokenCheck
{
    std::optional<Identity> identity;
    std::string error;
    bool expired = false;
};
TokenCheck verifyToken(const Jwt &jwt, const std::string &token);

struct Binding
{
    std::int64_t id = 0;
    EventSelector event;
    std::string schema;               // "*" for every schema
    std::optional<std::string> table; // none: every table of the schema
    std::vector<FilterCondition> conditions;
};

// One joined channel. Fields other than `identity` and `seenRows` never change after the join;
// those two belong to the owning session's mutex.
struct Channel
{
    std::string topic;
    json joinRef;
    std::vector<Binding> bindings; // the valid ones
    Identity identity;
    // Rows delivered by INSERT/UPDATE: decides a DELETE whose old record was cut to its key.
    std::unordered_set<std::string> seenRows;
};

class RealtimeSession;

// What the dispatcher decides for one channel and one change.
struct Delivery
{
    std::shared_ptr<Channel> channel;
    json payload;        // postgres_changes payload, or null: nothing to send
    std::string rowKey;  // primary key of the row, for seenRows
    ChangeType type = ChangeType::Insert;
    bool onlyIfSeen = false; // send only if the channel was sent this row before
};

class RealtimeHub
{
public:
    RealtimeHub(Db &db, const Jwt &jwt);
    ~RealtimeHub();
    RealtimeHub(const RealtimeHub &) = delete;
    RealtimeHub &operator=(const RealtimeHub &) = delete;

    // Starts the LISTEN and dispatch threads; stop() ends and joins them.
    void start();
    void stop();

    void addSession(const std::shared_ptr<RealtimeSession> &session);
    void removeSession(const RealtimeSession *session);

    Db &db() { return m_db; }
    const Jwt &jwt() const { return m_jwt; }
    RealtimeCatalog &catalog() { return m_catalog; }

    // Handles one notification payload as the dispatcher does (public so the listener and
    // the dispatcher share it; runs on the dispatcher thread).
    void dispatch(const std::string &notification);

private:
    void listenLoop();
    void dispatchLoop();
    void enqueue(std::string notification);
    bool waitForStop(int milliseconds);

    Db &m_db;
    const Jwt &m_jwt;
    RealtimeCatalog m_catalog;

    std::mutex m_sessionsMutex;
    std::vector<std::weak_ptr<RealtimeSession>> m_sessions;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::string> m_queue;
    bool m_stopping = false;

    std::thread m_listener;
    std::thread m_dispatcher;
};

} // namespace lc::realtime
