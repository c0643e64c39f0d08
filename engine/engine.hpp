#pragma once
// The engine value: which ffmpeg and ffprobe programs to run, plus an optional
// per-task control (cancellation flag and progress callback).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tovalin::engine {

struct EngineControl {
  // Set by the task manager on another thread; once true, the current and
  // every later FFmpeg run of the engine ends with "task cancelled".
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Called by the runner, on the run's own thread, with FFmpeg's output
  // position in seconds (unclamped, possibly repeating).
  std::shared_ptr<const std::function<void(double)>> progress;
};

struct Engine {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  std::optional<EngineControl> control;
};

}  // namespace tovalin::engine
