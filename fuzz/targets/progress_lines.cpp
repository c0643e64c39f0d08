// FFmpeg's "-progress" output, read the way the runner reads it: line by line
// as it arrives, and replayed from the collected output at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalin::engine;
  constexpr std::string_view key = "out_time_us=";
  std::string_view out(reinterpret_cast<const char*>(data), size);
  while (!out.empty()) {
    const auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (!line.starts_with(key)) continue;
    if (is_valid_utf8(line)) (void)parse_float(trim_unicode_whitespace(line.substr(key.size())));
    if (line.ends_with('\r')) line.remove_suffix(1);
    (void)parse_float(utf8_lossy(line.substr(key.size())));
  }
  return 0;
}
