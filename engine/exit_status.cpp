/*
 * Reads a waitpid status through the POSIX W* macros and renders it as text. format_exit_status
 * tries a normal exit first, then a killing signal named by signal_name.
 */
#include "engine/exit_status.hpp"

#include <sys/wait.h>

#include <csignal>

namespace tovalin::engine {

// WEXITSTATUS only means something after WIFEXITED, hence the check first; a process killed by a
// signal is never a success.
bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return std::nullopt;
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

std::optional<std::string> signal_name(int sig) {
  switch (sig) {
// Each use expands to a case that returns the macro's own spelling, so SIGKILL maps to "SIGKILL"
// whatever its number is on the platform.
#define TOVALIN_SIGNAL(name) \
  case name:                 \
    return #name;
    TOVALIN_SIGNAL(SIGHUP)
    TOVALIN_SIGNAL(SIGINT)
    TOVALIN_SIGNAL(SIGQUIT)
    TOVALIN_SIGNAL(SIGILL)
    TOVALIN_SIGNAL(SIGTRAP)
    TOVALIN_SIGNAL(SIGABRT)
    TOVALIN_SIGNAL(SIGBUS)
    TOVALIN_SIGNAL(SIGFPE)
    TOVALIN_SIGNAL(SIGKILL)
    TOVALIN_SIGNAL(SIGUSR1)
    TOVALIN_SIGNAL(SIGSEGV)
    TOVALIN_SIGNAL(SIGUSR2)
    TOVALIN_SIGNAL(SIGPIPE)
    TOVALIN_SIGNAL(SIGALRM)
    TOVALIN_SIGNAL(SIGTERM)
    TOVALIN_SIGNAL(SIGCHLD)
    TOVALIN_SIGNAL(SIGCONT)
    TOVALIN_SIGNAL(SIGSTOP)
    TOVALIN_SIGNAL(SIGTSTP)
    TOVALIN_SIGNAL(SIGTTIN)
    TOVALIN_SIGNAL(SIGTTOU)
    TOVALIN_SIGNAL(SIGURG)
    TOVALIN_SIGNAL(SIGXCPU)
    TOVALIN_SIGNAL(SIGXFSZ)
    TOVALIN_SIGNAL(SIGVTALRM)
    TOVALIN_SIGNAL(SIGPROF)
    TOVALIN_SIGNAL(SIGWINCH)
    TOVALIN_SIGNAL(SIGIO)
    TOVALIN_SIGNAL(SIGSYS)
#ifdef SIGSTKFLT
    TOVALIN_SIGNAL(SIGSTKFLT)
#endif
#ifdef SIGPWR
    TOVALIN_SIGNAL(SIGPWR)
#endif
#ifdef SIGEMT
    TOVALIN_SIGNAL(SIGEMT)
#endif
#ifdef SIGINFO
    TOVALIN_SIGNAL(SIGINFO)
#endif
#undef TOVALIN_SIGNAL
    default:
      // A number with no listed name gives nothing, and the text then shows the number alone.
      return std::nullopt;
  }
}

std::string format_exit_status(const ExitStatus& status) {
  if (auto code = status.code()) return "exit status: " + std::to_string(*code);
  if (auto sig = status.signal()) {
    std::string text = "signal: " + std::to_string(*sig);
    // A SIGKILL without a core dump reads "signal: 9 (SIGKILL)"; a status that reports a core dump
    // also gets " (core dumped)".
    if (auto name = signal_name(*sig)) text += " (" + *name + ")";
    if (status.core_dumped()) text += " (core dumped)";
    return text;
  }
  // Stopped or continued children are never reported here (no WUNTRACED),
  // but keep the raw status readable should one appear.
  return "unrecognized wait status: " + std::to_string(status.raw());
}

}  // namespace tovalin::engine
