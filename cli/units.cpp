/*
 * Parses and formats the command line's units: byte sizes, plain numbers and durations in, and
 * sizes, clocks and durations out. take_decimal splits text into digit strings without converting
 * them. parse_size scales those strings by a unit factor in exact 128-bit integers, while
 * parse_number and parse_duration go through doubles. parse_duration tries a plain number first,
 * then a clock, then unit components. format_duration builds on format_clock, and format_size
 * stands alone.
 */
#include "cli/units.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace tovalin::cli {
namespace {

// Each char is cast to unsigned char because isspace and tolower are undefined for negative values
// other than EOF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An unsigned decimal "12", "12.5", ".5" or "12." at the front of s: its
// digits before and after the point. Consumes what it reads.
struct Decimal {
  std::string whole;
  std::string fraction;
};

// At least one digit must appear on either side of the point, so a lone "." gives nullopt and
// leaves s untouched. For example, "1.5GiB" gives whole "1" and fraction "5" and leaves "GiB" in
// s, and "12." gives an empty fraction.
std::optional<Decimal> take_decimal(std::string_view& s) {
  Decimal d;
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) d.whole.push_back(s[i++]);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) d.fraction.push_back(s[i++]);
  }
  if (d.whole.empty() && d.fraction.empty()) return std::nullopt;
  s.remove_prefix(i);
  return d;
}

double to_double(const Decimal& d) {
  // Empty sides are filled with "0", so ".5" is read as "0.5" and "12." as "12.0".
  std::string text = (d.whole.empty() ? "0" : d.whole) + "." + (d.fraction.empty() ? "0" : d.fraction);
  return std::strtod(text.c_str(), nullptr);
}

struct SizeUnit {
  std::string_view name;
  std::uint64_t factor;
};

constexpr std::uint64_t kKi = 1024;
// Names are lower case because parse_size lowercases the unit before looking it up. The empty name
// matches a bare number. A lone letter ("k") is binary, while the "b" forms ("kb") are decimal.
constexpr std::array<SizeUnit, 15> kSizeUnits{{
    {"", 1},
    {"b", 1},
    {"k", kKi},
    {"kib", kKi},
    {"kb", 1000},
    {"m", kKi * kKi},
    {"mib", kKi * kKi},
    {"mb", 1000 * 1000},
    {"g", kKi * kKi * kKi},
    {"gib", kKi * kKi * kKi},
    {"gb", 1000ULL * 1000 * 1000},
    {"t", kKi * kKi * kKi * kKi},
    {"tib", kKi * kKi * kKi * kKi},
    {"tb", 1000ULL * 1000 * 1000 * 1000},
    {"bytes", 1},
}};

}  // namespace

Parsed<std::uint64_t> parse_size(std::string_view text) {
  std::string_view s = trim(text);
  const std::string shown(text);
  auto bad = [&](std::string why) { return Parsed<std::uint64_t>{std::nullopt, std::move(why)}; };
  if (s.empty()) return bad("a size is required, e.g. 100MB, 1.5GiB or 65536");
  if (s.front() == '-') return bad(fmt::format("size must not be negative: {}", shown));
  if (s.front() == '+') s.remove_prefix(1);
  auto number = take_decimal(s);
  if (!number) return bad(fmt::format("not a size: {} (use e.g. 100MB, 1.5GiB or 65536)", shown));
  // Only one space may sit between number and unit ("100 MB"). Trailing spaces were already
  // trimmed.
  if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  const std::string unit = lower(s);
  const SizeUnit* found = nullptr;
  for (const auto& u : kSizeUnits) {
    if (u.name == unit) found = &u;
  }
  if (!found) {
    return bad(fmt::format("unknown size unit \"{}\" in {} (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)",
                           std::string(s), shown));
  }
  // A fraction of zeros only, as in "65536.0", still counts as whole. The check applies to every
  // unit with factor 1: no unit, "b" and "bytes".
  if (found->factor == 1 && number->fraction.find_first_not_of('0') != std::string::npos) {
    return bad(fmt::format("a byte count must be a whole number: {}", shown));
  }
  // Exact arithmetic: whole * factor + fraction * factor / 10^digits, rounded down.
  using u128 = unsigned __int128;
  constexpr u128 kMax = std::numeric_limits<std::uint64_t>::max();
  auto too_big = [&] { return bad(fmt::format("size is too large: {}", shown)); };
  // For "1.5GiB": whole 1 × 1073741824 = 1073741824, plus 5 × 1073741824 / 10 = 536870912, gives
  // 1610612736 bytes.
  u128 whole = 0;
  for (char c : number->whole) {
    whole = whole * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps whole at or below 2^64−1. The next ×10 and the
    // multiplication by a factor of at most 2^40 then fit in 128 bits.
    if (whole > kMax) return too_big();
  }
  u128 total = whole * found->factor;
  if (total > kMax) return too_big();
  // Digits beyond the 19th cannot change a whole byte for factors below 10^19.
  std::string frac = number->fraction.substr(0, 19);
  if (!frac.empty()) {
    u128 num = 0;
    u128 den = 1;
    for (char c : frac) {
      num = num * 10 + static_cast<unsigned>(c - '0');
      den *= 10;
    }
    // Integer division rounds the fractional bytes down. The 19-digit cap keeps num × factor below
    // about 1.1e31, well inside 128 bits.
    total += num * found->factor / den;
    if (total > kMax) return too_big();
  }
  return {static_cast<std::uint64_t>(total), {}};
}

// The whole trimmed text must be consumed, so "1e3", "inf" and "12 dB" are refused. "-0" yields
// -0.0.
Parsed<double> parse_number(std::string_view text) {
  std::string_view s = trim(text);
  auto bad = [&] { return Parsed<double>{std::nullopt, fmt::format("not a number: {}", std::string(text))}; };
  double sign = 1;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    if (s.front() == '-') sign = -1;
    s.remove_prefix(1);
  }
  auto number = take_decimal(s);
  if (!number || !s.empty()) return bad();
  return {sign * to_double(*number), {}};
}

Parsed<double> parse_duration(std::string_view text) {
  std::string_view s = trim(text);
  const std::string shown(text);
  auto bad = [&] {
    return Parsed<double>{std::nullopt,
                          fmt::format("not a duration: {} (use seconds such as 90 or 2.5, 1h2m3s, or 1:02:03)", shown)};
  };
  if (s.empty()) return bad();

  // A plain number of seconds, sign allowed.
  if (auto plain = parse_number(s)) return plain;

  // A clock: H:MM:SS or M:SS, fraction only on the seconds.
  if (s.find(':') != std::string_view::npos) {
    std::array<Decimal, 3> parts;
    std::size_t count = 0;
    while (true) {
      // A fourth part is refused, so a clock has at most H:MM:SS.
      if (count == parts.size()) return bad();
      auto part = take_decimal(s);
      // A part without whole digits is refused, so ":30" and "1:.5" fail.
      if (!part || part->whole.empty()) return bad();
      parts[count++] = *part;
      if (s.empty()) break;
      if (s.front() != ':') return bad();
      s.remove_prefix(1);
    }
    if (count < 2) return bad();
    double seconds = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const bool last = i + 1 == count;
      if (!last && !parts[i].fraction.empty()) return bad();
      // For "1:02:03": seconds = 1, then 1×60+2 = 62, then 62×60+3 = 3723. Parts after the first
      // must have exactly two digits ("1:2:03" fails) and stay below 60. The first part is
      // unbounded, so "90:00" is 5400.
      if (i > 0 && parts[i].whole.size() != 2) return bad();
      double v = to_double(parts[i]);
      if (i > 0 && v >= 60) return bad();
      seconds = seconds * 60 + v;
    }
    return {seconds, {}};
  }

  // Components with units, largest first, each at most once.
  constexpr std::array<std::pair<char, double>, 3> kUnits{{{'h', 3600}, {'m', 60}, {'s', 1}}};
  std::size_t next_unit = 0;
  double seconds = 0;
  while (!s.empty()) {
    auto part = take_decimal(s);
    if (!part || s.empty()) return bad();
    const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(s.front())));
    s.remove_prefix(1);
    // The search starts after the last unit used, so "3s1m" and "1m1m" fail while "1h30s" works.
    // "1h2m3s" gives 3600+120+3 = 3723. A number without a unit letter, as in "1h2", is refused.
    std::size_t k = next_unit;
    while (k < kUnits.size() && kUnits[k].first != unit) ++k;
    if (k == kUnits.size()) return bad();
    seconds += to_double(*part) * kUnits[k].second;
    next_unit = k + 1;
  }
  // A very long digit string can make strtod return infinity.
  if (!std::isfinite(seconds)) return bad();
  return {seconds, {}};
}

// Size text keeps three significant digits. Moving up at 999.5 instead of 1000 stops a "1000" from
// appearing: 999600 bytes becomes 0.9996 MB, shown as "1.00 MB". The unit stops at EB, and the
// uint64 maximum shows as "18.4 EB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  constexpr std::array<std::string_view, 6> kNames{"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  std::size_t i = 0;
  v /= 1000;
  while (v >= 999.5 && i + 1 < kNames.size()) {
    v /= 1000;
    ++i;
  }
  // The thresholds 99.95 and 9.995 are where rounding would add a digit, so 99.96 shows as "100",
  // not "100.0".
  if (v >= 99.95) return fmt::format("{:.0f} {}", v, kNames[i]);
  if (v >= 9.995) return fmt::format("{:.1f} {}", v, kNames[i]);
  return fmt::format("{:.2f} {}", v, kNames[i]);
}

std::string format_clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding happens before the split, so 59.6 becomes 60 and shows as "1:00", and 3723.4 shows as
  // "1:02:03".
  auto total = static_cast<std::uint64_t>(std::llround(seconds));
  const auto h = total / 3600;
  const auto m = (total / 60) % 60;
  const auto sec = total % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
  return fmt::format("{}:{:02}", m, sec);
}

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Milliseconds, so that a value like 2.4999999 shows as the 2.5 it meant.
  auto ms = static_cast<std::uint64_t>(std::llround(seconds * 1000));
  // Integer division passes whole seconds, so format_clock's rounding cannot add a second. For
  // 2.5: ms = 2500, the clock is "0:02", the fraction "500" is trimmed to "5", and the result is
  // "0:02.5".
  const std::string clock = format_clock(static_cast<double>(ms / 1000));
  if (ms % 1000 == 0) return clock;
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.back() == '0') fraction.pop_back();
  return clock + "." + fraction;
}

}  // namespace tovalin::cli
