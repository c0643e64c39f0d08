/*
 * Reads a request's pause options and moves the cuts of a fixed-duration or size split into
 * silences found in the input, writing the results into a SplitTimePlan. find_pauses runs the
 * silence detection with the request's threshold and minimum length, takes the input's
 * fingerprint, and adds a key-frame grid when the context carries key frames. The two planning
 * functions hand these to the engine's cut placement, then record_cuts counts the cuts that landed
 * in a pause. A refusal comes back as an AppError; an empty optional means the plan was filled.
 */
#include "app/pause_planning.hpp"

#include <cmath>

#include "app/planning.hpp"
#include "engine/operations/pauses.hpp"

namespace tovalin::app {
namespace {

using Json = nlohmann::ordered_json;

// An absent key leaves `out` untouched, so the PauseOptions default stands; only a present value
// that is not a number fails.
Result<void> read_number(const Json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_number()) return Error(std::string("invalid type for `") + key + "`, expected a number");
  out = it->get<double>();
  return {};
}

struct FoundPauses {
  std::vector<engine::SilenceInterval> pauses;
  std::optional<engine::CutGrid> grid;
  std::string fingerprint;
};

// The pauses of the input (the silence split's own detection) and the
// fingerprint of the file they were found in.
AppResult<FoundPauses> find_pauses(const AppState& state, const PauseContext& context, const PauseOptions& options) {
  // The silence split's own detection, run with the request's threshold and minimum silence; its
  // intervals become the candidate pauses.
  auto analysis = state.services().detect_silence(*context.engine, context.input, options.threshold_db,
                                                  options.minimum_seconds);
  if (!analysis.ok()) return AppError::from_error(analysis.error());
  // Taken after detection, so the fingerprint names the file version the pauses were read from.
  auto fingerprint = input_fingerprint(context.input);
  if (!fingerprint.ok()) return AppError::from_error(fingerprint.error());
  FoundPauses found{std::move(analysis.value().intervals), std::nullopt, std::move(fingerprint.value())};
  // A grid exists only when the context has key frames, so the cuts are then placed among key
  // frames rather than at any time.
  if (context.keyframes) found.grid = engine::CutGrid{context.keyframes->times, context.keyframes->shift};
  return found;
}

// Both fields are reset first, so a plan filled earlier is overwritten rather than appended to.
// Example: cuts flagged in_pause true, false, true give pauses_found 2 and cuts_without_pause {1},
// indices into `cuts`.
void record_cuts(const std::vector<engine::PausedCut>& cuts, SplitTimePlan& plan) {
  plan.pauses_found = 0;
  plan.cuts_without_pause.clear();
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (cuts[i].in_pause) {
      ++plan.pauses_found;
    } else {
      plan.cuts_without_pause.push_back(i);
    }
  }
}

}  // namespace

Result<PauseOptions> pause_options_from_json(const Json& j) {
  PauseOptions options;
  if (auto it = j.find("atPauses"); it != j.end()) {
    if (!it->is_boolean()) return Error("invalid type for `atPauses`, expected a boolean");
    options.at_pauses = it->get<bool>();
  }
  TOVALIN_TRY(read_number(j, "thresholdDb", options.threshold_db));
  TOVALIN_TRY(read_number(j, "minimumSeconds", options.minimum_seconds));
  TOVALIN_TRY(read_number(j, "pauseWindow", options.window));
  // Checked even when the key is absent, so the default window must pass too. Example: 0.25
  // passes; 0, a negative value, infinity or anything above engine::kWidestPauseWindow fails.
  if (!std::isfinite(options.window) || !(options.window > 0) || options.window > engine::kWidestPauseWindow) {
    return Error("invalid value for `pauseWindow`, expected a fraction greater than 0 and at most 0.5");
  }
  return options;
}

std::optional<AppError> plan_time_at_pauses(const AppState& state, const PauseContext& context, const PauseOptions& options,
                                    double seconds, SplitTimePlan& plan) {
  auto found = find_pauses(state, context, options);
  if (!found.ok()) return found.error();
  auto& pauses = found.value();
  const auto cuts = engine::time_cuts_at_pauses(context.duration, seconds, pauses.pauses, options.window,
                                                pauses.grid ? &*pauses.grid : nullptr);
  plan.cut_points = engine::cut_requests(cuts);
  // n cuts make n + 1 parts; this replaces the count the caller set before.
  plan.estimated_output_count = cuts.size() + 1;
  plan.prediction = engine::predict_paused(cuts, pauses.pauses, context.duration, context.basis);
  record_cuts(cuts, plan);
  // The pauses and grid are moved into the plan only after the prediction and cut placement have
  // read them.
  plan.pauses = PausePlan{std::move(pauses.pauses), options.window, std::move(pauses.grid)};
  plan.input_fingerprint = std::move(pauses.fingerprint);
  return std::nullopt;
}

std::optional<AppError> plan_size_at_pauses(const AppState& state, const PauseContext& context, const PauseOptions& options,
                                    std::optional<double> first_seconds, SplitTimePlan& plan) {
  auto found = find_pauses(state, context, options);
  if (!found.ok()) return found.error();
  auto& pauses = found.value();
  // Without a first attempt's length the plan keeps the pauses and fingerprint for the run but
  // gets no prediction, counts or cut list. The basis is Estimate because later attempts depend on
  // the bytes written.
  if (first_seconds) {
    const auto cuts = engine::size_cuts_at_pauses(context.duration, *first_seconds, pauses.pauses, options.window,
                                                  pauses.grid ? &*pauses.grid : nullptr);
    plan.prediction = engine::predict_paused(cuts, pauses.pauses, context.duration, engine::PredictionBasis::Estimate);
    record_cuts(cuts, plan);
  }
  plan.pauses = PausePlan{std::move(pauses.pauses), options.window, std::move(pauses.grid)};
  plan.input_fingerprint = std::move(pauses.fingerprint);
  return std::nullopt;
}

}  // namespace tovalin::app
