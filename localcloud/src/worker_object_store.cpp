/*
 * Stores objects as files under a root folder. Each key is split at slashes into typed folder
 * entries and a final bytes file, with a JSON sidecar beside it; both are written to a temporary
 * folder and then renamed into place. Single uploads go through stage, which moves or copies the
 * received file while computing its MD5 and checking its size, and then commit, which writes the
 * sidecar and renames both under the m_structure lock. Multipart uploads keep a folder per upload
 * under .multipart, holding upload.json, part files or slot records, and possibly one shared
 * sparse assembly file; m_assemblyLock guards the in-memory Assembly bookkeeping that keeps slot
 * writers and completion apart. list rebuilds keys by walking the folders, and
 * removeUploadsIdleFor drops abandoned uploads.
 */
#include "worker_object_store.h"

#include "jwt.h"
#include "md5_digest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lc {
namespace {

// Longer segments are stored under a hashed name so every file name stays below 255 bytes.
constexpr std::size_t kMaxPlainSegmentBytes = 200;
// Buffer size for streamFile and for the read-and-write fallback of appendRange.
constexpr std::size_t kCopyBufferBytes = 1 << 20;

// Splits at every slash and keeps empty pieces: "a//b/" gives "a", "", "b", "". An empty key
// yields one empty segment. The views point into `key`, which must outlive them.
std::vector<std::string_view> splitSegments(std::string_view key)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = key.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(key.substr(start));
            return segments;
        }
        segments.push_back(key.substr(start, slash - start));
        start = slash + 1;
    }
}

// Entries are typed by their first letter ("d" folder, "o" object bytes, "m" metadata) so a key
// "a" and a key "a/b" can coexist; upper case marks a hashed long segment.
std::string entryName(char kind, std::string_view segment)
{
    // For example, kind 'o' with segment "photo.jpg" gives "ophoto.jpg", while a 300-byte segment
    // becomes 'O' followed by its sha256Hex.
    if (segment.size() <= kMaxPlainSegmentBytes)
        return std::string(1, kind) + std::string(segment);
    return std::string(1, static_cast<char>(kind - 'a' + 'A')) + sha256Hex(segment);
}

// An unusable MD5 is a server fault, answered as such.
class Md5 : public Md5Digest
{
public:
    // A constructor's function-try-block cannot swallow the exception, so it rethrows the
    // runtime_error as an ObjectStoreError with status 500.
    Md5()
    try : Md5Digest() {
    } catch (const std::runtime_error &error) {
        throw ObjectStoreError(500, error.what());
    }
};

// Owns one descriptor and closes it on destruction. Moving transfers ownership and leaves -1
// behind, so only one owner ever closes it.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Closes explicitly so the caller can check the result, which can report delayed write errors
    // for written files; the destructor then skips the -1.
    int closeChecked()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Reads errno, so it must be called directly after the failing call.
[[noreturn]] void ioFailure(const std::string &what, const fs::path &path)
{
    throw ObjectStoreError(500, what + " " + path.string() + ": " + std::strerror(errno));
}

Fd openForReading(const fs::path &path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        ioFailure("cannot open", path);
    return fd;
}

Fd openForWriting(const fs::path &path)
{
    // O_EXCL makes creation fail if the path already exists, so every target must be a fresh
    // temporary name.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        ioFailure("cannot create", path);
    return fd;
}

void writeAll(int fd, const char *data, std::size_t size, const fs::path &path)
{
    while (size > 0) {
        // write may accept fewer bytes than asked; the loop continues from where it stopped.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("cannot write", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Reads `from` to its end, feeding the MD5 and, when `to` is open, copying. Returns the byte count.
std::uint64_t streamFile(int from, const fs::path &fromPath, int to, const fs::path &toPath, Md5 &md5)
{
    std::vector<char> buffer(kCopyBufferBytes);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("cannot read", fromPath);
        }
        // The only normal return, reached at end of file.
        if (got == 0)
            return total;
        md5.update(buffer.data(), static_cast<std::size_t>(got));
        // A negative `to` means hash only, as stage does when the file was already moved into
        // place.
        if (to >= 0)
            writeAll(to, buffer.data(), static_cast<std::size_t>(got), toPath);
        total += static_cast<std::uint64_t>(got);
    }
}

// Appends `length` bytes of `from`, starting at `offset`, to `to`, inside the kernel when it can.
void appendRange(int from, std::uint64_t offset, std::uint64_t length, const fs::path &fromPath, int to,
                 const fs::path &toPath)
{
    auto position = static_cast<off_t>(offset);
    while (length > 0) {
        // At most 64 MiB per call. The kernel advances `position`, and the nullptr output offset
        // makes each copy append at the output file's current offset.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 << 20));
        const ssize_t copied = ::copy_file_range(from, &position, to, nullptr, want, 0);
        if (copied > 0) {
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            ioFailure("ended early:", fromPath);
        if (errno == EINTR)
            continue;
        // These errors mean the kernel cannot copy between these two files, for example across
        // file systems; the loop below finishes the rest from `position` with pread and write.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        ioFailure("cannot copy", fromPath);
    }
    // The buffer is the smaller of kCopyBufferBytes and what remains, at least one byte.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBufferBytes, std::max<std::uint64_t>(length, 1))));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t got = ::pread(from, buffer.data(), want, position);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("cannot read", fromPath);
        }
        if (got == 0)
            ioFailure("ended early:", fromPath);
        writeAll(to, buffer.data(), static_cast<std::size_t>(got), toPath);
        position += got;
        length -= static_cast<std::uint64_t>(got);
    }
}

// Removes a temporary file unless it was handed on.
class TempFile
{
public:
    // Removal errors are ignored. release() empties the path, so the destructor does nothing once
    // the file has been renamed elsewhere.
    explicit TempFile(fs::path path) : m_path(std::move(path)) {}
    ~TempFile()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove(m_path, ignored);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const fs::path &path() const { return m_path; }
    void release() { m_path.clear(); }

private:
    fs::path m_path;
};

std::optional<nlohmann::json> readJsonFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Parses without exceptions: unreadable, malformed or non-object JSON all yield nullopt, so
    // callers treat a damaged file like a missing one.
    nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

void writeFileAtomically(const fs::path &temp, const fs::path &target, const std::string &content)
{
    {
        // The inner scope closes the file and checks the result before the rename, so the target
        // only appears with its complete content.
        Fd fd = openForWriting(temp);
        writeAll(fd.get(), content.data(), content.size(), temp);
        if (fd.closeChecked() != 0)
            ioFailure("cannot write", temp);
    }
    std::error_code ec;
    // rename replaces an existing target in one step; on failure the temporary is removed before
    // throwing.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw ObjectStoreError(500, "cannot store " + target.string());
    }
}

bool isRegularFile(const fs::path &path, std::uint64_t *size = nullptr)
{
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link never counts as a regular file.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status))
        return false;
    if (size) {
        *size = fs::file_size(path, ec);
        if (ec)
            return false;
    }
    return true;
}

bool validUploadId(std::string_view id)
{
    // Allows 1 to 64 ASCII letters, digits, '-' and '_', so an id cannot form a path component
    // such as ".." under m_multipart.
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string normaliseEtag(std::string etag)
{
    // Strips one pair of surrounding quotes and lower-cases the rest, so a quoted "ABC" becomes
    // abc, matching the lower-case hex used in part file names.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    std::transform(etag.begin(), etag.end(), etag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return etag;
}

// Exactly 32 lower-case hex digits; upper case is rejected, so callers normalise first.
bool isMd5Hex(std::string_view text)
{
    return text.size() == 32
           && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

// Returns the first rule the key breaks as a message, or nullopt when the key can be mapped to a
// path.
std::optional<std::string> objectKeyProblem(std::string_view key)
{
    if (key.empty())
        return "key is empty";
    if (key.size() > kMaxObjectKeyBytes)
        return "key is longer than " + std::to_string(kMaxObjectKeyBytes) + " bytes";
    if (key.front() == '/')
        return "key must not start with \"/\"";
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return "key must not contain control characters";
        if (c == '\\')
            return "key must not contain a backslash";
    }
    // Because empty segments are refused, a trailing or doubled slash such as "a/" or "a//b" fails
    // here.
    for (const std::string_view segment : splitSegments(key)) {
        if (segment.empty())
            return "key must not contain an empty path segment";
        if (segment == "." || segment == "..")
            return "key must not contain \".\" or \"..\" segments";
    }
    return std::nullopt;
}

// An empty prefix lists everything. One trailing slash is allowed, as in "photos/", and the rest
// must pass the key rules.
std::optional<std::string> objectPrefixProblem(std::string_view prefix)
{
    if (prefix.empty())
        return std::nullopt;
    if (prefix.front() == '/')
        return "prefix must not start with \"/\"";
    std::string_view body = prefix;
    if (body.back() == '/')
        body.remove_suffix(1);
    if (auto problem = objectKeyProblem(body)) {
        std::string text = *problem;
        // Turns the leading "key" into "prefix", so "key must not contain a backslash" becomes
        // "prefix must not contain a backslash".
        if (text.rfind("key ", 0) == 0)
            text.replace(0, 3, "prefix");
        return text;
    }
    return std::nullopt;
}

std::string contentTypeForKey(std::string_view key)
{
    static const std::pair<const char *, const char *> table[] = {
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".m4v", "video/x-m4v"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},
        {".m4s", "video/iso.segment"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".heic", "image/heic"},
    };
    // Matching works on a lower-cased copy, so "CLIP.MP4" maps to video/mp4. The first matching
    // suffix wins, and unknown suffixes fall back to application/octet-stream.
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto &[extension, type] : table) {
        const std::string_view ext(extension);
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return type;
    }
    return "application/octet-stream";
}

ObjectStore::ObjectStore(fs::path root)
    : m_root(std::move(root))
    , m_objects(m_root / "objects")
    , m_multipart(m_root / ".multipart")
    , m_temp(m_root / ".tmp")
{
    // create_directories throws on failure here, so a store cannot be built over an unusable root.
    fs::create_directories(m_objects);
    fs::create_directories(m_multipart);
    std::error_code ec;
    fs::remove_all(m_temp, ec); // half-written files of an earlier run
    fs::create_directories(m_temp);
}

fs::path ObjectStore::newTempPath() const
{
    // Temporary names are 't' followed by a token; openForWriting's O_EXCL fails rather than reuse
    // an existing name.
    return m_temp / ("t" + randomToken(12));
}

// For example, key "a/b/c.jpg" maps to objects/da/db/oc.jpg, and metaPath gives
// objects/da/db/mc.jpg beside it.
fs::path ObjectStore::objectPath(const std::string &key) const
{
    const auto segments = splitSegments(key);
    fs::path path = m_objects;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        path /= entryName('d', segments[i]);
    return path / entryName('o', segments.back());
}

fs::path ObjectStore::metaPath(const std::string &key) const
{
    const auto segments = splitSegments(key);
    return objectPath(key).parent_path() / entryName('m', segments.back());
}

fs::path ObjectStore::uploadDir(const std::string &uploadId) const
{
    // The id is checked before it becomes a path, and an invalid id answers 400.
    if (!validUploadId(uploadId))
        throw ObjectStoreError(400, "invalid upload id");
    return m_multipart / uploadId;
}

// Moves or copies the received file to a fresh temporary path, finds its size and MD5, and checks
// the size against `expectedSize`. The guard deletes the temporary on any throw.
ObjectStore::Staged ObjectStore::stage(const fs::path &source, std::uint64_t expectedSize,
                                       const std::string &knownMd5Hex) const
{
    Staged staged;
    staged.path = newTempPath();
    TempFile guard(staged.path);
    Md5 md5;
    std::error_code ec;
    // A rename is tried first; it fails across file systems, and then the last branch copies
    // instead.
    fs::rename(source, staged.path, ec);
    // Only a well-formed lower-case MD5 hex string is used as given; anything else, including an
    // empty string, means the moved file is read back and hashed.
    if (!ec && isMd5Hex(knownMd5Hex)) {
        // Hashed while it arrived: the bytes are written once and never read again.
        staged.size = fs::file_size(staged.path, ec);
        if (ec)
            ioFailure("cannot read", staged.path);
        staged.md5Hex = knownMd5Hex;
    } else if (!ec) {
        Fd in = openForReading(staged.path);
        staged.size = streamFile(in.get(), staged.path, -1, {}, md5);
        staged.md5Hex = md5.hexDigest();
    } else {
        // Another file system: copy while hashing.
        Fd in = openForReading(source);
        Fd out = openForWriting(staged.path);
        staged.size = streamFile(in.get(), source, out.get(), staged.path, md5);
        if (out.closeChecked() != 0)
            ioFailure("cannot write", staged.path);
        staged.md5Hex = md5.hexDigest();
    }
    // On a size mismatch the guard removes the staged file. In the rename branches the source no
    // longer exists at that point.
    if (staged.size != expectedSize)
        throw ObjectStoreError(400, "received " + std::to_string(staged.size) + " bytes but content-length is "
                                        + std::to_string(expectedSize));
    guard.release();
    return staged;
}

ObjectInfo ObjectStore::commit(const std::string &key, const Staged &staged, const std::string &etag,
                               const std::string &contentType)
{
    // Takes over the staged bytes at once, so a failure anywhere below deletes them.
    TempFile bytes(staged.path);
    const nlohmann::json meta = {
        {"key", key},
        {"size", staged.size},
        {"etag", etag},
        {"contentType", contentType},
        {"storedAt", static_cast<std::int64_t>(std::time(nullptr))},
    };
    // The sidecar is fully written and closed before the lock is taken, so the locked section
    // holds only folder creation and two renames.
    TempFile metaTemp(newTempPath());
    {
        Fd fd = openForWriting(metaTemp.path());
        const std::string text = meta.dump();
        writeAll(fd.get(), text.data(), text.size(), metaTemp.path());
        if (fd.closeChecked() != 0)
            ioFailure("cannot write", metaTemp.path());
    }
    const fs::path target = objectPath(key);
    const fs::path metaTarget = metaPath(key);
    {
        // The lock is held because remove prunes empty folders under it, which could otherwise
        // delete the parent between create_directories and the renames.
        std::lock_guard lock(m_structure);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!ec)
            fs::rename(metaTemp.path(), metaTarget, ec);
        if (!ec)
            fs::rename(bytes.path(), target, ec);
        if (ec)
            throw ObjectStoreError(500, "cannot store object " + key + ": " + ec.message());
    }
    metaTemp.release();
    bytes.release();
    return ObjectInfo{key, staged.size, etag, contentType, target};
}

ObjectInfo ObjectStore::putFromFile(const std::string &key, const fs::path &source, std::uint64_t expectedSize,
                                    const std::string &contentType, const std::string &knownMd5Hex)
{
    // A single-part object's etag is the plain MD5 hex of its bytes.
    const Staged staged = stage(source, expectedSize, knownMd5Hex);
    return commit(key, staged, staged.md5Hex, contentType);
}

std::optional<ObjectInfo> ObjectStore::stat(const std::string &key) const
{
    ObjectInfo info;
    info.key = key;
    info.path = objectPath(key);
    // A missing or non-regular file means no object. A missing or mismatching sidecar still yields
    // the object, with an empty etag and content type.
    if (!isRegularFile(info.path, &info.size))
        return std::nullopt;
    if (const auto meta = readJsonFile(metaPath(key))) {
        // A sidecar of another generation of the object does not describe these bytes.
        if (meta->value("size", std::uint64_t{0}) == info.size && meta->value("key", std::string()) == key) {
            info.etag = meta->value("etag", std::string());
            info.contentType = meta->value("contentType", std::string());
        }
    }
    return info;
}

void ObjectStore::pruneEmptyParents(fs::path dir) const
{
    // Walks upward until it reaches m_objects or leaves it. fs::remove only deletes empty folders,
    // so the first non-empty folder sets ec and stops the walk.
    while (dir != m_objects && dir.native().rfind(m_objects.native(), 0) == 0) {
        std::error_code ec;
        if (!fs::remove(dir, ec) || ec)
            return; // not empty (or gone)
        dir = dir.parent_path();
    }
}

bool ObjectStore::remove(const std::string &key)
{
    const fs::path target = objectPath(key);
    std::lock_guard lock(m_structure);
    std::error_code ec;
    // Only a regular file is removed; a missing key gives false, not an error.
    const bool existed = isRegularFile(target) && fs::remove(target, ec) && !ec;
    if (ec)
        throw ObjectStoreError(500, "cannot delete " + key + ": " + ec.message());
    // The sidecar is removed even when no bytes existed, and its error is ignored.
    fs::remove(metaPath(key), ec);
    pruneEmptyParents(target.parent_path());
    return existed;
}

// Gathers matching keys after startAfter, with their sizes, by walking the folders the prefix
// reaches, then returns the `limit` smallest in byte order. lastKey is set only when more
// remained, as the cursor for the next page.
ObjectListPage ObjectStore::list(const std::string &prefix, const std::string &startAfter, std::size_t limit) const
{
    // The folder the prefix names fully, and the start of a segment to match in it.
    fs::path start = m_objects;
    std::string knownPrefix;
    std::string partial = prefix;
    // For example, prefix "photos/trip/ja" starts in objects/dphotos/dtrip with knownPrefix
    // "photos/trip/" and partial "ja". A prefix without a slash walks from m_objects and is all
    // partial.
    if (const auto slash = prefix.rfind('/'); slash != std::string::npos) {
        for (const std::string_view segment : splitSegments(std::string_view(prefix).substr(0, slash)))
            start /= entryName('d', segment);
        knownPrefix = prefix.substr(0, slash + 1);
        partial = prefix.substr(slash + 1);
    }

    std::vector<std::pair<std::string, std::uint64_t>> found;
    // Takes a key from a sidecar only if it is a valid key that maps back to this very object
    // file, so a misplaced or stale sidecar cannot invent a key.
    const auto keyFromMeta = [&](const fs::path &meta, const fs::path &objectFile) -> std::optional<std::string> {
        const auto value = readJsonFile(meta);
        if (!value || !(*value)["key"].is_string())
            return std::nullopt;
        std::string key = (*value)["key"].get<std::string>();
        if (objectKeyProblem(key) || objectPath(key) != objectFile)
            return std::nullopt;
        return key;
    };

    // `keyPrefix` is empty-optional below a hashed folder, whose keys come from the sidecars.
    std::function<void(const fs::path &, const std::optional<std::string> &, bool)> walk;
    // `top` is true only in the start folder, where entry names must begin with `partial`; deeper
    // entries are filtered by their full key instead.
    walk = [&](const fs::path &dir, const std::optional<std::string> &keyPrefix, bool top) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec)
            return;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return;
            const std::string name = it->path().filename().string();
            // A name needs a kind letter plus at least one character. Sidecars and other kinds
            // match none of the branches below.
            if (name.size() < 2)
                continue;
            const char kind = name[0];
            const std::string segment = name.substr(1);
            // symlink_status means links are neither followed nor listed.
            const fs::file_status status = it->symlink_status(ec);
            if (ec)
                continue;
            if (kind == 'd' && fs::is_directory(status)) {
                // Hashed 'D' folders are entered even at the top level, because their real segment
                // is unknown until the sidecars are read.
                if (top && segment.rfind(partial, 0) != 0)
                    continue;
                std::optional<std::string> childPrefix;
                if (keyPrefix) {
                    // For example, childPrefix "a/" with startAfter "b" is skipped, while
                    // startAfter "a/x" still walks the folder.
                    childPrefix = *keyPrefix + segment + "/";
                    // Every key below sorts before the cursor.
                    if (startAfter > *childPrefix && startAfter.rfind(*childPrefix, 0) != 0)
                        continue;
                }
                walk(it->path(), childPrefix, false);
            } else if (kind == 'D' && fs::is_directory(status)) {
                walk(it->path(), std::nullopt, false);
            } else if ((kind == 'o' || kind == 'O') && fs::is_regular_file(status)) {
                // Hashed 'O' names cannot be compared with `partial`; their keys are checked
                // against the whole prefix below.
                if (kind == 'o' && top && segment.rfind(partial, 0) != 0)
                    continue;
                std::optional<std::string> key;
                if (kind == 'o' && keyPrefix)
                    key = *keyPrefix + segment;
                else
                    key = keyFromMeta(it->path().parent_path() / (std::string(1, kind == 'o' ? 'm' : 'M') + segment),
                                      it->path());
                // Final filter for every path: the key must start with the whole prefix and sort
                // strictly after the cursor.
                if (!key || key->rfind(prefix, 0) != 0 || *key <= startAfter)
                    continue;
                const std::uint64_t size = fs::file_size(it->path(), ec);
                if (ec)
                    continue;
                found.emplace_back(std::move(*key), size);
            }
        }
    };
    walk(start, std::optional<std::string>(knownPrefix), true);

    ObjectListPage page;
    // partial_sort orders only the first `take` entries. With limit 0 the page is empty and
    // lastKey stays unset.
    const std::size_t take = std::min(limit, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(take), found.end());
    page.items.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(take));
    if (found.size() > take && !page.items.empty())
        page.lastKey = page.items.back().first;
    return page;
}

std::string ObjectStore::createUpload(const std::string &key, const std::string &contentType)
{
    // uploadDir validates the generated id too. upload.json is written atomically, so readUpload
    // never sees a half-written state.
    const std::string uploadId = randomToken(18);
    const fs::path dir = uploadDir(uploadId);
    fs::create_directories(dir);
    const nlohmann::json state = {
        {"key", key},
        {"contentType", contentType},
        {"createdAt", static_cast<std::int64_t>(std::time(nullptr))},
    };
    writeFileAtomically(newTempPath(), dir / "upload.json", state.dump());
    return uploadId;
}

namespace {

struct UploadState
{
    std::string key;
    std::string contentType;
};

// A missing or unreadable state answers 404, and a state for another key answers 400. Every part
// operation calls this before touching the upload's files.
UploadState readUpload(const fs::path &dir, const std::string &uploadId, const std::string &key)
{
    const auto state = readJsonFile(dir / "upload.json");
    if (!state)
        throw ObjectStoreError(404, "no such multipart upload: " + uploadId);
    UploadState upload{state->value("key", std::string()), state->value("contentType", std::string())};
    if (upload.key != key)
        throw ObjectStoreError(400, "multipart upload " + uploadId + " belongs to another key");
    return upload;
}

std::string partFileName(int partNumber, const std::string &etag)
{
    // Part 3 with etag E is named "3.E"; its slot record would be "3.E.slot".
    return std::to_string(partNumber) + "." + etag;
}

// A part received into its slot of the assembled file is recorded as "<n>.<etag>.slot" holding
// where its bytes lie.
constexpr std::string_view kSlotSuffix = ".slot";
// File names inside an upload folder: the shared sparse file that receives slot parts, and the
// stride fixed by the first reservation.
constexpr const char *kAssemblyName = "assembly";
constexpr const char *kStrideName = "stride";
// Slots end below this offset (sparse assembled files stay far from file system limits).
constexpr std::uint64_t kMaxAssemblyBytes = 1ull << 40;

// The trailing dot in `prefix` keeps part 1 from matching "12.x.slot". Any etag counts.
bool hasSlotRecord(const fs::path &dir, int partNumber)
{
    const std::string prefix = std::to_string(partNumber) + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > kSlotSuffix.size()
            && name.compare(name.size() - kSlotSuffix.size(), kSlotSuffix.size(), kSlotSuffix) == 0)
            return true;
    }
    return false;
}

// Removes the other files of part `partNumber`: a re-sent part replaces the earlier one.
void removeOtherPartFiles(const fs::path &dir, int partNumber, const std::string &keep)
{
    // Called after the new file is in place, so one version of the part always exists. The dot in
    // `samePart` keeps part 1 from removing part 12's files.
    const std::string samePart = std::to_string(partNumber) + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other != keep && other.rfind(samePart, 0) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Where a listed part's bytes are: a file of its own or a range of the assembled file.
struct PartBytes
{
    // Either the part's own file, where offset stays 0, or the shared assembly file.
    fs::path file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool inSlot = false;
};

std::optional<PartBytes> findPart(const fs::path &dir, int partNumber, const std::string &etag)
{
    // A plain part file takes precedence over a slot record with the same etag.
    const fs::path file = dir / partFileName(partNumber, etag);
    PartBytes part;
    if (isRegularFile(file, &part.size)) {
        part.file = file;
        return part;
    }
    const auto record = readJsonFile(fs::path(file.string() + std::string(kSlotSuffix)));
    // The record must hold unsigned offset and size, and the assembly must be long enough to
    // contain that range; otherwise the part counts as not uploaded.
    if (!record || !(*record)["offset"].is_number_unsigned() || !(*record)["size"].is_number_unsigned())
        return std::nullopt;
    part.file = dir / kAssemblyName;
    part.offset = (*record)["offset"].get<std::uint64_t>();
    part.size = (*record)["size"].get<std::uint64_t>();
    part.inSlot = true;
    std::uint64_t assembled = 0;
    if (!isRegularFile(part.file, &assembled) || assembled < part.offset + part.size)
        return std::nullopt;
    return part;
}

} // namespace

// A reserved write window for one part inside the assembly file. It owns an open descriptor and
// the part's mark in Assembly::writing, and both are released when the last shared_ptr goes, which
// frees the part number for another reservation.
class ObjectStore::PartSlot : public BodySlot
{
public:
    PartSlot(ObjectStore &store, std::string uploadId, int partNumber, int fd, std::uint64_t offset)
        : m_store(store), m_uploadId(std::move(uploadId)), m_partNumber(partNumber), m_fd(fd), m_offset(offset)
    {
    }
    ~PartSlot() override
    {
        ::close(m_fd);
        // Clearing the mark lets a new reservation or completeUpload's in-place check proceed.
        m_store.releaseSlot(m_uploadId, m_partNumber);
    }
    PartSlot(const PartSlot &) = delete;
    PartSlot &operator=(const PartSlot &) = delete;
    int fd() const override { return m_fd; }
    std::uint64_t offset() const override { return m_offset; }
    bool isFor(const std::string &uploadId, int partNumber) const
    {
        return uploadId == m_uploadId && partNumber == m_partNumber;
    }

private:
    ObjectStore &m_store;
    std::string m_uploadId;
    int m_partNumber;
    int m_fd;
    std::uint64_t m_offset;
};

std::shared_ptr<BodySlot> ObjectStore::reservePartSlot(const std::string &uploadId, const std::string &key,
                                                       int partNumber, std::uint64_t length)
{
    // Returns nullptr instead of a slot for a bad part number or length, a completion in progress,
    // a part already being written or stored in a slot, or an assembly file that cannot be opened.
    const fs::path dir = uploadDir(uploadId);
    readUpload(dir, uploadId, key);
    if (partNumber < 1 || partNumber > kMaxPartNumber || length > kMaxAssemblyBytes)
        return nullptr;
    std::lock_guard lock(m_assemblyLock);
    Assembly &assembly = m_assemblies[uploadId];
    if (assembly.completing > 0 || assembly.writing.count(partNumber) > 0)
        return nullptr;
    // The first reservation fixes the stride: a stride file from earlier is reused, otherwise this
    // part's length is saved. Part n then starts at (n-1)*stride.
    if (!assembly.stride) {
        std::uint64_t stride = length;
        std::ifstream in(dir / kStrideName);
        // A missing or unparseable stride file falls back to this part's length.
        if (!(in >> stride)) {
            std::error_code ec;
            fs::remove(dir / kStrideName, ec);
            stride = length;
            writeFileAtomically(newTempPath(), dir / kStrideName, std::to_string(stride));
        }
        assembly.stride = stride;
    }
    const std::uint64_t stride = *assembly.stride;
    // For example, a stride of 8 MiB and part 3 give offset 16 MiB; a part longer than the stride
    // would run into the next slot, so it is refused.
    const std::uint64_t offset = static_cast<std::uint64_t>(partNumber - 1) * stride;
    // The limit is written as a subtraction so offset + stride is never computed. A part already
    // recorded in a slot is not rewritten, because its bytes back a stored range.
    if (length > stride || offset > kMaxAssemblyBytes - stride || hasSlotRecord(dir, partNumber))
        return nullptr; // does not fit, or would overwrite a stored part
    // No O_TRUNC: every slot shares this file, and opening it must not erase other parts' bytes.
    const int fd = ::open((dir / kAssemblyName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // Marked under the same lock as the checks above, so two requests for one part cannot both get
    // a slot.
    assembly.writing.insert(partNumber);
    return std::make_shared<PartSlot>(*this, uploadId, partNumber, fd, offset);
}

void ObjectStore::releaseSlot(const std::string &uploadId, int partNumber)
{
    std::lock_guard lock(m_assemblyLock);
    if (const auto it = m_assemblies.find(uploadId); it != m_assemblies.end())
        it->second.writing.erase(partNumber);
}

std::string ObjectStore::putPartInSlot(const std::string &uploadId, const std::string &key, int partNumber,
                                       const BodySlot &slot, std::uint64_t size, const std::string &md5Hex)
{
    // Only a PartSlot made for this same upload and part may be recorded; any other slot answers
    // 500.
    const auto *partSlot = dynamic_cast<const PartSlot *>(&slot);
    if (!partSlot || !partSlot->isFor(uploadId, partNumber))
        throw ObjectStoreError(500, "the part was received into another part's slot");
    const fs::path dir = uploadDir(uploadId);
    readUpload(dir, uploadId, key);
    const std::string name = partFileName(partNumber, md5Hex) + std::string(kSlotSuffix);
    // The record points at the slot's range. `size` is the received byte count, which may be below
    // the stride.
    const nlohmann::json record = {{"offset", slot.offset()}, {"size", size}};
    std::lock_guard lock(m_structure);
    std::error_code ec;
    // Checked under m_structure because completion and idle cleanup remove the folder under that
    // lock; a vanished upload answers 404.
    if (!fs::is_directory(dir, ec))
        throw ObjectStoreError(404, "no such multipart upload: " + uploadId);
    // The new record is written before other files of this part are removed, so a re-sent part
    // replaces the earlier one only once its record exists.
    writeFileAtomically(newTempPath(), dir / name, record.dump());
    removeOtherPartFiles(dir, partNumber, name);
    return md5Hex;
}

std::string ObjectStore::putPart(const std::string &uploadId, const std::string &key, int partNumber,
                                 const fs::path &source, std::uint64_t expectedSize, const std::string &knownMd5Hex)
{
    const fs::path dir = uploadDir(uploadId);
    readUpload(dir, uploadId, key);
    if (partNumber < 1 || partNumber > kMaxPartNumber)
        throw ObjectStoreError(400, "part number must be 1 to " + std::to_string(kMaxPartNumber));
    // Staging runs before the lock, so hashing or copying a large part does not hold up other
    // structure changes.
    const Staged staged = stage(source, expectedSize, knownMd5Hex);
    TempFile bytes(staged.path);
    const std::string name = partFileName(partNumber, staged.md5Hex);
    std::lock_guard lock(m_structure);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw ObjectStoreError(404, "no such multipart upload: " + uploadId);
    // The etag is part of the file name, so rename replaces the file of an identical re-sent part.
    fs::rename(staged.path, dir / name, ec);
    if (ec)
        throw ObjectStoreError(500, "cannot store part: " + ec.message());
    bytes.release();
    removeOtherPartFiles(dir, partNumber, name);
    return staged.md5Hex;
}

ObjectInfo ObjectStore::completeUpload(const std::string &uploadId, const std::string &key,
                                       const std::vector<MultipartPart> &parts)
{
    const fs::path dir = uploadDir(uploadId);
    const UploadState upload = readUpload(dir, uploadId, key);
    if (parts.empty())
        throw ObjectStoreError(400, "parts must not be empty");

    // From here on no part gets a slot, so nobody writes into the assembled file unseen.
    {
        std::lock_guard lock(m_assemblyLock);
        // A count rather than a flag, so concurrent completions of one upload each keep slots
        // blocked. CompletionEnd undoes the count on every exit, throws included.
        ++m_assemblies[uploadId].completing;
    }
    struct CompletionEnd
    {
        ObjectStore &store;
        const std::string &uploadId;
        ~CompletionEnd()
        {
            std::lock_guard lock(store.m_assemblyLock);
            if (const auto it = store.m_assemblies.find(uploadId); it != store.m_assemblies.end())
                --it->second.completing;
        }
    } completionEnd{*this, uploadId};

    std::vector<PartBytes> pieces;
    std::string joinedDigests;
    int previous = 0;
    bool inPlace = true;
    std::uint64_t total = 0;
    for (const MultipartPart &part : parts) {
        // previous starts at 0, so the first part must be at least 1; equal or falling numbers are
        // refused.
        if (part.partNumber <= previous)
            throw ObjectStoreError(400, "parts must be in ascending partNumber order without repeats");
        const std::string etag = normaliseEtag(part.etag);
        // An etag that is not 32 hex digits after normalising is treated as a part that was never
        // uploaded.
        const auto piece = isMd5Hex(etag) ? findPart(dir, part.partNumber, etag) : std::nullopt;
        if (!piece)
            throw ObjectStoreError(400, "part " + std::to_string(part.partNumber) + " with etag " + part.etag
                                            + " was not uploaded");
        // In place only if every part is a slot, the numbers run 1, 2, 3 without gaps, and each
        // part starts where the previous ended. With an 8 MiB stride, every part but the last must
        // therefore be exactly 8 MiB.
        inPlace = inPlace && piece->inSlot && part.partNumber == previous + 1 && piece->offset == total;
        previous = part.partNumber;
        total += piece->size;
        pieces.push_back(*piece);
        // Appends the 16 raw bytes of each part's MD5, decoded from pairs of hex digits, for the
        // multipart etag below.
        for (std::size_t i = 0; i < etag.size(); i += 2)
            joinedDigests.push_back(static_cast<char>(std::stoi(etag.substr(i, 2), nullptr, 16)));
    }
    {
        std::lock_guard lock(m_assemblyLock);
        const Assembly &assembly = m_assemblies[uploadId];
        // No slot may still be open and no other completion may be running, since either would
        // touch the assembly file that the in-place path renames away.
        inPlace = inPlace && assembly.writing.empty() && assembly.completing == 1;
    }

    Staged staged;
    staged.path = newTempPath();
    TempFile guard(staged.path);
    if (inPlace) {
        // The parts lie one after another from the start: the assembled file, cut after the last
        // part, is the object.
        const fs::path assembled = dir / kAssemblyName;
        // Cutting drops anything after the last part, such as bytes written into slots of higher
        // part numbers that are not listed.
        if (::truncate(assembled.c_str(), static_cast<off_t>(total)) != 0)
            ioFailure("cannot cut", assembled);
        std::error_code ec;
        fs::rename(assembled, staged.path, ec);
        if (ec)
            throw ObjectStoreError(500, "cannot take " + assembled.string() + ": " + ec.message());
    } else {
        // Otherwise the parts, whether their own files or ranges of the assembly, are copied one
        // after another into a new file.
        Fd out = openForWriting(staged.path);
        for (const PartBytes &piece : pieces) {
            Fd in = openForReading(piece.file);
            appendRange(in.get(), piece.offset, piece.size, piece.file, out.get(), staged.path);
        }
        if (out.closeChecked() != 0)
            ioFailure("cannot write", staged.path);
    }
    std::error_code ec;
    staged.size = fs::file_size(staged.path, ec);
    // A length other than the sum of the parts fails the completion as a server error.
    if (ec || staged.size != total)
        throw ObjectStoreError(500, "cannot read back " + staged.path.string());
    // The S3 convention for multipart objects: MD5 of the parts' MD5s, then "-" and the part count.
    Md5 md5;
    md5.update(joinedDigests.data(), joinedDigests.size());
    // For example, three parts give an etag ending in "-3".
    const std::string etag = md5.hexDigest() + "-" + std::to_string(parts.size());
    // Released here because commit's own TempFile takes over the file, and only one guard may own
    // it.
    guard.release();
    ObjectInfo info = commit(key, staged, etag, upload.contentType);

    {
        std::lock_guard lock(m_structure);
        // The upload folder, with leftover part files and any remaining assembly, is deleted only
        // after the object is stored; errors are ignored.
        fs::remove_all(dir, ec);
    }
    // Drops the bookkeeping only when no slot is writing and this is the only completion;
    // CompletionEnd then finds no entry, or decrements the one that remains.
    forgetAssembly(uploadId);
    return info;
}

void ObjectStore::forgetAssembly(const std::string &uploadId)
{
    std::lock_guard lock(m_assemblyLock);
    const auto it = m_assemblies.find(uploadId);
    if (it != m_assemblies.end() && it->second.writing.empty() && it->second.completing <= 1)
        m_assemblies.erase(it);
}

// The latest change inside an upload folder: the folder itself (parts renamed in) or any file.
static std::optional<fs::file_time_type> lastActivity(const fs::path &dir)
{
    std::error_code ec;
    std::optional<fs::file_time_type> latest;
    // Stat errors are skipped. If nothing could be read, the result is nullopt, and
    // removeUploadsIdleFor does not treat that as stale.
    const auto consider = [&latest](const fs::path &path) {
        std::error_code statError;
        const auto time = fs::last_write_time(path, statError);
        if (!statError && (!latest || time > *latest))
            latest = time;
    };
    // The folder's own time changes when entries are added or renamed in, so a new part counts as
    // activity even if its file is older.
    consider(dir);
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        consider(it->path());
    return latest;
}

std::size_t ObjectStore::removeUploadsIdleFor(std::chrono::seconds age)
{
    // Uses the file-time clock so the cutoff compares directly with last_write_time values.
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(m_multipart, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Activity is scanned without the lock; only the removals below hold m_structure, like
        // every other folder change.
        const auto latest = lastActivity(it->path());
        if (latest && *latest < cutoff)
            stale.push_back(it->path());
    }
    std::lock_guard lock(m_structure);
    std::size_t removed = 0;
    for (const fs::path &dir : stale) {
        std::error_code removeError;
        // remove_all returns the number of entries deleted; a folder counts only when it was
        // removed without error.
        if (fs::remove_all(dir, removeError) > 0 && !removeError)
            ++removed;
        // forgetAssembly keeps the entry while a slot is open or a completion runs, so those calls
        // still find their bookkeeping.
        forgetAssembly(dir.filename().string());
    }
    return removed;
}

} // namespace lc
