#include "engine/process/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/process/processes.hpp"
#include "tests/support/children.hpp"
#include "tests/support/media.hpp"

extern char** environ;

namespace tovalin::engine {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fake_ffmpeg() { return std::filesystem::path(TOVALIN_TEST_FAKES_DIR) / "runner-ffmpeg"; }

Engine plain_engine() { return Engine{fake_ffmpeg(), {}, std::nullopt}; }

// An engine with a control that records every progress call.
struct Controlled {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<double>> calls = std::make_shared<std::vector<double>>();
  EngineControl control;
  Engine engine;

  explicit Controlled(std::function<void(double)> extra = {}) {
    control.progress = std::make_shared<const std::function<void(double)>>(
        [mutex = mutex, calls = calls, extra](double s) {
          {
            std::lock_guard lock(*mutex);
            calls->push_back(s);
          }
          if (extra) extra(s);
        });
    engine = Engine{fake_ffmpeg(), {}, control};
  }
  std::vector<double> progress() const {
    std::lock_guard lock(*mutex);
    return *calls;
  }
  void cancel() const { control.cancelled->store(true); }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string numbered_lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += std::to_string(i) + "\n";
  return out;
}

// Every run leaves its child reaped and unregistered.
class RunnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(FFMPEG_PROCESSES().size(), 0u);
    EXPECT_TRUE(test::child_pids().empty());
  }
};

TEST_F(RunnerTest, ProgressArgumentsGoInFrontOnlyWithAControl) {
  const std::vector<std::string> args = {"echo-args", "-i", "in file.mp4", "", "-f", "null", "-"};

  auto plain = run_ffmpeg(plain_engine(), args);
  ASSERT_TRUE(plain.ok()) << plain.error().full_text();
  EXPECT_EQ(lines(plain->stderr_bytes), args);
  EXPECT_TRUE(plain->status.success());

  Controlled c;
  auto controlled = run_ffmpeg(c.engine, args);
  ASSERT_TRUE(controlled.ok()) << controlled.error().full_text();
  std::vector<std::string> expected = {"-progress", "pipe:1", "-nostats"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(lines(controlled->stderr_bytes), expected);
}

// Values as written, while running (trimmed) and replayed after the exit (not
// trimmed, carriage return before the line feed removed).
constexpr double kLive[] = {1.5, -2.0, 2.5, 3.0, 1.0};
constexpr double kLiveLast = 4.25;
const std::vector<double> kReplay = {1.5, -2.0, 3.0, 1.0, 4.25};

void expect_progress_calls(const std::vector<double>& calls) {
  // The last value may still be queued when the exit is noticed; then only
  // the replay delivers it.
  std::vector<double> live(std::begin(kLive), std::end(kLive));
  std::vector<double> with_last = live;
  with_last.push_back(kLiveLast);
  for (auto& prefix : {&live, &with_last}) {
    std::vector<double> expected = *prefix;
    expected.insert(expected.end(), kReplay.begin(), kReplay.end());
    if (calls == expected) return;
  }
  ADD_FAILURE() << "unexpected progress calls: " << ::testing::PrintToString(calls);
}

TEST_F(RunnerTest, ProgressValuesReachTheCallbackThenAreReplayed) {
  Controlled c;
  auto r = run_ffmpeg(c.engine, {"progress", "0"});
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  expect_progress_calls(c.progress());
  // Standard output comes back whole, progress lines included.
  EXPECT_NE(r->stdout_bytes.find("out_time_us=N/A\nout_time_us=-2000000\n"), std::string::npos);
  EXPECT_TRUE(r->stdout_bytes.ends_with("out_time_us=4250000\nprogress=end"));
  EXPECT_EQ(r->stderr_bytes, "progress failed here\n");
}

TEST_F(RunnerTest, AFailedRunStillReplaysProgressBeforeFailing) {
  Controlled c;
  auto r = run_ffmpeg(c.engine, {"progress", "3"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "ffmpeg failed (exit status: 3): progress failed here");
  expect_progress_calls(c.progress());
}

TEST_F(RunnerTest, WithoutAControlNothingIsAddedAndOutputIsReturned) {
  auto r = run_ffmpeg(plain_engine(), {"progress", "0"});
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_TRUE(r->stdout_bytes.starts_with("frame=1\nout_time_us=1500000\n"));
}

TEST_F(RunnerTest, UnsuccessfulExitsNameTheStatusAndTheTrimmedStderr) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"exit", "1", "  \n\tInvalid argument\n\n"}, "ffmpeg failed (exit status: 1): Invalid argument"},
      {{"exit", "255", ""}, "ffmpeg failed (exit status: 255): "},
      {{"exit", "2", "line one\nline two\n"}, "ffmpeg failed (exit status: 2): line one\nline two"},
      {{"exit", "4", "\xE3\x80\x80wide space\xE3\x80\x80\n"}, "ffmpeg failed (exit status: 4): wide space"},
      {{"signal", "TERM"}, "ffmpeg failed (signal: 15 (SIGTERM)): about to die"},
      {{"signal", "KILL"}, "ffmpeg failed (signal: 9 (SIGKILL)): about to die"},
      {{"signal", "USR1"}, "ffmpeg failed (signal: 10 (SIGUSR1)): about to die"},
  };
  for (const auto& c : cases) {
    for (bool with_control : {false, true}) {
      Controlled controlled;
      auto r = run_ffmpeg(with_control ? controlled.engine : plain_engine(), c.args);
      ASSERT_FALSE(r.ok()) << c.args[0] << " " << c.args[1];
      EXPECT_EQ(r.error().full_text(), c.text);
      EXPECT_TRUE(r.error().causes().empty());
    }
  }
}

TEST_F(RunnerTest, ACoreDumpIsNamedInTheStatus) {
  test::TempDir dir;
  auto r = run_ffmpeg(plain_engine(), {"core", dir.path().string()});
  ASSERT_FALSE(r.ok());
  const std::string text = r.error().full_text();
  if (text.find("(core dumped)") == std::string::npos) {
    EXPECT_EQ(text, "ffmpeg failed (signal: 11 (SIGSEGV)): ");
    GTEST_SKIP() << "this system does not write core dumps here";
  }
  EXPECT_EQ(text, "ffmpeg failed (signal: 11 (SIGSEGV) (core dumped)): ");
}

TEST_F(RunnerTest, StdoutThatIsNotUtf8FailsWithoutStallingTheChild) {
  // Several MB follow the bad line: the pipe must keep being emptied, or the
  // child would block forever on a full pipe.
  auto r = run_ffmpeg(plain_engine(), {"bad-stdout", "400000"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "stream did not contain valid UTF-8");
}

TEST_F(RunnerTest, StderrThatIsNotUtf8IsDecodedWithReplacement) {
  auto failed = run_ffmpeg(plain_engine(), {"bad-stderr", "7"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "ffmpeg failed (exit status: 7): broken \xEF\xBF\xBD byte");

  auto succeeded = run_ffmpeg(plain_engine(), {"bad-stderr", "0"});
  ASSERT_TRUE(succeeded.ok()) << succeeded.error().full_text();
  EXPECT_EQ(succeeded->stderr_bytes, "  broken \377 byte\n");
  EXPECT_EQ(succeeded->stdout_bytes, "out\n");
}

TEST_F(RunnerTest, LongOutputOnBothStreamsArrivesWhole) {
  const int n = 300000;  // about 2 MB per stream, far beyond a pipe buffer
  const std::string expected = numbered_lines(n);
  for (bool with_control : {false, true}) {
    Controlled c;
    auto r = run_ffmpeg(with_control ? c.engine : plain_engine(), {"flood", std::to_string(n)});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->stdout_bytes.size(), expected.size());
    EXPECT_TRUE(r->stdout_bytes == expected);
    EXPECT_EQ(r->stderr_bytes.size(), expected.size());
    EXPECT_TRUE(r->stderr_bytes == expected);
    EXPECT_TRUE(c.progress().empty());
  }
}

TEST_F(RunnerTest, SpawnFailuresNameTheProgram) {
  test::TempDir dir;
  const auto not_executable = dir / "ffmpeg";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path program;
    std::string cause;
  } cases[] = {
      {dir / "missing" / "ffmpeg", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {dir.path(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto r = run_ffmpeg(Engine{c.program, {}, std::nullopt}, {"-version"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to start " + c.program.string());
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
  }
}

TEST_F(RunnerTest, CancellationBeforeTheFirstCycleKillsAtOnce) {
  Controlled c;
  c.cancel();
  auto r = run_ffmpeg(c.engine, {"slow"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "task cancelled");
  EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
}

TEST_F(RunnerTest, CancellationWhileRunningKillsTheChild) {
  std::atomic<bool> first_progress{false};
  Controlled c([&](double) { first_progress = true; });
  std::thread canceller([&] {
    while (!first_progress) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    c.cancel();
  });
  auto r = run_ffmpeg(c.engine, {"slow"});
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "task cancelled");
  EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
  // Progress made before the cancellation was delivered; nothing is replayed.
  EXPECT_EQ(c.progress(), std::vector<double>{1.0});
}

TEST_F(RunnerTest, ExitAndCancellationInTheSameCycleCountAsCancelled) {
  // The callback runs in the cycle that checks the flag next: it lets the
  // child exit, waits until it has, then cancels. The exit is already there
  // when the cycle looks, yet the run ends as cancelled.
  test::TempDir dir;
  Controlled* self = nullptr;
  Controlled c([&](double) {
    pid_t pid = 0;
    std::ifstream(dir / "pid") >> pid;
    std::ofstream(dir / "go") << "go";
    EXPECT_TRUE(test::wait_process_ended(pid, 10s));
    self->cancel();
  });
  self = &c;
  auto r = run_ffmpeg(c.engine, {"exit-when-told", dir.path().string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "task cancelled");
  EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
  EXPECT_EQ(c.progress(), std::vector<double>{0.5});
}

TEST_F(RunnerTest, ACancelledEngineCancelsEveryLaterRun) {
  Controlled c;
  c.cancel();
  for (int i = 0; i < 2; ++i) {
    auto r = run_ffmpeg(c.engine, {"exit", "0", ""});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "task cancelled");
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
  }
}

TEST_F(RunnerTest, RunsOnSeveralThreadsStayApart) {
  constexpr int kThreads = 4;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errors] {
      for (int round = 0; round < 3; ++round) {
        const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
        Controlled c;
        auto r = run_ffmpeg(c.engine, {"exit", std::to_string(t + 1), text});
        const std::string expected = "ffmpeg failed (exit status: " + std::to_string(t + 1) + "): " + text;
        if (r.ok() || r.error().full_text() != expected) errors[t] = r.ok() ? "succeeded" : r.error().full_text();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
}

// The exit-time shutdown is final for the process, so it is exercised in a
// child process of its own (a death test re-runs this program).
std::string shutdown_scenario() {
  Engine engine = plain_engine();
  std::optional<Result<RunOutput>> running;
  std::thread runner([&] { running.emplace(run_ffmpeg(engine, {"slow"})); });
  while (FFMPEG_PROCESSES().size() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  if (auto s = shutdown_ffmpeg(); !s) return "shutdown failed: " + s.error().full_text();
  runner.join();
  if (!running || running->ok()) return "the running run did not fail";
  if (running->error().full_text() != "ffmpeg failed (signal: 9 (SIGKILL)): ")
    return "running run: " + running->error().full_text();
  if (FFMPEG_PROCESSES().size() != 0) return "the killed run's entry is still registered";

  auto refused = run_ffmpeg(engine, {"exit", "0", ""});
  if (refused.ok()) return "a run started after the shutdown";
  const std::string expected = "failed to start " + engine.ffmpeg.string() + ": FFmpeg process registry is shutting down";
  if (refused.error().full_text() != expected) return "refused run: " + refused.error().full_text();
  if (!test::child_pids().empty()) return "a child process is left";
  if (auto again = shutdown_ffmpeg(); !again) return "second shutdown failed";
  return "";
}

TEST(RunnerShutdownTest, ShutdownKillsRunningFfmpegAndRefusesNewRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = shutdown_scenario();
        if (!failure.empty()) {
          std::fprintf(stderr, "%s\n", failure.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Started again with this variable set, the test program plays a Tovalin
// process that runs ffmpeg and is killed with SIGKILL: it runs the fake
// (which writes its process id to the named file) and never gets further.
const bool kOrphanHelper = [] {
  const char* pidfile = std::getenv("TOVALIN_RUNNER_TEST_PIDFILE");
  if (!pidfile) return false;
  auto r = run_ffmpeg(plain_engine(), {"pidfile", pidfile});
  std::_Exit(r.ok() ? 0 : 3);
}();

TEST(RunnerParentDeathTest, FfmpegDiesWhenTovalinIsKilled) {
  test::TempDir dir;
  const std::string pidfile = (dir / "ffmpeg.pid").string();
  std::vector<std::string> env_storage = {"TOVALIN_RUNNER_TEST_PIDFILE=" + pidfile};
  for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t helper;
  ASSERT_EQ(posix_spawn(&helper, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  pid_t ffmpeg = 0;
  for (int i = 0; i < 2000 && ffmpeg == 0; ++i) {
    std::ifstream(pidfile) >> ffmpeg;
    if (ffmpeg == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(ffmpeg, 0) << "the helper never started ffmpeg";
  EXPECT_FALSE(test::process_ended(ffmpeg));

  ASSERT_EQ(kill(helper, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const bool ended = test::wait_process_ended(ffmpeg, 1000ms);
  if (!ended) kill(ffmpeg, SIGKILL);
  EXPECT_TRUE(ended) << "ffmpeg outlived the process that started it";
}

}  // namespace
}  // namespace tovalin::engine
