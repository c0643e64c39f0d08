#pragma once
// Units on the command line: byte sizes ("100MB", "1.5GiB", "65536") and
// durations ("90", "2.5", "1h2m3s", "1:02:03"), and their display forms.
//
// Sizes follow the GNU coreutils convention, so the same text means the same
// number here as in `split -b` or `head -c`:
//   KB MB GB TB          decimal: 1000, 1000^2, 1000^3, 1000^4
//   K M G T, KiB .. TiB  binary:  1024, 1024^2, 1024^3, 1024^4
//   B or no unit         bytes
// Unit letters are not case-sensitive ("mb" = "MB"). A fraction is allowed
// with a unit ("1.5GiB") and rounded down to a whole byte; a bare byte count
// must be whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovalin::cli {

// A parsed value, or the reason the text is not one (for a usage message).
template <class T>
struct Parsed {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

Parsed<std::uint64_t> parse_size(std::string_view text);

// Seconds, as a plain number (a sign is kept, so that planning can refuse a
// negative or zero duration with its own code), as components with units
// h, m and s in that order, each at most once ("1h2m3s", "90m", "1.5h"),
// or as a clock "H:MM:SS" / "M:SS" with optional fraction on the seconds.
Parsed<double> parse_duration(std::string_view text);

// A plain decimal number (for --threshold-db): optional sign, digits, an
// optional fraction. No exponents, no "inf" or "nan".
Parsed<double> parse_number(std::string_view text);

// "1.9 GB", "512 kB", "830 B": decimal units, three significant digits.
std::string format_size(std::uint64_t bytes);

// "0:07", "12:34", "1:02:03" (rounded to whole seconds; negative as 0:00).
std::string format_clock(double seconds);

// A duration the user gave or a plan states, exactly: the clock form when it
// is a whole number of seconds, otherwise with the fraction on the seconds
// ("0:02.5", "1:00:00.125"; at most three decimals).
std::string format_duration(double seconds);

}  // namespace tovalin::cli
