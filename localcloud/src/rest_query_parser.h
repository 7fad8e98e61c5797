#pragma once

// Pure parsing of PostgREST's URL grammar and headers (no database, no I/O).

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lc::rest {

// An error answered in PostgREST's shape {code, details, hint, message}.
struct RestError
{
    int status = 400;
    std::string code;
    std::string message;
    nlohmann::json details; // string or null
    nlohmann::json hint;    // string or null

    nlohmann::json body() const;
};

[[noreturn]] void throwParseError(const std::string &message, const std::string &details);

// One entry of a `select` list.
struct SelectItem
{
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    std::string alias;              // output key if given
    std::string name;               // column or related table
    std::vector<std::string> hints; // `!fk_name` / `!column` disambiguation
    bool inner = false;             // `!inner`
    std::vector<SelectItem> children;

    std::string key() const { return alias.empty() ? name : alias; }
};

std::vector<SelectItem> parseSelect(std::string_view text);

enum class FilterOp { Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, Is, In };

// `col=[not.]op.value`, or one element of `or=(...)`.
struct Condition
{
    std::string column;
    bool negate = false;
    FilterOp op = FilterOp::Eq;
    std::string value;             // scalar operators; `is`: null|true|false|unknown
    std::vector<std::string> list; // `in`
};

// A filter: a single condition or an and/or group.
struct FilterNode
{
    enum class Kind { Leaf, And, Or };
    Kind kind = Kind::Leaf;
    bool negate = false; // groups only; leaves carry their own
    Condition leaf;
    std::vector<FilterNode> children;
};

// `[not.]op.value` as written after `col=`.
Condition parseConditionValue(std::string column, std::string_view text);
// `(a.eq.1,b.in.(1,2),and(c.gt.0,d.is.null))`, the value of `or=` / `and=`.
FilterNode parseLogicTree(bool isOr, bool negate, std::string_view text);
// `(a,"b,c",d)`, the value of `in.`
std::vector<std::string> parseInList(std::string_view text);

struct OrderTerm
{
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};
std::vector<OrderTerm> parseOrder(std::string_view text);

// `columns="a","b"` and `on_conflict=a,b`.
std::vector<std::string> parseColumnList(std::string_view text);

long long parseNonNegative(std::string_view text, const char *what);

// `Prefer: return=representation, count=exact` (one header, comma-joined; repeated headers too).
struct Preferences
{
    std::string returnMode; // "", "minimal", "representation", "headers-only"
    std::string count;      // "", "exact", "planned", "estimated"
    std::string resolution; // "", "merge-duplicates", "ignore-duplicates"
    bool missingDefault = false;
    std::vector<std::string> applied; // for Preference-Applied
};
Preferences parsePrefer(std::string_view header);

struct RangeHeader
{
    long long from = 0;
    std::optional<long long> to;
};
// `Range: 0-9` (with Range-Unit items); nullopt if absent; throws 416 when unsatisfiable.
std::optional<RangeHeader> parseRange(const std::string *rangeHeader, const std::string *unitHeader);

struct MediaChoice
{
    bool singular = false;
    bool stripNulls = false;
};
// Chooses the response type from Accept; throws 406 PGRST107 for unsupported types.
MediaChoice parseAccept(const std::string *acceptHeader);

std::string quoteIdent(std::string_view name);

} // namespace lc::rest
