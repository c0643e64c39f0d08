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
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/naming.hpp"
#include "app/text.hpp"
#include "cli/errors.hpp"
#include "cli/hints.hpp"
#include "cli/names.hpp"
#include "cli/progress.hpp"
#include "cli/queue.hpp"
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
    } else if (kind == "splitChapters") {
      what = fmt::format("Splitting {} ({}) at its chapters into {} parts", input, duration, count);
    } else {
      const auto cuts = plan.contains("cutPoints") && plan["cutPoints"].is_array() ? plan["cutPoints"].size() : 0;
      what = fmt::format("Splitting {} ({}) at {} silence{} into {} parts", input, duration, cuts,
                         cuts == 1 ? "" : "s", count);
    }
  }
  // A split at pauses says how many cuts found one, and which did not.
  std::string pauses;
  if (plan.contains("pausesFound") && plan["pausesFound"].is_number()) {
    const auto found = plan["pausesFound"].get<std::uint64_t>();
    const Json missing = plan.value("cutsWithoutPause", Json::array());
    pauses = fmt::format("Cuts in a pause: {}", found);
    if (!missing.empty()) {
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "" : ", ") + std::to_string(m.get<std::uint64_t>() + 1);
      pauses += fmt::format("; no pause near cut{} {} (cut as without pauses)", missing.size() == 1 ? "" : "s", list);
    }
    pauses += "\n";
  }
  return fmt::format("{}, {} mode\n{}Output: {}\n", what, mode, pauses, printable(str(plan, "output")));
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
  if (basis == "keyframes" && str(plan, "kind") == "splitChapters") how = "cuts at the first key frame at or after each chapter";
  const Json titles = plan.value("chapterTitles", Json::array());
  const Json in_pause = p.value("inPause", Json::array());
  if (!in_pause.empty()) how = basis == "estimate" ? "estimated, each part ending in the pause before its size limit"
                                                   : "each cut moved into the best pause near it";
  std::string text = fmt::format("Predicted parts ({}):\n{:>6}  {:>12}  {:>12}  {:>12}\n", how, "part", "start", "end",
                                 "length");
  const Json cuts = p.value("cuts", Json::array());
  const Json parts = p.value("parts", Json::array());
  double start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const double length = parts[i].is_number() ? parts[i].get<double>() : 0;
    const double end = i < cuts.size() && cuts[i].is_number() ? cuts[i].get<double>() : start + length;
    std::string note;
    if (i < titles.size() && titles[i].is_string()) note = "  " + printable(titles[i].get<std::string>());
    if (i < in_pause.size() && in_pause[i].is_boolean()) note = in_pause[i].get<bool>() ? "  ends in a pause" : "  no pause";
    text += fmt::format("{:>6}  {:>12.3f}  {:>12.3f}  {:>12.3f}{}\n", i + 1, start, end, length, note);
    start = end;
  }
  if (plan.contains("reencodedSeconds") && plan["reencodedSeconds"].is_number()) {
    text += fmt::format("Re-encoded: {:.3f} s around the cuts; everything else is copied.\n",
                        plan["reencodedSeconds"].get<double>());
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
      cancel_rest_ = true;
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
      default: return is_queue(inv_) ? plan_queue(0) : plan();
    }
  }

  // ---- several files: plan every file, then run them one after another ----

  void plan_queue(std::size_t index, unsigned renumber = 0) {
    if (index == 0 && renumber == 0) {
      for (const auto& f : inv_.files) {
        QueueItem item;
        item.input = f;
        item.proposed = queue_output_for(inv_, f);
        queue_.push_back(std::move(item));
      }
    }
    if (index == queue_.size()) return inv_.dry_run ? end_queue() : run_queue(0);
    QueueItem& item = queue_[index];
    const std::string proposed = renumber == 0 ? item.proposed : numbered_output(item.proposed, renumber);
    PlanCall call = plan_call_for(inv_, item.input, proposed);
    if (at_pauses_or_silence() && renumber == 0) say(fmt::format("{}: looking for pauses…\n", printable(item.input)));
    table_->dispatch(call.command, Json{{"request", Json(call.request)}}, [this, index, renumber](app::CommandOutcome r) {
      QueueItem& item = queue_[index];
      if (!r.ok) {
        item.state = "refused";
        item.error = r.value;
        std::fputs(file_error(item.input, r.value).c_str(), io_.err);
        std::fflush(io_.err);
        if (inv_.json) out(dump_line(queue_record(item)));
        return plan_queue(index + 1);
      }
      // Two files of the queue may be named alike: the folder an earlier
      // file will publish is not on disk yet, so planning cannot see it.
      const std::string output = str(r.value, "output");
      if (taken_outputs_.count(output) && renumber < 999) return plan_queue(index, renumber + 1);
      taken_outputs_.insert(output);
      item.plan = r.value;
      say(describe_plan(item.plan, printable(item.input)));
      if (inv_.dry_run && !inv_.quiet && !inv_.json) out(describe_prediction(item.plan));
      plan_queue(index + 1);
    });
  }

  // An error of one file of the queue: "tovalin-cli: FILE: CODE: ...".
  std::string file_error(const std::string& input, const Json& error) const {
    std::string text = error_text(error);
    const std::string prefix = "tovalin-cli: ";
    if (text.starts_with(prefix)) text.insert(prefix.size(), printable(input) + ": ");
    return text;
  }

  bool at_pauses_or_silence() const { return inv_.at_pauses || inv_.command == Command::split_silence; }

  void run_queue(std::size_t index) {
    while (index < queue_.size() && queue_[index].state != "planned") ++index;
    if (index == queue_.size() || cancel_rest_) return end_queue();
    current_ = index;
    plan_ = queue_[index].plan;
    task_id_.clear();
    early_.clear();
    finished_ = false;
    start();
  }

  // The final snapshot of the current file's task.
  void queue_settled(const Json& snapshot) {
    QueueItem& item = queue_[current_];
    const std::string state = str(snapshot, "state");
    item.snapshot = snapshot;
    if (state == "completed") {
      item.state = "published";
    } else {
      item.state = state == "cancelled" ? "cancelled" : "failed";
      item.error = snapshot.contains("error") ? snapshot["error"] : Json();
    }
    if (inv_.json) out(dump_line(queue_record(item)));
    if (state == "cancelled") cancel_rest_ = true;
    run_queue(current_ + 1);
  }

  void end_queue() {
    finished_ = true;
    for (auto& item : queue_) {
      if (item.state == "planned" && cancel_rest_) item.state = "skipped";
      // A dry run's planned files, and the files a cancellation left, get their record too.
      if (inv_.json && (item.state == "planned" || item.state == "skipped")) out(dump_line(queue_record(item)));
    }
    bar_.clear();
    if (!inv_.quiet) {
      std::fputs(queue_summary(queue_).c_str(), io_.err);
      std::fflush(io_.err);
    }
    loop_.finish(queue_status(queue_));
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
    // Only the dry run shows the predicted cuts: a split that just runs does
    // not read the key frames they come from.
    if (!inv_.dry_run && call.request.is_object()) call.request["predict"] = false;
    if (inv_.command == Command::split_silence) say("Looking for silences…\n");
    if (inv_.at_pauses) say("Looking for pauses…\n");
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
      if (!r.ok && !queue_.empty() && r.value.is_object() && r.value.value("code", "") == "TASK_BUSY" &&
          busy_retries_ < 500) {
        // The previous file's task has sent its last snapshot but its worker
        // has not yet left the task slot: the next file starts a moment later.
        ++busy_retries_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return start();
      }
      busy_retries_ = 0;
      if (!r.ok && !queue_.empty()) {
        // The file changed since it was planned, or the like: it fails, the queue goes on.
        std::fputs(file_error(queue_[current_].input, r.value).c_str(), io_.err);
        return queue_settled(Json{{"state", "failed"}, {"error", r.value}});
      }
      if (!r.ok) return fail(r.value, kFailed);
      task_id_ = r.value.is_string() ? r.value.template get<std::string>() : std::string();
      bar_.update(0, true);
      // Snapshots that arrived before the answer are replayed now.
      auto early = std::move(early_);
      for (auto& s : early) on_snapshot(s);
    });
  }

  int busy_retries_ = 0;  // start_task answers of TASK_BUSY between queued files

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
    if (!queue_.empty()) {
      bar_.clear();
      if (state == "completed" && !inv_.json && !inv_.quiet) {
        std::string lines;
        for (const auto& f : snapshot.value("outputs", Json::array())) lines += str(f, "path") + "\n";
        out(lines);
        say(fmt::format("Done in {}: {}\n", format_clock(took), printable(str(plan_, "output"))));
      } else if (state == "failed") {
        std::fputs(file_error(queue_[current_].input, snapshot.value("error", Json())).c_str(), io_.err);
        std::fflush(io_.err);
      }
      return queue_settled(snapshot);
    }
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
  std::vector<QueueItem> queue_;
  std::set<std::string> taken_outputs_;
  std::size_t current_ = 0;
  bool cancel_rest_ = false;  // a cancelled task stops the files after it too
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
