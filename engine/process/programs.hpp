#pragma once
// Finding the shipped ffmpeg and ffprobe programs. The engine never searches
// PATH: the programs are the ones in the resource folder (an installed
// program) or in the source tree's artifacts folder (a build tree).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/base/engine.hpp"
#include "engine/base/error.hpp"

namespace tovalin::engine {

// Whether `p` names a regular file (following links); false on any error.
bool regular_file(const std::filesystem::path& p);

// Folder tags of the shipped FFmpeg programs: this build's platform
// ("linux-x86_64", "linux-arm64"), and the macOS one.
std::string_view ffmpeg_tag();
inline constexpr std::string_view kMacosFfmpegTag = "macos-arm64";

// The folders that may hold both programs, in the order they are tried:
// RESOURCE_DIR/ffmpeg/TAG (only when the resource folder is known), then the
// build-time source tree's artifacts/ffmpeg/TAG/bin (engine folder first, then
// the repository root one level above it).
std::vector<std::filesystem::path> sidecar_candidates(const std::optional<std::filesystem::path>& resource_dir);

// Finds ffmpeg and ffprobe: the first candidate holding both as regular files,
// else the last candidate; an override replaces that program's path. Fails
// with "sidecar does not exist: PATH" (ffmpeg checked first). Never searches PATH.
Result<Engine> discover_with_resource_dir(std::optional<std::filesystem::path> resource_dir,
                                          std::optional<std::filesystem::path> ffmpeg_override = std::nullopt,
                                          std::optional<std::filesystem::path> ffprobe_override = std::nullopt);

// The same choice over an explicit candidate list (discovery uses
// sidecar_candidates). An empty list fails with "sidecar roots are not empty".
Result<Engine> discover_from_candidates(const std::vector<std::filesystem::path>& candidates,
                                        std::optional<std::filesystem::path> ffmpeg_override = std::nullopt,
                                        std::optional<std::filesystem::path> ffprobe_override = std::nullopt);

}  // namespace tovalin::engine
