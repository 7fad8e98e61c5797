// /functions/v1: the server functions "create-worker-account" and "delete-worker-account".
// The database helpers (localcloud.lc_create_worker_account / lc_delete_worker_account) check
// that the caller administers the family; this file verifies the caller and hashes passwords.

#include "app_context.h"
#include "auth_common.h"
#include "password_hash.h"
#include "router.h"

#include <iostream>

namespace lc {

namespace {

// Thrown by the request checks below and caught in functionHandler, which answers with status and
// the JSON {"error": message}.
struct FunctionError
{
    int status;
    std::string message;
};

HttpResponse errorResponse(int status, const std::string &message)
{
    return HttpResponse::json(status, {{"error", message}});
}

// Wraps a function body so its failures become answers. FunctionError keeps its own status,
// BusyError is rethrown untouched, and PgError is mapped by SQL state. Exceptions of any other
// type are not caught here and leave the wrapper.
Handler functionHandler(std::string name, std::function<HttpResponse(HttpRequest &)> handler)
{
    return [name = std::move(name), handler = std::move(handler)](HttpRequest &request) -> HttpResponse {
        try {
            return handler(request);
        } catch (const FunctionError &error) {
            return errorResponse(error.status, error.message);
        } catch (const BusyError &) {
            throw; // the server answers 503 with Retry-After
        } catch (const PgError &error) {
            // The helpers raise with these SQL states on purpose; their messages are for the user.
            const std::string &state = error.sqlState();
            // Only these four states pass the database message on to the client: 42501 gives 403,
            // 22023 gives 400, 23505 gives 409 and P0001 gives 404. Any other state is logged with
            // the function name and answered as a generic 500 that omits the database text.
            if (state == "42501")
                return errorResponse(403, error.what());
            if (state == "22023")
                return errorResponse(400, error.what());
            if (state == "23505")
                return errorResponse(409, error.what());
            if (state == "P0001")
                return errorResponse(404, error.what());
            std::cerr << "functions: " << name << ": database error: " << error.what() << '\n';
            return errorResponse(500, "internal error in " + name);
        }
    };
}

// Like the hosted gateway: a verified JWT is needed; the functions also need a signed-in user.
std::string requireCallerId(const HttpRequest &request, const AppContext &context)
{
    // The checks run in a fixed order: a missing bearer token is rejected first, then a token that
    // fails verification. The text verify writes into error is dropped, so the client only ever
    // sees "Invalid JWT".
    const auto token = auth::bearerToken(request);
    if (!token)
        throw FunctionError{401, "Error: Missing authorization header"};
    std::string error;
    const auto claims = context.jwt->verify(*token, &error);
    if (!claims)
        throw FunctionError{401, "Invalid JWT"};
    const auto role = claims->find("role");
    const auto sub = claims->find("sub");
    // A validly signed token is still refused unless role is exactly "authenticated" and sub is a
    // UUID string. For example, a token whose role is "anon" gets "sign-in required".
    if (role == claims->end() || *role != "authenticated" || sub == claims->end() || !sub->is_string()
        || !auth::isUuid(sub->get<std::string>()))
        throw FunctionError{401, "sign-in required"};
    return sub->get<std::string>();
}

json parseBody(const HttpRequest &request)
{
    json body;
    try {
        // An empty body fails to parse here and yields 400. Valid JSON that is not an object, such
        // as [1,2], is rejected just below.
        body = json::parse(request.body);
    } catch (const json::parse_error &error) {
        throw FunctionError{400, std::string("Invalid JSON body: ") + error.what()};
    }
    if (!body.is_object())
        throw FunctionError{400, "Invalid JSON body: expected an object"};
    return body;
}

// An absent field and a null field both come back as an empty string, so callers test empty() for
// required fields. A number or object in the field gives 400.
std::string textField(const json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw FunctionError{400, std::string("\"") + name + "\" must be text"};
    return it->get<std::string>();
}

// Runs one statement on a pooled connection inside a transaction and commits it before parsing. If
// exec throws, the commit is skipped. The SQL casts the helper's result to text, and that text is
// read from row 0, column 0 and parsed as JSON.
json callHelper(const AppContext &context, const std::string &sql, const std::vector<PgParam> &params)
{
    auto conn = context.db->acquire();
    auth::Transaction tx(*conn);
    const PgResult result = conn->exec(sql, params);
    tx.commit();
    return json::parse(result.value(0, 0));
}

HttpResponse createWorkerAccount(HttpRequest &request, const AppContext &context)
{
    const std::string caller = requireCallerId(request, context);
    const json body = parseBody(request);
    // The e-mail is normalized before it is validated and passed on. The password is checked by
    // byte length, so "abc12" (5 bytes) is refused.
    const std::string email = auth::normalizeEmail(textField(body, "email"));
    const std::string password = textField(body, "password");
    const std::string serverName = auth::trim(textField(body, "serverName"));
    const std::string serverKey = auth::trim(textField(body, "serverKey"));
    if (!auth::looksLikeEmail(email))
        throw FunctionError{400, "a valid worker e-mail is required"};
    if (password.size() < 6)
        throw FunctionError{400, "Password should be at least 6 characters."};
    if (serverKey.empty())
        throw FunctionError{400, "serverKey is required"};
    // Hashing happens only after every input check has passed, so a rejected request never reaches
    // hashPassword.
    const std::string hash = hashPassword(password);
    // The parameters bind to $1..$5 in order: caller, email, hash, serverKey, serverName.
    // serverName may be empty.
    const json reply = callHelper(context,
                                  "select localcloud.lc_create_worker_account($1::uuid, $2, $3, $4, $5)::text",
                                  {caller, email, hash, serverKey, serverName});
    return HttpResponse::json(200, reply);
}

HttpResponse deleteWorkerAccount(HttpRequest &request, const AppContext &context)
{
    const std::string caller = requireCallerId(request, context);
    const json body = parseBody(request);
    const std::string serverKey = auth::trim(textField(body, "serverKey"));
    if (serverKey.empty())
        throw FunctionError{400, "serverKey is required"};
    // Only the caller and the trimmed serverKey are sent. Whether the caller may delete this
    // account is decided by the database helper.
    const json reply = callHelper(context, "select localcloud.lc_delete_worker_account($1::uuid, $2)::text",
                                  {caller, serverKey});
    return HttpResponse::json(200, reply);
}

} // namespace

void registerFunctionRoutes(Router &router, AppContext &context)
{
    // The lambdas capture a plain pointer, so context must outlive the router and every request it
    // serves.
    const AppContext *ctx = &context;
    router.add("POST", "/functions/v1/create-worker-account",
               functionHandler("create-worker-account",
                               [ctx](HttpRequest &r) { return createWorkerAccount(r, *ctx); }));
    router.add("POST", "/functions/v1/delete-worker-account",
               functionHandler("delete-worker-account",
                               [ctx](HttpRequest &r) { return deleteWorkerAccount(r, *ctx); }));
    // This route answers any method under /functions/v1 that is not one of the two routes above.
    // routeRest holds the remainder of the path, which names the unknown function.
    router.add("*", "/functions/v1/*", [](HttpRequest &request) {
        return HttpResponse::json(404, {{"code", "NOT_FOUND"},
                                        {"message", "Requested function was not found"},
                                        {"error", "Function not found: " + request.routeRest}});
    });
}

} // namespace lc
