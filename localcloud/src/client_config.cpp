/*
 * Keeps the local instance's secrets and client settings on disk: a JWT secret in the data
 * directory, long-lived API keys signed with it, and a JSON file of connection settings for
 * clients. Both files are written by writePrivateFile. It writes a temporary file with owner-only
 * permissions, syncs it and renames it over the target, so readers see either the old content or
 * the complete new one.
 */
#include "client_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lc {

void writePrivateFile(const fs::path &file, const std::string &content)
{
    const fs::path temp = file.string() + ".tmp";
    ::unlink(temp.c_str());
    // The leftover .tmp is unlinked first because O_EXCL would otherwise make open fail. O_EXCL
    // also refuses an existing file or link at that path, and mode 0600 applies from creation.
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + temp.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    // write may accept fewer bytes than asked, so the loop resumes at the offset. EINTR retries;
    // any other error, or a zero-byte write, closes and deletes the temp file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error("cannot write " + temp.string() + ": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync makes the data durable before the new name points at it. A failing close also counts
    // as a write failure.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot replace " + file.string() + ": " + reason);
    }
}

std::string loadOrCreateJwtSecret(const fs::path &dataDir)
{
    const fs::path file = dataDir / "jwt_secret";
    if (fs::exists(file)) {
        struct stat st {};
        // The secret must stay private even if someone loosened its mode.
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), 0600);
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string secret = text.str();
        // Trailing newlines, carriage returns and spaces are trimmed, so a secret saved below with
        // its newline reads back exactly as returned.
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' '))
            secret.pop_back();
        // A short secret is refused rather than replaced; the message tells the operator to delete
        // the file so a new one is made.
        if (secret.size() < 32)
            throw std::runtime_error(file.string() + " is too short to be a JWT secret; remove it to make a new one");
        return secret;
    }
    std::string secret = randomToken(48);
    writePrivateFile(file, secret + "\n");
    return secret;
}

std::string signApiKey(const Jwt &jwt, const std::string &role)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // 10 × 365 × 24 × 3600 = 315,360,000 seconds, with no leap days counted. The key holds only
    // issuer, role and times, and no sub.
    constexpr long long tenYears = 10LL * 365 * 24 * 3600;
    return jwt.sign(nlohmann::json{{"iss", "supabase-local"}, {"role", role}, {"iat", now}, {"exp", now + tenYears}});
}

void writeClientConfig(const fs::path &file, const ClientConfig &config)
{
    const nlohmann::json value{
        {"backend_url", config.backendUrl},     {"anon_key", config.anonKey},
        {"service_role_key", config.serviceRoleKey}, {"worker_url", config.workerUrl},
        {"pg_socket_dir", config.pgSocketDir},  {"pg_port", config.pgPort},
        {"pg_database", config.pgDatabase},     {"pg_user", config.pgUser},
    };
    // Printed with a two-space indent and a trailing newline. It holds the service-role key, so it
    // goes through the same owner-only write.
    writePrivateFile(file, value.dump(2) + "\n");
}

} // namespace lc
