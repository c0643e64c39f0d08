/*
 * Tests run_ffmpeg, run_probe and the general run_process beneath them. Fake ffmpeg and ffprobe
 * programs or /bin/sh stand in for the real tools. An Engine with an EngineControl gets progress
 * arguments put in front of its own, sends each out_time_us value it sees to the progress
 * callback, and stops once the shared cancelled flag is set. A finished run yields its status and
 * output; each failure becomes an Error with a fixed text and code. The fixture checks that every
 * run leaves the global FFMPEG_PROCESSES registry empty and no children alive. Cases that affect
 * the whole process run elsewhere: the final shutdown in a death test, and parent-death in a
 * re-launched copy of this binary, which the kOrphanHelper initializer takes over.
 */
#include "engine/probe/discovery.hpp"
#include "engine/process/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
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

#include "engine/probe/discovery.hpp"
#include "engine/process/processes.hpp"
#include "tests/support/children.hpp"
#include "tests/support/media.hpp"

// The current environment, copied into the helper process that posix_spawn starts further down.
extern char** environ;

namespace tovalin::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::filesystem::path fake_ffmpeg() { return std::filesystem::path(TOVALIN_TEST_FAKES_DIR) / "runner-ffmpeg"; }

// The engine has no ffprobe path and no control, so no progress arguments are added and nothing
// can cancel the run.
Engine plain_engine() { return Engine{fake_ffmpeg(), {}, std::nullopt}; }

// An engine with a control that records every progress call.
struct Controlled {
  // The mutex and the call list live in shared_ptrs that the callback captures by value. The
  // callback therefore keeps working in any copy of the engine, whatever happens to this struct.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<double>> calls = std::make_shared<std::vector<double>>();
  EngineControl control;
  Engine engine;

  explicit Controlled(std::function<void(double)> extra = {}) {
    // Each value is recorded under the mutex, so progress() may read while a run is still calling.
    // The extra callback runs after the lock is released, so an extra that blocks for a long time
    // does not hold it.
    control.progress = std::make_shared<const std::function<void(double)>>(
        [mutex = mutex, calls = calls, extra](double s) {
          {
            std::lock_guard lock(*mutex);
            calls->push_back(s);
          }
          if (extra) extra(s);
        });
    // The engine is built only after the callback is set, because it takes its own copy of the
    // control. cancel() still reaches that copy through the shared cancelled flag, as the tests
    // with pre-cancelled engines show.
    engine = Engine{fake_ffmpeg(), {}, control};
  }
  std::vector<double> progress() const {
    std::lock_guard lock(*mutex);
    return *calls;
  }
  void cancel() const { control.cancelled->store(true); }
};

// getline drops the final empty piece, so "a\nb\n" splits into {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// For n = 3 this gives "1\n2\n3\n", which matches what `seq 1 3` writes.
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
  // The space inside "in file.mp4" and the empty argument show that arguments pass through
  // unchanged. In "echo-args" mode the fake writes each argument as a line on stderr.
  const std::vector<std::string> args = {"echo-args", "-i", "in file.mp4", "", "-f", "null", "-"};

  auto plain = run_ffmpeg(plain_engine(), args);
  ASSERT_TRUE(plain.ok()) << plain.error().full_text();
  EXPECT_EQ(lines(plain->stderr_bytes), args);
  EXPECT_TRUE(plain->status.success());

  Controlled c;
  auto controlled = run_ffmpeg(c.engine, args);
  ASSERT_TRUE(controlled.ok()) << controlled.error().full_text();
  // With a control, these three arguments come first and the caller's arguments follow them
  // unchanged.
  std::vector<std::string> expected = {"-progress", "pipe:1", "-nostats"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(lines(controlled->stderr_bytes), expected);
}

// Values as written, while running (trimmed) and replayed after the exit (not
// trimmed, carriage return before the line feed removed).
constexpr double kLive[] = {1.5, -2.0, 2.5, 3.0, 1.0};
constexpr double kLiveLast = 4.25;
const std::vector<double> kReplay = {1.5, -2.0, 3.0, 1.0, 4.25};

// Accepts exactly two sequences: the live values, with or without kLiveLast, each followed by the
// full replay. Anything else is reported with the calls that were actually received.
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
  // The last progress line has no trailing line feed, and stdout is returned without one being
  // added.
  EXPECT_TRUE(r->stdout_bytes.ends_with("out_time_us=4250000\nprogress=end"));
  // Stderr is returned on success too, not only in error messages.
  EXPECT_EQ(r->stderr_bytes, "progress failed here\n");
}

TEST_F(RunnerTest, AFailedRunStillReplaysProgressBeforeFailing) {
  Controlled c;
  auto r = run_ffmpeg(c.engine, {"progress", "3"});
  ASSERT_FALSE(r.ok());
  // Exit 3 fails the run, and the stderr text follows the status. The progress calls, including
  // the replay, were still made before the error was returned.
  EXPECT_EQ(r.error().full_text(), "ffmpeg failed (exit status: 3): progress failed here");
  expect_progress_calls(c.progress());
}

TEST_F(RunnerTest, WithoutAControlNothingIsAddedAndOutputIsReturned) {
  auto r = run_ffmpeg(plain_engine(), {"progress", "0"});
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  // Without a control, nothing is put in front of the fake's arguments, so its output starts with
  // its own frame line.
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
  // Every case runs both with and without a control, and the error text must be the same in both.
  // The error has no causes, because the reason is part of the text itself.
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
  // The "core" mode crashes with SIGSEGV inside the given directory, so a core file can be written
  // there if the system allows it.
  auto r = run_ffmpeg(plain_engine(), {"core", dir.path().string()});
  ASSERT_FALSE(r.ok());
  const std::string text = r.error().full_text();
  // Whether a core is written depends on system settings. Without one, the text must be the plain
  // SIGSEGV form, and the test is then skipped.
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
  // In the error text the invalid byte shows up as the UTF-8 replacement character, and the
  // surrounding whitespace is trimmed.
  EXPECT_EQ(failed.error().full_text(), "ffmpeg failed (exit status: 7): broken \xEF\xBF\xBD byte");

  auto succeeded = run_ffmpeg(plain_engine(), {"bad-stderr", "0"});
  ASSERT_TRUE(succeeded.ok()) << succeeded.error().full_text();
  // On success stderr_bytes keeps the raw, untrimmed bytes, including the invalid \377.
  EXPECT_EQ(succeeded->stderr_bytes, "  broken \377 byte\n");
  EXPECT_EQ(succeeded->stdout_bytes, "out\n");
}

TEST_F(RunnerTest, LongOutputOnBothStreamsArrivesWhole) {
  // The strings are compared with == inside EXPECT_TRUE, so a failure reports false instead of
  // printing megabytes of text. The flood mode writes no out_time_us lines, so even a controlled
  // run makes no progress calls.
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
  // The file exists but is not executable, so the launch fails with EACCES rather than ENOENT. A
  // directory as the program fails in the same way.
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
    // The message names the program, and the OS reason is kept separately as the single cause.
    EXPECT_EQ(r.error().message(), "failed to start " + c.program.string());
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
  }
}

// The flag is set before the run starts, so the child is killed in the runner's first cycle. The
// result is a Cancelled error, not a failed exit.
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
  // The extra callback fires on the first progress value. The canceller then waits 50 ms, so the
  // cancel arrives while "slow" is running.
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
  // The callback needs the Controlled it belongs to, but it is built before `c` exists, so it goes
  // through this pointer. The pointer is set before the run starts.
  Controlled* self = nullptr;
  Controlled c([&](double) {
    pid_t pid = 0;
    // The fake writes its pid to dir/pid and waits for dir/go before it exits.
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
  // The only progress value is 0.5. No replay follows it, because the run ended as cancelled.
  EXPECT_EQ(c.progress(), std::vector<double>{0.5});
}

// Nothing clears the cancelled flag, so every run with this engine is cancelled, even one that
// would exit at once.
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

// Each thread uses its own Controlled and a distinct exit code and text. It writes only its own
// slot in errors, so no lock is needed. A slot left empty means every round produced exactly the
// expected error.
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
  // The killed ffmpeg wrote nothing to stderr, so the error text ends after the colon.
  if (running->error().full_text() != "ffmpeg failed (signal: 9 (SIGKILL)): ")
    return "running run: " + running->error().full_text();
  if (FFMPEG_PROCESSES().size() != 0) return "the killed run's entry is still registered";

  // After shutdown a run fails to start. The registry's refusal appears as the cause after "failed
  // to start <program>".
  auto refused = run_ffmpeg(engine, {"exit", "0", ""});
  if (refused.ok()) return "a run started after the shutdown";
  const std::string expected = "failed to start " + engine.ffmpeg.string() + ": FFmpeg process registry is shutting down";
  if (refused.error().full_text() != expected) return "refused run: " + refused.error().full_text();
  if (!test::child_pids().empty()) return "a child process is left";
  // A second shutdown must also succeed.
  if (auto again = shutdown_ffmpeg(); !again) return "second shutdown failed";
  return "";
}

TEST(RunnerShutdownTest, ShutdownKillsRunningFfmpegAndRefusesNewRuns) {
  // The "threadsafe" style re-runs this test binary for the death test, so the shutdown scenario
  // starts in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit ends the process at once, without destructors or exit handlers. The exit code alone
  // carries the result, and any failure text goes to stderr.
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

std::filesystem::path slow_ffprobe() { return std::filesystem::path(TOVALIN_TEST_FAKES_DIR) / "ffprobe-slow"; }

// Waits until a fake has written its process id to `pidfile`.
pid_t wait_for_pid(const std::filesystem::path& pidfile) {
  // Polls every 5 ms, up to 2000 times (about ten seconds). A missing or empty file leaves pid at
  // 0, and 0 is returned if the fake never writes it.
  pid_t pid = 0;
  for (int i = 0; i < 2000 && pid == 0; ++i) {
    std::ifstream(pidfile) >> pid;
    if (pid == 0) std::this_thread::sleep_for(5ms);
  }
  return pid;
}

// The program that a helper process or a test starts and that then waits to
// be killed: ffmpeg through run_ffmpeg, or ffprobe through run_probe. `base`
// names the file next to which the child's process id is written
// ("BASE.pid").
enum class Program { Ffmpeg, Ffprobe };

// For base "media.mp4" this gives "media.mp4.pid".
std::filesystem::path pidfile_of(const std::filesystem::path& base) { return base.string() + ".pid"; }

// Both programs are expected to be stopped by a kill or a cancel. If one succeeds instead, that
// becomes an Error with a recognisable text, so every caller gets an Error back.
Error run_waiting(Program program, const std::filesystem::path& base, const Engine& engine) {
  if (program == Program::Ffmpeg) {
    auto r = run_ffmpeg(engine, {"pidfile", pidfile_of(base).string()});
    return r.ok() ? Error("ffmpeg succeeded") : std::move(r).error();
  }
  // Creates a small file at `base` for ffprobe to be pointed at. The slow fake writes its pid next
  // to this file.
  std::ofstream(base) << "media";
  auto r = run_probe(engine, base);
  return r.ok() ? Error("ffprobe succeeded") : std::move(r).error();
}

Engine waiting_engine(std::optional<EngineControl> control = std::nullopt) {
  return Engine{fake_ffmpeg(), slow_ffprobe(), std::move(control)};
}

// Started again with these variables set, the test program plays a Tovalin
// process that runs ffmpeg or ffprobe and is killed with SIGKILL: it starts
// the fake (which writes its process id next to the named file) and never
// gets further.
const bool kOrphanHelper = [] {
  // This initializer runs during static initialization, before any test. It takes over only when
  // both variables are set; otherwise it returns false and the normal tests run.
  const char* base = std::getenv("TOVALIN_RUNNER_TEST_BASE");
  const char* program = std::getenv("TOVALIN_RUNNER_TEST_PROGRAM");
  if (!base || !program) return false;
  (void)run_waiting(std::string_view(program) == "ffprobe" ? Program::Ffprobe : Program::Ffmpeg, base,
                    waiting_engine());
  // Reached only if the run returns. The process should be killed before that happens.
  std::_Exit(3);
}();

TEST(RunnerParentDeathTest, FfmpegAndFfprobeDieWhenTovalinIsKilled) {
  for (const char* program : {"ffmpeg", "ffprobe"}) {
    SCOPED_TRACE(program);
    test::TempDir dir;
    const auto base = dir / "media.mp4";
    // The helper gets the two marker variables followed by the whole current environment.
    std::vector<std::string> env_storage = {"TOVALIN_RUNNER_TEST_BASE=" + base.string(),
                                            std::string("TOVALIN_RUNNER_TEST_PROGRAM=") + program};
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The "-*" filter excludes every test, so the helper binary runs no tests of its own.
    std::string filter = "--gtest_filter=-*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t helper;
    ASSERT_EQ(posix_spawn(&helper, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const pid_t child = wait_for_pid(pidfile_of(base));
    ASSERT_GT(child, 0) << "the helper never started its child";
    // The child must still be alive before the helper is killed; otherwise the later check would
    // prove nothing.
    EXPECT_FALSE(test::process_ended(child));
    // Started outside the helper's process group, so a terminal's Ctrl-C
    // (sent to the foreground group) never reaches it directly.
    EXPECT_EQ(getpgid(child), child);

    // SIGKILL gives the helper no chance to run cleanup code, so only a parent-death mechanism can
    // end the child.
    ASSERT_EQ(kill(helper, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const bool ended = test::wait_process_ended(child, 1000ms);
    // If the child survived, the test kills it so it does not outlive the test, then reports the
    // failure.
    if (!ended) kill(child, SIGKILL);
    EXPECT_TRUE(ended) << program << " outlived the process that started it";
  }
}

// Both programs run registered, in a group of their own, and stop when the
// task is cancelled; the error is the cancellation.
TEST_F(RunnerTest, FfmpegAndFfprobeRunsAreRegisteredGroupedAndCancellable) {
  for (Program program : {Program::Ffmpeg, Program::Ffprobe}) {
    SCOPED_TRACE(program == Program::Ffmpeg ? "ffmpeg" : "ffprobe");
    test::TempDir dir;
    const auto base = dir / "media.mp4";
    EngineControl control;
    std::optional<Error> error;
    // The run blocks on its own thread while the main thread inspects the child and then cancels
    // it.
    std::thread run([&] { error = run_waiting(program, base, waiting_engine(control)); });
    const pid_t child = wait_for_pid(pidfile_of(base));
    EXPECT_GT(child, 0);
    if (child > 0) {
      EXPECT_EQ(getpgid(child), child);
      EXPECT_NE(getpgid(child), getpgrp());
    }
    // ffprobe runs are registered in FFMPEG_PROCESSES as well, and each run adds exactly one
    // entry.
    EXPECT_EQ(FFMPEG_PROCESSES().size(), 1u);
    control.cancelled->store(true);
    run.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text(), "task cancelled");
    EXPECT_EQ(error->code(), ErrorCode::Cancelled);
    if (child > 0) {
      EXPECT_TRUE(test::process_ended(child));
    }
  }
}

// ---------------------------------------------------------------------------
// run_process: the general run under run_ffmpeg and run_probe.

RunExited run_sh(const std::string& script, const RunOptions& options = {}) {
  // A launch failure or a cancelled run records a test failure here and returns an empty
  // RunExited, so callers can go on without checking.
  auto r = run_process("/bin/sh", {"-c", script}, options);
  EXPECT_TRUE(r.ok()) << r.error().full_text();
  if (!r.ok()) return {};
  auto* exited = std::get_if<RunExited>(&*r);
  EXPECT_TRUE(exited) << "the run did not end by an exit";
  return exited ? std::move(*exited) : RunExited{};
}

TEST_F(RunnerTest, HowARunEndedIsData) {
  // A missing program still gives an ok Result: the launch failure is one of the outcomes inside
  // it, with the OS error number kept.
  auto missing = run_process("/nonexistent/program", {});
  ASSERT_TRUE(missing.ok());
  auto* failed = std::get_if<LaunchFailed>(&*missing);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error.full_text(), "No such file or directory (os error 2)");
  EXPECT_EQ(failed->error.os_error(), ENOENT);

  // A non-zero exit is also an ok Result. Only the caller decides whether exit 3 counts as a
  // failure.
  auto exited = run_process("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(exited.ok());
  ASSERT_TRUE(std::holds_alternative<RunExited>(*exited));
  EXPECT_EQ(std::get<RunExited>(*exited).status.to_string(), "exit status: 3");

  RunOptions cancel;
  cancel.cancelled = std::make_shared<std::atomic<bool>>(true);
  // The flag is already set, so the 30-second sleep is stopped and the result is RunCancelled
  // instead of an exit.
  auto stopped = run_process("/bin/sleep", {"30"}, cancel);
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(std::holds_alternative<RunCancelled>(*stopped));
}

// The engine's texts and codes for each end, for both programs.
TEST_F(RunnerTest, EachEndHasItsTextAndCode) {
  // Shows how each end maps to a code. A failed launch gives EngineUnavailable and a cancel gives
  // Cancelled. A bad ffmpeg exit gives ProcessFailed, while a killed ffprobe gives
  // InputUnreadable.
  test::TempDir dir;
  const auto media = dir / "media.mp4";
  std::ofstream(media) << "media";
  const auto fakes = std::filesystem::path(TOVALIN_TEST_FAKES_DIR);
  const auto missing = dir / "missing";
  EngineControl cancelled;
  cancelled.cancelled->store(true);
  struct Case {
    std::string name;
    Engine engine;
    bool probe;
    std::string text;
    ErrorCode code;
  } cases[] = {
      {"ffmpeg missing", Engine{missing, {}, std::nullopt}, false,
       "failed to start " + missing.string() + ": No such file or directory (os error 2)",
       ErrorCode::EngineUnavailable},
      {"ffmpeg fails", Engine{fake_ffmpeg(), {}, std::nullopt}, false, "ffmpeg failed (exit status: 98): unknown mode exit-args",
       ErrorCode::ProcessFailed},
      {"ffmpeg cancelled", Engine{fake_ffmpeg(), {}, cancelled}, false, "task cancelled", ErrorCode::Cancelled},
      {"ffprobe missing", Engine{{}, missing, std::nullopt}, true,
       "failed to start " + missing.string() + ": No such file or directory (os error 2)",
       ErrorCode::EngineUnavailable},
      {"ffprobe killed", Engine{{}, fakes / "ffprobe-killed", std::nullopt}, true,
       "ffprobe failed (signal: 9 (SIGKILL)): about to die", ErrorCode::InputUnreadable},
      {"ffprobe cancelled", Engine{{}, slow_ffprobe(), cancelled}, true, "task cancelled", ErrorCode::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Error> error;
    if (c.probe) {
      auto r = run_probe(c.engine, media);
      if (!r.ok()) error = r.error();
    } else {
      // The fake does not know "exit-args", so it exits with 98 and names the mode on stderr.
      auto r = run_ffmpeg(c.engine, {"exit-args"});
      if (!r.ok()) error = r.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text(), c.text);
    EXPECT_EQ(error->code(), c.code);
  }
}

TEST_F(RunnerTest, StreamsStaySeparateAndKeepTheirBytes) {
  // The NUL byte survives in stdout, and the stderr text goes only to stderr_bytes.
  auto run = run_sh("printf 'out\\0put'; printf 'err' >&2");
  EXPECT_EQ(run.stdout_bytes, std::string("out\0put", 7));
  EXPECT_EQ(run.stderr_bytes, "err");
}

TEST_F(RunnerTest, ArgumentsAreNotInterpretedByAShell) {
  // The program receives each argument as given, so $HOME, the semicolon and the pipe character
  // come back literally.
  auto r = run_process("/bin/echo", {"$HOME", "a b", ";", "|x"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<RunExited>(*r).stdout_bytes, "$HOME a b ; |x\n");
}

TEST_F(RunnerTest, ChildGetsEmptyStdinAndNoStrayDescriptors) {
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // Deliberately without close-on-exec, at a known number.
  int stray = ::fcntl(opened, F_DUPFD, 57);
  ::close(opened);
  // F_DUPFD takes the lowest free descriptor at or above 57, so this check confirms it got exactly
  // 57.
  ASSERT_EQ(stray, 57);
  // $$ is the shell's own pid, so the script checks its own descriptor 57; stdin should point at
  // /dev/null. The stray descriptor is closed only after the run.
  auto run = run_sh("readlink /proc/self/fd/0; if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo closed; fi");
  ::close(stray);
  EXPECT_EQ(run.stdout_bytes, "/dev/null\nclosed\n");
}

TEST_F(RunnerTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // The child is started with SIGTERM blocked and SIGPIPE ignored in this process, and both are
  // restored afterwards. The child's blocked and ignored masks must still be all zero.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The command-line program ignores SIGPIPE for itself.
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  auto run = run_sh("grep -E 'SigBlk|SigIgn' /proc/self/status");
  ::signal(SIGPIPE, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(run.stdout_bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Records what each callback receives; the reader threads write, the test
// reads after the run.
struct Received {
  std::vector<std::string> out_chunks, out_lines, err_chunks, err_lines;

  // `collect` decides whether the run also fills stdout_bytes and stderr_bytes. The callbacks
  // always fire either way.
  RunOptions options(bool collect) {
    RunOptions o;
    o.collect_stdout = o.collect_stderr = collect;
    // Each callback holds a reference to one vector, so this Received must outlive the run it is
    // used for.
    auto into = [](std::vector<std::string>& v) {
      return [&v](std::string_view piece) -> Result<void> {
        v.emplace_back(piece);
        return ok();
      };
    };
    o.on_stdout_chunk = into(out_chunks);
    o.on_stdout_line = into(out_lines);
    o.on_stderr_chunk = into(err_chunks);
    o.on_stderr_line = into(err_lines);
    return o;
  }
};

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

TEST_F(RunnerTest, CallbacksReceiveEverythingInOrder) {
  test::TempDir dir;
  // Binary standard output (every byte value, NUL included, several pipe
  // buffers long, no trailing line feed) and numbered lines on stderr.
  std::string binary;
  // Seven is coprime to 256, so (i * 7) % 256 runs through every byte value, NUL included. The
  // 200000 bytes span many pipe buffers.
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 7) % 256));
  binary += "\ntail without line feed";
  std::ofstream(dir / "data.bin", std::ios::binary) << binary;
  const int n = 50000;
  // cat runs in the background while seq writes to stderr, so both pipes carry data at the same
  // time. The final wait keeps the shell from exiting before cat does.
  const std::string script = "cat '" + (dir / "data.bin").string() + "' & seq 1 " + std::to_string(n) + " >&2; wait";

  for (bool collect : {true, false}) {
    SCOPED_TRACE(collect ? "collected" : "streamed only");
    Received got;
    auto run = run_sh(script, got.options(collect));
    EXPECT_TRUE(run.status.success());
    EXPECT_TRUE(joined(got.out_chunks) == binary);
    EXPECT_TRUE(joined(got.out_lines) == binary);
    // Every line but the last ends in a line feed. The last one is passed on without one when the
    // stream ends.
    for (std::size_t i = 0; i + 1 < got.out_lines.size(); ++i) EXPECT_TRUE(got.out_lines[i].ends_with('\n'));
    EXPECT_EQ(got.out_lines.back(), "tail without line feed");
    ASSERT_EQ(got.err_lines.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (got.err_lines[i] != std::to_string(i + 1) + "\n") {
        ADD_FAILURE() << "stderr line " << i << ": " << got.err_lines[i];
        break;
      }
    }
    EXPECT_EQ(joined(got.err_chunks), numbered_lines(n));
    // When output is not collected the byte strings stay empty, even though the callbacks got
    // everything.
    EXPECT_TRUE(run.stdout_bytes == (collect ? binary : ""));
    EXPECT_EQ(run.stderr_bytes, collect ? numbered_lines(n) : "");
  }
}

TEST_F(RunnerTest, ACallbackErrorEndsTheRunOnceTheChildHasExited) {
  int calls = 0;
  RunOptions o;
  // The third line returns an error. The count then shows that no callback runs after that error.
  o.on_stdout_line = [&](std::string_view line) -> Result<void> {
    ++calls;
    if (line == "3\n") return Error("cannot keep this line");
    return ok();
  };
  // Far more output follows the refused line than a pipe holds.
  auto r = run_process("/usr/bin/seq", {"1", "500000"}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "cannot keep this line");
  // Exactly three calls were made. The run still drains and waits for seq's exit before it reports
  // the callback's error.
  EXPECT_EQ(calls, 3);
}

// An absolute name passes unchanged. A relative one is placed under the working directory, so a
// leading "concat:", "http:", "pipe:" or "-" can no longer be read by ffmpeg as a protocol or an
// option.
TEST(FfmpegFileArgTest, EveryNameBecomesAnAbsoluteLocalPath) {
  const fs::path cwd = fs::current_path();
  struct Case {
    fs::path input;
    std::string arg;
  } cases[] = {
      {"/v/a.mp4", "/v/a.mp4"},
      {"concat:a|b.mp4", (cwd / "concat:a|b.mp4").string()},
      {"http:x.mp4", (cwd / "http:x.mp4").string()},
      {"pipe:1", (cwd / "pipe:1").string()},
      {"-i.mp4", (cwd / "-i.mp4").string()},
      {"sub/file:x.wav", (cwd / "sub/file:x.wav").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ffmpeg_file_arg(c.input), c.arg);
    // Every result starts with '/', including the relative input "sub/file:x.wav".
    EXPECT_EQ(ffmpeg_file_arg(c.input).front(), '/');
  }
}

}  // namespace
}  // namespace tovalin::engine
