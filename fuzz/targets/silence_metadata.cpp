// The silencedetect metadata that FFmpeg prints, turned into intervals.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/operations/silence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the media duration the text is read against.
  const double durations[] = {0, 1, 60, 3600.5, -1, NAN, INFINITY, 1e300};
  const double duration = durations[data[0] % 8];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto intervals = tovalin::engine::parse_silence_metadata(text, duration);
  if (intervals.ok()) {
    for (const auto& i : *intervals) (void)i;
  }
  return 0;
}
