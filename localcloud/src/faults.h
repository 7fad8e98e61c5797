#pragma once

#include "http_message.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lc {

class Router;

// What the server does to a request instead of (or before) handling it.
struct FaultAction
{
    enum class Kind { Reset, Status, Stall };
    Kind kind = Kind::Status;
    int status = 500;
    std::string body;
    int stallMs = 5000;
};

// Test-only fault injection (--test-faults): rules set over HTTP, and a log of every request seen.
class Faults
{
public:
    // Logs the request and returns the fault its rules give it, if any.
    std::optional<FaultAction> onRequest(const std::string &method, const std::string &path, const std::string &rawQuery);
    void addRule(const json &rule); // throws HttpError 400 for an invalid rule
    void clear();                   // rules and log
    json log() const;

    static bool isControlPath(const std::string &path);

private:
    struct Rule
    {
        std::string pathPrefix;
        std::string method; // empty: any
        std::uint64_t nth = 1;
        std::uint64_t count = 1;
        FaultAction action;
        std::uint64_t seen = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    json m_log = json::array();
};

void registerFaultRoutes(Router &router, Faults &faults);

} // namespace lc
