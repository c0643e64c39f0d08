#pragma once
// The FFmpeg runner: starts ffmpeg through the process registry, forwards its
// progress to the engine's control, watches for cancellation, and collects
// both output streams whole.

#include <string>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/error.hpp"
#include "engine/process/spawn.hpp"

namespace tovalin::engine {

struct RunOutput {
  ExitStatus status;         // always a successful exit when returned
  std::string stdout_bytes;  // complete and unaltered (progress lines included)
  std::string stderr_bytes;  // complete and unaltered
};

// Runs the engine's ffmpeg with `args` (the arguments after the program
// name). With a control attached, "-progress" "pipe:1" "-nostats" go in
// front, progress positions (seconds) reach the callback on this thread, and
// the cancellation flag is watched every 20 ms ("task cancelled"). Errors:
//   "failed to start PATH" (cause: the OS error or the registry's refusal),
//   "failed to capture FFmpeg stdout" / "... stderr",
//   "task cancelled", "failed to stop FFmpeg", "failed to wait for FFmpeg",
//   "FFmpeg stdout reader panicked" / "FFmpeg stderr reader panicked",
//   a read error ("stream did not contain valid UTF-8" for standard output),
//   "ffmpeg failed (STATUS): STDERR".
Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args);

// The interval between two looks at the child and the cancellation flag.
inline constexpr int kWatchIntervalMs = 20;

}  // namespace tovalin::engine
