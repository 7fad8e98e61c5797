#pragma once

#include "app_context.h"
#include "http_connection.h"
#include "router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lc {

class Faults;

// HTTP/1.1 and WebSocket on one port: a bounded number of connections, each served by a thread of
// its own with limits on every wait (see HttpConnection). At the limit a new connection takes the
// place of the one that has waited longest for a request; when every connection is busy it is
// answered 503. The process never ends because of load.
class HttpServer
{
public:
    // `faults` is null unless fault injection is enabled.
    HttpServer(const Router &router, const AppContext &context, Faults *faults, ConnectionTimeouts timeouts = {});
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds and listens; returns the port actually bound (useful with port 0).
    std::uint16_t listen(const std::string &host, std::uint16_t port);
    // Accepts connections until stop(); blocks the calling thread.
    void run();
    // Safe from any thread: stops accepting and ends every connection.
    void stop();
    // Waits until every connection thread has ended; false if `timeout` passed first.
    bool waitForConnections(std::chrono::milliseconds timeout);

    std::size_t connectionLimit() const { return m_limit; }

    // Raises the soft descriptor limit to the hard one; returns the soft limit now in force.
    static std::uint64_t raiseDescriptorLimit();
    // Connections that fit in `descriptors` with room for files, the database and the listener.
    static std::size_t connectionLimitFor(std::uint64_t descriptors);

private:
    bool makeRoom();
    void startConnection(boost::asio::ip::tcp::socket socket);
    void refuseBusy(boost::asio::ip::tcp::socket &socket);
    void backOffAfterAcceptFailure(const boost::system::error_code &ec);
    void sleepUnlessStopping(std::chrono::milliseconds duration);

    boost::asio::io_context m_ioContext; // owns the sockets; never run (connections block on their threads)
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping{false};
    ConnectionShared m_shared;
    std::size_t m_limit;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, std::shared_ptr<ConnectionSlot>> m_connections;
    std::size_t m_evicted = 0; // slots ended to make room whose threads have not finished yet
    std::uint64_t m_nextId = 1;
    std::chrono::steady_clock::time_point m_lastAcceptLog{};
};

} // namespace lc
