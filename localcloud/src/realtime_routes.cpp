// /realtime/v1/websocket: Phoenix channels with postgres_changes, fed by LISTEN/NOTIFY.

#include "app_context.h"
#include "realtime_hub.h"
#include "realtime_session.h"
#include "router.h"

#include <memory>

namespace lc {

namespace {

// Owned by the route: stops and joins the hub's threads when the router goes away. The hub
// itself lives on while sessions still point at it.
struct RealtimeService
{
    std::shared_ptr<realtime::RealtimeHub> hub;
    // Stops the hub's threads when the route's handler, and with it this service, is destroyed.
    ~RealtimeService() { hub->stop(); }
};

HttpError refusal(int status, const std::string &text)
{
    return HttpError{status, json{{"error", text}}};
}

} // namespace

void registerRealtimeRoutes(Router &router, AppContext &context)
{
    // The handler lambda shares this service, so the hub is stopped only once the handler is gone.
    auto service = std::make_shared<RealtimeService>();
    service->hub = std::make_shared<realtime::RealtimeHub>(*context.db, *context.jwt);
    service->hub->start();
    // The stop hook captures the hub, not the service, so shutdown can stop the threads without
    // keeping the service alive.
    context.stopHooks.push_back([hub = service->hub] { hub->stop(); });

    router.addWebSocket("/realtime/v1/websocket",
                        [service](const HttpRequest &request,
                                  std::shared_ptr<WsConnection> connection) -> std::shared_ptr<WsHandler> {
                            // A missing vsn reads as "" and is served as V1. Any value other than
                            // 1.0.0 or 2.0.0 is refused with 400.
                            auto vsn = realtime::parseVsn(request.queryValue("vsn").value_or(""));
                            if (!vsn)
                                throw refusal(400, "Unsupported vsn");
                            // The apikey query value wins, then the x-api-key header, then the
                            // apikey header.
                            std::string apiKey = request.queryValue("apikey").value_or("");
                            if (apiKey.empty())
                                apiKey = request.headerOr("x-api-key", request.headerOr("apikey"));
                            if (apiKey.empty())
                                throw refusal(401, "API key is missing");
                            realtime::TokenCheck check = realtime::verifyToken(service->hub->jwt(), apiKey);
                            if (!check.identity)
                                throw refusal(401, check.expired ? std::string("Token has expired") : check.error);
                            auto session = std::make_shared<realtime::RealtimeSession>(
                                service->hub, std::move(connection), *vsn, std::move(*check.identity));
                            // The session is registered with the hub before the socket gets it as
                            // its handler. It starts with no joined channels.
                            service->hub->addSession(session);
                            return session;
                        });
}

} // namespace lc
