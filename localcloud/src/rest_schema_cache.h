#pragma once

// What /rest/v1 may name: tables, columns, foreign keys and functions of schema "public",
// read from pg_catalog. Every identifier in a request is looked up here before it reaches SQL.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lc {
class Db;
}

namespace lc::rest {

struct Column
{
    std::string name;
    std::string type;                       // catalog type, fully qualified outside pg_catalog
    std::optional<std::string> defaultExpr; // from pg_attrdef, for `Prefer: missing=default`
};

struct Relation
{
    std::string name;
    std::vector<Column> columns; // in table order
    std::vector<std::string> primaryKey;
    std::vector<std::vector<std::string>> uniqueKeys; // primary key included

    const Column *column(const std::string &name) const;
    bool isUnique(const std::vector<std::string> &columns) const; // some unique key is covered
};

struct ForeignKey
{
    std::string name;
    std::string table; // the referencing ("many") side
    std::vector<std::string> columns;
    std::string refTable;
    std::vector<std::string> refColumns;
};

struct FunctionArg
{
    std::string name;
    std::string type;
    char mode = 'i'; // i, o, b (inout), v (variadic), t (table column)
};

struct Function
{
    std::string name;
    std::vector<FunctionArg> inArgs; // i, b, v in declaration order
    int defaultCount = 0;            // trailing input arguments that have defaults
    bool returnsSet = false;
    bool returnsVoid = false;
    bool returnsComposite = false;         // a row type or OUT/TABLE columns
    std::vector<Column> outColumns;        // for composite results
    std::string returnRelation;            // a public table whose row type it returns, if any
    char volatility = 'v';
};

struct Schema
{
    std::map<std::string, Relation> relations;
    std::vector<ForeignKey> foreignKeys;
    std::multimap<std::string, Function> functions;

    const Relation *relation(const std::string &name) const;
};

class SchemaCache
{
public:
    explicit SchemaCache(Db &db) : m_db(db) {}

    // The current schema, loading it on first use.
    std::shared_ptr<const Schema> get();
    // Re-reads the catalog (an unknown name may have been created since the last read).
    std::shared_ptr<const Schema> reload();

private:
    std::shared_ptr<const Schema> load();

    Db &m_db;
    std::mutex m_mutex;
    std::shared_ptr<const Schema> m_schema;
};

} // namespace lc::rest
