#include "password_hash.h"

#include "admission_gate.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace lc {

namespace {

void ensureSodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    });
}

// Interactive limits: about 64 MiB and a fraction of a second per hash, enough against offline
// guessing while keeping sign-in fast on small machines.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// Each hash takes a core and 64 MiB for a moment: a storm of sign-ins queues here (boundedly)
// instead of exhausting memory or holding database connections.
AdmissionGate &hashingGate()
{
    static AdmissionGate gate("password hashing", static_cast<int>(std::max(2u, std::thread::hardware_concurrency())),
                              64, std::chrono::seconds(10));
    return gate;
}

} // namespace

std::string hashPassword(std::string_view password)
{
    ensureSodium();
    const auto pass = hashingGate().enter();
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(encoded, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return std::string(encoded);
}

bool verifyPassword(std::string_view encodedHash, std::string_view password)
{
    ensureSodium();
    if (encodedHash.empty() || encodedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const std::string hash(encodedHash); // needs a terminating NUL
    const auto pass = hashingGate().enter();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void burnPasswordVerification(std::string_view password)
{
    static const std::string dummy = hashPassword("localcloud timing equaliser");
    (void)verifyPassword(dummy, password);
}

} // namespace lc
