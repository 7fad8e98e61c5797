/*
 * Registers HTTP and WebSocket routes in two lists and finds the first one whose pattern fits a
 * request path. A pattern ending in "*" is a prefix; the rest of the path after that prefix is
 * handed back as the match's rest. An exact pattern leaves rest empty. Handlers are returned as
 * pointers into the stored routes, so they stay valid only while the router is not changed.
 */
#include "router.h"

namespace lc {

void Router::add(std::string method, std::string pattern, Handler handler, BodyMode bodyMode, BodyPlacer placer)
{
    m_routes.push_back(Route{std::move(method), std::move(pattern), std::move(handler), bodyMode, std::move(placer)});
}

void Router::addWebSocket(std::string pattern, WsOpen open)
{
    m_wsRoutes.push_back(WsRoute{std::move(pattern), std::move(open)});
}

bool Router::matches(const std::string &pattern, const std::string &path, std::string &rest)
{
    if (!pattern.empty() && pattern.back() == '*') {
        const std::string_view prefix(pattern.data(), pattern.size() - 1);
        if (path.compare(0, prefix.size(), prefix) != 0)
            return false;
        rest = path.substr(prefix.size());
        return true;
    }
    if (pattern != path)
        return false;
    rest.clear();
    return true;
}

// pathKnown is set as soon as any pattern fits, even if its method differs. That lets a caller
// tell an unknown path apart from a known path whose routes want other methods. The loop keeps
// going after a method mismatch, so a later route with the same pattern and the right method is
// still found.
Router::Match Router::match(const std::string &method, const std::string &path) const
{
    Match result;
    for (const Route &route : m_routes) {
        std::string rest;
        if (!matches(route.pattern, path, rest))
            continue;
        result.pathKnown = true;
        if (route.method == "*" || route.method == method) {
            result.handler = &route.handler;
            result.bodyMode = route.bodyMode;
            result.placer = route.placer ? &route.placer : nullptr;
            result.rest = std::move(rest);
            return result;
        }
    }
    return result;
}

Router::WsMatch Router::matchWebSocket(const std::string &path) const
{
    WsMatch result;
    for (const WsRoute &route : m_wsRoutes) {
        std::string rest;
        if (matches(route.pattern, path, rest)) {
            result.open = &route.open;
            result.rest = std::move(rest);
            return result;
        }
    }
    return result;
}

} // namespace lc
