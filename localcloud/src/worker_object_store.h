#pragma once

// The storage worker's object store: object bytes and a metadata sidecar per key on disk.

#include "http_message.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lc {

// A refused or failed store operation; `status` is the HTTP status the worker answers with.
class ObjectStoreError : public std::runtime_error
{
public:
    ObjectStoreError(int status, const std::string &message) : std::runtime_error(message), status(status) {}
    int status;
};

constexpr std::size_t kMaxObjectKeyBytes = 1024;

// Why `key` cannot name an object, or nullopt when it can.
std::optional<std::string> objectKeyProblem(std::string_view key);
// Same for a listing prefix: empty is allowed and so is one trailing "/".
std::optional<std::string> objectPrefixProblem(std::string_view prefix);
// The content type served for a key, decided by its extension.
std::string contentTypeForKey(std::string_view key);

struct ObjectInfo
{
    std::string key;
    std::uint64_t size = 0;
    std::string etag;        // empty when the sidecar is missing or stale
    std::string contentType; // as uploaded
    std::filesystem::path path;
};

struct ObjectListPage
{
    std::vector<std::pair<std::string, std::uint64_t>> items; // key, size; ascending by key
    std::string lastKey; // the last key of the page when more keys follow, else empty
};

struct MultipartPart
{
    int partNumber = 0;
    std::string etag;
};

class ObjectStore
{
public:
    // `root` holds objects/, .multipart/ and .tmp/; leftovers in .tmp/ are removed.
    explicit ObjectStore(std::filesystem::path root);

    // Takes `source` (renamed away when possible, else copied) as the bytes of `key`; refuses it
    // when it does not hold `expectedSize` bytes. `knownMd5Hex` (hashed as the bytes arrived)
    // spares reading the file again; empty when unknown.
    ObjectInfo putFromFile(const std::string &key, const std::filesystem::path &source, std::uint64_t expectedSize,
                           const std::string &contentType, const std::string &knownMd5Hex = {});
    std::optional<ObjectInfo> stat(const std::string &key) const;
    bool remove(const std::string &key); // false when there was no such object
    // Keys starting with `prefix`, greater than `startAfter`, at most `limit`.
    ObjectListPage list(const std::string &prefix, const std::string &startAfter, std::size_t limit) const;

    std::string createUpload(const std::string &key, const std::string &contentType);
    // Stores one part and returns its etag (hex MD5 of the part's bytes).
    std::string putPart(const std::string &uploadId, const std::string &key, int partNumber,
                        const std::filesystem::path &source, std::uint64_t expectedSize,
                        const std::string &knownMd5Hex = {});
    // A place for part `partNumber` (`length` bytes) inside the object its upload assembles, so that
    // completing needs no copy of it; nullptr when the part must go to a file of its own. Part n of
    // an upload goes to (n - 1) * stride, the stride being the length of the first part that asked;
    // a part longer than that, one whose slot is being written or already holds a stored part, and
    // every part once a completion has begun, get no slot.
    std::shared_ptr<BodySlot> reservePartSlot(const std::string &uploadId, const std::string &key, int partNumber,
                                              std::uint64_t length);
    // Records a part received whole into a slot of reservePartSlot; returns its etag.
    std::string putPartInSlot(const std::string &uploadId, const std::string &key, int partNumber,
                              const BodySlot &slot, std::uint64_t size, const std::string &md5Hex);
    // Removes multipart uploads without any activity for `age` (an object store's lifecycle rule);
    // returns how many.
    std::size_t removeUploadsIdleFor(std::chrono::seconds age);
    // Joins the listed parts (ascending part numbers, matching etags) into the object: when they
    // are parts 1..n lying one after another in their slots, the assembled file becomes the object
    // as it is; otherwise their bytes are copied together.
    ObjectInfo completeUpload(const std::string &uploadId, const std::string &key, const std::vector<MultipartPart> &parts);

    static constexpr int kMaxPartNumber = 10000;

private:
    class PartSlot;
    // What the store knows of an upload's assembled file while the server runs.
    struct Assembly
    {
        std::optional<std::uint64_t> stride;
        std::set<int> writing;  // parts whose slots are being written
        int completing = 0;     // completions under way
    };
    void releaseSlot(const std::string &uploadId, int partNumber);
    void forgetAssembly(const std::string &uploadId); // once its folder is gone

    struct Staged
    {
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::string md5Hex;
    };
    Staged stage(const std::filesystem::path &source, std::uint64_t expectedSize, const std::string &knownMd5Hex) const;
    std::filesystem::path newTempPath() const;
    std::filesystem::path objectPath(const std::string &key) const;
    std::filesystem::path metaPath(const std::string &key) const;
    std::filesystem::path uploadDir(const std::string &uploadId) const;
    ObjectInfo commit(const std::string &key, const Staged &staged, const std::string &etag, const std::string &contentType);
    void pruneEmptyParents(std::filesystem::path dir) const;

    std::filesystem::path m_root;
    std::filesystem::path m_objects;
    std::filesystem::path m_multipart;
    std::filesystem::path m_temp;
    // Serialises directory creation/removal with renames so a prune never races a commit.
    mutable std::mutex m_structure;
    std::mutex m_assemblyLock; // guards m_assemblies
    std::map<std::string, Assembly> m_assemblies;
};

} // namespace lc
