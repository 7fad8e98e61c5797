// /storage/v1 for the "avatars" bucket: upload, signed-URL creation and signed download.
// Objects live as files under <data dir>/avatars/<path>.

#include "app_context.h"
#include "auth_common.h"
#include "jwt.h"
#include "router.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace lc {

namespace {

namespace fs = std::filesystem;

// The only bucket parseObjectRef accepts, and also the folder name under the data directory.
const std::string kBucket = "avatars";
// Multipart bodies are read wholly into memory, so they are capped at 64 MiB.
constexpr std::uint64_t kMultipartLimit = 64ull * 1024 * 1024;
// Ten years in seconds (315,360,000); a larger expiresIn is clamped to this.
constexpr long long kMaxExpiresIn = 10ll * 365 * 24 * 3600;

// Storage's error shape: HTTP 400 for client errors, the logical status as a string.
struct StorageError
{
    // The logical status goes into the JSON body as a string, while httpStatus is the real HTTP
    // status. For example, noSuchKey sends statusCode "404" with HTTP 400.
    std::string statusCode;
    std::string error;
    std::string message;
    std::string code;
    int httpStatus = 400;
};

// "code" is left out of the body when it is empty.
HttpResponse storageErrorResponse(const StorageError &e)
{
    json body = {{"statusCode", e.statusCode}, {"error", e.error}, {"message", e.message}};
    if (!e.code.empty())
        body["code"] = e.code;
    return HttpResponse::json(e.httpStatus, body);
}

StorageError noSuchKey()
{
    return {"404", "not_found", "Object not found", "NoSuchKey"};
}

StorageError noSuchBucket()
{
    return {"404", "Bucket not found", "Bucket not found", "NoSuchBucket"};
}

StorageError invalidRequest(std::string message)
{
    return {"400", "invalid_request", std::move(message), "InvalidRequest"};
}

// A StorageError thrown anywhere in the handler becomes its JSON reply, and a filesystem error is
// logged and answered 500. Any other exception passes through to the caller.
Handler storageHandler(std::function<HttpResponse(HttpRequest &)> handler)
{
    return [handler = std::move(handler)](HttpRequest &request) -> HttpResponse {
        try {
            return handler(request);
        } catch (const StorageError &error) {
            return storageErrorResponse(error);
        } catch (const fs::filesystem_error &error) {
            std::cerr << "storage: " << request.method << ' ' << request.path << ": " << error.what() << '\n';
            return storageErrorResponse({"500", "internal", "Internal Server Error", "InternalError", 500});
        }
    };
}

// Object paths stay inside the bucket folder: no "..", ".", empty segments, leading "/",
// backslashes or NUL bytes.
bool isValidObjectPath(std::string_view path)
{
    // Paths over 1024 characters are refused.
    if (path.empty() || path.size() > 1024)
        return false;
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    // Walks the segments: "u1/a.png" passes, while "/a", "a/", "a//b" and "a/../b" each yield an
    // empty or dot segment and fail.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

struct ObjectRef
{
    std::string bucket;
    std::string path; // inside the bucket
    std::string key() const { return bucket + "/" + path; }
};

// "<bucket>/<path>" from the route's remainder, checked.
ObjectRef parseObjectRef(const std::string &rest)
{
    // Without a slash the path is empty and fails validation. The bucket is checked first, so a
    // wrong bucket answers NoSuchBucket even when the path is bad too.
    const std::size_t slash = rest.find('/');
    ObjectRef ref{rest.substr(0, slash), slash == std::string::npos ? std::string() : rest.substr(slash + 1)};
    if (ref.bucket != kBucket)
        throw noSuchBucket();
    if (!isValidObjectPath(ref.path))
        throw StorageError{"400", "InvalidKey", "Invalid key: " + ref.path, "InvalidKey"};
    return ref;
}

fs::path bucketDir(const AppContext &context)
{
    return context.options.dataDir / kBucket;
}

fs::path objectFile(const AppContext &context, const ObjectRef &ref)
{
    // Validation has ruled out a leading "/", so the join appends below bucketDir instead of
    // replacing it, as an absolute path would.
    return bucketDir(context) / fs::path(ref.path);
}

// The caller must be signed in (or the service role): anonymous keys may not touch avatars.
RequestAuth requireSignedIn(const HttpRequest &request, const AppContext &context)
{
    RequestAuth auth;
    try {
        // The message from authenticate's error body is kept when it is a string. Either way the
        // caller gets logical 403 (HTTP 400) with code InvalidJWT.
        auth = authenticate(request, context);
    } catch (const HttpError &error) {
        std::string message = "Invalid JWT";
        if (error.body.is_object() && error.body.contains("message") && error.body["message"].is_string())
            message = error.body["message"].get<std::string>();
        throw StorageError{"403", "Unauthorized", message, "InvalidJWT"};
    }
    if (auth.role != "authenticated" && auth.role != "service_role")
        throw StorageError{"403", "Unauthorized", "Access denied: sign in to use this bucket", "AccessDenied"};
    return auth;
}

// A signed-in user keeps to their own "<user id>/" folder; the service role may use any path.
bool mayUsePath(const RequestAuth &auth, const std::string &path)
{
    // With user id "u1": "u1/a.png" passes, "u1" fails because it must be longer than the prefix
    // plus the slash, and "u10/a.png" fails because index 2 is '0', not '/'. An empty id never
    // passes.
    if (auth.role == "service_role")
        return true;
    const std::string userId = auth.userId();
    return !userId.empty() && path.size() > userId.size() + 1 && path.compare(0, userId.size(), userId) == 0 &&
           path[userId.size()] == '/';
}

// Signed URLs get their own key, derived from the server secret, so a URL token can never pass
// as an API token and an API token never as a URL token.
Jwt urlSigner(const AppContext &context)
{
    // The signing key is the HMAC of a fixed label under the server secret, base64url-encoded.
    return Jwt(base64UrlEncode(hmacSha256(context.jwtSecret, "tavlo-localcloud storage url signing")));
}

std::string contentTypeFor(const std::string &path)
{
    // The extension is lowercased, so ".PNG" matches; unknown extensions get
    // application/octet-stream.
    const std::string ext = toLower(fs::path(path).extension().string());
    static const std::pair<const char *, const char *> types[] = {
        {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".avif", "image/avif"}, {".bmp", "image/bmp"},  {".heic", "image/heic"},
        {".heif", "image/heif"}, {".ico", "image/x-icon"},
    };
    for (const auto &[suffix, type] : types)
        if (ext == suffix)
            return type;
    return "application/octet-stream";
}

// --- create a signed URL -------------------------------------------------------------------

HttpResponse createSignedUrl(HttpRequest &request, const AppContext &context)
{
    // Checks run in this order: authentication, path syntax, ownership, body, then existence of
    // the file.
    const RequestAuth auth = requireSignedIn(request, context);
    const ObjectRef ref = parseObjectRef(request.routeRest);
    if (!mayUsePath(auth, ref.path))
        throw noSuchKey(); // as row-level security would: another user's object is not there for the caller
    json body;
    try {
        // An empty or whitespace-only body becomes {}, which then fails the expiresIn check below.
        body = auth::trim(request.body).empty() ? json::object() : json::parse(request.body);
    } catch (const json::parse_error &error) {
        throw invalidRequest(std::string("Body is not valid JSON: ") + error.what());
    }
    if (!body.is_object() || !body.contains("expiresIn"))
        throw invalidRequest("body must have required property 'expiresIn'");
    const json &expires = body["expiresIn"];
    long long expiresIn = 0;
    // An integer is taken as is, and a float in [1, 1e12) is truncated (3600.9 gives 3600). A
    // float such as 0.5 gets the "must be integer" error, while integers 0 or below get ">= 1".
    if (expires.is_number_integer())
        expiresIn = expires.get<long long>();
    else if (expires.is_number_float() && expires.get<double>() >= 1 && expires.get<double>() < 1e12)
        expiresIn = static_cast<long long>(expires.get<double>());
    else
        throw invalidRequest("body/expiresIn must be integer");
    if (expiresIn < 1)
        throw invalidRequest("body/expiresIn must be >= 1");
    expiresIn = std::min(expiresIn, kMaxExpiresIn);

    std::error_code ec;
    // The error_code overload makes a missing or unreadable file answer NoSuchKey instead of
    // throwing.
    if (!fs::is_regular_file(objectFile(context, ref), ec))
        throw noSuchKey();

    const long long now = auth::nowSeconds();
    // With now 1000 and expiresIn 60 the claims are url "avatars/<path>", iat 1000, exp 1060. The
    // returned URL is relative, "/object/sign/avatars/<path>?token=…".
    const std::string token = urlSigner(context).sign({{"url", ref.key()}, {"iat", now}, {"exp", now + expiresIn}});
    return HttpResponse::json(200, {{"signedURL", "/object/sign/" + ref.key() + "?token=" + token}});
}

// --- fetch through a signed URL ------------------------------------------------------------

struct ByteRange
{
    std::uint64_t offset;
    std::uint64_t length;
};

// One "bytes=a-b" range; nullopt for no (or an unsupported) Range header. Throws 416 data via
// the bool when it cannot be satisfied.
std::optional<ByteRange> parseRange(const std::string &header, std::uint64_t size, bool &unsatisfiable)
{
    // For size 1000: "bytes=0-499" gives {0,500}, "bytes=-200" gives {800,200}, "bytes=900-" gives
    // {900,100}, and "bytes=500-2000" is clamped to {500,500}. "bytes=1000-" is unsatisfiable, and
    // "bytes=5-3" or any comma list gives nullopt, which serves the whole file.
    unsatisfiable = false;
    const std::string value = auth::trim(header);
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos)
        return std::nullopt;
    const std::string bounds = value.substr(6);
    const std::size_t dash = bounds.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string first = bounds.substr(0, dash);
    const std::string last = bounds.substr(dash + 1);
    const auto digits = [](const std::string &s) {
        // At most 18 digits, so stoull cannot overflow 64 bits.
        return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (first.empty()) {
        if (!digits(last))
            return std::nullopt;
        const std::uint64_t suffix = std::stoull(last);
        // A zero-length suffix, or any suffix on an empty file, cannot be served.
        if (suffix == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        const std::uint64_t length = std::min(suffix, size);
        return ByteRange{size - length, length};
    }
    if (!digits(first) || (!last.empty() && !digits(last)))
        return std::nullopt;
    const std::uint64_t start = std::stoull(first);
    // On an empty file size - 1 wraps, but start >= 0 = size trips the check below before end is
    // used.
    std::uint64_t end = last.empty() ? size - 1 : std::stoull(last);
    if (!last.empty() && end < start)
        return std::nullopt;
    if (start >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    end = std::min(end, size - 1);
    return ByteRange{start, end - start + 1};
}

HttpResponse fetchSigned(HttpRequest &request, const AppContext &context)
{
    const auto token = request.queryValue("token");
    if (!token || token->empty())
        throw invalidRequest("querystring must have required property 'token'");
    std::string error;
    // Only the verifier's error text separates an expired token from every other failure.
    const auto claims = urlSigner(context).verify(*token, &error);
    if (!claims) {
        if (toLower(error).find("expired") != std::string::npos)
            throw StorageError{"400", "ExpiredToken", "The provided token has expired.", "ExpiredToken"};
        throw StorageError{"400", "InvalidJWT", "invalid signature", "InvalidJWT"};
    }
    // The path is parsed only after the token verifies. The url claim must equal "avatars/<path>"
    // exactly, so a token signed for one object cannot fetch another.
    const ObjectRef ref = parseObjectRef(request.routeRest);
    const auto url = claims->find("url");
    if (url == claims->end() || !url->is_string() || url->get<std::string>() != ref.key())
        throw StorageError{"400", "InvalidSignature", "Invalid signature", "InvalidSignature"};
    const auto exp = claims->find("exp");
    // exp must be an integer because it becomes the Expires header below.
    if (exp == claims->end() || !exp->is_number_integer())
        throw StorageError{"400", "InvalidJWT", "invalid signature", "InvalidJWT"};

    const fs::path file = objectFile(context, ref);
    struct stat info{};
    // stat is used instead of std::filesystem to get the nanosecond modification time for the
    // ETag.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw noSuchKey();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const long long modified = static_cast<long long>(info.st_mtime);
    std::ostringstream etag;
    // std::hex stays in effect, so every number is hex: size 255, mtime 16 s and 10 ns give
    // "ff-10-a" in quotes.
    etag << '"' << std::hex << size << '-' << info.st_mtim.tv_sec << '-' << info.st_mtim.tv_nsec << '"';

    HttpResponse response;
    response.setHeader("Content-Type", contentTypeFor(ref.path));
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("ETag", etag.str());
    response.setHeader("Last-Modified", auth::httpDate(modified));
    response.setHeader("Cache-Control", "max-age=3600");
    // Expires is the token's own exp, so caches drop the copy when the URL stops working.
    response.setHeader("Expires", auth::httpDate(exp->get<long long>()));
    // "?download" with no value asks only for an attachment, while a value also names the file in
    // both the plain and the UTF-8 form.
    if (const auto download = request.queryValue("download")) {
        if (download->empty())
            response.setHeader("Content-Disposition", "attachment;");
        else
            response.setHeader("Content-Disposition", "attachment; filename=" + percentEncode(*download)
                                                          + "; filename*=UTF-8''" + percentEncode(*download));
    }
    // Only an exact match with the single current ETag gives 304, which keeps the headers but
    // sends no file.
    if (const std::string *ifNoneMatch = request.header("if-none-match"); ifNoneMatch && *ifNoneMatch == etag.str()) {
        response.status = 304;
        return response;
    }
    // A Range header that does not parse is ignored, and the whole file goes out with 200.
    ByteRange range{0, size};
    response.status = 200;
    if (const std::string *rangeHeader = request.header("range")) {
        bool unsatisfiable = false;
        if (const auto parsed = parseRange(*rangeHeader, size, unsatisfiable)) {
            range = *parsed;
            response.status = 206;
            // E.g. offset 800, length 200 of 1000 gives "bytes 800-999/1000".
            response.setHeader("Content-Range", "bytes " + std::to_string(range.offset) + "-"
                                                    + std::to_string(range.offset + range.length - 1) + "/"
                                                    + std::to_string(size));
        } else if (unsatisfiable) {
            // A new response, so none of the headers set above go out with 416.
            HttpResponse refused = HttpResponse::empty(416);
            refused.setHeader("Content-Range", "bytes */" + std::to_string(size));
            return refused;
        }
    }
    // The file is not read here; only its path and byte range go into the response.
    response.file = HttpResponse::FileRange{file.string(), range.offset, range.length};
    return response;
}

// --- upload --------------------------------------------------------------------------------

// The file part of a multipart/form-data body (storage-js sends Blobs that way).
std::string multipartFile(const HttpRequest &request, const std::string &contentType)
{
    // The search runs on a lowercased copy, but the boundary is cut from the original at the same
    // offset, so its case is kept. "multipart/form-data; boundary=\"Ab\"; x=1" gives Ab.
    const std::size_t at = toLower(contentType).find("boundary=");
    if (at == std::string::npos)
        throw invalidRequest("multipart body without boundary");
    std::string boundary = contentType.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = auth::trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty())
        throw invalidRequest("multipart body without boundary");
    // Checked before the body file is read into memory.
    if (request.bodySize > kMultipartLimit)
        throw StorageError{"413", "Payload too large", "The object exceeded the maximum allowed size",
                           "EntityTooLarge"};
    std::ifstream in(request.bodyFile, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const std::string delimiter = "--" + boundary;
    std::size_t pos = body.find(delimiter);
    std::optional<std::string> unnamed;
    // After each delimiter, "--" ends the body, and the part's headers run to the blank line. Its
    // content runs to CRLF plus the next delimiter. The first part with a filename wins outright,
    // and otherwise the last part named "" is used.
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0)
            break;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos)
            break;
        const std::string headers = toLower(body.substr(pos, headersEnd - pos));
        const std::size_t contentStart = headersEnd + 4;
        const std::size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            break;
        std::string content = body.substr(contentStart, next - contentStart);
        if (headers.find("filename=") != std::string::npos)
            return content;
        if (headers.find("name=\"\"") != std::string::npos)
            unnamed = std::move(content);
        // Skips the CRLF so pos lands on the next delimiter.
        pos = next + 2;
    }
    if (unnamed)
        return *unnamed;
    throw invalidRequest("multipart body has no file part");
}

HttpResponse upload(HttpRequest &request, const AppContext &context, bool update)
{
    const RequestAuth auth = requireSignedIn(request, context);
    const ObjectRef ref = parseObjectRef(request.routeRest);
    if (!mayUsePath(auth, ref.path))
        throw StorageError{"403", "Unauthorized", "new row violates row-level security policy", "AccessDenied"};
    const fs::path target = objectFile(context, ref);
    // PUT (update) always overwrites; POST overwrites only with "x-upsert: true".
    const bool upsert = update || toLower(request.headerOr("x-upsert")) == "true";

    std::error_code ec;
    const bool exists = fs::exists(target, ec);
    // PUT on a missing object answers NoSuchKey, POST on an existing one without upsert answers
    // 409, and an existing directory at the path is an invalid key.
    if (update && !exists)
        throw noSuchKey();
    if (exists && !upsert)
        throw StorageError{"409", "Duplicate", "The resource already exists", "KeyAlreadyExists"};
    if (exists && !fs::is_regular_file(target, ec))
        throw StorageError{"400", "InvalidKey", "Invalid key: " + ref.path, "InvalidKey"};

    try {
        fs::create_directories(target.parent_path());
    } catch (const fs::filesystem_error &) {
        // A parent "folder" is an object already.
        throw StorageError{"400", "InvalidKey", "Invalid key: " + ref.path, "InvalidKey"};
    }
    // Written beside the target and renamed, so a reader never sees half a file.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + randomToken(6) + ".part");
    const std::string contentType = request.headerOr("content-type");
    try {
        // The body comes from one of three places: a multipart body, parsed in memory; the spooled
        // body file, copied as is; or the in-memory body when no file was spooled.
        if (toLower(contentType).rfind("multipart/form-data", 0) == 0) {
            const std::string content = multipartFile(request, contentType);
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.close();
            if (!out)
                throw fs::filesystem_error("write failed", temporary, std::make_error_code(std::errc::io_error));
        } else if (!request.bodyFile.empty()) {
            fs::copy_file(request.bodyFile, temporary, fs::copy_options::overwrite_existing);
        } else {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
            out.close();
            if (!out)
                throw fs::filesystem_error("write failed", temporary, std::make_error_code(std::errc::io_error));
        }
        // rename replaces an existing target in one step, which is what makes an upsert atomic for
        // readers.
        fs::rename(temporary, target);
    } catch (...) {
        // The error_code overload keeps cleanup from throwing over the original exception, which
        // is rethrown.
        fs::remove(temporary, ec);
        throw;
    }
    // Random hex laid out 8-4-4-4-12 with a "4" version digit and an "a" variant digit; hex
    // characters 12 and 16 are skipped.
    const std::string hex = sha256Hex(randomToken(16));
    const std::string id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a"
                           + hex.substr(17, 3) + "-" + hex.substr(20, 12);
    return HttpResponse::json(200, {{"Key", ref.key()}, {"Id", id}});
}

} // namespace

void registerStorageRoutes(Router &router, AppContext &context)
{
    // The lambdas capture a pointer, so the context must outlive the router. The upload routes use
    // BodyMode::File, which is why upload reads request.bodyFile and request.bodySize.
    const AppContext *ctx = &context;
    router.add("POST", "/storage/v1/object/sign/*",
               storageHandler([ctx](HttpRequest &r) { return createSignedUrl(r, *ctx); }));
    router.add("GET", "/storage/v1/object/sign/*",
               storageHandler([ctx](HttpRequest &r) { return fetchSigned(r, *ctx); }));
    router.add("POST", "/storage/v1/object/*", storageHandler([ctx](HttpRequest &r) { return upload(r, *ctx, false); }),
               BodyMode::File);
    router.add("PUT", "/storage/v1/object/*", storageHandler([ctx](HttpRequest &r) { return upload(r, *ctx, true); }),
               BodyMode::File);
}

} // namespace lc
