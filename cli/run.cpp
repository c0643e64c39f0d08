#include "cli/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/naming.hpp"
#include "app/text.hpp"
#include "cli/errors.hpp"
#include "cli/hints.hpp"
#include "cli/names.hpp"
#include "cli/progress.hpp"
#include "cli/report.hpp"
#include "cli/units.hpp"
#include "engine/process/processes.hpp"

namespace tovalin::cli {
namespace {

using app::Json;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kCancelled = 130;

// The program's main thread: functions posted from any thread run here in
// order, until the work is finished.
class MainLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }

  void finish(int status) {
    status_ = status;
    finished_ = true;
  }

  int run() {
    while (!finished_) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool finished_ = false;  // main thread only
  int status_ = 0;
};

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string dump_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

double num(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->template get<double>() : 0.0;
}

// An error as the user reads it on the command line: the English catalogue
// texts, with the command line's own advice where the window's does not fit.
std::string render_cli_error(const Json& error) {
  ShownError shown = show_error(error);
  if (auto hint = cli_hint(shown.code)) shown.suggestion = std::string(*hint);
  return render_error(shown);
}

// The plan in one or two lines for the user. Names are shown with
// printable(): a line break or a byte that is not UTF-8 in a name must not
// garble the message. `input` is the first input as the user gave it.
std::string describe_plan(const Json& plan, const std::string& input) {
  const std::string kind = str(plan, "kind");
  const std::string mode = str(plan, "mode");
  const auto count = static_cast<std::uint64_t>(num(plan, "estimatedOutputCount"));
  const std::string duration = format_duration(num(plan, "durationSeconds"));
  std::string what;
  if (kind == "merge") {
    const auto inputs = plan.contains("inputs") && plan["inputs"].is_array() ? plan["inputs"].size() : 0;
    what = fmt::format("Merging {} files ({}) into one", inputs, duration);
  } else {
    if (kind == "splitTime") {
      what = fmt::format("Splitting {} ({}) into about {} parts of {}", input, duration, count,
                         format_duration(num(plan, "seconds")));
    } else if (kind == "splitSize") {
      const auto max_bytes = static_cast<std::uint64_t>(num(plan, "maxBytes"));
      what = fmt::format("Splitting {} ({}) into about {} parts of at most {} ({} bytes)", input, duration, count,
                         format_size(max_bytes), max_bytes);
    } else {
      const auto cuts = plan.contains("cutPoints") && plan["cutPoints"].is_array() ? plan["cutPoints"].size() : 0;
      what = fmt::format("Splitting {} ({}) at {} silence{} into {} parts", input, duration, cuts,
                         cuts == 1 ? "" : "s", count);
    }
  }
  return fmt::format("{}, {} mode\nOutput: {}\n", what, mode, printable(str(plan, "output")));
}

// The predicted parts of a split as a small table: where each part starts
// and ends in the source and how long it is, in seconds. Empty for a plan
// without a prediction (a merge).
std::string describe_prediction(const Json& plan) {
  const auto it = plan.find("prediction");
  if (it == plan.end() || !it->is_object()) return {};
  const Json& p = *it;
  const std::string basis = p.value("basis", "");
  std::string how = "cuts exactly where set";
  if (basis == "keyframes") how = "cuts at key frames";
  if (basis == "silences") how = "cuts in the middle of silences";
  if (basis == "estimate") how = "estimated: the final cuts depend on the file sizes";
  std::string text = fmt::format("Predicted parts ({}):\n{:>6}  {:>12}  {:>12}  {:>12}\n", how, "part", "start", "end",
                                 "length");
  const Json cuts = p.value("cuts", Json::array());
  const Json parts = p.value("parts", Json::array());
  double start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const double length = parts[i].is_number() ? parts[i].get<double>() : 0;
    const double end = i < cuts.size() && cuts[i].is_number() ? cuts[i].get<double>() : start + length;
    text += fmt::format("{:>6}  {:>12.3f}  {:>12.3f}  {:>12.3f}\n", i + 1, start, end, length);
    start = end;
  }
  return text;
}

class Session {
 public:
  Session(const Invocation& inv, const Io& io, std::optional<std::filesystem::path> resource_dir)
      : inv_(inv), io_(io), bar_(io.err, io.progress) {
    app::Host host;
    host.post_to_main = [this](std::function<void()> fn) { loop_.post(std::move(fn)); };
    host.emit = [this](const std::string& event, const Json& payload) {
      if (event != "task://updated") return;
      loop_.post([this, payload] { on_snapshot(payload); });
    };
    table_ = std::make_unique<app::CommandTable>(std::move(host));
    table_->set_up(std::move(resource_dir));
  }

  int run() {
    loop_.post([this] { begin(); });
    int status = loop_.run();
    // The worker clears the task as its very last step; let it get there.
    table_->wait_idle();
    return status;
  }

  // A signal arrived (on the main thread).
  void on_signal(int sig) {
    ++signals_;
    if (task_id_.empty() || finished_) {
      // Planning or listing: nothing has been written. Stop its FFmpeg run, if any.
      (void)engine::shutdown_ffmpeg();
      say("Cancelled.\n");
      std::fflush(nullptr);
      ::_exit(kCancelled);
    }
    if (signals_ == 1) {
      say(fmt::format("Cancelling ({})…\n", sig == SIGINT ? "Ctrl-C" : sigabbrev_np(sig) ? sigabbrev_np(sig) : "signal"));
      table_->dispatch("cancel_task", Json{{"taskId", task_id_}}, [](app::CommandOutcome) {});
    } else if (signals_ == 2) {
      // Stop every FFmpeg run at once; the task still removes what it staged.
      (void)engine::shutdown_ffmpeg();
    } else {
      (void)engine::shutdown_ffmpeg();
      ::_exit(kCancelled);
    }
  }

  MainLoop& loop() { return loop_; }

 private:
  void say(const std::string& text) {
    if (inv_.quiet) return;
    bar_.clear();
    std::fputs(text.c_str(), io_.err);
    std::fflush(io_.err);
  }

  void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), io_.out);  // names may hold any byte but NUL
    std::fflush(io_.out);
  }

  void fail(const Json& error, int status) {
    bar_.clear();
    if (inv_.json) out(dump_line(error));
    std::fputs(error_text(error).c_str(), io_.err);
    std::fflush(io_.err);
    loop_.finish(status);
  }

  // The error as the user reads it; a fast merge that cannot work adds the
  // table of what differs and the command line that merges the same files in
  // compatible mode.
  std::string error_text(const Json& error) const {
    std::string text = render_cli_error(error);
    const bool merge_refused = inv_.command == Command::merge && error.is_object() &&
                               str(error, "code") == "MERGE_INCOMPATIBLE" && error.contains("details") &&
                               error["details"].is_object();
    if (!merge_refused) return text;
    text += difference_table(error["details"], inv_.files.empty() ? std::string() : inv_.files.front());
    text += "To merge them in compatible mode, run:\n  " + compatible_command(inv_) + "\n";
    return text;
  }

  void begin() {
    switch (inv_.command) {
      case Command::probe: return probe();
      case Command::list: return list();
      default: return plan();
    }
  }

  void probe() {
    table_->dispatch("probe_media", Json{{"path", inv_.files.front()}}, [this](app::CommandOutcome r) {
      if (!r.ok) return fail(r.value, kFailed);
      out(r.value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
      loop_.finish(kDone);
    });
  }

  // Lists with the names' own bytes, so that every name printed can be
  // handed back to the program; only --json, whose text must be UTF-8, shows
  // such names altered. The listing runs off the main thread, so Ctrl-C
  // still ends the program while a slow folder is read.
  void list() {
    std::thread([this, dir = inv_.files.front()] {
      auto listed = app::scan_media_paths(dir);
      loop_.post([this, listed = std::move(listed)]() mutable { print_list(listed); });
    }).detach();
  }

  void print_list(app::AppResult<std::vector<std::filesystem::path>>& listed) {
    if (!listed.ok()) return fail(listed.error().to_json(), kFailed);
    const auto& paths = listed.value();
    if (inv_.json) {
      Json names = Json::array();
      size_t altered = 0;
      for (const auto& p : paths) {
        names.push_back(p.native());
        if (!app::is_valid_utf8(p.native())) ++altered;
      }
      out(dump_line(names));
      if (altered > 0) {
        say(fmt::format("tovalin-cli: {} name{} not valid UTF-8 and {} shown altered in JSON; the list without "
                        "--json gives the exact names\n",
                        altered, altered == 1 ? " is" : "s are", altered == 1 ? "is" : "are"));
      }
    } else {
      std::string text;
      const char end = inv_.null_separated ? '\0' : '\n';
      for (const auto& p : paths) {
        text += p.native();
        text.push_back(end);
      }
      out(text);
    }
    loop_.finish(kDone);
  }

  void plan() {
    PlanCall call = plan_call(inv_);
    if (inv_.command == Command::split_silence) say("Looking for silences…\n");
    table_->dispatch(call.command, Json{{"request", Json(call.request)}}, [this](app::CommandOutcome r) {
      if (!r.ok) return fail(r.value, kFailed);
      plan_ = r.value;
      if (inv_.json) out(dump_line(plan_));
      say(describe_plan(plan_, printable(inv_.files.front())));
      if (inv_.dry_run) {
        // The table is the dry run's answer (the plan itself with --json).
        if (!inv_.json && !inv_.quiet) out(describe_prediction(plan_));
        return loop_.finish(kDone);
      }
      start();
    });
  }

  void start() {
    // The clock starts with the task: probing and planning are not part of
    // its rate, time left or total.
    bar_.set_media_seconds(num(plan_, "durationSeconds"));
    bar_.restart_clock();
    started_at_ = now_seconds();
    table_->dispatch("start_task", Json{{"planId", str(plan_, "planId")}}, [this](app::CommandOutcome r) {
      if (!r.ok) return fail(r.value, kFailed);
      task_id_ = r.value.is_string() ? r.value.template get<std::string>() : std::string();
      bar_.update(0, true);
      // Snapshots that arrived before the answer are replayed now.
      auto early = std::move(early_);
      for (auto& s : early) on_snapshot(s);
    });
  }

  void on_snapshot(const Json& snapshot) {
    if (finished_) return;
    if (task_id_.empty()) {
      early_.push_back(snapshot);
      return;
    }
    if (str(snapshot, "taskId") != task_id_) return;
    const std::string state = str(snapshot, "state");
    if (state == "running") {
      bar_.update(num(snapshot, "progress"));
      return;
    }
    finished_ = true;
    const double took = now_seconds() - started_at_;
    if (state == "completed") {
      bar_.update(1, true);
      bar_.clear();
      if (inv_.json) {
        out(dump_line(snapshot));
      } else if (!inv_.quiet) {
        std::string lines;
        std::uint64_t total = 0;
        const auto& outputs = snapshot.contains("outputs") ? snapshot["outputs"] : Json::array();
        for (const auto& f : outputs) {
          lines += str(f, "path") + "\n";
          if (f.contains("sizeBytes") && f["sizeBytes"].is_number_unsigned()) {
            total += f["sizeBytes"].template get<std::uint64_t>();
          }
        }
        out(lines);
        say(fmt::format("Done in {}: {} file{}, {}, in {}\n", format_clock(took), outputs.size(),
                        outputs.size() == 1 ? "" : "s", format_size(total), printable(str(plan_, "output"))));
        // Streams the outputs do not carry (a timecode track, a data stream).
        if (snapshot.contains("dropped")) say(dropped_lines(snapshot["dropped"]));
      }
      if (inv_.verbose) {
        const auto report = snapshot.find("validation");
        const std::string table = report != snapshot.end() && report->is_object()
                                      ? validation_table(*report)
                                      : std::string("What was checked: no report for this task\n");
        std::fputs(table.c_str(), io_.err);
        std::fflush(io_.err);
      }
      return loop_.finish(kDone);
    }
    bar_.clear();
    const Json error = snapshot.contains("error") ? snapshot["error"] : Json();
    if (state == "cancelled") {
      if (inv_.json) out(dump_line(snapshot));
      say("Cancelled: nothing was written.\n");
      return loop_.finish(kCancelled);
    }
    if (inv_.json) out(dump_line(snapshot));
    std::fputs(error_text(error).c_str(), io_.err);
    std::fflush(io_.err);
    loop_.finish(kFailed);
  }

  const Invocation& inv_;
  Io io_;
  MainLoop loop_;
  ProgressBar bar_;
  std::unique_ptr<app::CommandTable> table_;
  Json plan_;
  std::string task_id_;
  std::vector<Json> early_;
  bool finished_ = false;
  double started_at_ = 0;
  int signals_ = 0;
};

}  // namespace

int run_invocation(const Invocation& inv, const Io& io, std::optional<std::filesystem::path> resource_dir) {
  // Signals go to one thread that hands them to the main loop; every thread
  // started from here on inherits the blocked set.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // The session lives until the process ends: the signal thread may still
  // post to it while the program exits.
  auto* session = new Session(inv, io, std::move(resource_dir));
  std::thread([set, session] {
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      session->loop().post([session, sig] { session->on_signal(sig); });
    }
  }).detach();
  return session->run();
}

}  // namespace tovalin::cli
