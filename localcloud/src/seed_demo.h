#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lc {

// `tavlo_localcloud seed-demo --data-dir DIR [--sql-dir DIR]`: a demo family with accounts, a
// processing PC, finished media and pending phone uploads, with real objects. Works on a data
// folder whose server is running (through its database and storage worker) or stopped (the
// cluster is started, migrated and stopped again). Repeated runs change nothing.
// `findSqlDir` resolves the migration folder as `serve` does. Answers the exit code.
int runSeedDemo(const std::vector<std::string> &args,
                const std::function<std::filesystem::path(const std::string &)> &findSqlDir);

} // namespace lc
