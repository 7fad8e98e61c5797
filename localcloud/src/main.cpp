// tavlo_localcloud: the local family cloud on one port, backed by its own PostgreSQL cluster.

#include "app_context.h"
#include "client_config.h"
#include "cluster.h"
#include "db.h"
#include "faults.h"
#include "jwt.h"
#include "migrations.h"
#include "router.h"
#include "seed_demo.h"
#include "server.h"

#include <boost/asio/ip/address.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The application database inside the cluster: created, migrated, pooled and written into the
// client config under this name.
constexpr const char *kDatabase = "tavlo";
constexpr int kPoolSize = 8;

const char *kUsage =
    "usage:\n"
    "  tavlo_localcloud serve --data-dir DIR [--host 127.0.0.1] [--port 54321] [--sql-dir DIR]\n"
    "                         [--test-faults] [--confirm-signups] [--allow-remote] [--exit-with-parent]\n"
    "                         [--max-rows N] [--cors-origin URL]... [--multipart-expiry-hours N]\n"
    "  tavlo_localcloud seed-demo --data-dir DIR [--sql-dir DIR]\n";

// main prints its message followed by the usage text and exits with 2, while other exceptions exit
// with 1.
struct UsageError
{
    std::string message;
};

struct Options
{
    lc::ServerOptions server;
    std::string sqlDir;
    bool allowRemote = false;
    bool exitWithParent = false;
};

// errno is cleared first because strtoll only sets it on overflow. The check rejects empty text,
// trailing characters ("12x" leaves end at 'x'), overflow, negatives and anything above one
// billion.
long long count(const std::string &text, const std::string &option)
{
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 1'000'000'000)
        throw UsageError{option + " must be a whole number from 0 to 1000000000"};
    return value;
}

// An origin as browsers send it: scheme://host[:port], no path, compared byte for byte.
std::string corsOrigin(const std::string &text)
{
    const std::size_t scheme = text.find("://");
    const bool schemeOk = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
    if (!schemeOk || scheme == std::string::npos || text.size() == scheme + 3 ||
        text.find('/', scheme + 3) != std::string::npos)
        throw UsageError{"--cors-origin must be an origin like http://localhost:3000, not " + text};
    return text;
}

Options parseServe(const std::vector<std::string> &args)
{
    Options options;
    bool haveDataDir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Consumes the following argument and advances i so the loop skips it. An option at the
        // end with no value is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--data-dir") {
            options.server.dataDir = value();
            haveDataDir = true;
        } else if (arg == "--host") {
            options.server.host = value();
        } else if (arg == "--port") {
            const std::string text = value();
            char *end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // Port 0 is allowed: listen then picks a free port and serve records the real one. An
            // out-of-range strtol result clamps and fails this check.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535)
                throw UsageError{"--port must be a number from 0 to 65535"};
            options.server.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--max-rows") {
            options.server.maxRows = count(value(), arg);
        } else if (arg == "--multipart-expiry-hours") {
            options.server.multipartExpiryHours = count(value(), arg);
            // count accepts 0, so this option refuses it separately.
            if (options.server.multipartExpiryHours == 0)
                throw UsageError{"--multipart-expiry-hours must be at least 1"};
        } else if (arg == "--cors-origin") {
            options.server.corsOrigins.push_back(corsOrigin(value()));
        } else if (arg == "--sql-dir") {
            options.sqlDir = value();
        } else if (arg == "--test-faults") {
            options.server.testFaults = true;
        } else if (arg == "--confirm-signups") {
            options.server.confirmSignups = true;
        } else if (arg == "--allow-remote") {
            options.allowRemote = true;
        } else if (arg == "--exit-with-parent") {
            options.exitWithParent = true;
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    // Only the data folder is required; everything else keeps the ServerOptions defaults.
    if (!haveDataDir || options.server.dataDir.empty())
        throw UsageError{"--data-dir is required"};
    return options;
}

// The search order is the explicit flag, then a "sql" folder beside the executable, then the
// environment variable, then the build-time path. The environment value is returned without
// checking that it is a folder.
fs::path findSqlDir(const std::string &explicitDir)
{
    if (!explicitDir.empty())
        return explicitDir;
    std::error_code ec;
    const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "sql";
    if (!ec && fs::is_directory(beside))
        return beside;
    if (const char *env = std::getenv("LOCALCLOUD_SQL_DIR"); env && *env)
        return env;
#ifdef LOCALCLOUD_SQL_DIR
    if (fs::is_directory(LOCALCLOUD_SQL_DIR))
        return LOCALCLOUD_SQL_DIR;
#endif
    throw std::runtime_error("no migration folder found: pass --sql-dir or set LOCALCLOUD_SQL_DIR");
}

std::string urlHost(const std::string &host)
{
    // IPv6 literals contain ':' and need brackets in a URL: "::1" becomes "[::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Signals arrive on one waiting thread; before the server runs they only mark the stop.
std::mutex g_stopMutex;
bool g_stopRequested = false;
// Written under g_stopMutex and set only just before run, so the signal thread calls stop only on
// a server that is about to run.
lc::HttpServer *g_server = nullptr;

void startSignalThread(const sigset_t &signals)
{
    // Retries sigwait until it succeeds, then handles that one signal and exits. A signal during
    // startup only sets the flag, which serve checks after starting the cluster and before
    // publishing g_server.
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        std::lock_guard lock(g_stopMutex);
        g_stopRequested = true;
        if (g_server)
            g_server->stop();
    }).detach();
}

bool stopRequested()
{
    std::lock_guard lock(g_stopMutex);
    return g_stopRequested;
}

// One server per data folder: a second one would stop the first one's PostgreSQL.
int lockDataDir(const fs::path &dataDir)
{
    const fs::path lockFile = dataDir / "localcloud.lock";
    // O_CREAT makes the first run create the file. O_CLOEXEC keeps the descriptor, and with it the
    // lock, out of executed child programs.
    const int fd = ::open(lockFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + lockFile.string());
    // LOCK_NB makes a second server fail at once instead of waiting. The kernel drops the lock
    // when the process ends, _Exit included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error(dataDir.string() + " is in use by another tavlo_localcloud");
    return fd;
}

// Removes "body-" files left over from earlier runs. An error ends the scan quietly instead of
// failing startup.
void removeStaleBodies(const fs::path &tempDir)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(tempDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("body-", 0) == 0)
            fs::remove(it->path(), ec);
    }
}

int serve(const Options &options)
{
    lc::ServerOptions serverOptions = options.server;
    // make_address accepts only numeric addresses, so the common name is mapped by hand.
    if (serverOptions.host == "localhost")
        serverOptions.host = "127.0.0.1";
    boost::system::error_code addressError;
    const auto address = boost::asio::ip::make_address(serverOptions.host, addressError);
    if (addressError)
        throw UsageError{"--host must be an IP address, not " + serverOptions.host};
    if (!address.is_loopback() && !options.allowRemote) {
        throw UsageError{"refusing to listen on " + serverOptions.host +
                         ": the storage worker endpoints accept requests without credentials, so anyone who can "
                         "reach this address could read and change the family's files. Pass --allow-remote to do "
                         "it anyway."};
    }

    const fs::path dataDir = fs::absolute(serverOptions.dataDir);
    serverOptions.dataDir = dataDir;
    // A new data folder is made owner-only; an existing one keeps its permissions.
    if (!fs::exists(dataDir)) {
        fs::create_directories(dataDir);
        fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::replace);
    }
    const int lockFd = lockDataDir(dataDir);
    (void)lockFd; // held until the process ends

    const fs::path sqlDir = findSqlDir(options.sqlDir);

    lc::PgCluster cluster(dataDir);
    cluster.start();
    if (stopRequested())
        return 0;
    {
        // Creating the application database needs a connection to an existing one. The scope
        // closes this connection before migrations begin.
        lc::PgConnection maintenance(cluster.connInfo("postgres"));
        lc::ensureDatabase(maintenance, kDatabase);
    }
    {
        lc::PgConnection conn(cluster.connInfo(kDatabase));
        for (const std::string &name : lc::applyMigrations(conn, sqlDir))
            std::cerr << "localcloud: applied migration " << name << "\n";
    }

    // Loaded from the data folder so the same secret, and so the same API keys, survive restarts.
    const std::string secret = lc::loadOrCreateJwtSecret(dataDir);
    lc::Jwt jwt(secret);
    lc::Db db(cluster.connInfo(kDatabase), kPoolSize);

    lc::AppContext context;
    context.options = serverOptions;
    context.db = &db;
    context.jwt = &jwt;
    context.jwtSecret = secret;
    context.anonKey = lc::signApiKey(jwt, "anon");
    context.serviceRoleKey = lc::signApiKey(jwt, "service_role");
    context.objectsDir = dataDir / "objects";
    context.outboxFile = dataDir / "outbox.jsonl";
    context.tempDir = dataDir / "tmp";
    fs::create_directories(context.objectsDir);
    fs::create_directories(context.tempDir);
    removeStaleBodies(context.tempDir);

    lc::Router router;
    lc::Faults faults;
    lc::HttpServer server(router, context, serverOptions.testFaults ? &faults : nullptr);
    // Bind first so route modules see the real URL (port 0 picks one).
    const std::uint16_t port = server.listen(serverOptions.host, serverOptions.port);
    context.options.port = port;
    context.baseUrl = "http://" + urlHost(serverOptions.host) + ":" + std::to_string(port);
    context.workerUrl = context.baseUrl + "/worker";

    // Fault routes exist only with --test-faults, the same case in which the server receives the
    // Faults pointer.
    if (serverOptions.testFaults)
        lc::registerFaultRoutes(router, faults);
    lc::registerAuthRoutes(router, context);
    lc::registerRestRoutes(router, context);
    lc::registerRealtimeRoutes(router, context);
    lc::registerStorageRoutes(router, context);
    lc::registerFunctionRoutes(router, context);
    lc::registerWorkerRoutes(router, context);

    lc::ClientConfig config;
    config.backendUrl = context.baseUrl;
    config.anonKey = context.anonKey;
    config.serviceRoleKey = context.serviceRoleKey;
    config.workerUrl = context.workerUrl;
    config.pgSocketDir = cluster.socketDir();
    config.pgPort = cluster.port();
    config.pgDatabase = kDatabase;
    config.pgUser = lc::PgCluster::user();
    // Written after listen, so the file holds the real port even when 0 was requested.
    lc::writeClientConfig(dataDir / "client.json", config);

    {
        // Checking the flag and publishing the server under one lock leaves no gap: a signal
        // before this point returns here, and one after it calls server.stop().
        std::lock_guard lock(g_stopMutex);
        if (g_stopRequested)
            return 0;
        g_server = &server;
    }
    std::cout << "localcloud ready " << context.baseUrl << std::endl;

    server.run();

    // Orderly stop: requests end, then every other database user, then PostgreSQL.
    if (!server.waitForConnections(std::chrono::seconds(5)))
        std::cerr << "localcloud: some requests were still running at shutdown\n";
    // Stop hooks run newest first, while the database is still open.
    for (auto hook = context.stopHooks.rbegin(); hook != context.stopHooks.rend(); ++hook)
        (*hook)();
    db.close();
    cluster.stop();
    std::cout.flush();
    std::cerr.flush();
    // Route modules may own threads still blocked on the (now stopped) database; leave without
    // running their destructors.
    std::_Exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked here, before any thread exists, so every thread inherits the mask and sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cerr << kUsage;
        // No arguments is an error (2); an explicit help request succeeds (0).
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());

    if (command == "seed-demo")
        return lc::runSeedDemo(args, findSqlDir);
    if (command != "serve") {
        std::cerr << "tavlo_localcloud: unknown command " << command << "\n" << kUsage;
        return 2;
    }
    try {
        const Options options = parseServe(args);
        if (options.exitWithParent) {
            // Test runners that die without cleaning up must not leave servers and clusters behind:
            // the parent's death arrives as SIGTERM and takes the normal shutdown path.
            const pid_t parent = getppid();
            // If the parent died before prctl took effect, the process was already reparented and
            // the signal would never come, so it exits at once.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                return 0;
        }
        startSignalThread(signals);
        return serve(options);
    } catch (const UsageError &error) {
        std::cerr << "tavlo_localcloud: " << error.message << "\n" << kUsage;
        return 2;
    } catch (const std::exception &error) {
        std::cerr << "tavlo_localcloud: " << error.what() << "\n";
        return 1;
    }
}
