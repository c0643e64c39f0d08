#pragma once
// The one UTF-8 module: well-formedness, lossy decoding and Unicode
// white-space trimming, all on one decoder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovalin::engine {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The first ill-formed sequence: where it starts, how many of its bytes are
// well formed, and whether it is cut short by the end of the text.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t valid_prefix = 1;
  bool incomplete = false;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

// Returns `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes
// one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends.
// Invalid bytes count as non-white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tovalin::engine
