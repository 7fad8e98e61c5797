#include "server.h"

#include "faults.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <limits>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace lc {

namespace {

constexpr std::size_t kFileChunk = 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Beast 1.74 compares the length against an empty optional as "over the limit", so "no limit" is the maximum.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

using HeadParser = http::request_parser<http::empty_body>;

// ---- request conversion ----

void fillPathAndQuery(HttpRequest &request)
{
    std::string_view target = request.target;
    // Absolute-form targets ("http://host/path") are legal; keep only the path and query.
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        const std::size_t slash = target.find('/', target.find("//") + 2);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const std::size_t mark = target.find('?');
    const std::string_view rawPath = target.substr(0, mark);
    request.rawQuery = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    request.path = percentDecode(rawPath, false);
    std::string_view rest = request.rawQuery;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (piece.empty())
            continue;
        const std::size_t eq = piece.find('=');
        QueryParam param;
        param.name = percentDecode(piece.substr(0, eq), true);
        if (eq != std::string_view::npos)
            param.value = percentDecode(piece.substr(eq + 1), true);
        request.query.push_back(std::move(param));
    }
}

HttpRequest toRequest(const http::request<http::empty_body> &message, const std::string &remote)
{
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto &field : message) {
        std::string name = toLower(field.name_string());
        auto [it, inserted] = request.headers.emplace(name, std::string(field.value()));
        if (!inserted)
            it->second += ", " + std::string(field.value()); // repeated headers combine, as HTTP allows
    }
    request.remoteAddress = remote;
    fillPathAndQuery(request);
    return request;
}

// ---- responses ----

void addCors(http::response<http::empty_body> &out)
{
    if (out.find("Access-Control-Allow-Origin") == out.end())
        out.set("Access-Control-Allow-Origin", "*");
    if (out.find("Access-Control-Expose-Headers") == out.end())
        out.set("Access-Control-Expose-Headers", "*");
}

bool statusHasBody(int status)
{
    return !(status < 200 || status == 204 || status == 304);
}

bool writeAll(tcp::socket &socket, const char *data, std::size_t size)
{
    beast::error_code ec;
    net::write(socket, net::buffer(data, size), ec);
    return !ec;
}

// Writes a whole response. Returns false when the connection can no longer be used.
bool writeResponse(tcp::socket &socket, HttpResponse &response, bool keepAlive, bool headOnly)
{
    int fd = -1;
    std::uint64_t length = response.body.size();
    if (response.file) {
        fd = ::open(response.file->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::cerr << "localcloud: cannot open " << response.file->path << " for a response\n";
            response = HttpResponse::json(500, json{{"message", "the stored file cannot be read"}});
            length = response.body.size();
        } else {
            length = response.file->length;
        }
    }

    http::response<http::empty_body> head;
    head.version(11);
    head.result(static_cast<unsigned>(response.status));
    for (const auto &[name, value] : response.headers) {
        const std::string lower = toLower(name);
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection")
            continue; // the server owns framing
        head.insert(name, value);
    }
    addCors(head);
    if (statusHasBody(response.status))
        head.content_length(length);
    head.keep_alive(keepAlive);

    http::response_serializer<http::empty_body> serializer(head);
    beast::error_code ec;
    http::write_header(socket, serializer, ec);
    bool ok = !ec;
    if (ok && !headOnly && statusHasBody(response.status)) {
        if (fd >= 0) {
            std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, length ? length : 1)));
            std::uint64_t offset = response.file->offset;
            std::uint64_t left = length;
            while (ok && left > 0) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
                const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
                if (got <= 0) {
                    // The promised length cannot be delivered: end the connection so the client sees it.
                    std::cerr << "localcloud: " << response.file->path << " ended before the promised length\n";
                    ok = false;
                    break;
                }
                ok = writeAll(socket, chunk.data(), static_cast<std::size_t>(got));
                offset += static_cast<std::uint64_t>(got);
                left -= static_cast<std::uint64_t>(got);
            }
        } else if (!response.body.empty()) {
            ok = writeAll(socket, response.body.data(), response.body.size());
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok && keepAlive;
}

HttpResponse errorResponse(int status, const std::string &message)
{
    return HttpResponse::json(status, json{{"message", message}});
}

// ---- connection endings ----

void abortiveClose(tcp::socket &socket)
{
    beast::error_code ec;
    socket.set_option(net::socket_base::linger(true, 0), ec); // close sends RST
    socket.close(ec);
}

// Sends FIN, then reads (and drops) what the client still sends for a short while, so an answer
// sent before the request body was consumed reaches the client instead of being lost to a reset.
void lingeringClose(tcp::socket &socket)
{
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    timeval timeout{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<char> sink(64 * 1024);
    std::uint64_t total = 0;
    while (total < 256ull * 1024 * 1024) {
        const ssize_t n = ::recv(socket.native_handle(), sink.data(), sink.size(), 0);
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
    }
    socket.close(ec);
}

void gracefulClose(tcp::socket &socket)
{
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

// ---- bodies ----

template <class Body>
void sendContinueIfExpected(tcp::socket &socket, const http::request<Body> &message)
{
    const auto expect = message.find(http::field::expect);
    if (expect != message.end() && toLower(expect->value()) == "100-continue")
        writeAll(socket, "HTTP/1.1 100 Continue\r\n\r\n", 25);
}

// Reads and drops the body. Returns false if the connection failed.
bool discardBody(tcp::socket &socket, beast::flat_buffer &buffer, HeadParser &head)
{
    if (head.is_done())
        return true;
    sendContinueIfExpected(socket, head.get());
    http::request_parser<http::buffer_body> parser(std::move(head));
    std::vector<char> sink(64 * 1024);
    while (!parser.is_done()) {
        parser.get().body().data = sink.data();
        parser.get().body().size = sink.size();
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec == http::error::need_buffer)
            continue;
        if (ec)
            return false;
    }
    return true;
}

bool isConnectionError(const beast::error_code &ec)
{
    static const beast::error_code httpError = http::error::end_of_stream;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec.category() != httpError.category();
}

// ---- WebSocket ----

class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession>
{
public:
    WsSession(std::shared_ptr<net::io_context> ioc, tcp::socket socket)
        : m_ioc(std::move(ioc))
        , m_ws(std::move(socket))
    {
    }

    websocket::stream<tcp::socket> &stream() { return m_ws; }

    void send(std::string text) override
    {
        if (m_closed)
            return;
        net::post(*m_ioc, [self = shared_from_this(), text = std::move(text)]() mutable {
            self->enqueue(std::move(text));
        });
    }

    void close() override
    {
        if (m_closed)
            return;
        net::post(*m_ioc, [self = shared_from_this()] {
            self->m_closeRequested = true;
            if (!self->m_writing)
                self->startClose();
        });
    }

    bool isOpen() const override { return m_open && !m_closed; }

    // After the handshake: reads until the socket ends; queued sends go out from here on.
    void start(std::shared_ptr<WsHandler> handler)
    {
        m_handler = std::move(handler);
        m_open = true;
        m_ws.text(true);
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        doRead();
    }

    // The handshake failed: the handler still hears that the connection is gone.
    void abandon(std::shared_ptr<WsHandler> handler)
    {
        m_handler = std::move(handler);
        finish();
    }

private:
    void enqueue(std::string text)
    {
        if (m_closed || m_closing)
            return;
        m_queue.push_back(std::move(text));
        if (!m_writing)
            doWrite();
    }

    void doWrite()
    {
        m_writing = true;
        m_ws.async_write(net::buffer(m_queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_queue.pop_front();
            if (ec || self->m_closed) {
                self->m_queue.clear();
                self->m_writing = false;
                beast::error_code ignored;
                self->m_ws.next_layer().close(ignored); // ends the pending read, which finishes the session
                return;
            }
            if (!self->m_queue.empty() && !self->m_closing) {
                self->doWrite();
                return;
            }
            self->m_writing = false;
            if (self->m_closeRequested)
                self->startClose();
        });
    }

    void startClose()
    {
        if (m_closing || m_closed)
            return;
        m_closing = true;
        m_ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                beast::error_code ignored;
                self->m_ws.next_layer().close(ignored);
            }
        });
    }

    void doRead()
    {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->finish();
                return;
            }
            const bool text = self->m_ws.got_text();
            std::string message = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            if (text && self->m_handler) {
                try {
                    self->m_handler->onMessage(message);
                } catch (const std::exception &error) {
                    std::cerr << "localcloud: WebSocket handler failed: " << error.what() << "\n";
                }
            }
            self->doRead();
        });
    }

    void finish()
    {
        if (m_closed)
            return;
        m_closed = true;
        if (!m_writing)
            m_queue.clear(); // a write in flight still points at its message; its handler clears the rest
        beast::error_code ignored;
        m_ws.next_layer().close(ignored);
        std::shared_ptr<WsHandler> handler = std::move(m_handler); // breaks handler <-> connection cycles
        if (handler) {
            try {
                handler->onClose();
            } catch (const std::exception &error) {
                std::cerr << "localcloud: WebSocket close handler failed: " << error.what() << "\n";
            }
        }
    }

    std::shared_ptr<net::io_context> m_ioc;
    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
    std::shared_ptr<WsHandler> m_handler;
    std::deque<std::string> m_queue;
    bool m_writing = false;
    bool m_closing = false;
    bool m_closeRequested = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closed{false};
};

HttpResponse callHandler(const Handler &handler, HttpRequest &request)
{
    try {
        return handler(request);
    } catch (const HttpError &error) {
        return HttpResponse::json(error.status, error.body);
    } catch (const PgError &error) {
        std::cerr << "localcloud: " << request.method << " " << request.path << ": database error " << error.sqlState()
                  << ": " << error.what() << "\n";
        return HttpResponse::json(500, json{{"code", error.sqlState()},
                                            {"details", error.detail().empty() ? json() : json(error.detail())},
                                            {"hint", error.hint().empty() ? json() : json(error.hint())},
                                            {"message", error.what()}});
    } catch (const std::exception &error) {
        std::cerr << "localcloud: " << request.method << " " << request.path << ": " << error.what() << "\n";
        return errorResponse(500, error.what());
    } catch (...) {
        std::cerr << "localcloud: " << request.method << " " << request.path << ": unknown failure\n";
        return errorResponse(500, "internal server error");
    }
}

std::string randomName()
{
    return randomToken(12);
}

} // namespace

HttpServer::HttpServer(const Router &router, const AppContext &context, Faults *faults)
    : m_router(router)
    , m_context(context)
    , m_faults(faults)
    , m_acceptor(m_acceptContext)
{
}

HttpServer::~HttpServer()
{
    stop();
    waitForConnections(std::chrono::seconds(5));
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
        auto ioc = std::make_shared<net::io_context>(1);
        beast::error_code ec;
        tcp::socket socket = m_acceptor.accept(*ioc, ec);
        if (ec) {
            if (m_stopping)
                break;
            if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let connections end
                continue;
            }
            if (ec == net::error::connection_aborted || ec == net::error::interrupted || ec == net::error::try_again)
                continue;
            std::cerr << "localcloud: accept failed: " << ec.message() << "\n";
            break;
        }
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = m_nextId++;
            m_connections.emplace(id, socket.native_handle());
        }
        try {
            std::thread([this, ioc, id, s = std::move(socket)]() mutable {
                try {
                    serveConnection(ioc, std::move(s));
                } catch (const std::exception &error) {
                    std::cerr << "localcloud: connection failed: " << error.what() << "\n";
                }
                std::lock_guard lock(m_mutex);
                m_connections.erase(id);
                m_changed.notify_all();
            }).detach();
        } catch (const std::system_error &error) {
            std::cerr << "localcloud: cannot start a connection thread: " << error.what() << "\n";
            std::lock_guard lock(m_mutex);
            m_connections.erase(id);
        }
    }
    beast::error_code ignored;
    m_acceptor.close(ignored);
}

void HttpServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    // shutdown() wakes a thread blocked in accept() or read() on these descriptors.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    std::lock_guard lock(m_mutex);
    for (const auto &[id, fd] : m_connections)
        ::shutdown(fd, SHUT_RDWR);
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

void HttpServer::serveConnection(std::shared_ptr<net::io_context> ioc, tcp::socket socket)
{
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const std::string remoteAddress = ec ? std::string() : remote.address().to_string();
    beast::flat_buffer buffer;

    while (!m_stopping) {
        HeadParser head;
        head.header_limit(kHeaderLimit);
        head.body_limit(kNoBodyLimit);
        http::read_header(socket, buffer, head, ec);
        if (ec) {
            if (!isConnectionError(ec)) {
                const int status = ec == http::error::header_limit ? 431 : 400;
                HttpResponse bad = errorResponse(status, "malformed HTTP request: " + ec.message());
                writeResponse(socket, bad, false, false);
                lingeringClose(socket);
            }
            return;
        }
        HttpRequest request = toRequest(head.get(), remoteAddress);
        const bool keepAlive = head.get().keep_alive();
        const bool headOnly = request.method == "HEAD";

        if (request.path.empty() || request.path.front() != '/') {
            HttpResponse bad = errorResponse(400, "the request target must be a path");
            writeResponse(socket, bad, false, false);
            lingeringClose(socket);
            return;
        }

        if (m_faults && !Faults::isControlPath(request.path)) {
            if (const auto fault = m_faults->onRequest(request.method, request.path, request.rawQuery)) {
                switch (fault->kind) {
                case FaultAction::Kind::Reset:
                    abortiveClose(socket);
                    return;
                case FaultAction::Kind::Stall:
                    sleepUnlessStopping(std::chrono::milliseconds(fault->stallMs));
                    gracefulClose(socket);
                    return;
                case FaultAction::Kind::Status: {
                    if (!discardBody(socket, buffer, head))
                        return;
                    HttpResponse injected = HttpResponse::text(fault->status, fault->body);
                    if (!writeResponse(socket, injected, keepAlive, headOnly)) {
                        gracefulClose(socket);
                        return;
                    }
                    continue;
                }
                }
            }
        }

        if (websocket::is_upgrade(head.get())) {
            const Router::WsMatch ws = m_router.matchWebSocket(request.path);
            if (ws.open) {
                request.routeRest = ws.rest;
                auto session = std::make_shared<WsSession>(ioc, std::move(socket));
                tcp::socket &raw = session->stream().next_layer();
                std::shared_ptr<WsHandler> handler;
                std::optional<HttpResponse> refusal;
                try {
                    handler = (*ws.open)(request, session);
                    if (!handler)
                        refusal = errorResponse(403, "forbidden");
                } catch (const HttpError &error) {
                    refusal = HttpResponse::json(error.status, error.body);
                } catch (const std::exception &error) {
                    refusal = errorResponse(500, error.what());
                }
                if (refusal) {
                    writeResponse(raw, *refusal, false, false);
                    gracefulClose(raw);
                    return;
                }
                session->stream().set_option(websocket::stream_base::decorator([](websocket::response_type &res) {
                    res.set(http::field::access_control_allow_origin, "*");
                }));
                session->stream().accept(head.get(), ec);
                if (ec) {
                    session->abandon(std::move(handler));
                    return;
                }
                session->start(std::move(handler));
                ioc->run();
                // Sends posted while the session ended would keep it alive through the queue.
                ioc->restart();
                ioc->poll();
                return;
            }
        }

        if (request.method == "OPTIONS") {
            if (!discardBody(socket, buffer, head))
                return;
            HttpResponse preflight = HttpResponse::empty(204);
            preflight.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
            preflight.setHeader("Access-Control-Allow-Headers",
                                request.headerOr("access-control-request-headers",
                                                 "authorization, apikey, content-type, x-client-info, range, prefer, "
                                                 "accept-profile, content-profile, x-upsert"));
            preflight.setHeader("Access-Control-Max-Age", "86400");
            if (!writeResponse(socket, preflight, keepAlive, false)) {
                gracefulClose(socket);
                return;
            }
            continue;
        }

        Router::Match match = m_router.match(request.method, request.path);
        if (!match.handler && headOnly) {
            const Router::Match get = m_router.match("GET", request.path);
            if (get.handler)
                match = get;
        }
        request.routeRest = match.rest;

        // Read the body the way the route wants it.
        std::string bodyFile;
        const BodyMode mode = match.handler ? match.bodyMode : BodyMode::Memory;
        if (!head.is_done() && mode == BodyMode::Memory) {
            const auto length = head.content_length();
            if (length && *length > kMemoryBodyLimit) {
                HttpResponse tooLarge = errorResponse(413, "request body too large (the limit is 64 MiB)");
                writeResponse(socket, tooLarge, false, false);
                lingeringClose(socket);
                return;
            }
            sendContinueIfExpected(socket, head.get());
            http::request_parser<http::string_body> parser(std::move(head));
            parser.body_limit(kMemoryBodyLimit);
            http::read(socket, buffer, parser, ec);
            if (ec == http::error::body_limit) {
                HttpResponse tooLarge = errorResponse(413, "request body too large (the limit is 64 MiB)");
                writeResponse(socket, tooLarge, false, false);
                lingeringClose(socket);
                return;
            }
            if (ec)
                return; // the client went away mid-body: nothing to handle
            request.body = std::move(parser.get().body());
            request.bodySize = request.body.size();
        } else if (!head.is_done()) {
            std::error_code fsError;
            std::filesystem::create_directories(m_context.tempDir, fsError);
            bodyFile = (m_context.tempDir / ("body-" + randomName() + ".part")).string();
            http::request_parser<http::file_body> parser(std::move(head));
            parser.body_limit(kNoBodyLimit);
            parser.get().body().open(bodyFile.c_str(), beast::file_mode::write_new, ec);
            if (ec) {
                std::cerr << "localcloud: cannot create " << bodyFile << ": " << ec.message() << "\n";
                HttpResponse failed = errorResponse(500, "cannot store the request body");
                writeResponse(socket, failed, false, false);
                lingeringClose(socket);
                return;
            }
            sendContinueIfExpected(socket, parser.get());
            http::read(socket, buffer, parser, ec);
            parser.get().body().close();
            if (ec) {
                std::filesystem::remove(bodyFile, fsError); // an interrupted upload leaves nothing behind
                return;
            }
            request.bodyFile = bodyFile;
            request.bodySize = std::filesystem::file_size(bodyFile, fsError);
        } else if (mode == BodyMode::File) {
            // An empty body still comes as a file, so File handlers need no special case.
            std::error_code fsError;
            std::filesystem::create_directories(m_context.tempDir, fsError);
            bodyFile = (m_context.tempDir / ("body-" + randomName() + ".part")).string();
            const int fd = ::open(bodyFile.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
            request.bodyFile = bodyFile;
            request.bodySize = 0;
        }

        HttpResponse response;
        if (match.handler)
            response = callHandler(*match.handler, request);
        else if (match.pathKnown)
            response = errorResponse(405, "method not allowed");
        else
            response = errorResponse(404, "not found");

        const bool reusable = writeResponse(socket, response, keepAlive, headOnly);
        if (!bodyFile.empty()) {
            std::error_code fsError;
            std::filesystem::remove(bodyFile, fsError); // the handler may have moved it away already
        }
        if (!reusable) {
            gracefulClose(socket);
            return;
        }
    }
    gracefulClose(socket);
}

} // namespace lc
