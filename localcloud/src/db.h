#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lc {

// A failed statement, with PostgreSQL's fields so callers can answer in PostgREST's error shape.
class PgError : public std::runtime_error
{
public:
    PgError(std::string message, std::string sqlState = {}, std::string detail = {}, std::string hint = {});
    const std::string &sqlState() const { return m_sqlState; }
    const std::string &detail() const { return m_detail; }
    const std::string &hint() const { return m_hint; }

private:
    std::string m_sqlState;
    std::string m_detail;
    std::string m_hint;
};

// A bounded resource (the connection pool, password hashing) is full: the request should be
// answered 503 with Retry-After instead of waiting without end. SQLSTATE 53300 as PostgreSQL's
// "too many connections", so code that handles database errors treats it as one.
class BusyError : public PgError
{
public:
    explicit BusyError(std::string message, int retryAfterSeconds = 1)
        : PgError(std::move(message), "53300")
        , m_retryAfter(retryAfterSeconds)
    {
    }
    int retryAfterSeconds() const { return m_retryAfter; }

private:
    int m_retryAfter;
};

class PgResult
{
public:
    explicit PgResult(PGresult *result = nullptr);
    PgResult(PgResult &&) noexcept = default;
    PgResult &operator=(PgResult &&) noexcept = default;

    int rows() const;
    int columns() const;
    std::string columnName(int column) const;
    Oid columnType(int column) const;
    bool isNull(int row, int column) const;
    std::string value(int row, int column) const;           // "" for NULL
    std::optional<std::string> optValue(int row, int column) const;
    long long affectedRows() const;                          // from the command tag
    PGresult *raw() const { return m_result.get(); }

private:
    struct Deleter
    {
        void operator()(PGresult *r) const { PQclear(r); }
    };
    std::unique_ptr<PGresult, Deleter> m_result;
};

using PgParam = std::optional<std::string>; // nullopt is SQL NULL; values are sent as text

// One libpq connection. Not thread-safe: one thread uses it at a time (the pool hands it out).
class PgConnection
{
public:
    explicit PgConnection(const std::string &connInfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // One statement with bound text parameters ($1, $2, ...). Throws PgError.
    PgResult exec(const std::string &sql, const std::vector<PgParam> &params = {});
    // Several statements without parameters (migrations). Throws PgError.
    void execScript(const std::string &sql);
    bool isHealthy() const;
    PGconn *raw() const { return m_conn; }
    std::string quoteIdentifier(std::string_view identifier) const;

private:
    PGconn *m_conn = nullptr;
};

class Db;

// A connection borrowed from the pool; given back when destroyed (rolled back if a transaction is open).
class PooledConnection
{
public:
    PooledConnection(Db *db, std::unique_ptr<PgConnection> conn);
    ~PooledConnection();
    PooledConnection(PooledConnection &&) noexcept = default;
    PgConnection *operator->() const { return m_conn.get(); }
    PgConnection &operator*() const { return *m_conn; }

private:
    Db *m_db;
    std::unique_ptr<PgConnection> m_conn;
};

class Db
{
public:
    Db(std::string connInfo, int maxConnections);
    // Throws BusyError when no connection comes free in time, too many requests wait already,
    // or the pool was closed.
    PooledConnection acquire();
    const std::string &connInfo() const { return m_connInfo; }
    // Disconnects the idle connections; those in use disconnect when given back. For stopping.
    void close();

    static constexpr int kMaxWaiting = 64;
    static constexpr std::chrono::seconds kMaxWait{10};

private:
    friend class PooledConnection;
    void giveBack(std::unique_ptr<PgConnection> conn);
    void waitForConnection(std::unique_lock<std::mutex> &lock);

    std::string m_connInfo;
    int m_maxConnections;
    int m_open = 0;
    int m_waiting = 0;
    bool m_closed = false;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

// A transaction that runs as a request's role with its JWT claims visible to SQL
// (`request.jwt.claims`, `auth.uid()`), so row-level security decides what the request sees.
// Commits only when commit() is called; otherwise rolls back.
class RequestTransaction
{
public:
    RequestTransaction(Db &db, const std::string &role, const std::string &claimsJson);
    ~RequestTransaction();
    PgConnection &conn() { return *m_conn; }
    PgResult exec(const std::string &sql, const std::vector<PgParam> &params = {}) { return m_conn->exec(sql, params); }
    void commit();

private:
    PooledConnection m_conn;
    bool m_done = false;
};

} // namespace lc
