/*
 * Runs one split or merge task at a time on the blocking pool and reports it as TaskSnapshot
 * records. start_task refuses when a task is active, takes the plan out of the store, checks the
 * input fingerprint, marks the task active, publishes a running snapshot at 0 and submits the job.
 * The worker discovers an engine, wires cancellation, progress and phase callbacks through a
 * ProgressReporter, runs the operation and publishes one final snapshot: completed, cancelled or
 * failed. Each ending path publishes that snapshot before clearing the active task.
 */
#include "app/task_manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <memory>
#include <mutex>

#include "app/logging.hpp"
#include "app/planning.hpp"
#include "app/text.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;

namespace {

std::string running_message(const std::string& kind) {
  // Any kind other than kKindMerge gets the split wording.
  return kind == kKindMerge ? "正在合并文件…" : "正在拆分文件…";
}
std::string completed_message(const std::string& kind) { return kind == kKindMerge ? "合并完成" : "拆分完成"; }

TaskSnapshot running_snapshot(const std::string& task_id, const std::string& kind, double progress,
                              std::string phase = "processing") {
  TaskSnapshot s;
  s.task_id = task_id;
  s.kind = kind;
  s.state = "running";
  s.phase = std::move(phase);
  s.progress = progress;
  s.message = running_message(kind);
  return s;
}

// Turns runner positions into strictly rising fractions below 1, and
// publishes the validating phase when the operation enters it.
class ProgressReporter {
 public:
  ProgressReporter(AppState state, EmitFn emit, std::string task_id, std::string kind, double duration)
      : state_(std::move(state)),
        emit_(std::move(emit)),
        task_id_(std::move(task_id)),
        kind_(std::move(kind)),
        duration_(duration) {}

  void report(double seconds) {
    // Without a known duration there is no fraction: the task stays at 0
    // until it ends (x / 0 would read as nearly done).
    if (!(duration_ > 0) || !std::isfinite(duration_)) return;
    // For example, a duration of 120 and a position of 30 give 0.25; a position of 130 gives about
    // 1.08, held at 0.99 so only the completed snapshot ever shows 1.
    double f = seconds / duration_;
    // NaN or negative positions become 0, which then never passes the rising check below.
    if (!(f >= 0)) f = 0;
    if (f > 0.99) f = 0.99;
    std::lock_guard lock(mu_);  // held while publishing, so publications never overtake each other
    // The validation's own FFmpeg runs report positions inside single
    // outputs, which say nothing about the task's progress.
    if (validating_) return;
    // Equal or lower fractions publish nothing, so a repeated or backward position never moves the
    // reported progress down.
    if (!(f > last_)) return;
    last_ = f;
    publish(state_, emit_, running_snapshot(task_id_, kind_, f));
  }

  // Only the validating phase is published, once, at the last fraction reached; after it report()
  // publishes nothing more.
  void enter(engine::EnginePhase phase) {
    if (phase != engine::EnginePhase::Validating) return;
    std::lock_guard lock(mu_);
    if (validating_) return;
    validating_ = true;
    publish(state_, emit_, running_snapshot(task_id_, kind_, last_, "validating"));
  }

 private:
  const AppState state_;
  const EmitFn emit_;
  const std::string task_id_;
  const std::string kind_;
  const double duration_;
  std::mutex mu_;
  double last_ = 0;
  bool validating_ = false;
};

void run_worker(const AppState& state, const EmitFn& emit, const std::string& task_id, const SplitTimePlan& plan,
                const std::shared_ptr<std::atomic<bool>>& cancelled) {
  std::vector<engine::DroppedStream> dropped;
  std::optional<engine::ValidationReport> validation;
  // Every failure returns as a Result, so the code below builds the single final snapshot in one
  // place; dropped and validation are filled only when the operation itself succeeded.
  auto outcome = [&]() -> Result<std::vector<OutputFile>> {
    auto engine = state.engine();
    if (!engine.ok()) return std::move(engine).error();
    bool compatible;
    // Both "fast" and "exact" run without the compatible flag; any other mode string fails before
    // anything runs.
    if (plan.mode == "fast" || plan.mode == "exact") {
      compatible = false;
    } else if (plan.mode == "compatible") {
      compatible = true;
    } else {
      return Error("unknown processing mode: " + plan.mode);
    }
    // Both callbacks hold the reporter through a shared_ptr, so it lives as long as either
    // callback does.
    auto reporter = std::make_shared<ProgressReporter>(state, emit, task_id, plan.kind, plan.duration_seconds);
    engine::EngineControl control;
    control.cancelled = cancelled;
    control.progress = std::make_shared<const std::function<void(double)>>(
        [reporter](double seconds) { reporter->report(seconds); });
    control.phase = std::make_shared<const std::function<void(engine::EnginePhase)>>(
        [reporter](engine::EnginePhase phase) { reporter->enter(phase); });
    // The task engine takes the discovered tool paths but this task's own control, so cancellation
    // and progress reach this task only.
    engine::Engine task_engine{engine->ffmpeg, engine->ffprobe, std::move(control)};
    auto report = state.services().run_operation(task_engine, plan, compatible);
    if (!report) return std::move(report).error();
    dropped = std::move(report->dropped);
    validation = std::move(report->validation);
    // Outputs are listed from the plan's output folder after the run; a listing error turns a
    // successful run into a failure.
    return collect_outputs(plan.output);
  }();

  if (outcome.ok()) {
    log_info(kTaskTarget, "event=task_completed task_id=" + task_id + " kind=" + plan.kind +
                              " output_count=" + std::to_string(outcome->size()));
    TaskSnapshot s;
    s.task_id = task_id;
    s.kind = plan.kind;
    s.state = "completed";
    s.phase = "completed";
    s.progress = 1;
    s.message = completed_message(plan.kind);
    s.outputs = std::move(*outcome);
    s.dropped = std::move(dropped);
    s.validation = std::move(validation);
    publish(state, emit, s);
  } else {
    // Only the CANCELLED code counts as a cancellation; every other error is a failure, and both
    // reset progress to 0.
    AppError error = AppError::from_error(outcome.error());
    std::string st;
    if (error.code == "CANCELLED") {
      log_warn(kTaskTarget, "event=task_cancelled task_id=" + task_id + " kind=" + plan.kind);
      st = "cancelled";
    } else {
      log_error(kTaskTarget,
                "event=task_failed task_id=" + task_id + " kind=" + plan.kind + " code=" + error.code);
      st = "failed";
    }
    TaskSnapshot s;
    s.task_id = task_id;
    s.kind = plan.kind;
    s.state = st;
    s.phase = st;
    s.progress = 0;
    s.message = error.message;
    s.error = std::move(error);
    publish(state, emit, s);
  }
  // The active task is cleared only after the final snapshot is stored, so a task started
  // afterwards cannot be overwritten by this one's result.
  state.set_active_task(std::nullopt);
}

}  // namespace

// The snapshot is stored before emission, so get_task returns it even when emit is empty or
// throws; emission errors are logged and swallowed, so a failing listener never aborts a task.
void publish(const AppState& state, const EmitFn& emit, const TaskSnapshot& snapshot) {
  state.set_latest_snapshot(snapshot);
  if (!emit) return;
  try {
    emit(std::string(kTaskUpdatedEvent), snapshot.to_json());
  } catch (const std::exception& e) {
    log_warn(kTaskTarget, "event=task_update_emit_failed task_id=" + snapshot.task_id + " detail=" + e.what());
  } catch (...) {
    log_warn(kTaskTarget, "event=task_update_emit_failed task_id=" + snapshot.task_id + " detail=unknown error");
  }
}

AppResult<std::string> start_task(const AppState& state, const EmitFn& emit, BlockingPool& pool,
                                  const std::string& plan_id) {
  // Busyness is checked before taking the plan, so a refused request leaves the plan in the store.
  if (state.active_task()) return errors::task_busy();
  auto plan = state.take_plan(plan_id);
  // From here the plan is gone from the store; a fingerprint error or mismatch below does not put
  // it back.
  if (!plan) return errors::plan_expired();
  // The source is compared only when the plan recorded a fingerprint.
  if (plan->input_fingerprint) {
    auto now = input_fingerprint(plan->input);
    if (!now.ok()) return AppError::from_error(now.error());
    if (*now != *plan->input_fingerprint) return errors::plan_source_changed();
  }
  const std::string task_id = state.next_id_with_prefix("task-");
  log_info(kTaskTarget, "event=task_started task_id=" + task_id + " plan_id=" + plan->plan_id +
                            " kind=" + plan->kind + " mode=" + plan->mode);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  state.set_active_task(RunningTask{task_id, cancelled});
  publish(state, emit, running_snapshot(task_id, plan->kind, 0));
  // The job owns copies of everything it uses: the state copy shares the same data, and the plan
  // is moved out of the optional.
  auto job = [state, emit, task_id, plan = std::move(*plan), cancelled] {
    try {
      run_worker(state, emit, task_id, plan, cancelled);
    } catch (const std::exception& e) {
      // The worker must always end its task, whatever happens inside it.
      AppError error = AppError::from_error(Error(e.what()));
      log_error(kTaskTarget, "event=task_failed task_id=" + task_id + " kind=" + plan.kind + " code=" + error.code);
      TaskSnapshot s;
      s.task_id = task_id;
      s.kind = plan.kind;
      s.state = s.phase = "failed";
      s.message = error.message;
      s.error = std::move(error);
      publish(state, emit, s);
      state.set_active_task(std::nullopt);
    }
  };
  if (!pool.submit(std::move(job))) {
    // The pool is shutting down: end the task at once rather than leave it active forever.
    AppError error = AppError::from_error(Error("the blocking pool is shut down"));
    TaskSnapshot s;
    s.task_id = task_id;
    s.kind = plan->kind;
    s.state = s.phase = "failed";
    s.message = error.message;
    s.error = std::move(error);
    publish(state, emit, s);
    state.set_active_task(std::nullopt);
  }
  // The identifier is returned even when the pool refused the job; the failure reaches the caller
  // through the published snapshot.
  return task_id;
}

bool cancel_task(const AppState& state, const std::string& task_id) {
  auto active = state.active_task();
  if (active && active->task_id == task_id) {
    // This only sets the flag read by the engine; the task stays active until the worker publishes
    // its cancelled snapshot.
    active->cancelled->store(true);
    log_info(kTaskTarget, "event=task_cancel_requested task_id=" + task_id);
    return true;
  }
  log_warn(kTaskTarget, "event=task_cancel_ignored task_id=" + task_id + " reason=not_active");
  return false;
}

// The latest snapshot may belong to a task that has already ended; before the first publication
// there is none.
std::optional<TaskSnapshot> get_task(const AppState& state) { return state.latest_snapshot(); }

Result<std::vector<OutputFile>> collect_outputs(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be opened fails the call; an error during iteration stops the listing and
  // keeps the files found so far.
  if (ec) return Error::from_error_code(ec);
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code file_ec;
    // is_regular_file follows links, so a link to a regular file is listed; an entry whose type
    // cannot be read is skipped.
    if (fs::is_regular_file(it->path(), file_ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<OutputFile> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    struct stat st;
    // A file that vanishes between listing and stat fails the whole call rather than being
    // skipped.
    if (::stat(f.c_str(), &st) != 0) return Error::from_errno(errno);
    out.push_back(OutputFile{path_text(f), static_cast<uint64_t>(st.st_size)});
  }
  return out;
}

}  // namespace tovalin::app
