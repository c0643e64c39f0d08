/*
 * Checks UTF-8 and makes lossy text out of arbitrary bytes, reading the input one well-formed
 * sequence at a time. sequence_length accepts a sequence only if each byte is in range, which
 * rules out overlong forms, surrogates and values above U+10FFFF. When it rejects a sequence,
 * invalid_prefix_length tells how many bytes one U+FFFD replaces.
 */
#include "app/text.hpp"

namespace tovalin::app {
namespace {

// Length of the well-formed UTF-8 sequence starting at i, or 0 if there is none.
size_t sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  // Only the second byte gets these narrowed bounds; for example E0 needs A0..BF, so the overlong
  // E0 80 80 is rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    // Limiting F4 to 80..8F keeps code points at or below U+10FFFF.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input gives 0, because the size is checked before each
  // byte is read.
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Length of the maximal prefix of an ill-formed sequence (replaced by one U+FFFD).
size_t invalid_prefix_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Each byte that cannot start a sequence (a stray continuation byte, C0, C1, F5..FF) becomes
    // its own U+FFFD.
    return 1;
  }
  // For E2 82 41 the result is 2, since 82 is in range and 41 is not a continuation byte: both
  // bytes become one U+FFFD and 41 is read again as ASCII.
  size_t k = 1;
  if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
    ++k;
    while (k < len && i + k < s.size() && b(i + k) >= 0x80 && b(i + k) <= 0xBF) ++k;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is returned unchanged without a second pass.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // The result is always at least 1, so the loop always moves forward.
      i += invalid_prefix_length(bytes, i);
    }
  }
  return out;
}

}  // namespace tovalin::app
