#pragma once
// Running FFmpeg's programs. Every ffmpeg and ffprobe child is started by the
// one spawner of the process registry (FFMPEG_PROCESSES): in a process group
// of its own, so that a Ctrl-C at the terminal reaches Tovalin and not the
// child, killed when Tovalin dies, and killed by the exit-time shutdown.
//
// run_process is the general run: it watches the child every
// kWatchIntervalMs, stops it when a cancellation flag is set, and hands both
// output streams to callbacks (chunks of raw bytes, or lines) and/or
// collects them whole. How the run ended is data: the program could not be
// started, it exited with a status, or it was stopped by us. run_ffmpeg and
// run_probe (discovery.hpp) turn those ends into the engine's error texts.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/base/engine.hpp"
#include "engine/process/exit_status.hpp"

namespace tovalin::engine {

// The interval between two looks at the child and the cancellation flag.
inline constexpr int kWatchIntervalMs = 20;

// Receives a piece of one output stream. A failure stops the delivery for
// that stream: the rest of the stream is read and dropped (so the child never
// stalls on a full pipe) and the run ends with that error once the child has
// exited.
using StreamCallback = std::function<Result<void>(std::string_view)>;

struct RunOptions {
  // Names the program in the runner's own error texts ("failed to wait for
  // FFmpeg", "FFmpeg stdout reader panicked").
  std::string name = "FFmpeg";
  // Once it reads true the child is killed and the run ends as RunCancelled.
  // Without a flag the run cannot be cancelled.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // Called on the stream's reader thread, in stream order, never after
  // run_process has returned. Chunks are the bytes as read (binary data, NUL
  // bytes included); lines end with their line feed, except a last line
  // without one. A stream's chunk callback sees each piece before its line
  // callback does. The stdout and stderr callbacks may run at the same time.
  StreamCallback on_stdout_chunk;
  StreamCallback on_stdout_line;
  StreamCallback on_stderr_chunk;
  StreamCallback on_stderr_line;
  // Called on the run's own thread once per watch cycle, before the
  // cancellation check.
  std::function<void()> on_cycle;
  // Whether RunExited carries the whole stream.
  bool collect_stdout = true;
  bool collect_stderr = true;
};

// The program could not be started: the operating-system error, or the
// registry's "FFmpeg process registry is shutting down".
struct LaunchFailed {
  Error error;
};

// The program ran to its end (successfully or not).
struct RunExited {
  ExitStatus status;
  std::string stdout_bytes;  // whole and unaltered when collected
  std::string stderr_bytes;  // whole and unaltered when collected
};

// The cancellation flag was set: the child was killed and reaped.
struct RunCancelled {};

using RunEnd = std::variant<LaunchFailed, RunExited, RunCancelled>;

// Runs one command through FFMPEG_PROCESSES and blocks until it has ended
// and its output has been read. Errors are faults of the watching itself:
// "failed to stop NAME", "failed to wait for NAME", "NAME stdout reader
// panicked" / "NAME stderr reader panicked", a read error, a callback's
// error. The child is released (killed if still running, reaped,
// unregistered) on every path.
Result<RunEnd> run_process(const std::filesystem::path& program, std::vector<std::string> args,
                           const RunOptions& options = {});

struct RunOutput {
  ExitStatus status;         // always a successful exit when returned
  std::string stdout_bytes;  // complete and unaltered (progress lines included)
  std::string stderr_bytes;  // complete and unaltered
};

// Runs the engine's ffmpeg with `args` (the arguments after the program
// name). With a control attached, "-progress" "pipe:1" "-nostats" go in
// front, progress positions (seconds) reach the callback on this thread, and
// the cancellation flag is watched every 20 ms. Errors:
//   "failed to start PATH" (cause: the OS error or the registry's refusal;
//   code EngineUnavailable), "task cancelled" (code Cancelled),
//   "ffmpeg failed (STATUS): STDERR" (code ProcessFailed),
//   "stream did not contain valid UTF-8" for standard output, and the
//   faults of run_process.
Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args);
// The same run, handing each line of standard output (line feed included;
// progress lines too) to `on_line` on the stdout reader's thread as FFmpeg
// writes it, never after the run has returned.
Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args,
                             const std::function<void(std::string_view)>& on_line);

// How a file path is handed to ffmpeg: absolute, so that no name (one like
// "concat:a|b", "http:x.mp4" or "pipe:1", or one starting with "-") can be
// read as a protocol or an option instead of a local file.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// The error texts of the ends that are not a success, shared by run_ffmpeg
// and run_probe.
Error launch_error(const std::filesystem::path& program, Error cause);
Error cancelled_error();
// "PROGRAM failed (STATUS): STDERR", STDERR decoded with replacement and
// trimmed.
Error exit_error(std::string_view program, const RunExited& exited);

}  // namespace tovalin::engine
