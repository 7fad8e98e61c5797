/*
 * Brings a PostgreSQL database up to date. ensureDatabase creates the database when it is missing.
 * applyMigrations runs each .sql file of a folder that is not yet recorded, in file-name order,
 * and records its name in public.schema_migrations inside the same transaction. A file therefore
 * runs at most once, and a failure leaves neither its changes nor its record.
 */
#include "migrations.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lc {

void ensureDatabase(PgConnection &maintenance, const std::string &database)
{
    if (maintenance.exec("select 1 from pg_database where datname = $1", {database}).rows() > 0)
        return;
    // CREATE DATABASE takes no bound parameters, so the name is quoted as an identifier. template0
    // lets UTF8 be chosen whatever encoding template1 has.
    maintenance.exec("create database " + maintenance.quoteIdentifier(database) +
                     " encoding 'UTF8' template template0");
}

std::vector<std::string> applyMigrations(PgConnection &conn, const fs::path &sqlDir)
{
    if (!fs::is_directory(sqlDir))
        throw std::runtime_error("migration folder " + sqlDir.string() + " does not exist");

    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(sqlDir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".sql")
            files.push_back(entry.path());
    }
    // Files are sorted by file name alone, comparing bytes: "002_x.sql" runs before "010_y.sql",
    // but "10_a.sql" runs before "9_b.sql".
    std::sort(files.begin(), files.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename().string() < b.filename().string(); });

    conn.exec("create table if not exists public.schema_migrations ("
              "name text primary key, applied_at timestamptz default now())");
    std::set<std::string> done;
    const PgResult applied = conn.exec("select name from public.schema_migrations");
    for (int row = 0; row < applied.rows(); ++row)
        done.insert(applied.value(row, 0));

    std::vector<std::string> appliedNow;
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        if (done.count(name))
            continue;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read migration " + file.string());
        std::stringstream text;
        text << in.rdbuf();
        conn.exec("BEGIN");
        try {
            conn.execScript(text.str());
            // The record shares the script's transaction, so a name is stored only when its
            // statements commit; on conflict do nothing keeps an already recorded name from
            // failing the commit.
            conn.exec("insert into public.schema_migrations(name) values ($1) on conflict (name) do nothing", {name});
            conn.exec("COMMIT");
        } catch (const PgError &error) {
            // A failing ROLLBACK is swallowed so that the migration's own error, with its detail
            // and hint added, is what propagates.
            try {
                conn.exec("ROLLBACK");
            } catch (const PgError &) {
            }
            std::string message = "migration " + name + " failed: " + error.what();
            if (!error.detail().empty())
                message += " (" + error.detail() + ")";
            if (!error.hint().empty())
                message += " hint: " + error.hint();
            throw PgError(message, error.sqlState(), error.detail(), error.hint());
        }
        appliedNow.push_back(name);
    }
    return appliedNow;
}

} // namespace lc
