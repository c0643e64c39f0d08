#pragma once
// The engine value: which ffmpeg and ffprobe programs to run, plus an optional
// per-task control (cancellation flag and progress callback).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/process/exit_status.hpp"

namespace tovalin::engine {

// What a task is doing, for the progress display: running FFmpeg on the
// inputs, or checking the outputs before they are published.
enum class EnginePhase { Processing, Validating };

struct EngineControl {
  // Set by the task manager on another thread; once true, the current and
  // every later FFmpeg run of the engine ends with "task cancelled".
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Called by the runner, on the run's own thread, with FFmpeg's output
  // position in seconds (unclamped, possibly repeating).
  std::shared_ptr<const std::function<void(double)>> progress;
  // Called on the operation's thread when the operation enters a phase
  // (after its FFmpeg runs: Validating). Progress calls may follow it (the
  // validation runs FFmpeg too).
  std::shared_ptr<const std::function<void(EnginePhase)>> phase;
};

struct Engine {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  std::optional<EngineControl> control;
};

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

// A copy of the engine's paths carrying `control` (the old control is dropped).
Engine with_control(const Engine& engine, EngineControl control);

// The raw result of one successful ffprobe run.
struct ProbeRun {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The arguments handed to ffprobe for `file` (after the program name). The
// file is passed as an absolute path so that any name (one containing ":",
// one starting with "-") is read as a local file.
std::vector<std::string> probe_arguments(const std::filesystem::path& file);

// Runs ffprobe on a file, through the process registry like every ffmpeg
// run. With a control attached the run stops when the task is cancelled.
// Errors: "input file does not exist: PATH" (nothing started),
// "failed to start PROGRAM" (cause: the OS error or the registry's refusal;
// code EngineUnavailable), "task cancelled" (code Cancelled),
// "ffprobe failed (exit status: N): STDERR" / "ffprobe failed (signal: N (SIGNAME)): STDERR"
// (code InputUnreadable).
Result<ProbeRun> run_probe(const Engine& engine, const std::filesystem::path& file);

// run_probe, then parses the report; an unreadable report fails with
// "ffprobe returned invalid media JSON" (cause: the parser's error).
Result<ProbeOutput> probe(const Engine& engine, const std::filesystem::path& file);

}  // namespace tovalin::engine
