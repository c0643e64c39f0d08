#pragma once
// Child processes and the registry of running FFmpeg children (ffmpeg and
// ffprobe alike).
//
// Every child is started without a shell from an argument array, with its
// standard input on /dev/null and no descriptor of ours except the pipes it
// was given. Children are started by one long-lived internal thread so that,
// on Linux, a child whose parent process dies (even by SIGKILL) is killed
// too: the parent-death signal follows the thread that forked the child, and
// that thread lives as long as the process.
//
// This is the one place where a child is started: every ffmpeg and ffprobe
// run (runner.hpp) is registered in FFMPEG_PROCESSES until the run releases
// it, runs in a process group of its own (a Ctrl-C at the terminal is for
// Tovalin, which cancels the run), and dies with Tovalin; shutdown_ffmpeg() kills whatever is still registered and refuses every
// later spawn. Locks: the registry lock, then a child's lock, never the
// other way round.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/process/exit_status.hpp"

namespace tovalin::engine {

// An owned file descriptor, closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A prepared command: the program (run by its path, never searched for), the
// arguments after the program name, and which output streams are piped.
// Streams that are not piped are inherited; standard input is /dev/null.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
};

// A started child process: its id, the read ends of its pipes until they are
// taken, and its exit status once the exit has been observed (asking again
// answers at once with the same status). Not thread-safe by itself.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that was never reaped is killed and reaped here, so that no
  // zombie is left behind by an owner that forgot to wait.
  ~ChildProcess();

  pid_t id() const { return pid_; }

  // The pipe ends; an empty descriptor when the stream was not piped or the
  // pipe was already taken.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Non-blocking exit check: the status once the child has exited (and been
  // reaped), nothing while it runs, or the operating-system error.
  Result<std::optional<ExitStatus>> try_wait();
  // Sends SIGKILL. Does nothing once the exit was observed (the id may
  // already belong to another process).
  Result<void> kill();
  // Blocks until the child has ended and reaps it; interrupted waits are
  // retried.
  Result<ExitStatus> wait();

 private:
  pid_t pid_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
};

// A child process behind its own lock.
struct LockedChild {
  explicit LockedChild(ChildProcess p) : process(std::move(p)) {}
  std::mutex mutex;
  ChildProcess process;
};

class ManagedChild;

// A shared handle to one registry; copies share it.
class ProcessRegistry {
 public:
  // An empty, open registry.
  ProcessRegistry();

  // Starts the command while holding the registry lock and registers it.
  // The operating-system error of a failed start, including a failed exec,
  // is returned unchanged.
  // Refused with "FFmpeg process registry is shutting down" once shut down.
  Result<ManagedChild> spawn(const Command& command) const;

  // Marks the registry as shutting down (for good), then kills (SIGKILL) and
  // reaps every registered child that still runs. Entries stay registered;
  // each is removed when its ManagedChild is released. Every child is tried;
  // the last operating-system error met is returned.
  Result<void> shutdown() const;

  bool shutting_down() const;
  std::size_t size() const;
  bool contains(const ManagedChild& child) const;

 private:
  friend class ManagedChild;
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

// One registered child, owned by exactly one run. Destroying it releases the
// child: kills it if it still runs, reaps it and unregisters it. If that
// fails the entry stays registered so that the exit-time shutdown tries the
// child again.
class ManagedChild {
 public:
  ManagedChild(ManagedChild&& other) noexcept = default;
  // Releases the child held so far, then takes over the other one.
  ManagedChild& operator=(ManagedChild&& other) noexcept;
  ManagedChild(const ManagedChild&) = delete;
  ManagedChild& operator=(const ManagedChild&) = delete;
  ~ManagedChild();

  // If the child still runs: SIGKILL at once, then wait until it is reaped.
  Result<void> terminate();

  // The locked child, for taking its pipes and for exit checks.
  LockedChild& child() const { return *child_; }

 private:
  friend class ProcessRegistry;
  void release() noexcept;
  ManagedChild(std::shared_ptr<LockedChild> child, ProcessRegistry registry)
      : child_(std::move(child)), registry_(std::move(registry)) {}

  std::shared_ptr<LockedChild> child_;
  ProcessRegistry registry_;
};

// The registry of every ffmpeg and ffprobe child, created on first use and kept for the
// life of the process.
ProcessRegistry& FFMPEG_PROCESSES();

// Shuts FFMPEG_PROCESSES down (see ProcessRegistry::shutdown). Called once,
// when the application exits.
Result<void> shutdown_ffmpeg();

}  // namespace tovalin::engine
