#pragma once
// The engine value: which ffmpeg and ffprobe programs to run, plus an optional
// per-task control (cancellation flag and progress callback). Every layer of
// the engine takes it; finding the programs is the process layer's job
// (engine/process/programs.hpp).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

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

// A copy of the engine's paths carrying `control` (the old control is dropped).
Engine with_control(const Engine& engine, EngineControl control);

}  // namespace tovalin::engine
