#pragma once
// Planning: checks a request against the real media, refuses what cannot
// work with a coded error, picks a free output path, estimates the outputs,
// and stores the plan until the task manager starts it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "app/pause_planning.hpp"
#include "app/records.hpp"
#include "app/state.hpp"

namespace tovalin::app {

struct SplitTimeRequest {
  std::string input;
  std::string output;
  double seconds = 0;
  std::string mode = "fast";
  PauseOptions pauses;
  // Whether the plan carries its predicted cuts (key "predict", default
  // true): a caller that shows none spares the read of the key frames.
  bool predict = true;
};

struct SplitSizeRequest {
  std::string input;
  std::string output;
  uint64_t max_bytes = 0;
  std::string mode = "fast";
  PauseOptions pauses;
  bool predict = true;  // as for SplitTimeRequest
};

struct SilenceRequest {
  std::string input;
  std::string output;
  double threshold_db = -40;
  double minimum_seconds = 1;
  std::string mode = "fast";
};

struct MergeRequest {
  std::vector<std::string> inputs;
  std::string output;
  std::string mode = "fast";
  // One chapter per input; absent: wherever the output container holds chapters.
  std::optional<bool> chapter_per_input;
};

struct ChaptersRequest {
  std::string input;
  std::string output;
  std::string mode = "fast";
  std::size_t chapters_per_part = 1;
};

// Request records from their JSON objects. A missing required key or a value
// of the wrong type fails with a short reason (e.g. "missing field `input`").
Result<SplitTimeRequest> split_time_request_from_json(const nlohmann::ordered_json& j);
Result<SplitSizeRequest> split_size_request_from_json(const nlohmann::ordered_json& j);
Result<SilenceRequest> silence_request_from_json(const nlohmann::ordered_json& j);
Result<MergeRequest> merge_request_from_json(const nlohmann::ordered_json& j);
Result<ChaptersRequest> chapters_request_from_json(const nlohmann::ordered_json& j);

AppResult<SplitTimePlan> plan_split_time(const AppState& state, const SplitTimeRequest& request);
AppResult<SplitTimePlan> plan_split_size(const AppState& state, const SplitSizeRequest& request);
AppResult<SplitTimePlan> plan_split_silence(const AppState& state, const SilenceRequest& request);
AppResult<SplitTimePlan> plan_merge(const AppState& state, const MergeRequest& request);
AppResult<SplitTimePlan> plan_split_chapters(const AppState& state, const ChaptersRequest& request);

// Each input after the first compared with the first, for marking the merge
// list before anything is planned: {"inputs": [{"input": N, "name": "...",
// "differences": [...]}, ...]}; an empty list for fewer than two inputs.
AppResult<nlohmann::ordered_json> compare_merge(const AppState& state, const std::vector<std::string>& inputs);

// Stores a copy of a finished plan (logs plan_created) and returns it.
SplitTimePlan save_plan(const AppState& state, SplitTimePlan plan);

// "<length>:<modification time in ns since the epoch>" of a file.
Result<std::string> input_fingerprint(const std::filesystem::path& path);

}  // namespace tovalin::app
