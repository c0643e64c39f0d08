#pragma once
// Planning in the exact processing mode: what the split will copy and what it
// will re-encode, known from the video's packet index before it runs.

#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/records.hpp"
#include "engine/base/engine.hpp"
#include "engine/operations/silence.hpp"

namespace tovalin::app {

// Refuses (EXACT_UNSUPPORTED) a video exact mode cannot cut; otherwise sets
// the plan's prediction to the parts' frame-exact cuts with the re-encoded
// spans, and its re-encoded seconds. An audio file re-encodes nothing.
std::optional<AppError> plan_exact_cuts(const engine::Engine& engine, SplitTimePlan& plan,
                                        const std::vector<double>& cuts,
                                        std::vector<engine::SilenceInterval> silences = {});

}  // namespace tovalin::app
