#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lc {

// HS256 JSON Web Tokens signed with the server's secret.
class Jwt
{
public:
    explicit Jwt(std::string secret);

    std::string sign(const nlohmann::json &claims) const;
    // The claims of a token with a valid signature that has not expired; nullopt otherwise,
    // with the reason in *error ("invalid JWT", "JWT expired", ...).
    std::optional<nlohmann::json> verify(std::string_view token, std::string *error = nullptr) const;

private:
    std::string m_secret;
};

std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string hmacSha256(std::string_view key, std::string_view data); // raw 32 bytes
std::string sha256Hex(std::string_view data);
std::string randomToken(int bytes); // base64url of secure random bytes

} // namespace lc
