/*
 * Serves function calls. It checks the method and the function name, gathers argument names from
 * the query string on GET and HEAD or from a JSON object body on POST, and picks an overload from
 * a schema snapshot, reloading the catalog once when none fits. Chosen arguments reach the call
 * through json_to_record, so the database casts each one to its declared type. When a function
 * returns a set of rows, the read-node builder wraps it so that leftover query parameters filter,
 * order and page those rows. The statement then runs in a transaction under the request's role,
 * and its single result row is shaped into the response.
 */
#include "rest_service.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace lc::rest {

namespace {

// Function names are plain identifiers; anything else cannot name a function of ours.
bool isPlainIdentifier(const std::string &name)
{
    // 63 bytes is PostgreSQL's default identifier limit, so longer names are refused outright.
    if (name.empty() || name.size() > 63)
        return false;
    // The first character must be a letter or underscore, and later ones may also be digits or
    // '$'. Casting to unsigned char keeps bytes above 127 valid input for the <cctype> functions.
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; });
}

bool hasArg(const Function &fn, const std::string &name)
{
    // This is an exact, case-sensitive match against input argument names only, so OUT columns
    // never count.
    return std::any_of(fn.inArgs.begin(), fn.inArgs.end(), [&](const FunctionArg &a) { return a.name == name; });
}

bool requiredArgsPresent(const Function &fn, const std::set<std::string> &keys)
{
    // Only the leading arguments without defaults are required. For example, inArgs (a, b, c) with
    // defaultCount 1 gives required 2, so keys must include a and b. The min() keeps the
    // subtraction from wrapping if defaultCount exceeded the argument count.
    const size_t required = fn.inArgs.size() - std::min<size_t>(fn.inArgs.size(), static_cast<size_t>(fn.defaultCount));
    // An unnamed required argument can never be supplied by name, so such an overload is rejected.
    for (size_t i = 0; i < required; ++i)
        if (fn.inArgs[i].name.empty() || !keys.count(fn.inArgs[i].name))
            return false;
    return true;
}

// POST: every key must be an argument. GET: keys that are not arguments become filters, so the
// function taking the most of them wins.
const Function *chooseFunction(const Schema &schema, const std::string &name, const std::set<std::string> &keys,
                               bool keysMayBeFilters)
{
    const Function *best = nullptr;
    size_t bestMatched = 0;
    // Every overload sharing the name is scanned, and having none yields a null result.
    const auto [begin, end] = schema.functions.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        const Function &fn = it->second;
        // An overload missing a required argument is skipped before any scoring.
        if (!requiredArgsPresent(fn, keys))
            continue;
        size_t matched = 0;
        bool allKnown = true;
        for (const auto &k : keys) {
            if (hasArg(fn, k))
                ++matched;
            else
                allKnown = false;
        }
        // On GET, keys that are not arguments are tolerated only when the function returns a set
        // of rows, since only then can they become filters. On POST, any unknown key disqualifies
        // the overload. For example, GET keys {id, status} with f(id) returning a set of table
        // rows matches 1 key, and status later filters the rows.
        const bool filterable = fn.returnsSet && fn.returnsComposite;
        if (!allKnown && !(keysMayBeFilters && filterable))
            continue;
        // The overload using the most keys as arguments wins. The strict comparison lets the first
        // overload in equal_range order keep a tie, and the !best test admits a winner that
        // matched zero keys.
        if (!best || matched > bestMatched) {
            best = &fn;
            bestMatched = matched;
        }
    }
    return best;
}

[[noreturn]] void throwFunctionNotFound(const Schema &schema, const std::string &name, const std::set<std::string> &keys)
{
    std::string list;
    for (const auto &k : keys)
        list += (list.empty() ? "" : ", ") + k;
    // Keys are listed in set order, so keys {b, a} produce the message public.f(a, b).
    const std::string qualified = "public." + name;
    const std::string message = keys.empty() ? "Could not find the function " + qualified + " without parameters in the schema cache"
                                             : "Could not find the function " + qualified + "(" + list + ") in the schema cache";
    const std::string details = "Searched for the function " + qualified +
                                (keys.empty() ? " without parameters" : " with parameters " + list) +
                                " or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.";
    nlohmann::json hint = nullptr;
    const auto [begin, end] = schema.functions.equal_range(name);
    // The hint offers the argument names of the first overload found under that name, and only
    // when the name exists at all; otherwise hint stays JSON null.
    if (begin != end) {
        std::string args;
        for (const auto &a : begin->second.inArgs)
            args += (args.empty() ? "" : ", ") + a.name;
        hint = "Perhaps you meant to call the function " + qualified + "(" + args + ")";
    }
    throw RestError{404, "PGRST202", message, details, hint};
}

} // namespace

HttpResponse RestService::rpc(RequestContext &rc, const std::string &name)
{
    const HttpRequest &request = *rc.http;
    // HEAD runs exactly like GET, and its body is cleared before returning.
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (!read && request.method != "POST")
        throw RestError{405, "PGRST101", "Only GET, HEAD and POST are allowed for functions", nullptr, nullptr};
    // Only a plain identifier can be looked up; anything else is a 400 before the schema is
    // touched.
    if (!isPlainIdentifier(name))
        throw RestError{400, "PGRST100", "\"failed to parse function name (" + name + ")\"",
                        "a function name is a plain identifier", nullptr};

    // Arguments: the JSON body (POST) or the query string (GET).
    std::set<std::string> keys;
    nlohmann::json queryArgs = nlohmann::json::object();
    std::string rawBody;
    if (read) {
        // Parameters containing a dot, or named as a logic operator, always address the result
        // rows and never arguments, so they are not argument candidates.
        for (const auto &param : request.query)
            if (!isReservedParam(param.name) && param.name.find('.') == std::string::npos &&
                param.name != "or" && param.name != "and" && param.name != "not.or" && param.name != "not.and") {
                keys.insert(param.name);
                // A repeated parameter keeps its first value as the argument value.
                if (!queryArgs.contains(param.name))
                    queryArgs[param.name] = param.value;
            }
    } else {
        // An empty POST body counts as {}, which only matches overloads whose required arguments
        // all have defaults.
        rawBody = request.body.empty() ? "{}" : request.body;
        nlohmann::json body;
        try {
            body = nlohmann::json::parse(rawBody);
        } catch (const nlohmann::json::parse_error &e) {
            throw RestError{400, "PGRST102", "Empty or invalid json", e.what(), nullptr};
        }
        // Arrays and scalars are refused because arguments are matched by key name.
        if (!body.is_object())
            throw RestError{400, "PGRST102", "Empty or invalid json", "The arguments must be a JSON object", nullptr};
        for (const auto &item : body.items())
            keys.insert(item.key());
    }

    // The snapshot is held for the whole request. On a miss the catalog is re-read once, since the
    // function may have been created after the cached read.
    auto schema = m_schema.get();
    const Function *fn = chooseFunction(*schema, name, keys, read);
    if (!fn) {
        schema = m_schema.reload();
        fn = chooseFunction(*schema, name, keys, read);
    }
    if (!fn)
        throwFunctionNotFound(*schema, name, keys);

    // Arguments go through json_to_record, so PostgreSQL converts each to its declared type.
    Params params;
    std::string prefix;
    std::string callArgs;
    std::string definitions;
    nlohmann::json getArgs = nlohmann::json::object();
    // Only supplied arguments are passed, in declaration order and by name with :=, so omitted
    // arguments that have defaults keep them.
    for (const auto &arg : fn->inArgs) {
        if (!keys.count(arg.name))
            continue;
        // GET values are copied into a fresh object holding just the arguments, so parameters
        // meant as filters are not sent to json_to_record.
        if (read)
            getArgs[arg.name] = queryArgs[arg.name];
        definitions += (definitions.empty() ? "" : ", ") + quoteIdent(arg.name) + " " + arg.type;
        callArgs += (callArgs.empty() ? "" : ", ") + quoteIdent(arg.name) + " := \"pgrst_args\"." + quoteIdent(arg.name);
    }
    // With no supplied arguments there is no from clause and the call is f(). Otherwise one
    // parameter carries all argument values as JSON text; a POST body is sent as received, because
    // every one of its keys is an argument.
    if (!definitions.empty())
        prefix = "json_to_record(" + params.add(read ? getArgs.dump() : rawBody) + "::json) as \"pgrst_args\"(" +
                 definitions + ")";
    const std::string call = "\"public\"." + quoteIdent(fn->name) + "(" + callArgs + ")";
    const std::string from = prefix.empty() ? "" : " from " + prefix;

    // Query parameters that are not arguments filter a set of rows.
    Relation synthetic;
    const Relation *relation = nullptr;
    // If the result is a public table's row type, that relation is reused so embeds can follow its
    // foreign keys. Other composite results get a relation built from the OUT or TABLE columns,
    // declared before root so it outlives the node that points at it.
    if (fn->returnsSet && fn->returnsComposite) {
        relation = fn->returnRelation.empty() ? nullptr : schema->relation(fn->returnRelation);
        if (!relation) {
            synthetic.name = fn->name;
            synthetic.columns = fn->outColumns;
            relation = &synthetic;
        }
    }
    std::optional<ReadNode> root;
    if (relation) {
        root = buildReadNode(*schema, *relation, selectOf(request));
        // On GET, parameters naming arguments were already consumed as arguments. Every other
        // non-reserved parameter, including all of them on POST, filters or shapes the rows.
        for (const auto &param : request.query) {
            if (param.name == "order")
                root->order = parseOrder(param.value);
            else if (!isReservedParam(param.name) && !(read && hasArg(*fn, param.name)))
                applyQueryParam(*root, param.name, param.value);
        }
        // Paging and the column checks run after all parameters are applied, because filters are
        // parsed without checking that their columns exist.
        applyPaging(request, *root, m_context.options.maxRows);
        validateNode(*root);
    } else {
        // For results without columns, any leftover non-reserved parameter is an error rather than
        // being ignored.
        for (const auto &param : request.query)
            if (!isReservedParam(param.name) && !(read && hasArg(*fn, param.name)))
                throw RestError{400, "PGRST100",
                                "\"failed to parse filter (" + param.name + ")\": public." + fn->name +
                                    " does not return rows that can be filtered",
                                nullptr, nullptr};
    }

    // Any non-empty count preference requests a total, computed as a separate count over the
    // unpaged rows.
    const bool counting = !rc.prefs.count.empty();
    std::string sql;
    // Each branch yields one row. Column 0 holds the body text, and for sets column 1 holds the
    // page row count and column 2 the optional total.
    if (fn->returnsVoid) {
        sql = "select " + call + from;
    } else if (!fn->returnsSet) {
        sql = "select to_json(" + call + ")::text" + from;
    } else if (root) {
        SelectOptions options;
        // The cross join lateral lets the call read the "pgrst_args" record that json_to_record
        // produces.
        options.sourcePrefix = prefix.empty() ? "" : prefix + " cross join lateral ";
        options.source = call;
        sql = "select coalesce(json_agg(" + rowJson(rc.media, "pgrst_r") + "), '[]'::json)::text, count(*)";
        if (counting) {
            SelectOptions countOptions = options;
            countOptions.countOnly = true;
            // The count subquery keeps the same filters, but countOnly drops outputs, order and
            // paging, so it counts every matching row.
            sql += ", (select count(*) from (" + buildSelect(*root, countOptions, params) + ") as \"pgrst_c\")";
        }
        sql += " from (" + buildSelect(*root, options, params) + ") as \"pgrst_r\"";
    } else {
        // A set of scalars.
        ReadNode paging;
        applyPaging(request, paging, m_context.options.maxRows);
        // Scalar rows are named "pgrst_f"."v" so they can be aggregated and counted.
        std::string inner = "select \"pgrst_f\".\"v\" from " + (prefix.empty() ? "" : prefix + " cross join lateral ") +
                            call + " as \"pgrst_f\"(\"v\")";
        // The total is built before limit and offset are appended, so it counts every row the
        // function returns.
        std::string totalSql = "(select count(*) from (" + inner + ") as \"pgrst_c\")";
        if (paging.limit)
            inner += " limit " + params.add(std::to_string(*paging.limit)) + "::bigint";
        if (paging.offset)
            inner += " offset " + params.add(std::to_string(*paging.offset)) + "::bigint";
        sql = "select coalesce(json_agg(\"pgrst_r\".\"v\"), '[]'::json)::text, count(*)" +
              (counting ? ", " + totalSql : std::string()) + " from (" + inner + ") as \"pgrst_r\"";
        // Root now carries the paging, so the Content-Range lower bound below can read its offset.
        root = std::move(paging);
    }

    RequestTransaction tx(*m_context.db, rc.auth.role, rc.auth.claims.dump());
    // Reads and functions declared STABLE or IMMUTABLE run read-only, as PostgREST runs them.
    if (read || fn->volatility != 'v')
        tx.exec("set transaction read only");
    PgResult result = tx.exec(sql, params.values());

    if (fn->returnsVoid) {
        tx.commit();
        return HttpResponse::empty(204);
    }
    if (!fn->returnsSet) {
        tx.commit();
        // A scalar function's SQL null becomes the JSON text null.
        HttpResponse response = jsonBody(200, result.isNull(0, 0) ? "null" : result.value(0, 0), rc.media, false);
        if (request.method == "HEAD")
            response.body.clear();
        return response;
    }
    // Column 1 holds the page row count, and column 2 holds the total when counting.
    const long long rows = std::stoll(result.value(0, 1));
    std::optional<long long> total;
    if (counting)
        total = std::stoll(result.value(0, 2));
    if (rc.media.singular && rows != 1)
        throwNotSingular(rows); // rolls back what the function did
    tx.commit();
    const long long lower = root->offset.value_or(0);
    // For example, offset 20 with 10 page rows and a total of 50 gives status 206 with lower bound
    // 20. A total of 10 with 10 rows gives 200.
    const int status = total && rows < *total ? 206 : 200;
    HttpResponse response = jsonBody(status, result.value(0, 0), rc.media, rc.media.singular);
    response.setHeader("Content-Range", contentRange(lower, rows, total));
    // HEAD keeps the status and headers, including Content-Range, but sends no body.
    if (request.method == "HEAD")
        response.body.clear();
    return response;
}

} // namespace lc::rest
