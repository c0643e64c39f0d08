#pragma once
// Exit status of a child process and its display text.

#include <optional>
#include <string>

namespace tovalin::engine {

// A child's wait status as reported by waitpid.
class ExitStatus {
 public:
  ExitStatus() = default;
  explicit ExitStatus(int wait_status) : raw_(wait_status) {}

  // A normal exit with code 0.
  bool success() const;
  // The exit code of a normal exit.
  std::optional<int> code() const;
  // The signal that ended the process.
  std::optional<int> signal() const;
  bool core_dumped() const;
  int raw() const { return raw_; }

  bool operator==(const ExitStatus&) const = default;

 private:
  int raw_ = 0;
};

// The platform's name of a signal ("SIGKILL"), or nothing when unknown.
std::optional<std::string> signal_name(int sig);

// "exit status: N" for a normal exit; "signal: N (NAME)" for a killed
// process, with " (core dumped)" when the system reports a core dump.
std::string format_exit_status(const ExitStatus& status);

}  // namespace tovalin::engine
