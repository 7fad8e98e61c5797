#pragma once

#include "http_message.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lc {

using Handler = std::function<HttpResponse(HttpRequest &)>;
// For a File route: a slot for a body of `length` bytes announced by the request head, or nullptr
// for the usual temporary file. Called before the body is read; it must not answer the request.
using BodyPlacer = std::function<std::shared_ptr<BodySlot>(const HttpRequest &, std::uint64_t length)>;

enum class BodyMode {
    Memory, // body read into HttpRequest::body (limit 64 MiB)
    File,   // body streamed into a temporary file named by HttpRequest::bodyFile (deleted afterwards),
            // or into the route's BodySlot when its placer gives one
};

// The server side of one accepted WebSocket. send() and close() may be called from any thread.
class WsConnection
{
public:
    virtual ~WsConnection() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// Receives the messages of one WebSocket; calls come from that connection's thread.
class WsHandler
{
public:
    virtual ~WsHandler() = default;
    virtual void onMessage(const std::string &text) = 0;
    virtual void onClose() = 0;
};

// Called for an upgrade request; returning nullptr refuses it (the request's answer is then 403),
// throwing HttpError refuses it with that status.
using WsOpen = std::function<std::shared_ptr<WsHandler>(const HttpRequest &, std::shared_ptr<WsConnection>)>;

// Routes are matched in registration order. A pattern ending in "*" matches every path that
// starts with the text before it; the rest of the path is put in HttpRequest::routeRest.
// Method "*" matches any method.
class Router
{
public:
    void add(std::string method, std::string pattern, Handler handler, BodyMode bodyMode = BodyMode::Memory,
             BodyPlacer placer = {});
    void addWebSocket(std::string pattern, WsOpen open);

    struct Match
    {
        const Handler *handler = nullptr;
        BodyMode bodyMode = BodyMode::Memory;
        const BodyPlacer *placer = nullptr; // File routes that may place bodies in a slot
        std::string rest;
        bool pathKnown = false; // some route has this path, maybe with another method
    };
    Match match(const std::string &method, const std::string &path) const;

    struct WsMatch
    {
        const WsOpen *open = nullptr;
        std::string rest;
    };
    WsMatch matchWebSocket(const std::string &path) const;

private:
    struct Route
    {
        std::string method;
        std::string pattern;
        Handler handler;
        BodyMode bodyMode;
        BodyPlacer placer;
    };
    struct WsRoute
    {
        std::string pattern;
        WsOpen open;
    };
    static bool matches(const std::string &pattern, const std::string &path, std::string &rest);

    std::vector<Route> m_routes;
    std::vector<WsRoute> m_wsRoutes;
};

} // namespace lc
