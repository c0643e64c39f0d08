#pragma once
// Planning of the fixed-duration and size splits that cut at pauses: the
// request's options, the pauses found in the input, and the cuts moved into
// them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "app/records.hpp"
#include "app/state.hpp"
#include "engine/timeline/prediction.hpp"

namespace tovalin::app {

// "atPauses", "thresholdDb", "minimumSeconds", "pauseWindow" of a time or size request.
struct PauseOptions {
  bool at_pauses = false;
  double threshold_db = -40;
  double minimum_seconds = engine::kPauseMinimumSilence;
  double window = engine::kPauseWindow;  // fraction of the part length
};

// The options from a request object; a value of the wrong type fails with a
// short reason, as the other request fields do.
Result<PauseOptions> pause_options_from_json(const nlohmann::ordered_json& j);

// What planning already knows when it moves the cuts.
struct PauseContext {
  const engine::Engine* engine = nullptr;
  std::string input;
  double duration = 0;
  // The key frames a stream copy of video cuts at; none for other splits.
  const engine::KeyframeIndex* keyframes = nullptr;
  engine::PredictionBasis basis = engine::PredictionBasis::Exact;
};

// A fixed-duration split at pauses (a refusal, or nothing once done): finds the pauses, moves every cut and
// fills the plan's cut points (the times the split cuts at), its prediction,
// its count of cuts in a pause, the cuts with none, and its fingerprint.
std::optional<AppError> plan_time_at_pauses(const AppState& state, const PauseContext& context, const PauseOptions& options,
                                    double seconds, SplitTimePlan& plan);

// A size split at pauses: finds the pauses and keeps them for the run; the
// prediction shows the first attempt's cuts, of parts lasting `first_seconds`
// at most (none: the plan shows no cuts).
std::optional<AppError> plan_size_at_pauses(const AppState& state, const PauseContext& context, const PauseOptions& options,
                                    std::optional<double> first_seconds, SplitTimePlan& plan);

}  // namespace tovalin::app
