/*
 * Implements HS256 JSON Web Tokens and the encoding and hashing helpers they rest on. sign joins
 * base64url(header) and base64url(claims) with a dot, then appends the base64url of an HMAC-SHA256
 * over that text keyed by the secret. verify splits a token at its two dots, decodes each part and
 * insists on alg HS256. It recomputes the HMAC over the first two parts and compares it in
 * constant time before it reads the claims' exp and nbf. OpenSSL supplies the hashes and libsodium
 * the random bytes for randomToken.
 */
#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace lc {

namespace {

// The URL-safe alphabet: index 62 is '-' and 63 is '_', so encoded text needs no escaping in URLs
// or headers.
const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both the URL-safe '-' and '_' and the standard '+' and '/' map to 62 and 63, so decoding accepts
// either alphabet. -1 rejects everything else, '=' included, which the caller strips first.
int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

// Lets every failure path of verify report a reason only when the caller passed somewhere to put
// it.
void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

std::string base64UrlEncode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes packs into 24 bits and becomes four 6-bit characters. The
    // loop stops with 0, 1 or 2 bytes left.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t left = bytes.size() - i;
    // One leftover byte gives two characters and two give three, never with '=' padding. "M" (77)
    // packs to 0x4D0000 and yields "TQ".
    if (left == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (left == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    // Padding is optional; standard-alphabet input is tolerated.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A length of 4n+1 leaves one character carrying only 6 bits, too few for a byte, so no
    // encoding produces it.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = decodeChar(c);
        if (v < 0)
            return std::nullopt;
        // Each character adds 6 bits. Whenever 8 or more are held the top byte is emitted, and the
        // 2 or 4 bits left at the end are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, which becomes an exception. The 32-byte SHA-256 digest is
    // returned raw, not as hex.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    static const char *hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (const unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string randomToken(int bytes)
{
    if (bytes <= 0)
        throw std::invalid_argument("randomToken needs a positive size");
    // sodium_init may run on every call: it returns 1 when already initialised and a negative
    // value only on failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
    randombytes_buf(buffer.data(), buffer.size());
    std::string raw(reinterpret_cast<const char *>(buffer.data()), buffer.size());
    sodium_memzero(buffer.data(), buffer.size());
    // Unpadded output: 32 random bytes become 43 characters (10 groups give 40, the last 2 bytes
    // give 3).
    return base64UrlEncode(raw);
}

Jwt::Jwt(std::string secret)
    : m_secret(std::move(secret))
{
    if (m_secret.empty())
        throw std::invalid_argument("JWT secret must not be empty");
}

std::string Jwt::sign(const nlohmann::json &claims) const
{
    // Built once, on the first call. Function-local static initialisation is thread-safe.
    static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    // verify recomputes the HMAC over token.substr(0, second), which is exactly this text, header,
    // dot and payload.
    const std::string signingInput = header + "." + base64UrlEncode(claims.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(m_secret, signingInput));
}

std::optional<nlohmann::json> Jwt::verify(std::string_view token, std::string *error) const
{
    const std::size_t first = token.find('.');
    // Exactly two dots are required; a third one anywhere also fails. The message counts dots plus
    // one, so "a.b" reports 2.
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos ||
        token.find('.', second + 1) != std::string_view::npos) {
        std::size_t parts = 1;
        for (const char c : token)
            parts += c == '.';
        setError(error, "Expected 3 parts in JWT; got " + std::to_string(parts));
        return std::nullopt;
    }
    const std::string_view headerPart = token.substr(0, first);
    const std::string_view payloadPart = token.substr(first + 1, second - first - 1);
    const std::string_view signaturePart = token.substr(second + 1);

    const auto headerText = base64UrlDecode(headerPart);
    const auto payloadText = base64UrlDecode(payloadPart);
    const auto signature = base64UrlDecode(signaturePart);
    if (!headerText || !payloadText || !signature) {
        setError(error, "invalid JWT");
        return std::nullopt;
    }
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
    // fails the check below.
    const nlohmann::json header = nlohmann::json::parse(*headerText, nullptr, false);
    // Only HS256: "none" and asymmetric algorithms would let a caller choose how it is checked.
    if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
        setError(error, "invalid JWT");
        return std::nullopt;
    }
    // The signature is checked before the payload is parsed, so claims of an unsigned token are
    // never read. Lengths are compared first because CRYPTO_memcmp needs equal sizes; its running
    // time does not depend on where bytes differ.
    const std::string expected = hmacSha256(m_secret, token.substr(0, second));
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        setError(error, "JWT cryptographic operation failed");
        return std::nullopt;
    }
    nlohmann::json claims = nlohmann::json::parse(*payloadText, nullptr, false);
    if (!claims.is_object()) {
        setError(error, "invalid JWT");
        return std::nullopt;
    }
    // Whole seconds since the Unix epoch, the unit of exp and nbf.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (claims.contains("exp")) {
        if (!claims["exp"].is_number()) {
            setError(error, "invalid JWT");
            return std::nullopt;
        }
        // Expired at the exp second itself: exp 1000 at now 1000 fails, while nbf 1000 at now 1000
        // passes. Either claim may be absent, which means no limit, but a non-numeric one is
        // rejected rather than ignored.
        if (claims["exp"].get<double>() <= static_cast<double>(now)) {
            setError(error, "JWT expired");
            return std::nullopt;
        }
    }
    if (claims.contains("nbf")) {
        if (!claims["nbf"].is_number()) {
            setError(error, "invalid JWT");
            return std::nullopt;
        }
        if (claims["nbf"].get<double>() > static_cast<double>(now)) {
            setError(error, "JWT not yet valid");
            return std::nullopt;
        }
    }
    return claims;
}

} // namespace lc
