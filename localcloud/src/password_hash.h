#pragma once

#include <string>
#include <string_view>

namespace lc {

// Argon2id encoded hash ("$argon2id$v=19$...") of a password, via libsodium.
std::string hashPassword(std::string_view password);

// True when `password` matches the encoded hash. A malformed or empty hash never matches.
bool verifyPassword(std::string_view encodedHash, std::string_view password);

// Spends the time of one verification without a real hash, so an unknown account answers
// as slowly as a wrong password.
void burnPasswordVerification(std::string_view password);

} // namespace lc
