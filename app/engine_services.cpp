#include "app/engine_services.hpp"

#include "engine/media.hpp"
#include "engine/model.hpp"

namespace tovalin::app {

EngineServices EngineServices::real() {
  EngineServices s;
  s.discover = [](const std::optional<std::filesystem::path>& resource_dir) {
    return engine::discover_with_resource_dir(resource_dir);
  };
  s.probe = [](const engine::Engine& e, const std::filesystem::path& path) -> Result<MediaFacts> {
    auto info = engine::probe_media(e, path);
    if (!info.ok()) return std::move(info).error();
    return MediaFacts{std::string(engine::to_string(info->kind)), info->duration_seconds, info->size_bytes};
  };
  s.detect_silence = [](const engine::Engine&, const std::filesystem::path&, double,
                        double) -> Result<std::vector<double>> {
    return Error("silence detection is not available");
  };
  s.run_operation = run_plan_operation;
  return s;
}

Result<void> run_plan_operation(const engine::Engine&, const SplitTimePlan& plan, bool) {
  if (plan.kind == kKindMerge || plan.kind == kKindSplitTime || plan.kind == kKindSplitSize ||
      plan.kind == kKindSplitSilence) {
    return Error("operation is not available: " + plan.kind);
  }
  return Error("unknown split task kind: " + plan.kind);
}

}  // namespace tovalin::app
