/*
 * Resolves a single-range "range" header against an object's size into whole, partial or
 * unsatisfiable. Anything it cannot read, and any request for several ranges, falls back to the
 * whole object, and bounds are clamped to the object.
 */
#include "worker_range.h"

#include <algorithm>
#include <optional>

namespace lc {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only; values beyond 64 bits saturate, which still compares right against any size.
std::optional<std::uint64_t> digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying: value > (MAX - digit) / 10 means value * 10 + digit would
        // pass 64 bits, so the value pins at UINT64_MAX.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

} // namespace

ByteRange parseByteRange(std::string_view header, std::uint64_t size)
{
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    // The header's letters are lowercased for the unit match, so "Bytes=" passes; nothing after
    // "=" means the whole object.
    if (header.size() <= unit.size()
        || !std::equal(unit.begin(), unit.end(), header.begin(),
                       [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); }))
        return {};
    const std::string_view rangeSet = trim(header.substr(unit.size()));
    if (rangeSet.find(',') != std::string_view::npos)
        return {}; // several ranges: the whole object is a valid answer
    const std::size_t dash = rangeSet.find('-');
    if (dash == std::string_view::npos)
        return {};
    const auto start = digits(trim(rangeSet.substr(0, dash)));
    const std::string_view endText = trim(rangeSet.substr(dash + 1));
    const auto end = digits(endText);

    // Without a start, only the suffix form "-N" counts, meaning the last N bytes: size 1000 with
    // "-100" gives 900..999, and "-5000" gives 0..999.
    if (!start) {
        if (dash != 0 || !end)
            return {};
        if (*end == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable};
        return {ByteRange::Kind::Partial, size - std::min(*end, size), size - 1};
    }
    if (!endText.empty() && !end)
        return {};
    if (end && *end < *start)
        return {};
    // Open or overlong ends are clamped: size 1000 with "500-" or "500-9999" gives 500..999, while
    // "1000-" is unsatisfiable.
    if (*start >= size)
        return {ByteRange::Kind::Unsatisfiable};
    return {ByteRange::Kind::Partial, *start, end ? std::min(*end, size - 1) : size - 1};
}

} // namespace lc
