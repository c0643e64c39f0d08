#include "app/engine_services.hpp"

#include <deque>
#include <memory>
#include <mutex>

#include "app/planning.hpp"

#include "engine/probe/media.hpp"
#include "engine/probe/truncation.hpp"
#include "engine/operations/chapters.hpp"
#include "engine/operations/merge.hpp"
#include "engine/operations/pauses.hpp"
#include "engine/probe/model.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/size_split.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;

namespace {

// The reports of the files planning probed last, by file version: the
// comparison of a merge's inputs and the key-frame read of a split use the
// report the planning probe just made instead of probing the file again.
class ProbeReports {
 public:
  void keep(const fs::path& path, const engine::ProbeOutput& report) {
    auto key = version(path);
    if (!key) return;
    std::lock_guard lock(mu_);
    std::erase_if(reports_, [&](const auto& r) { return r.first == *key; });
    reports_.emplace_back(std::move(*key), report);
    while (reports_.size() > kKept) reports_.pop_front();
  }
  // The kept report of the file as it is now, else a new probe.
  Result<engine::ProbeOutput> get(const engine::Engine& e, const fs::path& path) {
    if (auto key = version(path)) {
      std::lock_guard lock(mu_);
      for (const auto& r : reports_) {
        if (r.first == *key) return r.second;
      }
    }
    return engine::probe(e, path);
  }

 private:
  static constexpr std::size_t kKept = 64;
  static std::optional<std::string> version(const fs::path& path) {
    auto fingerprint = input_fingerprint(path);
    if (!fingerprint.ok()) return std::nullopt;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).string() + '\n' + *fingerprint;
  }
  std::mutex mu_;
  std::deque<std::pair<std::string, engine::ProbeOutput>> reports_;
};

}  // namespace

EngineServices EngineServices::real() {
  EngineServices s;
  auto reports = std::make_shared<ProbeReports>();
  s.discover = [](const std::optional<fs::path>& resource_dir) {
    return engine::discover_with_resource_dir(resource_dir);
  };
  s.probe = [reports](const engine::Engine& e, const fs::path& path) -> Result<MediaFacts> {
    auto probed = engine::probe(e, path);
    if (!probed.ok()) return std::move(probed).error();
    reports->keep(path, *probed);
    auto info = engine::media_info_from_probe(*probed, path);
    if (!info.ok()) return std::move(info).error();
    // Planning refuses an input whose content ends long before its header
    // says, before any work starts.
    auto present = engine::check_not_truncated(e, path, *probed);
    if (!present.ok()) return std::move(present).error();
    return MediaFacts{std::string(engine::to_string(info->kind)), info->duration_seconds, info->size_bytes,
                      probed->chapters};
  };
  s.compare_merge = [reports](const engine::Engine& e,
                              const std::vector<fs::path>& inputs) -> Result<std::vector<engine::MergeComparison>> {
    std::vector<engine::ProbeOutput> probes;
    probes.reserve(inputs.size());
    for (const auto& in : inputs) {
      auto p = reports->get(e, in);
      if (!p.ok()) return std::move(p).error();
      probes.push_back(std::move(*p));
    }
    return engine::compare_merge_inputs(inputs, probes);
  };
  s.detect_silence = [](const engine::Engine& e, const fs::path& input, double threshold_db,
                        double minimum_seconds) -> Result<engine::SilenceAnalysis> {
    return engine::detect_silence(e, input, threshold_db, minimum_seconds);
  };
  s.keyframes = [reports](const engine::Engine& e, const fs::path& input) -> Result<engine::KeyframeIndex> {
    auto probed = reports->get(e, input);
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
    return published(engine::merge(engine, inputs, output, mode, plan.chapter_per_input));
  }
  if (plan.kind == kKindSplitChapters) {
    return published(engine::split_at_chapters(engine, plan.input, output, plan.cut_points, plan.chapter_titles, mode));
  }
  // Cutting at pauses: the time split cuts at the planned points; the size
  // split plans each attempt's cuts among the pauses found at planning.
  if (plan.kind == kKindSplitTime && plan.pauses && !plan.cut_points.empty()) {
    engine::ListedSplit listed;
    listed.task = "split-time";
    listed.fast_video = true;
    return published(engine::split_at_listed_points(engine, plan.input, output, plan.cut_points, mode, listed));
  }
  if (plan.kind == kKindSplitSize && plan.pauses) {
    if (!plan.max_bytes) return Error("split size plan missing max bytes");
    return published(engine::split_size_at_pauses(engine, plan.input, output, *plan.max_bytes, mode,
                                                  plan.pauses->pauses, plan.pauses->window, plan.pauses->grid));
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
