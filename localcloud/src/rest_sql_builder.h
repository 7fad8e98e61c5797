#pragma once

// Turns parsed requests into SQL. Every identifier is resolved against the schema cache and
// quoted; every value becomes a bound parameter. The SQL builds the JSON itself.

#include "db.h"
#include "rest_query_parser.h"
#include "rest_schema_cache.h"

#include <optional>
#include <string>
#include <vector>

namespace lc::rest {

class Params
{
public:
    // Appends a value and returns its placeholder ("$3").
    std::string add(PgParam value);
    const std::vector<PgParam> &values() const { return m_values; }

private:
    std::vector<PgParam> m_values;
};

// One level of a read: a relation, what to output and which embeds hang below it.
struct ReadNode
{
    const Relation *relation = nullptr;
    std::string alias; // SQL alias of the relation, "t0", "t1", ...

    struct Output
    {
        std::string key;
        std::string column; // empty for an embed
        int child = -1;     // index into children for an embed
    };
    std::vector<Output> outputs;

    struct Child;
    std::vector<Child> children;

    std::vector<FilterNode> filters; // AND-ed
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
};

struct ReadNode::Child
{
    std::string key; // alias or relation name, as used in filter paths
    ReadNode node;
    std::vector<std::pair<std::string, std::string>> join; // (child column, parent column)
    bool toOne = false;
    bool inner = false;
    std::optional<bool> mustExist; // `embed=is.null` (false) / `embed=not.is.null` (true)
    std::string lateralAlias;      // "e1", ...
};

// Resolves a `select` list against the catalog; throws RestError for unknown names and for
// missing or ambiguous relationships.
ReadNode buildReadNode(const Schema &schema, const Relation &relation, const std::vector<SelectItem> &select);

// Applies one query parameter that is not a reserved word: a filter on the root
// (`col`), on an embed (`embed.col`), an embed's existence (`embed=is.null`), or an embed's
// modifiers (`embed.order`, `embed.limit`, `embed.offset`, `embed.or`, `embed.and`).
void applyQueryParam(ReadNode &root, const std::string &key, const std::string &value);

// Validates the column names used by the node's filters and order against its relation
// (recursively); throws 42703 like PostgreSQL would.
void validateNode(const ReadNode &node);

struct SelectOptions
{
    std::string source;             // FROM item for the root, e.g. "public"."t" (aliased to the root alias)
    std::string sourcePrefix;       // FROM items placed before the source (rpc arguments)
    bool rootFilters = true;        // false when the root filters went into a mutation
    bool rootOrderLimit = true;
    bool countOnly = false;         // "select 1 ..." without order/limit, for exact counts
};

// SELECT <outputs> FROM <source> AS root LEFT JOIN LATERAL (...) ... WHERE ... ORDER ... LIMIT ...
std::string buildSelect(const ReadNode &root, const SelectOptions &options, Params &params);

// SQL condition for a filter tree on a relation with the given alias.
std::string buildCondition(const FilterNode &node, const Relation &relation, const std::string &alias, Params &params);

std::string qualifiedTable(const std::string &name); // "public"."name"

[[noreturn]] void throwUnknownColumn(const Relation &relation, const std::string &column);

} // namespace lc::rest
