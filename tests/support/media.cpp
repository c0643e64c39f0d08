/*
 * Shared test helpers, built on a static object that points XDG config and state folders at a
 * per-process temporary root before tests run. Around it sit a self-deleting scratch folder, a
 * shell-free program runner that captures stdout and stderr together through one pipe, and ffmpeg
 * wrappers that build lavfi fixtures. make_video and make_audio only assemble arguments for
 * make_media, which runs ffmpeg through run_program and fails the current test on a nonzero
 * status.
 */
#include "tests/support/media.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <random>

extern char** environ;

namespace tovalin::test {
namespace fs = std::filesystem;

namespace {

// Every test process gets its own configuration and state folders, so no
// suite reads or writes the real user's settings, logs or remembered output
// folders. Programs the tests start inherit them.
struct IsolatedUserFolders {
  fs::path root;
  // Records the creating pid so that only that process deletes the folders.
  pid_t owner = ::getpid();
  IsolatedUserFolders() {
    // The pid in the name keeps parallel test processes from sharing one root.
    root = fs::temp_directory_path() / ("tovalin-test-home-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(root / "config", ec);
    fs::create_directories(root / "state", ec);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  }
  ~IsolatedUserFolders() {
    if (::getpid() != owner) return;  // a forked child leaving through exit()
    std::error_code ec;
    fs::remove_all(root, ec);
  }
} isolated_user_folders;

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false for a name that already exists, so the loop retries with
  // another random number until it makes a new folder.
  for (;;) {
    auto p = fs::temp_directory_path() / ("tovalin-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders made by tests removable again.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

int run_program(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed, or read would never return 0 after the child exits.
  close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = read(pipefd[0], buf.data(), buf.size())) > 0) out.append(buf.data(), n);
  }
  close(pipefd[0]);
  if (output) *output = out;
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137. A failed spawn
  // returns -1 earlier.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void make_media(const fs::path& out, const std::vector<std::string>& lavfi_inputs,
                const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  for (const auto& in : lavfi_inputs) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", in});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  std::string log;
  int rc = run_program(argv, &log);
  // ASSERT_EQ returns from this void function and records a fatal failure that callers can check.
  ASSERT_EQ(rc, 0) << "fixture generation failed for " << out << ": " << log;
}

void make_video(const fs::path& out, double seconds, int width, int height, int fps, bool with_audio) {
  std::string d = std::to_string(seconds);
  std::vector<std::string> inputs = {"testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                     ":rate=" + std::to_string(fps) + ":duration=" + d};
  std::vector<std::string> extra = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                    "-g", std::to_string(fps)};
  if (with_audio) {
    inputs.push_back("sine=frequency=440:sample_rate=48000:duration=" + d);
    extra.insert(extra.end(), {"-c:a", "aac", "-b:a", "64k", "-ac", "2"});
  }
  make_media(out, inputs, extra);
}

void make_audio(const fs::path& out, double seconds) {
  std::string d = std::to_string(seconds);
  // With no encoding arguments, ffmpeg chooses the codec from the extension of out.
  make_media(out, {"sine=frequency=440:sample_rate=44100:duration=" + d}, {});
}

fs::path resource_dir() { return TOVALIN_TEST_RESOURCE_DIR; }
fs::path system_ffmpeg() { return "/usr/bin/ffmpeg"; }
fs::path system_ffprobe() { return "/usr/bin/ffprobe"; }

}  // namespace tovalin::test
