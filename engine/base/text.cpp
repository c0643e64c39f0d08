/*
 * Locale-independent text helpers for the engine: trimming ASCII whitespace, turning paths into
 * displayable text, and strict parsers for floats and unsigned integers. The parsers return an
 * Error instead of accepting partial input.
 */
#include "engine/base/text.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tovalin::engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only a is lowercased, so b must already be lower case, as the literals "inf", "infinity" and
// "nan" are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Checks the decimal syntax: digits with optional fraction (at least one digit
// overall) and an optional exponent with at least one digit.
bool decimal_syntax(std::string_view t) {
  std::size_t i = 0, digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // "." alone is refused, while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

// Only the six ASCII whitespace characters are stripped, independent of the locale.
std::string_view trim(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  return text;
}

std::string display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

Result<double> parse_float(std::string_view text) {
  if (text.empty()) return Error("cannot parse float from empty string");
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here because from_chars does not accept a leading '+'. The sign is
  // applied after parsing, so "-1e999" becomes negative infinity.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!decimal_syntax(body)) return Error("invalid float literal");
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // On out_of_range, from_chars leaves value unchanged, so strtod_l supplies the overflow or
  // underflow result.
  if (ec == std::errc::result_out_of_range) {
    // Overflow becomes infinity and underflow zero, independent of the
    // process locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
    std::string copy(body);
    value = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return Error("invalid float literal");
  }
  return negative ? -value : value;
}

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  // A lone "+" is refused, and '-' fails the digit check below.
  if (text.empty()) return Error("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return Error("invalid digit found in string");
  }
  for (char c : text) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This rejects any digit that would pass the maximum. For "18446744073709551616", value
    // 1844674407370955161 with d = 6 exceeds (max−6)/10 = 1844674407370955160, so it is refused,
    // while a final 5 is accepted.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return Error("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

// Reuses parse_u64's syntax and error texts and then checks the 32-bit range.
Result<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_u64(text);
  if (!v) return std::move(v).error();
  if (*v > std::numeric_limits<std::uint32_t>::max()) return Error("number too large to fit in target type");
  return static_cast<std::uint32_t>(*v);
}

}  // namespace tovalin::engine
