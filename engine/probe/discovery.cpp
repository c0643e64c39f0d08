/*
 * Turns one file into a parsed ffprobe report. probe_arguments builds the command line, and
 * run_probe runs it and sorts each way the run can end into an error or a ProbeRun. probe then
 * parses the captured standard output of that run.
 */
#include "engine/probe/discovery.hpp"

#include <system_error>

#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"

namespace tovalin::engine {

namespace fs = std::filesystem;


std::vector<std::string> probe_arguments(const fs::path& file) {
  std::error_code ec;
  // The error_code overload does not throw; when the absolute path cannot be formed, the path is
  // passed to ffprobe as given.
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  // "-v error" limits the log to errors, and the file comes last, after every option.
  return {"-v", "error", "-of", "json", "-show_format", "-show_streams", "-show_chapters", "-show_data",
          absolute.native()};
}

Result<ProbeRun> run_probe(const Engine& engine, const fs::path& file) {
  // Checked before any process starts, so a missing file never reaches ffprobe and always fails
  // with InputUnreadable.
  if (!regular_file(file)) return Error(ErrorCode::InputUnreadable, "input file does not exist: " + display(file));
  RunOptions options;
  options.name = "ffprobe";
  // A task's probes (planning the work, validating its outputs) stop with
  // the task.
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto end = run_process(engine.ffprobe, probe_arguments(file), options);
  // A failure of run_process itself is passed on unchanged, before the outcome variant is
  // inspected.
  if (!end) return std::move(end).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*end)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*end)) return cancelled_error();
  // Launch failure and cancellation have returned above, and std::get takes the remaining outcome
  // as RunExited.
  auto& exited = std::get<RunExited>(*end);
  // ffprobe reads nothing but the input: its failure means the input cannot
  // be read as media.
  if (!exited.status.success()) return exit_error("ffprobe", exited).with_code(ErrorCode::InputUnreadable);
  // Both captured streams are moved into the result, so `exited` is not read afterwards.
  return ProbeRun{exited.status, std::move(exited.stdout_bytes), std::move(exited.stderr_bytes)};
}

Result<ProbeOutput> probe(const Engine& engine, const fs::path& file) {
  auto run = run_probe(engine, file);
  if (!run) return std::move(run).error();
  auto parsed = parse_probe_output(run->stdout_bytes);
  // The parser's error stays as the cause, under a message naming ffprobe.
  if (!parsed) return std::move(parsed).error().context("ffprobe returned invalid media JSON");
  return parsed;
}

}  // namespace tovalin::engine
