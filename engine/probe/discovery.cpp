#include "engine/probe/discovery.hpp"

#include <system_error>

#include "engine/process/runner.hpp"
#include "engine/text.hpp"
#include "engine/unicode.hpp"

namespace tovalin::engine {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string_view ffmpeg_tag() { return TOVALIN_FFMPEG_TAG; }

std::vector<fs::path> sidecar_candidates(const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> roots;
  const fs::path tag{std::string(ffmpeg_tag())};
  if (resource_dir) roots.push_back(*resource_dir / "ffmpeg" / tag);
  const fs::path source_dir = TOVALIN_ENGINE_SOURCE_DIR;
  roots.push_back(source_dir / "artifacts" / "ffmpeg" / tag / "bin");
  // The engine folder sits directly below the repository root.
  roots.push_back(source_dir / ".." / "artifacts" / "ffmpeg" / tag / "bin");
  return roots;
}

Result<Engine> discover_with_resource_dir(std::optional<fs::path> resource_dir, std::optional<fs::path> ffmpeg_override,
                                          std::optional<fs::path> ffprobe_override) {
  return discover_from_candidates(sidecar_candidates(resource_dir), std::move(ffmpeg_override),
                                  std::move(ffprobe_override));
}

Result<Engine> discover_from_candidates(const std::vector<fs::path>& roots, std::optional<fs::path> ffmpeg_override,
                                        std::optional<fs::path> ffprobe_override) {
  if (roots.empty()) return Error("sidecar roots are not empty");
  const fs::path* chosen = &roots.back();
  for (const auto& root : roots) {
    if (regular_file(root / "ffmpeg") && regular_file(root / "ffprobe")) {
      chosen = &root;
      break;
    }
  }
  Engine engine;
  engine.ffmpeg = ffmpeg_override ? *ffmpeg_override : *chosen / "ffmpeg";
  engine.ffprobe = ffprobe_override ? *ffprobe_override : *chosen / "ffprobe";
  if (!regular_file(engine.ffmpeg)) return Error(ErrorCode::EngineUnavailable, "sidecar does not exist: " + display(engine.ffmpeg));
  if (!regular_file(engine.ffprobe)) return Error(ErrorCode::EngineUnavailable, "sidecar does not exist: " + display(engine.ffprobe));
  return engine;
}

Engine with_control(const Engine& engine, EngineControl control) {
  Engine out;
  out.ffmpeg = engine.ffmpeg;
  out.ffprobe = engine.ffprobe;
  out.control = std::move(control);
  return out;
}

std::vector<std::string> probe_arguments(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  return {"-v", "error", "-of", "json", "-show_format", "-show_streams", "-show_chapters", "-show_data",
          absolute.native()};
}

Result<ProbeRun> run_probe(const Engine& engine, const fs::path& file) {
  if (!regular_file(file)) return Error(ErrorCode::InputUnreadable, "input file does not exist: " + display(file));
  RunOptions options;
  options.name = "ffprobe";
  // A task's probes (planning the work, validating its outputs) stop with
  // the task.
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto end = run_process(engine.ffprobe, probe_arguments(file), options);
  if (!end) return std::move(end).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*end)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*end)) return cancelled_error();
  auto& exited = std::get<RunExited>(*end);
  // ffprobe reads nothing but the input: its failure means the input cannot
  // be read as media.
  if (!exited.status.success()) return exit_error("ffprobe", exited).with_code(ErrorCode::InputUnreadable);
  return ProbeRun{exited.status, std::move(exited.stdout_bytes), std::move(exited.stderr_bytes)};
}

Result<ProbeOutput> probe(const Engine& engine, const fs::path& file) {
  auto run = run_probe(engine, file);
  if (!run) return std::move(run).error();
  auto parsed = parse_probe_output(run->stdout_bytes);
  if (!parsed) return std::move(parsed).error().context("ffprobe returned invalid media JSON");
  return parsed;
}

}  // namespace tovalin::engine
