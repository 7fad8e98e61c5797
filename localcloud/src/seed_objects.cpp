#include "seed_objects.h"

#include "http_message.h"
#include "worker_object_store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace lc::seed {

namespace {

class StoreTarget : public ObjectTarget
{
public:
    explicit StoreTarget(const fs::path &objectsDir) : m_dir(objectsDir), m_store(objectsDir) {}

    void put(const std::string &key, const fs::path &file) override
    {
        // The size is taken from the file as it is at call time, and the content type is chosen
        // from the key, not the file.
        m_store.putFromFile(key, file, fs::file_size(file), contentTypeForKey(key));
    }

    std::optional<std::uint64_t> size(const std::string &key) override
    {
        // An object the store cannot stat reads as absent (nullopt) rather than as an error.
        if (const auto info = m_store.stat(key))
            return info->size;
        return std::nullopt;
    }

    std::string describe() const override { return "object store " + m_dir.string(); }

private:
    fs::path m_dir;
    ObjectStore m_store;
};

struct HttpUrl
{
    std::string host; // without brackets
    std::string port;
    std::string target; // path and query
};

HttpUrl parseHttpUrl(const std::string &url)
{
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        throw std::runtime_error("not an http:// URL: " + url);
    const std::size_t slash = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    HttpUrl out;
    out.target = slash == std::string::npos ? "/" : url.substr(slash);
    std::size_t colon;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            throw std::runtime_error("bad host in " + url);
        out.host = authority.substr(1, close - 1);
        // The port colon is searched for only after ']', so the colons inside an IPv6 address are
        // never taken as the port separator.
        colon = authority.find(':', close);
    } else {
        colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
    }
    out.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    if (out.host.empty() || out.port.empty())
        throw std::runtime_error("bad URL " + url);
    return out;
}

// For HEAD the body stays empty and only status and contentLength carry the answer.
struct Reply
{
    int status = 0;
    std::string body;
    std::optional<std::uint64_t> contentLength;
};

// One request on its own connection. Loopback only, so plain blocking I/O with socket time
// limits is enough; a server that stops answering ends the request with an error.
template <class Body>
Reply sendRequest(const HttpUrl &url, http::request<Body> &request)
{
    net::io_context io;
    tcp::resolver resolver(io);
    tcp::socket socket(io);
    net::connect(socket, resolver.resolve(url.host, url.port));
    // A 60 s limit on each blocking send and receive, so a silent peer makes the throwing write or
    // read fail instead of hanging.
    timeval limit{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // Host carries the port too, and "close" lets the read end when the server closes after its
    // one reply.
    request.set(http::field::host, url.host + ":" + url.port);
    request.set(http::field::connection, "close");
    // Sets Content-Length from the body: the JSON string, or the opened file's size for an upload.
    request.prepare_payload();
    http::write(socket, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Reply bodies over 16 MiB make the read fail and throw.
    parser.body_limit(16 * 1024 * 1024);
    // A HEAD reply has Content-Length but no body; without skip the parser would wait for body
    // bytes that never come.
    if (request.method() == http::verb::head)
        parser.skip(true);
    http::read(socket, buffer, parser);
    Reply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.body = parser.get().body();
    if (const auto length = parser.get().find(http::field::content_length); length != parser.get().end())
        reply.contentLength = std::stoull(std::string(length->value()));
    // Shutdown errors are ignored because the reply is already complete.
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
}

class WorkerTarget : public ObjectTarget
{
public:
    // m_workerUrl is declared before m_base, so it is initialised first and can be parsed here. A
    // bad URL throws at construction.
    explicit WorkerTarget(std::string workerUrl) : m_workerUrl(std::move(workerUrl)), m_base(parseHttpUrl(m_workerUrl)) {}

    void put(const std::string &key, const fs::path &file) override
    {
        // The endpoint is appended to the worker's own path, e.g. base target "/w" posts to
        // "/w/presign-put".
        http::request<http::string_body> presign{http::verb::post, m_base.target + "/presign-put", 11};
        presign.set(http::field::content_type, "application/json");
        presign.body() = nlohmann::json{{"key", key}, {"expiresIn", 600}}.dump();
        const Reply signedReply = sendRequest(m_base, presign);
        // Parsed without exceptions: a non-JSON reply becomes a discarded value that fails
        // is_object, so it is reported together with the raw body.
        const auto answer = nlohmann::json::parse(signedReply.body, nullptr, false);
        if (signedReply.status != 200 || !answer.is_object() || !answer.value("ok", false) || !answer.contains("putUrl"))
            throw std::runtime_error("presign-put for " + key + " answered " + std::to_string(signedReply.status) + ": " +
                                     signedReply.body);
        const HttpUrl putUrl = parseHttpUrl(answer.at("putUrl").get<std::string>());

        http::request<http::file_body> upload{http::verb::put, putUrl.target, 11};
        beast::error_code ec;
        upload.body().open(file.c_str(), beast::file_mode::scan, ec);
        if (ec)
            throw std::runtime_error("cannot read " + file.string() + ": " + ec.message());
        // Marks the payload as unsigned in the S3 signing scheme, so the body's hash is not part
        // of the signature.
        upload.set("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
        upload.set(http::field::content_type, contentTypeForKey(key));
        const Reply stored = sendRequest(putUrl, upload);
        if (stored.status != 200)
            throw std::runtime_error("upload of " + key + " answered " + std::to_string(stored.status) + ": " + stored.body);
    }

    std::optional<std::uint64_t> size(const std::string &key) override
    {
        // 404 means no such object; any other non-200 status, or a 200 without Content-Length,
        // throws.
        http::request<http::empty_body> head{http::verb::head, m_base.target + "/media?key=" + percentEncode(key), 11};
        const Reply reply = sendRequest(m_base, head);
        if (reply.status == 404)
            return std::nullopt;
        if (reply.status != 200 || !reply.contentLength)
            throw std::runtime_error("HEAD /media for " + key + " answered " + std::to_string(reply.status));
        return reply.contentLength;
    }

    std::string describe() const override { return "storage worker " + m_workerUrl; }

private:
    std::string m_workerUrl;
    HttpUrl m_base;
};

} // namespace

std::unique_ptr<ObjectTarget> storeTarget(const fs::path &objectsDir)
{
    return std::make_unique<StoreTarget>(objectsDir);
}

std::unique_ptr<ObjectTarget> workerTarget(const std::string &workerUrl)
{
    return std::make_unique<WorkerTarget>(workerUrl);
}

} // namespace lc::seed
