/*
 * Finds the ffmpeg and ffprobe programs by trying a fixed list of candidate folders.
 * sidecar_candidates builds that list from the optional resource folder and the build-time source
 * tree. discover_with_resource_dir hands the list to discover_from_candidates, which picks the
 * first folder holding both programs, applies any overrides, and then checks that each final path
 * is a regular file.
 */
#include "engine/process/programs.hpp"

#include <system_error>

#include "engine/base/text.hpp"

namespace tovalin::engine {

namespace fs = std::filesystem;

bool regular_file(const fs::path& p) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing, so any error reads
  // as "not a regular file".
  return fs::is_regular_file(p, ec);
}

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
  // Fallback when no folder holds both programs: the existence checks below then fail and name a
  // path under the last candidate.
  const fs::path* chosen = &roots.back();
  for (const auto& root : roots) {
    if (regular_file(root / "ffmpeg") && regular_file(root / "ffprobe")) {
      chosen = &root;
      break;
    }
  }
  Engine engine;
  // An override is used as given, whatever folder was chosen, but must still pass the existence
  // check.
  engine.ffmpeg = ffmpeg_override ? *ffmpeg_override : *chosen / "ffmpeg";
  engine.ffprobe = ffprobe_override ? *ffprobe_override : *chosen / "ffprobe";
  if (!regular_file(engine.ffmpeg)) return Error(ErrorCode::EngineUnavailable, "sidecar does not exist: " + display(engine.ffmpeg));
  if (!regular_file(engine.ffprobe)) return Error(ErrorCode::EngineUnavailable, "sidecar does not exist: " + display(engine.ffprobe));
  return engine;
}

}  // namespace tovalin::engine
