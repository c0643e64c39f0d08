#include "cli/supervise.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tovalin::cli {
namespace {

volatile sig_atomic_t g_worker = 0;

void forward(int sig) {
  const int saved = errno;
  if (g_worker > 0) ::kill(g_worker, sig);
  errno = saved;
}

void suspend(int) {
  const int saved = errno;
  if (g_worker > 0) ::kill(-g_worker, SIGSTOP);
  ::raise(SIGSTOP);  // stops here until the shell continues us
  if (g_worker > 0) ::kill(-g_worker, SIGCONT);
  errno = saved;
}

void handle(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::optional<int> run_work_in_own_group() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::setpgid(0, 0);
    // A supervisor killed outright should not leave the work running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::raise(SIGTERM);
    // Writing to the terminal from outside its foreground group must not
    // stop the worker (terminals set to "tostop").
    ::signal(SIGTTOU, SIG_IGN);
    return std::nullopt;
  }
  ::setpgid(pid, pid);  // also here, so no signal can arrive before the group exists
  g_worker = pid;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) handle(sig, forward);
  handle(SIGTSTP, suspend);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace tovalin::cli
