/*
 * Reads and writes accounts, identities, sessions and refresh tokens in the auth schema and turns
 * them into GoTrue-shaped JSON. Every user lookup shares one SELECT column list that rowToUser
 * decodes by position, so the two must change together. A sign-in goes through startSession, which
 * inserts a session, stores the digest of a new refresh token and signs an access token. A refresh
 * goes through continueSession, which keeps the session and links the new token to its parent
 * digest. Both end in tokenResponse, which calls userJson and so runs one more query for the
 * user's identities.
 */
#include "auth_store.h"

#include "auth_common.h"
#include "jwt.h"

namespace lc::auth {

namespace {

std::string userSelect()
{
    // rowToUser reads these columns by index: 0 id, 1 email, 2 password hash, 3 to 9 times (each
    // formatted by sqlTime), 10 banned, 11 and 12 metadata, 13 phone, 14 is_anonymous. A null
    // email or phone comes back as an empty string. Banned is computed against the database clock,
    // and coalesce turns a null banned_until into false. The trailing space lets callers append a
    // where clause directly.
    return "select u.id::text, coalesce(u.email, ''), u.encrypted_password, " + sqlTime("u.email_confirmed_at") + ", "
           + sqlTime("u.confirmation_sent_at") + ", " + sqlTime("u.recovery_sent_at") + ", "
           + sqlTime("u.last_sign_in_at") + ", " + sqlTime("u.created_at") + ", " + sqlTime("u.updated_at") + ", "
           + sqlTime("u.banned_until")
           + ", coalesce(u.banned_until > now(), false), u.raw_app_meta_data::text, u.raw_user_meta_data::text, "
             "coalesce(u.phone, ''), u.is_anonymous "
             "from auth.users u ";
}

// Returns the parsed value only when it is a JSON object. Malformed text, or valid JSON of another
// kind such as an array or null, yields an empty object, so metadata fields are always objects.
json parseObject(const std::string &text)
{
    try {
        json value = json::parse(text);
        if (value.is_object())
            return value;
    } catch (const json::exception &) {
    }
    return json::object();
}

UserRow rowToUser(const PgResult &result, int row)
{
    UserRow user;
    user.id = result.value(row, 0);
    user.email = result.value(row, 1);
    user.encryptedPassword = result.optValue(row, 2);
    user.emailConfirmedAt = result.optValue(row, 3);
    user.confirmationSentAt = result.optValue(row, 4);
    user.recoverySentAt = result.optValue(row, 5);
    user.lastSignInAt = result.optValue(row, 6);
    user.createdAt = result.value(row, 7);
    user.updatedAt = result.value(row, 8);
    user.bannedUntil = result.optValue(row, 9);
    // Postgres sends booleans in text form as "t" or "f", so anything but "t" reads as false.
    user.banned = result.value(row, 10) == "t";
    user.appMetadata = parseObject(result.value(row, 11));
    user.userMetadata = parseObject(result.value(row, 12));
    user.phone = result.value(row, 13);
    user.isAnonymous = result.value(row, 14) == "t";
    return user;
}

// Decodes only the first row of a one-parameter query and ignores any further rows. The callers'
// where clauses filter on id or email.
std::optional<UserRow> findOne(PgConnection &conn, const std::string &sql, const std::string &param)
{
    const PgResult result = conn.exec(sql, {param});
    if (result.rows() == 0)
        return std::nullopt;
    return rowToUser(result, 0);
}

// The plain token is returned to the client only. The parent column gets the digest passed in by
// continueSession, or std::nullopt for a session's first token.
std::string newRefreshToken(PgConnection &conn, const std::string &userId, const std::string &sessionId,
                            const std::optional<std::string> &parentHash)
{
    // 32 base64url characters; only the SHA-256 digest is stored.
    const std::string token = randomToken(24);
    conn.exec("insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2::uuid, $3::uuid, $4)",
              {sha256Hex(token), userId, sessionId, parentHash});
    return token;
}

json tokenResponse(PgConnection &conn, const AppContext &context, const UserRow &user, const std::string &sessionId,
                   const AmrEntry &amr, const std::string &refreshToken)
{
    // The times come from the local clock. With kAccessTokenSeconds at 3600, a token issued at
    // 1000 reports expires_in 3600 and expires_at 4600, the same values signed into its iat and
    // exp claims.
    const long long issuedAt = nowSeconds();
    const long long expiresAt = issuedAt + kAccessTokenSeconds;
    return {{"access_token", accessToken(context, user, sessionId, amr, issuedAt, expiresAt)},
            {"token_type", "bearer"},
            {"expires_in", kAccessTokenSeconds},
            {"expires_at", expiresAt},
            {"refresh_token", refreshToken},
            {"user", userJson(conn, user)}};
}

} // namespace

std::optional<UserRow> findUserById(PgConnection &conn, const std::string &id)
{
    // A non-UUID id returns nullopt before any query, so malformed text never reaches the ::uuid
    // cast and simply reads as "no such user".
    if (!isUuid(id))
        return std::nullopt;
    return findOne(conn, userSelect() + "where u.id = $1::uuid", id);
}

std::optional<UserRow> findUserByEmail(PgConnection &conn, const std::string &normalizedEmail)
{
    return findOne(conn, userSelect() + "where u.email = $1", normalizedEmail);
}

std::optional<UserRow> findUserByEmailForUpdate(PgConnection &conn, const std::string &normalizedEmail)
{
    // The row lock lasts until the surrounding transaction ends. In autocommit it ends with the
    // statement.
    return findOne(conn, userSelect() + "where u.email = $1 for update", normalizedEmail);
}

json userJson(PgConnection &conn, const UserRow &user)
{
    json out = {{"id", user.id},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", user.email},
                {"phone", user.phone},
                {"app_metadata", user.appMetadata},
                {"user_metadata", user.userMetadata},
                {"created_at", user.createdAt},
                {"updated_at", user.updatedAt},
                {"is_anonymous", user.isAnonymous}};
    // Both confirmation keys carry the same e-mail time. Each optional time is left out when unset
    // rather than sent as null.
    if (user.emailConfirmedAt) {
        out["email_confirmed_at"] = *user.emailConfirmedAt;
        out["confirmed_at"] = *user.emailConfirmedAt;
    }
    if (user.confirmationSentAt)
        out["confirmation_sent_at"] = *user.confirmationSentAt;
    if (user.recoverySentAt)
        out["recovery_sent_at"] = *user.recoverySentAt;
    if (user.lastSignInAt)
        out["last_sign_in_at"] = *user.lastSignInAt;
    if (user.bannedUntil)
        out["banned_until"] = *user.bannedUntil;

    // Ordering by creation time, with id breaking ties, keeps the array order stable between
    // calls. The row's own id becomes identity_id, while provider_id is exposed as id. Column 5
    // may be null and is added only when set.
    const PgResult identities = conn.exec(
        "select id::text, provider_id, user_id::text, identity_data::text, provider, " + sqlTime("last_sign_in_at")
            + ", " + sqlTime("created_at") + ", " + sqlTime("updated_at")
            + ", coalesce(email, '') from auth.identities where user_id = $1::uuid order by created_at, id",
        {user.id});
    json list = json::array();
    for (int row = 0; row < identities.rows(); ++row) {
        json identity = {{"identity_id", identities.value(row, 0)},
                         {"id", identities.value(row, 1)},
                         {"user_id", identities.value(row, 2)},
                         {"identity_data", parseObject(identities.value(row, 3))},
                         {"provider", identities.value(row, 4)},
                         {"created_at", identities.value(row, 6)},
                         {"updated_at", identities.value(row, 7)},
                         {"email", identities.value(row, 8)}};
        if (const auto lastSignIn = identities.optValue(row, 5))
            identity["last_sign_in_at"] = *lastSignIn;
        list.push_back(std::move(identity));
    }
    out["identities"] = std::move(list);
    return out;
}

UserRow createUser(PgConnection &conn, const NewUser &newUser)
{
    // app_metadata starts with the sign-up provider both as provider and as the single entry of
    // providers.
    const json appMetadata = {{"provider", newUser.provider}, {"providers", json::array({newUser.provider})}};
    // email_confirmed_at is set to now() in SQL only when confirmed is "true"; otherwise it stays
    // null.
    const PgResult inserted = conn.exec(
        "insert into auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data, email_confirmed_at) "
        "values ($1, $2, $3::jsonb, $4::jsonb, case when $5::boolean then now() end) returning id::text",
        {newUser.email, newUser.passwordHash, newUser.userMetadata.dump(), appMetadata.dump(),
         std::string(newUser.confirmed ? "true" : "false")});
    const std::string id = inserted.value(0, 0);
    auto user = findUserById(conn, id);
    if (!user)
        throw PgError("created user vanished");
    addIdentity(conn, *user, newUser.provider, newUser.confirmed);
    // The row is read again because addIdentity rewrote raw_app_meta_data, so the returned UserRow
    // shows the stored providers list.
    return *findUserById(conn, id);
}

void addIdentity(PgConnection &conn, const UserRow &user, const std::string &provider, bool emailVerified)
{
    // The provider's user id is the account id: no outside provider hands us one.
    const json identityData = {{"sub", user.id},
                               {"email", user.email},
                               {"email_verified", emailVerified},
                               {"phone_verified", false}};
    // $1 is used twice: as the text provider_id, and cast to the uuid user_id. With on conflict, a
    // repeated call for the same provider adds nothing instead of failing.
    conn.exec("insert into auth.identities (provider_id, user_id, identity_data, provider, email) "
              "values ($1::text, $1::text::uuid, $2::jsonb, $3, $4) on conflict (provider_id, provider) do nothing",
              {user.id, identityData.dump(), provider, user.email});
    // Appends the provider to app_metadata.providers and removes duplicates through
    // jsonb_agg(distinct). So ["email"] plus "email" stays ["email"], and ["email"] plus "google"
    // becomes a two-entry list. A missing providers key starts from an empty array.
    conn.exec("update auth.users set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}', "
              "(select coalesce(jsonb_agg(distinct p), '[]'::jsonb) from jsonb_array_elements_text("
              "coalesce(raw_app_meta_data->'providers', '[]'::jsonb) || to_jsonb($2::text)) p)) "
              "where id = $1::uuid",
              {user.id, provider});
}

bool hasIdentity(PgConnection &conn, const std::string &userId, const std::string &provider)
{
    return conn.exec("select 1 from auth.identities where user_id = $1::uuid and provider = $2", {userId, provider})
               .rows()
           > 0;
}

void touchLastSignIn(PgConnection &conn, const std::string &userId)
{
    // The account and every identity of the user get the same sign-in time, not only the identity
    // just used.
    conn.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {userId});
    conn.exec("update auth.identities set last_sign_in_at = now() where user_id = $1::uuid", {userId});
}

json startSession(PgConnection &conn, const AppContext &context, const UserRow &user, const std::string &amrMethod)
{
    const PgResult session = conn.exec(
        "insert into auth.sessions (user_id) values ($1::uuid) returning id::text, extract(epoch from created_at)::bigint",
        {user.id});
    const std::string sessionId = session.value(0, 0);
    // The session's created_at, in whole epoch seconds, becomes the amr timestamp. continueSession
    // receives its AmrEntry from the caller and passes it through unchanged.
    const AmrEntry amr{amrMethod, std::stoll(session.value(0, 1))};
    const std::string refreshToken = newRefreshToken(conn, user.id, sessionId, std::nullopt);
    return tokenResponse(conn, context, user, sessionId, amr, refreshToken);
}

json continueSession(PgConnection &conn, const AppContext &context, const UserRow &user, const std::string &sessionId,
                     const AmrEntry &amr, const std::string &parentHash)
{
    // Only refreshed_at changes on the session. The session id and amr stay the same; the refresh
    // token and access token are new.
    conn.exec("update auth.sessions set refreshed_at = now() where id = $1::uuid", {sessionId});
    const std::string refreshToken = newRefreshToken(conn, user.id, sessionId, parentHash);
    return tokenResponse(conn, context, user, sessionId, amr, refreshToken);
}

std::string accessToken(const AppContext &context, const UserRow &user, const std::string &sessionId,
                        const AmrEntry &amr, long long issuedAt, long long expiresAt)
{
    // Claims come from the UserRow as passed in, so metadata changed after it was loaded appears
    // only in later tokens. iss is the public base URL plus /auth/v1, aal is fixed at aal1, and
    // amr holds just the one entry given.
    const json claims = {{"aud", "authenticated"},
                         {"exp", expiresAt},
                         {"iat", issuedAt},
                         {"iss", context.baseUrl + "/auth/v1"},
                         {"sub", user.id},
                         {"email", user.email},
                         {"phone", user.phone},
                         {"app_metadata", user.appMetadata},
                         {"user_metadata", user.userMetadata},
                         {"role", "authenticated"},
                         {"aal", "aal1"},
                         {"amr", json::array({{{"method", amr.method}, {"timestamp", amr.timestamp}}})},
                         {"session_id", sessionId},
                         {"is_anonymous", user.isAnonymous}};
    return context.jwt->sign(claims);
}

} // namespace lc::auth
