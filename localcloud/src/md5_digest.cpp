/*
 * Computes MD5 incrementally through an OpenSSL EVP context that its unique_ptr frees. The caller
 * constructs it, calls update any number of times, then finishes once with rawDigest or hexDigest.
 * hexDigest formats the raw bytes with toHex.
 */
#include "md5_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lc {

Md5Digest::Md5Digest()
    : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    // Both a failed allocation and a failed initialisation throw, so the other methods use the
    // context without checking it.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void Md5Digest::update(const void *data, std::size_t size)
{
    EVP_DigestUpdate(m_context.get(), data, size);
}

std::string Md5Digest::rawDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), digest, &length);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string Md5Digest::hexDigest()
{
    const std::string raw = rawDigest();
    return toHex(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

std::string toHex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    // Each byte gives two digits, high nibble first: 0x3c gives "3c", so a 16-byte MD5 becomes 32
    // characters.
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace lc
