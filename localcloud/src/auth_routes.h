#pragma once

// Internal interfaces between the auth route files (auth_routes.cpp, auth_pages.cpp).

#include "app_context.h"
#include "auth_common.h"
#include "auth_store.h"
#include "router.h"

#include <optional>
#include <string>

namespace lc::auth {

// Rejects passwords GoTrue would call weak (shorter than 6 characters) with 422 weak_password.
// A password of 6 characters to 1 KiB; refused with GoTrue's error shapes otherwise.
void checkPasswordStrength(const std::string &password);
// User metadata (sign-up "data", or after a PUT /user merge) of at most 16 KiB as JSON text.
void checkMetadataSize(const json &metadata);
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxMetadataBytes = 16 * 1024;

// The user and claims of a request's "Authorization: Bearer <access token>", with GoTrue's
// 401/403 errors when it is missing, forged, expired, or its user or session is gone.
struct AuthenticatedUser
{
    UserRow user;
    json claims;
    std::string sessionId; // "" when the token has none
};
AuthenticatedUser requireUser(const HttpRequest &request, const AppContext &context, PgConnection &conn);

// Flow states of the e-mail links (signup confirmation, recovery) for PKCE clients.
void replaceEmailFlowState(PgConnection &conn, const std::string &userId, const std::string &provider,
                           const json &body, const std::optional<std::string> &redirectTo);

// "redirect_to" from the query when it is an allowed target.
std::optional<std::string> allowedRedirectParam(const HttpRequest &request, const AppContext &context);

// The fragment of the implicit flow: access_token, expires_at, ... (keys sorted, values encoded).
std::string implicitFragment(const json &session, const std::string &type);

// /auth/v1/authorize (the Google stand-in), /auth/v1/verify and their pages.
void registerAuthPageRoutes(Router &router, AppContext &context);

} // namespace lc::auth
