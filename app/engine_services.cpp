#include "app/engine_services.hpp"

#include "engine/probe/media.hpp"
#include "engine/probe/truncation.hpp"
#include "engine/operations/merge.hpp"
#include "engine/probe/model.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/size_split.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;

EngineServices EngineServices::real() {
  EngineServices s;
  s.discover = [](const std::optional<fs::path>& resource_dir) {
    return engine::discover_with_resource_dir(resource_dir);
  };
  s.probe = [](const engine::Engine& e, const fs::path& path) -> Result<MediaFacts> {
    auto probed = engine::probe(e, path);
    if (!probed.ok()) return std::move(probed).error();
    auto info = engine::media_info_from_probe(*probed, path);
    if (!info.ok()) return std::move(info).error();
    // Planning refuses an input whose content ends long before its header
    // says, before any work starts.
    auto present = engine::check_not_truncated(e, path, *probed);
    if (!present.ok()) return std::move(present).error();
    return MediaFacts{std::string(engine::to_string(info->kind)), info->duration_seconds, info->size_bytes};
  };
  s.compare_merge = [](const engine::Engine& e,
                       const std::vector<fs::path>& inputs) -> Result<std::vector<engine::MergeComparison>> {
    std::vector<engine::ProbeOutput> probes;
    probes.reserve(inputs.size());
    for (const auto& in : inputs) {
      auto p = engine::probe(e, in);
      if (!p.ok()) return std::move(p).error();
      probes.push_back(std::move(*p));
    }
    return engine::compare_merge_inputs(inputs, probes);
  };
  s.detect_silence = [](const engine::Engine& e, const fs::path& input, double threshold_db,
                        double minimum_seconds) -> Result<engine::SilenceAnalysis> {
    return engine::detect_silence(e, input, threshold_db, minimum_seconds);
  };
  s.keyframes = [](const engine::Engine& e, const fs::path& input) -> Result<engine::KeyframeIndex> {
    auto probed = engine::probe(e, input);
    if (!probed.ok()) return std::move(probed).error();
    return engine::keyframe_index(e, input, *probed);
  };
  s.run_operation = run_plan_operation;
  return s;
}

namespace {

// The task lists the published folder itself afterwards (sizes included);
// what it keeps of the outcome is the streams the outputs could not hold and
// what the outputs' checks measured.
Result<engine::OperationReport> published(Result<engine::StagedOutputs> outputs) {
  if (!outputs) return std::move(outputs).error();
  return engine::OperationReport{std::move(outputs->dropped), std::move(outputs->validation)};
}

}  // namespace

Result<engine::OperationReport> run_plan_operation(const engine::Engine& engine, const SplitTimePlan& plan, bool compatible) {
  auto mode = compatible ? engine::ProcessingMode::Compatible : engine::ProcessingMode::Fast;
  if (plan.mode == "exact") mode = engine::ProcessingMode::Exact;
  const fs::path output = plan.output;
  if (plan.kind == kKindMerge) {
    std::vector<fs::path> inputs(plan.inputs.begin(), plan.inputs.end());
    return published(engine::merge(engine, inputs, output, mode));
  }
  if (plan.kind == kKindSplitSilence) {
    return published(engine::split_at_points(engine, plan.input, output, plan.cut_points, mode));
  }
  if (plan.kind == kKindSplitTime) {
    // Planning always fills the fields of its kind; a plan without them is a programming error.
    if (!plan.seconds) return Error("split time plan missing seconds");
    return published(engine::split_time(engine, plan.input, output, mode, *plan.seconds));
  }
  if (plan.kind == kKindSplitSize) {
    if (!plan.max_bytes) return Error("split size plan missing max bytes");
    return published(engine::split_size(engine, plan.input, output, *plan.max_bytes, mode));
  }
  return Error("unknown split task kind: " + plan.kind);
}

}  // namespace tovalin::app
