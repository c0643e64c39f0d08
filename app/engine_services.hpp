#pragma once
// The engine operations the application service uses, gathered in one place
// so that the service can be exercised with substitutes (tests) and the real
// engine is wired in one file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/merge_compat.hpp"
#include "engine/operations/streams.hpp"
#include "engine/timeline/timeline.hpp"

namespace tovalin::app {

// What planning needs of a media summary.
struct MediaFacts {
  std::string kind;  // "video" or "audio"
  double duration_seconds = 0;
  uint64_t size_bytes = 0;
  std::vector<engine::ChapterInfo> chapters;
};

struct EngineServices {
  // Engine discovery for the stored resource folder (no overrides).
  std::function<Result<engine::Engine>(const std::optional<std::filesystem::path>&)> discover;
  // The media summary of one file.
  std::function<Result<MediaFacts>(const engine::Engine&, const std::filesystem::path&)> probe;
  // Each input after the first compared with the first, in the parameters a
  // fast merge needs to match.
  std::function<Result<std::vector<engine::MergeComparison>>(const engine::Engine&,
                                                             const std::vector<std::filesystem::path>&)>
      compare_merge;
  // The silences found and the cut points chosen among them, in seconds.
  std::function<Result<engine::SilenceAnalysis>(const engine::Engine&, const std::filesystem::path&,
                                                double threshold_db, double minimum_seconds)>
      detect_silence;
  // The key frames of a file's first video stream, for the predicted cuts of
  // a fast split (absent: such splits are planned without a prediction).
  std::function<Result<engine::KeyframeIndex>(const engine::Engine&, const std::filesystem::path&)> keyframes;
  // Runs the engine operation of a plan's kind with a task engine.
  // Reports the input streams the outputs do not carry.
  std::function<Result<engine::OperationReport>(const engine::Engine&, const SplitTimePlan&, bool compatible)>
      run_operation;

  // The real engine.
  static EngineServices real();
};

// Runs the real engine operation for a plan (the task worker's step 4).
[[nodiscard]] Result<engine::OperationReport> run_plan_operation(const engine::Engine& engine, const SplitTimePlan& plan,
                                              bool compatible);

}  // namespace tovalin::app
