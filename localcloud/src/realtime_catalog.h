#pragma once

// What the change feed needs from the database catalog: tables, columns, primary keys, and the
// SQL that evaluates filters and row-level security against a change's record.

#include "db.h"
#include "realtime_protocol.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lc::realtime {

struct ColumnInfo
{
    std::string name;
    std::string typname; // pg_type.typname, as realtime-js expects in `columns`
    std::string sqlType; // format_type(), usable in a cast
};

struct TableInfo
{
    std::string oid;
    std::string schema;
    std::string name;
    std::string qualified; // "schema"."name", quoted
    std::vector<ColumnInfo> columns;
    std::vector<std::string> primaryKey;

    const ColumnInfo *column(const std::string &name) const;
    json columnsJson() const; // [{name, type}]
};

std::string quoteIdent(const std::string &identifier);

class RealtimeCatalog
{
public:
    explicit RealtimeCatalog(Db &db) : m_db(db) {}

    // An ordinary or partitioned table, cached; nullptr when there is none of that name.
    std::shared_ptr<const TableInfo> table(const std::string &schema, const std::string &name);
    bool schemaExists(const std::string &schema);
    void forget(const std::string &schema, const std::string &name);

private:
    Db &m_db;
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const TableInfo>> m_tables;
};

// Checks that every condition names a column of the table, that its values convert to the
// column's type and that the operator exists for it. Throws std::invalid_argument.
void validateConditions(PgConnection &conn, const TableInfo &table, const std::vector<FilterCondition> &conditions);

// Evaluates each condition against `record` (a JSON row of the table). NULL counts as false.
std::vector<bool> evaluateConditions(PgConnection &conn, const TableInfo &table, const json &record,
                                     const std::vector<const FilterCondition *> &conditions);

// The row as stored now, as to_jsonb() gives it, looked up by the primary key in `keyRecord`.
std::optional<json> readRow(PgConnection &conn, const TableInfo &table, const json &keyRecord);

// The primary-key values of a record as bound parameters; nullopt when one is missing or null.
std::optional<std::vector<PgParam>> primaryKeyParams(const TableInfo &table, const json &record);

// Whether `record` (a row that may no longer exist) would be readable by `role` in
// `transaction`: table privilege, then the role's SELECT policies evaluated on the record.
// The policies are read from the catalog through `catalogConn` (a superuser connection).
bool recordVisible(PgConnection &catalogConn, RequestTransaction &transaction, const TableInfo &table,
                   const std::string &role, const json &record);

} // namespace lc::realtime
