#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lc {

// The PostgreSQL cluster of one data folder: DIR/pg, reached only through a private Unix socket.
class PgCluster
{
public:
    explicit PgCluster(std::filesystem::path dataDir,
                       std::filesystem::path binDir = "/usr/lib/postgresql/15/bin");
    ~PgCluster(); // stops a cluster that start() started
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Creates the cluster on first use, then starts it. Throws std::runtime_error with the tool's output.
    void start();
    void stop();
    bool running() const { return m_running; }

    const std::string &socketDir() const { return m_socketDir; }
    int port() const { return 5432; }
    static std::string user() { return "postgres"; }
    std::string connInfo(const std::string &database) const;

private:
    pid_t postmasterPid() const; // 0 when the cluster has no pid file
    struct Result
    {
        int exitCode = -1;
        std::string output;
    };
    Result run(const std::vector<std::string> &args) const;
    void runChecked(const std::vector<std::string> &args, const std::string &what) const;
    void prepareOwnership();
    void giveToPostgres(const std::filesystem::path &path) const;
    void initIfNeeded();
    void chooseSocketDir();
    void writeConfig();
    std::string logTail() const;

    std::filesystem::path m_dataDir;
    std::filesystem::path m_binDir;
    std::string m_socketDir;
    bool m_socketDirIsTemp = false;
    bool m_running = false;
    std::optional<uid_t> m_uid; // set when running as root: tools run as the postgres OS user
    std::optional<gid_t> m_gid;
};

// A libpq connection-string value, quoted so spaces and quotes in paths are safe.
std::string connInfoValue(const std::string &value);

} // namespace lc
