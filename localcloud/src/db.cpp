/*
 * Wraps libpq for the server. PgResult owns a PGresult and reads cells as text. PgConnection runs
 * statements and turns every failed result into a PgError that carries SQLSTATE, detail and hint.
 * Db keeps a bounded pool: acquire reuses a healthy idle connection, opens a new one while under
 * the limit, or waits in a bounded queue, and PooledConnection hands the connection back through
 * giveBack, which rolls back an open transaction before reuse. RequestTransaction borrows a
 * connection, begins a transaction with the role and JWT claims set locally, and rolls back unless
 * commit() is called.
 */
#include "db.h"

#include <chrono>
#include <cstdlib>

namespace lc {

PgError::PgError(std::string message, std::string sqlState, std::string detail, std::string hint)
    : std::runtime_error(std::move(message))
    , m_sqlState(std::move(sqlState))
    , m_detail(std::move(detail))
    , m_hint(std::move(hint))
{
}

// ---- PgResult ----

PgResult::PgResult(PGresult *result)
    : m_result(result)
{
}

// A result holding null reads as zero rows and zero columns, and isNull reports every cell as
// NULL, so callers need no separate null check.
int PgResult::rows() const { return m_result ? PQntuples(m_result.get()) : 0; }
int PgResult::columns() const { return m_result ? PQnfields(m_result.get()) : 0; }

std::string PgResult::columnName(int column) const
{
    const char *name = m_result ? PQfname(m_result.get(), column) : nullptr;
    return name ? name : "";
}

Oid PgResult::columnType(int column) const { return m_result ? PQftype(m_result.get(), column) : InvalidOid; }

bool PgResult::isNull(int row, int column) const
{
    return !m_result || PQgetisnull(m_result.get(), row, column) != 0;
}

// Copies PQgetlength bytes rather than stopping at the first NUL. A NULL cell and an empty string
// both come back as "", and optValue tells them apart.
std::string PgResult::value(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return std::string(PQgetvalue(m_result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(m_result.get(), row, column)));
}

std::optional<std::string> PgResult::optValue(int row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    return value(row, column);
}

long long PgResult::affectedRows() const
{
    if (!m_result)
        return 0;
    // For a command tag such as "UPDATE 3" PQcmdTuples gives "3", so this returns 3. Commands
    // without a row count give an empty string, which reads as 0.
    const char *tuples = PQcmdTuples(m_result.get());
    return (tuples && *tuples) ? std::atoll(tuples) : 0;
}

// ---- PgConnection ----

namespace {

std::string field(const PGresult *result, int code)
{
    const char *value = result ? PQresultErrorField(result, code) : nullptr;
    return value ? value : "";
}

std::string trimmed(std::string text)
{
    // libpq messages end in a newline, so "no connection to the server\n" comes back without it.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Throws for a failed or missing result; a missing SQLSTATE means the connection itself failed.
PgResult checked(PGconn *conn, PGresult *raw)
{
    // The wrapper is built first so that PgResult's destructor clears the raw result even when
    // this function throws.
    PgResult result(raw);
    if (!raw)
        throw PgError(trimmed(PQerrorMessage(conn)), "08006");
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY)
        return result;
    // The message is the first non-empty one of three sources: the primary diagnostic field, the
    // result's full message, then the connection's message.
    std::string message = field(raw, PG_DIAG_MESSAGE_PRIMARY);
    if (message.empty())
        message = trimmed(PQresultErrorMessage(raw));
    if (message.empty())
        message = trimmed(PQerrorMessage(conn));
    std::string state = field(raw, PG_DIAG_SQLSTATE);
    // The state becomes 08006 only when the connection is no longer OK; an error without SQLSTATE
    // on a live connection keeps an empty state.
    if (state.empty() && PQstatus(conn) != CONNECTION_OK)
        state = "08006";
    throw PgError(message, state, field(raw, PG_DIAG_MESSAGE_DETAIL), field(raw, PG_DIAG_MESSAGE_HINT));
}

void ignoreNotice(void *, const char *) {}

} // namespace

PgConnection::PgConnection(const std::string &connInfo)
    : m_conn(PQconnectdb(connInfo.c_str()))
{
    if (!m_conn)
        throw PgError("out of memory while connecting to PostgreSQL", "08001");
    // On a failed connect the PGconn is finished and nulled here, because a destructor never runs
    // when its constructor throws.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        std::string message = trimmed(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw PgError("could not connect to PostgreSQL: " + message, "08001");
    }
    // Migrations' "already exists, skipping" notices are noise on the server's stderr.
    PQsetNoticeProcessor(m_conn, ignoreNotice, nullptr);
}

PgConnection::~PgConnection()
{
    if (m_conn)
        PQfinish(m_conn);
}

PgResult PgConnection::exec(const std::string &sql, const std::vector<PgParam> &params)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const PgParam &param : params)
        values.push_back(param ? param->c_str() : nullptr);
    PGresult *raw = PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
    return checked(m_conn, raw);
}

void PgConnection::execScript(const std::string &sql)
{
    // PQexec runs several statements; it reports the first failure and stops there.
    checked(m_conn, PQexec(m_conn, sql.c_str()));
    // Drain any further results so the connection is ready for the next command.
    while (PGresult *extra = PQgetResult(m_conn))
        PQclear(extra);
}

bool PgConnection::isHealthy() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

std::string PgConnection::quoteIdentifier(std::string_view identifier) const
{
    // The length is passed, so the string_view need not end in NUL. libpq allocates the result,
    // and it is freed with PQfreemem after being copied.
    char *quoted = PQescapeIdentifier(m_conn, identifier.data(), identifier.size());
    if (!quoted)
        throw PgError(trimmed(PQerrorMessage(m_conn)), "22023");
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

// ---- pool ----

PooledConnection::PooledConnection(Db *db, std::unique_ptr<PgConnection> conn)
    : m_db(db)
    , m_conn(std::move(conn))
{
}

PooledConnection::~PooledConnection()
{
    if (m_conn && m_db)
        m_db->giveBack(std::move(m_conn));
}

Db::Db(std::string connInfo, int maxConnections)
    : m_connInfo(std::move(connInfo))
    , m_maxConnections(maxConnections < 1 ? 1 : maxConnections)
{
}

PooledConnection Db::acquire()
{
    std::unique_lock lock(m_mutex);
    // Each pass after a wait re-checks in order: a closed pool throws first, then an idle
    // connection is taken, then a new one is opened if there is room, and otherwise the caller
    // waits.
    for (;;) {
        if (m_closed)
            throw BusyError("the server is stopping");
        if (!m_idle.empty()) {
            std::unique_ptr<PgConnection> conn = std::move(m_idle.back());
            m_idle.pop_back();
            if (conn->isHealthy())
                return PooledConnection(this, std::move(conn));
            --m_open; // dropped by the server (restart, terminate): open a fresh one below
            continue;
        }
        if (m_open < m_maxConnections) {
            // The slot is reserved before unlocking so other threads count it while the slow
            // connect runs without the lock. If the connect fails, the catch returns the slot and
            // wakes one waiter to try in its place.
            ++m_open;
            lock.unlock();
            try {
                return PooledConnection(this, std::make_unique<PgConnection>(m_connInfo));
            } catch (...) {
                lock.lock();
                --m_open;
                m_available.notify_one();
                throw;
            }
        }
        waitForConnection(lock);
    }
}

// A bounded queue: when it is full, or a connection does not come free in time, the request is
// answered "busy" rather than piling up behind the others.
void Db::waitForConnection(std::unique_lock<std::mutex> &lock)
{
    // With 64 requests already waiting, the 65th is refused at once. Each admitted waiter waits at
    // most kMaxWait, ten seconds.
    if (m_waiting >= kMaxWaiting)
        throw BusyError("no database connection available: too many requests are waiting");
    ++m_waiting;
    // The predicate covers exactly the cases acquire can act on, close included. A false result
    // means the timeout passed with none of them true.
    const bool available = m_available.wait_for(lock, kMaxWait, [this] {
        return m_closed || !m_idle.empty() || m_open < m_maxConnections;
    });
    --m_waiting;
    if (!available)
        throw BusyError("no database connection available (pool exhausted)");
}

void Db::close()
{
    std::vector<std::unique_ptr<PgConnection>> idle;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        idle.swap(m_idle);
        // Only idle connections leave the count here. Those still lent out are subtracted in
        // giveBack, which sees m_closed and discards them.
        m_open -= static_cast<int>(idle.size());
    }
    // Wakes every waiter so each one sees m_closed and throws at once instead of waiting out its
    // timeout.
    m_available.notify_all();
    idle.clear(); // disconnects
}

void Db::giveBack(std::unique_ptr<PgConnection> conn)
{
    // A connection still inside a transaction, even a failed one, is rolled back before reuse. A
    // failed rollback is swallowed, and the check below then discards the connection.
    if (conn->isHealthy() && PQtransactionStatus(conn->raw()) != PQTRANS_IDLE) {
        try {
            conn->exec("ROLLBACK");
        } catch (const PgError &) {
        }
    }
    const bool reusable = conn->isHealthy() && PQtransactionStatus(conn->raw()) == PQTRANS_IDLE;
    std::unique_lock lock(m_mutex);
    if (reusable && !m_closed) {
        m_idle.push_back(std::move(conn));
    } else {
        --m_open;
        // The connection is destroyed outside the lock so PQfinish does not hold up other threads.
        // The notify below wakes a waiter either for the idle connection or for the freed slot.
        lock.unlock();
        conn.reset();
        lock.lock();
    }
    m_available.notify_one();
}

// ---- request transaction ----

namespace {

const std::string &checkedRole(const std::string &role)
{
    // Only these three names pass, so no other role name reaches set_config('role').
    if (role != "anon" && role != "authenticated" && role != "service_role")
        throw PgError("role \"" + role + "\" does not exist", "22023");
    return role;
}

} // namespace

RequestTransaction::RequestTransaction(Db &db, const std::string &role, const std::string &claimsJson)
    : m_conn((checkedRole(role), db.acquire()))
{
    m_conn->exec("BEGIN");
    // The third argument, true, makes both settings local to the transaction. They end with COMMIT
    // or ROLLBACK, so the pooled connection carries neither one into the next request.
    m_conn->exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
                 {role, claimsJson});
}

RequestTransaction::~RequestTransaction()
{
    // Rolls back on every path that skipped commit, exceptions included. Errors are swallowed
    // because a destructor must not throw.
    if (!m_done) {
        try {
            m_conn->exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void RequestTransaction::commit()
{
    // m_done is set before COMMIT so that a failed COMMIT is not followed by the destructor's
    // ROLLBACK. giveBack still rolls back if the connection is left inside a transaction.
    m_done = true;
    m_conn->exec("COMMIT");
}

} // namespace lc
