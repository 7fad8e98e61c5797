#pragma once

#include "jwt.h"

#include <filesystem>
#include <string>

namespace lc {

// The secret that signs every token of this data folder: created once (0600), then reused.
std::string loadOrCreateJwtSecret(const std::filesystem::path &dataDir);

// A project API key ("anon" or "service_role"), valid for ten years.
std::string signApiKey(const Jwt &jwt, const std::string &role);

// What a client needs to reach this server; written to DIR/client.json (0600: it holds the service key).
struct ClientConfig
{
    std::string backendUrl;
    std::string anonKey;
    std::string serviceRoleKey;
    std::string workerUrl;
    std::string pgSocketDir;
    int pgPort = 5432;
    std::string pgDatabase;
    std::string pgUser;
};

void writeClientConfig(const std::filesystem::path &file, const ClientConfig &config);

// Writes `content` to `file` through a temporary file and a rename, created with mode 0600.
void writePrivateFile(const std::filesystem::path &file, const std::string &content);

} // namespace lc
