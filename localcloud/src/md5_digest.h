#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace lc {

// Incremental MD5 (OpenSSL EVP): object ETags are MD5s of the bytes as S3 makes them.
class Md5Digest
{
public:
    Md5Digest(); // throws std::runtime_error when MD5 is not available
    void update(const void *data, std::size_t size);
    std::string rawDigest(); // 16 bytes; ends the digest
    std::string hexDigest(); // 32 lower-case hex digits; ends the digest

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st *)> m_context;
};

std::string toHex(const unsigned char *bytes, std::size_t size);

} // namespace lc
