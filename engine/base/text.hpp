#pragma once
// Small text helpers shared by the engine: trimming, displaying paths, and
// strict number parsing with fixed error texts. UTF-8 handling (checks, lossy
// decoding) is engine/unicode.hpp's, included here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/base/error.hpp"
#include "engine/base/unicode.hpp"

namespace tovalin::engine {

// Removes ASCII white space at both ends.
std::string_view trim(std::string_view text);

// A path as shown in messages: its native text, invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

// Decimal floating-point number: optional sign, digits with optional fraction
// and exponent, or the words inf, infinity and nan (any case). No white space.
// Error texts: "cannot parse float from empty string", "invalid float literal".
Result<double> parse_float(std::string_view text);

// Unsigned decimal integer: optional leading "+", digits only, no overflow.
// Error texts: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
Result<std::uint64_t> parse_u64(std::string_view text);
Result<std::uint32_t> parse_u32(std::string_view text);

}  // namespace tovalin::engine
