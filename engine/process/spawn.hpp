#pragma once
// Starting a program directly (no shell, no PATH search) with its output
// captured through pipes, and describing how it ended.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.hpp"

namespace tovalin::engine {

// How a child process ended.
struct ExitStatus {
  bool exited = true;  // false: killed by a signal
  int code = 0;        // exit code when exited
  int signal = 0;      // signal number when killed
  bool core_dumped = false;  // killed, and the system reports a core dump

  static ExitStatus from_wait_status(int wait_status);
  bool success() const { return exited && code == 0; }
  // "exit status: 1" or "signal: 9 (SIGKILL)", with " (core dumped)"
  // appended when the system reports a core dump.
  std::string to_string() const;
};

enum class StdinMode { Null, Inherit };

// A started child whose standard output and standard error are pipes.
// The caller owns the two read ends and must reap the child.
struct SpawnedChild {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` with `args` (the arguments after the program name).
// Environment and working directory are inherited; the child gets no other
// descriptor of ours (everything above 2 is closed in the child). Fails with
// the operating-system error when the program cannot be started.
Result<SpawnedChild> spawn_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 StdinMode stdin_mode = StdinMode::Null);

// Reads both descriptors to end of stream without deadlock (one poll loop),
// then closes them. A read error ends that stream early.
void read_both(int stdout_fd, int stderr_fd, std::string& out, std::string& err);

// Waits for the child to end (retrying on EINTR).
ExitStatus wait_for_exit(pid_t pid);

struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// spawn_piped + read_both + wait_for_exit, with standard input empty.
Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tovalin::engine
