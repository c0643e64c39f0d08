/*
 * Runs real child processes through run_captured, mostly via /bin/sh -c, and checks what the child
 * sees and what comes back. It covers the text of the exit status, stdout and stderr kept apart
 * byte for byte, and arguments passed without shell parsing. It also checks that stdin is
 * /dev/null, no extra descriptors are inherited, the signal mask is empty, and a program that
 * cannot start gives an OS error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "engine/process/spawn.hpp"

namespace tovalin::engine {
namespace {

// When the spawn itself fails, this fails the calling test but still returns an empty CapturedRun,
// so the caller's checks run and report mismatches instead of reading a missing value.
CapturedRun sh(const std::string& script) {
  auto run = run_captured("/bin/sh", {"-c", script});
  EXPECT_TRUE(run.ok()) << run.error().full_text();
  return run.ok() ? *run : CapturedRun{};
}

TEST(ExitStatusText, ExitCodeOrSignal) {
  EXPECT_EQ(sh("exit 0").status.to_string(), "exit status: 0");
  EXPECT_TRUE(sh("exit 0").status.success());
  EXPECT_EQ(sh("exit 3").status.to_string(), "exit status: 3");
  EXPECT_FALSE(sh("exit 3").status.success());
  // $$ is the shell's own pid, so the shell kills itself and the status reports the signal instead
  // of an exit code.
  EXPECT_EQ(sh("kill -TERM $$").status.to_string(), "signal: 15 (SIGTERM)");
  EXPECT_FALSE(sh("kill -KILL $$").status.success());
}

TEST(RunCaptured, SeparatesStreamsAndKeepsBytes) {
  auto run = sh("printf 'out\\0put'; printf 'err' >&2");
  EXPECT_EQ(run.out, std::string("out\0put", 7));
  EXPECT_EQ(run.err, "err");
}

TEST(RunCaptured, ArgumentsAreNotInterpretedByAShell) {
  auto run = run_captured("/bin/echo", {"$HOME", "a b", ";", "|x"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "$HOME a b ; |x\n");
}

TEST(RunCaptured, ChildGetsEmptyStdinAndNoStrayDescriptors) {
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // Deliberately without close-on-exec, at a known number.
  int stray = ::fcntl(opened, F_DUPFD, 57);
  ::close(opened);
  ASSERT_EQ(stray, 57);
  // readlink shows what fd 0 points to, and $$ names the shell's own descriptor table, where 57
  // must be absent even though the parent left it inheritable.
  auto run = sh("readlink /proc/self/fd/0; if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo closed; fi");
  ::close(stray);
  EXPECT_EQ(run.out, "/dev/null\nclosed\n");
}

TEST(RunCaptured, ChildStartsWithNoBlockedSignals) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto run = sh("grep SigBlk /proc/self/status");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(run.out, "SigBlk:\t0000000000000000\n");
}

TEST(SpawnPiped, MissingProgramIsAnOsError) {
  auto run = run_captured("/nonexistent/program", {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().full_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovalin::engine
