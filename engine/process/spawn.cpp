/*
 * Starts a program directly with posix_spawn, its standard output and standard error as pipes,
 * reads both pipes with one poll loop, reaps the child and turns the wait status into an
 * ExitStatus. run_captured chains spawn_piped, read_both and wait_for_exit in that order. Reading
 * before waiting matters: a child blocked on a full pipe would never exit. spawn_piped hands the
 * two read ends to the caller, and read_both closes them.
 */
#include "engine/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cerrno>

extern char** environ;

namespace tovalin::engine {

// A signal kill is checked first. Otherwise the code comes from WEXITSTATUS, or is 0 when the
// status reports neither an exit nor a kill. Example: a child killed by SIGKILL gives exited false
// and signal 9.
ExitStatus ExitStatus::from_wait_status(int wait_status) {
  ExitStatus s;
  if (WIFSIGNALED(wait_status)) {
    s.exited = false;
    s.signal = WTERMSIG(wait_status);
    s.core_dumped = WCOREDUMP(wait_status);
  } else {
    s.code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0;
  }
  return s;
}

std::string ExitStatus::to_string() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(signal);
  // sigabbrev_np gives the name without its "SIG" prefix, or null for an unknown number, so signal
  // 9 reads "signal: 9 (SIGKILL)".
  if (const char* abbrev = sigabbrev_np(signal)) text += std::string(" (SIG") + abbrev + ")";
  if (core_dumped) text += " (core dumped)";
  return text;
}

namespace {

// The destructor frees the file actions on every return path of spawn_piped, the early error
// returns included.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// The child starts with no blocked signals and default handling of the
// signals a caller may have blocked or ignored, whatever thread spawns it.
struct Attributes {
  posix_spawnattr_t attr;
  Attributes() {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Resetting these to default means a parent that
    // ignores SIGPIPE or SIGINT does not pass that on to ffmpeg.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

// Setting -1 after closing makes a second call on the same descriptor do nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<SpawnedChild> spawn_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 StdinMode stdin_mode) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these pipe ends out of any other child spawned at the same moment. The dup2
  // onto descriptors 1 and 2 in the child clears the flag there.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Error::from_errno(errno);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return Error::from_errno(e);
  }

  // posix_spawn takes mutable char pointers, so the program path and the arguments are copied into
  // strings that must live until the call returns. The path is argv[0].
  std::string prog = program.native();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  auto* fa = &actions.fa;
  // With Inherit no action is added, and the child shares this process's standard input.
  if (stdin_mode == StdinMode::Null) posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(fa, err_pipe[1], 2);
  // Descriptors opened elsewhere in the process without close-on-exec must
  // not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);

  Attributes attributes;
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, so rc is what is
  // converted.
  int rc = posix_spawn(&pid, prog.c_str(), fa, &attributes.attr, argv.data(), environ);
  // The parent's write ends are closed whether or not the spawn succeeded. While they stay open,
  // read_both would never see end of stream.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return Error::from_errno(rc);
  }
  return SpawnedChild{pid, out_pipe[0], err_pipe[0]};
}

void read_both(int stdout_fd, int stderr_fd, std::string& out, std::string& err) {
  std::array<char, 65536> buf;
  std::array<pollfd, 2> fds{pollfd{stdout_fd, POLLIN, 0}, pollfd{stderr_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  // A negative descriptor counts as already closed, and poll skips entries with a negative fd.
  int open_count = (stdout_fd >= 0) + (stderr_fd >= 0);
  while (open_count > 0) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // At most 64 KiB are read per ready stream in each poll round, so a busy stream cannot
      // starve the other.
      ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
      if (r > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(r));
      } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Closes any descriptor still open when the loop left early through the poll error path.
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
}

ExitStatus wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  return ExitStatus::from_wait_status(status);
}

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child = spawn_piped(program, args, StdinMode::Null);
  if (!child) return std::move(child).error();
  CapturedRun run;
  read_both(child->stdout_fd, child->stderr_fd, run.out, run.err);
  run.status = wait_for_exit(child->pid);
  return run;
}

}  // namespace tovalin::engine
