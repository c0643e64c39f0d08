#include "engine/process/runner.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/process/processes.hpp"
#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"

namespace tovalin::engine {
namespace {

constexpr std::string_view kProgressKey = "out_time_us=";  // 12 bytes
constexpr std::size_t kReadBuffer = 8192;

// One read from the pipe, retried when a signal interrupts it: the number of
// bytes read (0 at end of stream) or the error.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

// Reads whatever is left so that the writer never blocks on a full pipe.
void drain(int fd) {
  char buf[kReadBuffer];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

// Lets the run stop a reader's callbacks for good. A reader calls its
// callbacks only through deliver(), under the gate's lock, so once close()
// has returned no callback runs again, even from a reader that is never
// joined.
class Gate {
 public:
  Result<void> deliver(const StreamCallback& callback, std::string_view piece) {
    std::lock_guard lock(mutex_);
    if (closed_) return ok();
    return callback(piece);
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

// What a reader thread ends with. Written by the reader only; read by the
// run only after joining it.
struct ReaderOutcome {
  bool panicked = false;
  std::optional<Error> error;
  std::string bytes;
};

struct StreamSinks {
  StreamCallback chunk;
  StreamCallback line;
  bool collect = true;
};

// Reads one stream to its end: each piece goes to the chunk callback, each
// complete line to the line callback, and everything to the collected bytes.
void read_stream(int fd, const StreamSinks& sinks, Gate& gate, ReaderOutcome& outcome) {
  std::string collected;
  std::string partial;  // the line not yet complete
  auto fail = [&](Error e) {
    outcome.error = std::move(e);
    // The run fails with this error, but the child must still be able to
    // write until it ends: keep emptying the pipe.
    drain(fd);
  };
  char buf[kReadBuffer];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) {
      outcome.error = std::move(n).error();
      return;
    }
    if (*n == 0) break;
    const std::string_view piece(buf, *n);
    if (sinks.chunk) {
      if (auto r = gate.deliver(sinks.chunk, piece); !r) return fail(std::move(r).error());
    }
    if (sinks.collect) collected.append(piece);
    if (!sinks.line) continue;
    std::size_t start = 0;
    for (std::size_t nl; (nl = piece.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      Result<void> r = ok();
      if (partial.empty()) {
        r = gate.deliver(sinks.line, piece.substr(start, nl + 1 - start));
      } else {
        partial.append(piece.substr(start, nl + 1 - start));
        r = gate.deliver(sinks.line, partial);
        partial.clear();
      }
      if (!r) return fail(std::move(r).error());
    }
    partial.append(piece.substr(start));
  }
  if (sinks.line && !partial.empty()) {
    if (auto r = gate.deliver(sinks.line, partial); !r) {
      outcome.error = std::move(r).error();
      return;
    }
  }
  outcome.bytes = std::move(collected);
}

// A reader thread and its outcome. A thread that is not joined is detached
// with its gate closed: it ends by itself once its pipe reaches end of
// stream, which releasing the child guarantees, and calls nothing on the way.
class Reader {
 public:
  static Result<Reader> start(UniqueFd fd, StreamSinks sinks, const std::string& name) {
    Reader r;
    r.outcome_ = std::make_shared<ReaderOutcome>();
    r.gate_ = std::make_shared<Gate>();
    try {
      r.thread_ = std::thread(
          [fd = std::move(fd), sinks = std::move(sinks), gate = r.gate_, outcome = r.outcome_]() mutable {
            try {
              read_stream(fd.get(), sinks, *gate, *outcome);
            } catch (...) {
              outcome->panicked = true;
              drain(fd.get());
            }
          });
    } catch (const std::system_error& e) {
      return Error("failed to start " + name + " reader thread", Error::from_error_code(e.code()));
    }
    return r;
  }

  Reader() = default;
  Reader(Reader&&) noexcept = default;
  Reader& operator=(Reader&&) noexcept = default;
  ~Reader() {
    if (!thread_.joinable()) return;
    gate_->close();
    thread_.detach();
  }

  ReaderOutcome& join() {
    thread_.join();
    return *outcome_;
  }

 private:
  std::thread thread_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<ReaderOutcome> outcome_;
};

bool is_set(const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(); }

// A descriptor that becomes readable when the child exits, so that the watch
// wakes at the exit instead of at the next interval: a short run (a probe,
// a half-second decode) then costs what the program takes, not that plus
// half an interval. Empty where the system has none; the watch then sleeps.
UniqueFd exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return UniqueFd();
}

// Waits up to `ms` for the child's exit (or simply `ms` without a descriptor).
void await_exit(const UniqueFd& exit_fd, int ms) {
  if (exit_fd) {
    pollfd p{exit_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) >= 0) return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Result<RunEnd> run_process(const std::filesystem::path& program, std::vector<std::string> args,
                           const RunOptions& options) {
  const std::string& name = options.name;
  auto spawned = FFMPEG_PROCESSES().spawn(Command{program, std::move(args), true, true});
  if (!spawned) return RunEnd(LaunchFailed{std::move(spawned).error()});
  // Released (killed if still running, reaped, unregistered) on every path
  // from here on; a reader that was not joined then reaches the end of its
  // stream and ends by itself.
  ManagedChild child = std::move(spawned).value();
  LockedChild& locked = child.child();

  UniqueFd out_pipe;
  {
    std::lock_guard lock(locked.mutex);
    out_pipe = locked.process.take_stdout();
  }
  if (!out_pipe) return Error("failed to capture " + name + " stdout");
  UniqueFd err_pipe;
  {
    std::lock_guard lock(locked.mutex);
    err_pipe = locked.process.take_stderr();
  }
  if (!err_pipe) return Error("failed to capture " + name + " stderr");

  auto out_reader = Reader::start(
      std::move(out_pipe), StreamSinks{options.on_stdout_chunk, options.on_stdout_line, options.collect_stdout},
      name);
  if (!out_reader) return std::move(out_reader).error();
  auto err_reader = Reader::start(
      std::move(err_pipe), StreamSinks{options.on_stderr_chunk, options.on_stderr_line, options.collect_stderr},
      name);
  if (!err_reader) return std::move(err_reader).error();

  pid_t pid;
  {
    std::lock_guard lock(locked.mutex);
    pid = locked.process.id();
  }
  // Opened while the child is not reaped yet (only this loop reaps it), so
  // the id is still the child's.
  const UniqueFd exit_fd = exit_descriptor(pid);
  ExitStatus status;
  for (;;) {
    if (options.on_cycle) options.on_cycle();
    // Checked before the exit, so a cancellation noticed in the same cycle
    // as the exit still ends the run as cancelled.
    if (is_set(options.cancelled)) {
      if (auto stopped = child.terminate(); !stopped)
        return Error("failed to stop " + name, std::move(stopped).error());
      (void)out_reader->join();
      (void)err_reader->join();
      return RunEnd(RunCancelled{});
    }
    std::optional<ExitStatus> exited;
    {
      std::lock_guard lock(locked.mutex);
      auto polled = locked.process.try_wait();
      if (!polled) return Error("failed to wait for " + name, std::move(polled).error());
      exited = *polled;
    }
    if (exited) {
      status = *exited;
      break;
    }
    await_exit(exit_fd, kWatchIntervalMs);
  }

  ReaderOutcome& out = out_reader->join();
  ReaderOutcome& err = err_reader->join();
  if (out.panicked) return Error(name + " stdout reader panicked");
  if (out.error) return std::move(*out.error);
  if (err.panicked) return Error(name + " stderr reader panicked");
  if (err.error) return std::move(*err.error);
  return RunEnd(RunExited{status, std::move(out.bytes), std::move(err.bytes)});
}

Error launch_error(const std::filesystem::path& program, Error cause) {
  return Error("failed to start " + display(program), std::move(cause)).with_code(ErrorCode::EngineUnavailable);
}

Error cancelled_error() { return Error(ErrorCode::Cancelled, "task cancelled"); }

Error exit_error(std::string_view program, const RunExited& exited) {
  const std::string text = utf8_lossy(exited.stderr_bytes);
  return Error(ErrorCode::ProcessFailed, std::string(program) + " failed (" + exited.status.to_string() + "): " +
                                             std::string(trim_unicode_whitespace(text)));
}

namespace {

// Unbounded FIFO of positions (seconds) from the stdout reader to the run's
// own thread.
class ProgressQueue {
 public:
  void push(double seconds) {
    std::lock_guard lock(mutex_);
    values_.push_back(seconds);
  }
  std::deque<double> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(values_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<double> values_;
};

void report(const EngineControl& control, double seconds) {
  if (control.progress && *control.progress) (*control.progress)(seconds);
}

// Hands the positions recorded in the collected output to the callback again,
// so that its last call carries the last position FFmpeg reported. Lines are
// split at line feeds (a carriage return before one is dropped) and values
// are not trimmed. Decoding per line gives the same lines as decoding the
// whole output first: a line feed never belongs to a multi-byte sequence.
void replay_progress(const EngineControl& control, std::string_view out) {
  while (!out.empty()) {
    const auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (!line.starts_with(kProgressKey)) continue;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string value = utf8_lossy(line.substr(kProgressKey.size()));
    if (auto us = parse_float(value); us.ok()) report(control, *us / 1'000'000.0);
  }
}

}  // namespace

Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args) {
  return run_ffmpeg(engine, args, {});
}

Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args,
                             const std::function<void(std::string_view)>& on_line) {
  const std::optional<EngineControl>& control = engine.control;

  std::vector<std::string> argv;
  if (control) argv = {"-progress", "pipe:1", "-nostats"};
  argv.insert(argv.end(), args.begin(), args.end());

  // Owned by the reader's callback as well, so a reader that outlives the run
  // never touches freed memory.
  auto queue = control ? std::make_shared<ProgressQueue>() : nullptr;
  RunOptions options;
  options.name = "FFmpeg";
  if (control) options.cancelled = control->cancelled;
  options.on_stdout_line = [queue, &on_line](std::string_view line) -> Result<void> {
    if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8");
    if (on_line) on_line(line);
    if (queue && line.size() >= kProgressKey.size() && line.starts_with(kProgressKey)) {
      const auto rest = trim_unicode_whitespace(line.substr(kProgressKey.size()));
      if (auto us = parse_float(rest); us.ok()) queue->push(*us / 1'000'000.0);
    }
    return ok();
  };
  if (control) {
    options.on_cycle = [&] {
      for (auto values = queue->take_all(); !values.empty(); values = queue->take_all())
        for (double v : values) report(*control, v);
    };
  }

  auto end = run_process(engine.ffmpeg, std::move(argv), options);
  if (!end) return std::move(end).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*end)) return launch_error(engine.ffmpeg, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*end)) return cancelled_error();
  auto& exited = std::get<RunExited>(*end);
  if (control) replay_progress(*control, exited.stdout_bytes);
  if (!exited.status.success()) return exit_error("ffmpeg", exited);
  return RunOutput{exited.status, std::move(exited.stdout_bytes), std::move(exited.stderr_bytes)};
}

std::string ffmpeg_file_arg(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Without a working folder to resolve against, the file protocol prefix
  // still keeps the name from being read as anything else.
  if (ec || absolute.empty()) return "file:" + path.string();
  return absolute.string();
}

}  // namespace tovalin::engine
