/*
 * Compiles a ReadNode tree into one parameterized PostgreSQL select, with embedded resources
 * rendered as left join lateral subqueries aggregated to JSON. NodeBuilder turns parsed select
 * items into nodes, checking columns and choosing the single foreign key each embed follows.
 * applyQueryParam then routes each filter, order or paging parameter to the node named by its
 * dotted path, and validateNode checks filter and order columns against each node's relation.
 * buildSelect renders the tree through buildLevel, with every value passed through one Params
 * object whose numbered placeholders let values be added in any order relative to where they
 * appear in the text.
 */
#include "rest_sql_builder.h"

#include <algorithm>

namespace lc::rest {

// Each value gets the next 1-based placeholder, so the third call returns $3. An empty PgParam
// passes the check and is stored as it is.
std::string Params::add(PgParam value)
{
    // libpq sends text parameters as C strings: a NUL would silently cut the value short.
    if (value && value->find('\0') != std::string::npos)
        throw RestError{400, "22021", "invalid byte sequence for encoding \"UTF8\": 0x00", nullptr, nullptr};
    m_values.push_back(std::move(value));
    return "$" + std::to_string(m_values.size());
}

std::string qualifiedTable(const std::string &name)
{
    // Tables are always qualified with the public schema, so the session search_path cannot
    // redirect them.
    return "\"public\"." + quoteIdent(name);
}

void throwUnknownColumn(const Relation &relation, const std::string &column)
{
    throw RestError{400, "42703", "column " + relation.name + "." + column + " does not exist", nullptr, nullptr};
}

namespace {

std::string col(const std::string &alias, const std::string &column)
{
    return quoteIdent(alias) + "." + quoteIdent(column);
}

// Describes one way to embed: toOne when the embed yields at most one row, and parentHoldsFk when
// the parent's foreign key points at the child.
struct Candidate
{
    const ForeignKey *fk;
    bool toOne;
    bool parentHoldsFk;
};

std::string describe(const ForeignKey &fk)
{
    auto join = [](const std::vector<std::string> &names) {
        std::string out;
        for (const auto &n : names)
            out += (out.empty() ? "" : ", ") + n;
        return out;
    };
    // Produces the relationship text used in ambiguity details, for example fk_name using
    // orders(customer_id) and customers(id).
    return fk.name + " using " + fk.table + "(" + join(fk.columns) + ") and " + fk.refTable + "(" +
           join(fk.refColumns) + ")";
}

// A parent referencing the child is many-to-one and always to-one. A child referencing the parent
// is to-one only when its key columns cover a unique key of the child. A self-referencing key
// passes both tests and yields two candidates.
std::vector<Candidate> findRelationships(const Schema &schema, const Relation &parent, const Relation &child)
{
    std::vector<Candidate> found;
    for (const auto &fk : schema.foreignKeys) {
        if (fk.table == parent.name && fk.refTable == child.name)
            found.push_back({&fk, true, true});
        if (fk.refTable == parent.name && fk.table == child.name)
            found.push_back({&fk, child.isUnique(fk.columns), false});
    }
    return found;
}

bool matchesHint(const Candidate &candidate, const std::string &hint)
{
    const ForeignKey &fk = *candidate.fk;
    // A hint matches either the constraint name or one of the referencing columns.
    if (fk.name == hint)
        return true;
    return std::find(fk.columns.begin(), fk.columns.end(), hint) != fk.columns.end();
}

class NodeBuilder
{
public:
    explicit NodeBuilder(const Schema &schema) : m_schema(schema) {}

    ReadNode build(const Relation &relation, const std::vector<SelectItem> &select)
    {
        ReadNode node;
        node.relation = &relation;
        // Aliases t0, t1 and so on come from a counter shared across the whole tree, so nested
        // levels never collide.
        node.alias = "t" + std::to_string(m_tables++);
        for (const auto &item : select) {
            switch (item.kind) {
            case SelectItem::Kind::Star:
                // A star expands to every column, each under its own name.
                for (const auto &c : relation.columns)
                    node.outputs.push_back({c.name, c.name, -1});
                break;
            case SelectItem::Kind::Column:
                if (!relation.column(item.name))
                    throwUnknownColumn(relation, item.name);
                node.outputs.push_back({item.key(), item.name, -1});
                break;
            case SelectItem::Kind::Embed:
                // The child index is taken before push_back, so it equals the position the new
                // child gets.
                node.outputs.push_back({item.key(), {}, static_cast<int>(node.children.size())});
                node.children.push_back(buildChild(relation, item));
                break;
            }
        }
        return node;
    }

private:
    ReadNode::Child buildChild(const Relation &parent, const SelectItem &item)
    {
        // An unknown embed name leaves no candidates and ends in PGRST200 below, so child is
        // dereferenced only when it is non-null.
        const Relation *child = m_schema.relation(item.name);
        std::vector<Candidate> candidates;
        if (child)
            candidates = findRelationships(m_schema, parent, *child);
        // Each hint narrows the candidates, so when several hints are given a candidate must match
        // all of them.
        for (const auto &hint : item.hints) {
            std::vector<Candidate> kept;
            std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept),
                         [&](const Candidate &c) { return matchesHint(c, hint); });
            candidates = std::move(kept);
        }
        // A self-referencing key is found in both directions; a hint means the row's own key.
        if (!item.hints.empty() && candidates.size() > 1 && child == &parent) {
            std::vector<Candidate> kept;
            std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept),
                         [](const Candidate &c) { return c.parentHoldsFk; });
            candidates = std::move(kept);
        }
        if (candidates.empty()) {
            std::string details = "Searched for a foreign key relationship between '" + parent.name + "' and '" +
                                  item.name + "'";
            // Only the first hint is named in the details.
            if (!item.hints.empty())
                details += " using the hint '" + item.hints.front() + "'";
            details += " in the schema 'public', but no matches were found.";
            throw RestError{400, "PGRST200",
                            "Could not find a relationship between '" + parent.name + "' and '" + item.name +
                                "' in the schema cache",
                            details, nullptr};
        }
        // Ambiguity is answered with status 300. Each candidate is described in the details and
        // offered in the hint as an embed!constraint spelling.
        if (candidates.size() > 1) {
            nlohmann::json details = nlohmann::json::array();
            std::string options;
            for (const auto &c : candidates) {
                const char *cardinality = c.parentHoldsFk ? "many-to-one" : (c.toOne ? "one-to-one" : "one-to-many");
                details.push_back({{"cardinality", cardinality},
                                   {"embedding", parent.name + " with " + item.name},
                                   {"relationship", describe(*c.fk)}});
                options += (options.empty() ? "'" : ", '") + item.name + "!" + c.fk->name + "'";
            }
            throw RestError{300, "PGRST201",
                            "Could not embed because more than one relationship was found for '" + parent.name +
                                "' and '" + item.name + "'",
                            details,
                            "Try changing '" + item.name + "' to one of the following: " + options +
                                ". Find the desired relationship in the 'details' key."};
        }
        const Candidate &chosen = candidates.front();
        ReadNode::Child out;
        out.key = item.key();
        out.toOne = chosen.toOne;
        out.inner = item.inner;
        out.lateralAlias = "e" + std::to_string(m_embeds++);
        const ForeignKey &fk = *chosen.fk;
        // Pairs are stored as (child column, parent column). For example, parent orders holding
        // orders(customer_id) -> customers(id) gives (id, customer_id), rendered as child.id =
        // parent.customer_id.
        for (size_t i = 0; i < fk.columns.size(); ++i) {
            if (chosen.parentHoldsFk)
                out.join.emplace_back(fk.refColumns[i], fk.columns[i]);
            else
                out.join.emplace_back(fk.columns[i], fk.refColumns[i]);
        }
        // Nested select items are built recursively, sharing the same alias counters.
        out.node = build(*child, item.children);
        return out;
    }

    const Schema &m_schema;
    int m_tables = 0;
    int m_embeds = 0;
};

ReadNode::Child *findChild(ReadNode &node, const std::string &key)
{
    // An embed is looked up by the key it was given in the select.
    for (auto &c : node.children)
        if (c.key == key)
            return &c;
    return nullptr;
}

[[noreturn]] void throwNotEmbedded(const std::string &key)
{
    throw RestError{400, "PGRST108", "'" + key + "' is not an embedded resource in this request", nullptr,
                    "Verify that '" + key + "' is included in the 'select' query parameter."};
}

void validateFilter(const FilterNode &node, const Relation &relation)
{
    // Leaves must name a column of the node's relation, and logic nodes are checked through all
    // their children.
    if (node.kind == FilterNode::Kind::Leaf) {
        if (!relation.column(node.leaf.column))
            throwUnknownColumn(relation, node.leaf.column);
        return;
    }
    for (const auto &c : node.children)
        validateFilter(c, relation);
}

const char *comparison(FilterOp op)
{
    switch (op) {
    case FilterOp::Eq: return " = ";
    case FilterOp::Neq: return " <> ";
    case FilterOp::Gt: return " > ";
    case FilterOp::Gte: return " >= ";
    case FilterOp::Lt: return " < ";
    case FilterOp::Lte: return " <= ";
    case FilterOp::Like: return " like ";
    case FilterOp::Ilike: return " ilike ";
    // Operators without a symbol here fall back to equality.
    default: return " = ";
    }
}

} // namespace

ReadNode buildReadNode(const Schema &schema, const Relation &relation, const std::vector<SelectItem> &select)
{
    return NodeBuilder(schema).build(relation, select);
}

// For example, key orders.items.price addresses node items under orders and filters column price,
// while a.not.or becomes the logic operator not.or on embed a.
void applyQueryParam(ReadNode &root, const std::string &key, const std::string &value)
{
    // Split `a.b.c` into the embed path and the last segment.
    std::vector<std::string> path;
    size_t pos = 0;
    while (true) {
        const size_t dot = key.find('.', pos);
        path.push_back(key.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
        if (dot == std::string::npos)
            break;
        pos = dot + 1;
    }
    std::string last = path.back();
    path.pop_back();
    // Splitting on dots breaks not.or apart, so the trailing not is joined back to the operator.
    if ((last == "or" || last == "and") && !path.empty() && path.back() == "not") {
        last = "not." + last;
        path.pop_back();
    }

    ReadNode *node = &root;
    // Every path segment must be an embed already present in the select.
    for (const auto &segment : path) {
        ReadNode::Child *child = findChild(*node, segment);
        if (!child)
            throwNotEmbedded(segment);
        node = &child->node;
    }

    const bool nested = !path.empty();
    // Order, limit and offset are treated as modifiers only on embeds; at the top level the caller
    // handles them.
    if (nested && last == "order") {
        node->order = parseOrder(value);
        return;
    }
    if (nested && (last == "limit" || last == "offset")) {
        (last == "limit" ? node->limit : node->offset) = parseNonNegative(value, last.c_str());
        return;
    }
    if (last == "or" || last == "and" || last == "not.or" || last == "not.and") {
        const bool isOr = last == "or" || last == "not.or";
        // The not. prefix marks the whole logic tree as negated.
        node->filters.push_back(parseLogicTree(isOr, last.rfind("not.", 0) == 0, value));
        return;
    }
    // A real column takes precedence over an embed of the same name.
    if (!node->relation->column(last)) {
        if (ReadNode::Child *child = findChild(*node, last)) {
            // `embed=is.null` / `embed=not.is.null`: whether the parent has a match.
            Condition condition = parseConditionValue(last, value);
            if (condition.op != FilterOp::Is || condition.value != "null")
                throw RestError{400, "PGRST120",
                                "Only is null or not is null filters are allowed on embedded resources", nullptr,
                                nullptr};
            // not.is.null sets mustExist to true, requiring a match, and is.null sets it to false,
            // requiring none.
            child->mustExist = condition.negate;
            return;
        }
    }
    // Leaf column names are not checked here; validateNode checks them once all parameters are
    // applied.
    FilterNode leaf;
    leaf.leaf = parseConditionValue(last, value);
    node->filters.push_back(std::move(leaf));
}

void validateNode(const ReadNode &node)
{
    // Filters and order are checked at every level, recursing through the embeds.
    for (const auto &f : node.filters)
        validateFilter(f, *node.relation);
    for (const auto &o : node.order)
        if (!node.relation->column(o.column))
            throwUnknownColumn(*node.relation, o.column);
    for (const auto &c : node.children)
        validateNode(c.node);
}

std::string buildCondition(const FilterNode &node, const Relation &relation, const std::string &alias, Params &params)
{
    // Logic nodes join their children with and/or. An empty and renders true and an empty or
    // renders false, which keeps the SQL valid.
    if (node.kind != FilterNode::Kind::Leaf) {
        std::string sql;
        for (const auto &child : node.children) {
            if (!sql.empty())
                sql += node.kind == FilterNode::Kind::And ? " and " : " or ";
            sql += buildCondition(child, relation, alias, params);
        }
        if (sql.empty())
            sql = node.kind == FilterNode::Kind::And ? "true" : "false";
        return std::string(node.negate ? "not " : "") + "(" + sql + ")";
    }
    const Condition &c = node.leaf;
    const Column *column = relation.column(c.column);
    if (!column)
        throwUnknownColumn(relation, c.column);
    const std::string target = col(alias, c.column);
    std::string sql;
    switch (c.op) {
    case FilterOp::Is:
        sql = target + " is " + c.value;
        break;
    case FilterOp::In: {
        // An empty list matches nothing, since in () is not valid SQL.
        if (c.list.empty()) {
            sql = "false";
            break;
        }
        sql = target + " in (";
        for (size_t i = 0; i < c.list.size(); ++i)
            sql += (i ? ", " : "") + params.add(c.list[i]) + "::" + column->type;
        sql += ")";
        break;
    }
    case FilterOp::Like:
    case FilterOp::Ilike: {
        std::string pattern = c.value;
        // Asterisks become %, so like.*son sends %son, and the pattern is compared as text
        // whatever the column type.
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        sql = target + comparison(c.op) + params.add(pattern) + "::text";
        break;
    }
    default:
        // Other comparisons cast the parameter to the column type, so a value that does not parse
        // fails in the database.
        sql = target + comparison(c.op) + params.add(c.value) + "::" + column->type;
        break;
    }
    // Every leaf is parenthesized so that and/or composition keeps its meaning.
    return c.negate ? "not (" + sql + ")" : "(" + sql + ")";
}

namespace {

std::string orderClause(const ReadNode &node)
{
    std::string sql;
    for (const auto &o : node.order) {
        sql += sql.empty() ? " order by " : ", ";
        sql += col(node.alias, o.column) + (o.descending ? " desc" : " asc");
        // With no explicit nulls choice the database default applies.
        if (o.nullsFirst)
            sql += *o.nullsFirst ? " nulls first" : " nulls last";
    }
    return sql;
}

std::string limitClause(const ReadNode &node, Params &params)
{
    std::string sql;
    if (node.limit)
        sql += " limit " + params.add(std::to_string(*node.limit)) + "::bigint";
    // An offset of zero adds nothing.
    if (node.offset && *node.offset > 0)
        sql += " offset " + params.add(std::to_string(*node.offset)) + "::bigint";
    return sql;
}

// The body of one level: outputs, lateral embeds, conditions. `joinCondition` ties an embed
// to its parent row.
std::string buildLevel(const ReadNode &node, const std::string &from, const std::string &joinCondition,
                       bool filters, bool orderLimit, bool countOnly, Params &params)
{
    std::string outputs;
    // A count needs no columns, only one row per match.
    if (countOnly) {
        outputs = "1";
    } else {
        for (const auto &o : node.outputs) {
            if (!outputs.empty())
                outputs += ", ";
            if (o.child < 0) {
                outputs += col(node.alias, o.column);
            } else {
                const auto &child = node.children[static_cast<size_t>(o.child)];
                const std::string value = quoteIdent(child.lateralAlias) + ".\"j\"";
                // A to-many embed with no rows yields null from json_agg, which is shown as []. A
                // to-one embed stays null.
                outputs += child.toOne ? value : "coalesce(" + value + ", '[]'::json)";
            }
            outputs += " as " + quoteIdent(o.key);
        }
        // An empty select list gets a placeholder column, so the rendered select always names at
        // least one output.
        if (outputs.empty())
            outputs = "null::json as \"pgrst_empty__\"";
    }

    std::vector<std::string> conditions;
    if (!joinCondition.empty())
        conditions.push_back(joinCondition);
    if (filters)
        for (const auto &f : node.filters)
            conditions.push_back(buildCondition(f, *node.relation, node.alias, params));

    std::string joins;
    for (const auto &child : node.children) {
        const bool restricts = child.inner || child.mustExist.has_value();
        // Embeds that cannot remove parent rows do not change the count, so count-only queries
        // leave them out.
        if (countOnly && !restricts)
            continue;
        std::string join;
        for (const auto &[childColumn, parentColumn] : child.join)
            join += (join.empty() ? "" : " and ") + col(child.node.alias, childColumn) + " = " +
                    col(node.alias, parentColumn);
        // The child level always applies its own filters, order and limit, with the join to the
        // parent row as its first condition.
        const std::string inner = buildLevel(child.node, qualifiedTable(child.node.relation->name) + " as " +
                                                             quoteIdent(child.node.alias),
                                             join, true, true, false, params);
        // row_to_json turns the single matched row into an object, while json_agg collects all
        // rows into an array, or null when there are none.
        const std::string aggregate = child.toOne ? "row_to_json(\"pgrst_e\")" : "json_agg(\"pgrst_e\")";
        joins += " left join lateral (select " + aggregate + " as \"j\" from (" + inner + ") as \"pgrst_e\") as " +
                 quoteIdent(child.lateralAlias) + " on true";
        const std::string value = quoteIdent(child.lateralAlias) + ".\"j\"";
        // An inner embed drops parent rows whose embed found nothing.
        if (child.inner)
            conditions.push_back(value + " is not null");
        if (child.mustExist)
            conditions.push_back(value + (*child.mustExist ? " is not null" : " is null"));
    }

    std::string sql = "select " + outputs + " from " + from + joins;
    for (size_t i = 0; i < conditions.size(); ++i)
        sql += (i ? " and " : " where ") + conditions[i];
    // Order and limit apply to this level's own rows; a count skips them so it covers every match.
    if (orderLimit && !countOnly) {
        sql += orderClause(node);
        sql += limitClause(node, params);
    }
    return sql;
}

} // namespace

std::string buildSelect(const ReadNode &root, const SelectOptions &options, Params &params)
{
    // The source is aliased with the root's alias, so column references from buildLevel resolve
    // against it, whether it is a table or a function call behind a lateral prefix.
    std::string from = options.sourcePrefix + options.source + " as " + quoteIdent(root.alias);
    return buildLevel(root, from, {}, options.rootFilters, options.rootOrderLimit, options.countOnly, params);
}

} // namespace lc::rest
