/*
 * Reads table structure from the PostgreSQL catalog for the change feed and builds the SQL that
 * judges a change's JSON record. RealtimeCatalog caches each table's oid, columns and primary key
 * by (schema, name) until forget drops the entry. The condition helpers cast filter values against
 * a record rebuilt with jsonb_populate_record, and readRow and primaryKeyParams look rows up by
 * their key. recordVisible combines table privilege with the role's row-level security policies.
 */
#include "realtime_catalog.h"

#include <stdexcept>

namespace lc::realtime {

// Doubles every embedded double quote and wraps the result in quotes: my"tab becomes "my""tab", so
// any name works as a quoted identifier.
std::string quoteIdent(const std::string &identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

const ColumnInfo *TableInfo::column(const std::string &columnName) const
{
    for (const ColumnInfo &c : columns)
        if (c.name == columnName)
            return &c;
    return nullptr;
}

json TableInfo::columnsJson() const
{
    json out = json::array();
    for (const ColumnInfo &c : columns)
        out.push_back({{"name", c.name}, {"type", c.typname}});
    return out;
}

// The cache is checked under the mutex, but the catalog is queried without it, so two threads that
// miss at once both load and the later one replaces the entry.
std::shared_ptr<const TableInfo> RealtimeCatalog::table(const std::string &schema, const std::string &name)
{
    const auto key = std::make_pair(schema, name);
    {
        std::lock_guard lock(m_mutex);
        auto it = m_tables.find(key);
        if (it != m_tables.end())
            return it->second;
    }
    auto conn = m_db.acquire();
    PgResult rel = conn->exec(
        "select c.oid::text from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'p')",
        {schema, name});
    // A missing table is not cached, so every lookup of it queries again.
    if (rel.rows() == 0)
        return nullptr;
    auto info = std::make_shared<TableInfo>();
    info->oid = rel.value(0, 0);
    info->schema = schema;
    info->name = name;
    info->qualified = quoteIdent(schema) + "." + quoteIdent(name);
    // attnum > 0 skips system columns and attisdropped skips dropped ones, keeping declaration
    // order; format_type keeps modifiers such as varchar(20), so sqlType works in a cast.
    PgResult cols = conn->exec(
        "select a.attname, t.typname, format_type(a.atttypid, a.atttypmod) "
        "from pg_attribute a join pg_type t on t.oid = a.atttypid "
        "where a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped order by a.attnum",
        {info->oid});
    for (int i = 0; i < cols.rows(); ++i)
        info->columns.push_back({cols.value(i, 0), cols.value(i, 1), cols.value(i, 2)});
    // Unnesting indkey with ordinality keeps the key's column order, so a composite key's columns
    // line up with the $1, $2 numbering of primaryKeyWhere.
    PgResult pk = conn->exec(
        "select a.attname from pg_index i "
        "cross join lateral unnest(i.indkey) with ordinality as k(attnum, ord) "
        "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum "
        "where i.indrelid = $1::oid and i.indisprimary order by k.ord",
        {info->oid});
    for (int i = 0; i < pk.rows(); ++i)
        info->primaryKey.push_back(pk.value(i, 0));
    std::lock_guard lock(m_mutex);
    m_tables[key] = info;
    return info;
}

bool RealtimeCatalog::schemaExists(const std::string &schema)
{
    auto conn = m_db.acquire();
    return conn->exec("select 1 from pg_namespace where nspname = $1", {schema}).rows() > 0;
}

void RealtimeCatalog::forget(const std::string &schema, const std::string &name)
{
    std::lock_guard lock(m_mutex);
    m_tables.erase(std::make_pair(schema, name));
}

namespace {

// Strings go as their bare text and other JSON values are serialised ("abc" gives abc, 42 gives
// 42), leaving Postgres to cast the text to the column type.
std::string jsonParamText(const json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

// "coalesce(r.col <op> $n::type, false)" per condition; values appended to `params`.
std::string conditionSql(const TableInfo &table, const FilterCondition &condition, std::vector<PgParam> &params)
{
    // An unknown column is rejected before any SQL is built, so only names read from the catalog
    // reach the query.
    const ColumnInfo *column = table.column(condition.column);
    if (!column)
        throw std::invalid_argument("column \"" + condition.column + "\" does not exist in " + table.schema + "." + table.name);
    const std::string lhs = "r." + quoteIdent(column->name);
    // For In, the whole value list is bound as one JSON array and each element is cast to the
    // column type inside the subquery.
    if (condition.op == FilterOp::In) {
        params.emplace_back(json(condition.values).dump());
        return "coalesce(" + lhs + " in (select v.x::" + column->sqlType + " from jsonb_array_elements_text($" +
               std::to_string(params.size()) + "::jsonb) as v(x)), false)";
    }
    // Other operators use only the first value; at throws std::out_of_range when there is none.
    // The parameter number is the size after appending, because $1 is the record.
    params.emplace_back(condition.values.at(0));
    return "coalesce(" + lhs + " " + filterOpSql(condition.op) + " $" + std::to_string(params.size()) +
           "::" + column->sqlType + ", false)";
}

// Each condition becomes one column of a single select over the record, so the result row holds
// one boolean per condition in input order. params must already hold the record as $1.
std::string conditionsQuery(const TableInfo &table, const std::vector<const FilterCondition *> &conditions,
                            std::vector<PgParam> &params)
{
    std::string sql = "select ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i)
            sql += ", ";
        sql += conditionSql(table, *conditions[i], params);
    }
    sql += " from jsonb_populate_record(null::" + table.qualified + ", $1::jsonb) as r";
    return sql;
}

// Key (a, b) gives "a" = $1 and "b" = $2, matching the order of primaryKeyParams.
std::string primaryKeyWhere(const TableInfo &table)
{
    std::string sql;
    for (std::size_t i = 0; i < table.primaryKey.size(); ++i) {
        if (i)
            sql += " and ";
        sql += quoteIdent(table.primaryKey[i]) + " = $" + std::to_string(i + 1);
    }
    return sql;
}

} // namespace

void validateConditions(PgConnection &conn, const TableInfo &table, const std::vector<FilterCondition> &conditions)
{
    if (conditions.empty())
        return;
    std::vector<const FilterCondition *> refs;
    for (const FilterCondition &c : conditions)
        refs.push_back(&c);
    // An empty object gives a row of nulls, so running the query checks names, value casts and
    // operators without depending on any data.
    std::vector<PgParam> params{std::string("{}")};
    const std::string sql = conditionsQuery(table, refs, params);
    try {
        conn.exec(sql, params);
    } catch (const PgError &error) {
        throw std::invalid_argument(error.what());
    }
}

std::vector<bool> evaluateConditions(PgConnection &conn, const TableInfo &table, const json &record,
                                     const std::vector<const FilterCondition *> &conditions)
{
    std::vector<bool> out(conditions.size(), false);
    if (conditions.empty())
        return out;
    std::vector<PgParam> params{record.dump()};
    const std::string sql = conditionsQuery(table, conditions, params);
    PgResult result = conn.exec(sql, params);
    // Any row count other than one leaves every condition false.
    if (result.rows() != 1)
        return out;
    // Booleans arrive as text "t" or "f", and coalesce has already turned a NULL comparison into
    // false.
    for (std::size_t i = 0; i < conditions.size(); ++i)
        out[i] = result.value(0, static_cast<int>(i)) == "t";
    return out;
}

std::optional<std::vector<PgParam>> primaryKeyParams(const TableInfo &table, const json &record)
{
    if (table.primaryKey.empty() || !record.is_object())
        return std::nullopt;
    std::vector<PgParam> params;
    for (const std::string &column : table.primaryKey) {
        auto it = record.find(column);
        if (it == record.end() || it->is_null())
            return std::nullopt;
        params.emplace_back(jsonParamText(*it));
    }
    return params;
}

std::optional<json> readRow(PgConnection &conn, const TableInfo &table, const json &keyRecord)
{
    auto params = primaryKeyParams(table, keyRecord);
    if (!params)
        return std::nullopt;
    PgResult result = conn.exec("select to_jsonb(t) from " + table.qualified + " as t where " + primaryKeyWhere(table), *params);
    if (result.rows() == 0)
        return std::nullopt;
    // With exceptions off, unparsable JSON yields a discarded value, which becomes nullopt.
    json row = json::parse(result.value(0, 0), nullptr, false);
    if (row.is_discarded())
        return std::nullopt;
    return row;
}

bool recordVisible(PgConnection &catalogConn, RequestTransaction &transaction, const TableInfo &table,
                   const std::string &role, const json &record)
{
    PgResult access = catalogConn.exec(
        "select c.relrowsecurity, r.rolbypassrls or r.rolsuper, has_table_privilege(r.oid, c.oid, 'SELECT') "
        "from pg_class c cross join pg_roles r where c.oid = $1::oid and r.rolname = $2",
        {table.oid, role});
    // No row means the role does not exist; without SELECT privilege on the table, nothing is
    // visible.
    if (access.rows() == 0 || access.value(0, 2) != "t")
        return false;
    // When the table has row security off, or the role bypasses it or is a superuser, privilege
    // alone decides.
    if (access.value(0, 0) != "t" || access.value(0, 1) == "t")
        return true;

    // Row-level security: any permissive policy admits the row, and every restrictive one does.
    PgResult policies = catalogConn.exec(
        "select p.polpermissive, pg_get_expr(p.polqual, p.polrelid) from pg_policy p "
        "where p.polrelid = $1::oid and p.polcmd in ('r', '*') "
        "and exists (select 1 from unnest(p.polroles) as x(role_oid) "
        "            where x.role_oid = 0 or pg_has_role($2, x.role_oid, 'MEMBER'))",
        {table.oid, role});
    // Role oid 0 in polroles stands for PUBLIC, so those policies apply to every role.
    std::string permissive, restrictive;
    for (int i = 0; i < policies.rows(); ++i) {
        // A policy without USING admits nothing here (conservative).
        const std::string qual = policies.isNull(i, 1) ? "false" : "(" + policies.value(i, 1) + ")";
        // Permissive quals are joined with or and restrictive ones with and: p1, p2 and r1 give
        // (p1 or p2) and (r1).
        std::string &target = policies.value(i, 0) == "t" ? permissive : restrictive;
        target += target.empty() ? qual : (policies.value(i, 0) == "t" ? " or " : " and ") + qual;
    }
    // Under row security, a table with no applicable permissive policy hides every row.
    if (permissive.empty())
        return false;
    // The combined condition runs through `transaction`, not catalogConn, so the policies are
    // evaluated in that transaction's session.
    std::string where = "(" + permissive + ")";
    if (!restrictive.empty())
        where += " and (" + restrictive + ")";
    // Aliased as the table so policy expressions resolve their column references to the record.
    PgResult result = transaction.exec("select 1 from jsonb_populate_record(null::" + table.qualified +
                                           ", $1::jsonb) as " + quoteIdent(table.name) + " where " + where,
                                       {record.dump()});
    return result.rows() > 0;
}

} // namespace lc::realtime
