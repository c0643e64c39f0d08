// The update manifest (latest.json) and the versions in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tovalin::shell;
  if (auto v = parse_semver(text); v.ok() && compare_semver(*v, *v) != 0) __builtin_trap();
  auto manifest = parse_update_manifest(text);
  // An accepted manifest names a version the updater can compare.
  if (manifest.ok() && !parse_semver(manifest->version).ok()) __builtin_trap();
  return 0;
}
