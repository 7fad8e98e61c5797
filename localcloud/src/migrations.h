#pragma once

#include "db.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lc {

// Creates the database if it does not exist (connected to the maintenance database "postgres").
void ensureDatabase(PgConnection &maintenance, const std::string &database);

// Applies every *.sql file of `sqlDir` not yet recorded in public.schema_migrations, in lexical
// order, each in its own transaction. Returns the names applied now. Throws PgError or
// std::runtime_error naming the failing file.
std::vector<std::string> applyMigrations(PgConnection &conn, const std::filesystem::path &sqlDir);

} // namespace lc
