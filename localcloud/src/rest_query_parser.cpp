/*
 * Parses the query parameters and headers of a REST request into the structures used to build a
 * query: select lists, column filters, logic trees, order terms, column lists, non-negative
 * integers, and the Prefer, Range and Accept headers. SelectParser and LogicParser are
 * recursive-descent parsers that each move one cursor over a string_view. The remaining functions
 * scan with local positions. readListElement is shared by parseInList and LogicParser, and
 * LogicParser hands whole `in` lists to parseInList. Every syntax error is thrown as a RestError,
 * mostly with status 400 and code PGRST100.
 */
#include "rest_query_parser.h"

#include <algorithm>
#include <cctype>

namespace lc::rest {

// Builds the error's JSON body from its four fields; hint, and sometimes details, may be null.
nlohmann::json RestError::body() const
{
    return nlohmann::json{{"code", code}, {"details", details}, {"hint", hint}, {"message", message}};
}

// Every parse failure in this file that is not a Range or Accept failure passes through here:
// status 400, code PGRST100, no hint.
void throwParseError(const std::string &message, const std::string &details)
{
    throw RestError{400, "PGRST100", message, details, nullptr};
}

// Wraps the name in double quotes and doubles any embedded quote, so a"b becomes "a""b". Nothing
// else is escaped, and an empty name yields "".
std::string quoteIdent(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

namespace {

// Only these four ASCII characters count as space; vertical tab and form feed do not.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string trim(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which would otherwise
// be negative chars.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The select grammar, by recursive descent over the whole parameter.
class SelectParser
{
public:
    // Only a view is kept, so the text must outlive the parser.
    explicit SelectParser(std::string_view text) : m_text(text) {}

    // The top-level list is parsed at depth 0, and any text left after it is an error. For "a)b"
    // the list stops at ")", and this check fails there.
    std::vector<SelectItem> parseAll()
    {
        std::vector<SelectItem> items = parseList(0);
        skipSpace();
        if (m_pos != m_text.size())
            fail("unexpected \"" + std::string(1, m_text[m_pos]) + "\" expecting \",\" or end of input");
        return items;
    }

private:
    // The column is reported 1-based from the cursor at the moment of failure, and the whole
    // parameter is quoted in the message.
    [[noreturn]] void fail(const std::string &details) const
    {
        throwParseError("\"failed to parse select parameter (" + std::string(m_text) + ")\" (line 1, column " +
                            std::to_string(m_pos + 1) + ")",
                        details);
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }

    // This skips spaces as a side effect, so after a true result the cursor sits on c itself.
    bool peek(char c)
    {
        skipSpace();
        return m_pos < m_text.size() && m_text[m_pos] == c;
    }

    // A depth above 8 fails, so at most eight levels of embedding are accepted below the top-level
    // list.
    std::vector<SelectItem> parseList(int depth)
    {
        if (depth > 8)
            fail("embedding is nested too deeply");
        std::vector<SelectItem> items;
        skipSpace();
        // Only an empty input or a ")" here gives Star. A trailing comma such as "a," instead
        // reaches parseName at the end of input and fails there.
        if (m_pos >= m_text.size() || m_text[m_pos] == ')') {
            // `rel()` and an empty `select=` mean all columns.
            items.push_back(SelectItem{SelectItem::Kind::Star});
            return items;
        }
        while (true) {
            items.push_back(parseItem(depth));
            if (!peek(','))
                break;
            ++m_pos;
        }
        return items;
    }

    // Reads a quoted name, where a backslash takes the next character literally, or a bare name
    // that runs up to a delimiter. A backslash that is the last character is kept as-is.
    std::string parseName()
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            ++m_pos;
            std::string name;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                    ++m_pos;
                name += m_text[m_pos++];
            }
            if (m_pos >= m_text.size())
                fail("unexpected end of input expecting closing quote");
            ++m_pos;
            if (name.empty())
                fail("empty name");
            return name;
        }
        const size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            // A bare name stops at any delimiter. A "-" is allowed unless it begins "->", so "a-b"
            // is one name.
            if (c == ',' || c == '(' || c == ')' || c == '!' || c == ':' || c == '"' || isSpace(c))
                break;
            if (c == '-' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '>')
                fail("JSON paths are not supported");
            // Any dot inside a bare name is rejected; "..." only gets its own message.
            if (c == '.' ) {
                if (m_text.substr(m_pos, 3) == "...")
                    fail("spread embeds are not supported");
                fail("unexpected \".\" expecting field name");
            }
            ++m_pos;
        }
        // When nothing was consumed, the message names the offending character. For ",a" that is
        // ",".
        if (m_pos == start) {
            if (m_pos >= m_text.size())
                fail("unexpected end of input expecting field name");
            fail("unexpected \"" + std::string(1, m_text[m_pos]) + "\" expecting field name, * or embedded resource");
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    // Accepts "*", "name", "alias:name", and either form followed by "!hint" markers and an
    // optional "(list)". For "a:b!inner(c,d)" the result is alias a, name b, inner true, kind
    // Embed, children [c, d].
    SelectItem parseItem(int depth)
    {
        skipSpace();
        SelectItem item;
        if (m_pos < m_text.size() && m_text[m_pos] == '*') {
            ++m_pos;
            item.kind = SelectItem::Kind::Star;
            return item;
        }
        std::string first = parseName();
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ':') {
            // "::" right after the first name is a cast. A single ":" makes that name the alias.
            if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == ':')
                fail("casts are not supported");
            ++m_pos;
            item.alias = first;
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == '*')
                fail("unexpected \"*\" after an alias");
            item.name = parseName();
        } else {
            item.name = first;
        }
        skipSpace();
        bool embed = false;
        // Several hints may follow; for inner and left, the last one seen wins. Any other hint
        // text is collected in order.
        while (m_pos < m_text.size() && m_text[m_pos] == '!') {
            ++m_pos;
            std::string hint = parseName();
            if (hint == "inner")
                item.inner = true;
            else if (hint == "left")
                item.inner = false;
            else
                item.hints.push_back(hint);
            embed = true;
            skipSpace();
        }
        // A ":" after the full name, as in "x:a::int" or "a:b:c", is also reported as a cast.
        if (m_pos < m_text.size() && m_text[m_pos] == ':')
            fail("casts are not supported");
        if (m_pos < m_text.size() && m_text[m_pos] == '(') {
            ++m_pos;
            item.kind = SelectItem::Kind::Embed;
            // Children are parsed one level deeper, which is what the depth limit in parseList
            // counts.
            item.children = parseList(depth + 1);
            if (!peek(')'))
                fail(m_pos < m_text.size() ? "unexpected \"" + std::string(1, m_text[m_pos]) + "\" expecting \")\""
                                           : "unexpected end of input expecting \")\"");
            ++m_pos;
            return item;
        }
        // Hints without a following "(...)" are rejected, because hints only apply to embeds.
        if (embed)
            fail("unexpected end of embedded resource expecting \"(\"");
        item.kind = SelectItem::Kind::Column;
        return item;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

const std::map<std::string, FilterOp> &operators()
{
    // The table is a function-local static, built once on first use; C++11 makes that
    // initialization thread-safe. Both the condition parser and the logic parser look up operators
    // here.
    static const std::map<std::string, FilterOp> ops = {
        {"eq", FilterOp::Eq}, {"neq", FilterOp::Neq}, {"gt", FilterOp::Gt},       {"gte", FilterOp::Gte},
        {"lt", FilterOp::Lt}, {"lte", FilterOp::Lte}, {"like", FilterOp::Like},   {"ilike", FilterOp::Ilike},
        {"is", FilterOp::Is}, {"in", FilterOp::In},
    };
    return ops;
}

[[noreturn]] void failFilter(std::string_view text, const std::string &details)
{
    // Filter errors always report column 1, whatever the position of the fault.
    throwParseError("\"failed to parse filter (" + std::string(text) + ")\" (line 1, column 1)", details);
}

// Reads one element of an `in` list or a logic-tree value starting at pos: double-quoted with
// backslash escapes, or bare text up to `,` or `)`. A closing quote not followed by `,` or `)`
// makes the element bare text, quotes included.
std::string readListElement(std::string_view text, size_t &pos)
{
    // On success pos is left on the delimiter, not past it, so the caller decides how to step over
    // it.
    const size_t start = pos;
    if (pos < text.size() && text[pos] == '"') {
        std::string value;
        size_t p = pos + 1;
        bool closed = false;
        while (p < text.size()) {
            const char c = text[p];
            // A backslash copies the next character verbatim. A lone backslash at the very end
            // falls through and is kept.
            if (c == '\\' && p + 1 < text.size()) {
                value += text[p + 1];
                p += 2;
                continue;
            }
            if (c == '"') {
                closed = true;
                ++p;
                break;
            }
            value += c;
            ++p;
        }
        size_t after = p;
        while (after < text.size() && isSpace(text[after]))
            ++after;
        // A quoted element counts only if it closed and the next non-space character is a
        // delimiter. For "a"b the element is the bare text "a"b, and for an unclosed quote the
        // bare scan restarts at start.
        if (closed && after < text.size() && (text[after] == ',' || text[after] == ')')) {
            pos = after;
            return value;
        }
        pos = start;
    }
    // Bare text is taken as written, spaces included.
    while (pos < text.size() && text[pos] != ',' && text[pos] != ')')
        ++pos;
    return std::string(text.substr(start, pos - start));
}

} // namespace

std::vector<SelectItem> parseSelect(std::string_view text)
{
    return SelectParser(text).parseAll();
}

std::vector<std::string> parseInList(std::string_view text)
{
    // The value must be wrapped in parentheses after trimming. "()" and "( )" both give an empty
    // list.
    const std::string t = trim(text);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')')
        failFilter(text, "unexpected \"" + t.substr(0, 1) + "\" expecting \"(\"");
    std::vector<std::string> values;
    if (trim(std::string_view(t).substr(1, t.size() - 2)).empty())
        return values;
    // The scan starts after "(". Because the trimmed text ends in ")", a bare element always stops
    // at a comma or that ")". Spaces are kept, so "(a, b)" gives "a" and " b", and a quote after a
    // space is read as bare text.
    size_t pos = 1;
    while (true) {
        values.push_back(readListElement(t, pos));
        if (pos >= t.size())
            failFilter(text, "unexpected end of input expecting \",\" or \")\"");
        // The first ")" reached must be the last character, so "(a)b)" is rejected.
        if (t[pos] == ')') {
            if (pos != t.size() - 1)
                failFilter(text, "unexpected \")\" inside a list");
            break;
        }
        ++pos; // the comma
    }
    return values;
}

// Splits text such as "not.eq.5" on dots: an optional "not", the operator, then everything after
// that dot, taken verbatim. "eq.1.5" therefore gives the value "1.5", "gte" alone fails for lack
// of a dot, and "not.in.(1,2)" gives a negated In with the list [1, 2].
Condition parseConditionValue(std::string column, std::string_view text)
{
    Condition condition;
    condition.column = std::move(column);
    std::string_view rest = text;
    // Returns the text before the first dot and whether a dot was found. Without a dot the
    // remainder becomes empty.
    auto takeToken = [&](std::string_view &from) {
        const size_t dot = from.find('.');
        std::string token(from.substr(0, dot));
        from = dot == std::string_view::npos ? std::string_view{} : from.substr(dot + 1);
        return std::make_pair(token, dot != std::string_view::npos);
    };
    auto [token, hadDot] = takeToken(rest);
    if (token == "not") {
        condition.negate = true;
        std::tie(token, hadDot) = takeToken(rest);
    }
    const auto op = operators().find(token);
    if (op == operators().end())
        failFilter(text, "unexpected \"" + token + "\" expecting \"not\" or operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in)");
    if (!hadDot)
        failFilter(text, "unexpected end of input expecting \".\" after the operator");
    condition.op = op->second;
    switch (condition.op) {
    case FilterOp::In:
        condition.list = parseInList(rest);
        break;
    case FilterOp::Is: {
        // The "is" value is trimmed and lowercased, so "IS.Null" yields "null". Only the four SQL
        // truth and null words are accepted.
        const std::string v = lower(trim(rest));
        if (v != "null" && v != "true" && v != "false" && v != "unknown")
            failFilter(text, "unexpected \"" + std::string(rest) + "\" expecting null, true, false or unknown");
        condition.value = v;
        break;
    }
    default:
        condition.value = std::string(rest);
        break;
    }
    return condition;
}

namespace {

// Parses a logic-tree value such as "(a.eq.1,or(b.gt.2,c.lt.3))" into nested And and Or nodes with
// Condition leaves. The text must begin with the opening parenthesis.
class LogicParser
{
public:
    explicit LogicParser(std::string_view text) : m_text(text) {}

    // Reads "(" then one or more comma-separated elements and then ")". Empty parentheses fail in
    // readWord, as does a trailing comma. A depth above 8 fails, counting the root group as depth
    // 0.
    FilterNode parseGroup(FilterNode::Kind kind, bool negate, int depth)
    {
        if (depth > 8)
            fail("logic tree nested too deeply");
        FilterNode node;
        node.kind = kind;
        node.negate = negate;
        expect('(');
        while (true) {
            node.children.push_back(parseElement(depth));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            break;
        }
        expect(')');
        return node;
    }

    // Must follow the root group; any text after its closing parenthesis is an error.
    void finish()
    {
        skipSpace();
        if (m_pos != m_text.size())
            fail("unexpected \"" + std::string(1, m_text[m_pos]) + "\" expecting end of input");
    }

private:
    [[noreturn]] void fail(const std::string &details) const
    {
        throwParseError("\"failed to parse logic tree (" + std::string(m_text) + ")\" (line 1, column " +
                            std::to_string(m_pos + 1) + ")",
                        details);
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }

    void expect(char c)
    {
        skipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != c)
            fail(std::string("expecting \"") + c + "\"");
        ++m_pos;
    }

    // Unlike the select parser, a quoted word has no backslash escapes here. A bare word runs up
    // to a dot, a parenthesis or a comma and is then trimmed, so inner spaces remain.
    std::string readWord()
    {
        skipSpace();
        const size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            // A quoted column name.
            ++m_pos;
            std::string name;
            while (m_pos < m_text.size() && m_text[m_pos] != '"')
                name += m_text[m_pos++];
            if (m_pos >= m_text.size())
                fail("unexpected end of input expecting closing quote");
            ++m_pos;
            return name;
        }
        while (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '(' && m_text[m_pos] != ',' &&
               m_text[m_pos] != ')')
            ++m_pos;
        if (m_pos == start)
            fail("expecting a field name, \"and\", \"or\" or \"not\"");
        return trim(m_text.substr(start, m_pos - start));
    }

    // Reads one element: a negated group "not.and(...)" or "not.or(...)", a plain group "and(...)"
    // or "or(...)", or a leaf "column.[not.]op.value".
    FilterNode parseElement(int depth)
    {
        bool negate = false;
        std::string word = readWord();
        if (word == "not" && m_pos < m_text.size() && m_text[m_pos] == '.') {
            // Backtracking: for "not.eq.1" the word after "not" is not a group keyword, so the
            // cursor returns to the dot, and "not" becomes the column of an eq leaf.
            const size_t save = m_pos;
            ++m_pos;
            std::string next = readWord();
            if ((next == "and" || next == "or") && m_pos < m_text.size() && m_text[m_pos] == '(') {
                return parseGroup(next == "and" ? FilterNode::Kind::And : FilterNode::Kind::Or, true, depth + 1);
            }
            // `not` was a column name after all.
            m_pos = save;
        }
        // "and" or "or" opens a group only when "(" follows at once. Otherwise the word is a
        // column name.
        if ((word == "and" || word == "or") && m_pos < m_text.size() && m_text[m_pos] == '(')
            return parseGroup(word == "and" ? FilterNode::Kind::And : FilterNode::Kind::Or, negate, depth + 1);

        if (m_pos >= m_text.size() || m_text[m_pos] != '.')
            fail("expecting \".\" after the field name");
        ++m_pos;
        // The operator (and `not.`), then the value.
        Condition condition;
        condition.column = word;
        std::string op = readWord();
        if (op == "not") {
            if (m_pos >= m_text.size() || m_text[m_pos] != '.')
                fail("expecting \".\" after \"not\"");
            ++m_pos;
            condition.negate = true;
            op = readWord();
        }
        const auto found = operators().find(op);
        if (found == operators().end())
            fail("unexpected \"" + op + "\" expecting an operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in)");
        condition.op = found->second;
        if (m_pos >= m_text.size() || m_text[m_pos] != '.')
            fail("expecting \".\" after the operator");
        ++m_pos;
        // The scan finds the first ")" outside double quotes, stepping over backslash escapes
        // inside quotes, and passes the whole parenthesized slice to parseInList. In
        // "id.in.(1,"a)b")" the quoted ")" is skipped. Nested parentheses are not counted.
        if (condition.op == FilterOp::In) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '(')
                fail("expecting \"(\" after in.");
            const size_t start = m_pos;
            size_t p = m_pos + 1;
            bool inQuotes = false;
            while (p < m_text.size()) {
                const char c = m_text[p];
                if (inQuotes && c == '\\') {
                    p += 2;
                    continue;
                }
                if (c == '"')
                    inQuotes = !inQuotes;
                else if (!inQuotes && c == ')')
                    break;
                ++p;
            }
            if (p >= m_text.size())
                fail("unexpected end of input expecting \")\"");
            m_pos = p + 1;
            condition.list = parseInList(m_text.substr(start, m_pos - start));
        } else if (m_pos < m_text.size() && m_text[m_pos] == '{') {
            // An array literal may hold commas.
            const size_t start = m_pos;
            const size_t close = m_text.find('}', m_pos);
            if (close == std::string_view::npos)
                fail("unexpected end of input expecting \"}\"");
            m_pos = close + 1;
            condition.value = std::string(m_text.substr(start, m_pos - start));
        } else {
            // A plain value ends at "," or ")" unless it is quoted, and the cursor is left on that
            // delimiter for parseGroup.
            condition.value = readListElement(m_text, m_pos);
        }
        if (condition.op == FilterOp::Is) {
            // The "is" value is lowercased but not trimmed here, so only the exact four words
            // pass.
            condition.value = lower(condition.value);
            if (condition.value != "null" && condition.value != "true" && condition.value != "false" &&
                condition.value != "unknown")
                fail("unexpected \"" + condition.value + "\" expecting null, true, false or unknown");
        }
        FilterNode leaf;
        leaf.kind = FilterNode::Kind::Leaf;
        leaf.leaf = std::move(condition);
        return leaf;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

// The parameter name picks the root kind and the root's negation; the value, such as
// "(a.eq.1,b.eq.2)", must be fully consumed.
FilterNode parseLogicTree(bool isOr, bool negate, std::string_view text)
{
    LogicParser parser(text);
    FilterNode node = parser.parseGroup(isOr ? FilterNode::Kind::Or : FilterNode::Kind::And, negate, 0);
    parser.finish();
    return node;
}

// Parses comma-separated terms of the form column[.asc|.desc][.nullsfirst|.nullslast], ignoring
// commas inside double quotes. For "name.desc.nullslast,"my col".asc" the result is name
// descending with nulls last, then my col ascending. Modifiers are case-insensitive.
std::vector<OrderTerm> parseOrder(std::string_view text)
{
    std::vector<OrderTerm> terms;
    auto fail = [&](const std::string &details) {
        throwParseError("\"failed to parse order (" + std::string(text) + ")\" (line 1, column 1)", details);
    };
    size_t pos = 0;
    // The <= lets an empty final part be examined, so an empty text or a trailing comma as in "a,"
    // fails on the empty column name.
    while (pos <= text.size()) {
        size_t comma = pos;
        bool inQuotes = false;
        while (comma < text.size() && (inQuotes || text[comma] != ',')) {
            if (text[comma] == '"')
                inQuotes = !inQuotes;
            ++comma;
        }
        std::string_view part = text.substr(pos, comma - pos);
        OrderTerm term;
        std::string_view rest;
        // A quoted column runs to the next quote with no escapes, and only a dot or nothing may
        // follow it. A bare column is trimmed and ends at the first dot.
        if (!part.empty() && part.front() == '"') {
            const size_t close = part.find('"', 1);
            if (close == std::string_view::npos)
                fail("unexpected end of input expecting closing quote");
            term.column = std::string(part.substr(1, close - 1));
            rest = part.substr(close + 1);
            if (!rest.empty() && rest.front() != '.')
                fail("expecting \".\" after the column");
        } else {
            const size_t dot = part.find('.');
            term.column = trim(part.substr(0, dot));
            rest = dot == std::string_view::npos ? std::string_view{} : part.substr(dot);
        }
        if (term.column.empty())
            fail("expecting a column name");
        if (term.column.find('(') != std::string::npos || term.column.find("->") != std::string::npos)
            fail("ordering by embedded or JSON fields is not supported");
        int seenDirection = 0;
        int seenNulls = 0;
        while (!rest.empty()) {
            // rest always begins with a dot here, and removing it exposes the next modifier. "a."
            // therefore yields the word "" and fails.
            rest.remove_prefix(1); // the dot
            const size_t dot = rest.find('.');
            const std::string word = lower(trim(rest.substr(0, dot)));
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot);
            // A direction is accepted only before any nulls modifier and only once.
            // "a.nullsfirst.desc" and "a.asc.asc" both fail.
            if ((word == "asc" || word == "desc") && !seenDirection && !seenNulls) {
                term.descending = word == "desc";
                ++seenDirection;
            } else if ((word == "nullsfirst" || word == "nullslast") && !seenNulls) {
                term.nullsFirst = word == "nullsfirst";
                ++seenNulls;
            } else {
                fail("unexpected \"" + word + "\" expecting \"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
            }
        }
        terms.push_back(std::move(term));
        if (comma >= text.size())
            break;
        pos = comma + 1;
    }
    return terms;
}

// Splits a comma-separated list of quoted or bare names; quoted names have no escapes and must be
// followed by a comma or the end. An empty text gives an empty list, a trailing comma is accepted,
// and "a,,b" or whitespace alone fails on an empty name.
std::vector<std::string> parseColumnList(std::string_view text)
{
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        std::string name;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"')
                name += text[pos++];
            if (pos >= text.size())
                throwParseError("\"failed to parse columns parameter (" + std::string(text) + ")\"",
                                "unexpected end of input expecting closing quote");
            ++pos;
            while (pos < text.size() && isSpace(text[pos]))
                ++pos;
            if (pos < text.size() && text[pos] != ',')
                throwParseError("\"failed to parse columns parameter (" + std::string(text) + ")\"",
                                "unexpected text after a quoted name");
        } else {
            const size_t start = pos;
            while (pos < text.size() && text[pos] != ',')
                ++pos;
            name = trim(text.substr(start, pos - start));
        }
        if (name.empty())
            throwParseError("\"failed to parse columns parameter (" + std::string(text) + ")\"", "empty column name");
        names.push_back(std::move(name));
        if (pos < text.size())
            ++pos; // comma
    }
    return names;
}

long long parseNonNegative(std::string_view text, const char *what)
{
    const std::string t = trim(text);
    // At most 18 digits and no sign are allowed, so std::stoll cannot overflow: 999999999999999999
    // is below the long long maximum. what names the parameter in the message.
    if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
        throwParseError(std::string("\"failed to parse ") + what + " parameter (" + std::string(text) + ")\"",
                        "expecting a non-negative integer");
    return std::stoll(t);
}

// Reads comma-separated key=value items. Each recognized pair sets its field and records the
// trimmed item text in applied. A repeated key overwrites the field and is recorded again. Values
// are case-sensitive, and "return = minimal" is accepted with its spaces kept in applied.
Preferences parsePrefer(std::string_view header)
{
    Preferences prefs;
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t comma = header.find(',', pos);
        if (comma == std::string_view::npos)
            comma = header.size();
        const std::string item = trim(header.substr(pos, comma - pos));
        const size_t eq = item.find('=');
        const std::string key = trim(item.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trim(item.substr(eq + 1));
        if (key == "return" && (value == "minimal" || value == "representation" || value == "headers-only")) {
            prefs.returnMode = value;
            prefs.applied.push_back(item);
        } else if (key == "count" && (value == "exact" || value == "planned" || value == "estimated")) {
            prefs.count = value;
            prefs.applied.push_back(item);
        } else if (key == "resolution" && (value == "merge-duplicates" || value == "ignore-duplicates")) {
            prefs.resolution = value;
            prefs.applied.push_back(item);
        } else if (key == "missing" && value == "default") {
            prefs.missingDefault = true;
            prefs.applied.push_back(item);
        }
        // Other preferences are ignored, as PostgREST does in its lenient default mode.
        pos = comma + 1;
    }
    return prefs;
}

// With no Range header, or a Range-Unit other than "items" in any case, there is no range.
// Otherwise "items=0-24" gives from 0 and to 24, and "5-" gives from 5 with no end. "-5",
// non-digits, more than 18 digits and "10-2" all throw 416 with code PGRST103.
std::optional<RangeHeader> parseRange(const std::string *rangeHeader, const std::string *unitHeader)
{
    if (!rangeHeader)
        return std::nullopt;
    if (unitHeader && lower(trim(*unitHeader)) != "items")
        return std::nullopt;
    std::string value = trim(*rangeHeader);
    // The "items=" prefix is optional and matched case-sensitively.
    if (value.rfind("items=", 0) == 0)
        value = value.substr(6);
    auto unsatisfiable = [] {
        throw RestError{416, "PGRST103", "Requested range not satisfiable", nullptr, nullptr};
    };
    const size_t dash = value.find('-');
    if (dash == std::string::npos || dash == 0)
        unsatisfiable();
    const std::string from = value.substr(0, dash);
    const std::string to = value.substr(dash + 1);
    auto digits = [](const std::string &s) {
        return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!digits(from) || (!to.empty() && !digits(to)))
        unsatisfiable();
    RangeHeader range;
    range.from = std::stoll(from);
    if (!to.empty()) {
        range.to = std::stoll(to);
        if (*range.to < range.from)
            unsatisfiable();
    }
    return range;
}

// Returns the first recognized entry in header order; q-weights are not consulted. Object types
// select a single object, while JSON, array and wildcard types keep the default. For "text/csv,
// application/json;nulls=stripped" the csv entry is skipped and JSON is chosen with stripNulls
// set. A missing or blank header gives the default, and no match throws 406 with code PGRST107.
MediaChoice parseAccept(const std::string *acceptHeader)
{
    MediaChoice choice;
    if (!acceptHeader || trim(*acceptHeader).empty())
        return choice;
    const std::string &header = *acceptHeader;
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t comma = header.find(',', pos);
        if (comma == std::string::npos)
            comma = header.size();
        // The whole entry is lowercased, so media types and the nulls=stripped parameter match in
        // any case.
        const std::string entry = lower(trim(std::string_view(header).substr(pos, comma - pos)));
        const size_t semi = entry.find(';');
        const std::string type = trim(std::string_view(entry).substr(0, semi));
        const std::string params = semi == std::string::npos ? "" : entry.substr(semi);
        const bool strip = params.find("nulls=stripped") != std::string::npos;
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object") {
            choice.singular = true;
            choice.stripNulls = strip;
            return choice;
        }
        if (type == "application/json" || type == "*/*" || type == "application/*" ||
            type == "application/vnd.pgrst.array+json" || type == "application/vnd.pgrst.array") {
            choice.stripNulls = strip;
            return choice;
        }
        pos = comma + 1;
    }
    throw RestError{406, "PGRST107", "None of these media types are available: " + trim(header), nullptr, nullptr};
}

} // namespace lc::rest
