#pragma once

#include "db.h"
#include "http_message.h"
#include "jwt.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lc {

struct ServerOptions
{
    std::filesystem::path dataDir;
    std::string host = "127.0.0.1";
    std::uint16_t port = 54321;
    bool testFaults = false;      // --test-faults: the fault-injection endpoints exist
    bool confirmSignups = false;  // --confirm-signups: sign-up returns no session until confirmed
    long long maxRows = 1000;     // --max-rows: the most rows one REST read returns (0: no cap)
    std::vector<std::string> corsOrigins; // --cors-origin: browser origins that may call the server
    long long multipartExpiryHours = 24;  // --multipart-expiry-hours: abandoned uploads are removed after
};

// What every route module gets: options, database pool, token signer and the derived URLs/keys.
struct AppContext
{
    ServerOptions options;
    Db *db = nullptr;
    Jwt *jwt = nullptr;
    std::string baseUrl;        // http://host:port (what clients use as the backend URL)
    std::string workerUrl;      // baseUrl + "/worker"
    std::string anonKey;        // JWT with role "anon"
    std::string serviceRoleKey; // JWT with role "service_role"
    std::string jwtSecret;      // for modules that sign their own tokens (signed URLs)
    std::filesystem::path objectsDir; // the object store of the storage worker
    std::filesystem::path outboxFile; // e-mails the auth service "sends"
    std::filesystem::path tempDir;    // request bodies in flight
    // Run (in order) after the last request ended and before the database stops: route modules
    // end their own threads and database users here.
    std::vector<std::function<void()>> stopHooks;
};

// Who a request runs as. `role` is "anon", "authenticated" or "service_role"; `claims` is the
// verified JWT payload (for anon the anon key's payload).
struct RequestAuth
{
    std::string role;
    json claims;
    std::string token;      // the bearer token that was verified
    std::string userId() const; // claims["sub"] or ""
    std::string email() const;  // claims["email"] or ""
};

// Reads "Authorization: Bearer <jwt>" (falling back to the "apikey" header), verifies it and
// returns the role it grants. Throws HttpError 401 with PostgREST's/GoTrue's error shape when
// the token is missing, forged or expired.
RequestAuth authenticate(const HttpRequest &request, const AppContext &context);

// Route modules. Each registers its routes; the realtime module also starts its listener thread.
class Router;
void registerAuthRoutes(Router &router, AppContext &context);      // /auth/v1/*
void registerRestRoutes(Router &router, AppContext &context);      // /rest/v1/*
void registerRealtimeRoutes(Router &router, AppContext &context);  // /realtime/v1/websocket
void registerStorageRoutes(Router &router, AppContext &context);   // /storage/v1/object/sign/avatars/*
void registerFunctionRoutes(Router &router, AppContext &context);  // /functions/v1/*
void registerWorkerRoutes(Router &router, AppContext &context);    // /worker/*

} // namespace lc
