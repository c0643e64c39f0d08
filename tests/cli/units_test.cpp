// Sizes and durations as written on the command line, and their display forms.

#include <gtest/gtest.h>

#include "cli/units.hpp"

using namespace tovalin::cli;

namespace {

// One parse_size case, where a nullopt byte count means the text must be refused.
struct SizeCase {
  const char* text;
  std::optional<std::uint64_t> bytes;  // nullopt: refused
};

// Units spelt with a B (KB, MB, GB, TB) are powers of 1000, while a bare letter or an iB suffix is
// a power of 1024, in any case. A leading "+", surrounding spaces and one space before the unit
// are accepted. A fraction with a unit rounds down, so "0.0001KB" is 0 B, and totals of 2^64 or
// more, such as 16777216 TiB, are refused.
TEST(ParseSize, AcceptsBytesDecimalAndBinaryUnits) {
  const SizeCase cases[] = {
      {"65536", 65536},
      {"0", 0},
      {"+12", 12},
      {" 100MB ", 100'000'000},
      {"100mb", 100'000'000},
      {"100 MB", 100'000'000},
      {"100M", 100ULL << 20},
      {"100MiB", 100ULL << 20},
      {"1.5GiB", 1610612736},
      {"1.5GB", 1'500'000'000},
      {"1.5G", 1610612736},
      {"64KB", 64'000},
      {"64KiB", 65536},
      {"64k", 65536},
      {"2TB", 2'000'000'000'000},
      {"1TiB", 1ULL << 40},
      {"512B", 512},
      {"512b", 512},
      {"7bytes", 7},
      {".5KB", 500},
      {"1.0", 1},
      {"0.0001KB", 0},             // rounded down to whole bytes
      {"1.0000000001KiB", 1024},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},  // beyond 64 bits
      {"16777216TiB", std::nullopt},
      {"1.5", std::nullopt},  // a bare byte count must be whole
      {"-1MB", std::nullopt},
      {"", std::nullopt},
      {"MB", std::nullopt},
      {"10XB", std::nullopt},
      {"10 M B", std::nullopt},
      {"1e6", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5MB", std::nullopt},
  };
  // Every refused text must also carry a non-empty error message.
  for (const auto& c : cases) {
    auto got = parse_size(c.text);
    EXPECT_EQ(got.value, c.bytes) << c.text;
    if (!c.bytes) {
      EXPECT_FALSE(got.error.empty()) << c.text;
    }
  }
}

struct DurationCase {
  const char* text;
  std::optional<double> seconds;
};

// Units must come in h, m, s order, each at most once. Clock forms take at most three fields, need
// two-digit minutes and seconds below 60, and allow a fraction only in the last field, while the
// first field may exceed 59, as in "100:00".
TEST(ParseDuration, AcceptsSecondsUnitsAndClocks) {
  const DurationCase cases[] = {
      {"90", 90},
      {"2.5", 2.5},
      {".5", 0.5},
      {"0", 0},
      {"-5", -5},  // kept, so that planning refuses it with its own code
      {"1h2m3s", 3723},
      {"1H2M3S", 3723},
      {"10m", 600},
      {"1.5h", 5400},
      {"45s", 45},
      {"1h30s", 3630},
      {"2m0.5s", 120.5},
      {"1:02:03", 3723},
      {"4:30", 270},
      {"0:00:01.25", 1.25},
      {"100:00", 6000},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1m2h", std::nullopt},  // out of order
      {"1m1m", std::nullopt},  // twice
      {"5x", std::nullopt},
      {"h", std::nullopt},
      {"1h2", std::nullopt},
      {"-1h", std::nullopt},
      {"1:60", std::nullopt},
      {"1:5", std::nullopt},
      {"1.5:30", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_duration(c.text);
    // ASSERT_EQ ends the whole test at the first mismatch, so the value is never dereferenced when
    // it is missing.
    ASSERT_EQ(got.value.has_value(), c.seconds.has_value()) << c.text;
    if (c.seconds) {
      EXPECT_DOUBLE_EQ(*got.value, *c.seconds) << c.text;
    } else {
      EXPECT_FALSE(got.error.empty()) << c.text;
    }
  }
}

// Only an optional sign followed by decimal digits is accepted; exponents, units, inner spaces,
// inf and nan are refused.
TEST(ParseNumber, SignedDecimalsOnly) {
  EXPECT_EQ(parse_number("-40").value, -40.0);
  EXPECT_EQ(parse_number("+3.5").value, 3.5);
  EXPECT_EQ(parse_number("-0.5").value, -0.5);
  for (const char* bad : {"", "-", "--40", "40dB", "1e2", "inf", "nan", "4 0"}) {
    EXPECT_FALSE(parse_number(bad)) << bad;
  }
}

// Values keep three significant digits. When rounding reaches 1000 of a unit, as 999500 B would
// give 1000 kB, the next unit is used instead, giving "1.00 MB".
TEST(FormatSize, ThreeSignificantDigitsInDecimalUnits) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},          {999, "999 B"},         {1000, "1.00 kB"},     {65536, "65.5 kB"},
      {999'499, "999 kB"}, {999'500, "1.00 MB"},   {100'000'000, "100 MB"}, {1'932'735'283, "1.93 GB"},
      {18446744073709551615ULL, "18.4 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// Values are rounded to the whole second, so 59.6 gives "1:00"; hours appear only from one hour
// on, and negative or infinite inputs show "0:00".
TEST(FormatClock, MinutesAndHours) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},     {7.4, "0:07"},     {59.6, "1:00"},      {754, "12:34"},
      {3723, "1:02:03"}, {-3, "0:00"},    {std::numeric_limits<double>::infinity(), "0:00"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(format_clock(s), text) << s;
}

// Durations the user gave are shown as given, not rounded to the second.
TEST(FormatDuration, KeepsTheFraction) {
  // Up to three decimals are kept, with trailing zeros dropped: 59.9996 rounds to 60.000 and shows
  // "1:00", and 2.4999999 shows "0:02.5". Negative and NaN inputs show "0:00".
  const std::pair<double, const char*> cases[] = {
      {2.5, "0:02.5"},     {10, "0:10"},          {0.25, "0:00.25"},   {3600.125, "1:00:00.125"},
      {59.999, "0:59.999"}, {59.9996, "1:00"},     {2.4999999, "0:02.5"}, {-1, "0:00"},
      {std::numeric_limits<double>::quiet_NaN(), "0:00"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(format_duration(s), text) << s;
}

}  // namespace
