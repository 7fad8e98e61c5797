// The storage worker (/worker/*): presigned and proxied uploads, multipart uploads, downloads with
// Range, deletion and listing over the object store on disk.

#include "app_context.h"
#include "jwt.h"
#include "multipart_janitor.h"
#include "router.h"
#include "worker_object_store.h"
#include "worker_range.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>

namespace lc {
namespace {

// Presigned URLs last an hour unless "expiresIn" asks otherwise, and never more than seven days.
constexpr std::int64_t kDefaultExpiresIn = 3600;
constexpr std::int64_t kMaxExpiresIn = 7 * 24 * 3600;
// Listing pages hold at most this many keys, whatever "limit" asks.
constexpr std::size_t kMaxListLimit = 1000;
// Path form of media requests: keyFromRawPath requires it, and playlist redirects point into it.
constexpr const char *kMediaPathPrefix = "/worker/media/";

// Throws the JSON error reply the router sends with `status`; callers rely on it never returning.
[[noreturn]] void fail(int status, const std::string &message)
{
    throw HttpError{status, json{{"ok", false}, {"error", message}}};
}

// Object storage answers presigned requests in S3's XML error shape.
HttpResponse s3Error(int status, const std::string &code, const std::string &message)
{
    // Only <, > and & in the message are escaped; the code is inserted as given, so callers pass
    // fixed codes.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>";
    for (const char c : message) {
        switch (c) {
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '&': xml += "&amp;"; break;
        default: xml += c;
        }
    }
    xml += "</Message></Error>";
    return HttpResponse::text(status, xml, "application/xml");
}

// The whole text must be decimal digits: signs, spaces, trailing characters and values beyond 64
// bits give nullopt, e.g. "12a" or "+5".
std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string trimmed(std::string_view text)
{
    // Strips spaces, tabs, CR and LF at both ends; all-blank text becomes empty.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// JSON only when declared as such: a web page can send text/plain without asking the server
// first (a CORS "simple" request), but not application/json.
json parseJsonObject(const HttpRequest &request)
{
    const std::string type = toLower(request.headerOr("content-type"));
    // Parameters after ";" are ignored and the type is compared lowercased, so "application/json;
    // charset=utf-8" passes.
    if (trimmed(std::string_view(type).substr(0, type.find(';'))) != "application/json")
        fail(415, "Content-Type must be application/json");
    // Parses without exceptions; malformed JSON and non-object values such as arrays both get 400.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        fail(400, "the body must be a JSON object");
    return body;
}

std::string validKey(const std::string &key)
{
    // Returns the key unchanged when objectKeyProblem finds nothing, else answers 400 with that
    // problem.
    if (auto problem = objectKeyProblem(key))
        fail(400, *problem);
    return key;
}

std::string keyField(const json &body)
{
    const auto it = body.find("key");
    if (it == body.end() || !it->is_string())
        fail(400, "\"key\" must be a text");
    return validKey(it->get<std::string>());
}

std::string signUpload(const std::string &secret, const std::string &key, const std::string &expires)
{
    // The signature covers key and expiry joined by a newline, keyed with the server's JWT secret,
    // so changing either invalidates the URL.
    return base64UrlEncode(hmacSha256(secret, key + "\n" + expires));
}

struct SignatureCheck
{
    bool ok = false;
    std::string code;    // S3 error code when refused
    std::string message; // why it was refused
};

SignatureCheck checkSignature(const AppContext &context, const std::string &key, const std::optional<std::string> &expires,
                              const std::optional<std::string> &sig)
{
    // Missing and empty parameters are both treated as unsigned.
    if (!expires || !sig || expires->empty() || sig->empty())
        return {false, "AccessDenied", "the URL is not signed"};
    const std::string expected = signUpload(context.jwtSecret, key, *expires);
    // Lengths are compared first because CRYPTO_memcmp needs equal sizes; the comparison itself
    // takes the same time wherever the bytes differ.
    if (expected.size() != sig->size() || CRYPTO_memcmp(expected.data(), sig->data(), expected.size()) != 0)
        return {false, "SignatureDoesNotMatch", "the signature does not match"};
    // The expiry is read only once the signature proves it was issued here; text that is not a
    // number counts as expired.
    const auto expiresAt = parseDecimal(*expires);
    if (!expiresAt || static_cast<std::int64_t>(*expiresAt) < static_cast<std::int64_t>(std::time(nullptr)))
        return {false, "AccessDenied", "Request has expired"};
    return {true, {}, {}};
}

// The byte count the client announced; nullopt when it sent none.
std::optional<std::uint64_t> declaredLength(const HttpRequest &request)
{
    const std::string *header = request.header("content-length");
    if (!header)
        return std::nullopt;
    // An unreadable content-length gives nullopt just like a missing one, so callers answer 411
    // for both.
    return parseDecimal(trimmed(*header));
}

std::string uploadContentType(const HttpRequest &request, const std::string &key)
{
    const std::string type = trimmed(request.headerOr("content-type"));
    // A blank content-type falls back to the type guessed from the key's extension.
    return type.empty() ? contentTypeForKey(key) : type;
}

json storedReply(const ObjectInfo &info)
{
    return json{{"ok", true}, {"key", info.key}, {"size", info.size}, {"etag", info.etag}};
}

// The worker carries no credentials, so a web page in the user's browser must not reach it: a
// request that names an origin is served only for the server's own pages and --cors-origin.
void checkOrigin(const HttpRequest &request, const AppContext &context)
{
    const std::string *origin = request.header("origin");
    // Requests with no origin header, as non-browser clients send them, pass, and so does the
    // server's own base URL; any other origin needs an exact match in the list.
    if (!origin || *origin == context.baseUrl)
        return;
    const auto &allowed = context.options.corsOrigins;
    if (std::find(allowed.begin(), allowed.end(), *origin) == allowed.end())
        fail(403, "requests from web pages of " + *origin + " are not accepted");
}

template <typename Body>
Handler guarded(const AppContext &context, Body body)
{
    // The handler captures `context` by reference, so it has to outlive the router. The origin
    // check runs before the body; store errors keep their status and filesystem errors become 500,
    // both as JSON replies, while other exceptions pass through.
    return [&context, body](HttpRequest &request) -> HttpResponse {
        checkOrigin(request, context);
        try {
            return body(request);
        } catch (const ObjectStoreError &error) {
            fail(error.status, error.what());
        } catch (const std::filesystem::filesystem_error &error) {
            fail(500, error.what());
        }
    };
}

struct Worker
{
    // The store is rooted at the configured objects directory, and one Worker serves every route.
    explicit Worker(AppContext &context) : context(context), store(context.objectsDir) {}

    AppContext &context;
    ObjectStore store;

    HttpResponse presignPut(HttpRequest &request)
    {
        const json body = parseJsonObject(request);
        const std::string key = keyField(body);
        std::int64_t expiresIn = kDefaultExpiresIn;
        // A null "expiresIn" means the default; any other value must be an integer from 1 to seven
        // days.
        if (const auto it = body.find("expiresIn"); it != body.end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxExpiresIn)
                fail(400, "\"expiresIn\" must be a whole number of seconds from 1 to " + std::to_string(kMaxExpiresIn));
            expiresIn = it->get<std::int64_t>();
        }
        // `expires` is absolute Unix seconds as decimal text, e.g. now 1000 plus 3600 gives
        // "4600". The same text is signed and put in the URL, so checkSignature sees exactly what
        // was signed.
        const std::string expires = std::to_string(static_cast<std::int64_t>(std::time(nullptr)) + expiresIn);
        // The key is percent-encoded; the base64url signature needs no encoding.
        const std::string putUrl = context.workerUrl + "/object?key=" + percentEncode(key) + "&expires=" + expires
                                   + "&sig=" + signUpload(context.jwtSecret, key, expires);
        return HttpResponse::json(200, json{{"ok", true}, {"putUrl", putUrl}, {"key", key}, {"expiresAt", std::stoll(expires)}});
    }

    // PUT to a presigned URL, as object storage would take it.
    HttpResponse signedPut(HttpRequest &request)
    {
        // Every refusal here is returned as an S3-shaped XML reply rather than thrown, checked in
        // this order: key, signature, payload header, length.
        const std::string key = request.queryValue("key").value_or("");
        if (auto problem = objectKeyProblem(key))
            return s3Error(400, "InvalidArgument", *problem);
        const SignatureCheck check = checkSignature(context, key, request.queryValue("expires"), request.queryValue("sig"));
        if (!check.ok)
            return s3Error(403, check.code, check.message);
        // Only unsigned payloads are accepted; the body is not checked against any content hash.
        if (request.headerOr("x-amz-content-sha256") != "UNSIGNED-PAYLOAD")
            return s3Error(400, "InvalidRequest", "x-amz-content-sha256 must be UNSIGNED-PAYLOAD");
        const auto length = declaredLength(request);
        if (!length)
            return s3Error(411, "MissingContentLength", "content-length is required");
        // request.bodySize counts the bytes actually received, so a short or long body is refused
        // before the store is touched.
        if (*length != request.bodySize)
            return s3Error(400, "IncompleteBody", "the body does not hold content-length bytes");
        try {
            // The body file and the MD5 computed while it arrived go to the store, which checks
            // the size again itself.
            const ObjectInfo info = store.putFromFile(key, request.bodyFile, *length, uploadContentType(request, key), request.bodyMd5Hex);
            HttpResponse response = HttpResponse::empty(200);
            response.setHeader("etag", "\"" + info.etag + "\"");
            return response;
        } catch (const ObjectStoreError &error) {
            // Store refusals with status 400 are reported as IncompleteBody and every other status
            // as InternalError. Filesystem errors escape to guarded and get its JSON reply
            // instead.
            return s3Error(error.status, error.status == 400 ? "IncompleteBody" : "InternalError", error.what());
        }
    }

    // Stores the body for a presigned URL of this worker; it never forwards anywhere.
    HttpResponse proxyPut(HttpRequest &request)
    {
        const std::string key = validKey(request.headerOr("x-tavlo-key"));
        const std::string target = request.headerOr("x-tavlo-target");
        const std::string ownPrefix = context.workerUrl + "/object?";
        // The target must begin with this worker's own "/object?" URL and carry no fragment, so
        // only query text is left to parse.
        if (target.rfind(ownPrefix, 0) != 0 || target.find('#') != std::string::npos)
            fail(400, "x-tavlo-target must be a presigned URL of this worker (" + ownPrefix + "...)");
        std::map<std::string, std::string> params;
        std::string_view query = std::string_view(target).substr(ownPrefix.size());
        // Splits "name=value" pairs at "&" by hand; a pair without "=" gets an empty value.
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            const std::size_t eq = pair.find('=');
            const std::string name = percentDecode(pair.substr(0, eq), true);
            const std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            // Only key, expires and sig may appear, each once; emplace returning false marks a
            // repeat such as "sig=a&sig=b".
            if ((name != "key" && name != "expires" && name != "sig") || !params.emplace(name, value).second)
                fail(400, "x-tavlo-target has unexpected query parameters");
        }
        // operator[] inserts empty text for an absent parameter, so a missing key fails this
        // match, and a missing expires or sig is refused as unsigned.
        if (params["key"] != key)
            fail(400, "x-tavlo-target was signed for another key than x-tavlo-key");
        const SignatureCheck check = checkSignature(context, key, params["expires"], params["sig"]);
        if (!check.ok)
            fail(403, "x-tavlo-target refused: " + check.message);
        const auto length = declaredLength(request);
        if (!length)
            fail(411, "content-length is required");
        if (*length != request.bodySize)
            fail(400, "the body does not hold content-length bytes");
        // Replies in JSON like the other worker routes, not in XML.
        return HttpResponse::json(200, storedReply(store.putFromFile(key, request.bodyFile, *length, uploadContentType(request, key), request.bodyMd5Hex)));
    }

    HttpResponse multipartCreate(HttpRequest &request)
    {
        const json body = parseJsonObject(request);
        const std::string key = keyField(body);
        std::string contentType = contentTypeForKey(key);
        // A "contentType" that is blank after trimming is ignored in favour of the type guessed
        // from the key.
        if (const auto it = body.find("contentType"); it != body.end() && it->is_string() && !trimmed(it->get<std::string>()).empty())
            contentType = trimmed(it->get<std::string>());
        const std::string uploadId = store.createUpload(key, contentType);
        return HttpResponse::json(200, json{{"ok", true}, {"uploadId", uploadId}, {"key", key}});
    }

    struct PartTarget
    {
        std::string key;
        std::string uploadId;
        int partNumber = 0;
    };

    static PartTarget partTarget(const HttpRequest &request)
    {
        // The upload id is taken trimmed from the header; whether it exists is left to the store.
        PartTarget target{validKey(request.headerOr("x-tavlo-key")), trimmed(request.headerOr("x-tavlo-uploadid")), 0};
        const auto partNumber = parseDecimal(trimmed(request.headerOr("x-tavlo-partnumber")));
        // A missing or non-numeric part number fails parseDecimal and gets the same 400 as one
        // outside 1..10000; the range makes the int cast exact.
        if (!partNumber || *partNumber < 1 || *partNumber > ObjectStore::kMaxPartNumber)
            fail(400, "x-tavlo-partnumber must be a number from 1 to " + std::to_string(ObjectStore::kMaxPartNumber));
        target.partNumber = static_cast<int>(*partNumber);
        return target;
    }

    // A part goes straight into its place in the object being assembled when it can.
    std::shared_ptr<BodySlot> placePart(const HttpRequest &request, std::uint64_t length)
    {
        // This runs as the upload-part route's body-placement callback with the announced length,
        // not wrapped by guarded, so it repeats the origin check; a null slot sends the body to a
        // file.
        checkOrigin(request, context);
        const PartTarget target = partTarget(request);
        return store.reservePartSlot(target.uploadId, target.key, target.partNumber, length);
    }

    HttpResponse multipartUploadPart(HttpRequest &request)
    {
        const PartTarget target = partTarget(request);
        const auto length = declaredLength(request);
        if (!length)
            fail(411, "content-length is required");
        if (*length != request.bodySize)
            fail(400, "the body does not hold content-length bytes");
        // A body received into a reserved slot is recorded where it lies; otherwise the part is
        // staged from its own body file.
        const std::string etag = request.bodySlot
            ? store.putPartInSlot(target.uploadId, target.key, target.partNumber, *request.bodySlot, *length, request.bodyMd5Hex)
            : store.putPart(target.uploadId, target.key, target.partNumber, request.bodyFile, *length, request.bodyMd5Hex);
        return HttpResponse::json(200, json{{"ok", true}, {"etag", etag}, {"partNumber", target.partNumber}});
    }

    HttpResponse multipartComplete(HttpRequest &request)
    {
        const json body = parseJsonObject(request);
        const std::string key = keyField(body);
        const auto uploadId = body.find("uploadId");
        if (uploadId == body.end() || !uploadId->is_string())
            fail(400, "\"uploadId\" must be a text");
        const auto partsField = body.find("parts");
        if (partsField == body.end() || !partsField->is_array())
            fail(400, "\"parts\" must be a list");
        std::vector<MultipartPart> parts;
        // Each entry is validated here, while order and etag matching are left to completeUpload;
        // an empty list passes this loop.
        for (const json &part : *partsField) {
            if (!part.is_object() || !part.contains("partNumber") || !part["partNumber"].is_number_integer()
                || !part.contains("etag") || !part["etag"].is_string())
                fail(400, "each part must hold an integer \"partNumber\" and a text \"etag\"");
            const std::int64_t number = part["partNumber"].get<std::int64_t>();
            // The range is checked on the 64-bit value before narrowing, so large numbers cannot
            // wrap into it.
            if (number < 1 || number > ObjectStore::kMaxPartNumber)
                fail(400, "partNumber " + std::to_string(number) + " is out of range");
            parts.push_back({static_cast<int>(number), trimmed(part["etag"].get<std::string>())});
        }
        // The upload id and the etags are trimmed before the store compares them.
        const ObjectInfo info = store.completeUpload(trimmed(uploadId->get<std::string>()), key, parts);
        return HttpResponse::json(200, storedReply(info));
    }

    HttpResponse complete(HttpRequest &request)
    {
        const std::string key = keyField(parseJsonObject(request));
        // Reports an existing object's size and etag, or 404 when the key has no object.
        const auto info = store.stat(key);
        if (!info)
            fail(404, "object not found: " + key);
        return HttpResponse::json(200, storedReply(*info));
    }

    HttpResponse media(HttpRequest &request)
    {
        const auto key = request.queryValue("key");
        if (!key)
            fail(400, "query parameter \"key\" is required");
        // The returned key is discarded; the call only refuses invalid keys with 400.
        validKey(*key);
        // A playlist names its variants and segments relative to its own address, which only works
        // when the key sits in the path: send players to the path form of the same object.
        if (isPlaylistKey(*key)) {
            // Checked before redirecting, so a missing playlist gets 404 rather than a redirect to
            // a 404.
            if (!store.stat(*key))
                fail(404, "object not found: " + *key);
            HttpResponse response = HttpResponse::empty(307);
            // 307 keeps the method, so a HEAD stays a HEAD; no-store keeps the redirect out of
            // caches.
            response.setHeader("location", kMediaPathPrefix + pathFormOf(*key));
            response.setHeader("cache-control", "no-store");
            return response;
        }
        return serveObject(request, *key);
    }

    // GET/HEAD /media/<segments>: the key in the path, each segment percent-encoded on its own.
    HttpResponse mediaByPath(HttpRequest &request)
    {
        return serveObject(request, keyFromRawPath(request.target));
    }

    static bool isPlaylistKey(const std::string &key)
    {
        // Case-insensitive: "index.m3u8" and "INDEX.M3U8" both count.
        const std::string lower = toLower(key);
        return lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".m3u8") == 0;
    }

    static std::string pathFormOf(const std::string &key)
    {
        std::string path;
        std::size_t start = 0;
        // Encodes each segment between slashes on its own and keeps the slashes, so
        // "v/1/index.m3u8" becomes three encoded segments joined by "/"; a trailing slash leaves
        // an empty last segment.
        while (true) {
            const std::size_t slash = key.find('/', start);
            path += percentEncode(std::string_view(key).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos)
                return path;
            path += '/';
            start = slash + 1;
        }
    }

    // The key is read from the request target as sent, segment by segment: the decoded path cannot
    // tell "a%2Fb" (one segment holding a slash) from "a/b".
    static std::string keyFromRawPath(std::string_view target)
    {
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            const std::size_t slash = target.find('/', target.find("//") + 2);
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
        // The query is dropped before the prefix check.
        target = target.substr(0, target.find('?'));
        if (target.rfind(kMediaPathPrefix, 0) != 0)
            fail(400, "the media path must start with " + std::string(kMediaPathPrefix));
        std::string_view rest = target.substr(std::string_view(kMediaPathPrefix).size());
        std::string key;
        while (true) {
            const std::size_t slash = rest.find('/');
            // Each segment is decoded on its own: "a%2Fb" decodes to text holding "/" and is
            // refused, while "a/b" yields the key "a/b".
            const std::string segment = percentDecode(rest.substr(0, slash), false);
            if (segment.find('/') != std::string::npos)
                fail(400, "a key segment must not hold an encoded \"/\"");
            key += segment;
            if (slash == std::string_view::npos)
                break;
            key += '/';
            rest = rest.substr(slash + 1);
        }
        // Empty segments are kept, so "x//y" stays "x//y" until validKey judges it.
        return validKey(key);
    }

    HttpResponse serveObject(const HttpRequest &request, const std::string &key)
    {
        const auto info = store.stat(key);
        if (!info)
            fail(404, "object not found: " + key);

        HttpResponse response = HttpResponse::empty(200);
        // The content type comes from the key's extension, not from the type stored at upload.
        response.setHeader("content-type", contentTypeForKey(key));
        response.setHeader("accept-ranges", "bytes");
        // No etag header is sent when the sidecar is missing or stale.
        if (!info->etag.empty())
            response.setHeader("etag", "\"" + info->etag + "\"");
        // E.g. size 1000 with "bytes=-100" gives 206, content-range "bytes 900-999/1000", offset
        // 900 and length 100.
        const ByteRange range = parseByteRange(request.headerOr("range"), info->size);
        // A 416 reply names the full size in content-range and carries no file.
        if (range.kind == ByteRange::Kind::Unsatisfiable) {
            response.status = 416;
            response.setHeader("content-range", "bytes */" + std::to_string(info->size));
            return response;
        }
        std::uint64_t offset = 0;
        std::uint64_t length = info->size;
        if (range.kind == ByteRange::Kind::Partial) {
            response.status = 206;
            offset = range.first;
            length = range.last - range.first + 1;
            response.setHeader("content-range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last)
                                                    + "/" + std::to_string(info->size));
        }
        // The body is sent from the object's file, with offset and length covering either the
        // range or the whole object.
        response.file = HttpResponse::FileRange{info->path.string(), offset, length};
        return response;
    }

    json deleteKeys(const json &keys, const std::string &requiredPrefix)
    {
        json deleted = json::array();
        json failed = json::array();
        std::size_t missing = 0;
        // Keys are handled one at a time, and a bad one never stops the rest; the reply is 200
        // with results for each key.
        for (const json &item : keys) {
            if (!item.is_string()) {
                failed.push_back({{"key", item}, {"error", "a key must be a text"}});
                continue;
            }
            const std::string key = item.get<std::string>();
            if (auto problem = objectKeyProblem(key)) {
                failed.push_back({{"key", key}, {"error", *problem}});
                continue;
            }
            // The key must be strictly longer than the prefix, so the prefix itself is refused;
            // with the empty prefix any valid key passes.
            if (key.size() <= requiredPrefix.size() || key.rfind(requiredPrefix, 0) != 0) {
                failed.push_back({{"key", key}, {"error", "only keys under " + requiredPrefix + " may be deleted here"}});
                continue;
            }
            try {
                // A key with no object still counts as deleted, and is also tallied in notFound.
                if (!store.remove(key))
                    ++missing; // already absent: the caller's goal holds
                deleted.push_back(key);
            } catch (const ObjectStoreError &error) {
                failed.push_back({{"key", key}, {"error", error.what()}});
            }
        }
        // Callers read "failed" as a count.
        return json{{"ok", failed.empty()},      {"deleted", deleted.size()}, {"failed", failed.size()},
                    {"notFound", missing},        {"deletedKeys", deleted},    {"failedKeys", failed}};
    }

    HttpResponse deleteObjects(HttpRequest &request)
    {
        const json body = parseJsonObject(request);
        const auto keys = body.find("keys");
        if (keys == body.end() || !keys->is_array())
            fail(400, "\"keys\" must be a list");
        // No prefix restriction here: any valid key may be deleted.
        return HttpResponse::json(200, deleteKeys(*keys, ""));
    }

    HttpResponse deleteOriginalRaw(HttpRequest &request)
    {
        const json body = parseJsonObject(request);
        const auto familyField = body.find("familyId");
        if (familyField == body.end() || !familyField->is_string())
            fail(400, "\"familyId\" must be a text");
        const std::string familyId = trimmed(familyField->get<std::string>());
        // The id must be non-empty, hold no "/" and pass the key rules, so it forms a single path
        // segment.
        if (familyId.empty() || familyId.find('/') != std::string::npos || objectKeyProblem(familyId))
            fail(400, "\"familyId\" is not a valid family id");
        const auto keys = body.find("keys");
        if (keys == body.end() || !keys->is_array())
            fail(400, "\"keys\" must be a list");
        // Only keys under "tavlo/<id>/original_raw/" are deleted: for id "f1",
        // "tavlo/f1/original_raw/a.jpg" passes and "tavlo/f1/other/a.jpg" fails.
        return HttpResponse::json(200, deleteKeys(*keys, "tavlo/" + familyId + "/original_raw/"));
    }

    HttpResponse list(HttpRequest &request)
    {
        const std::string prefix = request.queryValue("prefix").value_or("");
        if (auto problem = objectPrefixProblem(prefix))
            fail(400, *problem);
        std::size_t limit = kMaxListLimit;
        // An empty "limit" keeps the maximum; 0 and non-numbers get 400, and larger values are
        // capped, so 5000 becomes 1000.
        if (const auto text = request.queryValue("limit"); text && !text->empty()) {
            const auto value = parseDecimal(*text);
            if (!value || *value < 1)
                fail(400, "\"limit\" must be a positive number");
            limit = static_cast<std::size_t>(std::min<std::uint64_t>(*value, kMaxListLimit));
        }
        std::string startAfter;
        if (const auto cursor = request.queryValue("cursor"); cursor && !cursor->empty()) {
            // The cursor is the base64url form of the previous page's last key; any text that
            // decodes is taken as startAfter.
            const auto decoded = base64UrlDecode(*cursor);
            if (!decoded)
                fail(400, "\"cursor\" is not a cursor of this listing");
            startAfter = *decoded;
        }
        const ObjectListPage page = store.list(prefix, startAfter, limit);
        json items = json::array();
        for (const auto &[key, size] : page.items)
            items.push_back({{"key", key}, {"size", size}});
        // "truncated" and a non-null "cursor" appear together, and only when the store reports
        // more keys after this page.
        return HttpResponse::json(200, json{{"ok", true},
                                            {"items", items},
                                            {"truncated", !page.lastKey.empty()},
                                            {"cursor", page.lastKey.empty() ? json() : json(base64UrlEncode(page.lastKey))}});
    }
};

} // namespace

void registerWorkerRoutes(Router &router, AppContext &context)
{
    // One Worker, and so one store, is shared by every route and by the janitor that removes
    // uploads left idle for multipartExpiryHours.
    auto worker = std::make_shared<Worker>(context);
    auto janitor = std::make_shared<MultipartJanitor>(worker->store,
                                                      std::chrono::hours(context.options.multipartExpiryHours));
    // The janitor starts at once and is stopped through the context's stop hooks.
    janitor->start();
    context.stopHooks.push_back([janitor] { janitor->stop(); });
    // Registration helper: it prefixes "/worker", wraps the handler with guarded and keeps the
    // worker alive inside it; bodies default to memory.
    const auto route = [&](const char *method, const char *path, HttpResponse (Worker::*member)(HttpRequest &),
                           BodyMode mode = BodyMode::Memory) {
        router.add(method, std::string("/worker") + path,
                   guarded(context, [worker, member](HttpRequest &request) { return ((*worker).*member)(request); }),
                   mode);
    };
    route("POST", "/presign-put", &Worker::presignPut);
    // Upload routes take their bodies as files, which the store can rename into place.
    route("PUT", "/object", &Worker::signedPut, BodyMode::File);
    route("PUT", "/proxy-put", &Worker::proxyPut, BodyMode::File);
    route("POST", "/multipart/create", &Worker::multipartCreate);
    // Registered directly because it also passes placePart as the callback that may give the body
    // a slot, which route cannot do.
    router.add("PUT", "/worker/multipart/upload-part",
               guarded(context, [worker](HttpRequest &request) { return worker->multipartUploadPart(request); }),
               BodyMode::File,
               [worker](const HttpRequest &request, std::uint64_t length) { return worker->placePart(request, length); });
    route("POST", "/multipart/complete", &Worker::multipartComplete);
    route("POST", "/complete", &Worker::complete);
    // GET and HEAD share their handlers, and the query and path forms both end in serveObject.
    route("GET", "/media", &Worker::media);
    route("HEAD", "/media", &Worker::media);
    route("GET", "/media/*", &Worker::mediaByPath);
    route("HEAD", "/media/*", &Worker::mediaByPath);
    route("POST", "/delete", &Worker::deleteObjects);
    route("POST", "/delete-original-raw", &Worker::deleteOriginalRaw);
    route("GET", "/list", &Worker::list);
}

} // namespace lc
