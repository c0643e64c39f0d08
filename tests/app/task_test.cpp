// The task manager through the command table, with a substitute operation
// that reports progress, produces files, fails or waits for cancellation.
#include <atomic>
#include <fstream>
#include <thread>

#include "app/engine_services.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

// What the fake does after it has reported its positions. Succeed and WaitForRelease both end by
// writing the same outputs. Fail returns `failure`. WaitForCancel returns a nested cancellation
// error and writes nothing.
enum class Behaviour { Succeed, Fail, WaitForCancel, WaitForRelease };

// Stands in for the engine. The test thread sets these fields while a task runs them concurrently;
// the cancel test proves this by cancelling while the operation waits. The flags are atomic for
// that reason.
struct FakeOperation {
  std::atomic<Behaviour> behaviour{Behaviour::Succeed};
  std::vector<double> positions;  // reported before the outcome
  // When set, the operation then enters its validating phase and reports
  // these positions (its decode checks' own).
  std::optional<std::vector<double>> validation_positions;
  // Set by the test to end a WaitForRelease run; the fake polls it every 2 ms.
  std::atomic<bool> release{false};
  // Set as soon as run_operation is entered.
  std::atomic<bool> started{false};
  // Set only after a WaitForCancel run has seen the cancel flag.
  std::atomic<bool> saw_flag{false};
  // Returned as the error text for Behaviour::Fail. The failed-task test expects it verbatim as
  // the error detail, with the task reporting code OUTPUT_FAILED.
  std::string failure = "ffmpeg failed (exit status: 1): Could not open output file";

  // Builds services around this object. Probe reports the given kind and duration with the real
  // file size. Silence detection always gives the same analysis. run_operation replays `positions`
  // and then follows `behaviour`.
  std::shared_ptr<const app::EngineServices> services(double duration, const std::string& kind = "video") {
    auto s = std::make_shared<app::EngineServices>();
    s->discover = [](const std::optional<fs::path>&) -> Result<engine::Engine> {
      return engine::Engine{"/fake/ffmpeg", "/fake/ffprobe", std::nullopt};
    };
    // The size comes from the real file, so appending to or deleting the input after planning
    // changes what later checks see.
    s->probe = [duration, kind](const engine::Engine&, const fs::path& p) -> Result<app::MediaFacts> {
      if (!fs::exists(p)) return Error(ErrorCode::InputUnreadable, "input file does not exist: " + p.string());
      return app::MediaFacts{kind, duration, static_cast<uint64_t>(fs::file_size(p))};
    };
    s->detect_silence = [](const engine::Engine&, const fs::path&, double, double) -> Result<engine::SilenceAnalysis> {
      // Two silences and the cut points 1.5 and 3.0. The silence test expects these cut points and
      // three outputs, since two cuts give three parts.
      return engine::SilenceAnalysis{{{1, 2, 1}, {2.5, 3.5, 1}}, {1.5, 3.0}};
    };
    // Captures `this`, so the FakeOperation must outlive every Commands built from these services.
    // The fixture's member `op` does.
    s->run_operation = [this](const engine::Engine& e, const app::SplitTimePlan& plan, bool) -> Result<engine::OperationReport> {
      started = true;
      // The engine from discover is built without a control, so reaching the loop below shows the
      // task manager attached progress callbacks itself.
      if (!e.control || !e.control->progress) return Error("no task control");
      // Positions are raw seconds; the task manager turns them into fractions of the probed
      // duration.
      for (double x : positions) (*e.control->progress)(x);
      if (validation_positions) {
        // Entering the validating phase needs the phase callback; without it the run fails instead
        // of reporting.
        if (!e.control->phase) return Error("no phase callback");
        (*e.control->phase)(engine::EnginePhase::Validating);
        for (double x : *validation_positions) (*e.control->progress)(x);
      }
      switch (behaviour.load()) {
        case Behaviour::Fail:
          return Error(failure);
        case Behaviour::WaitForCancel:
          while (!e.control->cancelled->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          saw_flag = true;
          // Outer message with a Cancelled cause. The cancel test expects the task to end
          // "cancelled" rather than "failed", with detail "ffmpeg run failed: task cancelled", the
          // two messages joined by ": ".
          return Error("ffmpeg run failed", Error(ErrorCode::Cancelled, "task cancelled"));
        case Behaviour::WaitForRelease:
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          break;
        case Behaviour::Succeed:
          break;
      }
      // Writes segment-001 (2 bytes) before segment-000 (1 byte) and adds a subdirectory. The
      // completed snapshot lists only the two files, ordered by name with their sizes, so outputs
      // follow neither creation order nor directory entries.
      fs::create_directories(plan.output);
      std::ofstream(fs::path(plan.output) / "segment-001.mp4") << "bb";
      std::ofstream(fs::path(plan.output) / "segment-000.mp4") << "a";
      fs::create_directories(fs::path(plan.output) / "nested");
      return engine::OperationReport{};
    };
    return s;
  }
};

class TaskTest : public ::testing::Test {
 protected:
  // Gives the input a known size of 200000 bytes; the silence plan's fingerprint begins with it.
  TaskTest() {
    std::ofstream(input) << std::string(200000, 'x');
  }
  std::unique_ptr<Commands> make(double duration = 10, const std::string& kind = "video") {
    return std::make_unique<Commands>(app::CommandOptions{std::nullopt, {}, op.services(duration, kind), 8});
  }
  // A 4-second split of the 10-second default gives parts 0–4, 4–8 and 8–10, which is the
  // "estimated_outputs=3" logged at plan time.
  std::string plan_time(Commands& c) {
    return c.ok("plan_split_time", {{"request", {{"input", input.string()}, {"output", out.string()}, {"seconds", 4}}}})
        .at("planId");
  }

  // Declaration order matters: `input` and `out` are initialised from `tmp`, so `tmp` must come
  // first.
  TempDir tmp;
  fs::path input = tmp / "in.mp4";
  fs::path out = tmp / "in_parts";
  FakeOperation op;
  LogCapture logs;
};

TEST_F(TaskTest, CompletedTaskPublishesRisingProgressThenItsOutputs) {
  // With duration 10, -1 and 0 stay at 0. 1 gives 0.1 and its repeat publishes nothing. 0.5 and 3
  // fall below what was shown and are dropped. 2 and 5 give 0.2 and 0.5. 9.95 and everything later
  // are held at 0.99, so a running task never shows 1.
  op.positions = {-1, 0, 1, 1, 0.5, 2, 5, 3, 9.95, 10, 20, 25};
  auto c = make();
  const std::string plan = plan_time(*c);
  // Plans and tasks draw from one counter, so the first plan is plan-1 and the task started from
  // it is task-2.
  EXPECT_EQ(plan, "plan-1");
  const Json task = c->ok("start_task", {{"planId", plan}});
  EXPECT_EQ(task, "task-2");
  const Json final = c->wait_final("task-2");

  auto snaps = c->host().snapshots("task-2");
  ASSERT_GE(snaps.size(), 2u);
  EXPECT_EQ(snaps.front().dump(),
            R"({"taskId":"task-2","kind":"splitTime","state":"running","phase":"processing","progress":0.0,"message":"正在拆分文件…","outputs":[],"error":null})");
  std::vector<double> running;
  // Every snapshot but the last is a running one; the last is the final state returned by
  // wait_final.
  for (size_t i = 0; i + 1 < snaps.size(); ++i) {
    EXPECT_EQ(snaps[i]["state"], "running");
    running.push_back(snaps[i]["progress"]);
  }
  EXPECT_EQ(running, (std::vector<double>{0, 0.1, 0.2, 0.5, 0.99}));

  const std::string a = (out / "segment-000.mp4").string(), b = (out / "segment-001.mp4").string();
  EXPECT_EQ(final.dump(), R"({"taskId":"task-2","kind":"splitTime","state":"completed","phase":"completed","progress":1.0,"message":"拆分完成","outputs":[{"path":")" +
                              a + R"(","sizeBytes":1},{"path":")" + b +
                              R"(","sizeBytes":2}],"error":null})");
  // get_task with no arguments answers the latest task's final snapshot.
  EXPECT_EQ(c->ok("get_task"), final);
  EXPECT_TRUE(logs.contains("info tovalin_app_lib::task_manager event=task_started task_id=task-2 plan_id=plan-1 kind=splitTime mode=fast"));
  EXPECT_TRUE(logs.contains("info tovalin_app_lib::task_manager event=task_completed task_id=task-2 kind=splitTime output_count=2"));
  EXPECT_TRUE(logs.contains("info tovalin_app_lib::task_manager event=plan_created plan_id=plan-1 kind=splitTime mode=fast input_count=1 estimated_outputs=3"));
}

TEST_F(TaskTest, ValidatingPhaseIsPublishedAndItsPositionsAreNotProgress) {
  op.positions = {2, 5};
  // Once validating, positions 0.5, 9 and 9.5 publish nothing. Only the phase change appears,
  // keeping the last processing progress of 0.5.
  op.validation_positions = {0.5, 9, 9.5};
  auto c = make();
  c->ok("start_task", {{"planId", plan_time(*c)}});
  c->wait_final("task-2");
  std::vector<std::string> seen;
  for (const auto& s : c->host().snapshots("task-2"))
    seen.push_back(s["state"].get<std::string>() + "/" + s["phase"].get<std::string>() + "/" + s["progress"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"running/processing/0.0", "running/processing/0.2",
                                            "running/processing/0.5", "running/validating/0.5",
                                            "completed/completed/1.0"}));
}

TEST_F(TaskTest, FailedTaskCarriesItsErrorAndEndsTheTask) {
  op.behaviour = Behaviour::Fail;
  // The position 3 would give 0.3 while running, yet the failed snapshot reports progress 0.
  op.positions = {3};
  auto c = make();
  const Json task = c->ok("start_task", {{"planId", plan_time(*c)}});
  const Json final = c->wait_final(task);
  EXPECT_EQ(final["state"], "failed");
  EXPECT_EQ(final["phase"], "failed");
  EXPECT_EQ(final["progress"], 0);
  EXPECT_EQ(final["message"], "无法生成输出文件");
  EXPECT_EQ(final["outputs"], Json::array());
  EXPECT_EQ(final["error"]["code"], "OUTPUT_FAILED");
  EXPECT_EQ(final["error"]["detail"], op.failure);
  EXPECT_TRUE(logs.contains("error tovalin_app_lib::task_manager event=task_failed task_id=task-2 kind=splitTime code=OUTPUT_FAILED"));
  // A failed task frees the slot for the next start.
  EXPECT_FALSE(c->table().task_active());
}

TEST_F(TaskTest, CancelDuringARunEndsCancelled) {
  op.behaviour = Behaviour::WaitForCancel;
  auto c = make();
  const std::string task = c->ok("start_task", {{"planId", plan_time(*c)}});
  EXPECT_TRUE(c->table().task_active());
  // An unknown task id answers false rather than an error.
  EXPECT_EQ(c->ok("cancel_task", {{"taskId", "task-99"}}), Json(false));
  EXPECT_EQ(c->ok("cancel_task", {{"taskId", task}}), Json(true));
  const Json final = c->wait_final(task);
  EXPECT_TRUE(op.saw_flag);
  EXPECT_EQ(final.dump(),
            R"({"taskId":"task-2","kind":"splitTime","state":"cancelled","phase":"cancelled","progress":0.0,"message":"已取消处理","outputs":[],"error":{"code":"CANCELLED","message":"已取消处理","suggestion":"你可以直接创建下一个任务。","detail":"ffmpeg run failed: task cancelled"}})");
  EXPECT_TRUE(logs.contains("info tovalin_app_lib::task_manager event=task_cancel_requested task_id=task-2"));
  EXPECT_TRUE(logs.contains("warn tovalin_app_lib::task_manager event=task_cancelled task_id=task-2 kind=splitTime"));
  EXPECT_TRUE(logs.contains(
      "warn tovalin_app_lib::task_manager event=operation_cancelled detail=\"ffmpeg run failed: task cancelled\""));
  // A cancellation is logged as operation_cancelled only, never as a failure.
  EXPECT_FALSE(logs.contains_part("event=operation_failed"));
  // Once finished, the task can no longer be cancelled.
  EXPECT_EQ(c->ok("cancel_task", {{"taskId", task}}), Json(false));
}

TEST_F(TaskTest, BusyWhileRunningAndPlansAreUsedOnce) {
  op.behaviour = Behaviour::WaitForRelease;
  auto c = make();
  const std::string first = plan_time(*c);
  const std::string second = plan_time(*c);
  const std::string task = c->ok("start_task", {{"planId", first}});
  // Refused while the first task waits for release. The refusal leaves the second plan usable, as
  // the later start shows.
  auto busy = c->call("start_task", {{"planId", second}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value.dump(),
            R"({"code":"TASK_BUSY","message":"已有任务正在处理","suggestion":"请等待当前任务完成或先取消它。","detail":""})");
  op.release = true;
  c->wait_final(task);
  // The busy refusal left the second plan stored; the first one is consumed.
  auto expired = c->call("start_task", {{"planId", first}});
  EXPECT_EQ(expired.value.dump(),
            R"({"code":"PLAN_EXPIRED","message":"任务规划已失效","suggestion":"请重新规划后再开始处理。","detail":""})");
  // A plan id that never existed answers the same code as a consumed one.
  EXPECT_EQ(c->code("start_task", {{"planId", "plan-404"}}), "PLAN_EXPIRED");
  // Clears the first run's outputs so the second plan's task starts with the same empty folder.
  fs::remove_all(out);
  const std::string later = c->ok("start_task", {{"planId", second}});
  EXPECT_EQ(c->wait_final(later)["state"], "completed");
}

TEST_F(TaskTest, ChangedSilenceInputExpiresThePlan) {
  // Silence plans are made here for an audio input.
  auto c = make(10, "audio");
  const Json req = {{"input", input.string()}, {"output", out.string()}};
  const Json plan = c->ok("plan_split_silence", {{"request", req}});
  EXPECT_EQ(plan["cutPoints"], Json({1.5, 3.0}));
  EXPECT_EQ(plan["estimatedOutputCount"], 3);
  ASSERT_TRUE(plan["inputFingerprint"].is_string());
  // The fingerprint is prefixed by the input's size in bytes, so the append below makes it differ.
  EXPECT_TRUE(plan["inputFingerprint"].get<std::string>().starts_with("200000:"));

  std::ofstream(input, std::ios::app) << "more";
  auto o = c->call("start_task", {{"planId", plan["planId"]}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value.dump(),
            R"({"code":"PLAN_EXPIRED","message":"任务规划已失效","suggestion":"源文件在静音分析后发生了变化，请重新开始拆分。","detail":"","variant":"sourceChanged"})");
  // The plan is gone afterwards.
  EXPECT_EQ(c->call("start_task", {{"planId", plan["planId"]}}).value["suggestion"], "请重新规划后再开始处理。");

  // A deleted input answers the classification of the stat failure.
  const Json again = c->ok("plan_split_silence", {{"request", req}});
  // The plan is checked against the file again at start; a missing file reports the stat failure
  // instead of an expired plan.
  fs::remove(input);
  o = c->call("start_task", {{"planId", again["planId"]}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value["code"], "INPUT_UNREADABLE");
  EXPECT_EQ(o.value["detail"], "cannot stat input: " + input.string() + ": No such file or directory (os error 2)");
  // Refusals at start publish no task snapshot at all.
  EXPECT_EQ(c->host().events().size(), 0u);  // nothing was published
}

TEST_F(TaskTest, UnchangedSilenceInputStarts) {
  auto c = make(10, "audio");
  const Json plan = c->ok("plan_split_silence", {{"request", {{"input", input.string()}, {"output", out.string()}}}});
  const std::string task = c->ok("start_task", {{"planId", plan["planId"]}});
  EXPECT_EQ(c->wait_final(task)["state"], "completed");
}

TEST_F(TaskTest, EmitFailureIsLoggedAndTheSnapshotKept) {
  auto services = op.services(10);
  // The executor runs work inline, and every emit throws. The task must still complete and keep
  // its snapshot; each failure only produces a log line.
  app::Host host{[](std::function<void()> f) { f(); },
                 [](const std::string&, const Json&) { throw std::runtime_error("listener gone"); }};
  app::CommandTable table(host, app::CommandOptions{std::nullopt, {}, services, 4});
  std::optional<app::CommandOutcome> planned;
  table.dispatch("plan_split_time",
                 {{"request", {{"input", input.string()}, {"output", out.string()}, {"seconds", 4}}}},
                 [&](app::CommandOutcome o) { planned = o; });
  // Lets the dispatched work settle before the outcome is read.
  table.wait_idle();
  ASSERT_TRUE(planned && planned->ok);
  table.dispatch("start_task", {{"planId", planned->value["planId"]}}, [](app::CommandOutcome) {});
  table.wait_idle();
  std::optional<app::CommandOutcome> latest;
  table.dispatch("get_task", Json::object(), [&](app::CommandOutcome o) { latest = o; });
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->value["state"], "completed");
  EXPECT_TRUE(logs.contains(
      "warn tovalin_app_lib::task_manager event=task_update_emit_failed task_id=task-2 detail=listener gone"));
}

TEST(TaskSnapshotJson, DroppedStreamsOnlyWhenThereAreSome) {
  app::TaskSnapshot s;
  s.task_id = "task-1";
  s.state = "completed";
  EXPECT_FALSE(s.to_json().contains("dropped"));
  // A stream without an index serialises its index as null.
  s.dropped = {{2, "subtitle", "mp4 output cannot hold subrip subtitles"}, {std::nullopt, "chapters", "wav output cannot hold chapters"}};
  EXPECT_EQ(s.to_json()["dropped"].dump(),
            R"([{"index":2,"kind":"subtitle","reason":"mp4 output cannot hold subrip subtitles"},)"
            R"({"index":null,"kind":"chapters","reason":"wav output cannot hold chapters"}])");
}

TEST(TaskSnapshotJson, ValidationReportInItsSharedShape) {
  app::TaskSnapshot s;
  s.task_id = "task-1";
  s.state = "completed";
  // With no report, the key is left out entirely.
  EXPECT_FALSE(s.to_json().contains("validation"));
  engine::ValidationReport report;
  report.attempts = 1;
  report.checks.push_back({{"check", "output_count"}, {"expected", "9..=10"}, {"actual", 10}, {"passed", true}});
  engine::OutputValidation part;
  part.name = "segment-000.mp4";
  part.duration = 42.5;
  part.size = 209000000;
  part.checks.push_back({{"check", "probe"}, {"actual", "video"}, {"passed", true}});
  report.outputs.push_back(part);
  s.validation = report;
  const auto j = s.to_json();
  // Next to "dropped", after everything else.
  EXPECT_EQ(std::prev(j.end()).key(), "validation");
  EXPECT_EQ(j["validation"].dump(),
            R"({"attempts":1,"checks":[{"check":"output_count","expected":"9..=10","actual":10,"passed":true}],)"
            R"("outputs":[{"name":"segment-000.mp4","duration":42.5,"size":209000000,)"
            R"("checks":[{"check":"probe","actual":"video","passed":true}]}]})");
  // A missing attempt count stays in the JSON as null instead of being omitted.
  s.validation->attempts.reset();
  EXPECT_TRUE(s.to_json()["validation"]["attempts"].is_null());
}

}  // namespace
}  // namespace tovalin::test

namespace tovalin::test {
namespace {

// Without a known duration (zero, or not a number) positions give no
// fraction: the task stays at 0 until it ends, never near 1 from x / 0.
TEST_F(TaskTest, UnknownDurationReportsNoFraction) {
  op.positions = {0.5, 3, 7};
  // Covers both a zero duration and a NaN one. SCOPED_TRACE tags each failure with the duration
  // that caused it.
  for (double duration : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(duration);
    auto c = make(duration);
    // A merge of the input with itself gives a running task whose fraction depends only on the
    // probed duration.
    const Json plan =
        c->ok("plan_merge", {{"request", {{"inputs", {input.string(), input.string()}}, {"output", (tmp / "m").string()}}}});
    const std::string task = c->ok("start_task", {{"planId", plan.at("planId")}});
    const Json final = c->wait_final(task);
    EXPECT_EQ(final["state"], "completed");
    for (const auto& s : c->host().snapshots(task)) {
      if (s["state"] == "running") EXPECT_EQ(s["progress"], 0.0) << s.dump();
    }
    // Each pass builds fresh Commands but reuses the output folder, so it is removed for the next
    // pass.
    fs::remove_all(tmp / "m");
  }
}

// Planning writes nothing; the folder that receives a task's output is
// remembered when the task starts, through a temporary name of this process.
TEST_F(TaskTest, OutputFolderIsRememberedWhenTheTaskStarts) {
  const fs::path config = tmp / "config";
  // Passing a configuration folder enables the remembered output folders; the other fixtures pass
  // none.
  Commands c(app::CommandOptions{config, {}, op.services(10), 8});
  const std::string plan = c.ok("plan_split_time", {{"request", {{"input", input.string()}, {"output", out.string()}, {"seconds", 4}}}})
                               .at("planId");
  EXPECT_FALSE(fs::exists(config / "output-folders.json"));
  const std::string task = c.ok("start_task", {{"planId", plan}});
  c.wait_final(task);
  std::ifstream in(config / "output-folders.json");
  const auto list = nlohmann::json::parse(in);
  // The entry is the folder holding the output path, `tmp`, not the `in_parts` output itself.
  EXPECT_EQ(list, nlohmann::json::array({tmp.path().string()}));
  // Only the final file may remain, so the temporary file used to write it must have been renamed
  // away.
  for (const auto& e : fs::directory_iterator(config)) {
    EXPECT_EQ(e.path().filename(), "output-folders.json") << "left behind: " << e.path();
  }
}

}  // namespace
}  // namespace tovalin::test
