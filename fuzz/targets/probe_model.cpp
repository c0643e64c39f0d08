// ffprobe's JSON report: parsed into the probe model, then summarised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/probe/media.hpp"
#include "engine/probe/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalin::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto probe = parse_probe_output(text);
  if (!probe.ok()) return 0;
  auto info = media_info_from_probe(*probe, "/fuzz/input.mp4");
  if (info.ok()) (void)to_json(*info).dump();  // every summary must serialise
  return 0;
}
