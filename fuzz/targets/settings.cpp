// settings.json as found on disk, read through the settings store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/settings.hpp"

namespace {
std::filesystem::path folder() {
  // Created once per process, and named by process id so that parallel fuzzing processes never
  // share a file.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tovalin-fuzz-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalin::app;
  const auto dir = folder();
  {
    // Each input overwrites the same settings.json; if it cannot be opened the input is skipped.
    FILE* f = std::fopen((dir / "settings.json").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto loaded = settings::load(dir);
  if (loaded.ok()) {
    (void)loaded->to_json().dump();
    // What was read is saved and read back unchanged.
    auto saved = settings::save(dir, *loaded);
    if (saved.ok()) {
      auto again = settings::load(dir);
      // The round trip must hold: reading the file just saved gives back exactly the value save
      // returned.
      if (!again.ok() || !(*again == *saved)) __builtin_trap();
    }
  }
  return 0;
}
