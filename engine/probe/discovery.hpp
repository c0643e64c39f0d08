#pragma once
// Running ffprobe on a file and reading its report. The engine value and
// the program lookup come with this header, as most callers need all three.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/engine.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/process/exit_status.hpp"
#include "engine/process/programs.hpp"

namespace tovalin::engine {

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
