/*
 * Each TCP connection is served on its own thread. serve loops: it waits for a request, reads the
 * head with Beast, turns it into an HttpRequest, and optionally applies a test fault. A WebSocket
 * upgrade is handed to a session; otherwise the body is read the way the route asks (in memory,
 * into a temp file, or into a route-supplied slot), the handler is called and the response is
 * written. ConnectionSlot's atomic state is shared with the server: Awaiting between requests and
 * Busy while one is handled, and an eviction succeeds only from Awaiting. Every exit ends in one
 * of three closes: graceful, lingering (after refuse) or abortive (a Reset fault).
 */
#include "http_connection.h"

#include "db.h"
#include "faults.h"
#include "jwt.h"
#include "md5_digest.h"
#include "ws_session.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace lc {

namespace {

// Request heads larger than 64 KiB fail in read_header with header_limit, which readHead answers
// with 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Beast 1.74 compares the length against an empty optional as "over the limit", so "no limit" is the maximum.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// Request bodies are read from the socket in pieces this large, into one buffer per thread.
constexpr std::size_t kReceiveChunk = 1024 * 1024;

// Raw steady_clock ticks in the clock's own unit. They are monotonic, so they only make sense when
// compared with other values from this function.
std::int64_t nowTicks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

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
    // rawQuery stays undecoded (the fault rules receive it). The path and each query name and
    // value are decoded separately, the path with false and query pieces with true.
    request.rawQuery = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    request.path = percentDecode(rawPath, false);
    std::string_view rest = request.rawQuery;
    // Query pieces are split on '&' and empty pieces are skipped. For "a=1&&b" the result is
    // {a,"1"} and {b,""}; a piece without '=' gets an empty value.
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
        // Header names are lowercased, so lookups are case-insensitive. Two "Accept: x" and
        // "Accept: y" lines become the single value "x, y".
        auto [it, inserted] = request.headers.emplace(name, std::string(field.value()));
        if (!inserted)
            it->second += ", " + std::string(field.value()); // repeated headers combine, as HTTP allows
    }
    request.remoteAddress = remote;
    fillPathAndQuery(request);
    return request;
}

bool statusHasBody(int status)
{
    // For 1xx, 204 and 304 this returns false, so writeResponse sends neither Content-Length nor a
    // body for them; 200 returns true.
    return !(status < 200 || status == 204 || status == 304);
}

bool isConnectionError(const beast::error_code &ec)
{
    // End of stream, a truncated message, or any error outside Beast's http category (socket
    // errors) counts as the peer going away and is closed silently. Other http errors are
    // malformed requests that get 400 or 431.
    static const beast::error_code httpError = http::error::end_of_stream;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec.category() != httpError.category();
}

HttpResponse errorResponse(int status, const std::string &message)
{
    return HttpResponse::json(status, json{{"message", message}});
}

// A full pool or hashing queue: the client should come back shortly.
HttpResponse busyResponse(const BusyError &error)
{
    // The JSON has the same code/details/hint/message shape as the database-error 500 below, plus
    // a Retry-After header with the error's suggested seconds.
    HttpResponse response = HttpResponse::json(503, json{{"code", error.sqlState()},
                                                         {"details", nullptr},
                                                         {"hint", nullptr},
                                                         {"message", error.what()}});
    response.setHeader("Retry-After", std::to_string(error.retryAfterSeconds()));
    return response;
}

// Every exception a handler throws becomes a response here, so the connection loop never sees one.
// HttpError keeps its status and body; PgError gives 500 with details and hint set to null when
// they are empty; anything else gives 500 and is logged.
HttpResponse callHandler(const Handler &handler, HttpRequest &request)
{
    try {
        return handler(request);
    } catch (const HttpError &error) {
        return HttpResponse::json(error.status, error.body);
    } catch (const BusyError &error) {
        return busyResponse(error);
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

// One receive buffer per connection thread, reused for every body.
char *receiveBuffer()
{
    // The 1 MiB buffer is allocated on a thread's first call and reused afterwards. receive and
    // lingeringClose both use it; on one thread they never run at the same time.
    thread_local std::unique_ptr<char[]> buffer(new char[kReceiveChunk]);
    return buffer.get();
}

// Positional writes loop until every byte is written. A short write of 4 bytes out of 10 is
// followed by a write of 6 bytes at offset+4. EINTR is retried, while a zero return or any other
// error gives false.
bool writeFileAll(int fd, const char *data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

// ---- ConnectionSlot ----

void ConnectionSlot::markAwaiting()
{
    // The timestamp is set before the state changes. The exchange only moves Busy to Awaiting, so
    // a slot already marked Evicted stays evicted.
    awaitingSince = nowTicks();
    int busy = Busy;
    state.compare_exchange_strong(busy, Awaiting);
}

bool ConnectionSlot::markBusy()
{
    int awaiting = Awaiting;
    // On failure, compare_exchange_strong stores the current state in awaiting. A slot that was
    // already Busy therefore also counts as success; any other state, such as Evicted, gives
    // false.
    return state.compare_exchange_strong(awaiting, Busy) || awaiting == Busy;
}

bool ConnectionSlot::evict()
{
    int awaiting = Awaiting;
    // Only an Awaiting slot can be evicted, so a connection in the middle of handling a request is
    // never taken away.
    return state.compare_exchange_strong(awaiting, Evicted);
}

// ---- HttpConnection ----

HttpConnection::HttpConnection(const ConnectionShared &shared, ConnectionSlot &slot, tcp::socket socket)
    : m_shared(shared)
    , m_slot(slot)
    , m_raw(std::move(socket))
    , m_socket(m_raw)
{
    beast::error_code ec;
    const auto remote = m_raw.remote_endpoint(ec);
    // When the peer address cannot be read, m_remoteAddress is left empty instead of throwing.
    m_remoteAddress = ec ? std::string() : remote.address().to_string();
}

void HttpConnection::serve()
{
    // The first wait uses the header timeout and later waits use the idle timeout (see
    // awaitRequest).
    bool first = true;
    while (!m_shared.stopping) {
        if (!awaitRequest(first))
            break;
        first = false;
        HeadParser head;
        if (!readHead(head))
            return;
        // The slot is claimed only after the head has arrived, so a connection that is idle or
        // still sending a slow head stays evictable.
        if (!m_slot.markBusy())
            return; // ended by the server to make room while the head arrived
        HttpRequest request = toRequest(head.get(), m_remoteAddress);
        // The Origin header is remembered for the CORS headers that addCors adds to every response
        // to this request.
        m_origin = request.headerOr("origin");
        // A target that does not start with '/', such as "*" or an authority form, is answered 400
        // and the connection is closed.
        if (request.path.empty() || request.path.front() != '/') {
            refuse(400, "the request target must be a path");
            return;
        }
        // Control paths skip the fault rules, so tests can always reach the rule endpoints. A
        // fault that answers with a status keeps the connection alive for the next request.
        if (m_shared.faults && !Faults::isControlPath(request.path)) {
            if (const auto next = applyFault(head, request)) {
                if (*next == Next::Close)
                    return;
                m_slot.markAwaiting();
                continue;
            }
        }
        // An upgrade that no WebSocket route accepts falls through and is answered as ordinary
        // HTTP.
        if (websocket::is_upgrade(head.get()) && serveWebSocket(head, request))
            return;
        // OPTIONS never reaches the router; it is always answered as a CORS preflight.
        const Next next = request.method == "OPTIONS" ? answerPreflight(head, request) : answerRequest(head, request);
        if (next == Next::Close)
            return;
        m_slot.markAwaiting();
    }
    gracefulClose();
}

// Waits for the first byte of the next request: a new connection gets the header limit, a
// kept-alive one the idle limit.
bool HttpConnection::awaitRequest(bool first)
{
    // Bytes already buffered, for example a pipelined next request, mean no wait is needed.
    if (m_buffer.size() > 0)
        return true;
    const auto limit = first ? m_shared.timeouts.header : m_shared.timeouts.idle;
    return m_socket.waitReadable(limit) && !m_shared.stopping;
}

bool HttpConnection::readHead(HeadParser &head)
{
    // The body limit is lifted here so the head parser does not reject a large Content-Length. The
    // real limit depends on the body mode chosen later (64 MiB for memory bodies).
    head.header_limit(kHeaderLimit);
    head.body_limit(kNoBodyLimit);
    // A single deadline covers the whole head, however many reads it takes.
    m_socket.expireAt(TimedSocket::Clock::now() + m_shared.timeouts.header);
    beast::error_code ec;
    http::read_header(m_socket, m_buffer, head, ec);
    if (!ec)
        return true;
    if (ec == net::error::timed_out) {
        refuse(408, "the request head did not arrive in time");
    } else if (!isConnectionError(ec)) {
        refuse(ec == http::error::header_limit ? 431 : 400, "malformed HTTP request: " + ec.message());
    } else {
        gracefulClose();
    }
    return false;
}

std::optional<HttpConnection::Next> HttpConnection::applyFault(HeadParser &head, const HttpRequest &request)
{
    // onRequest also logs the request, so every non-control request shows up in the fault log,
    // matched or not.
    const auto fault = m_shared.faults->onRequest(request.method, request.path, request.rawQuery);
    if (!fault)
        return std::nullopt;
    switch (fault->kind) {
    case FaultAction::Kind::Reset:
        abortiveClose();
        return Next::Close;
    case FaultAction::Kind::Stall:
        // A Stall fault waits through m_shared.pause and then closes without sending any answer.
        m_shared.pause(std::chrono::milliseconds(fault->stallMs));
        gracefulClose();
        return Next::Close;
    case FaultAction::Kind::Status:
        break;
    }
    // For a Status fault the request body is read and dropped first, so the connection stays in
    // step for keep-alive. The response is the rule's text with its status.
    if (!discardBody(head))
        return Next::Close;
    HttpResponse injected = HttpResponse::text(fault->status, fault->body);
    if (!writeResponse(injected, head.get().keep_alive(), request.method == "HEAD")) {
        gracefulClose();
        return Next::Close;
    }
    return Next::Continue;
}

// Hands the connection to a WebSocket session when a route takes the upgrade; false when no
// WebSocket route matches (the request is then answered as plain HTTP).
bool HttpConnection::serveWebSocket(HeadParser &head, HttpRequest &request)
{
    const Router::WsMatch ws = m_shared.router.matchWebSocket(request.path);
    if (!ws.open)
        return false;
    request.routeRest = ws.rest;
    // The session runs an io_context of its own on this thread, so it takes the descriptor over.
    auto ioc = std::make_shared<net::io_context>(1);
    beast::error_code ec;
    m_raw.non_blocking(false, ec);
    tcp::socket socket(*ioc);
    const auto protocol = m_raw.local_endpoint(ec).protocol();
    socket.assign(protocol, m_raw.release(), ec);
    if (ec)
        return true; // the descriptor is gone either way: nothing more to serve
    auto session = std::make_shared<WsSession>(ioc, std::move(socket));
    std::shared_ptr<WsHandler> handler;
    std::optional<HttpResponse> refusal;
    try {
        // The route's open callback decides: a null handler means 403, a thrown HttpError keeps
        // its status, and any other exception gives 500.
        handler = (*ws.open)(request, session);
        if (!handler)
            refusal = errorResponse(403, "forbidden");
    } catch (const HttpError &error) {
        refusal = HttpResponse::json(error.status, error.body);
    } catch (const std::exception &error) {
        refusal = errorResponse(500, error.what());
    }
    tcp::socket &raw = session->stream().next_layer();
    if (refusal) {
        // A refusal is written as a plain HTTP/1.1 response with the connection marked close,
        // through the socket that now owns the descriptor, and that socket is then shut down.
        http::response<http::string_body> answer{static_cast<http::status>(refusal->status), 11};
        for (const auto &[name, value] : refusal->headers)
            answer.set(name, value);
        answer.body() = refusal->body;
        answer.keep_alive(false);
        answer.prepare_payload();
        http::write(raw, answer, ec);
        raw.shutdown(tcp::socket::shutdown_send, ec);
        raw.close(ec);
        return true;
    }
    // The WebSocket handshake reuses the head that has already been parsed. If it fails, the
    // handler is passed to abandon instead of start.
    session->stream().accept(head.get(), ec);
    if (ec) {
        session->abandon(std::move(handler));
        return true;
    }
    session->start(std::move(handler));
    // run blocks this thread until the session has no work left. restart and poll then run any
    // handlers posted in the meantime, so the queue releases what it holds.
    ioc->run();
    // Sends posted while the session ended would keep it alive through the queue.
    ioc->restart();
    ioc->poll();
    return true;
}

HttpConnection::Next HttpConnection::answerPreflight(HeadParser &head, const HttpRequest &request)
{
    if (!discardBody(head))
        return Next::Close;
    HttpResponse preflight = HttpResponse::empty(204);
    // Preflight CORS headers are added only for a listed origin; any other origin gets a bare 204.
    // The allowed headers echo the client's request header or fall back to the default list. 86400
    // seconds is one day of caching.
    if (std::find(m_shared.context.options.corsOrigins.begin(), m_shared.context.options.corsOrigins.end(), m_origin)
        != m_shared.context.options.corsOrigins.end()) {
        preflight.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
        preflight.setHeader("Access-Control-Allow-Headers",
                            request.headerOr("access-control-request-headers",
                                             "authorization, apikey, content-type, x-client-info, range, prefer, "
                                             "accept-profile, content-profile, x-upsert"));
        preflight.setHeader("Access-Control-Max-Age", "86400");
    }
    if (!writeResponse(preflight, head.get().keep_alive(), false)) {
        gracefulClose();
        return Next::Close;
    }
    return Next::Continue;
}

HttpConnection::Next HttpConnection::answerRequest(HeadParser &head, HttpRequest &request)
{
    const bool keepAlive = head.get().keep_alive();
    const bool headOnly = request.method == "HEAD";
    Router::Match match = m_shared.router.match(request.method, request.path);
    if (!match.handler && headOnly) {
        // A HEAD request with no route of its own uses the GET route. headOnly then drops the body
        // while keeping GET's Content-Length.
        const Router::Match get = m_shared.router.match("GET", request.path);
        if (get.handler)
            match = get;
    }
    request.routeRest = match.rest;
    // Unmatched requests still have their body read into memory before 404 or 405, so a keep-alive
    // connection stays in step.
    if (!readBody(head, match.handler ? match.bodyMode : BodyMode::Memory, match.handler ? match.placer : nullptr, request))
        return Next::Close;

    HttpResponse response;
    // match.pathKnown means some route has this path but not this method, which gives 405 rather
    // than 404.
    if (match.handler)
        response = callHandler(*match.handler, request);
    else if (match.pathKnown)
        response = errorResponse(405, "method not allowed");
    else
        response = errorResponse(404, "not found");
    request.bodySlot.reset(); // given back before the client hears the answer and goes on

    const bool reusable = writeResponse(response, keepAlive, headOnly);
    // The temp body file is removed after the response is written, whether or not the connection
    // stays open.
    if (!request.bodyFile.empty()) {
        std::error_code fsError;
        std::filesystem::remove(request.bodyFile, fsError); // the handler may have moved it away already
    }
    if (!reusable) {
        gracefulClose();
        return Next::Close;
    }
    return Next::Continue;
}

// Reads the body the way the route wants it. False when the connection is done (answered or gone).
bool HttpConnection::readBody(HeadParser &head, BodyMode mode, const BodyPlacer *placer, HttpRequest &request)
{
    // The body timeout applies to each wait rather than to the whole body, so a slow but steady
    // upload is not cut off.
    m_socket.expireAfterEachWait(m_shared.timeouts.body);
    if (mode == BodyMode::Memory)
        return head.is_done() || readMemoryBody(head, request);
    if (!head.is_done())
        return readFileBody(head, placer, request);
    // An empty body still comes as a file, so File handlers need no special case.
    const std::string path = newBodyFile();
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        refuse(500, "cannot store the request body");
        return false;
    }
    ::close(fd);
    request.bodyFile = path;
    request.bodySize = 0;
    // The MD5 of empty input is computed once and shared by every empty File-mode body.
    static const std::string emptyMd5 = [] { return Md5Digest().hexDigest(); }();
    request.bodyMd5Hex = emptyMd5;
    return true;
}

bool HttpConnection::readMemoryBody(HeadParser &head, HttpRequest &request)
{
    // A declared length over the limit is refused before 100 Continue is sent. A chunked body has
    // no declared length and is stopped by the parser's body_limit instead.
    const auto length = head.content_length();
    if (length && *length > kMemoryBodyLimit) {
        refuse(413, "request body too large (the limit is 64 MiB)");
        return false;
    }
    sendContinueIfExpected(head);
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(kMemoryBodyLimit);
    beast::error_code ec;
    http::read(m_socket, m_buffer, parser, ec);
    if (ec == http::error::body_limit) {
        refuse(413, "request body too large (the limit is 64 MiB)");
        return false;
    }
    if (ec) {
        gracefulClose(); // the client went away or stalled mid-body: nothing to handle
        return false;
    }
    request.body = std::move(parser.get().body());
    request.bodySize = request.body.size();
    return true;
}

bool HttpConnection::readFileBody(HeadParser &head, const BodyPlacer *placer, HttpRequest &request)
{
    // With a known length and no chunking, the route's placer may supply a slot; otherwise the
    // body goes to a new temp file, hashed while it is received. Chunked bodies take the Beast
    // path below and get no bodyMd5Hex.
    if (const auto length = head.content_length(); length && !head.chunked()) {
        std::shared_ptr<BodySlot> slot;
        if (placer) {
            try {
                // If the placer throws, slot stays null and the body falls back to a temp file, so
                // the upload is still read in full.
                slot = (*placer)(request, *length);
            } catch (...) {
                // The handler answers whatever made the placer fail; the body goes the usual way.
            }
        }
        sendContinueIfExpected(head);
        if (slot)
            return receiveIntoSlot(*length, std::move(slot), request);
        std::error_code fsError;
        // Failure to create the directory is ignored here; it shows up when the file open fails,
        // which then answers 500.
        std::filesystem::create_directories(m_shared.context.tempDir, fsError);
        return receiveIntoFile(*length, newBodyFile(), request);
    }
    // Chunked bodies go through Beast's parser (the store hashes them afterwards).
    std::error_code fsError;
    std::filesystem::create_directories(m_shared.context.tempDir, fsError);
    const std::string path = newBodyFile();
    sendContinueIfExpected(head);
    http::request_parser<http::file_body> parser(std::move(head));
    parser.body_limit(kNoBodyLimit);
    beast::error_code ec;
    parser.get().body().open(path.c_str(), beast::file_mode::write_new, ec);
    if (ec) {
        std::cerr << "localcloud: cannot create " << path << ": " << ec.message() << "\n";
        refuse(500, "cannot store the request body");
        return false;
    }
    http::read(m_socket, m_buffer, parser, ec);
    // The file is closed before the error check, so the remove call below acts on a closed file.
    parser.get().body().close();
    if (ec) {
        std::filesystem::remove(path, fsError); // an interrupted upload leaves nothing behind
        gracefulClose();
        return false;
    }
    request.bodyFile = path;
    request.bodySize = std::filesystem::file_size(path, fsError);
    return true;
}

// One pass per byte: from the socket into the file at `offset`, hashed on the way (the object's ETag).
HttpConnection::Received HttpConnection::receive(std::uint64_t length, int fd, std::uint64_t offset, Md5Digest &md5)
{
    std::uint64_t left = length;
    // Bytes that arrived with the head come first.
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), left));
    if (buffered > 0) {
        const auto *data = static_cast<const char *>(m_buffer.data().data());
        md5.update(data, buffered);
        if (!writeFileAll(fd, data, buffered, offset))
            return Received::DiskFailed;
        m_buffer.consume(buffered);
        left -= buffered;
        offset += buffered;
    }
    char *chunk = receiveBuffer();
    while (left > 0) {
        beast::error_code ec;
        // Each read asks for at most min(left, 1 MiB). For a 3 MiB body with 100 KiB already
        // buffered, reads continue until left reaches 0. Any read error, a timeout included, gives
        // ConnectionFailed and leaves the partial data for the caller to deal with.
        const std::size_t got = m_socket.readSome(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(left, kReceiveChunk)), ec);
        if (ec)
            return Received::ConnectionFailed;
        md5.update(chunk, got);
        if (!writeFileAll(fd, chunk, got, offset))
            return Received::DiskFailed;
        left -= got;
        offset += got;
    }
    return Received::Whole;
}

bool HttpConnection::receiveIntoFile(std::uint64_t length, const std::string &path, HttpRequest &request)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "localcloud: cannot create " << path << "\n";
        refuse(500, "cannot store the request body");
        return false;
    }
    Md5Digest md5;
    Received result = receive(length, fd, 0, md5);
    // A failed close turns a complete receive into DiskFailed. When the receive had already
    // failed, its own result is kept.
    if (::close(fd) != 0 && result == Received::Whole)
        result = Received::DiskFailed;
    if (result != Received::Whole) {
        std::error_code fsError;
        std::filesystem::remove(path, fsError); // a cut upload leaves nothing behind
        if (result == Received::DiskFailed) {
            std::cerr << "localcloud: cannot write " << path << "\n";
            refuse(500, "cannot store the request body");
        } else {
            gracefulClose();
        }
        return false;
    }
    request.bodyFile = path;
    request.bodySize = length;
    request.bodyMd5Hex = md5.hexDigest();
    return true;
}

// The body goes into the route's slot; one that does not arrive whole is never handed to the
// route, which records a slot only when told it holds a whole body.
bool HttpConnection::receiveIntoSlot(std::uint64_t length, std::shared_ptr<BodySlot> slot, HttpRequest &request)
{
    Md5Digest md5;
    // The write starts at the slot's own offset. On failure, request.bodySlot stays empty and this
    // shared_ptr to the slot is dropped on return.
    const Received result = receive(length, slot->fd(), slot->offset(), md5);
    if (result == Received::DiskFailed) {
        std::cerr << "localcloud: cannot write a request body into its slot\n";
        refuse(500, "cannot store the request body");
        return false;
    }
    if (result == Received::ConnectionFailed) {
        gracefulClose();
        return false;
    }
    request.bodySlot = std::move(slot);
    request.bodySize = length;
    request.bodyMd5Hex = md5.hexDigest();
    return true;
}

// Reads and drops the body. Returns false if the connection failed.
bool HttpConnection::discardBody(HeadParser &head)
{
    // When the head parser is already done there is no body, and nothing is read or sent.
    if (head.is_done())
        return true;
    m_socket.expireAfterEachWait(m_shared.timeouts.body);
    sendContinueIfExpected(head);
    http::request_parser<http::buffer_body> parser(std::move(head));
    // Body bytes are read into a 64 KiB scratch buffer that is reset before every read.
    // need_buffer only means it filled up, so the loop continues; any other error ends the
    // connection.
    std::vector<char> sink(64 * 1024);
    while (!parser.is_done()) {
        parser.get().body().data = sink.data();
        parser.get().body().size = sink.size();
        beast::error_code ec;
        http::read(m_socket, m_buffer, parser, ec);
        if (ec == http::error::need_buffer)
            continue;
        if (ec)
            return false;
    }
    return true;
}

void HttpConnection::sendContinueIfExpected(const HeadParser &head)
{
    const auto expect = head.get().find(http::field::expect);
    // The interim reply is exactly 25 bytes. It is sent only on paths that go on to read the body,
    // so a request refused by its length never receives it.
    if (expect != head.get().end() && toLower(expect->value()) == "100-continue")
        m_socket.writeAll("HTTP/1.1 100 Continue\r\n\r\n", 25);
}

// ---- responses ----

// Browsers may read answers only for the origins the server was started with.
void HttpConnection::addCors(std::vector<std::pair<std::string, std::string>> &headers) const
{
    const auto &allowed = m_shared.context.options.corsOrigins;
    // Origin must equal one of the configured strings exactly; otherwise no CORS header is added.
    if (m_origin.empty() || std::find(allowed.begin(), allowed.end(), m_origin) == allowed.end())
        return;
    headers.emplace_back("Access-Control-Allow-Origin", m_origin);
    headers.emplace_back("Access-Control-Expose-Headers", "*");
    headers.emplace_back("Vary", "Origin");
}

bool HttpConnection::writeResponse(HttpResponse &response, bool keepAlive, bool headOnly)
{
    int fd = -1;
    std::uint64_t length = response.body.size();
    if (response.file) {
        fd = ::open(response.file->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::cerr << "localcloud: cannot open " << response.file->path << " for a response\n";
            // If the stored file cannot be opened, the response is replaced by a 500 JSON answer,
            // and its length is recomputed from the new body.
            response = HttpResponse::json(500, json{{"message", "the stored file cannot be read"}});
            length = response.body.size();
        } else {
            length = response.file->length;
        }
    }

    http::response<http::empty_body> head;
    head.version(11);
    head.result(static_cast<unsigned>(response.status));
    // The headers are copied so the CORS additions do not change the caller's response. Framing
    // headers from handlers are dropped and set here instead.
    std::vector<std::pair<std::string, std::string>> headers = response.headers;
    addCors(headers);
    for (const auto &[name, value] : headers) {
        const std::string lower = toLower(name);
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection")
            continue; // the server owns framing
        head.insert(name, value);
    }
    // For example, HEAD on a 200 file response of 5000 bytes sends Content-Length 5000 and no
    // body.
    if (statusHasBody(response.status))
        head.content_length(length);
    head.keep_alive(keepAlive);

    m_socket.expireAfterEachWait(m_shared.timeouts.write);
    http::response_serializer<http::empty_body> serializer(head);
    beast::error_code ec;
    http::write_header(m_socket, serializer, ec);
    bool ok = !ec;
    if (ok && !headOnly && statusHasBody(response.status)) {
        if (fd >= 0) {
            ok = m_socket.sendFile(fd, response.file->offset, length);
            if (!ok)
                std::cerr << "localcloud: " << response.file->path << " was not sent whole\n";
        } else if (!response.body.empty()) {
            ok = m_socket.writeAll(response.body.data(), response.body.size());
        }
    }
    if (fd >= 0)
        ::close(fd);
    // This is true only when every byte was written and the client wants keep-alive; serve reuses
    // the connection only then.
    return ok && keepAlive;
}

void HttpConnection::refuse(int status, const std::string &message)
{
    // refuse always closes: keep-alive is false, and the lingering close runs whether or not the
    // write succeeded.
    HttpResponse response = errorResponse(status, message);
    writeResponse(response, false, false);
    lingeringClose();
}

std::string HttpConnection::newBodyFile() const
{
    // The name is "body-" plus a 12-character random token plus ".part", inside tempDir. Callers
    // open it with O_EXCL, so an existing file is never reused.
    return (m_shared.context.tempDir / ("body-" + randomToken(12) + ".part")).string();
}

// ---- connection endings ----

void HttpConnection::abortiveClose()
{
    beast::error_code ec;
    // A zero linger timeout makes close send a reset instead of an orderly FIN.
    m_raw.set_option(net::socket_base::linger(true, 0), ec); // close sends RST
    m_raw.close(ec);
}

// Sends FIN, then reads (and drops) what the client still sends for a short while, so an answer
// sent before the request body was consumed reaches the client instead of being lost to a reset.
void HttpConnection::lingeringClose()
{
    beast::error_code ec;
    m_raw.shutdown(tcp::socket::shutdown_send, ec);
    // Draining stops at 2 seconds, at 256 MiB read, at end of stream or on any error, whichever
    // comes first.
    m_socket.expireAt(TimedSocket::Clock::now() + std::chrono::seconds(2));
    std::uint64_t total = 0;
    char *sink = receiveBuffer();
    while (total < 256ull * 1024 * 1024) {
        const std::size_t got = m_socket.readSome(sink, kReceiveChunk, ec);
        if (ec || got == 0)
            break;
        total += got;
    }
    m_raw.close(ec);
}

void HttpConnection::gracefulClose()
{
    beast::error_code ec;
    // The connection is half-closed and then closed, with errors ignored, because the peer may
    // already be gone.
    m_raw.shutdown(tcp::socket::shutdown_send, ec);
    m_raw.close(ec);
}

} // namespace lc
