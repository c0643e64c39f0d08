#include "engine/process/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/process/process_platform.hpp"

extern char** environ;

namespace tovalin::engine {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// ChildProcess

ChildProcess::ChildProcess(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid), stdout_(std::move(stdout_pipe)), stderr_(std::move(stderr_pipe)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !status_) {
    auto st = try_wait();
    if (st.ok() && !*st) {
      (void)kill();
      (void)wait();
    }
  }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) {
      status_ = ExitStatus::from_wait_status(raw);
      return status_;
    }
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Result<void> ChildProcess::kill() {
  if (status_) return ok();
  if (::kill(pid_, SIGKILL) != 0) return Error::from_errno(errno);
  return ok();
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) == pid_) {
      status_ = ExitStatus::from_wait_status(raw);
      return *status_;
    }
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

// ---------------------------------------------------------------------------
// Starting a child

namespace {

// Moves a descriptor above the standard ones, so that dup2 onto 0, 1 and 2
// in the child never clobbers another pipe end (and always clears
// close-on-exec on the target).
Result<UniqueFd> above_stdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Error::from_errno(errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno);
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto r = above_stdio(std::move(p.read));
  if (!r) return std::move(r).error();
  auto w = above_stdio(std::move(p.write));
  if (!w) return std::move(w).error();
  return Pipe{std::move(*r), std::move(*w)};
}

// Everything the child needs, prepared before forking: after fork only
// async-signal-safe calls are made.
struct Prepared {
  std::string program;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

[[noreturn]] void child_fail(int report_fd, int err) {
  // The parent reads the errno; a short write leaves it with "no report".
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Runs on the spawner thread.
Result<ChildProcess> fork_exec(const Prepared& prep, bool pipe_stdout, bool pipe_stderr) {
  std::optional<Pipe> out, err;
  if (pipe_stdout) {
    auto p = make_pipe();
    if (!p) return std::move(p).error();
    out = std::move(*p);
  }
  if (pipe_stderr) {
    auto p = make_pipe();
    if (!p) return std::move(p).error();
    err = std::move(*p);
  }
  // Reports a failure between fork and exec; closed by a successful exec.
  auto report = make_pipe();
  if (!report) return std::move(report).error();

  const pid_t parent = ::getpid();
  const long max_fd = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;
  char** const envp = environ;
  const int out_w = out ? out->write.get() : -1;
  const int err_w = err ? err->write.get() : -1;
  const int report_w = report->write.get();

  const pid_t pid = ::fork();
  if (pid < 0) return Error::from_errno(errno);
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    if (!platform::child_die_with_parent(parent)) child_fail(report_w, errno);
    // A group of its own: a Ctrl-C at the terminal reaches Tovalin, which
    // cancels the run, instead of making FFmpeg fail on its own first.
    if (::setpgid(0, 0) != 0) child_fail(report_w, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Signals the application ignores (a closed pipe in the command-line
    // program) get their default handling back; handled ones are reset by
    // exec anyway.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);

    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) child_fail(report_w, errno);
    if (null_fd != 0 && ::dup2(null_fd, 0) < 0) child_fail(report_w, errno);
    if (out_w >= 0 && ::dup2(out_w, 1) < 0) child_fail(report_w, errno);
    if (err_w >= 0 && ::dup2(err_w, 2) < 0) child_fail(report_w, errno);
    if (!platform::child_close_descriptors(report_w, max_fd)) child_fail(report_w, errno);
    ::execve(prep.program.c_str(), prep.argv.data(), envp);
    child_fail(report_w, errno);
  }

  // Parent: close the child's ends, then learn whether exec succeeded.
  if (out) out->write.reset();
  if (err) err->write.reset();
  report->write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ChildProcess child(pid, out ? std::move(out->read) : UniqueFd(), err ? std::move(err->read) : UniqueFd());
  if (n == 0) return child;
  // The child failed before exec (or vanished); it has exited or is about
  // to: reap it so that no zombie is left.
  (void)child.wait();
  if (n == static_cast<ssize_t>(sizeof child_errno)) return Error::from_errno(child_errno);
  return Error::from_errno(n < 0 ? errno : EIO);
}

// One long-lived thread that performs every fork/exec. On Linux the
// parent-death signal fires when the thread that forked the child ends, so
// children must not be forked by pool or task threads that may end while the
// child still runs. The thread lives until the process ends.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: lives with the process
    return *spawner;
  }

  Result<ChildProcess> spawn(const Prepared& prep, bool pipe_stdout, bool pipe_stderr) {
    Request req{&prep, pipe_stdout, pipe_stderr, std::nullopt};
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error& e) {
        return Error::from_error_code(e.code());
      }
      started_ = true;
    }
    queue_.push_back(&req);
    wake_.notify_all();
    done_.wait(lock, [&] { return req.result.has_value(); });
    return std::move(*req.result);
  }

 private:
  struct Request {
    const Prepared* prep;
    bool pipe_stdout;
    bool pipe_stderr;
    std::optional<Result<ChildProcess>> result;
  };

  void serve() {
    // Signals are for the application's own threads; the child unblocks them
    // again before exec.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request* req = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::optional<Result<ChildProcess>> result;
      try {
        result.emplace(fork_exec(*req->prep, req->pipe_stdout, req->pipe_stderr));
      } catch (const std::exception& e) {  // out of memory while preparing
        result.emplace(Error(e.what()));
      }
      lock.lock();
      req->result.emplace(std::move(*result));
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool started_ = false;
};

// Starts a command (not registered anywhere).
Result<ChildProcess> spawn_process(const Command& command) {
  Prepared prep;
  prep.program = command.program.string();
  prep.storage.reserve(command.args.size() + 1);
  prep.storage.push_back(prep.program);
  for (const auto& a : command.args) prep.storage.push_back(a);
  for (const auto& s : prep.storage) {
    if (s.find('\0') != std::string::npos) return Error("nul byte found in provided data");
    prep.argv.push_back(const_cast<char*>(s.c_str()));
  }
  prep.argv.push_back(nullptr);
  return Spawner::instance().spawn(prep, command.pipe_stdout, command.pipe_stderr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

struct ProcessRegistry::Registry {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<LockedChild>> children;  // in spawn order
  bool shutting_down = false;
};

ProcessRegistry::ProcessRegistry() : registry_(std::make_shared<Registry>()) {}

Result<ManagedChild> ProcessRegistry::spawn(const Command& command) const {
  std::lock_guard lock(registry_->mutex);
  if (registry_->shutting_down) return Error("FFmpeg process registry is shutting down");
  // Started under the registry lock, so a shutdown either sees this child
  // registered or makes this spawn fail; it never misses one.
  auto started = spawn_process(command);
  if (!started) return std::move(started).error();
  auto child = std::make_shared<LockedChild>(std::move(*started));
  registry_->children.push_back(child);
  return ManagedChild(std::move(child), *this);
}

Result<void> ProcessRegistry::shutdown() const {
  std::lock_guard lock(registry_->mutex);
  registry_->shutting_down = true;
  std::optional<Error> last;
  for (const auto& child : registry_->children) {
    std::lock_guard child_lock(child->mutex);
    auto status = child->process.try_wait();
    if (!status) {
      last = std::move(status).error();
      continue;
    }
    if (*status) continue;
    if (auto killed = child->process.kill(); !killed) {
      last = std::move(killed).error();
      continue;
    }
    if (auto waited = child->process.wait(); !waited) last = std::move(waited).error();
  }
  if (last) return std::move(*last);
  return ok();
}

bool ProcessRegistry::shutting_down() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->shutting_down;
}

std::size_t ProcessRegistry::size() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->children.size();
}

bool ProcessRegistry::contains(const ManagedChild& child) const {
  std::lock_guard lock(registry_->mutex);
  return std::find(registry_->children.begin(), registry_->children.end(), child.child_) !=
         registry_->children.end();
}

// ---------------------------------------------------------------------------
// ManagedChild

Result<void> ManagedChild::terminate() {
  std::lock_guard lock(child_->mutex);
  auto status = child_->process.try_wait();
  if (!status) return std::move(status).error();
  if (*status) return ok();
  TOVALIN_TRY(child_->process.kill());
  auto waited = child_->process.wait();
  if (!waited) return std::move(waited).error();
  return ok();
}

ManagedChild::~ManagedChild() { release(); }

ManagedChild& ManagedChild::operator=(ManagedChild&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    registry_ = std::move(other.registry_);
  }
  return *this;
}

void ManagedChild::release() noexcept {
  if (!child_) return;  // moved from
  // The child lock is taken and let go inside terminate(); only then the
  // registry lock. On failure the entry stays for the exit-time shutdown.
  if (!terminate().ok()) return;
  auto& reg = *registry_.registry_;
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.children, [&](const auto& c) { return c == child_; });
  child_.reset();
}

// ---------------------------------------------------------------------------
// The global registry

ProcessRegistry& FFMPEG_PROCESSES() {
  static ProcessRegistry* registry = new ProcessRegistry();  // kept for the life of the process
  return *registry;
}

Result<void> shutdown_ffmpeg() { return FFMPEG_PROCESSES().shutdown(); }

}  // namespace tovalin::engine
