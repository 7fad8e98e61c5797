#pragma once

// Pieces shared by the auth, storage and function routes: GoTrue's error shapes, JSON bodies,
// bearer tokens, redirect checks, HTML escaping, outbox mail and a transaction guard.

#include "app_context.h"
#include "db.h"
#include "http_message.h"
#include "router.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lc::auth {

// A GoTrue error: status, error code ("invalid_credentials", ...) and message.
struct AuthError
{
    int status;
    std::string code;
    std::string message;
    json extra = json::object(); // fields merged into the body (e.g. "weak_password")
};

// Builds the error response in the shape the request asked for: the dated shape
// {"code","message"} when X-Supabase-Api-Version is 2024-01-01 or later, else the legacy shape.
HttpResponse authErrorResponse(const HttpRequest &request, const AuthError &error);

// Runs a handler and turns AuthError (and database failures) into GoTrue-shaped responses.
Handler gotrueHandler(std::function<HttpResponse(HttpRequest &)> handler);

// The hosted gateway's check: an "apikey" header (or ?apikey=) holding this project's anon or
// service-role key. Throws HttpError 401 with the gateway's body otherwise.
void requireApiKey(const HttpRequest &request, const AppContext &context);

// The request body as a JSON object; an empty body is {}. Throws AuthError 400 bad_json.
json parseJsonBody(const HttpRequest &request);

// Fields of an application/x-www-form-urlencoded body.
std::vector<QueryParam> parseFormBody(std::string_view body);
std::optional<std::string> formValue(const std::vector<QueryParam> &fields, std::string_view name);

// The token of "Authorization: Bearer <token>", or nullopt.
std::optional<std::string> bearerToken(const HttpRequest &request);

// E-mail as stored: trimmed and lower-cased.
std::string normalizeEmail(std::string_view email);
// A plausible address: one "@" with text on both sides, no spaces or control characters.
bool looksLikeEmail(std::string_view email);
std::string trim(std::string_view text);
// The canonical 8-4-4-4-12 hex form.
bool isUuid(std::string_view text);

// Loopback http URLs (127.0.0.1, localhost, [::1]) or URLs under the server's own base URL.
bool isAllowedRedirect(std::string_view url, const AppContext &context);
// `url` with `name=value` added to its query (before any fragment).
std::string addQueryParam(std::string url, std::string_view name, std::string_view value);

std::string htmlEscape(std::string_view text);

// Appends one mail as a JSON line {to, subject, link, time} to the outbox file.
void writeOutboxMail(const AppContext &context, const std::string &to, const std::string &subject,
                     const std::string &link);

// Time helpers.
long long nowSeconds();
std::string isoTimeUtc(long long unixSeconds);
std::string httpDate(long long unixSeconds);

// SQL text giving a timestamptz column as GoTrue's time format, or NULL. `column` is a
// constant of the caller, never outside input.
std::string sqlTime(std::string_view column);

// BEGIN on construction, ROLLBACK on destruction unless commit() was called.
class Transaction
{
public:
    explicit Transaction(PgConnection &conn);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    PgConnection &m_conn;
    bool m_done = false;
};

} // namespace lc::auth
