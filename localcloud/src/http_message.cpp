/*
 * Builds and queries the request and response values that route handlers exchange, plus small text
 * helpers. Request headers sit in a map keyed by lower-case names, so lookups there are exact.
 * Response headers are an ordered list whose names keep their case, so setHeader and header
 * compare lower-cased copies. percentDecode and percentEncode convert between the wire form of
 * paths and queries and plain bytes.
 */
#include "http_message.h"

#include <algorithm>
#include <cctype>

namespace lc {

const std::string *HttpRequest::header(std::string_view lowerCaseName) const
{
    // The map is keyed by lower-case names, so "Content-Type" finds nothing. The view is copied
    // into a string because the map's comparator takes only std::string.
    auto it = headers.find(std::string(lowerCaseName));
    return it == headers.end() ? nullptr : &it->second;
}

std::string HttpRequest::headerOr(std::string_view lowerCaseName, std::string fallback) const
{
    const std::string *value = header(lowerCaseName);
    return value ? *value : std::move(fallback);
}

std::optional<std::string> HttpRequest::queryValue(std::string_view name) const
{
    // Linear scan in the order sent, so for "?a=1&a=2" the result is "1".
    for (const QueryParam &param : query) {
        if (param.name == name)
            return param.value;
    }
    return std::nullopt;
}

HttpResponse HttpResponse::json(int status, const lc::json &value)
{
    HttpResponse response;
    response.status = status;
    // Replace invalid UTF-8 instead of throwing: an error body must always be sendable.
    response.body = value.dump(-1, ' ', false, lc::json::error_handler_t::replace);
    response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return response;
}

HttpResponse HttpResponse::text(int status, std::string text, std::string contentType)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    response.headers.emplace_back("Content-Type", std::move(contentType));
    return response;
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse &HttpResponse::setHeader(std::string name, std::string value)
{
    const std::string lower = toLower(name);
    // Drops every earlier header of that name whatever its case, so "content-type" replaces
    // "Content-Type" and the list never holds the name twice. The new header goes to the end of
    // the list.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto &h) { return toLower(h.first) == lower; }),
                  headers.end());
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

const std::string *HttpResponse::header(std::string_view name) const
{
    const std::string lower = toLower(name);
    // The first match in list order wins, which matters only for headers added without setHeader.
    for (const auto &h : headers) {
        if (toLower(h.first) == lower)
            return &h.second;
    }
    return nullptr;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives hi 2 and lo 15, so byte 47 ('/'); i += 2 plus the loop's ++i steps
                // past both digits.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // A '%' without two hex digits stays as sent, like most servers do.
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string percentEncode(std::string_view text)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only letters, digits and "-._~" pass. Every other byte, non-ASCII UTF-8 included,
        // becomes %XX in upper-case hex, so a space (32) turns into "%20". The unsigned char cast
        // keeps isalnum defined above 127 and keeps c >> 4 within 0..15.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string toLower(std::string_view text)
{
    std::string out(text);
    // ASCII only and independent of locale: bytes outside A–Z, UTF-8 included, pass unchanged.
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace lc
