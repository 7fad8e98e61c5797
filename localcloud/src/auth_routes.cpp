// GoTrue-compatible /auth/v1: sign-up, token grants, logout, user, recover, settings, health.

#include "auth_routes.h"

#include "admission_gate.h"
#include "jwt.h"
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace lc::auth {

namespace {

// A missing field and a non-string field both come back as "", so callers treat a wrong type the
// same as an absent one.
std::string stringField(const json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Optional object field: absent or null is {}; anything else that is not an object is refused.
json objectField(const json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return json::object();
    if (!it->is_object())
        throw AuthError{400, "validation_failed", std::string("\"") + name + "\" must be a JSON object"};
    // The object is returned by value, so callers may modify it freely.
    return *it;
}

// Only a length mismatch returns early. CRYPTO_memcmp compares equal-length inputs without
// stopping at the first differing byte.
bool constantTimeEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Returns the 32 raw digest bytes. The S256 PKCE check base64url-encodes these, while stored
// tokens use sha256Hex.
std::string sha256Raw(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// Method recorded in "amr" after a refresh: sessions do not store it, so it follows the
// account's sign-up provider.
std::string amrMethodForProvider(const UserRow &user)
{
    const auto provider = user.appMetadata.find("provider");
    // For example, an app_metadata provider of "google" gives "oauth", while "email" or a missing
    // provider gives "password".
    if (provider != user.appMetadata.end() && provider->is_string() && provider->get<std::string>() != "email")
        return "oauth";
    return "password";
}

// Throws a 404 AuthError where findUserById would return nullopt.
UserRow reloadUser(PgConnection &conn, const std::string &id)
{
    auto user = findUserById(conn, id);
    if (!user)
        throw AuthError{404, "user_not_found", "User not found"};
    return *user;
}

std::string emailLink(const AppContext &context, const std::string &token, const std::string &type,
                      const std::optional<std::string> &redirectTo)
{
    std::string link = context.baseUrl + "/auth/v1/verify?token=" + percentEncode(token) + "&type=" + type;
    if (redirectTo)
        link += "&redirect_to=" + percentEncode(*redirectTo);
    return link;
}

// --- sign-up -------------------------------------------------------------------------------

HttpResponse signup(const HttpRequest &request, AppContext &context)
{
    const json body = parseJsonBody(request);
    const std::string email = normalizeEmail(stringField(body, "email"));
    const std::string password = stringField(body, "password");
    if (email.empty())
        throw AuthError{400, "validation_failed", "To signup, please provide your email"};
    if (!looksLikeEmail(email))
        throw AuthError{400, "validation_failed", "Unable to validate email address: invalid format"};
    if (password.empty())
        throw AuthError{400, "validation_failed", "Signup requires a valid password"};
    // All input checks run before the slow hash and before any database work.
    checkPasswordStrength(password);
    const json metadata = objectField(body, "data");
    checkMetadataSize(metadata);
    // A disallowed redirect_to becomes nullopt, and the mail link then carries none.
    const std::optional<std::string> redirectTo = allowedRedirectParam(request, context);
    const bool confirm = context.options.confirmSignups;

    // The hash is made even when the address exists, so the reply takes about as long either way.
    const std::string passwordHash = hashPassword(password); // slow: outside the transaction

    auto conn = context.db->acquire();
    Transaction tx(*conn);
    // The existing row is locked. With confirmation off, a duplicate address is reported openly
    // with 422.
    if (auto existing = findUserByEmailForUpdate(*conn, email)) {
        if (!confirm)
            throw AuthError{422, "user_already_exists", "User already registered"};
        if (existing->emailConfirmedAt) {
            // Same reply shape as a new account, so the address cannot be probed.
            const json fake = {{"id", [] {
                                    // A random id shaped like a version-4 UUID: hex characters are
                                    // grouped 8-4-4-4-12, a '4' starts the third group and an 'a'
                                    // starts the fourth.
                                    const std::string hex = sha256Hex(randomToken(16));
                                    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a"
                                           + hex.substr(17, 3) + "-" + hex.substr(20, 12);
                                }()},
                               {"aud", "authenticated"},
                               {"role", "authenticated"},
                               {"email", email},
                               {"phone", ""},
                               {"confirmation_sent_at", isoTimeUtc(nowSeconds())},
                               {"app_metadata", {{"provider", "email"}, {"providers", json::array({"email"})}}},
                               {"user_metadata", metadata},
                               {"identities", json::array()},
                               {"created_at", isoTimeUtc(nowSeconds())},
                               {"updated_at", isoTimeUtc(nowSeconds())},
                               {"is_anonymous", false}};
            // Nothing was written; the commit only ends the lock.
            tx.commit();
            return HttpResponse::json(200, fake);
        }
        // Unconfirmed: send the confirmation again.
        const std::string token = randomToken(24);
        // The new token's hash replaces the old one, so only the newest mail's link works.
        conn->exec("update auth.users set confirmation_token = $2, confirmation_sent_at = now() where id = $1::uuid",
                   {existing->id, sha256Hex(token)});
        replaceEmailFlowState(*conn, existing->id, "email", body, redirectTo);
        const UserRow user = reloadUser(*conn, existing->id);
        const json reply = userJson(*conn, user);
        tx.commit();
        // The mail is written only after the commit has returned, so a failed commit throws before
        // any mail is written.
        writeOutboxMail(context, email, "Confirm Your Signup", emailLink(context, token, "signup", redirectTo));
        return HttpResponse::json(200, reply);
    }

    UserRow user;
    try {
        user = createUser(*conn, NewUser{email, passwordHash, metadata, "email", !confirm});
    } catch (const PgError &error) {
        // A concurrent sign-up with the same address can pass the lookup above; the unique index
        // catches it here.
        if (error.sqlState() == "23505") // another sign-up with this address won the race
            throw AuthError{422, "user_already_exists", "User already registered"};
        throw;
    }
    // With confirmation off, sign-up signs the user in at once.
    if (!confirm) {
        touchLastSignIn(*conn, user.id);
        const json session = startSession(*conn, context, reloadUser(*conn, user.id), "password");
        tx.commit();
        return HttpResponse::json(200, session);
    }
    // Only the hash is stored; the raw token exists only in the mailed link.
    const std::string token = randomToken(24);
    conn->exec("update auth.users set confirmation_token = $2, confirmation_sent_at = now() where id = $1::uuid",
               {user.id, sha256Hex(token)});
    replaceEmailFlowState(*conn, user.id, "email", body, redirectTo);
    const json reply = userJson(*conn, reloadUser(*conn, user.id));
    tx.commit();
    writeOutboxMail(context, email, "Confirm Your Signup", emailLink(context, token, "signup", redirectTo));
    return HttpResponse::json(200, reply);
}

// --- token grants --------------------------------------------------------------------------

HttpResponse passwordGrant(const json &body, AppContext &context)
{
    const std::string email = normalizeEmail(stringField(body, "email"));
    const std::string password = stringField(body, "password");
    // Missing fields get the same reply as wrong credentials.
    if (email.empty() || password.empty())
        throw AuthError{400, "invalid_credentials", "Invalid login credentials"};

    // A storm of sign-ins queues here (boundedly) instead of taking every database connection;
    // and no pooled connection is held while the password is checked: that is the slow part.
    static AdmissionGate signIns("sign-ins", 4, 64, std::chrono::seconds(10));
    // The pass is held in `pass` until this function returns, which covers the password check and
    // the session writes.
    const auto pass = signIns.enter();
    // This lookup connection goes back to the pool when the lambda returns, before the password is
    // verified.
    const auto user = [&] {
        auto lookup = context.db->acquire();
        return findUserByEmail(*lookup, email);
    }();
    // Unknown accounts, and password-less ones such as those created by the chooser page, get the
    // same reply as a wrong password.
    if (!user || !user->encryptedPassword) {
        burnPasswordVerification(password);
        throw AuthError{400, "invalid_credentials", "Invalid login credentials"};
    }
    if (!verifyPassword(*user->encryptedPassword, password))
        throw AuthError{400, "invalid_credentials", "Invalid login credentials"};
    // Ban and confirmation state are reported only after the password has matched.
    if (user->banned)
        throw AuthError{400, "user_banned", "User is banned"};
    if (context.options.confirmSignups && !user->emailConfirmedAt)
        throw AuthError{400, "email_not_confirmed", "Email not confirmed"};

    // A separate connection and transaction are used for the writes.
    auto conn = context.db->acquire();
    Transaction tx(*conn);
    touchLastSignIn(*conn, user->id);
    const json session = startSession(*conn, context, reloadUser(*conn, user->id), "password");
    tx.commit();
    return HttpResponse::json(200, session);
}

HttpResponse refreshTokenGrant(const json &body, AppContext &context)
{
    const std::string token = stringField(body, "refresh_token");
    // Tokens shorter than 12 characters are rejected before hashing or any query.
    if (token.size() < 12)
        throw AuthError{400, "validation_failed", "Refresh token is not valid"};
    // Only hashes of refresh tokens are stored, so the lookup uses the hash.
    const std::string hash = sha256Hex(token);

    auto conn = context.db->acquire();
    Transaction tx(*conn);
    // Revoking first makes each token single-use even under concurrent requests.
    const PgResult used = conn->exec("update auth.refresh_tokens set revoked = true where token = $1 and not revoked "
                                     "returning user_id::text, session_id::text",
                                     {hash});
    // No row here means either the hash is unknown or the token was already revoked.
    if (used.rows() == 0) {
        const PgResult known =
            conn->exec("select session_id::text from auth.refresh_tokens where token = $1", {hash});
        if (known.rows() == 0)
            throw AuthError{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
        // A replayed token: someone else may hold its successor, so the whole session's chain ends.
        conn->exec("update auth.refresh_tokens set revoked = true where session_id = $1::uuid and not revoked",
                   {known.optValue(0, 0)});
        // The commit comes before the throw, so the revoked chain stays revoked even though the
        // request fails.
        tx.commit();
        throw AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
    }
    const std::string userId = used.value(0, 0);
    // A token with a null session_id cannot be refreshed.
    const std::optional<std::string> sessionId = used.optValue(0, 1);
    if (!sessionId)
        throw AuthError{400, "session_not_found", "Invalid Refresh Token: No Valid Session Found"};
    // Columns: the session's creation time in epoch seconds, revoked as "t"/"f", and whether
    // not_after has passed. A null not_after counts as not expired.
    const PgResult session =
        conn->exec("select extract(epoch from created_at)::bigint, revoked, coalesce(not_after < now(), false) "
                   "from auth.sessions where id = $1::uuid for update",
                   {*sessionId});
    // A missing or revoked session is treated the same way.
    if (session.rows() == 0 || session.value(0, 1) == "t")
        throw AuthError{400, "session_not_found", "Invalid Refresh Token: No Valid Session Found"};
    if (session.value(0, 2) == "t")
        throw AuthError{400, "session_expired", "Invalid Refresh Token: Session Expired"};
    const auto user = findUserById(*conn, userId);
    if (!user)
        throw AuthError{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
    if (user->banned)
        throw AuthError{400, "user_banned", "Invalid Refresh Token: User Banned"};

    // The amr time is when the session was created, not when it was refreshed.
    const AmrEntry amr{amrMethodForProvider(*user), std::stoll(session.value(0, 0))};
    // The consumed token's hash is passed to continueSession along with the session id.
    const json reply = continueSession(*conn, context, *user, *sessionId, amr, hash);
    tx.commit();
    return HttpResponse::json(200, reply);
}

HttpResponse pkceGrant(const json &body, AppContext &context)
{
    const std::string authCode = stringField(body, "auth_code");
    const std::string verifier = stringField(body, "code_verifier");
    if (authCode.empty() || verifier.empty())
        throw AuthError{400, "validation_failed",
                        "invalid request: both auth code and code verifier should be non-empty"};

    auto conn = context.db->acquire();
    Transaction tx(*conn);
    // Only flows bound to a user, with a code issued and a non-empty challenge, match, so
    // implicit-flow rows never do. Column 5 is true when the code was issued more than 300 seconds
    // ago.
    const PgResult flow = conn->exec(
        "select id::text, user_id::text, code_challenge, code_challenge_method, provider, "
        "auth_code_issued_at < now() - interval '300 seconds' "
        "from auth.flow_state where auth_code = $1 and user_id is not null and auth_code_issued_at is not null "
        "and code_challenge <> '' for update",
        {authCode});
    if (flow.rows() == 0)
        throw AuthError{404, "flow_state_not_found", "invalid flow state, no valid flow state found"};
    const std::string flowId = flow.value(0, 0);
    // An expired code deletes its flow and commits, so it cannot be retried.
    if (flow.value(0, 5) == "t") {
        conn->exec("delete from auth.flow_state where id = $1::uuid", {flowId});
        tx.commit();
        throw AuthError{422, "flow_state_expired", "invalid flow state, flow state has expired"};
    }
    const std::string challenge = flow.value(0, 2);
    const std::string method = toLower(flow.value(0, 3));
    // "plain" compares the verifier itself; any other method is treated as S256,
    // base64url(SHA-256(verifier)), which is 43 characters.
    const std::string expected = method == "plain" ? verifier : base64UrlEncode(sha256Raw(verifier));
    // A wrong verifier leaves the flow in place.
    if (!constantTimeEquals(expected, challenge))
        throw AuthError{400, "bad_code_verifier", "code challenge does not match previously saved code verifier"};
    // The flow is deleted before the session starts, so each code works only once.
    conn->exec("delete from auth.flow_state where id = $1::uuid", {flowId});

    const std::string provider = flow.value(0, 4);
    const auto user = findUserById(*conn, flow.value(0, 1));
    if (!user)
        throw AuthError{404, "flow_state_not_found", "invalid flow state, no valid flow state found"};
    if (user->banned)
        throw AuthError{400, "user_banned", "User is banned"};
    touchLastSignIn(*conn, user->id);
    // recovery maps to "recovery", email to "email/signup", and anything else, such as google, to
    // "oauth".
    const std::string amrMethod = provider == "recovery" ? "recovery" : provider == "email" ? "email/signup" : "oauth";
    const json session = startSession(*conn, context, reloadUser(*conn, user->id), amrMethod);
    tx.commit();
    return HttpResponse::json(200, session);
}

HttpResponse token(const HttpRequest &request, AppContext &context)
{
    // The grant type comes from the query. The body is parsed before dispatch, so malformed JSON
    // fails every grant.
    const std::string grantType = request.queryValue("grant_type").value_or("");
    const json body = parseJsonBody(request);
    if (grantType == "password")
        return passwordGrant(body, context);
    if (grantType == "refresh_token")
        return refreshTokenGrant(body, context);
    if (grantType == "pkce")
        return pkceGrant(body, context);
    throw AuthError{400, "invalid_credentials", "unsupported_grant_type"};
}

// --- signed-in user ------------------------------------------------------------------------

HttpResponse logout(const HttpRequest &request, AppContext &context)
{
    // Without a scope, every session of the user is removed.
    const std::string scope = request.queryValue("scope").value_or("global");
    if (scope != "global" && scope != "local" && scope != "others")
        throw AuthError{400, "validation_failed", "Unsupported logout scope \"" + scope + "\""};
    auto conn = context.db->acquire();
    // requireUser checks the JWT, and the session if the token names one.
    const AuthenticatedUser caller = requireUser(request, context, *conn);
    // Deleting sessions deletes their refresh tokens (foreign key cascade).
    if (scope == "global") {
        conn->exec("delete from auth.sessions where user_id = $1::uuid", {caller.user.id});
    } else if (scope == "local") {
        // A token without a session_id claim deletes nothing under "local".
        if (!caller.sessionId.empty())
            conn->exec("delete from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                       {caller.sessionId, caller.user.id});
    } else {
        // The comparison is on text, so an empty sessionId matches no row and every session of the
        // user is deleted.
        conn->exec("delete from auth.sessions where user_id = $1::uuid and id::text <> $2",
                   {caller.user.id, caller.sessionId});
    }
    // 204 is returned whether or not any row was deleted.
    return HttpResponse::empty(204);
}

HttpResponse getUser(const HttpRequest &request, AppContext &context)
{
    auto conn = context.db->acquire();
    // The reply is built from the row that requireUser loaded.
    const AuthenticatedUser caller = requireUser(request, context, *conn);
    return HttpResponse::json(200, userJson(*conn, caller.user));
}

HttpResponse updateUser(const HttpRequest &request, AppContext &context)
{
    const json body = parseJsonBody(request);
    // No pooled connection is held while a password is checked or hashed.
    const AuthenticatedUser caller = [&] {
        auto lookup = context.db->acquire();
        return requireUser(request, context, *lookup);
    }();

    std::optional<std::string> newHash;
    // A null password counts as absent.
    if (body.contains("password") && !body["password"].is_null()) {
        if (!body["password"].is_string())
            throw AuthError{400, "validation_failed", "\"password\" must be a string"};
        const std::string password = body["password"].get<std::string>();
        checkPasswordStrength(password);
        // The stored hash is checked so that an unchanged password is refused. Accounts with no
        // password skip this check.
        if (caller.user.encryptedPassword && verifyPassword(*caller.user.encryptedPassword, password))
            throw AuthError{422, "same_password", "New password should be different from the old password."};
        newHash = hashPassword(password);
    }
    std::optional<std::string> newEmail;
    if (body.contains("email") && !body["email"].is_null()) {
        // A non-string email becomes "", which fails looksLikeEmail with 400.
        const std::string email = normalizeEmail(body["email"].is_string() ? body["email"].get<std::string>() : "");
        if (!looksLikeEmail(email))
            throw AuthError{400, "validation_failed", "Unable to validate email address: invalid format"};
        // Sending the current address again changes nothing.
        if (email != caller.user.email) {
            // Without a mail round trip the new address would be unverified; only allowed when
            // this server confirms addresses automatically.
            if (context.options.confirmSignups)
                throw AuthError{422, "email_change_not_supported",
                                "Changing the e-mail address is not supported while sign-ups need confirmation"};
            newEmail = email;
        }
    }
    const json data = objectField(body, "data");
    // The size limit is applied to the merged result before any write.
    if (!data.empty()) {
        json merged = caller.user.userMetadata.is_object() ? caller.user.userMetadata : json::object();
        merged.merge_patch(data); // a null value removes a key, as the update below does
        checkMetadataSize(merged);
    }

    // All writes share one transaction, and the reply is read inside it.
    auto conn = context.db->acquire();
    Transaction tx(*conn);
    if (newHash)
        conn->exec("update auth.users set encrypted_password = $2 where id = $1::uuid", {caller.user.id, *newHash});
    if (newEmail) {
        try {
            conn->exec("update auth.users set email = $2 where id = $1::uuid", {caller.user.id, *newEmail});
            // Every identity of the user gets the new address, both in its column and in its data.
            conn->exec("update auth.identities set email = $2, identity_data = identity_data || jsonb_build_object("
                       "'email', $2::text) where user_id = $1::uuid",
                       {caller.user.id, *newEmail});
        } catch (const PgError &error) {
            // 23505 means another account already holds the address.
            if (error.sqlState() == "23505")
                throw AuthError{422, "email_exists", "A user with this email address has already been registered"};
            throw;
        }
    }
    if (!data.empty()) {
        // GoTrue merges the keys; a null value removes a key.
        conn->exec("update auth.users set raw_user_meta_data = jsonb_strip_nulls(raw_user_meta_data || $2::jsonb) "
                   "where id = $1::uuid",
                   {caller.user.id, data.dump()});
    }
    // The reply reflects the rows as they stand after the updates.
    const json reply = userJson(*conn, reloadUser(*conn, caller.user.id));
    tx.commit();
    return HttpResponse::json(200, reply);
}

// --- recover, settings, health -------------------------------------------------------------

HttpResponse recover(const HttpRequest &request, AppContext &context)
{
    const json body = parseJsonBody(request);
    const std::string email = normalizeEmail(stringField(body, "email"));
    if (email.empty())
        throw AuthError{400, "validation_failed", "Password recovery requires an email"};
    const std::optional<std::string> redirectTo = allowedRedirectParam(request, context);

    auto conn = context.db->acquire();
    Transaction tx(*conn);
    // The row is locked while the token is replaced.
    const auto user = findUserByEmailForUpdate(*conn, email);
    // An unknown address gets the same empty 200 as a known one.
    if (!user) {
        tx.commit();
        return HttpResponse::json(200, json::object()); // same answer: accounts cannot be probed
    }
    const std::string token = randomToken(24);
    // The new token's hash replaces any earlier one, so older reset links stop working.
    conn->exec("update auth.users set recovery_token = $2, recovery_sent_at = now() where id = $1::uuid",
               {user->id, sha256Hex(token)});
    // Any earlier pending recovery flow is removed. A new one is stored only when the body has a
    // code_challenge.
    replaceEmailFlowState(*conn, user->id, "recovery", body, redirectTo);
    tx.commit();
    // The mail is written after the commit, with the raw token in the link.
    writeOutboxMail(context, email, "Reset Your Password", emailLink(context, token, "recovery", redirectTo));
    return HttpResponse::json(200, json::object());
}

HttpResponse settings(const AppContext &context)
{
    // email and google are the only providers reported as enabled.
    const json external = {{"anonymous_users", false}, {"apple", false}, {"azure", false}, {"bitbucket", false},
                           {"discord", false},         {"email", true},  {"facebook", false}, {"github", false},
                           {"gitlab", false},          {"google", true}, {"phone", false}};
    // mailer_autoconfirm is the inverse of confirmSignups.
    return HttpResponse::json(200, {{"external", external},
                                    {"disable_signup", false},
                                    {"mailer_autoconfirm", !context.options.confirmSignups},
                                    {"phone_autoconfirm", false},
                                    {"sms_provider", ""},
                                    {"saml_enabled", false}});
}

} // namespace

// --- shared with the page routes -----------------------------------------------------------

void checkMetadataSize(const json &metadata)
{
    // The limit is measured on the compact serialized JSON, in bytes.
    if (metadata.dump().size() > kMaxMetadataBytes)
        throw AuthError{400, "validation_failed",
                        "User metadata cannot be larger than " + std::to_string(kMaxMetadataBytes) + " bytes"};
}

void checkPasswordStrength(const std::string &password)
{
    // The byte cap is checked before the characters are counted.
    if (password.size() > kMaxPasswordBytes)
        throw AuthError{400, "validation_failed",
                        "Password cannot be longer than " + std::to_string(kMaxPasswordBytes) + " characters"};
    // Characters, not bytes: a UTF-8 continuation byte does not start a character.
    const auto characters = std::count_if(password.begin(), password.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // Only bytes that are not UTF-8 continuation bytes are counted. "pässwd" is 7 bytes but 6
    // characters, so it passes; "ééé" is 6 bytes but 3 characters, so it fails with weak_password.
    if (characters < 6)
        throw AuthError{422,
                        "weak_password",
                        "Password should be at least 6 characters.",
                        {{"weak_password", {{"reasons", json::array({"length"})}}}}};
}

// No bearer token gives 401; a bad signature, a bad sub or a missing user or session gives 403.
AuthenticatedUser requireUser(const HttpRequest &request, const AppContext &context, PgConnection &conn)
{
    const auto token = bearerToken(request);
    if (!token)
        throw AuthError{401, "no_authorization", "This endpoint requires a valid Bearer token"};
    std::string error;
    const auto claims = context.jwt->verify(*token, &error);
    if (!claims)
        throw AuthError{403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + error};
    const auto sub = claims->find("sub");
    if (sub == claims->end() || !sub->is_string() || sub->get<std::string>().empty())
        throw AuthError{403, "bad_jwt", "invalid claim: missing sub claim"};
    const std::string userId = sub->get<std::string>();
    // A non-UUID sub is treated as an unknown user, without a query.
    auto user = isUuid(userId) ? findUserById(conn, userId) : std::nullopt;
    if (!user)
        throw AuthError{403, "user_not_found", "User from sub claim in JWT does not exist"};
    std::string sessionId;
    const auto session = claims->find("session_id");
    // The session_id claim is optional. When present, it must name a session of this user that is
    // not revoked. When absent, sessionId stays "".
    if (session != claims->end() && session->is_string() && !session->get<std::string>().empty()) {
        sessionId = session->get<std::string>();
        const bool exists =
            isUuid(sessionId)
            && conn.exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid and not revoked",
                         {sessionId, userId})
                       .rows()
                   > 0;
        if (!exists)
            throw AuthError{403, "session_not_found", "Session from session_id claim in JWT does not exist"};
    }
    // The verified claims are returned along with the user and the session id.
    return AuthenticatedUser{std::move(*user), *claims, sessionId};
}

void replaceEmailFlowState(PgConnection &conn, const std::string &userId, const std::string &provider,
                           const json &body, const std::optional<std::string> &redirectTo)
{
    // Only the newest mail's link counts, so older pending flows of this kind go.
    conn.exec("delete from auth.flow_state where user_id = $1::uuid and provider = $2 and auth_code_issued_at is null",
              {userId, provider});
    // With no challenge, no flow is stored, and verify then relies on redirect_to or shows its own
    // page.
    const std::string challenge = stringField(body, "code_challenge");
    if (challenge.empty())
        return;
    std::string method = toLower(stringField(body, "code_challenge_method"));
    // A missing method defaults to s256, as in authorize.
    if (method.empty())
        method = "s256";
    // An unsupported method throws after the old flows were deleted, inside the caller's
    // transaction.
    if (method != "s256" && method != "plain")
        throw AuthError{400, "validation_failed", "code challenge method not supported"};
    // A new placeholder auth_code is written here; verify replaces it when it issues the real
    // code.
    conn.exec("insert into auth.flow_state (user_id, auth_code, code_challenge, code_challenge_method, provider, "
              "redirect_to) values ($1::uuid, gen_random_uuid()::text, $2, $3, $4, $5)",
              {userId, challenge, method, provider, redirectTo});
}

// Never throws: a missing, empty or disallowed value all give nullopt.
std::optional<std::string> allowedRedirectParam(const HttpRequest &request, const AppContext &context)
{
    const auto value = request.queryValue("redirect_to");
    if (!value || value->empty() || !isAllowedRedirect(*value, context))
        return std::nullopt;
    return value;
}

// Needs access_token, expires_at, expires_in and refresh_token in session; at() throws when one is
// missing.
std::string implicitFragment(const json &session, const std::string &type)
{
    std::map<std::string, std::string> fields = {
        {"access_token", session.at("access_token").get<std::string>()},
        {"expires_at", std::to_string(session.at("expires_at").get<long long>())},
        {"expires_in", std::to_string(session.at("expires_in").get<long long>())},
        {"refresh_token", session.at("refresh_token").get<std::string>()},
        {"token_type", "bearer"},
    };
    if (!type.empty())
        fields["type"] = type;
    // std::map yields the keys in sorted order, for example
    // "access_token=...&expires_at=...&expires_in=...&refresh_token=...&token_type=bearer&type=recovery&sb=".
    std::string fragment;
    for (const auto &[key, value] : fields) {
        if (!fragment.empty())
            fragment += '&';
        fragment += percentEncode(key) + "=" + percentEncode(value);
    }
    return fragment + "&sb=";
}

} // namespace lc::auth

namespace lc {

void registerAuthRoutes(Router &router, AppContext &context)
{
    using namespace auth;
    AppContext *ctx = &context;
    // The API endpoints sit behind the gateway's key check; browser pages and health do not.
    const auto api = [ctx](HttpResponse (*handler)(const HttpRequest &, AppContext &)) {
        return gotrueHandler([ctx, handler](HttpRequest &r) {
            requireApiKey(r, *ctx);
            return handler(r, *ctx);
        });
    };
    router.add("POST", "/auth/v1/signup", api(signup));
    router.add("POST", "/auth/v1/token", api(token));
    router.add("POST", "/auth/v1/logout", api(logout));
    router.add("GET", "/auth/v1/user", api(getUser));
    router.add("PUT", "/auth/v1/user", api(updateUser));
    router.add("POST", "/auth/v1/recover", api(recover));
    // The lambda captures nothing, so it converts to the plain function pointer that api() takes.
    router.add("GET", "/auth/v1/settings", api([](const HttpRequest &, AppContext &c) { return settings(c); }));
    // Health is answered without an API key check.
    router.add("GET", "/auth/v1/health", gotrueHandler([](HttpRequest &) {
                   return HttpResponse::json(200, {{"version", "localcloud"},
                                                   {"name", "GoTrue"},
                                                   {"description", "GoTrue is a user registration and "
                                                                   "authentication API"}});
               }));
    // The browser pages are registered too, without the key check.
    registerAuthPageRoutes(router, context);
}

} // namespace lc
