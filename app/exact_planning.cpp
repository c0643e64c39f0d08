/*
 * Probes the plan's input, returns any probe or exact-support refusal as an AppError, and for
 * video derives the plan's prediction and re-encoded seconds from the engine's exact parts,
 * changing the plan in place; nullopt means success.
 */
#include "app/exact_planning.hpp"

#include "engine/operations/exact.hpp"
#include "engine/timeline/prediction.hpp"

namespace tovalin::app {

std::optional<AppError> plan_exact_cuts(const engine::Engine& engine, SplitTimePlan& plan,
                                        const std::vector<double>& cuts,
                                        std::vector<engine::SilenceInterval> silences) {
  auto probe = engine::probe(engine, plan.input);
  if (!probe) return AppError::from_error(probe.error());
  if (auto supported = engine::check_exact_support(plan.input, *probe); !supported) {
    return AppError::from_error(supported.error());
  }
  auto kind = probe->media_kind();
  if (!kind) return AppError::from_error(kind.error());
  // For audio the re-encoded total is zero and an existing prediction keeps its cuts but gets an
  // empty re-encoded list; no prediction is created here.
  if (*kind == engine::MediaKind::Audio) {
    plan.reencoded_seconds = 0;
    if (plan.prediction) plan.prediction->reencoded = std::vector<engine::TimeSpan>{};
    return std::nullopt;
  }
  auto parts = engine::plan_exact(engine, plan.input, *probe, cuts);
  if (!parts) return AppError::from_error(parts.error());
  plan.prediction = engine::predict_exact(*parts, plan.duration_seconds, std::move(silences));
  plan.reencoded_seconds = engine::reencoded_seconds(*parts);
  return std::nullopt;
}

}  // namespace tovalin::app
