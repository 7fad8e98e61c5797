#pragma once

// Accounts, sessions and refresh tokens in the "auth" schema. Every function runs on a
// superuser connection given by the caller (usually inside a Transaction).

#include "app_context.h"
#include "db.h"

#include <optional>
#include <string>

namespace lc::auth {

struct UserRow
{
    std::string id;
    std::string email;
    std::optional<std::string> encryptedPassword;
    std::optional<std::string> emailConfirmedAt; // formatted times, nullopt when unset
    std::optional<std::string> confirmationSentAt;
    std::optional<std::string> recoverySentAt;
    std::optional<std::string> lastSignInAt;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> bannedUntil;
    bool banned = false; // banned_until in the future
    json appMetadata = json::object();
    json userMetadata = json::object();
    std::string phone;
    bool isAnonymous = false;
};

std::optional<UserRow> findUserById(PgConnection &conn, const std::string &id);
std::optional<UserRow> findUserByEmail(PgConnection &conn, const std::string &normalizedEmail);
// Same, with the row locked until the transaction ends.
std::optional<UserRow> findUserByEmailForUpdate(PgConnection &conn, const std::string &normalizedEmail);

// The user object of GoTrue (identities included, empty times left out).
json userJson(PgConnection &conn, const UserRow &user);

struct NewUser
{
    std::string email;
    std::optional<std::string> passwordHash;
    json userMetadata = json::object();
    std::string provider = "email";
    bool confirmed = false;
};

// Inserts the account and its identity; returns the stored row. Throws PgError 23505 when the
// e-mail is taken.
UserRow createUser(PgConnection &conn, const NewUser &newUser);

// Adds an identity of `provider` (with the user id as the provider's id) and lists the provider
// in app_metadata.providers.
void addIdentity(PgConnection &conn, const UserRow &user, const std::string &provider, bool emailVerified);
bool hasIdentity(PgConnection &conn, const std::string &userId, const std::string &provider);

void touchLastSignIn(PgConnection &conn, const std::string &userId);

// How the session was signed in (the "amr" entry of its access tokens).
struct AmrEntry
{
    std::string method;
    long long timestamp = 0;
};

// Creates a session and its first refresh token and returns GoTrue's token response.
json startSession(PgConnection &conn, const AppContext &context, const UserRow &user, const std::string &amrMethod);

// Token response for an existing session with a fresh refresh token whose parent is `parentHash`.
json continueSession(PgConnection &conn, const AppContext &context, const UserRow &user, const std::string &sessionId,
                     const AmrEntry &amr, const std::string &parentHash);

// The access token claims for a user and session.
std::string accessToken(const AppContext &context, const UserRow &user, const std::string &sessionId,
                        const AmrEntry &amr, long long issuedAt, long long expiresAt);

constexpr long long kAccessTokenSeconds = 3600;

} // namespace lc::auth
