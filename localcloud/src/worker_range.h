#pragma once

// The single byte range of a "range" request header, resolved against an object's size.

#include <cstdint>
#include <string_view>

namespace lc {

struct ByteRange
{
    enum class Kind {
        Whole,         // no range, or one the server ignores (several ranges, bad syntax)
        Partial,       // first..last, both inclusive and inside the object
        Unsatisfiable, // answered with 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

ByteRange parseByteRange(std::string_view header, std::uint64_t size);

} // namespace lc
