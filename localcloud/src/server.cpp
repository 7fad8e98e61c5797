#include "server.h"

#include "faults.h"

#include <boost/asio/ip/address.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace lc {

namespace {

// Descriptors kept free for PostgreSQL connections, object files, logs and the listener.
constexpr std::uint64_t kReservedDescriptors = 64;
constexpr std::size_t kMaxConnections = 1024;
constexpr std::size_t kMinConnections = 8;

} // namespace

HttpServer::HttpServer(const Router &router, const AppContext &context, Faults *faults, ConnectionTimeouts timeouts)
    : m_acceptor(m_ioContext)
    , m_shared{router, context, faults, timeouts, m_stopping,
               [this](std::chrono::milliseconds duration) { sleepUnlessStopping(duration); }}
    , m_limit(connectionLimitFor(raiseDescriptorLimit()))
{
}

HttpServer::~HttpServer()
{
    stop();
    waitForConnections(std::chrono::seconds(5));
}

std::uint64_t HttpServer::raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::uint64_t{1} << 20 : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::size_t HttpServer::connectionLimitFor(std::uint64_t descriptors)
{
    // A connection holds its socket and, while it answers, a body or object file.
    const std::uint64_t usable = descriptors > kReservedDescriptors ? descriptors - kReservedDescriptors : 0;
    return std::clamp<std::size_t>(static_cast<std::size_t>(usable / 2), kMinConnections, kMaxConnections);
}

std::uint16_t HttpServer::listen(const std::string &host, std::uint16_t port)
{
    const tcp::endpoint endpoint(net::ip::make_address(host), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(net::socket_base::max_listen_connections);
    ::fcntl(m_acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    return m_acceptor.local_endpoint().port();
}

void HttpServer::run()
{
    while (!m_stopping) {
        boost::system::error_code ec;
        tcp::socket socket = m_acceptor.accept(m_ioContext, ec);
        if (ec) {
            if (m_stopping)
                break;
            backOffAfterAcceptFailure(ec);
            continue;
        }
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        // Answers go out as head and body writes; without this, Nagle holds the second one until the
        // client's delayed ACK (tens of milliseconds per small request).
        socket.set_option(tcp::no_delay(true), ec);
        if (!makeRoom()) {
            refuseBusy(socket);
            continue;
        }
        startConnection(std::move(socket));
    }
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

// Out of descriptors, memory or anything else: say so (not more than every few seconds), wait a
// little for connections to end, and keep accepting.
void HttpServer::backOffAfterAcceptFailure(const boost::system::error_code &ec)
{
    const bool transient = ec == net::error::connection_aborted || ec == net::error::interrupted ||
                           ec == net::error::try_again;
    if (transient)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastAcceptLog > std::chrono::seconds(5)) {
        m_lastAcceptLog = now;
        std::cerr << "localcloud: accept failed (" << ec.message() << "); still serving\n";
    }
    sleepUnlessStopping(std::chrono::milliseconds(20));
}

// At the limit, ends the connection that has waited longest for a request (idle, or a head that
// never completes). False when every connection is busy with a request.
bool HttpServer::makeRoom()
{
    std::lock_guard lock(m_mutex);
    if (m_connections.size() - m_evicted < m_limit)
        return true;
    std::shared_ptr<ConnectionSlot> oldest;
    for (const auto &[id, slot] : m_connections) {
        if (slot->state == ConnectionSlot::Awaiting && (!oldest || slot->awaitingSince < oldest->awaitingSince))
            oldest = slot;
    }
    if (!oldest || !oldest->evict())
        return false;
    ++m_evicted;
    ::shutdown(oldest->fd, SHUT_RDWR); // wakes its thread, which ends the connection
    return true;
}

void HttpServer::refuseBusy(tcp::socket &socket)
{
    static const std::string body = "{\"message\":\"the server is busy: try again shortly\"}";
    static const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Content-Type: application/json; charset=utf-8\r\n"
                                      "Retry-After: 1\r\nConnection: close\r\nContent-Length: "
                                      + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    boost::system::error_code ignored;
    socket.close(ignored);
}

void HttpServer::startConnection(tcp::socket socket)
{
    auto slot = std::make_shared<ConnectionSlot>();
    slot->fd = socket.native_handle();
    slot->markAwaiting();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_connections.emplace(id, slot);
    }
    const auto finished = [this, id] {
        std::lock_guard lock(m_mutex);
        const auto it = m_connections.find(id);
        if (it != m_connections.end()) {
            if (it->second->state == ConnectionSlot::Evicted)
                --m_evicted;
            m_connections.erase(it);
        }
        m_changed.notify_all();
    };
    try {
        std::thread([this, slot, finished, s = std::move(socket)]() mutable {
            try {
                HttpConnection connection(m_shared, *slot, std::move(s));
                connection.serve();
            } catch (const std::exception &error) {
                std::cerr << "localcloud: connection failed: " << error.what() << "\n";
            }
            finished();
        }).detach();
    } catch (const std::system_error &error) {
        std::cerr << "localcloud: cannot start a connection thread: " << error.what() << "\n";
        finished();
    }
}

void HttpServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    // shutdown() wakes a thread blocked in accept() or waiting on these descriptors.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    std::lock_guard lock(m_mutex);
    for (const auto &[id, slot] : m_connections)
        ::shutdown(slot->fd, SHUT_RDWR);
    m_changed.notify_all();
}

bool HttpServer::waitForConnections(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_connections.empty(); });
}

void HttpServer::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

} // namespace lc
