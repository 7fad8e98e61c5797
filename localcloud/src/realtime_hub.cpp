/*
 * Carries database change notifications to realtime sessions. A listener thread LISTENs on
 * kNotifyChannel, reconnecting with backoff, and queues each payload. A dispatcher thread pops
 * them in order; for each one it resolves the table, matches the change against the bindings of
 * every live session's channels, and evaluates filters and row visibility before handing each
 * matching channel a Delivery. Both threads share m_queue and m_stopping under m_queueMutex, while
 * sessions are held as weak pointers under their own mutex. verifyToken checks a JWT and builds
 * the session Identity.
 */
#include "realtime_hub.h"

#include "realtime_session.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <set>

namespace lc::realtime {

namespace {

bool allowedRole(const std::string &role)
{
    return role == "anon" || role == "authenticated" || role == "service_role";
}

// Requires exactly three dot-separated parts and decodes the middle one without checking the
// signature. verifyToken uses it to tell an unreadable token from one that fails verification, and
// to read exp for the expiry message.
std::optional<json> unverifiedPayload(const std::string &token)
{
    auto first = token.find('.');
    auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return std::nullopt;
    auto bytes = base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
    if (!bytes)
        return std::nullopt;
    json payload = json::parse(*bytes, nullptr, false);
    if (payload.is_discarded() || !payload.is_object())
        return std::nullopt;
    return payload;
}

void logLine(const std::string &text)
{
    std::cerr << "realtime: " << text << std::endl;
}

} // namespace

TokenCheck verifyToken(const Jwt &jwt, const std::string &token)
{
    TokenCheck out;
    const auto unverified = unverifiedPayload(token);
    if (!unverified) {
        out.error = "The token provided is not a valid JWT";
        return out;
    }
    std::string reason;
    auto claims = jwt.verify(token, &reason);
    // Expiry is reported only when the unverified exp has passed and the verifier's reason
    // contains "xpire" (matching both Expired and expired); any other failure counts as a bad
    // signature. With exp 1000 and now 1030, the message says 30 seconds ago.
    if (!claims) {
        auto exp = unverified->find("exp");
        const long long now = static_cast<long long>(std::time(nullptr));
        if (exp != unverified->end() && exp->is_number() && exp->get<double>() <= static_cast<double>(now) &&
            reason.find("xpire") != std::string::npos) {
            out.expired = true;
            out.error = "Token has expired " + std::to_string(now - static_cast<long long>(exp->get<double>())) +
                        " seconds ago";
        } else {
            out.error = "Failed to validate JWT signature";
        }
        return out;
    }
    auto role = claims->find("role");
    auto exp = claims->find("exp");
    // exp must be numeric and is truncated to whole seconds; role must be one of the three names
    // that allowedRole accepts.
    if (role == claims->end() || !role->is_string() || exp == claims->end() || !exp->is_number()) {
        out.error = "Fields `role` and `exp` are required in JWT";
        return out;
    }
    Identity identity;
    identity.role = role->get<std::string>();
    if (!allowedRole(identity.role)) {
        out.error = "Role `" + identity.role + "` is not allowed";
        return out;
    }
    identity.exp = static_cast<long long>(exp->get<double>());
    identity.claims = *claims;
    identity.claimsText = claims->dump();
    identity.token = token;
    out.identity = std::move(identity);
    return out;
}

// ---------------------------------------------------------------------------------------------

RealtimeHub::RealtimeHub(Db &db, const Jwt &jwt) : m_db(db), m_jwt(jwt), m_catalog(db) {}

RealtimeHub::~RealtimeHub()
{
    stop();
}

void RealtimeHub::start()
{
    std::lock_guard lock(m_queueMutex);
    // Starting again is ignored, and so is starting after stop, so the threads are created at most
    // once.
    if (m_listener.joinable() || m_stopping)
        return;
    m_listener = std::thread([this] { listenLoop(); });
    m_dispatcher = std::thread([this] { dispatchLoop(); });
}

void RealtimeHub::stop()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    for (std::thread *thread : {&m_listener, &m_dispatcher}) {
        if (!thread->joinable())
            continue;
        // stop can be reached on one of the hub's own threads, where joining itself would throw,
        // so that thread is detached instead.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

// Returns true as soon as stop is requested, which lets the listener's backoff end early.
bool RealtimeHub::waitForStop(int milliseconds)
{
    std::unique_lock lock(m_queueMutex);
    return m_queueChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopping; });
}

void RealtimeHub::addSession(const std::shared_ptr<RealtimeSession> &session)
{
    std::lock_guard lock(m_sessionsMutex);
    m_sessions.push_back(session);
}

void RealtimeHub::removeSession(const RealtimeSession *session)
{
    std::lock_guard lock(m_sessionsMutex);
    // Each removal also drops entries whose session no longer exists.
    std::erase_if(m_sessions, [session](const std::weak_ptr<RealtimeSession> &weak) {
        auto strong = weak.lock();
        return !strong || strong.get() == session;
    });
}

void RealtimeHub::enqueue(std::string notification)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(notification));
    }
    m_queueChanged.notify_all();
}

void RealtimeHub::listenLoop()
{
    int backoffMs = 100;
    for (;;) {
        {
            std::lock_guard lock(m_queueMutex);
            if (m_stopping)
                return;
        }
        try {
            // Each attempt opens its own connection, because LISTEN binds notifications to the
            // connection that issued it.
            PgConnection conn(m_db.connInfo());
            conn.exec(std::string("listen ") + kNotifyChannel);
            backoffMs = 100;
            PGconn *raw = conn.raw();
            for (;;) {
                {
                    std::lock_guard lock(m_queueMutex);
                    if (m_stopping)
                        return;
                }
                const int fd = PQsocket(raw);
                if (fd < 0)
                    throw std::runtime_error("no socket");
                pollfd pfd{fd, POLLIN, 0};
                // The timeout only bounds how long stop() waits for this thread.
                const int ready = ::poll(&pfd, 1, 250);
                if (ready < 0 && errno != EINTR)
                    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
                // PQconsumeInput reads whatever has arrived so that PQnotifies can return it; 0
                // means the connection failed.
                if (ready > 0 && PQconsumeInput(raw) == 0)
                    throw std::runtime_error(PQerrorMessage(raw));
                while (PGnotify *notify = PQnotifies(raw)) {
                    // A missing payload becomes an empty string, which dispatch discards as
                    // unparsable JSON.
                    enqueue(notify->extra ? notify->extra : "");
                    PQfreemem(notify);
                }
                if (PQstatus(raw) != CONNECTION_OK)
                    throw std::runtime_error("connection lost");
            }
        } catch (const std::exception &error) {
            logLine(std::string("listener: ") + error.what() + "; reconnecting");
        }
        if (waitForStop(backoffMs))
            return;
        // Backoff resets after a successful LISTEN; repeated failures wait 100, 200, 400 ms and so
        // on, up to 5000 ms.
        backoffMs = std::min(backoffMs * 2, 5000);
    }
}

void RealtimeHub::dispatchLoop()
{
    for (;;) {
        std::string notification;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping takes precedence over a non-empty queue, and the remaining notifications
            // are dropped.
            if (m_stopping)
                return;
            notification = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Errors are logged per notification, so one bad change does not end the dispatcher.
        try {
            dispatch(notification);
        } catch (const std::exception &error) {
            logLine(std::string("dispatch: ") + error.what());
        }
    }
}

namespace {

bool hasUnknownColumns(const TableInfo &table, const json &record)
{
    if (!record.is_object())
        return false;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (!table.column(it.key()))
            return true;
    return false;
}

// Keeps only the primary-key fields present in the record; input that is not an object gives {}.
json keyOnly(const TableInfo &table, const json &record)
{
    json out = json::object();
    if (!record.is_object())
        return out;
    for (const std::string &column : table.primaryKey)
        if (auto it = record.find(column); it != record.end())
            out[column] = *it;
    return out;
}

// One session channel, together with those of its bindings that this change matches.
struct Candidate
{
    std::shared_ptr<RealtimeSession> session;
    RealtimeSession::ChannelView view;
    std::vector<const Binding *> bindings;
};

} // namespace

void RealtimeHub::dispatch(const std::string &notification)
{
    // Bad JSON, an unknown type or an unknown table drops the notification silently.
    const json change = json::parse(notification, nullptr, false);
    if (change.is_discarded() || !change.is_object())
        return;
    const std::string schema = change.value("schema", "");
    const std::string tableName = change.value("table", "");
    const auto type = parseChangeType(change.value("type", ""));
    if (!type)
        return;
    const bool truncated = change.value("truncated", false);
    json record = change.value("record", json());
    const json oldRecord = change.value("old_record", json());

    auto table = m_catalog.table(schema, tableName);
    if (!table)
        return;
    if (hasUnknownColumns(*table, record) || hasUnknownColumns(*table, oldRecord)) {
        m_catalog.forget(schema, tableName); // the table changed since it was cached
        table = m_catalog.table(schema, tableName);
        if (!table)
            return;
    }

    // Sessions are copied out under the lock so that matching and delivery run without holding
    // m_sessionsMutex; sessions already gone are skipped.
    std::vector<std::shared_ptr<RealtimeSession>> sessions;
    {
        std::lock_guard lock(m_sessionsMutex);
        for (const auto &weak : m_sessions)
            if (auto session = weak.lock())
                sessions.push_back(std::move(session));
    }
    std::vector<Candidate> candidates;
    for (const auto &session : sessions) {
        for (auto &view : session->channels()) {
            Candidate candidate{session, view, {}};
            for (const Binding &binding : view.channel->bindings) {
                // A binding matches on event type, on schema or "*", and on table name when one is
                // set; an unset table matches every table.
                if (binding.event.matches(*type) && (binding.schema == "*" || binding.schema == schema) &&
                    (!binding.table || *binding.table == tableName))
                    candidate.bindings.push_back(&binding);
            }
            if (!candidate.bindings.empty())
                candidates.push_back(std::move(candidate));
        }
    }
    if (candidates.empty())
        return;

    // A cut notification carries only small values; the row as stored now fills them in. When
    // it is gone already (or for DELETE) the values stay cut, and the event says so.
    bool valuesDropped = truncated;
    if (truncated && *type != ChangeType::Delete) {
        auto conn = m_db.acquire();
        // readRow takes the primary key from the cut record; if the key is incomplete, the values
        // stay cut.
        if (auto row = readRow(*conn, *table, record)) {
            record = std::move(*row);
            valuesDropped = false;
        }
    }
    // Filters and visibility are judged on the old record for DELETE and on the new record
    // otherwise.
    const json &row = *type == ChangeType::Delete ? oldRecord : record;

    // Each distinct filter condition is evaluated once, in one statement, against the row.
    std::map<std::string, std::size_t> conditionIndex;
    std::vector<const FilterCondition *> conditions;
    // condition.key() deduplicates, so bindings with the same condition share one slot, and
    // conditionIndex maps each key to that slot.
    for (const Candidate &candidate : candidates)
        for (const Binding *binding : candidate.bindings)
            for (const FilterCondition &condition : binding->conditions)
                if (conditionIndex.emplace(condition.key(), conditions.size()).second)
                    conditions.push_back(&condition);
    std::vector<bool> conditionResults(conditions.size(), false);
    if (!conditions.empty()) {
        // If evaluation fails, every result stays false: bindings with conditions then never fire,
        // while bindings without conditions still do.
        try {
            auto conn = m_db.acquire();
            conditionResults = evaluateConditions(*conn, *table, row, conditions);
        } catch (const std::exception &error) {
            logLine(std::string("filter evaluation failed: ") + error.what());
        }
    }

    // The JSON array of the row's key values in key order, such as [42] or [1,"a"], with null for
    // any missing value.
    const std::string rowKey = [&] {
        json key = json::array();
        for (const std::string &column : table->primaryKey)
            key.push_back(row.is_object() ? row.value(column, json()) : json());
        return key.dump();
    }();

    // errors carries the 413 message only while values stay cut; otherwise it is null.
    json data = {{"schema", schema},
                 {"table", tableName},
                 {"commit_timestamp", change.value("commit_timestamp", json())},
                 {"type", changeTypeName(*type)},
                 {"columns", table->columnsJson()},
                 {"errors", valuesDropped ? json::array({"Error 413: Payload Too Large"}) : json(nullptr)}};
    if (*type != ChangeType::Delete)
        data["record"] = record.is_object() ? record : json::object();
    if (*type == ChangeType::Update)
        data["old_record"] = keyOnly(*table, oldRecord); // earlier values may not have been readable
    if (*type == ChangeType::Delete)
        data["old_record"] = oldRecord.is_object() ? oldRecord : json::object();

    // Visibility depends only on the identity, so it is decided once per distinct identity.
    std::map<std::string, bool> visibleByIdentity;
    // The cache key is the role plus the claims text, so sessions with equal claims share one
    // check; a failed check counts as not visible and is cached as well.
    auto visibleTo = [&](const Identity &identity) {
        const std::string key = identity.role + '\n' + identity.claimsText;
        if (auto it = visibleByIdentity.find(key); it != visibleByIdentity.end())
            return it->second;
        bool visible = false;
        try {
            // Judged on the record the event carries, not on the row as it is now: the row may
            // have changed or gone since, and the event shows this version of it.
            RequestTransaction transaction(m_db, identity.role, identity.claimsText);
            auto conn = m_db.acquire();
            visible = recordVisible(*conn, transaction, *table, identity.role, row);
        } catch (const std::exception &error) {
            logLine(std::string("visibility check failed: ") + error.what());
        }
        visibleByIdentity[key] = visible;
        return visible;
    };

    const long long now = static_cast<long long>(std::time(nullptr));
    for (const Candidate &candidate : candidates) {
        // A channel whose token has expired gets no delivery, and the session is told to expire it
        // instead.
        if (candidate.view.identity.exp <= now) {
            candidate.session->expireChannel(candidate.view.channel, now);
            continue;
        }
        std::set<std::int64_t> ids;
        // A binding fires when all its conditions held, so one without conditions always fires;
        // ids collects the firing binding ids, sorted and unique.
        for (const Binding *binding : candidate.bindings) {
            bool all = true;
            for (const FilterCondition &condition : binding->conditions)
                all = all && conditionResults[conditionIndex.at(condition.key())];
            if (all)
                ids.insert(binding->id);
        }
        Delivery delivery;
        delivery.channel = candidate.view.channel;
        delivery.rowKey = rowKey;
        delivery.type = *type;
        if (!ids.empty()) {
            const bool visible = visibleTo(candidate.view.identity);
            // A DELETE cut to its key cannot be judged by its content: the channels that were
            // sent the row before may have it.
            delivery.onlyIfSeen = !visible && truncated && *type == ChangeType::Delete;
            if (visible || delivery.onlyIfSeen)
                delivery.payload = {{"ids", json(std::vector<std::int64_t>(ids.begin(), ids.end()))}, {"data", data}};
        }
        // deliver is called for every candidate whose token has not expired, with the payload left
        // unset when no binding fired or the row is not visible.
        candidate.session->deliver(delivery);
    }
}

} // namespace lc::realtime
