#include "rest_service.h"

#include "router.h"

#include <algorithm>
#include <memory>
#include <set>

namespace lc {

void registerRestRoutes(Router &router, AppContext &context)
{
    // The lambda captures the shared_ptr, so one service, and with it one schema cache in
    // m_schema, serves every request on this route for as long as the router keeps the handler.
    auto service = std::make_shared<rest::RestService>(context);
    router.add("*", "/rest/v1/*", [service](HttpRequest &request) { return service->handle(request); });
}

} // namespace lc

namespace lc::rest {

namespace {

// Parameters with these names configure the request; every other query parameter is handed to
// applyQueryParam as a filter by read and updateOrDelete.
const std::set<std::string> kReserved = {"select", "order", "limit", "offset", "columns", "on_conflict", "apikey"};

bool isReadMethod(const std::string &method)
{
    // HEAD runs exactly the same query as GET; read only clears the body afterwards, so headers
    // such as Content-Range stay identical.
    return method == "GET" || method == "HEAD";
}

} // namespace

bool isReservedParam(const std::string &name)
{
    return kReserved.count(name) > 0;
}

std::vector<SelectItem> selectOf(const HttpRequest &request)
{
    // Without `select` the request gets a single Star item, meaning all columns.
    const auto select = request.queryValue("select");
    if (!select)
        return {SelectItem{SelectItem::Kind::Star}};
    return parseSelect(*select);
}

// Worked example: Range 0-9, offset=5, limit=3 gives lower = max(0,5) = 5, last = 5+3-1 = 7, upper
// = min(9,7) = 7, so offset 5 and limit 3; a positive maxRows of 2 would then cut the limit to 2.
void applyPaging(const HttpRequest &request, ReadNode &root, long long maxRows)
{
    // The Range header narrowed by `offset`, then `limit` counted from the resulting start.
    long long lower = 0;
    std::optional<long long> upper; // inclusive
    // The Range header is honoured only on GET and HEAD; writes page through offset and limit
    // alone.
    if (isReadMethod(request.method)) {
        if (const auto range = parseRange(request.header("range"), request.header("range-unit"))) {
            lower = range->from;
            upper = range->to;
        }
    }
    if (const auto offset = request.queryValue("offset"))
        lower = std::max(lower, parseNonNegative(*offset, "offset"));
    if (const auto limit = request.queryValue("limit")) {
        // limit=0 makes last = lower - 1, which the span computation below turns into a limit of 0
        // rather than a negative one.
        const long long last = lower + parseNonNegative(*limit, "limit") - 1;
        upper = upper ? std::min(*upper, last) : last;
    }
    // Offset is left unset when it is zero, so root.offset stays empty unless rows are actually
    // skipped.
    if (lower > 0)
        root.offset = lower;
    if (upper)
        root.limit = std::max(0LL, *upper - lower + 1);
    // The server-wide cap wins over what the client asked for, as on the hosted service.
    if (maxRows > 0)
        root.limit = root.limit ? std::min(*root.limit, maxRows) : maxRows;
}

std::string contentRange(long long lower, long long rows, std::optional<long long> total)
{
    const std::string totalText = total ? std::to_string(*total) : "*";
    if (rows <= 0)
        return "*/" + totalText;
    return std::to_string(lower) + "-" + std::to_string(lower + rows - 1) + "/" + totalText;
}

// singular is passed separately from media because some callers, such as the empty insert, must
// produce a plain array even when an object was requested.
HttpResponse jsonBody(int status, std::string body, const MediaChoice &media, bool singular)
{
    HttpResponse response;
    response.status = status;
    if (singular) {
        // json_agg text of exactly one element: drop the surrounding brackets.
        if (body.size() >= 2 && body.front() == '[' && body.back() == ']')
            body = body.substr(1, body.size() - 2);
        response.setHeader("Content-Type", std::string("application/vnd.pgrst.object+json") +
                                               (media.stripNulls ? ";nulls=stripped" : "") + "; charset=utf-8");
    } else {
        response.setHeader("Content-Type", "application/json; charset=utf-8");
    }
    response.body = std::move(body);
    return response;
}

// Used wherever a singular (object) response is asked for and the row count is not exactly one;
// the count goes into the details.
void throwNotSingular(long long rows)
{
    throw RestError{406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                    "The result contains " + std::to_string(rows) + " rows", nullptr};
}

// The Proxy-Status header repeats the error code so it is visible without parsing the body.
HttpResponse errorResponse(const RestError &error)
{
    HttpResponse response;
    response.status = error.status;
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    response.setHeader("Proxy-Status", "PostgREST; error=" + error.code);
    response.body = error.body().dump();
    return response;
}

// Maps a SQLSTATE to an HTTP status; codes matching none of the branches keep 400, and the
// PostgreSQL message, detail and hint pass through with empty strings turned into JSON null.
RestError fromPgError(const PgError &error, const std::string &role)
{
    const std::string &code = error.sqlState();
    auto startsWith = [&](const char *prefix) { return code.rfind(prefix, 0) == 0; };
    int status = 400;
    // An empty SQLSTATE means the error did not come from the server's SQL, so it is reported as a
    // connection-level 503.
    if (code.empty())
        return RestError{503, "PGRST001", "Database client error. Retrying the connection.", error.what(), nullptr};
    if (code == "23505" || code == "23503")
        status = 409;
    else if (code == "42501")
        status = role == "anon" ? 401 : 403;
    else if (code == "42883" || code == "42P01")
        status = 404;
    else if (code == "25006")
        status = 405;
    else if (code == "P0001")
        status = 400;
    else if (startsWith("PT") && code.size() == 5 && std::all_of(code.begin() + 2, code.end(), ::isdigit))
        status = std::stoi(code.substr(2));
    else if (startsWith("08") || startsWith("53") || code == "57P01")
        status = 503;
    else if (startsWith("40") || startsWith("54") || startsWith("55") || startsWith("XX") || startsWith("P0"))
        status = 500;
    else if (code == "22023" && std::string(error.what()).find("role") != std::string::npos)
        status = 401;
    RestError out;
    out.status = status;
    out.code = code;
    out.message = error.what();
    out.details = error.detail().empty() ? nlohmann::json(nullptr) : nlohmann::json(error.detail());
    out.hint = error.hint().empty() ? nlohmann::json(nullptr) : nlohmann::json(error.hint());
    return out;
}

// With stripNulls each row is converted by json_strip_nulls(to_json(...)) so json_agg emits
// objects without null-valued keys; otherwise the aliased row itself is aggregated.
std::string rowJson(const MediaChoice &media, const std::string &alias)
{
    const std::string row = quoteIdent(alias);
    return media.stripNulls ? "json_strip_nulls(to_json(" + row + "))" : row;
}

// Holds a reference to the context, which must outlive the service; the schema cache is built over
// the same database handle used for queries.
RestService::RestService(AppContext &context) : m_context(context), m_schema(*context.db) {}

HttpResponse RestService::handle(HttpRequest &request)
{
    RequestContext rc;
    rc.http = &request;
    try {
        const bool read = isReadMethod(request.method);
        // Accept-Profile governs reads and Content-Profile writes; an absent header or "public"
        // passes, anything else is rejected before authentication.
        const std::string *profile = request.header(read ? "accept-profile" : "content-profile");
        if (profile && *profile != "public")
            throw RestError{406, "PGRST106", "Invalid schema: " + *profile, nullptr,
                            "Only the following schemas are exposed: public"};
        rc.auth = authenticate(request, m_context);
        rc.media = parseAccept(request.header("accept"));
        std::string prefer;
        // Repeated Prefer headers are joined with commas into one list for parsePrefer; the name
        // is compared in lowercase, as in the other header lookups here.
        for (const auto &[name, value] : request.headers)
            if (name == "prefer")
                prefer += (prefer.empty() ? "" : ",") + value;
        rc.prefs = parsePrefer(prefer);
        return dispatch(rc);
    } catch (const RestError &error) {
        return errorResponse(error);
    } catch (const BusyError &) {
        throw; // the server answers 503 with Retry-After
    } catch (const PgError &error) {
        // rc.auth.role is what decides 401 versus 403 for permission errors in fromPgError.
        return errorResponse(fromPgError(error, rc.auth.role));
    }
}

HttpResponse RestService::dispatch(RequestContext &rc)
{
    const HttpRequest &request = *rc.http;
    const std::string &rest = request.routeRest;
    // Everything after "rpc/" is handed to rpc as the function path.
    if (rest.rfind("rpc/", 0) == 0)
        return rpc(rc, rest.substr(4));
    // Only a single path segment, the table name, is accepted.
    if (rest.empty() || rest.find('/') != std::string::npos)
        throw RestError{404, "PGRST125", "Invalid path specified in request URL", nullptr, nullptr};
    SchemaPtr schema = m_schema.get();
    const Relation *relation = schema->relation(rest);
    if (!relation) {
        // Tables created after the last read appear on the next one.
        schema = m_schema.reload();
        relation = schema->relation(rest);
    }
    if (!relation)
        throw RestError{404, "42P01", "relation \"public." + rest + "\" does not exist", nullptr, nullptr};
    const std::string &method = request.method;
    if (method == "GET" || method == "HEAD")
        return read(rc, *schema, *relation);
    if (method == "POST")
        return insert(rc, *schema, *relation);
    if (method == "PATCH")
        return updateOrDelete(rc, *schema, *relation, false);
    if (method == "DELETE")
        return updateOrDelete(rc, *schema, *relation, true);
    throw RestError{405, "PGRST117", "Unsupported HTTP method: " + method, nullptr, nullptr};
}

namespace {

// Invites are readable to outsiders only by their exact code (see the family_invites policies).
constexpr const char *kInviteTable = "family_invites";

// The value of the request's one `code=eq.<value>` filter, if it has exactly one `code` filter.
std::optional<std::string> exactCodeFilter(const HttpRequest &request)
{
    // Examples: `code=eq.abc` yields "abc"; `code=eq.a&code=eq.b` yields nullopt because two
    // filters are present; a lone `code=neq.x` counts as one filter but sets no value, so nullopt.
    std::optional<std::string> code;
    int filters = 0;
    for (const auto &param : request.query) {
        if (param.name != "code")
            continue;
        ++filters;
        if (param.value.rfind("eq.", 0) == 0)
            code = param.value.substr(3);
    }
    return filters == 1 ? code : std::nullopt;
}

} // namespace

// Remembers (as the server) that this user presented a valid invite code: joining its family
// by a self-insert into family_members is allowed for a short while afterwards.
void RestService::recordInvitePresentation(const std::string &userId, const std::string &code)
{
    // Anonymous callers have no user id, so nothing is recorded.
    if (userId.empty())
        return;
    auto conn = m_context.db->acquire();
    // Runs on its own pooled connection, outside and after read's committed transaction.
    conn->exec("select localcloud.record_invite_presentation($1::uuid, $2)", {userId, code});
}

HttpResponse RestService::read(RequestContext &rc, const Schema &schema, const Relation &relation)
{
    const HttpRequest &request = *rc.http;
    // A later `order` parameter replaces an earlier one; every non-reserved parameter is a filter.
    ReadNode root = buildReadNode(schema, relation, selectOf(request));
    for (const auto &param : request.query) {
        if (param.name == "order")
            root.order = parseOrder(param.value);
        else if (!isReservedParam(param.name))
            applyQueryParam(root, param.name, param.value);
    }
    // Paging and validation come after all filters and ordering are attached to the tree.
    applyPaging(request, root, m_context.options.maxRows);
    validateNode(root);

    Params params;
    SelectOptions options;
    options.source = qualifiedTable(relation.name);
    // The outer query always returns one row: the page as JSON array text (an empty result becomes
    // "[]") and the page's row count.
    std::string sql = "select coalesce(json_agg(" + rowJson(rc.media, "pgrst_r") + "), '[]'::json)::text, count(*)";
    const bool counting = !rc.prefs.count.empty();
    // The total count comes from a second subquery built with countOnly; both subqueries add to
    // the same params, so their placeholders number consistently within one statement.
    if (counting) {
        SelectOptions countOptions = options;
        countOptions.countOnly = true;
        sql += ", (select count(*) from (" + buildSelect(root, countOptions, params) + ") as \"pgrst_c\")";
    }
    sql += " from (" + buildSelect(root, options, params) + ") as \"pgrst_r\"";

    // The invite code is only looked for on the invites table.
    const std::optional<std::string> inviteCode =
        relation.name == kInviteTable ? exactCodeFilter(request) : std::nullopt;
    // Runs read-only as the caller's role and claims; set_config with true makes the invite code
    // transaction-local, so policies see it only inside this statement's transaction.
    PgResult result = [&] {
        RequestTransaction tx(*m_context.db, rc.auth.role, rc.auth.claims.dump());
        tx.exec("set transaction read only");
        if (inviteCode)
            tx.exec("select set_config('request.invite_code', $1, true)", {*inviteCode});
        PgResult rows = tx.exec(sql, params.values());
        tx.commit();
        return rows;
    }(); // the connection goes back before an invite presentation takes one

    // Column 1 is the number of rows in the page, column 2 the total when counting.
    const long long rows = std::stoll(result.value(0, 1));
    // A presentation is recorded only when the code matched at least one visible row for an
    // authenticated caller.
    if (inviteCode && rows > 0 && rc.auth.role == "authenticated")
        recordInvitePresentation(rc.auth.userId(), *inviteCode);
    std::optional<long long> total;
    if (counting)
        total = std::stoll(result.value(0, 2));
    const long long lower = root.offset.value_or(0);
    if (total && lower > *total) {
        RestError error{416, "PGRST103", "Requested range not satisfiable",
                        "An offset of " + std::to_string(lower) + " was requested, but there are only " +
                            std::to_string(*total) + " rows.",
                        nullptr};
        HttpResponse response = errorResponse(error);
        response.setHeader("Content-Range", "*/" + std::to_string(*total));
        return response;
    }
    if (rc.media.singular && rows != 1)
        throwNotSingular(rows);
    // A page smaller than the counted total, e.g. 10 of 20, is a partial 206.
    const int status = total && rows < *total ? 206 : 200;
    HttpResponse response = jsonBody(status, result.value(0, 0), rc.media, rc.media.singular);
    response.setHeader("Content-Range", contentRange(lower, rows, total));
    // HEAD keeps the status and headers of the equivalent GET but sends no body.
    if (request.method == "HEAD")
        response.body.clear();
    return response;
}

namespace {

[[noreturn]] void throwInvalidBody(const std::string &details)
{
    throw RestError{400, "PGRST102", "Empty or invalid json", details, nullptr};
}

[[noreturn]] void throwUnknownBodyColumn(const Relation &relation, const std::string &column)
{
    throw RestError{400, "PGRST204",
                    "Could not find the '" + column + "' column of '" + relation.name + "' in the schema cache",
                    nullptr, nullptr};
}

// The columns a write names: `columns=` when given, else the keys of the body's objects.
std::vector<std::string> writeColumns(const HttpRequest &request, const Relation &relation, const nlohmann::json &rows)
{
    // `columns=` overrides the body; otherwise keys are collected in first-seen order across all
    // rows, e.g. [{a,b},{b,c}] gives a,b,c. Every name must exist in the relation.
    std::vector<std::string> columns;
    if (const auto given = request.queryValue("columns")) {
        columns = parseColumnList(*given);
    } else {
        for (const auto &row : rows)
            for (const auto &item : row.items())
                if (std::find(columns.begin(), columns.end(), item.key()) == columns.end())
                    columns.push_back(item.key());
    }
    for (const auto &c : columns)
        if (!relation.column(c))
            throwUnknownBodyColumn(relation, c);
    return columns;
}

// An empty body and malformed JSON both answer 400 PGRST102, the parser's message going into
// details.
nlohmann::json parseBody(const std::string &body)
{
    if (body.empty())
        throwInvalidBody("The request body is empty");
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error &e) {
        throwInvalidBody(e.what());
    }
}

// `json_to_record(x) as alias("a" type, ...)`: the body's values converted by PostgreSQL itself.
std::string recordDefinition(const Relation &relation, const std::vector<std::string> &columns)
{
    // Dereferences relation.column(c) without a check, relying on writeColumns having validated
    // every name.
    std::string sql;
    for (const auto &c : columns)
        sql += (sql.empty() ? "" : ", ") + quoteIdent(c) + " " + relation.column(c)->type;
    return sql;
}

// prefix is placed before each quoted name, e.g. prefix "x." gives x."a", x."b".
std::string columnList(const std::vector<std::string> &columns, const std::string &prefix = {})
{
    std::string sql;
    for (const auto &c : columns)
        sql += (sql.empty() ? "" : ", ") + prefix + quoteIdent(c);
    return sql;
}

// Builds a Location only for a table with a primary key and exactly one returned row, e.g. key id
// and row {"id":7} gives "/table?id=eq.7"; string values go in unquoted and a missing key is
// written as null.
std::string locationOf(const Relation &relation, const std::string &representation)
{
    if (relation.primaryKey.empty())
        return {};
    const auto rows = nlohmann::json::parse(representation);
    if (!rows.is_array() || rows.size() != 1)
        return {};
    std::string location = "/" + relation.name;
    char separator = '?';
    for (const auto &key : relation.primaryKey) {
        const auto &value = rows[0].contains(key) ? rows[0][key] : nlohmann::json();
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        location += separator + percentEncode(key) + "=eq." + percentEncode(text);
        separator = '&';
    }
    return location;
}

} // namespace

HttpResponse RestService::insert(RequestContext &rc, const Schema &schema, const Relation &relation)
{
    const HttpRequest &request = *rc.http;
    const nlohmann::json body = parseBody(request.body);
    // A single object becomes a one-element array so every later step handles rows as an array.
    nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
    for (const auto &row : rows)
        if (!row.is_object())
            throwInvalidBody("All object keys must match");
    // Runs before the SQL is built, so an unknown column fails without touching the database.
    const std::vector<std::string> columns = writeColumns(request, relation, rows);

    ReadNode root = buildReadNode(schema, relation, selectOf(request));
    // Only parameter names containing a dot are applied here; plain column filters have no rows to
    // select on an insert and are ignored.
    for (const auto &param : request.query)
        if (!isReservedParam(param.name) && param.name.find('.') != std::string::npos)
            applyQueryParam(root, param.name, param.value);
    validateNode(root);

    // Any Prefer resolution turns the insert into an upsert.
    const bool upsert = !rc.prefs.resolution.empty();
    std::vector<std::string> conflict;
    if (upsert) {
        // The conflict target is `on_conflict` when given, each column checked against the
        // relation, else the primary key.
        if (const auto onConflict = request.queryValue("on_conflict")) {
            conflict = parseColumnList(*onConflict);
            for (const auto &c : conflict)
                if (!relation.column(c))
                    throw RestError{400, "42703", "column \"" + c + "\" does not exist", nullptr, nullptr};
        } else {
            conflict = relation.primaryKey;
        }
        if (conflict.empty())
            throw RestError{400, "PGRST100", "on_conflict columns are required for a table without a primary key",
                            nullptr, nullptr};
    }

    const std::string &returnMode = rc.prefs.returnMode;
    // headers-only also needs the returned row, since the Location header is built from it.
    const bool representation = returnMode == "representation" || returnMode == "headers-only";
    // No SQL and no transaction run for an empty array; the singular check still answers 406
    // before the response is returned.
    if (rows.empty()) {
        // Nothing to insert.
        HttpResponse response = returnMode == "representation" ? jsonBody(201, "[]", rc.media, false)
                                                                : HttpResponse::empty(201);
        if (rc.media.singular)
            throwNotSingular(0);
        response.setHeader("Content-Range", rc.prefs.count.empty() ? "*/*" : "*/0");
        return response;
    }

    Params params;
    const std::string table = qualifiedTable(relation.name);
    std::string sql = "insert into " + table + " as \"t0\"";
    if (!columns.empty()) {
        // The whole body goes in as one JSON parameter; a single object is wrapped textually in
        // brackets to match the array form.
        const std::string bodyParam = params.add(body.is_array() ? request.body : "[" + request.body + "]");
        std::string values;
        for (const auto &c : columns) {
            values += values.empty() ? "" : ", ";
            const std::string value = "\"pgrst_rec\"." + quoteIdent(c);
            // With missing=default, a key absent from a row's object falls back to the column
            // default, e.g. {"a":1} on a table with b default 5 stores b = 5; `->` yields SQL null
            // only for a missing key, so an explicit JSON null stays null.
            if (rc.prefs.missingDefault) {
                const Column *column = relation.column(c);
                const std::string fallback = column->defaultExpr ? *column->defaultExpr : "null";
                values += "case when \"pgrst_body\".\"j\" -> " + params.add(c) + "::text is null then (" + fallback +
                          ")::" + column->type + " else " + value + " end";
            } else {
                values += value;
            }
        }
        // with ordinality plus the ORDER BY keeps rows inserted in body order.
        sql += " (" + columnList(columns) + ") select " + values + " from json_array_elements(" + bodyParam +
               "::json) with ordinality as \"pgrst_body\"(\"j\", \"o\") cross join lateral json_to_record(\"pgrst_body\".\"j\") as \"pgrst_rec\"(" +
               recordDefinition(relation, columns) + ") order by \"pgrst_body\".\"o\"";
    } else {
        // Rows without keys: every column takes its default.
        sql += " select from json_array_elements(" + params.add(body.is_array() ? request.body : "[" + request.body + "]") +
               "::json)";
    }
    if (upsert) {
        sql += " on conflict (" + columnList(conflict) + ")";
        // With no named columns there is nothing to update, so conflicts are skipped.
        if (rc.prefs.resolution == "ignore-duplicates" || columns.empty()) {
            sql += " do nothing";
        } else {
            std::string sets;
            for (const auto &c : columns)
                sets += (sets.empty() ? "" : ", ") + quoteIdent(c) + " = excluded." + quoteIdent(c);
            sql += " do update set " + sets;
        }
    }

    int status = 201;
    long long affected = 0;
    std::string bodyText;
    RequestTransaction tx(*m_context.db, rc.auth.role, rc.auth.claims.dump());
    // The mutation becomes a CTE; buildSelect reads from it with root filters, order and limit
    // switched off, since the rows are already chosen.
    if (representation) {
        // xmax is 0 on a freshly inserted row version: it tells an upsert's inserts from its updates.
        sql += std::string(" returning \"t0\".*, ") + (upsert ? "(\"t0\".xmax = 0)" : "true") + " as \"pgrst_inserted__\"";
        SelectOptions options;
        options.source = "\"pgrst_mut\"";
        options.rootFilters = false;
        options.rootOrderLimit = false;
        // Three result columns: the JSON body, rows affected, and rows that were fresh inserts.
        std::string full = "with \"pgrst_mut\" as (" + sql + ") select coalesce(json_agg(" +
                           rowJson(rc.media, "pgrst_r") +
                           "), '[]'::json)::text, (select count(*) from \"pgrst_mut\"), (select count(*) from \"pgrst_mut\" where \"pgrst_inserted__\") from (" +
                           buildSelect(root, options, params) + ") as \"pgrst_r\"";
        PgResult result = tx.exec(full, params.values());
        bodyText = result.value(0, 0);
        affected = std::stoll(result.value(0, 1));
        const long long inserted = std::stoll(result.value(0, 2));
        // A merge upsert in which every row was updated rather than inserted answers 200 instead
        // of 201.
        if (upsert && rc.prefs.resolution == "merge-duplicates" && affected > 0 && inserted == 0)
            status = 200;
    } else {
        affected = tx.exec(sql, params.values()).affectedRows();
    }
    if (rc.media.singular && affected != 1)
        throwNotSingular(affected); // the transaction rolls back
    tx.commit();

    // headers-only sends no body, but bodyText is still used below for Location.
    HttpResponse response = returnMode == "representation" ? jsonBody(status, bodyText, rc.media, rc.media.singular)
                                                            : HttpResponse::empty(status);
    // Content-Range shows the affected count only when Prefer count was given.
    response.setHeader("Content-Range", rc.prefs.count.empty() ? "*/*" : "*/" + std::to_string(affected));
    if (returnMode == "headers-only") {
        const std::string location = locationOf(relation, bodyText);
        if (!location.empty())
            response.setHeader("Location", location);
    }
    // Echoes the preferences that parsePrefer marked as honoured.
    if (!rc.prefs.applied.empty()) {
        std::string applied;
        for (const auto &p : rc.prefs.applied)
            applied += (applied.empty() ? "" : ", ") + p;
        response.setHeader("Preference-Applied", applied);
    }
    return response;
}

HttpResponse RestService::updateOrDelete(RequestContext &rc, const Schema &schema, const Relation &relation, bool isDelete)
{
    const HttpRequest &request = *rc.http;
    // Rejected before any parsing so no write can be paged.
    if (request.queryValue("limit") || request.queryValue("offset"))
        throw RestError{400, "PGRST100", "limit and offset are not supported on updates and deletes", nullptr, nullptr};

    ReadNode root = buildReadNode(schema, relation, selectOf(request));
    // Unlike insert, every non-reserved parameter applies, undotted ones selecting the rows to
    // change.
    for (const auto &param : request.query)
        if (!isReservedParam(param.name))
            applyQueryParam(root, param.name, param.value);
    validateNode(root);

    Params params;
    const std::string table = qualifiedTable(relation.name);
    std::string sql;
    bool noop = false;
    if (isDelete) {
        sql = "delete from " + table + " as \"t0\"";
    } else {
        const nlohmann::json body = parseBody(request.body);
        if (!body.is_object())
            throwInvalidBody("A PATCH body must be a JSON object");
        const std::vector<std::string> columns = writeColumns(request, relation, nlohmann::json::array({body}));
        // An empty object sets no columns; no statement runs, though the transaction is still
        // opened and committed.
        if (columns.empty()) {
            noop = true;
        } else {
            std::string sets;
            for (const auto &c : columns)
                sets += (sets.empty() ? "" : ", ") + quoteIdent(c) + " = \"pgrst_body\"." + quoteIdent(c);
            // Every SET value is read from the whole body converted by json_to_record, so
            // PostgreSQL does the type conversion.
            sql = "update " + table + " as \"t0\" set " + sets + " from json_to_record(" + params.add(request.body) +
                  "::json) as \"pgrst_body\"(" + recordDefinition(relation, columns) + ")";
        }
    }
    // Only the root's own filters choose the rows; embed filters shape the representation.
    std::vector<std::string> conditions;
    // Root filters are rendered against root.alias, which must name the "t0" alias used in the
    // statement.
    for (const auto &f : root.filters)
        conditions.push_back(buildCondition(f, relation, root.alias, params));
    // Child nodes that would filter parent rows are refused rather than silently ignored.
    for (const auto &child : root.children)
        if (child.inner || child.mustExist)
            throw RestError{400, "PGRST100", "embedded filters cannot select the rows of an update or delete",
                            nullptr, nullptr};
    for (size_t i = 0; i < conditions.size(); ++i)
        sql += (i ? " and " : " where ") + conditions[i];

    const std::string &returnMode = rc.prefs.returnMode;
    // Here only "representation" returns rows; headers-only gets the empty 204.
    const bool representation = returnMode == "representation";
    long long affected = 0;
    std::string bodyText = "[]";
    RequestTransaction tx(*m_context.db, rc.auth.role, rc.auth.claims.dump());
    if (noop) {
        affected = 0; // an empty PATCH body changes nothing
    } else if (representation) {
        sql += " returning \"t0\".*";
        SelectOptions options;
        options.source = "\"pgrst_mut\"";
        options.rootFilters = false;
        options.rootOrderLimit = false;
        std::string full = "with \"pgrst_mut\" as (" + sql + ") select coalesce(json_agg(" +
                           rowJson(rc.media, "pgrst_r") + "), '[]'::json)::text, (select count(*) from \"pgrst_mut\") from (" +
                           buildSelect(root, options, params) + ") as \"pgrst_r\"";
        PgResult result = tx.exec(full, params.values());
        bodyText = result.value(0, 0);
        affected = std::stoll(result.value(0, 1));
    } else {
        affected = tx.exec(sql, params.values()).affectedRows();
    }
    if (rc.media.singular && affected != 1)
        throwNotSingular(affected); // the transaction rolls back
    tx.commit();

    // With a body the answer is 200, otherwise 204.
    HttpResponse response = representation ? jsonBody(200, bodyText, rc.media, rc.media.singular) : HttpResponse::empty(204);
    const std::optional<long long> total = rc.prefs.count.empty() ? std::nullopt : std::optional<long long>(affected);
    response.setHeader("Content-Range", isDelete ? (total ? "*/" + std::to_string(*total) : "*/*")
                                                 : contentRange(0, affected, total));
    return response;
}

} // namespace lc::rest
