#include "app/engine_services.hpp"

#include "app/config.hpp"

namespace tovalin::app {
namespace {

bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

Result<engine::Engine> discover_engine(const std::optional<std::filesystem::path>& resource_dir) {
  // Interim discovery: the resource folder only.
  const auto dir = resource_dir.value_or("") / "ffmpeg" / std::string(config::kFfmpegTag);
  engine::Engine e{dir / "ffmpeg", dir / "ffprobe", std::nullopt};
  if (!is_regular(e.ffmpeg)) return Error("sidecar does not exist: " + e.ffmpeg.string());
  if (!is_regular(e.ffprobe)) return Error("sidecar does not exist: " + e.ffprobe.string());
  return e;
}

}  // namespace

EngineServices EngineServices::real() {
  EngineServices s;
  s.discover = discover_engine;
  s.probe = [](const engine::Engine&, const std::filesystem::path&) -> Result<MediaFacts> {
    return Error("media probing is not available");
  };
  s.detect_silence = [](const engine::Engine&, const std::filesystem::path&, double,
                        double) -> Result<std::vector<double>> {
    return Error("silence detection is not available");
  };
  s.run_operation = run_plan_operation;
  return s;
}

ProbeAnswer probe_media_answer(const std::optional<std::filesystem::path>& resource_dir,
                               const std::filesystem::path&) {
  auto engine = discover_engine(resource_dir);
  (void)engine;
  nlohmann::ordered_json j;
  j["code"] = "INTERNAL_ERROR";
  j["message"] = "读取文件时发生内部错误";
  j["suggestion"] = "请重试；如果问题持续出现，请查看技术详情。";
  j["detail"] = "media probing is not available";
  return {false, j};
}

Result<void> run_plan_operation(const engine::Engine&, const SplitTimePlan& plan, bool) {
  if (plan.kind == kKindMerge || plan.kind == kKindSplitTime || plan.kind == kKindSplitSize ||
      plan.kind == kKindSplitSilence) {
    return Error("operation is not available: " + plan.kind);
  }
  return Error("unknown split task kind: " + plan.kind);
}

Result<void> shutdown_ffmpeg_children() { return {}; }

}  // namespace tovalin::app
