/*
 * Turns a request's token into a RequestAuth: authenticate takes the token from the bearer header,
 * the apikey header or the apikey query value, in that order, verifies it with the context's Jwt
 * and admits only the three known roles; the accessors read string claims from the verified
 * payload.
 */
#include "app_context.h"

namespace lc {

std::string RequestAuth::userId() const
{
    auto it = claims.find("sub");
    // A missing or non-string "sub" yields "" instead of throwing.
    return (it != claims.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string RequestAuth::email() const
{
    auto it = claims.find("email");
    return (it != claims.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

namespace {

HttpError jwtError(const std::string &message)
{
    // Token failures share this body: the PostgREST code, null details and hint, and the
    // verifier's message.
    return HttpError{401, json{{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", message}}};
}

std::string bearerToken(const HttpRequest &request)
{
    const std::string *authorization = request.header("authorization");
    if (!authorization)
        return {};
    const std::string &value = *authorization;
    // At least one character must follow "Bearer " (any case); only spaces are trimmed, so "Bearer
    // abc " gives "abc" and "Bearer" alone gives "".
    if (value.size() > 7 && toLower(value.substr(0, 7)) == "bearer ") {
        std::string token = value.substr(7);
        while (!token.empty() && token.front() == ' ')
            token.erase(token.begin());
        while (!token.empty() && token.back() == ' ')
            token.pop_back();
        return token;
    }
    return {};
}

} // namespace

RequestAuth authenticate(const HttpRequest &request, const AppContext &context)
{
    std::string token = bearerToken(request);
    if (token.empty())
        token = request.headerOr("apikey");
    if (token.empty())
        token = request.queryValue("apikey").value_or(""); // WebSocket clients send it in the URL
    if (token.empty()) {
        throw HttpError{401, json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}}};
    }
    if (!context.jwt)
        throw HttpError{500, json{{"message", "token verification is not configured"}}};
    std::string error;
    std::optional<json> claims = context.jwt->verify(token, &error);
    if (!claims)
        throw jwtError(error.empty() ? "invalid JWT" : error);

    const auto roleIt = claims->find("role");
    // A payload without a string role gets role "", so the error then reads role "" does not
    // exist.
    const std::string role = (roleIt != claims->end() && roleIt->is_string()) ? roleIt->get<std::string>() : "";
    if (role != "anon" && role != "authenticated" && role != "service_role") {
        throw HttpError{401, json{{"code", "22023"},
                                  {"details", nullptr},
                                  {"hint", nullptr},
                                  {"message", "role \"" + role + "\" does not exist"}}};
    }
    return RequestAuth{role, std::move(*claims), std::move(token)};
}

} // namespace lc
