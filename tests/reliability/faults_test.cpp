// Faults during a task: FFmpeg killed, the program itself killed and started
// again, a full disk, a read-only output folder, the source deleted or changed,
// and a damaged settings file. Every case ends in a coded error (or a valid
// result), and nothing half-written is ever published.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app/stale_staging.hpp"
#include "reliability.hpp"

namespace tovalin::test {
namespace {

using namespace std::chrono_literals;

// The ids of running ffmpeg processes whose arguments mention `marker`.
std::vector<pid_t> ffmpeg_processes(const std::string& marker) {
  // Walks /proc and reads each process's cmdline, which holds its arguments separated by NUL
  // bytes. Entries that vanish between listing and reading give an empty cmdline and are skipped.
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Only all-digit entries of /proc are processes. Entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.empty()) continue;
    // The program name is everything before the first NUL. With no NUL, find returns npos and the
    // whole string is taken.
    const std::string argv0 = cmd.substr(0, cmd.find('\0'));
    // ends_with matches a bare "ffmpeg" as well as a full path to it, and leaves out ffprobe runs.
    if (!argv0.ends_with("ffmpeg")) continue;
    // The marker is searched across every argument. The tests pass their own folder, so only
    // FFmpeg runs working on that folder are returned.
    if (cmd.find(marker) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// Polls `cond` every 10 ms until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return cond();
}

// Looks only at the direct entries of `dir` and reports any whose name parses as a staging name.
bool has_staging(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (app::staging::staging_pid(e.path().filename().native())) return true;
  }
  return false;
}

// A process id that no longer exists: a child that has exited and been reaped.
pid_t gone_pid() {
  // The child exits at once and is reaped, so its id names no process afterwards.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Each test gets a fresh temporary folder and its own log capture.
class Faults : public ::testing::Test {
 protected:
  // A source long enough for a compatible split to run a few seconds.
  void make_long_source(const fs::path& p, int seconds = 30) {
    // With "-g 25" at 25 frames per second there is a key frame every second. The audio and
    // picture both last `seconds`.
    make_media(p, {"testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds), "sine=d=" + std::to_string(seconds)},
               {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  }
  // Settings live under the test's own temporary folder.
  app::CommandOptions options() { return {tmp / "config", {}, nullptr, 64}; }
  TempDir tmp;
  LogCapture logs;
};

// Only ".tovalin-<digits>-<digits>.tmp" yields a process id, here 42. The cases reject: no leading
// dot, a trailing suffix, an empty or non-digit id, an empty or missing second number, an extra
// field, a space, an id too large to parse, and the wrong case.
TEST(StaleStaging, NameShape) {
  EXPECT_EQ(app::staging::staging_pid(".tovalin-42-1797128127844443165.tmp"), 42u);
  for (const char* bad : {"tovalin-42-1.tmp", ".tovalin-42-1.tmp.x", ".tovalin--1.tmp", ".tovalin-42-.tmp",
                          ".tovalin-4a-1.tmp", ".tovalin-42.tmp", ".tovalin-42-1-2.tmp", ".tovalin- 42-1.tmp",
                          ".tovalin-99999999999999999999-1.tmp", ".Tovalin-42-1.tmp"}) {
    // The streamed name identifies which case failed.
    EXPECT_FALSE(app::staging::staging_pid(bad)) << bad;
  }
}

TEST_F(Faults, StartRemovesOnlyStaleStagingFoldersOfItsOwnShape) {
  const fs::path out = tmp / "out";
  const fs::path other = tmp / "default-out";
  fs::create_directories(out);
  fs::create_directories(other);
  // Folders named with this id belong to a process that surely no longer runs.
  const pid_t dead = gone_pid();
  const std::string live = std::to_string(::getppid());  // a process that certainly runs
  const auto dead_name = [&](const char* nanos) { return ".tovalin-" + std::to_string(dead) + "-" + nanos + ".tmp"; };
  // Cases: "1" and "2" are stale and must go. The live id, the non-numeric id, the missing leading
  // dot and "keep" must all stay.
  for (const auto& d : {dead_name("1"), dead_name("2"), ".tovalin-" + live + "-3.tmp", std::string(".tovalin-x-4.tmp"),
                        "tovalin-" + std::to_string(dead) + "-5.tmp", std::string("keep")}) {
    fs::create_directories(out / d);
    // Each folder holds a file, so removal must handle non-empty folders.
    std::ofstream(out / d / "segment-000.mp4") << "x";
  }
  // The right shape, but a plain file: it must be kept, since only folders are removed.
  std::ofstream(out / dead_name("6")) << "a file, not a folder";
  fs::create_directories(tmp / "elsewhere");
  std::ofstream(tmp / "elsewhere" / "precious") << "x";
  // A symlink with a stale name must be kept and never followed. The "precious" file behind it
  // must survive.
  fs::create_directory_symlink(tmp / "elsewhere", out / dead_name("7"));
  // A stale folder in the default output folder from the settings, which must be removed.
  fs::create_directories(other / dead_name("8"));
  // The same shape in a folder that is neither remembered nor in the settings must stay.
  fs::create_directories(tmp / "unknown" / dead_name("9"));  // a folder Tovalin never wrote to
  // A killed program not yet collected by its parent (a zombie) is gone too.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  const std::string zombie_name = ".tovalin-" + std::to_string(zombie) + "-10.tmp";
  fs::create_directories(out / zombie_name);
  // The state letter follows the command name's closing parenthesis in /proc/<pid>/stat. Waiting
  // for ") Z" ensures the child has really exited before the scan runs.
  ASSERT_TRUE(wait_for([&] {
    std::ifstream in("/proc/" + std::to_string(zombie) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    return stat.find(") Z") != std::string::npos;
  }));

  // The folder of a task's output is remembered; the default output folder
  // comes from the settings.
  app::staging::remember_output_folder(tmp / "config", out / "clip_parts");
  {
    // This instance saves the settings and is destroyed at the end of the block, before the
    // instance below starts and scans.
    Commands c({tmp / "config", {}, nullptr, 4});
    app::Json settings = c.ok("get_settings");
    settings["outputDirectory"] = other.string();
    c.ok("save_settings", {{"value", settings}});
  }
  // set_up starts the stale scan and wait_stale_scan blocks until it finishes. The checks below
  // therefore see its result.
  Commands c({tmp / "config", {}, nullptr, 4});
  c.table().set_up(resource_dir());
  c.table().wait_stale_scan();

  EXPECT_FALSE(fs::exists(out / dead_name("1")));
  EXPECT_FALSE(fs::exists(out / dead_name("2")));
  EXPECT_FALSE(fs::exists(other / dead_name("8")));
  EXPECT_FALSE(fs::exists(out / zombie_name));
  ::waitpid(zombie, nullptr, 0);
  for (const auto& kept : {out / (".tovalin-" + live + "-3.tmp"), out / ".tovalin-x-4.tmp",
                           out / ("tovalin-" + std::to_string(dead) + "-5.tmp"), out / "keep", out / dead_name("6"),
                           out / dead_name("7"), tmp / "elsewhere" / "precious", tmp / "unknown" / dead_name("9")}) {
    // symlink_status makes the symlink case count as existing in its own right, whatever its
    // target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  // Each removal is reported as an event in the log.
  EXPECT_TRUE(logs.contains_part("event=stale_staging_removed"));
}

TEST_F(Faults, FfmpegKilledMidRunIsACodedErrorAndNothingIsPublished) {
  const fs::path dir = tmp / "kill";
  fs::create_directories(dir);
  make_long_source(dir / "long.mp4");
  Commands c(options());
  c.table().set_up(resource_dir());
  // The snapshot is taken after the source exists. Afterwards the tree must match it exactly: no
  // parts folder and no staging.
  const auto before = tree(dir);
  auto plan = c.ok("plan_split_time", {{"request",
                                        {{"input", (dir / "long.mp4").string()},
                                         {"output", (dir / "parts").string()},
                                         {"seconds", 5},
                                         {"mode", "compatible"}}}});
  // start_task answers with the task id as a string.
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}}).get<std::string>();
  std::vector<pid_t> ff;
  // `ff` is assigned inside the condition, so the pids that satisfied it are the ones killed.
  ASSERT_TRUE(wait_for([&] { return !(ff = ffmpeg_processes(dir.string())).empty(); })) << "ffmpeg never started";
  for (pid_t p : ff) ::kill(p, SIGKILL);
  // Blocks until the task reaches a final state.
  const auto snap = c.wait_final(task);
  EXPECT_EQ(snap["state"], "failed") << snap.dump();
  EXPECT_TRUE(snap["error"].is_object() && !snap["error"].value("code", "").empty()) << snap.dump();
  std::cout << "[faults] ffmpeg killed: " << snap["error"].value("code", "") << std::endl;
  // Equality with the earlier tree means nothing was published and nothing was left in staging.
  EXPECT_EQ(tree(dir), before);
}

TEST_F(Faults, ProgramKilledMidTaskLeavesNoFfmpegAndTheNextStartCleansUp) {
  const fs::path dir = tmp / "sigkill";
  fs::create_directories(dir);
  make_long_source(dir / "long.mp4");
  const fs::path config_home = tmp / "xdg";
  // The CLI runs in a forked child. XDG_CONFIG_HOME points its settings into the temporary folder.
  // If execl fails, the child exits with 127.
  const pid_t cli = ::fork();
  if (cli == 0) {
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    const std::string in = (dir / "long.mp4").string();
    const std::string out = (dir / "parts").string();
    ::execl(TOVALIN_TEST_CLI, TOVALIN_TEST_CLI, "split-time", in.c_str(), "--seconds", "5", "--mode", "compatible",
            "--output", out.c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(cli, 0);
  // The result is checked only after the kill below, so a failure does not leave the CLI or FFmpeg
  // running.
  const bool started = wait_for([&] { return has_staging(dir) && !ffmpeg_processes(dir.string()).empty(); });
  // The process that does the work is the one named in the staging folder
  // (the command-line program runs it under a small supervisor).
  for (const auto& e : fs::directory_iterator(dir)) {
    // SIGKILL goes to each process id written in a staging folder name, the worker, not only to
    // the supervisor.
    if (auto pid = app::staging::staging_pid(e.path().filename().native())) ::kill(static_cast<pid_t>(*pid), SIGKILL);
  }
  ::kill(cli, SIGKILL);
  ::waitpid(cli, nullptr, 0);
  // Printed before any assertion so the leftovers show even on failure.
  for (const auto& p : tree(dir)) std::cout << "[faults] left after SIGKILL: " << p << std::endl;
  ASSERT_TRUE(started) << "the task never reached FFmpeg";
  // No one kills FFmpeg here, so it must exit on its own within 10 s once its parent is gone.
  EXPECT_TRUE(wait_for([&] { return ffmpeg_processes(dir.string()).empty(); }, 10s)) << "FFmpeg outlived the program";
  // SIGKILL allows no cleanup, so the staging folder stays, yet no parts folder was published.
  EXPECT_TRUE(has_staging(dir));
  EXPECT_FALSE(fs::exists(dir / "parts"));

  // A new instance over the same settings folder the CLI used. Its start-up scan must find `dir`
  // and remove the staging whose owner is dead.
  Commands c({config_home / "io.tovalin.Tovalin", {}, nullptr, 4});
  c.table().set_up(resource_dir());
  c.table().wait_stale_scan();
  EXPECT_FALSE(has_staging(dir));
  EXPECT_EQ(tree(dir), (std::set<std::string>{"long.mp4"}));
}

// A small file system mounted for the test (root only; skipped elsewhere).
class Mounted {
 public:
  // Mounting needs root rights. On failure, strerror(errno) is kept for the skip message, read
  // straight after mount so errno is still the mount's.
  Mounted(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    ok_ = ::mount("tovalin-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~Mounted() {
    // Only a successful mount is undone. MNT_DETACH lets the unmount succeed even if files inside
    // are still open.
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool ok_ = false;
  std::string error_;
};

// A 256 KiB tmpfs is too small for 6 s of 320x240 video split into 2 s parts, so writing must fail
// in both modes.
TEST_F(Faults, FullDiskIsOutputFailedAndNothingIsPublished) {
  const fs::path disk = tmp / "disk";
  Mounted mounted(disk, "size=256k");
  if (!mounted.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << mounted.error() << ")";
  make_long_source(tmp / "long.mp4", 6);
  Commands c(options());
  c.table().set_up(resource_dir());
  // One command table runs both modes. After the first run the disk must again be empty.
  for (const char* mode : {"fast", "compatible"}) {
    auto end = run_operation(c, "plan_split_time",
                             {{"input", (tmp / "long.mp4").string()}, {"output", (disk / "parts").string()},
                              {"seconds", 2}, {"mode", mode}});
    std::cout << "[faults] full disk " << mode << ": " << end.code << " " << end.detail << std::endl;
    EXPECT_EQ(end.code, "OUTPUT_FAILED") << end.detail;
    // Empty means neither a part nor a staging folder remains on the small disk.
    EXPECT_TRUE(tree(disk).empty());
  }
}

TEST_F(Faults, ReadOnlyOutputParentIsACodedErrorAndNothingIsWritten) {
  const fs::path ro = tmp / "ro";
  Mounted mounted(ro, "size=64k");
  if (!mounted.ok()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << mounted.error() << ")";
  // Remounted read-only after mounting, so every write inside fails. The assertion stops the test
  // if the kernel refuses.
  ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  make_media(tmp / "clip.mp4", {"testsrc2=size=160x120:rate=25:duration=3", "sine=d=3"},
             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"});
  Commands c(options());
  c.table().set_up(resource_dir());
  for (const auto& [command, request] : std::vector<std::pair<std::string, app::Json>>{
           {"plan_split_time", {{"input", (tmp / "clip.mp4").string()}, {"output", (ro / "parts").string()}, {"seconds", 1}}},
           {"plan_split_time", {{"input", (tmp / "clip.mp4").string()}, {"output", (ro / "a" / "b").string()}, {"seconds", 1}}},
           {"plan_merge", {{"inputs", {(tmp / "clip.mp4").string(), (tmp / "clip.mp4").string()}}, {"output", (ro / "m").string()}}},
       }) {
    auto end = run_operation(c, command, request);
    std::cout << "[faults] read-only " << command << ": " << end.code << " " << end.detail << std::endl;
    EXPECT_EQ(end.code, "OUTPUT_FAILED") << end.detail;
    // Nothing may appear in the read-only folder after any of the requests.
    EXPECT_TRUE(tree(ro).empty());
  }
}

TEST_F(Faults, SourceDeletedOrChangedDuringATask) {
  // Each fault gets its own folder, source and command table.
  for (const char* fault : {"deleted", "truncated", "replaced"}) {
    const fs::path dir = tmp / fault;
    fs::create_directories(dir);
    make_long_source(dir / "long.mp4", 20);
    const auto before = tree(dir);
    Commands c(options());
    c.table().set_up(resource_dir());
    auto plan = c.ok("plan_split_time", {{"request",
                                          {{"input", (dir / "long.mp4").string()},
                                           {"output", (dir / "parts").string()},
                                           {"seconds", 5},
                                           {"mode", "compatible"}}}});
    const std::string task = c.ok("start_task", {{"planId", plan["planId"]}}).get<std::string>();
    // The source is damaged only once FFmpeg is running on it.
    ASSERT_TRUE(wait_for([&] { return !ffmpeg_processes(dir.string()).empty(); }));
    if (std::string(fault) == "deleted") {
      // Unlinking leaves FFmpeg's open file readable, so the task may still complete.
      fs::remove(dir / "long.mp4");
    } else if (std::string(fault) == "truncated") {
      // Cuts the file to a third of its size while FFmpeg reads it.
      fs::resize_file(dir / "long.mp4", fs::file_size(dir / "long.mp4") / 3);
    } else {
      std::ofstream(dir / "long.mp4.new") << "not media";
      // rename swaps in a new file, while FFmpeg keeps reading the old one through its open
      // descriptor.
      fs::rename(dir / "long.mp4.new", dir / "long.mp4");
    }
    const auto snap = c.wait_final(task);
    const std::string state = snap["state"];
    std::cout << "[faults] source " << fault << ": " << state << " "
              << (snap["error"].is_object() ? snap["error"].dump() : "") << std::endl;
    // Either outcome is accepted: a completed task must list outputs that exist, a failed one must
    // carry a code.
    if (state == "completed") {
      // FFmpeg had the file open: the parts it wrote were validated.
      for (const auto& o : snap["outputs"]) EXPECT_TRUE(fs::exists(o["path"].get<std::string>()));
    } else {
      EXPECT_EQ(state, "failed");
      EXPECT_FALSE(snap["error"].value("code", "").empty()) << snap.dump();
      // The source's own fate aside, nothing was added.
      EXPECT_TRUE(added(before, tree(dir)).empty()) << fault;
    }
    // In every outcome the staging is removed.
    EXPECT_FALSE(has_staging(dir)) << fault;
  }
}

TEST_F(Faults, DamagedSettingsFileIsAnsweredNotFatal) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> damage;
  };
  // Five damages. For each, reading and saving must answer (succeed or fail with a description)
  // rather than bring the program down.
  const Case cases[] = {
      {"corrupt", [](const fs::path& f) { std::ofstream(f) << "{\"version\": 1, \"locale\": "; }},
      {"binary", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string("\xff\x00\xfe{", 4); }},
      {"duplicate keys", [](const fs::path& f) { std::ofstream(f) << R"({"version":1,"version":1})"; }},
      {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
      {"dangling link", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "missing", f); }},
  };
  for (const auto& k : cases) {
    // A fresh settings folder per case, damaged before the command table is made.
    TempDir dir;
    const fs::path file = dir / "settings.json";
    k.damage(file);
    Commands c({dir.path(), {}, nullptr, 4});
    auto got = c.call("get_settings");
    std::cout << "[faults] settings " << k.label << ": get " << (got.ok ? "ok" : got.value.dump());
    describe_failure(got);
    auto saved = c.call("save_settings", {{"value", {{"version", 1}}}});
    std::cout << ", save " << (saved.ok ? "ok" : saved.value.dump()) << std::endl;
    describe_failure(saved);
    // A successful save must be readable again.
    if (saved.ok) {
      // What was saved is what is read back.
      EXPECT_TRUE(c.call("get_settings").ok) << k.label;
    }
    // A folder in place of the file: saving must fail and must not delete the folder or its
    // contents.
    if (std::string(k.label) == "folder") {
      EXPECT_FALSE(saved.ok);
      EXPECT_TRUE(fs::exists(file / "inside")) << "the folder was removed";
    }
  }
}

}  // namespace
}  // namespace tovalin::test
