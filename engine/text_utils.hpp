#pragma once
// Byte-string helpers for program output: UTF-8 checks and lossy decoding,
// Unicode white-space trimming, and a strict decimal number parser.

#include <optional>
#include <string>
#include <string_view>

namespace tovalin::engine {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends.
// Invalid bytes count as non-white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// Parses a whole string as a decimal floating-point number: an optional sign,
// digits with an optional fraction and exponent, or inf/infinity/nan. No
// surrounding white space, no hexadecimal. Values beyond the range of a
// double become infinities.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tovalin::engine
