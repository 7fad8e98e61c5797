// Browser-facing auth pages: the local stand-in for Google's account chooser behind
// /auth/v1/authorize, and the e-mail links (/auth/v1/verify) with the password-reset form.

#include "auth_routes.h"

#include "jwt.h"
#include "password_hash.h"

#include <algorithm>
#include <cctype>

namespace lc::auth {

namespace {

// How long the chooser page stays usable after /authorize.
constexpr const char *kChooserLifetime = "interval '30 minutes'";

// Wraps a body in the shared page shell with inline styles. Only the title is escaped here;
// bodyHtml goes in raw, so callers must run any request or database text through htmlEscape first,
// as chooserHtml and resetFormHtml do.
HttpResponse htmlPage(int status, const std::string &title, const std::string &bodyHtml)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>"
                       + htmlEscape(title)
                       + "</title><style>"
                         "body{font-family:sans-serif;background:#f1f3f4;margin:0;padding:40px}"
                         "main{max-width:420px;margin:0 auto;background:#fff;border-radius:8px;padding:32px;"
                         "box-shadow:0 1px 3px rgba(0,0,0,.2)}"
                         "h1{font-size:22px;font-weight:normal;margin:0 0 8px}"
                         "p.note{color:#5f6368;font-size:14px}"
                         "p.error{color:#b3261e}"
                         "ul{list-style:none;padding:0;margin:16px 0}"
                         "li form{margin:0}"
                         "button.account{width:100%;text-align:left;background:none;border:0;border-top:1px solid "
                         "#dadce0;padding:12px 4px;font-size:15px;cursor:pointer}"
                         "button.account:hover{background:#f8f9fa}"
                         "label{display:block;margin:12px 0 4px;font-size:14px}"
                         "input[type=email],input[type=text],input[type=password]{width:100%;box-sizing:border-box;"
                         "padding:8px;font-size:15px}"
                         ".actions{margin-top:16px;display:flex;gap:8px;justify-content:flex-end}"
                         "</style></head><body><main>"
                       + bodyHtml + "</main></body></html>\n";
    // The charset in the Content-Type header matches the page's meta charset.
    return HttpResponse::text(status, std::move(html), "text/html; charset=utf-8");
}

// Every browser hop of these flows ends here. no-store keeps a browser from caching a Location
// that carries a one-time code or session tokens.
HttpResponse redirect(const std::string &location)
{
    HttpResponse response = HttpResponse::empty(302);
    response.setHeader("Location", location);
    response.setHeader("Cache-Control", "no-store");
    return response;
}

// Errors of the browser flow go back to the app as OAuth error parameters.
std::string errorRedirect(const std::string &target, const std::string &error, const std::string &errorCode,
                          const std::string &description)
{
    std::string url = addQueryParam(target, "error", error);
    url = addQueryParam(url, "error_code", errorCode);
    url = addQueryParam(url, "error_description", description);
    const std::size_t hash = url.find('#');
    if (hash != std::string::npos)
        url.resize(hash);
    return url + "#error=" + percentEncode(error) + "&error_code=" + percentEncode(errorCode)
           + "&error_description=" + percentEncode(description) + "&sb=";
}

// One chooser row of auth.flow_state. An empty challenge marks the implicit flow. redirectTo is ""
// when the column is null, because of the coalesce in the query.
struct FlowRow
{
    std::string id;
    std::string challenge;
    std::string redirectTo;
};

// Returns the flow only if its id is UUID-shaped, its provider is google, it is not yet bound to a
// user, and it is younger than kChooserLifetime. The isUuid check keeps a malformed id from
// reaching the ::uuid cast, which would fail as a database error. "for update" holds the row until
// the caller's transaction ends, so two posts of the same flow run one after the other.
std::optional<FlowRow> openChooserFlow(PgConnection &conn, const std::string &flowId)
{
    if (!isUuid(flowId))
        return std::nullopt;
    // kChooserLifetime is joined into the SQL text rather than bound as a parameter, so it must
    // stay a literal interval expression.
    const PgResult result = conn.exec(std::string("select id::text, code_challenge, coalesce(redirect_to, '') "
                                                  "from auth.flow_state where id = $1::uuid and provider = 'google' "
                                                  "and user_id is null and created_at > now() - ")
                                          + kChooserLifetime + " for update",
                                      {flowId});
    // An unknown, expired, already-bound or non-google flow gives no row, and the caller shows the
    // "expired" page.
    if (result.rows() == 0)
        return std::nullopt;
    return FlowRow{result.value(0, 0), result.value(0, 1), result.value(0, 2)};
}

// Builds the chooser body. It lists the known google accounts and adds a free-entry form. After a
// failed submit, error and typedEmail are shown again. Every value taken from the request or the
// database is escaped.
std::string chooserHtml(PgConnection &conn, const std::string &flowId, const std::string &error,
                        const std::string &typedEmail)
{
    std::string html = "<h1>Choose an account</h1><p class=\"note\">to continue to TA:VLO (local sign-in standing in "
                       "for Google on this computer)</p>";
    if (!error.empty())
        html += "<p class=\"error\">" + htmlEscape(error) + "</p>";
    // Each form carries the flow id, so any button posts it back to choose, which looks the flow
    // up again.
    const std::string hiddenFlow = "<input type=\"hidden\" name=\"flow\" value=\"" + htmlEscape(flowId) + "\">";
    // The Google accounts this stand-in has already seen, like the browser's signed-in accounts.
    const PgResult accounts = conn.exec(
        "select distinct u.email from auth.users u join auth.identities i on i.user_id = u.id "
        "where i.provider = 'google' and u.email is not null order by u.email limit 200");
    // At most 200 addresses are listed. With none, only the free-entry form appears.
    if (accounts.rows() > 0) {
        html += "<ul>";
        for (int row = 0; row < accounts.rows(); ++row) {
            const std::string email = accounts.value(row, 0);
            // Each known account is its own form, so a click posts only that address. These forms
            // have no name field, so choose sees an empty name.
            html += "<li><form method=\"post\" action=\"/auth/v1/authorize/choose\">" + hiddenFlow
                    + "<input type=\"hidden\" name=\"email\" value=\"" + htmlEscape(email)
                    + "\"><button class=\"account\" type=\"submit\">" + htmlEscape(email) + "</button></form></li>";
        }
        html += "</ul>";
    }
    // formnovalidate lets Cancel submit with the required email field empty. choose checks
    // action=cancel before it validates the address.
    html += "<form method=\"post\" action=\"/auth/v1/authorize/choose\">" + hiddenFlow
            + "<label for=\"email\">Use another account</label>"
              "<input type=\"email\" id=\"email\" name=\"email\" required autofocus value=\""
            + htmlEscape(typedEmail)
            + "\"><label for=\"name\">Name (for a new account)</label>"
              "<input type=\"text\" id=\"name\" name=\"name\">"
              "<div class=\"actions\"><button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>"
              "Cancel</button><button type=\"submit\">Next</button></div></form>";
    return html;
}

// GET /auth/v1/authorize?provider=google&redirect_to=...&code_challenge=...&code_challenge_method=s256
HttpResponse authorize(const HttpRequest &request, AppContext &context)
{
    // A missing provider and an unsupported one get different messages. The comparison ignores
    // case, so "Google" is accepted.
    const std::string provider = request.queryValue("provider").value_or("");
    if (provider.empty())
        throw AuthError{400, "validation_failed", "Unsupported provider: Provider could not be found"};
    if (toLower(provider) != "google")
        throw AuthError{400, "validation_failed", "Unsupported provider: " + provider + " is not supported"};
    // A missing redirect_to falls back to the server's own root. A disallowed one is refused with
    // 400 here; allowedRedirectParam, by contrast, quietly drops it.
    std::string redirectTo = request.queryValue("redirect_to").value_or("");
    if (redirectTo.empty())
        redirectTo = context.baseUrl + "/";
    else if (!isAllowedRedirect(redirectTo, context))
        throw AuthError{400, "validation_failed",
                        "redirect_to must be a loopback http URL (127.0.0.1, localhost, [::1]) or under "
                            + context.baseUrl};
    const std::string challenge = request.queryValue("code_challenge").value_or("");
    std::string method = toLower(request.queryValue("code_challenge_method").value_or(""));
    // PKCE is all or nothing: either both challenge and method are given, or neither is.
    if (challenge.empty() != method.empty())
        throw AuthError{400, "validation_failed", "PKCE flow requires code_challenge_method and code_challenge"};
    if (!challenge.empty()) {
        if (method != "s256" && method != "plain")
            throw AuthError{400, "validation_failed", "code challenge method not supported"};
        // The challenge must be 43 to 128 characters from [A-Za-z0-9._~-]. A base64url SHA-256
        // digest without padding is exactly 43 characters, so an S256 challenge sits at the lower
        // bound.
        const bool wellFormed = challenge.size() >= 43 && challenge.size() <= 128
                                && std::all_of(challenge.begin(), challenge.end(), [](char c) {
                                       return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'
                                              || c == '~' || c == '-';
                                   });
        if (!wellFormed)
            throw AuthError{400, "validation_failed", "code challenge has to be between 43 and 128 characters"};
    }

    // No transaction here. Stale flows are purged on every authorize. The new row gets a random
    // placeholder auth_code, and "s256" as its method when none was given (the implicit case).
    auto conn = context.db->acquire();
    // Abandoned flows would otherwise pile up.
    conn->exec("delete from auth.flow_state where created_at < now() - interval '1 day'");
    // An empty challenge marks the implicit flow (tokens in the redirect's fragment).
    const PgResult flow =
        conn->exec("insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, provider, "
                   "redirect_to) values (gen_random_uuid()::text, $1, $2, 'google', $3) returning id::text",
                   {challenge, method.empty() ? std::string("s256") : method, redirectTo});
    // The flow id returned by the insert is embedded in every form of the chooser, which reads its
    // account list on the same connection.
    HttpResponse page = htmlPage(200, "Sign in - Google Accounts (local)", chooserHtml(*conn, flow.value(0, 0), {}, {}));
    // The page holds a live flow id, so it is not cached either.
    page.setHeader("Cache-Control", "no-store");
    return page;
}

// POST /auth/v1/authorize/choose (form: flow, email, name, action)
HttpResponse choose(const HttpRequest &request, AppContext &context)
{
    // The name is trimmed so that blank input counts as empty, and the fallback display name below
    // applies.
    const auto form = parseFormBody(request.body);
    const std::string flowId = formValue(form, "flow").value_or("");
    const std::string email = normalizeEmail(formValue(form, "email").value_or(""));
    const std::string name = trim(formValue(form, "name").value_or(""));
    const bool cancel = formValue(form, "action").value_or("") == "cancel";

    // All later reads and writes share this transaction, which runs under the flow's row lock from
    // openChooserFlow.
    auto conn = context.db->acquire();
    Transaction tx(*conn);
    const auto flow = openChooserFlow(*conn, flowId);
    // Without a valid flow there is no known redirect target, so the error is an HTML page instead
    // of a redirect.
    if (!flow)
        return htmlPage(400, "Sign-in expired",
                        "<h1>This sign-in has expired</h1><p class=\"note\">Start the sign-in again from the "
                        "app.</p>");
    // Cancel deletes the flow before the app is told, so the same flow id cannot be used
    // afterwards.
    if (cancel) {
        conn->exec("delete from auth.flow_state where id = $1::uuid", {flow->id});
        tx.commit();
        return redirect(errorRedirect(flow->redirectTo, "access_denied", "access_denied",
                                      "The user cancelled the sign-in"));
    }
    // The flow stays in place, and the chooser comes back with the typed address and status 400.
    if (!looksLikeEmail(email))
        return htmlPage(400, "Sign in - Google Accounts (local)",
                        chooserHtml(*conn, flow->id, "Enter a valid e-mail address.", email));

    // The account row is locked. Only accounts that already have a google identity may be chosen.
    auto user = findUserByEmailForUpdate(*conn, email);
    if (user && !hasIdentity(*conn, user->id, "google")) {
        // Nobody proved ownership of the address here, so an existing password account is not
        // handed out through this page.
        return htmlPage(409, "Sign in - Google Accounts (local)",
                        chooserHtml(*conn, flow->id,
                                    "This e-mail address belongs to an account that signs in with a password. "
                                    "Sign in with the password instead.",
                                    email));
    }
    // A new address gets a google account with no password hash. The metadata mimics a Google
    // profile with a verified e-mail.
    if (!user) {
        const std::string displayName = name.empty() ? email.substr(0, email.find('@')) : name;
        json metadata = {{"iss", "https://accounts.google.com"},
                         {"email", email},
                         {"email_verified", true},
                         {"phone_verified", false},
                         {"name", displayName},
                         {"full_name", displayName}};
        try {
            user = createUser(*conn, NewUser{email, std::nullopt, metadata, "google", true});
        } catch (const PgError &error) {
            // 23505 is PostgreSQL's unique_violation: a concurrent request created the same
            // address first. Any other database error propagates.
            if (error.sqlState() != "23505")
                throw;
            return htmlPage(409, "Sign in - Google Accounts (local)",
                            chooserHtml(*conn, flow->id, "This account was just created elsewhere; try again.", email));
        }
        // sub and provider_id can only be filled in after the insert, because they copy the new
        // row's generated id.
        conn->exec("update auth.users set raw_user_meta_data = raw_user_meta_data || jsonb_build_object('sub', id::text, "
                   "'provider_id', id::text) where id = $1::uuid",
                   {user->id});
    }
    // A banned account goes back to the app as an access_denied error with the code user_banned.
    if (user->banned)
        return redirect(errorRedirect(flow->redirectTo, "access_denied", "user_banned", "User is banned"));

    // Implicit flow: the flow is consumed, a session starts from the reloaded user, and its tokens
    // go in the fragment. Any existing fragment of the target is dropped first.
    if (flow->challenge.empty()) {
        // Implicit flow: the session travels in the fragment.
        conn->exec("delete from auth.flow_state where id = $1::uuid", {flow->id});
        touchLastSignIn(*conn, user->id);
        const json session = startSession(*conn, context, *findUserById(*conn, user->id), "oauth");
        tx.commit();
        std::string target = flow->redirectTo;
        const std::size_t hash = target.find('#');
        if (hash != std::string::npos)
            target.resize(hash);
        return redirect(target + "#" + implicitFragment(session, ""));
    }
    // PKCE flow: the user is bound, and a fresh code and issue time replace the placeholder.
    // pkceGrant later accepts this code for 300 seconds, and only with a verifier that matches the
    // stored challenge.
    const PgResult code = conn->exec("update auth.flow_state set user_id = $2::uuid, auth_code = gen_random_uuid()::text, "
                                     "auth_code_issued_at = now() where id = $1::uuid returning auth_code",
                                     {flow->id, user->id});
    tx.commit();
    // Only the code travels in the URL; the tokens come from the token endpoint.
    return redirect(addQueryParam(flow->redirectTo, "code", code.value(0, 0)));
}

// The account behind an e-mail link: its id, and its address, or "" when it has none.
struct EmailTokenUser
{
    std::string userId;
    std::string email;
};

// The account whose pending mail token this is, locked; nullopt when unknown or expired.
std::optional<EmailTokenUser> findByEmailToken(PgConnection &conn, const std::string &type, const std::string &token)
{
    // An empty token returns without a query.
    if (token.empty())
        return std::nullopt;
    // Only the SHA-256 hex of each token is stored, matching what signup and recover write. Signup
    // links last one day and recovery links one hour. Any type other than "signup" reads the
    // recovery columns.
    const std::string sql =
        type == "signup"
            ? "select id::text, coalesce(email, '') from auth.users where confirmation_token = $1 "
              "and confirmation_sent_at > now() - interval '1 day' for update"
            : "select id::text, coalesce(email, '') from auth.users where recovery_token = $1 "
              "and recovery_sent_at > now() - interval '1 hour' for update";
    const PgResult result = conn.exec(sql, {sha256Hex(token)});
    if (result.rows() == 0)
        return std::nullopt;
    return EmailTokenUser{result.value(0, 0), result.value(0, 1)};
}

// The raw token goes back into a hidden field, so the POST can find the account again. minlength 6
// matches the 6-character minimum in checkPasswordStrength, which the server applies again.
std::string resetFormHtml(const std::string &token, const std::string &email, const std::string &error)
{
    std::string html = "<h1>Choose a new password</h1><p class=\"note\">for " + htmlEscape(email) + "</p>";
    if (!error.empty())
        html += "<p class=\"error\">" + htmlEscape(error) + "</p>";
    html += "<form method=\"post\" action=\"/auth/v1/verify/password\">"
            "<input type=\"hidden\" name=\"token\" value=\""
            + htmlEscape(token)
            + "\"><label for=\"password\">New password</label>"
              "<input type=\"password\" id=\"password\" name=\"password\" minlength=\"6\" required autofocus "
              "autocomplete=\"new-password\"><div class=\"actions\"><button type=\"submit\">Save</button></div></form>";
    return html;
}

// GET /auth/v1/verify?token=...&type=signup|recovery[&redirect_to=...]
HttpResponse verify(const HttpRequest &request, AppContext &context)
{
    // Only the two link types are accepted. An empty token is rejected later, inside
    // findByEmailToken.
    const std::string type = request.queryValue("type").value_or("");
    const std::string token = request.queryValue("token").value_or("");
    if (type != "signup" && type != "recovery")
        throw AuthError{400, "validation_failed", "Verify requires a verification type"};
    // A disallowed redirect_to is dropped here, not refused.
    std::optional<std::string> redirectTo = allowedRedirectParam(request, context);

    auto conn = context.db->acquire();
    Transaction tx(*conn);
    const auto account = findByEmailToken(*conn, type, token);
    // A bad link goes back to the app as otp_expired when a redirect is known; otherwise it gets a
    // 403 page.
    if (!account) {
        const std::string description = "Email link is invalid or has expired";
        if (redirectTo)
            return redirect(errorRedirect(*redirectTo, "access_denied", "otp_expired", description));
        return htmlPage(403, "Link expired", "<h1>" + description + "</h1>");
    }
    // The provider names match what replaceEmailFlowState writes: "email" for sign-up mails and
    // "recovery" for reset mails.
    const std::string provider = type == "signup" ? "email" : "recovery";
    // Takes the newest flow of this kind that has not yet issued a code. A non-empty redirect
    // stored on it overrides the query's redirect_to.
    const PgResult flow = conn->exec("select id::text, coalesce(redirect_to, '') from auth.flow_state "
                                     "where user_id = $1::uuid and provider = $2 and auth_code_issued_at is null "
                                     "order by created_at desc limit 1 for update",
                                     {account->userId, provider});
    // Finding a flow here means the request that sent the mail gave a code challenge.
    const bool pkce = flow.rows() > 0;
    if (pkce && !flow.value(0, 1).empty())
        redirectTo = flow.value(0, 1);

    // The recovery token is not cleared on this path, so the form's POST can still find the
    // account. The commit only releases the locks.
    if (type == "recovery" && !pkce && !redirectTo) {
        // No app to hand a session to: this server's own form sets the new password.
        tx.commit();
        return htmlPage(200, "Choose a new password", resetFormHtml(token, account->email, {}));
    }

    // Clearing the token column makes the link single-use. The coalesce keeps an earlier
    // confirmation time.
    if (type == "signup")
        conn->exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                   "confirmation_token = null where id = $1::uuid",
                   {account->userId});
    else // following the link proves the address too
        conn->exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                   "recovery_token = null where id = $1::uuid",
                   {account->userId});
    // The e-mail identity's data now records the address as verified.
    conn->exec("update auth.identities set identity_data = identity_data || '{\"email_verified\": true}'::jsonb "
               "where user_id = $1::uuid and provider = 'email'",
               {account->userId});

    // With a flow but no redirect at all, this branch is skipped, and the plain confirmation page
    // below is shown.
    if (pkce && redirectTo) {
        const PgResult code =
            conn->exec("update auth.flow_state set auth_code = gen_random_uuid()::text, auth_code_issued_at = now() "
                       "where id = $1::uuid returning auth_code",
                       {flow.value(0, 0)});
        tx.commit();
        return redirect(addQueryParam(*redirectTo, "code", code.value(0, 0)));
    }
    // With no flow but a redirect, the session goes straight into the fragment, with amr "otp" or
    // "recovery" and the link type added as "type".
    if (redirectTo) {
        touchLastSignIn(*conn, account->userId);
        const json session = startSession(*conn, context, *findUserById(*conn, account->userId),
                                          type == "signup" ? "otp" : "recovery");
        tx.commit();
        std::string target = *redirectTo;
        const std::size_t hash = target.find('#');
        if (hash != std::string::npos)
            target.resize(hash);
        return redirect(target + "#" + implicitFragment(session, type));
    }
    // With no target, the commit still keeps the confirmation and the cleared token.
    tx.commit();
    return htmlPage(200, "E-mail confirmed",
                    "<h1>Your e-mail address is confirmed</h1><p class=\"note\">You can close this window and sign "
                    "in to TA:VLO.</p>");
}

// POST /auth/v1/verify/password (form: token, password), from the reset form above.
HttpResponse verifyPassword(const HttpRequest &request, AppContext &context)
{
    const auto form = parseFormBody(request.body);
    const std::string token = formValue(form, "token").value_or("");
    const std::string password = formValue(form, "password").value_or("");

    {
        // Checks run first in a short transaction that is closed before hashing. A bad link or a
        // weak password is answered without paying for a hash, and the connection goes back to the
        // pool at the closing brace.
        auto conn = context.db->acquire();
        Transaction peek(*conn);
        const auto account = findByEmailToken(*conn, "recovery", token);
        if (!account)
            return htmlPage(403, "Link expired", "<h1>Email link is invalid or has expired</h1>");
        try {
            checkPasswordStrength(password);
        } catch (const AuthError &error) {
            // A weak password shows the form again with the checker's message, and the token stays
            // usable.
            return htmlPage(400, "Choose a new password", resetFormHtml(token, account->email, error.message));
        }
    }
    // The hash is made with no connection held, so slow hashing does not take a pool slot.
    const std::string hash = hashPassword(password); // slow: without a pooled connection
    auto conn = context.db->acquire();
    Transaction tx(*conn);
    // The token is looked up again under a lock, because it may have been used or expired between
    // the two transactions.
    const auto account = findByEmailToken(*conn, "recovery", token);
    if (!account)
        return htmlPage(403, "Link expired", "<h1>Email link is invalid or has expired</h1>");
    // Clearing recovery_token makes the link single-use. Following it also counts as confirming
    // the address.
    conn->exec("update auth.users set encrypted_password = $2, recovery_token = null, "
               "email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1::uuid",
               {account->userId, hash});
    tx.commit();
    return htmlPage(200, "Password changed",
                    "<h1>Your password has been changed</h1><p class=\"note\">You can close this window and sign in "
                    "with the new password.</p>");
}

} // namespace

// These routes skip the requireApiKey check that the API routes get. The lambdas capture a pointer
// to context, so context must outlive the router.
void registerAuthPageRoutes(Router &router, AppContext &context)
{
    AppContext *ctx = &context;
    router.add("GET", "/auth/v1/authorize", gotrueHandler([ctx](HttpRequest &r) { return authorize(r, *ctx); }));
    router.add("POST", "/auth/v1/authorize/choose", gotrueHandler([ctx](HttpRequest &r) { return choose(r, *ctx); }));
    router.add("GET", "/auth/v1/verify", gotrueHandler([ctx](HttpRequest &r) { return verify(r, *ctx); }));
    router.add("POST", "/auth/v1/verify/password",
               gotrueHandler([ctx](HttpRequest &r) { return verifyPassword(r, *ctx); }));
}

} // namespace lc::auth
