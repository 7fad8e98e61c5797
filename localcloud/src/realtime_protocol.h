#pragma once

// Phoenix channel framing and postgres_changes parameters as realtime-js speaks them.
// Pure functions: no I/O, no database.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lc::realtime {

using json = nlohmann::json;

// The two wire encodings: "1.0.0" JSON objects, "2.0.0" JSON arrays.
enum class Vsn { V1, V2 };

// "1.0.0" (or empty) and "2.0.0"; nullopt for anything else.
std::optional<Vsn> parseVsn(std::string_view text);

// One logical Phoenix message. Refs are strings or JSON null.
struct PhxMessage
{
    json joinRef; // string or null
    json ref;     // string or null
    std::string topic;
    std::string event;
    json payload = json::object();
};

// Decodes one text frame; nullopt when it is not a well-formed message of that encoding.
std::optional<PhxMessage> decodeMessage(Vsn vsn, std::string_view text);
// Encodes for the wire. V1 never writes join_ref (as Phoenix's V1 serializer).
std::string encodeMessage(Vsn vsn, const PhxMessage &message);

// A refs value as sent by clients: a string, or a number (older clients), turned into a string.
json normalizeRef(const json &value);

// ---------------------------------------------------------------------------------------------
// postgres_changes bindings
// ---------------------------------------------------------------------------------------------

enum class FilterOp { Eq, Neq, Lt, Lte, Gt, Gte, In };

struct FilterCondition
{
    std::string column;
    FilterOp op = FilterOp::Eq;
    std::vector<std::string> values; // one value, or the list of `in`
    std::string key() const;        // canonical text, to share evaluation between bindings
};

// Parses "col=op.value[,col=op.value...]" (conditions joined by AND; values may be quoted the
// way realtime-js's filter builder quotes them). Empty text is no condition.
// Throws std::invalid_argument with a readable reason.
std::vector<FilterCondition> parseFilter(std::string_view text);

const char *filterOpSql(FilterOp op); // "=", "<>", "<", ... ("in" for In)

enum class ChangeType { Insert, Update, Delete };
std::optional<ChangeType> parseChangeType(std::string_view text); // case-sensitive "INSERT", ...
const char *changeTypeName(ChangeType type);

// A binding's event: "*" or one change type, compared case-insensitively.
struct EventSelector
{
    bool all = false;
    ChangeType type = ChangeType::Insert;
    bool matches(ChangeType change) const { return all || change == type; }
};
std::optional<EventSelector> parseEventSelector(std::string_view text);

// The id the server assigns to a binding: stable for the same parameters (so re-joins get the
// same ids), positive and within JavaScript's safe integers, never 0.
std::int64_t bindingId(const json &binding);

// Reply payloads.
json okReply(json response = json::object());
json errorReply(const std::string &reason);

} // namespace lc::realtime
