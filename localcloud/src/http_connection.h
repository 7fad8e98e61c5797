#pragma once

#include "app_context.h"
#include "md5_digest.h"
#include "router.h"
#include "timed_socket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lc {

class Faults;

// How long a connection may keep the server waiting.
struct ConnectionTimeouts
{
    std::chrono::milliseconds header{30'000}; // from the first byte of a request to the end of its head
    std::chrono::milliseconds idle{120'000};  // between requests of a kept-alive connection
    std::chrono::milliseconds body{60'000};   // the longest wait for the next bytes of a request body
    std::chrono::milliseconds write{60'000};  // the longest wait for a client to take more of an answer
};

// A connection's state as the server sees it: one waiting for a request (idle, or with half a
// head) may be ended to make room for a new connection; one handling a request may not.
struct ConnectionSlot
{
    enum State : int { Awaiting, Busy, Evicted };
    int fd = -1;
    std::atomic<int> state{Awaiting};
    std::atomic<std::int64_t> awaitingSince{0}; // steady clock ticks

    void markAwaiting();
    bool markBusy(); // false when the server ended the connection meanwhile
    bool evict();    // false when it is busy (or already evicted)
};

// What every connection of one server shares.
struct ConnectionShared
{
    const Router &router;
    const AppContext &context;
    Faults *faults = nullptr;
    ConnectionTimeouts timeouts;
    const std::atomic<bool> &stopping;
    std::function<void(std::chrono::milliseconds)> pause; // sleeps, ended early by a stop
};

// Serves the HTTP/1.1 requests (and a WebSocket upgrade) of one connection on the calling thread.
class HttpConnection
{
public:
    HttpConnection(const ConnectionShared &shared, ConnectionSlot &slot, boost::asio::ip::tcp::socket socket);
    void serve();

    static constexpr std::uint64_t kMemoryBodyLimit = 64ull * 1024 * 1024;

private:
    using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
    enum class Next { Continue, Close };

    bool awaitRequest(bool first);
    bool readHead(HeadParser &head);
    std::optional<Next> applyFault(HeadParser &head, const HttpRequest &request);
    bool serveWebSocket(HeadParser &head, HttpRequest &request);
    Next answerPreflight(HeadParser &head, const HttpRequest &request);
    Next answerRequest(HeadParser &head, HttpRequest &request);
    bool readBody(HeadParser &head, BodyMode mode, const BodyPlacer *placer, HttpRequest &request);
    bool readMemoryBody(HeadParser &head, HttpRequest &request);
    bool readFileBody(HeadParser &head, const BodyPlacer *placer, HttpRequest &request);
    bool receiveIntoFile(std::uint64_t length, const std::string &path, HttpRequest &request);
    bool receiveIntoSlot(std::uint64_t length, std::shared_ptr<BodySlot> slot, HttpRequest &request);
    enum class Received { Whole, ConnectionFailed, DiskFailed };
    Received receive(std::uint64_t length, int fd, std::uint64_t offset, Md5Digest &md5);
    bool discardBody(HeadParser &head);
    void sendContinueIfExpected(const HeadParser &head);

    // Writes a whole response; false when the connection cannot be used again.
    bool writeResponse(HttpResponse &response, bool keepAlive, bool headOnly);
    void refuse(int status, const std::string &message); // answer, then end the connection
    void addCors(std::vector<std::pair<std::string, std::string>> &headers) const;
    std::string newBodyFile() const;

    void abortiveClose();
    void lingeringClose();
    void gracefulClose();

    const ConnectionShared &m_shared;
    ConnectionSlot &m_slot;
    boost::asio::ip::tcp::socket m_raw;
    TimedSocket m_socket;
    boost::beast::flat_buffer m_buffer;
    std::string m_remoteAddress;
    std::string m_origin; // the current request's Origin header
};

} // namespace lc
