/*
 * Turns a raw waitpid status into an ExitStatus (exit code, or signal and core-dump flag) and
 * renders it as text for messages.
 */
#include "engine/process/exit_status.hpp"

#include <string.h>
#include <sys/wait.h>

namespace tovalin::engine {

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  ExitStatus s;
  if (WIFSIGNALED(wait_status)) {
    s.exited = false;
    s.signal = WTERMSIG(wait_status);
    s.core_dumped = WCOREDUMP(wait_status);
  } else {
    // A status that neither exited nor was signalled keeps exited true with code 0, so it counts
    // as success.
    s.code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0;
  }
  return s;
}

std::string ExitStatus::to_string() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(signal);
  // sigabbrev_np gives null for an unknown signal number, which drops the name suffix.
  if (const char* abbrev = sigabbrev_np(signal)) text += std::string(" (SIG") + abbrev + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

}  // namespace tovalin::engine
