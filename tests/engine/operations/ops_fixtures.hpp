#pragma once
// Helpers for the split and merge integration tests: the real engine, a
// cancelled one, a look for leftovers, captured summary lines and probing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {

inline engine::Engine real_engine() { return engine::Engine{system_ffmpeg(), system_ffprobe(), std::nullopt}; }

// An engine whose task is cancelled once FFmpeg reports its first position,
// or before anything runs when `at_once` is set.
inline engine::Engine cancelling_engine(bool at_once = false) {
  engine::EngineControl control;
  auto flag = control.cancelled;
  if (at_once) flag->store(true);
  control.progress = std::make_shared<const std::function<void(double)>>([flag](double) { flag->store(true); });
  return engine::Engine{system_ffmpeg(), system_ffprobe(), control};
}

// Names in `dir` (not recursive), sorted.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing staged or published is left in `parent` for the output `output`.
inline void expect_nothing_left(const std::filesystem::path& parent, const std::filesystem::path& output) {
  EXPECT_FALSE(std::filesystem::exists(output)) << output;
  for (const auto& name : entries(parent)) EXPECT_NE(name.rfind(".tovalin-", 0), 0u) << "leftover " << name;
}

// Runs ffprobe on a file and returns one format or stream entry.
inline std::string probe_entry(const std::filesystem::path& file, const std::string& entry,
                               const std::string& stream = "") {
  std::vector<std::string> argv = {system_ffprobe().string(), "-v", "error"};
  if (!stream.empty()) argv.insert(argv.end(), {"-select_streams", stream});
  argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file.string()});
  std::string out;
  run_program(argv, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline double probe_duration(const std::filesystem::path& file) {
  return std::stod(probe_entry(file, "format=duration"));
}

// The frames a decoder really puts out of the first (non-cover) video
// stream: frames an edit list hides or that cannot be decoded do not count.
inline long decoded_frames(const std::filesystem::path& file) {
  std::vector<std::string> argv = {system_ffprobe().string(), "-v", "error", "-count_frames", "-select_streams",
                                   "V:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                   file.string()};
  std::string out;
  run_program(argv, &out);
  return std::strtol(out.c_str(), nullptr, 10);
}

}  // namespace tovalin::test
