#pragma once
// How a child process ended.

#include <string>

namespace tovalin::engine {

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

}  // namespace tovalin::engine
