/*
 * Reads the public schema's tables, columns, keys, foreign keys and functions from pg_catalog in
 * one query that returns JSON, and turns the result into an immutable Schema snapshot. load runs
 * the query in a read-only transaction and parses the document in a fixed order. Relations come
 * first, because constraints and unique indexes attach to relations by name and are dropped when
 * the relation is unknown; functions come last. SchemaCache shares snapshots through shared_ptr
 * under a mutex, so a reload swaps the current pointer while requests keep using the snapshot they
 * already hold.
 */
#include "rest_schema_cache.h"

#include "db.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lc::rest {

namespace {

// One round trip returns everything as JSON. It runs with search_path = pg_catalog so that
// format_type() and pg_get_expr() qualify every name outside pg_catalog: the text is then
// valid whatever search_path a request has.
const char *const kCatalogQuery = R"SQL(
select json_build_object(
  'relations', coalesce((
    select json_agg(json_build_object(
      'name', c.relname,
      'columns', coalesce((
        select json_agg(json_build_object(
          'name', a.attname,
          'type', format_type(a.atttypid, null),
          'default', case
            when a.attidentity <> '' then
              'nextval(' || quote_literal(pg_get_serial_sequence(quote_ident(n.nspname) || '.' || quote_ident(c.relname), a.attname)) || '::regclass)'
            when a.attgenerated = '' then pg_get_expr(d.adbin, d.adrelid)
          end
        ) order by a.attnum)
        from pg_attribute a
        left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
        where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]'::json)
    ) order by c.relname)
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'f', 'p')), '[]'::json),
  'constraints', coalesce((
    select json_agg(json_build_object(
      'name', con.conname,
      'type', con.contype,
      'table', c.relname,
      'columns', (select json_agg(a.attname order by k.o)
                  from unnest(con.conkey) with ordinality k(num, o)
                  join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.num),
      'ref_table', rc.relname,
      'ref_columns', (select json_agg(a.attname order by k.o)
                      from unnest(con.confkey) with ordinality k(num, o)
                      join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.num)
    ) order by con.conname)
    from pg_constraint con
    join pg_class c on c.oid = con.conrelid
    join pg_namespace n on n.oid = c.relnamespace
    left join pg_class rc on rc.oid = con.confrelid
    left join pg_namespace rn on rn.oid = rc.relnamespace
    where n.nspname = 'public' and con.contype in ('p', 'u', 'f')
      and (con.contype <> 'f' or rn.nspname = 'public')), '[]'::json),
  'unique_indexes', coalesce((
    select json_agg(json_build_object(
      'table', c.relname,
      'columns', (select json_agg(a.attname order by k.o)
                  from unnest(i.indkey::int2[]) with ordinality k(num, o)
                  join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.num)))
    from pg_index i
    join pg_class c on c.oid = i.indrelid
    join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and i.indisunique and i.indpred is null and i.indexprs is null), '[]'::json),
  'functions', coalesce((
    select json_agg(json_build_object(
      'name', p.proname,
      'retset', p.proretset,
      'volatility', p.provolatile,
      'ndefaults', p.pronargdefaults,
      'rettype', format_type(p.prorettype, null),
      'typtype', t.typtype,
      'retrel', case when rn.nspname = 'public' and rc.relkind in ('r', 'v', 'm', 'f', 'p') then rc.relname end,
      'retcols', case when t.typtype = 'c' then (
          select json_agg(json_build_object('name', a.attname, 'type', format_type(a.atttypid, null)) order by a.attnum)
          from pg_attribute a where a.attrelid = t.typrelid and a.attnum > 0 and not a.attisdropped) end,
      'args', coalesce((
          select json_agg(json_build_object(
            'name', coalesce(p.proargnames[i], ''),
            'type', format_type(coalesce(p.proallargtypes[i], p.proargtypes[i - 1]), null),
            'mode', coalesce(p.proargmodes[i], 'i')) order by i)
          from generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) i), '[]'::json)
    ))
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    join pg_type t on t.oid = p.prorettype
    left join pg_class rc on rc.oid = t.typrelid
    left join pg_namespace rn on rn.oid = rc.relnamespace
    where n.nspname = 'public' and p.prokind = 'f'), '[]'::json)
)::text
)SQL";

// json_agg over no rows gives null, so a non-array becomes an empty list rather than an error.
std::vector<std::string> names(const nlohmann::json &array)
{
    std::vector<std::string> out;
    if (array.is_array())
        for (const auto &v : array)
            out.push_back(v.get<std::string>());
    return out;
}

} // namespace

const Column *Relation::column(const std::string &columnName) const
{
    // This is a linear scan by exact name, returning nullptr when the relation has no such column.
    for (const auto &c : columns)
        if (c.name == columnName)
            return &c;
    return nullptr;
}

// Returns true when some unique key lies wholly inside cols, whatever their order or extra
// columns. For example, key (a, b) with cols (b, a, c) gives true, while cols (a) gives false.
bool Relation::isUnique(const std::vector<std::string> &cols) const
{
    for (const auto &key : uniqueKeys) {
        // An empty key is skipped because all_of over nothing would be true for any cols.
        if (key.empty())
            continue;
        if (std::all_of(key.begin(), key.end(),
                        [&](const std::string &k) { return std::find(cols.begin(), cols.end(), k) != cols.end(); }))
            return true;
    }
    return false;
}

const Relation *Schema::relation(const std::string &name) const
{
    const auto it = relations.find(name);
    // An unknown name gives nullptr, which callers turn into their own errors.
    return it == relations.end() ? nullptr : &it->second;
}

// Returns the cached snapshot without touching the catalog. Only a call made while no load has yet
// succeeded runs the query.
std::shared_ptr<const Schema> SchemaCache::get()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_schema)
            return m_schema;
    }
    // The lock is released before loading, so concurrent first callers may each run the query, and
    // the last one to store wins.
    return reload();
}

std::shared_ptr<const Schema> SchemaCache::reload()
{
    // The catalog query runs without the mutex and only the pointer swap is locked. The previous
    // snapshot lives on until its last holder drops it.
    auto schema = load();
    std::lock_guard lock(m_mutex);
    m_schema = schema;
    return schema;
}

std::shared_ptr<const Schema> SchemaCache::load()
{
    auto conn = m_db.acquire();
    conn->exec("begin read only");
    // set local lasts only until commit, so the pooled connection gets its own search_path back
    // afterwards.
    conn->exec("set local search_path = pg_catalog");
    PgResult result = conn->exec(kCatalogQuery);
    conn->exec("commit");
    // The query returns one row with one text cell holding the whole catalog document.
    const auto doc = nlohmann::json::parse(result.value(0, 0));

    auto schema = std::make_shared<Schema>();
    // Relations go first because the constraints and indexes below find their table by name in
    // this map.
    for (const auto &r : doc.at("relations")) {
        Relation relation;
        relation.name = r.at("name").get<std::string>();
        for (const auto &c : r.at("columns")) {
            Column column;
            column.name = c.at("name").get<std::string>();
            column.type = c.at("type").get<std::string>();
            // The default is null for generated columns and for columns without one. Identity
            // columns get a nextval text built by the query.
            if (c.at("default").is_string())
                column.defaultExpr = c.at("default").get<std::string>();
            relation.columns.push_back(std::move(column));
        }
        schema->relations.emplace(relation.name, std::move(relation));
    }
    for (const auto &c : doc.at("constraints")) {
        const std::string type = c.at("type").get<std::string>();
        const std::string table = c.at("table").get<std::string>();
        auto rel = schema->relations.find(table);
        // A constraint on a table missing from the map is ignored.
        if (rel == schema->relations.end())
            continue;
        if (type == "p") {
            rel->second.primaryKey = names(c.at("columns"));
            rel->second.uniqueKeys.push_back(rel->second.primaryKey);
        } else if (type == "u") {
            rel->second.uniqueKeys.push_back(names(c.at("columns")));
        } else if (type == "f" && c.at("ref_table").is_string()) {
            ForeignKey fk;
            fk.name = c.at("name").get<std::string>();
            fk.table = table;
            fk.columns = names(c.at("columns"));
            fk.refTable = c.at("ref_table").get<std::string>();
            fk.refColumns = names(c.at("ref_columns"));
            schema->foreignKeys.push_back(std::move(fk));
        }
    }
    // A unique constraint is backed by a unique index, so its columns can be listed twice, but
    // isUnique only needs one match. The query excludes partial and expression indexes.
    for (const auto &u : doc.at("unique_indexes")) {
        auto rel = schema->relations.find(u.at("table").get<std::string>());
        if (rel != schema->relations.end())
            rel->second.uniqueKeys.push_back(names(u.at("columns")));
    }
    for (const auto &f : doc.at("functions")) {
        Function fn;
        fn.name = f.at("name").get<std::string>();
        fn.returnsSet = f.at("retset").get<bool>();
        // This is the first character of provolatile: 'i', 's' or 'v'.
        fn.volatility = f.at("volatility").get<std::string>().at(0);
        // pronargdefaults counts the trailing input arguments with defaults, which
        // requiredArgsPresent relies on.
        fn.defaultCount = f.at("ndefaults").get<int>();
        const std::string retType = f.at("rettype").get<std::string>();
        const std::string typtype = f.at("typtype").get<std::string>();
        // With search_path set to pg_catalog, format_type renders void as the bare word, so a text
        // comparison detects it.
        fn.returnsVoid = retType == "void";
        if (f.at("retrel").is_string())
            fn.returnRelation = f.at("retrel").get<std::string>();
        std::vector<Column> outArgs;
        for (const auto &a : f.at("args")) {
            FunctionArg arg;
            arg.name = a.at("name").get<std::string>();
            arg.type = a.at("type").get<std::string>();
            // proargmodes is null when all arguments are inputs, and the query then reports 'i'.
            arg.mode = a.at("mode").get<std::string>().at(0);
            // An INOUT argument ('b') is both passed in and returned, so it lands in both lists.
            if (arg.mode == 'i' || arg.mode == 'b' || arg.mode == 'v')
                fn.inArgs.push_back(arg);
            if (arg.mode == 'o' || arg.mode == 'b' || arg.mode == 't')
                outArgs.push_back(Column{arg.name, arg.type, std::nullopt});
        }
        // A named composite return type ('c') takes its columns from the type's attributes.
        if (typtype == "c" && f.at("retcols").is_array()) {
            fn.returnsComposite = true;
            for (const auto &c : f.at("retcols"))
                fn.outColumns.push_back(Column{c.at("name").get<std::string>(), c.at("type").get<std::string>(), std::nullopt});
        } else if (retType == "record" && !outArgs.empty()) {
            // A single OUT parameter makes the function scalar; two or more make a record.
            fn.returnsComposite = outArgs.size() > 1 || std::any_of(f.at("args").begin(), f.at("args").end(), [](const auto &a) { return a.at("mode") == "t"; });
            if (fn.returnsComposite)
                fn.outColumns = outArgs;
        }
        schema->functions.emplace(fn.name, std::move(fn));
    }
    return schema;
}

} // namespace lc::rest
