#include "cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lc {

namespace {

constexpr const char *kPgDir = "pg";          // relative to the data folder, the tools' working directory
constexpr const char *kPgInitDir = "pg.init"; // a first initdb runs here, then is renamed
constexpr const char *kLogFile = "postgres.log";

std::string confString(const std::string &value)
{
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            out.push_back(c == '\'' ? '\'' : '\\');
        out.push_back(c);
    }
    return out + "'";
}

} // namespace

std::string connInfoValue(const std::string &value)
{
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

PgCluster::PgCluster(fs::path dataDir, fs::path binDir)
    : m_dataDir(fs::absolute(std::move(dataDir)))
    , m_binDir(std::move(binDir))
{
    if (geteuid() == 0) {
        const passwd *pw = getpwnam("postgres");
        if (!pw)
            throw std::runtime_error("running as root needs the \"postgres\" OS user to run PostgreSQL, and it does not exist");
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
    }
}

PgCluster::~PgCluster()
{
    try {
        stop();
    } catch (...) {
    }
}

std::string PgCluster::connInfo(const std::string &database) const
{
    return "host=" + connInfoValue(m_socketDir) + " port=" + std::to_string(port()) + " user=" + user() +
           " dbname=" + connInfoValue(database) + " connect_timeout=10";
}

// Runs a PostgreSQL tool without a shell, in the data folder, as the postgres user when we are root.
// Paths handed to the tools are constant and relative, because pg_ctl passes them through /bin/sh.
PgCluster::Result PgCluster::run(const std::vector<std::string> &args) const
{
    std::vector<std::string> full = args;
    full[0] = (m_binDir / args[0]).string();
    std::vector<char *> argv;
    for (std::string &a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = m_dataDir.string();
    const std::string chdirFailed = "cannot enter " + cwd + " as the PostgreSQL user (are its parent folders searchable?)\n";

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The server's blocked signals and ignored
        // SIGPIPE would otherwise be inherited by PostgreSQL.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close_range(3, ~0U, 0); // sockets and database connections stay in this process
        if (m_gid) {
            const gid_t gid = *m_gid;
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(*m_uid) != 0) {
                const char msg[] = "cannot switch to the postgres OS user\n";
                (void)!write(2, msg, sizeof msg - 1);
                _exit(126);
            }
        }
        if (chdir(cwd.c_str()) != 0) {
            (void)!write(2, chdirFailed.data(), chdirFailed.size());
            _exit(126);
        }
        execv(argv[0], argv.data());
        const char msg[] = "cannot run a PostgreSQL program (is PostgreSQL 15 installed?)\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    close(fds[1]);
    Result result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void PgCluster::runChecked(const std::vector<std::string> &args, const std::string &what) const
{
    const Result result = run(args);
    if (result.exitCode != 0) {
        std::string message = what + " failed (exit " + std::to_string(result.exitCode) + "): " + result.output;
        const std::string tail = logTail();
        if (!tail.empty())
            message += "\n--- " + (m_dataDir / kLogFile).string() + " ---\n" + tail;
        throw std::runtime_error(message);
    }
}

void PgCluster::giveToPostgres(const fs::path &path) const
{
    if (m_uid && chown(path.c_str(), *m_uid, *m_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the postgres OS user: " + std::strerror(errno));
}

// As root the tools run as "postgres", which must be able to enter the data folder. Only its group
// gets that right (search, not read), so other users still cannot look inside.
void PgCluster::prepareOwnership()
{
    if (!m_uid)
        return;
    struct stat st {};
    if (stat(m_dataDir.c_str(), &st) != 0)
        throw std::runtime_error("cannot inspect " + m_dataDir.string() + ": " + std::strerror(errno));
    const bool searchable = (st.st_uid == *m_uid && (st.st_mode & S_IXUSR)) ||
                            (st.st_gid == *m_gid && (st.st_mode & S_IXGRP)) || (st.st_mode & S_IXOTH);
    if (!searchable) {
        if (chown(m_dataDir.c_str(), static_cast<uid_t>(-1), *m_gid) != 0 ||
            chmod(m_dataDir.c_str(), (st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG)) | S_IXGRP) != 0)
            throw std::runtime_error("cannot let the postgres OS user enter " + m_dataDir.string() + ": " +
                                     std::strerror(errno));
    }
    const fs::path log = m_dataDir / kLogFile;
    if (!fs::exists(log)) {
        const int fd = open(log.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    giveToPostgres(log);
}

void PgCluster::initIfNeeded()
{
    if (fs::exists(m_dataDir / kPgDir / "PG_VERSION"))
        return;
    if (fs::exists(m_dataDir / kPgDir))
        throw std::runtime_error((m_dataDir / kPgDir).string() +
                                 " exists but holds no PostgreSQL cluster; move it away to start afresh");
    const fs::path initDir = m_dataDir / kPgInitDir;
    fs::remove_all(initDir); // left by an interrupted first start
    fs::create_directory(initDir);
    fs::permissions(initDir, fs::perms::owner_all, fs::perm_options::replace);
    giveToPostgres(initDir);
    runChecked({"initdb", "-D", kPgInitDir, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8"},
               "initdb");
    {
        std::ofstream conf(initDir / "postgresql.conf", std::ios::app);
        conf << "\n# Socket location and port, rewritten by tavlo_localcloud on every start.\n"
                "include_if_exists = 'localcloud.conf'\n";
        if (!conf)
            throw std::runtime_error("cannot write " + (initDir / "postgresql.conf").string());
    }
    fs::rename(initDir, m_dataDir / kPgDir);
}

void PgCluster::chooseSocketDir()
{
    const fs::path inside = m_dataDir / "pg-socket";
    // A Unix socket path must fit in sun_path (108 bytes); keep a margin.
    if ((inside / ".s.PGSQL.5432").string().size() < 100) {
        fs::create_directories(inside);
        m_socketDir = inside.string();
        m_socketDirIsTemp = false;
    } else {
        char pattern[] = "/tmp/tavlo-pg-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error(std::string("cannot create a socket folder under /tmp: ") + std::strerror(errno));
        m_socketDir = pattern;
        m_socketDirIsTemp = true;
    }
    // Trust authentication is safe only because nobody but the owner can reach the socket.
    fs::permissions(m_socketDir, fs::perms::owner_all, fs::perm_options::replace);
    giveToPostgres(m_socketDir);
}

void PgCluster::writeConfig()
{
    const fs::path path = m_dataDir / kPgDir / "localcloud.conf";
    {
        std::ofstream conf(path, std::ios::trunc);
        conf << "listen_addresses = ''\n"
             << "port = " << port() << "\n"
             << "unix_socket_directories = " << confString(m_socketDir) << "\n"
             << "unix_socket_permissions = 0700\n";
        if (!conf)
            throw std::runtime_error("cannot write " + path.string());
    }
    giveToPostgres(path);
}

std::string PgCluster::logTail() const
{
    std::ifstream in(m_dataDir / kLogFile, std::ios::binary);
    if (!in)
        return {};
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

void PgCluster::start()
{
    if (m_running)
        return;
    if (m_dataDir.string().find('\n') != std::string::npos)
        throw std::runtime_error("the data folder path must not contain a line break");
    prepareOwnership();
    initIfNeeded();
    // A postmaster left by a killed run still holds the cluster: stop it so this run owns it.
    if (run({"pg_ctl", "-D", kPgDir, "status"}).exitCode == 0)
        runChecked({"pg_ctl", "-D", kPgDir, "-m", "fast", "-w", "-t", "60", "stop"}, "stopping a left-over PostgreSQL");
    chooseSocketDir();
    writeConfig();
    runChecked({"pg_ctl", "-D", kPgDir, "-l", kLogFile, "-w", "-t", "120", "start"}, "starting PostgreSQL");
    m_running = true;
}

pid_t PgCluster::postmasterPid() const
{
    std::ifstream pidFile(m_dataDir / kPgDir / "postmaster.pid");
    long pid = 0;
    if (!(pidFile >> pid) || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

void PgCluster::stop()
{
    if (!m_running)
        return;
    m_running = false;
    const pid_t postmaster = postmasterPid();
    const Result result = run({"pg_ctl", "-D", kPgDir, "-m", "fast", "-w", "-t", "60", "stop"});
    // pg_ctl returns once the pid file is gone, a moment before the postmaster has exited; wait for
    // the process itself so a caller that starts the cluster again never meets the old one.
    if (postmaster > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::kill(postmaster, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            ::usleep(20 * 1000);
    }
    if (m_socketDirIsTemp) {
        std::error_code ignored;
        fs::remove_all(m_socketDir, ignored);
    }
    if (result.exitCode != 0)
        throw std::runtime_error("stopping PostgreSQL failed: " + result.output);
}

} // namespace lc
