/*
 * Injects faults into HTTP handling. Every request is logged with its method, path, raw query and
 * UTC time, then matched against rules that choose a reset, a status answer or a stall for a range
 * of matching requests. Rules arrive as JSON posted to /__faults and are validated by addRule;
 * DELETE clears rules and log, and GET /__faults/log returns the log. registerFaultRoutes binds
 * those three routes to one Faults object by reference, and one mutex guards the rules and the
 * log.
 */
#include "faults.h"

#include "router.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace lc {

namespace {

std::string isoNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // time_t drops the fraction, so the milliseconds come from the epoch count: 1700000000123 ms
    // gives 123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

HttpError badRule(const std::string &message)
{
    return HttpError{400, json{{"message", "invalid fault rule: " + message}}};
}

std::uint64_t positive(const json &rule, const char *name, std::uint64_t fallback)
{
    if (!rule.contains(name))
        return fallback;
    const json &value = rule[name];
    // Values below 1 and non-integers are rejected before the unsigned read, so a negative number
    // never wraps to a huge count. An absent key takes the fallback.
    if (!value.is_number_integer() || value.get<long long>() < 1)
        throw badRule(std::string(name) + " must be an integer of at least 1");
    return value.get<std::uint64_t>();
}

} // namespace

bool Faults::isControlPath(const std::string &path)
{
    // rfind at position 0 is a prefix test: it matches /__faults and paths under /__faults/, but
    // not /__faultsx.
    return path == "/__faults" || path.rfind("/__faults/", 0) == 0;
}

std::optional<FaultAction> Faults::onRequest(const std::string &method, const std::string &path,
                                             const std::string &rawQuery)
{
    std::lock_guard lock(m_mutex);
    // The log grows with every request until clear() resets it.
    m_log.push_back(json{{"method", method}, {"path", path}, {"query", rawQuery}, {"time", isoNow()}});
    std::optional<FaultAction> result;
    for (Rule &rule : m_rules) {
        // The rule path is a plain prefix, so "/rest" also matches "/restx". A path shorter than
        // the prefix compares unequal and is skipped.
        if (path.compare(0, rule.pathPrefix.size(), rule.pathPrefix) != 0)
            continue;
        if (!rule.method.empty() && rule.method != method)
            continue;
        // Every matching rule counts the request, so each rule's nth is independent of the others.
        const std::uint64_t index = ++rule.seen;
        // Example: nth 3 and count 2 fire on the third and fourth matching requests. The first
        // rule in list order that fires wins.
        if (!result && index >= rule.nth && index < rule.nth + rule.count)
            result = rule.action;
    }
    return result;
}

void Faults::addRule(const json &rule)
{
    if (!rule.is_object())
        throw badRule("the body must be a JSON object");
    Rule parsed;
    // An empty prefix would match every request, so it is refused along with a missing or
    // non-string path.
    if (!rule.contains("path") || !rule["path"].is_string() || rule["path"].get<std::string>().empty())
        throw badRule("path is required");
    parsed.pathPrefix = rule["path"].get<std::string>();
    if (rule.contains("method") && !rule["method"].is_null()) {
        if (!rule["method"].is_string())
            throw badRule("method must be a string");
        parsed.method = rule["method"].get<std::string>();
        // Upper-casing lets a rule written as "get" match the method "GET".
        for (char &c : parsed.method)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    parsed.nth = positive(rule, "nth", 1);
    parsed.count = positive(rule, "count", 1);
    // An absent action reads as empty and falls through to the error at the end.
    const std::string action = rule.value("action", std::string());
    if (action == "reset") {
        parsed.action.kind = FaultAction::Kind::Reset;
    } else if (action == "status") {
        parsed.action.kind = FaultAction::Kind::Status;
        if (rule.contains("status")) {
            if (!rule["status"].is_number_integer() || rule["status"].get<int>() < 100 || rule["status"].get<int>() > 599)
                throw badRule("status must be an HTTP status code");
            parsed.action.status = rule["status"].get<int>();
        }
        if (rule.contains("body")) {
            if (!rule["body"].is_string())
                throw badRule("body must be a string");
            parsed.action.body = rule["body"].get<std::string>();
        }
    } else if (action == "stall") {
        parsed.action.kind = FaultAction::Kind::Stall;
        if (rule.contains("stallMs")) {
            // The range is checked as long long before get<int>, so values beyond int are refused.
            // 3600000 ms is one hour.
            if (!rule["stallMs"].is_number_integer() || rule["stallMs"].get<long long>() < 0 ||
                rule["stallMs"].get<long long>() > 3600 * 1000)
                throw badRule("stallMs must be between 0 and 3600000");
            parsed.action.stallMs = rule["stallMs"].get<int>();
        }
    } else {
        throw badRule("action must be \"reset\", \"status\" or \"stall\"");
    }
    // Validation runs without the lock, and only the append is guarded.
    std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(parsed));
}

void Faults::clear()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
    m_log = json::array();
}

json Faults::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void registerFaultRoutes(Router &router, Faults &faults)
{
    router.add("POST", "/__faults", [&faults](HttpRequest &request) {
        // Parsing with exceptions off yields a discarded value for bad JSON, which is answered in
        // the same 400 shape that badRule uses.
        const json rule = json::parse(request.body, nullptr, false);
        if (rule.is_discarded())
            throw HttpError{400, json{{"message", "invalid fault rule: the body is not valid JSON"}}};
        faults.addRule(rule);
        return HttpResponse::json(201, json{{"ok", true}});
    });
    router.add("DELETE", "/__faults", [&faults](HttpRequest &) {
        faults.clear();
        return HttpResponse::empty(204);
    });
    router.add("GET", "/__faults/log", [&faults](HttpRequest &) { return HttpResponse::json(200, faults.log()); });
}

} // namespace lc
