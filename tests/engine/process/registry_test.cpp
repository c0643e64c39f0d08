/*
 * Checks the process registry that starts and tracks FFmpeg children. Each spawn returns a
 * ManagedChild that stays registered until it is released (destroyed). Releasing a child that is
 * still running kills it and reaps it. The tests drive a fake ffmpeg: in "slow" mode it keeps
 * running until killed, and in "exit" mode it ends at once. They read each child's state with
 * try_wait while holding that child's mutex. shutdown kills the running children, keeps every
 * entry and refuses later spawns, and copies of a registry share all of this state. TearDown fails
 * any test that leaves a child process behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/process/processes.hpp"
#include "tests/support/children.hpp"

namespace tovalin::engine {
namespace {

using namespace std::chrono_literals;

// TOVALIN_TEST_FAKES_DIR is a build-time define that names the directory holding the fake
// programs.
std::filesystem::path fake_ffmpeg() { return std::filesystem::path(TOVALIN_TEST_FAKES_DIR) / "runner-ffmpeg"; }

// In "slow" mode the fake keeps running until it is killed; the tests below see it as "running"
// until a SIGKILL status appears.
Command sleeper() { return Command{fake_ffmpeg(), {"slow"}, true, true}; }
// Exits with status 0 and writes an empty text to stderr, so it ends almost at once.
Command quick_exit() { return Command{fake_ffmpeg(), {"exit", "0", ""}, true, true}; }

// Once the registry has reaped a pid, it disappears from test::child_pids(); that is how these
// tests tell "reaped" apart from "exited but not yet waited for".
bool contains_pid(pid_t pid) {
  auto pids = test::child_pids();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

pid_t pid_of(const ManagedChild& c) { return c.child().process.id(); }

// Polls (under the child's lock, like the runner) until the child has exited.
ExitStatus wait_until_exited(const ManagedChild& c) {
  // The lock is dropped before each 2 ms sleep, so a caller such as terminate() can take it
  // between polls. A try_wait error records a test failure and returns a default ExitStatus rather
  // than looping forever.
  for (;;) {
    {
      std::lock_guard lock(c.child().mutex);
      auto st = c.child().process.try_wait();
      EXPECT_TRUE(st.ok());
      if (!st.ok()) return ExitStatus();
      if (*st) return **st;
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Turns the three outcomes of try_wait (error, exited, still running) into one string, so each
// test can compare them with a single EXPECT_EQ.
std::string status_text(const ManagedChild& c) {
  std::lock_guard lock(c.child().mutex);
  auto st = c.child().process.try_wait();
  if (!st) return "error: " + st.error().full_text();
  return *st ? (*st)->to_string() : "running";
}

class RegistryTest : public ::testing::Test {
 protected:
  // The check runs after every test, including those that fail early, so a leaked child is always
  // reported.
  void TearDown() override { EXPECT_TRUE(test::child_pids().empty()) << "a child process was left behind"; }
  ProcessRegistry registry;
};

// Shutdown is allowed on an empty registry and still sets the flag. The refused spawn must neither
// register an entry nor start a process.
TEST_F(RegistryTest, ShutdownBeforeAnySpawnRefusesLaterSpawns) {
  ASSERT_TRUE(registry.shutdown().ok());
  EXPECT_TRUE(registry.shutting_down());
  auto spawned = registry.spawn(sleeper());
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error().full_text(), "FFmpeg process registry is shutting down");
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_TRUE(test::child_pids().empty());
}

TEST_F(RegistryTest, ReleasingAnExitedChildUnregistersItWithoutASignal) {
  auto spawned = registry.spawn(quick_exit());
  ASSERT_TRUE(spawned.ok()) << spawned.error().full_text();
  {
    // The inner scope ends the ManagedChild's life at the closing brace, and that is what releases
    // its entry.
    ManagedChild child = std::move(spawned).value();
    EXPECT_TRUE(registry.contains(child));
    EXPECT_EQ(wait_until_exited(child).to_string(), "exit status: 0");
    // The child has already exited, so terminate sends no signal; the status it keeps is still the
    // exit, not a SIGKILL.
    ASSERT_TRUE(child.terminate().ok());
    EXPECT_EQ(status_text(child), "exit status: 0");
  }
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(RegistryTest, ReleasingARunningChildKillsAndReapsIt) {
  auto spawned = registry.spawn(sleeper());
  ASSERT_TRUE(spawned.ok()) << spawned.error().full_text();
  pid_t pid;
  {
    ManagedChild child = std::move(spawned).value();
    // The pid is copied out because the ManagedChild is gone once the scope ends.
    pid = pid_of(child);
    EXPECT_EQ(status_text(child), "running");
    EXPECT_TRUE(contains_pid(pid));
  }
  EXPECT_EQ(registry.size(), 0u);
  // Release reaped the killed child as well as unregistering it, so it is no longer listed as a
  // child.
  EXPECT_FALSE(contains_pid(pid));
}

TEST_F(RegistryTest, ChildrenRunInTheirOwnProcessGroup) {
  // Terminal signals for Tovalin's group must not reach FFmpeg directly.
  auto spawned = registry.spawn(sleeper());
  ASSERT_TRUE(spawned.ok()) << spawned.error().full_text();
  ManagedChild child = std::move(spawned).value();
  // A child whose group id equals its own pid leads its own process group. The next check shows
  // that this group is not the test's group.
  EXPECT_EQ(::getpgid(pid_of(child)), pid_of(child));
  EXPECT_NE(::getpgid(pid_of(child)), ::getpgrp());
}

TEST_F(RegistryTest, TerminateKillsOnlyOnceAndAnswersTheSameStatus) {
  auto spawned = registry.spawn(sleeper());
  ASSERT_TRUE(spawned.ok());
  ManagedChild child = std::move(spawned).value();
  // The first terminate kills and reaps the child. The second one finds the stored status and
  // answers with the same text, without sending another signal.
  ASSERT_TRUE(child.terminate().ok());
  EXPECT_EQ(status_text(child), "signal: 9 (SIGKILL)");
  ASSERT_TRUE(child.terminate().ok());
  EXPECT_EQ(status_text(child), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(registry.contains(child));  // removed only on release
}

TEST_F(RegistryTest, ShutdownKillsRunningChildrenAndKeepsEveryEntry) {
  std::vector<ManagedChild> children;
  for (const auto& cmd : {quick_exit(), sleeper(), sleeper()}) {
    auto spawned = registry.spawn(cmd);
    ASSERT_TRUE(spawned.ok()) << spawned.error().full_text();
    children.push_back(std::move(spawned).value());
  }
  // The first is gone (exited, not yet reaped); the other two run.
  ASSERT_TRUE(test::wait_process_ended(pid_of(children[0]), 10s));

  ASSERT_TRUE(registry.shutdown().ok());
  // Shutdown leaves all three entries in place; only a release removes an entry.
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_EQ(status_text(children[0]), "exit status: 0");
  EXPECT_EQ(status_text(children[1]), "signal: 9 (SIGKILL)");
  EXPECT_EQ(status_text(children[2]), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(test::child_pids().empty());

  auto refused = registry.spawn(sleeper());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "FFmpeg process registry is shutting down");

  // Each release now finds its exit status known and removes its entry.
  for (std::size_t left = 3; left > 0; --left) {
    EXPECT_EQ(registry.size(), left);
    children.pop_back();
  }
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(RegistryTest, ShutdownTriesEveryChildAndReportsTheLastFailure) {
  std::vector<ManagedChild> children;
  for (int i = 0; i < 3; ++i) {
    auto spawned = registry.spawn(sleeper());
    ASSERT_TRUE(spawned.ok());
    children.push_back(std::move(spawned).value());
  }
  // Reap the first and last behind the registry's back: asking about them
  // then fails, like a failing system call would.
  for (int i : {0, 2}) {
    // Once the test has reaped the child itself, the registry's later try_wait on that pid fails
    // with the system's "no child processes" error.
    const pid_t pid = pid_of(children[i]);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  }
  auto shutdown = registry.shutdown();
  ASSERT_FALSE(shutdown.ok());
  // Children 0 and 2 both fail. Shutdown keeps going past the first failure and returns an error
  // instead of stopping at it.
  EXPECT_EQ(shutdown.error().full_text(), "No child processes (os error 10)");
  // The middle one was still killed and reaped.
  EXPECT_EQ(status_text(children[1]), "signal: 9 (SIGKILL)");

  // A release whose termination fails leaves the entry for a later retry.
  children.pop_back();
  // Child 2 cannot be terminated, so its release keeps the entry. Erasing child 1, whose SIGKILL
  // status is known, then removes exactly one entry.
  EXPECT_EQ(registry.size(), 3u);
  children.erase(children.begin() + 1);
  EXPECT_EQ(registry.size(), 2u);
  // Child 0 also fails to terminate, so two entries stay registered even after every ManagedChild
  // is gone.
  children.clear();
  EXPECT_EQ(registry.size(), 2u);
}

TEST_F(RegistryTest, CopiesShareOneRegistry) {
  // A copied ProcessRegistry shares its state with the original: a spawn through the copy is
  // visible in the original, and the original's shutdown is visible through the copy.
  ProcessRegistry copy = registry;
  auto spawned = copy.spawn(sleeper());
  ASSERT_TRUE(spawned.ok());
  ManagedChild child = std::move(spawned).value();
  EXPECT_TRUE(registry.contains(child));
  ASSERT_TRUE(registry.shutdown().ok());
  EXPECT_TRUE(copy.shutting_down());
  EXPECT_EQ(status_text(child), "signal: 9 (SIGKILL)");
}

TEST_F(RegistryTest, SpawnFailuresAreTheOperatingSystemErrors) {
  // A launch failure carries the OS text with its errno appended as "(os error N)"; here N is 2
  // for the missing file.
  auto missing = registry.spawn(Command{"/nonexistent/ffmpeg", {}, true, true});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");
  // An argument with an embedded NUL is refused with its own message, and no entry is registered.
  auto nul = registry.spawn(Command{fake_ffmpeg(), {std::string("a\0b", 3)}, true, true});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().full_text(), "nul byte found in provided data");
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(RegistryTest, ChildrenGetOnlyTheirPipesAndNullInput) {
  // Descriptors of ours, even ones without close-on-exec, stay out of the child.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  int leaky_pipe[2];
  ASSERT_EQ(pipe(leaky_pipe), 0);

  auto spawned = registry.spawn(sleeper());
  ASSERT_TRUE(spawned.ok());
  ManagedChild child = std::move(spawned).value();
  // Wait for the fake to become `sleep`.
  std::string out;
  {
    // Reads stdout until the first line feed. The fake writes that line once it is in place, so
    // /proc then shows its final descriptors. The UniqueFd closes the pipe when this scope ends.
    std::lock_guard lock(child.child().mutex);
    UniqueFd fd = child.child().process.take_stdout();
    char buf[64];
    ssize_t n;
    while (out.find('\n') == std::string::npos && (n = read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, n);
  }
  EXPECT_EQ(out, "out_time_us=1000000\n");
  const auto fd_dir = std::filesystem::path("/proc") / std::to_string(pid_of(child)) / "fd";
  std::vector<std::string> fds;
  // Re-reads the child's fd directory every 5 ms, up to 200 times (about one second), until the
  // listing has between one and three entries.
  for (int i = 0; i < 200 && (fds.empty() || fds.size() > 3); ++i) {
    fds.clear();
    for (const auto& e : std::filesystem::directory_iterator(fd_dir)) fds.push_back(e.path().filename());
    std::sort(fds.begin(), fds.end());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  // Standard input is /dev/null, while stdout and stderr are pipes back to the parent.
  EXPECT_EQ(std::filesystem::read_symlink(fd_dir / "0"), "/dev/null");
  EXPECT_TRUE(std::filesystem::read_symlink(fd_dir / "1").string().starts_with("pipe:"));
  EXPECT_TRUE(std::filesystem::read_symlink(fd_dir / "2").string().starts_with("pipe:"));
  close(leaky);
  close(leaky_pipe[0]);
  close(leaky_pipe[1]);
}

TEST_F(RegistryTest, AChildOutlivesTheThreadThatAskedForIt) {
  // The parent-death signal must not fire when a worker thread ends.
  std::optional<ManagedChild> child;
  // The spawning thread is joined before the checks, so it has already ended when the child is
  // inspected.
  std::thread([&] {
    auto spawned = registry.spawn(sleeper());
    if (spawned.ok()) child.emplace(std::move(spawned).value());
  }).join();
  ASSERT_TRUE(child.has_value());
  // 100 ms gives any signal tied to the thread's end time to arrive before the status is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status_text(*child), "running");
}

// Four threads each try five spawns, alternating quick_exit (even i) and sleeper (odd i). The
// shutdown after 30 ms lands while some spawns are still being attempted.
TEST_F(RegistryTest, SpawnsRacingAShutdownAreKilledOrRefused) {
  constexpr int kThreads = 4;
  std::atomic<int> started{0}, refused{0};
  std::vector<std::vector<ManagedChild>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto spawned = registry.spawn(i % 2 ? sleeper() : quick_exit());
        if (spawned.ok()) {
          ++started;
          held[t].push_back(std::move(spawned).value());
        } else {
          EXPECT_EQ(spawned.error().full_text(), "FFmpeg process registry is shutting down");
          ++refused;
        }
      }
    });
  }
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(registry.shutdown().ok());
  for (auto& th : threads) th.join();
  // Every one of the 4 × 5 = 20 attempts either started a child or was refused; none is lost or
  // fails in another way.
  EXPECT_EQ(started + refused, kThreads * 5);
  // Everything that started was either killed by the shutdown or had exited.
  for (auto& list : held)
    for (auto& c : list) EXPECT_NE(status_text(c), "running");
  // Clearing every held child must empty the registry, because after shutdown each child's status
  // is known.
  held.clear();
  EXPECT_EQ(registry.size(), 0u);
}

// The raw values follow the waitpid status layout: an exit code sits in bits 8–15, a signal in the
// low seven bits, and 0x80 marks a core dump. For example, 3 << 8 = 768 formats as "exit status:
// 3", and 11 | 0x80 = 139 formats as SIGSEGV with "(core dumped)".
TEST(RegistryExitStatusTest, FormatsExitsAndSignals) {
  struct Case {
    int raw;
    std::string text;
  } cases[] = {
      {0, "exit status: 0"},
      {3 << 8, "exit status: 3"},
      {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGRTMIN + 2, "signal: " + std::to_string(SIGRTMIN + 2)},
  };
  // A signal with no name, such as SIGRTMIN + 2, is printed as a bare number. Only a raw value of
  // 0 counts as success.
  for (const auto& c : cases) {
    const ExitStatus status = ExitStatus::from_wait_status(c.raw);
    EXPECT_EQ(status.to_string(), c.text);
    EXPECT_EQ(status.success(), c.raw == 0);
  }
}

}  // namespace
}  // namespace tovalin::engine
