#pragma once

// The /rest/v1 service: PostgREST's tables and rpc over the request's role.

#include "app_context.h"
#include "http_message.h"
#include "rest_query_parser.h"
#include "rest_schema_cache.h"
#include "rest_sql_builder.h"

#include <memory>
#include <optional>
#include <string>

namespace lc::rest {

// What every request carries besides its path.
struct RequestContext
{
    HttpRequest *http = nullptr;
    RequestAuth auth;
    MediaChoice media;
    Preferences prefs;
};

class RestService
{
public:
    explicit RestService(AppContext &context);

    HttpResponse handle(HttpRequest &request);

private:
    // Handlers hold one schema snapshot for the whole request: a reload never frees what they use.
    using SchemaPtr = std::shared_ptr<const Schema>;
    HttpResponse dispatch(RequestContext &rc);
    HttpResponse read(RequestContext &rc, const Schema &schema, const Relation &relation);
    HttpResponse insert(RequestContext &rc, const Schema &schema, const Relation &relation);
    HttpResponse updateOrDelete(RequestContext &rc, const Schema &schema, const Relation &relation, bool isDelete);
    HttpResponse rpc(RequestContext &rc, const std::string &name);
    void recordInvitePresentation(const std::string &userId, const std::string &code);

    AppContext &m_context;
    SchemaCache m_schema;
};

// Shared by the table and rpc handlers.
bool isReservedParam(const std::string &name);
std::vector<SelectItem> selectOf(const HttpRequest &request);
// Offset and limit from `offset`/`limit` and the Range header, intersected, then capped at
// `maxRows` (0: no cap).
void applyPaging(const HttpRequest &request, ReadNode &root, long long maxRows);
std::string contentRange(long long lower, long long rows, std::optional<long long> total);
HttpResponse jsonBody(int status, std::string body, const MediaChoice &media, bool singular);
[[noreturn]] void throwNotSingular(long long rows);
HttpResponse errorResponse(const RestError &error);
RestError fromPgError(const PgError &error, const std::string &role);
// The row expression aggregated into the response (null stripping when asked for).
std::string rowJson(const MediaChoice &media, const std::string &alias);

} // namespace lc::rest
