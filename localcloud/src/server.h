#pragma once

#include "app_context.h"
#include "router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lc {

class Faults;

// HTTP/1.1 and WebSocket on one port: one thread per connection, synchronous Beast for HTTP and
// an asynchronous loop on that same thread once a connection becomes a WebSocket.
class HttpServer
{
public:
    // `faults` is null unless fault injection is enabled.
    HttpServer(const Router &router, const AppContext &context, Faults *faults);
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

    static constexpr std::uint64_t kMemoryBodyLimit = 64ull * 1024 * 1024;

private:
    void serveConnection(std::shared_ptr<boost::asio::io_context> ioc, boost::asio::ip::tcp::socket socket);
    void sleepUnlessStopping(std::chrono::milliseconds duration);

    const Router &m_router;
    const AppContext &m_context;
    Faults *m_faults;
    boost::asio::io_context m_acceptContext;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, int> m_connections; // id -> socket descriptor, to end them on stop()
    std::uint64_t m_nextId = 1;
};

} // namespace lc
