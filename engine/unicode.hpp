#pragma once
// UTF-8 checks for program output: well-formedness and Unicode white-space
// trimming (lossy decoding and number parsing live in engine/text.hpp).

#include <string_view>

namespace tovalin::engine {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends.
// Invalid bytes count as non-white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tovalin::engine
