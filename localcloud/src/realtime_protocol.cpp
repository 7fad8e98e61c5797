/*
 * Converts between Phoenix channel text frames and PhxMessage in both wire encodings, and parses
 * the postgres_changes parameters a client sends when it joins. Filter text becomes
 * FilterCondition lists, event names become selectors, and binding objects become stable ids.
 * parseFilter relies on splitTopLevel to cut conditions and `in` lists apart, and on unquote to
 * read each value. Malformed frames and names come back as nullopt, while malformed filters throw
 * std::invalid_argument with a readable reason. decodeMessage and encodeMessage round-trip a
 * message, except that V1 encoding drops joinRef.
 */
#include "realtime_protocol.h"

#include <stdexcept>

namespace lc::realtime {

std::optional<Vsn> parseVsn(std::string_view text)
{
    // Empty text counts as V1, so a connection that sends no vsn is served JSON objects.
    if (text.empty() || text == "1.0.0")
        return Vsn::V1;
    if (text == "2.0.0")
        return Vsn::V2;
    return std::nullopt;
}

json normalizeRef(const json &value)
{
    if (value.is_string())
        return value;
    // Integer refs become decimal strings, e.g. 7 becomes "7". Floats, objects, arrays and
    // booleans become null, the same as an absent ref.
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return nullptr;
}

std::optional<PhxMessage> decodeMessage(Vsn vsn, std::string_view text)
{
    // With exceptions disabled, malformed JSON yields a discarded value instead of throwing, and
    // the frame is refused as nullopt.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    PhxMessage message;
    if (vsn == Vsn::V2) {
        // A V2 frame must be exactly [join_ref, ref, topic, event, payload] with string topic and
        // event. The payload is taken as it is.
        if (!parsed.is_array() || parsed.size() != 5 || !parsed[2].is_string() || !parsed[3].is_string())
            return std::nullopt;
        message.joinRef = normalizeRef(parsed[0]);
        message.ref = normalizeRef(parsed[1]);
        message.topic = parsed[2].get<std::string>();
        message.event = parsed[3].get<std::string>();
        message.payload = parsed[4];
    } else {
        if (!parsed.is_object())
            return std::nullopt;
        auto topic = parsed.find("topic");
        auto event = parsed.find("event");
        if (topic == parsed.end() || !topic->is_string() || event == parsed.end() || !event->is_string())
            return std::nullopt;
        message.topic = topic->get<std::string>();
        message.event = event->get<std::string>();
        // Missing ref and join_ref read as null, and normalizeRef keeps null as null.
        message.ref = normalizeRef(parsed.value("ref", json()));
        message.joinRef = normalizeRef(parsed.value("join_ref", json()));
        message.payload = parsed.value("payload", json::object());
    }
    // An explicit null payload, in either encoding, becomes an empty object, so handlers can look
    // up keys in it.
    if (message.payload.is_null())
        message.payload = json::object();
    return message;
}

std::string encodeMessage(Vsn vsn, const PhxMessage &message)
{
    if (vsn == Vsn::V2)
        return json::array({message.joinRef, message.ref, message.topic, message.event, message.payload}).dump();
    // The V1 object has no join_ref key, even when message.joinRef is set.
    json object = {{"topic", message.topic}, {"event", message.event}, {"payload", message.payload}, {"ref", message.ref}};
    return object.dump();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Splits at commas outside double quotes and parentheses.
std::vector<std::string> splitTopLevel(std::string_view text)
{
    // Example: a=in.(1,2),b=eq."x,y" gives a=in.(1,2) and b=eq."x,y". Quotes and backslashes stay
    // in the parts so unquote can read them later.
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            current += c;
            // Inside quotes a backslash also copies the next character, so \" does not end the
            // quoted run.
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ',' && depth == 0) {
            // Only commas at depth 0 and outside quotes split, and the comma itself is dropped.
            parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (quoted)
        throw std::invalid_argument("unterminated quote");
    if (depth != 0)
        throw std::invalid_argument("unbalanced parentheses");
    // The last part is always pushed, so empty text yields one empty part and a trailing comma
    // yields a trailing empty part.
    parts.push_back(std::move(current));
    return parts;
}

// A value as the filter builder writes it: verbatim, or "..." with \" and \\ escapes.
std::string unquote(std::string_view text)
{
    // Text not starting with a quote is returned unchanged, including any quotes later in it.
    if (text.empty() || text.front() != '"')
        return std::string(text);
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        // Example: "a\"b" becomes a"b. A backslash takes the next character literally.
        if (c == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (c == '"') {
            // The closing quote must be the final character, so "a"b is refused.
            if (i + 1 != text.size())
                throw std::invalid_argument("text after a closing quote");
            return out;
        } else {
            out += c;
        }
    }
    // Reaching the end without a closing quote throws; a lone " does too.
    throw std::invalid_argument("unterminated quote");
}

std::optional<FilterOp> parseOp(std::string_view text)
{
    // Operator names match exactly and case-sensitively, so "EQ" is unsupported.
    static const std::pair<std::string_view, FilterOp> ops[] = {
        {"eq", FilterOp::Eq}, {"neq", FilterOp::Neq}, {"lt", FilterOp::Lt}, {"lte", FilterOp::Lte},
        {"gt", FilterOp::Gt}, {"gte", FilterOp::Gte}, {"in", FilterOp::In}};
    for (const auto &[name, op] : ops)
        if (name == text)
            return op;
    return std::nullopt;
}

constexpr std::size_t kMaxInValues = 100;

} // namespace

std::string FilterCondition::key() const
{
    // Example: column id, Eq, values ["5"] gives ["id","=",["5"]]. Equal conditions give equal
    // text.
    return json::array({column, filterOpSql(op), values}).dump();
}

std::vector<FilterCondition> parseFilter(std::string_view text)
{
    std::vector<FilterCondition> conditions;
    if (text.empty())
        return conditions;
    for (const std::string &part : splitTopLevel(text)) {
        // The first '=' ends the column name. An empty part, e.g. from a trailing comma, has no
        // '=' and throws here.
        auto equals = part.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::invalid_argument("expected <column>=<operator>.<value> in \"" + part + "\"");
        // The operator ends at the first '.' after the '='. Example: id=eq.1.5 gives operator eq
        // and value 1.5.
        auto dot = part.find('.', equals + 1);
        if (dot == std::string::npos)
            throw std::invalid_argument("expected <operator>.<value> after \"" + part.substr(0, equals + 1) + "\"");
        FilterCondition condition;
        condition.column = part.substr(0, equals);
        std::string opText = part.substr(equals + 1, dot - equals - 1);
        auto op = parseOp(opText);
        if (!op)
            throw std::invalid_argument("unsupported operator \"" + opText + "\"");
        condition.op = *op;
        std::string_view value = std::string_view(part).substr(dot + 1);
        if (condition.op == FilterOp::In) {
            // The list must be wrapped in parentheses. Its inside is split again and each item
            // unquoted, so (a,"b,c") gives a and b,c, and () gives one empty value.
            if (value.size() < 2 || value.front() != '(' || value.back() != ')')
                throw std::invalid_argument("in needs a list like (a,b,c)");
            for (const std::string &item : splitTopLevel(value.substr(1, value.size() - 2)))
                condition.values.push_back(unquote(item));
            // The limit is checked after the whole list is parsed.
            if (condition.values.size() > kMaxInValues)
                throw std::invalid_argument("in takes at most 100 values");
        } else {
            condition.values.push_back(unquote(value));
        }
        conditions.push_back(std::move(condition));
    }
    return conditions;
}

const char *filterOpSql(FilterOp op)
{
    switch (op) {
    case FilterOp::Eq: return "=";
    case FilterOp::Neq: return "<>";
    case FilterOp::Lt: return "<";
    case FilterOp::Lte: return "<=";
    case FilterOp::Gt: return ">";
    case FilterOp::Gte: return ">=";
    case FilterOp::In: return "in";
    }
    // Reached only for a value outside the enumerators.
    return "=";
}

std::optional<ChangeType> parseChangeType(std::string_view text)
{
    if (text == "INSERT")
        return ChangeType::Insert;
    if (text == "UPDATE")
        return ChangeType::Update;
    if (text == "DELETE")
        return ChangeType::Delete;
    return std::nullopt;
}

const char *changeTypeName(ChangeType type)
{
    switch (type) {
    case ChangeType::Insert: return "INSERT";
    case ChangeType::Update: return "UPDATE";
    case ChangeType::Delete: return "DELETE";
    }
    return "INSERT";
}

std::optional<EventSelector> parseEventSelector(std::string_view text)
{
    // "*" matches every change type. Any other text is ASCII-uppercased first, so "insert" and
    // "Insert" both select INSERT.
    if (text == "*")
        return EventSelector{true};
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (auto type = parseChangeType(upper))
        return EventSelector{false, *type};
    return std::nullopt;
}

std::int64_t bindingId(const json &binding)
{
    // Missing keys and explicit nulls both become null, so {"event":"*","table":null} hashes like
    // {"event":"*"}. Keys other than these four, such as id, are ignored.
    auto field = [&](const char *name) {
        auto it = binding.find(name);
        return it == binding.end() || it->is_null() ? json() : *it;
    };
    // A fixed array order makes the hash independent of key order in the client's object.
    const std::string canonical =
        json::array({field("event"), field("schema"), field("table"), field("filter")}).dump();
    // 64-bit FNV-1a over the bytes of the canonical JSON text.
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : canonical) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The modulo gives 0..2147483645, and adding 1 gives 1..2147483646: never 0 and below 2^31.
    return static_cast<std::int64_t>(hash % 2147483646ull) + 1;
}

json okReply(json response)
{
    return {{"status", "ok"}, {"response", std::move(response)}};
}

json errorReply(const std::string &reason)
{
    return {{"status", "error"}, {"response", {{"reason", reason}}}};
}

} // namespace lc::realtime
