/*
 * Shared helpers for the GoTrue-style routes. gotrueHandler wraps a route so that AuthError,
 * BusyError and PgError become responses from authErrorResponse, whose body shape follows the
 * request's API-version header. The rest are stateless checks and parsers for keys, bodies,
 * tokens, e-mails, UUIDs and redirect URLs, formatting of strings and times, an outbox writer
 * serialised by one process-wide mutex, and Transaction, which rolls back unless committed before
 * destruction.
 */
#include "auth_common.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

namespace lc::auth {

namespace {

// The dated error shape starts with this API version.
constexpr std::string_view kApiVersion = "2024-01-01";

bool wantsDatedErrors(const HttpRequest &request)
{
    const std::string *version = request.header("x-supabase-api-version");
    if (!version)
        return false;
    const std::string value = trim(*version);
    // ISO dates compare correctly as text.
    return value.size() == 10 && value >= std::string(kApiVersion);
}

} // namespace

HttpResponse authErrorResponse(const HttpRequest &request, const AuthError &error)
{
    json body;
    HttpResponse response;
    if (wantsDatedErrors(request)) {
        // An empty code becomes "unexpected_failure" for status 500 and "unknown" otherwise; extra
        // fields are merged afterwards and can replace code or message.
        body = {{"code", error.code.empty() ? (error.status == 500 ? "unexpected_failure" : "unknown") : error.code},
                {"message", error.message}};
        for (const auto &[key, value] : error.extra.items())
            body[key] = value;
        response = HttpResponse::json(error.status, body);
        response.setHeader("X-Supabase-Api-Version", std::string(kApiVersion));
    } else {
        // The legacy body puts the numeric status in "code" and the string code in "error_code".
        body = {{"code", error.status}, {"error_code", error.code}, {"msg", error.message}};
        for (const auto &[key, value] : error.extra.items())
            body[key] = value;
        // A 5xx legacy error also carries a fresh random error_id.
        if (error.status >= 500)
            body["error_id"] = randomToken(12);
        response = HttpResponse::json(error.status, body);
    }
    // Set in both shapes, but only when the code is non-empty.
    if (!error.code.empty())
        response.setHeader("x-sb-error-code", error.code);
    return response;
}

Handler gotrueHandler(std::function<HttpResponse(HttpRequest &)> handler)
{
    return [handler = std::move(handler)](HttpRequest &request) -> HttpResponse {
        try {
            return handler(request);
        } catch (const AuthError &error) {
            return authErrorResponse(request, error);
        } catch (const BusyError &error) {
            HttpResponse busy = authErrorResponse(request, {503, "unexpected_failure", error.what()});
            busy.setHeader("Retry-After", std::to_string(error.retryAfterSeconds()));
            return busy;
        } catch (const PgError &error) {
            // The detail stays in the server log; clients get the generic GoTrue failure.
            std::cerr << "auth: database error on " << request.method << ' ' << request.path << ": " << error.what()
                      << '\n';
            return authErrorResponse(request, {500, "unexpected_failure", "Database error"});
        }
    };
}

void requireApiKey(const HttpRequest &request, const AppContext &context)
{
    // The header value is trimmed; the query value is not.
    std::string key = trim(request.headerOr("apikey"));
    if (key.empty())
        key = request.queryValue("apikey").value_or("");
    if (key.empty())
        throw HttpError{401, json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}}};
    // No error string is passed, so the reason a key fails verification is not reported.
    const auto claims = context.jwt->verify(key);
    const auto role = claims ? claims->find("role") : json::const_iterator{};
    // Only a role claim of "anon" or "service_role" passes; an "authenticated" user token is
    // refused here, unlike in authenticate.
    if (!claims || role == claims->end() || (*role != "anon" && *role != "service_role"))
        throw HttpError{401, json{{"message", "Invalid API key"},
                                  {"hint", "Double check your Supabase `anon` or `service_role` API key."}}};
}

json parseJsonBody(const HttpRequest &request)
{
    // A whitespace-only body also counts as empty.
    if (trim(request.body).empty())
        return json::object();
    json body;
    try {
        body = json::parse(request.body);
    } catch (const json::parse_error &error) {
        throw AuthError{400, "bad_json", std::string("Could not parse request body as JSON: ") + error.what()};
    }
    // Valid JSON that is an array, string or number gets the same bad_json code.
    if (!body.is_object())
        throw AuthError{400, "bad_json", "Could not parse request body as JSON: expected an object"};
    return body;
}

std::vector<QueryParam> parseFormBody(std::string_view body)
{
    std::vector<QueryParam> fields;
    std::size_t start = 0;
    // Using <= lets the segment after a final '&' be read; empty segments are skipped, so
    // "a=1&&b&" gives a="1" and b="", and an empty body gives no fields.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            QueryParam field;
            field.name = percentDecode(pair.substr(0, eq), true);
            // Only the first '=' splits, so "k=a=b" has the value "a=b" before decoding.
            field.value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            fields.push_back(std::move(field));
        }
        start = end + 1;
    }
    return fields;
}

std::optional<std::string> formValue(const std::vector<QueryParam> &fields, std::string_view name)
{
    // The first field with the name wins; later duplicates are ignored.
    for (const QueryParam &field : fields)
        if (field.name == name)
            return field.value;
    return std::nullopt;
}

std::optional<std::string> bearerToken(const HttpRequest &request)
{
    const std::string *header = request.header("authorization");
    if (!header)
        return std::nullopt;
    const std::string value = trim(*header);
    // The whole header is trimmed first, so "Bearer" followed only by whitespace is shorter than 7
    // characters and refused.
    if (value.size() < 7 || toLower(value.substr(0, 7)) != "bearer ")
        return std::nullopt;
    std::string token = trim(value.substr(7));
    if (token.empty())
        return std::nullopt;
    return token;
}

std::string trim(std::string_view text)
{
    // std::isspace decides what counts as space; the unsigned char casts keep bytes above 0x7f
    // valid arguments.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string normalizeEmail(std::string_view email)
{
    return toLower(trim(email));
}

bool looksLikeEmail(std::string_view email)
{
    const std::size_t at = email.find('@');
    // Exactly one '@', neither first nor last: "a@b" passes, "@b", "a@" and "a@b@c" fail.
    if (at == std::string_view::npos || at == 0 || at + 1 >= email.size())
        return false;
    if (email.find('@', at + 1) != std::string_view::npos)
        return false;
    if (email.size() > 255)
        return false;
    // Bytes up to 0x20 and 0x7f are refused; bytes above 0x7f, as in UTF-8 text, pass.
    return std::none_of(email.begin(), email.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Hyphens must sit at offsets 8, 13, 18 and 23; every other character is a hex digit of
        // either case, and no version or variant bits are checked.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool isAllowedRedirect(std::string_view url, const AppContext &context)
{
    // Our own pages: the base URL itself or anything below it.
    const std::string_view base = context.baseUrl;
    if (!base.empty() && url.substr(0, base.size()) == base) {
        if (url.size() == base.size())
            return true;
        const char next = url[base.size()];
        if (next == '/' || next == '?' || next == '#')
            return true;
    }
    constexpr std::string_view scheme = "http://";
    // Only plain http passes, in any letter case; an https URL passes only through the base-URL
    // branch above.
    if (url.size() <= scheme.size() || toLower(url.substr(0, scheme.size())) != scheme)
        return false;
    const std::string_view rest = url.substr(scheme.size());
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    // User info ("http://127.0.0.1@elsewhere") would move the real host.
    if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
        return false;
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host keeps its brackets so it can equal "[::1]"; anything after ']' other than a
    // ':' port refuses the URL.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5)
        return false;
    const std::string lowerHost = toLower(host);
    return lowerHost == "127.0.0.1" || lowerHost == "localhost" || lowerHost == "[::1]";
}

std::string addQueryParam(std::string url, std::string_view name, std::string_view value)
{
    std::string fragment;
    const std::size_t hash = url.find('#');
    if (hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        url += '?';
    else if (question + 1 != url.size() && url.back() != '&')
        url += '&';
    url += percentEncode(name);
    url += '=';
    url += percentEncode(value);
    return url + fragment;
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The five characters that matter in HTML text and quoted attributes are replaced; every other
    // byte is copied.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

void writeOutboxMail(const AppContext &context, const std::string &to, const std::string &subject,
                     const std::string &link)
{
    // One mutex for the whole process serialises appends, so lines from concurrent requests do not
    // interleave.
    static std::mutex outboxMutex;
    const json line = {{"to", to}, {"subject", subject}, {"link", link}, {"time", isoTimeUtc(nowSeconds())}};
    std::lock_guard lock(outboxMutex);
    std::error_code ignored;
    if (context.outboxFile.has_parent_path())
        std::filesystem::create_directories(context.outboxFile.parent_path(), ignored);
    std::ofstream out(context.outboxFile, std::ios::app | std::ios::binary);
    out << line.dump() << '\n';
    out.flush();
    // A failed open, write or flush leaves the stream failed and becomes a 500 "Error sending
    // email".
    if (!out)
        throw AuthError{500, "unexpected_failure", "Error sending email"};
}

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string isoTimeUtc(long long unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::string httpDate(long long unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Fixed English names keep the output independent of the locale.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string sqlTime(std::string_view column)
{
    // The column text is inserted into the SQL unchanged; the pattern quotes T and Z as literals
    // and gives six fractional second digits.
    return "to_char(" + std::string(column) + " at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";
}

Transaction::Transaction(PgConnection &conn) : m_conn(conn)
{
    // If BEGIN throws, construction fails and no destructor runs, so no ROLLBACK is sent.
    m_conn.exec("BEGIN");
}

Transaction::~Transaction()
{
    // A destructor must not throw, so a failing ROLLBACK is swallowed.
    if (!m_done) {
        try {
            m_conn.exec("ROLLBACK");
        } catch (...) {
            // The pool rolls back or drops a broken connection anyway.
        }
    }
}

void Transaction::commit()
{
    m_conn.exec("COMMIT");
    // m_done is set only after COMMIT returns, so a COMMIT that throws is followed by a ROLLBACK
    // attempt from the destructor.
    m_done = true;
}

} // namespace lc::auth
