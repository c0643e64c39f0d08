#pragma once
// Records shared by planning and the task manager: the plan record (one type
// for all four kinds of plan), task snapshots and produced files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "engine/operations/pauses.hpp"
#include "engine/operations/streams.hpp"
#include "engine/timeline/prediction.hpp"

namespace tovalin::app {

inline constexpr std::string_view kKindSplitTime = "splitTime";
inline constexpr std::string_view kKindSplitSize = "splitSize";
inline constexpr std::string_view kKindSplitSilence = "splitSilence";
inline constexpr std::string_view kKindSplitChapters = "splitChapters";
inline constexpr std::string_view kKindMerge = "merge";

// What a split that cuts at pauses keeps for its run: the pauses found at
// planning, how far a cut may move, and the key frames a stream copy of
// video must cut at.
struct PausePlan {
  std::vector<engine::SilenceInterval> pauses;
  double window = engine::kPauseWindow;
  std::optional<engine::CutGrid> grid;
};

struct SplitTimePlan {
  std::string plan_id;
  std::string kind;
  std::vector<std::string> inputs;
  std::string input;
  std::string output;
  std::optional<double> seconds;
  std::optional<uint64_t> max_bytes;
  std::vector<double> cut_points;
  double duration_seconds = 0;
  size_t estimated_output_count = 0;
  std::string mode;
  std::optional<std::string> input_fingerprint;
  // Where the split's cuts will fall; none for a merge, or when the cuts
  // cannot be known before the split runs.
  std::optional<engine::CutPrediction> prediction;
  // A split that cuts at pauses: what its run needs, the number of cuts in a
  // pause and the indices (from 0) of those with none ("pausesFound",
  // "cutsWithoutPause", written only for such a split).
  std::optional<PausePlan> pauses;
  std::size_t pauses_found = 0;
  std::vector<std::size_t> cuts_without_pause;
  // A chapter split: one title per part ("chapterTitles").
  std::vector<std::string> chapter_titles;
  // A merge: one chapter per input, titled with its file name ("chapterPerInput").
  bool chapter_per_input = false;
  // Exact mode only: how many seconds of video the split re-encodes.
  std::optional<double> reencoded_seconds;

  // All thirteen keys, in order; absent values and non-finite numbers as null.
  nlohmann::ordered_json to_json() const;
};

// {"basis", "cuts", "parts"} and, for a silence split, "silences" [{"start", "end"}].
nlohmann::ordered_json to_json(const engine::CutPrediction& prediction);

struct OutputFile {
  std::string path;
  uint64_t size_bytes = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const OutputFile&) const = default;
};

struct TaskSnapshot {
  std::string task_id;
  std::string kind;
  std::string state;  // running, completed, failed, cancelled
  std::string phase;  // processing while running, else equal to state
  double progress = 0;
  std::string message;
  std::vector<OutputFile> outputs;
  std::optional<AppError> error;
  // Input streams (and chapters) a completed task's outputs do not carry.
  std::vector<engine::DroppedStream> dropped;
  // What the checks of a completed task's outputs measured.
  std::optional<engine::ValidationReport> validation;

  nlohmann::ordered_json to_json() const;
};

}  // namespace tovalin::app
