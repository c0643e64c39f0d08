#include "engine/process/runner.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/process/processes.hpp"
#include "engine/text.hpp"
#include "engine/unicode.hpp"

namespace tovalin::engine {
namespace {

constexpr std::string_view kProgressKey = "out_time_us=";  // 12 bytes
constexpr std::size_t kReadBuffer = 8192;

// Unbounded FIFO of positions (seconds) from the stdout reader to the run's
// own thread. Once closed, new values are dropped.
class ProgressQueue {
 public:
  void push(double seconds) {
    std::lock_guard lock(mutex_);
    if (!closed_) values_.push_back(seconds);
  }
  std::deque<double> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(values_, {});
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    values_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<double> values_;
  bool closed_ = false;
};

// What a reader thread ends with. Written by the reader only; read by the
// run only after joining it.
struct ReaderOutcome {
  bool panicked = false;
  std::optional<Error> error;
  std::string bytes;
};

// Reads whatever is left so that the writer never blocks on a full pipe.
// One read from the pipe, retried when a signal interrupts it: the number of
// bytes read (0 at end of stream) or the error.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

void drain(int fd) {
  char buf[kReadBuffer];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

// Reads standard output line by line. Every line must be UTF-8; progress
// lines feed the queue.
void read_stdout(int fd, ReaderOutcome& outcome, ProgressQueue* queue) {
  std::string collected;
  std::size_t line_start = 0;  // start of the line not yet complete
  // Checks the line [line_start, end) that is now complete.
  auto take_line = [&](std::size_t end) -> bool {
    const std::string_view line = std::string_view(collected).substr(line_start, end - line_start);
    if (!is_valid_utf8(line)) {
      outcome.error = Error("stream did not contain valid UTF-8");
      return false;
    }
    if (queue && line.size() >= kProgressKey.size() && line.starts_with(kProgressKey)) {
      const auto rest = trim_unicode_whitespace(line.substr(kProgressKey.size()));
      if (auto us = parse_float(rest); us.ok()) queue->push(*us / 1'000'000.0);
    }
    line_start = end;
    return true;
  };
  char buf[kReadBuffer];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) {
      outcome.error = std::move(n).error();
      return;
    }
    if (*n == 0) break;
    std::size_t scan = collected.size();
    collected.append(buf, *n);
    for (std::size_t nl; (nl = collected.find('\n', scan)) != std::string::npos; scan = nl + 1) {
      if (!take_line(nl + 1)) {
        // The run fails with this error, but FFmpeg must still be able to
        // write until it ends: keep emptying the pipe.
        drain(fd);
        return;
      }
    }
  }
  if (line_start < collected.size() && !take_line(collected.size())) return;
  outcome.bytes = std::move(collected);
}

void read_stderr(int fd, ReaderOutcome& outcome) {
  std::string collected;
  char buf[kReadBuffer];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) {
      outcome.error = std::move(n).error();
      return;
    }
    if (*n == 0) break;
    collected.append(buf, *n);
  }
  outcome.bytes = std::move(collected);
}

// A reader thread and its outcome. A thread that is not joined is detached:
// it ends by itself once its pipe reaches end of stream, which releasing the
// child guarantees.
class Reader {
 public:
  template <class Body>
  static Result<Reader> start(UniqueFd fd, Body body) {
    Reader r;
    r.outcome_ = std::make_shared<ReaderOutcome>();
    try {
      r.thread_ = std::thread([fd = std::move(fd), outcome = r.outcome_, body]() mutable {
        try {
          body(fd.get(), *outcome);
        } catch (...) {
          outcome->panicked = true;
        }
      });
    } catch (const std::system_error& e) {
      return Error("failed to start FFmpeg reader thread", Error::from_error_code(e.code()));
    }
    return r;
  }

  Reader() = default;
  Reader(Reader&&) noexcept = default;
  Reader& operator=(Reader&&) noexcept = default;
  ~Reader() {
    if (thread_.joinable()) thread_.detach();
  }

  ReaderOutcome& join() {
    thread_.join();
    return *outcome_;
  }

 private:
  std::thread thread_;
  std::shared_ptr<ReaderOutcome> outcome_;
};

// Closes the progress queue when the run ends (after the child's release).
struct QueueCloser {
  std::shared_ptr<ProgressQueue> queue;
  ~QueueCloser() {
    if (queue) queue->close();
  }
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

bool cancelled(const EngineControl& control) { return control.cancelled && control.cancelled->load(); }

}  // namespace

Result<RunOutput> run_ffmpeg(const Engine& engine, const std::vector<std::string>& args) {
  const std::optional<EngineControl>& control = engine.control;

  std::vector<std::string> argv;
  if (control) argv = {"-progress", "pipe:1", "-nostats"};
  argv.insert(argv.end(), args.begin(), args.end());
  QueueCloser queue_closer{control ? std::make_shared<ProgressQueue>() : nullptr};
  ProgressQueue* const queue = queue_closer.queue.get();

  auto spawned = FFMPEG_PROCESSES().spawn(Command{engine.ffmpeg, std::move(argv), true, true});
  if (!spawned) {
    return Error("failed to start " + display(engine.ffmpeg), std::move(spawned).error())
        .with_code(ErrorCode::EngineUnavailable);
  }
  // Released (killed if still running, reaped, unregistered) on every path
  // from here on, before the queue is closed.
  ManagedChild child = std::move(spawned).value();
  LockedChild& locked = child.child();

  UniqueFd out_pipe;
  {
    std::lock_guard lock(locked.mutex);
    out_pipe = locked.process.take_stdout();
  }
  if (!out_pipe) return Error("failed to capture FFmpeg stdout");
  UniqueFd err_pipe;
  {
    std::lock_guard lock(locked.mutex);
    err_pipe = locked.process.take_stderr();
  }
  if (!err_pipe) return Error("failed to capture FFmpeg stderr");

  auto out_reader = Reader::start(std::move(out_pipe), [queue_ref = queue_closer.queue](int fd, ReaderOutcome& o) {
    read_stdout(fd, o, queue_ref.get());
  });
  if (!out_reader) return std::move(out_reader).error();
  auto err_reader = Reader::start(std::move(err_pipe), [](int fd, ReaderOutcome& o) { read_stderr(fd, o); });
  if (!err_reader) return std::move(err_reader).error();

  ExitStatus status;
  for (;;) {
    if (control) {
      for (auto values = queue->take_all(); !values.empty(); values = queue->take_all())
        for (double v : values) report(*control, v);
      // Checked before the exit, so a cancellation noticed in the same cycle
      // as the exit still ends the run as cancelled.
      if (cancelled(*control)) {
        if (auto stopped = child.terminate(); !stopped)
          return Error("failed to stop FFmpeg", std::move(stopped).error());
        (void)out_reader->join();
        (void)err_reader->join();
        return Error(ErrorCode::Cancelled, "task cancelled");
      }
    }
    std::optional<ExitStatus> exited;
    {
      std::lock_guard lock(locked.mutex);
      auto polled = locked.process.try_wait();
      if (!polled) return Error("failed to wait for FFmpeg", std::move(polled).error());
      exited = *polled;
    }
    if (exited) {
      status = *exited;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
  }

  ReaderOutcome& out = out_reader->join();
  if (out.panicked) return Error("FFmpeg stdout reader panicked");
  if (out.error) return std::move(*out.error);
  ReaderOutcome& err = err_reader->join();
  if (err.panicked) return Error("FFmpeg stderr reader panicked");
  if (err.error) return std::move(*err.error);

  if (control) replay_progress(*control, out.bytes);

  if (!status.success()) {
    const std::string text = utf8_lossy(err.bytes);
    return Error(ErrorCode::ProcessFailed, "ffmpeg failed (" + status.to_string() + "): " +
                 std::string(trim_unicode_whitespace(text)));
  }
  return RunOutput{status, std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace tovalin::engine
