#pragma once

// Where the demo's objects go: straight into the worker's object store when no server runs for
// the data folder, else through the running server's storage worker, so its store is never
// touched behind its back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lc::seed {

class ObjectTarget
{
public:
    virtual ~ObjectTarget() = default;
    // Stores the file under `key`; the file may be moved away.
    virtual void put(const std::string &key, const std::filesystem::path &file) = 0;
    // The stored size, or nullopt when there is no such object.
    virtual std::optional<std::uint64_t> size(const std::string &key) = 0;
    virtual std::string describe() const = 0;
};

// Writes into the object store rooted at `objectsDir` (only while no server uses it).
std::unique_ptr<ObjectTarget> storeTarget(const std::filesystem::path &objectsDir);

// Uploads through `workerUrl` (presign-put, then PUT to the signed URL), as the phones do.
std::unique_ptr<ObjectTarget> workerTarget(const std::string &workerUrl);

} // namespace lc::seed
