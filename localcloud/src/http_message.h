#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lc {

using json = nlohmann::json;

// A region of a file a route named for a request body to be written into in place of a temporary
// file (a multipart part into its place in the object being assembled). Destroying it gives the
// region back.
class BodySlot
{
public:
    virtual ~BodySlot() = default;
    virtual int fd() const = 0;                  // open for writing
    virtual std::uint64_t offset() const = 0;    // where the body's first byte goes
};

struct QueryParam
{
    std::string name;  // percent-decoded
    std::string value; // percent-decoded ('+' is a space)
};

// One HTTP request as route handlers see it. Header names are lower-case.
struct HttpRequest
{
    std::string method;                        // "GET", "POST", ...
    std::string target;                        // raw request target, query included
    std::string path;                          // percent-decoded path without the query
    std::string rawQuery;                      // the query string as sent, without '?'
    std::vector<QueryParam> query;             // decoded, in the order sent (names may repeat)
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;                          // the whole body (BodyMode::Memory routes)
    std::string bodyFile;                      // a temporary file holding the body (BodyMode::File routes)
    std::uint64_t bodySize = 0;
    std::string bodyMd5Hex;                    // MD5 of the file body, hashed as it arrived ("" when unknown)
    std::shared_ptr<BodySlot> bodySlot;        // set instead of bodyFile when the body went into a route's slot
    std::string remoteAddress;

    const std::string *header(std::string_view lowerCaseName) const;
    std::string headerOr(std::string_view lowerCaseName, std::string fallback = {}) const;
    std::optional<std::string> queryValue(std::string_view name) const; // first value
    // The route's remainder: path with the registered prefix removed (set by the router).
    std::string routeRest;
};

// One HTTP response. Either `body` or `file` is sent; a file range is streamed, never loaded whole.
struct HttpResponse
{
    struct FileRange
    {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<FileRange> file;

    static HttpResponse json(int status, const lc::json &value);
    static HttpResponse text(int status, std::string text, std::string contentType = "text/plain; charset=utf-8");
    static HttpResponse empty(int status);

    HttpResponse &setHeader(std::string name, std::string value); // replaces a header of that name
    const std::string *header(std::string_view name) const;       // case-insensitive
};

// Thrown by handlers to answer with a JSON error body; the server turns it into a response.
struct HttpError
{
    int status;
    lc::json body;
};

std::string percentDecode(std::string_view text, bool plusIsSpace);
std::string percentEncode(std::string_view text); // RFC 3986 unreserved characters stay
std::string toLower(std::string_view text);

} // namespace lc
