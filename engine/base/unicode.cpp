/*
 * Decodes UTF-8 with one shared scanner, sequence_at, which checks each multi-byte sequence
 * against the Unicode well-formedness ranges and reports how many leading bytes were still valid.
 * first_utf8_fault and utf8_lossy walk the text forward with it. trim_unicode_whitespace walks
 * inward from both ends, decoding each whole sequence to test it against the White_Space list. The
 * consumed length lets a fault be reported or replaced as one maximal ill-formed subsequence.
 */
#include "engine/base/unicode.hpp"

#include <cstddef>

namespace tovalin::engine {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `i`, or 0 when it is not
// well formed; `consumed` receives the length of its longest well-formed
// prefix (at least 1), which is what one replacement character stands for.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  // The second byte's range is narrowed per lead: E0 needs A0..BF (no overlong forms), ED needs
  // 80..9F (no surrogates), F0 needs 90..BF (no overlong forms), and F4 needs 80..8F (nothing
  // above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1 and F5..FF never start a sequence; consumed stays 1, so each such byte is its own
    // fault.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut short by the end fails, and consumed counts the bytes that did fit: E2 82 at
    // the end of the text gives 0 with consumed 2.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!fits) return 0;
    consumed = k + 1;
  }
  return len;
}

char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // 0x7F >> len keeps the lead's payload bits: 0x1F, 0x0F or 0x07. E2 82 AC gives 0x2, then 0x82,
  // then 0x20AC.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  std::size_t i = 0, consumed = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_at(bytes, i, consumed);
    if (len == 0) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
      return Utf8Fault{i, consumed, starts_sequence && i + consumed == bytes.size()};
    }
    i += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, consumed = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequence_at(bytes, i, consumed);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += consumed;
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0, consumed = 0;
  while (begin < text.size()) {
    const std::size_t len = sequence_at(text, begin, consumed);
    if (len == 0 || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const std::size_t len = sequence_at(text, start, consumed);
    if (len != end - start || !is_white_space(decode(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tovalin::engine
