// The real tovalin-cli program: splits, a merge, refusals with their codes
// and English texts, exit statuses, JSON lines, and cancellation by signal.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/media.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tovalin::test::TempDir;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One run of the program with its own standard output and error, in its own
// process group when asked (as a shell starts a foreground job).
class Program {
 public:
  Program(const TempDir& dir, std::vector<std::string> args, bool own_group = false) {
    static int counter = 0;
    const int n = counter++;
    out_path_ = dir / ("stdout-" + std::to_string(n));
    err_path_ = dir / ("stderr-" + std::to_string(n));
    args.insert(args.begin(), TOVALIN_CLI_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (own_group) ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (own_group) ::setpgid(pid_, pid_);
  }

  pid_t pid() const { return pid_; }

  // The exit status (128 + signal when killed), or -1 after a minute.
  int wait() {
    for (int i = 0; i < 6000; ++i) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    return -1;
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  fs::path out_path_, err_path_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const TempDir& dir, const std::vector<std::string>& args) {
  Program p(dir, args);
  int status = p.wait();
  return {status, p.out(), p.err()};
}

// Processes whose command line mentions `needle` (FFmpeg runs on our files).
std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos && cmdline.find("ffmpeg") != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir();
    tovalin::test::make_video(*shared_ / "clip.mp4", 6);
    // Large enough for a size split above the size split's 512 KiB safety margin.
    tovalin::test::make_video(*shared_ / "wide.mp4", 10, 640, 360);
    tovalin::test::make_audio(*shared_ / "tone1.m4a", 2);
    tovalin::test::make_audio(*shared_ / "tone2.m4a", 3);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  // A private copy, so that default outputs land in this test's own folder.
  fs::path copy(const std::string& name) {
    fs::copy_file(*shared_ / name, dir_ / name);
    return dir_ / name;
  }

  static TempDir* shared_;
  TempDir dir_;
};
TempDir* ProgramTest::shared_ = nullptr;

TEST_F(ProgramTest, SplitTimePublishesThePartsBesideTheInput) {
  fs::path clip = copy("clip.mp4");
  auto r = run(dir_, {"split-time", clip.string(), "--seconds", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path parts = dir_ / "clip_parts";
  ASSERT_TRUE(fs::is_directory(parts)) << r.err;
  auto published = names_in(parts);
  EXPECT_GE(published.size(), 3u);
  // Standard output lists exactly the published files; nothing else (the
  // engine's own summary line stays out of it).
  auto listed = lines_of(r.out);
  ASSERT_EQ(listed.size(), published.size()) << r.out;
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], (parts / published[i]).string());
  EXPECT_NE(r.err.find("Done in"), std::string::npos) << r.err;
  // Not a terminal: no progress line.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);

  // The default name is taken now: the next split gets the numbered one.
  auto again = run(dir_, {"split-time", clip.string(), "--seconds", "3", "--quiet"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "clip_parts_001"));
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
}

TEST_F(ProgramTest, JsonPrintsThePlanAndTheFinalSnapshot) {
  fs::path clip = copy("wide.mp4");
  const fs::path out = dir_ / "sized";
  // Half the file, as a plain byte count.
  const auto limit = fs::file_size(clip) / 2;
  auto r = run(dir_, {"split-size", clip.string(), "--max-bytes", std::to_string(limit), "-o", out.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
  json plan = json::parse(lines[0]);
  json snapshot = json::parse(lines[1]);
  EXPECT_EQ(plan["kind"], "splitSize");
  EXPECT_EQ(plan["maxBytes"], limit);
  EXPECT_EQ(plan["output"], out.string());
  EXPECT_EQ(plan["taskId"], nullptr);
  EXPECT_EQ(snapshot["taskId"].get<std::string>().rfind("task-", 0), 0u);
  EXPECT_EQ(snapshot["kind"], "splitSize");
  EXPECT_EQ(snapshot["state"], "completed");
  EXPECT_EQ(snapshot["progress"], 1.0);
  ASSERT_GE(snapshot["outputs"].size(), 2u);
  for (const auto& f : snapshot["outputs"]) {
    const fs::path path = f["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), out);
    EXPECT_EQ(fs::file_size(path), f["sizeBytes"].get<std::uint64_t>());
    EXPECT_LE(f["sizeBytes"].get<std::uint64_t>(), limit);
  }
  // What the checks measured: one entry per output, in name order, each
  // within the limit; the attempt that fitted.
  const json& validation = snapshot["validation"];
  EXPECT_GE(validation["attempts"].get<int>(), 1);
  ASSERT_EQ(validation["outputs"].size(), snapshot["outputs"].size());
  for (std::size_t i = 0; i < validation["outputs"].size(); ++i) {
    const json& o = validation["outputs"][i];
    EXPECT_EQ(o["name"], fs::path(snapshot["outputs"][i]["path"].get<std::string>()).filename().string());
    EXPECT_EQ(o["size"], snapshot["outputs"][i]["sizeBytes"]);
    bool limited = false;
    for (const auto& c : o["checks"]) {
      EXPECT_EQ(c["passed"], true);
      if (c["check"] == "size_limit") {
        limited = true;
        EXPECT_EQ(c["limit"], limit);
      }
    }
    EXPECT_TRUE(limited);
  }
}

TEST_F(ProgramTest, SplitSilenceCutsAtTheSilence) {
  // Tone, two seconds of silence, tone.
  const fs::path talk = dir_ / "talk.wav";
  tovalin::test::make_media(talk, {"aevalsrc=if(between(t\\,2\\,4)\\,0\\,0.5*sin(2*PI*440*t)):s=48000:d=6"}, {});
  auto r = run(dir_, {"split-silence", talk.string(), "--min-silence", "1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  json plan = json::parse(lines[0]);
  EXPECT_EQ(plan["kind"], "splitSilence");
  ASSERT_EQ(plan["cutPoints"].size(), 1u);
  EXPECT_NEAR(plan["cutPoints"][0].get<double>(), 3.0, 0.6);
  EXPECT_EQ(json::parse(lines[1])["outputs"].size(), 2u);
  EXPECT_EQ(names_in(dir_ / "talk_parts").size(), 2u);
}

TEST_F(ProgramTest, MergeJoinsAudioInOrder) {
  fs::path a = copy("tone1.m4a");
  fs::path b = copy("tone2.m4a");
  auto r = run(dir_, {"merge", a.string(), b.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  json plan = json::parse(lines[0]);
  EXPECT_EQ(plan["kind"], "merge");
  EXPECT_EQ(plan["inputs"], json::array({a.string(), b.string()}));
  EXPECT_EQ(plan["output"], (dir_ / "tone1_merged").string());
  EXPECT_NEAR(plan["durationSeconds"].get<double>(), 5.0, 0.2);
  json snapshot = json::parse(lines[1]);
  EXPECT_EQ(snapshot["state"], "completed");
  ASSERT_EQ(snapshot["outputs"].size(), 1u);
  EXPECT_TRUE(fs::exists(snapshot["outputs"][0]["path"].get<std::string>()));
}

TEST_F(ProgramTest, ExitStatusesAndEnglishErrors) {
  fs::path clip = copy("clip.mp4");
  fs::path tone = copy("tone1.m4a");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string in_err;  // expected on standard error
  };
  const std::vector<Case> cases = {
      {{"split-time", clip.string(), "--seconds", "60"},
       1,
       "tovalin-cli: SPLIT_DURATION_TOO_LONG: Part duration must be shorter than the source file\n"},
      {{"split-size", clip.string(), "--max-bytes", "1GB"},
       1,
       "SOURCE_BELOW_SIZE_LIMIT: The source file is already below the size limit"},
      {{"merge", clip.string(), tone.string()}, 1, "MIXED_MEDIA_TYPES: Video and audio cannot be merged together"},
      {{"list", clip.string()}, 1, "NOT_A_DIRECTORY: This is not a folder"},
      {{"split-time", (dir_ / "missing.mp4").string(), "--seconds", "1"}, 1, "tovalin-cli: "},
      // Where the window's advice speaks of its own controls, the command
      // line gives the option to use and an exact value.
      {{"split-silence", clip.string()},
       1,
       "SILENCE_FAST_VIDEO_UNSUPPORTED: Video silence splitting requires compatible mode\n"
       "  Add --mode exact or --mode compatible: both keep each cut inside the detected silence.\n"},
      {{"merge", clip.string()},
       1,
       "MERGE_REQUIRES_TWO_FILES: At least two files are required\n  Name two or more files: tovalin-cli merge FILE "
       "FILE...\n"},
      // Values that cannot be right for any file are usage errors.
      {{"split-time", clip.string(), "--seconds", "0"}, 2, "tovalin-cli: --seconds: '0' is not a part duration"},
      {{"split-size", clip.string(), "--max-bytes", "1KB"}, 2, "tovalin-cli: --max-bytes: 1KB is 1000 bytes"},
      {{"merge", clip.string(), clip.string(), "--mode", "Fast"}, 2, "tovalin-cli: --mode: 'Fast' is not a mode"},
      {{"split-silence", tone.string(), "--min-silence", "0"}, 2, "tovalin-cli: --min-silence: '0'"},
      {{"split-time", clip.string()}, 2, "tovalin-cli: --seconds is required"},
      {{"split-size", clip.string(), "--max-bytes", "lots"}, 2, "tovalin-cli: --max-bytes: not a size"},
      {{"split-time", clip.string(), "-s", "1", "-o", "/"}, 2, "tovalin-cli: --output: '/' names no new folder"},
      {{"split-time", clip.string(), "-s", "1", "-o", "."}, 2, "tovalin-cli: --output: '.' names no new folder"},
      {{"nonsense"}, 2, "tovalin-cli: 'nonsense' is not a subcommand\n"},
      {{}, 2, "tovalin-cli: no subcommand given\n"},
      {{"split-time", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = run(dir_, c.args);
    const std::string shown = c.args.empty() ? std::string("(none)") : c.args[0];
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    if (c.status != 0) EXPECT_EQ(r.out, "") << r.out;
    // The window's wording never reaches the command line.
    EXPECT_EQ(r.err.find("Compatibility"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("64 KB"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("technical details"), std::string::npos) << r.err;
  }
  // Refusals leave nothing on disk.
  // Without --json the answer is the table of predicted parts: the 6 s clip
  // has a key frame every second, so parts of 1.5 s are cut at 2, 3 and 5 s.
  auto table = run(dir_, {"split-time", clip.string(), "--seconds", "1.5", "--dry-run"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "Predicted parts (cuts at key frames):\n"
            "  part         start           end        length\n"
            "     1         0.000         2.000         2.000\n"
            "     2         2.000         3.000         1.000\n"
            "     3         3.000         5.000         2.000\n"
            "     4         5.000         6.000         1.000\n");
  auto with_json = run(dir_, {"split-time", clip.string(), "--seconds", "1.5", "-n", "--json"});
  EXPECT_EQ(json::parse(lines_of(with_json.out).at(0))["prediction"]["cuts"], json({2.0, 3.0, 5.0}));
  EXPECT_FALSE(fs::exists(dir_ / "clip_parts"));
  EXPECT_FALSE(fs::exists(dir_ / "clip_merged"));
}

// A fast merge of files that differ is refused before any work with the
// table of what differs and the exact command line that merges the same
// files in compatible mode; that line works, and -v shows what was checked.
TEST_F(ProgramTest, RefusedFastMergeShowsTheDifferencesAndTheWayOut) {
  fs::path clip = copy("clip.mp4");
  const fs::path odd = dir_ / "it's wide.mp4";
  fs::copy_file(*shared_ / "wide.mp4", odd);
  auto r = run(dir_, {"merge", clip.string(), odd.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // The picture size comes first; the encoder's profile and setup differ too.
  EXPECT_NE(r.err.find("tovalin-cli: MERGE_INCOMPATIBLE: File 2 (it's wide.mp4) cannot follow the first file in Fast "
                       "mode: 640×360, the first file is 320×240; "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Input 2 (it's wide.mp4) differs from input 1 (" + clip.string() + "):\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  PARAMETER"), std::string::npos) << r.err;
  bool row = false;
  for (const auto& line : lines_of(r.err)) {
    if (line.starts_with("  width_height")) {
      row = true;
      EXPECT_NE(line.find("video"), std::string::npos) << line;
      EXPECT_LT(line.find("640x360"), line.find("320x240")) << line;
    }
  }
  EXPECT_TRUE(row) << r.err;
  const std::string command = "tovalin-cli merge --mode compatible " + clip.string() + " '" + dir_.path().string() +
                              "/it'\\''s wide.mp4'";
  EXPECT_NE(r.err.find("\n  " + command + "\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "clip_merged"));

  // With --json the refusal is the record with its details.
  auto j = run(dir_, {"merge", clip.string(), odd.string(), "--json"});
  const json record = json::parse(j.out);
  EXPECT_EQ(record["details"]["input"], 2);
  EXPECT_EQ(record["details"]["name"], "it's wide.mp4");

  // The printed line, run as it is (the shell undoes the quoting), works.
  auto ok = run(dir_, {"merge", "--mode", "compatible", clip.string(), odd.string(), "-v"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(dir_ / "clip_merged"));
  EXPECT_NE(ok.err.find("What was checked"), std::string::npos) << ok.err;
}

// Any name Linux allows is read and written under its own bytes; a result
// folder that could not be named exactly in the plan is refused before any
// work. Nothing is written anywhere but where the user asked.
TEST_F(ProgramTest, OddNamesAreReadAndWrittenExactly) {
  struct Case {
    std::string folder;  // inside dir_
    std::string name;
    std::vector<std::string> extra;  // more arguments
    std::string result;              // the folder expected beside the input; "" for a refusal
  };
  const std::vector<Case> cases = {
      {"spaces", "my clip (1).mp4", {}, "my clip (1)_parts"},
      {"break", "two\nlines.mp4", {}, "two\nlines_parts"},
      {"colon", "take:2.mp4", {}, "take:2_parts"},
      {"quotes", "it's \"here\".mp4", {}, "it's \"here\"_parts"},
      {"back", "back\\slash.mp4", {}, "back\\slash_parts"},
      {"100%d", "100%d.mp4", {}, "100%d_parts"},
      {"dash", "-odd.mp4", {}, "-odd_parts"},
      {"unicode", "日本語 ✓.mp4", {}, "日本語 ✓_parts"},
      // Not UTF-8: read as it is, written only to a folder named in UTF-8.
      {"latin1", "caf\xE9.mp4", {"-o", "cafe"}, "cafe"},
      {"latin1-default", "caf\xE9.mp4", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = dir_ / c.folder;
    fs::create_directories(folder);
    const fs::path input = folder / c.name;
    fs::copy_file(*shared_ / "clip.mp4", input);
    std::vector<std::string> args = {"split-time", "-s", "2"};
    for (const auto& e : c.extra) args.push_back(e == "cafe" ? (folder / e).string() : e);
    args.push_back("--");
    args.push_back(input.string());
    auto r = run(dir_, args);
    if (c.result.empty()) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("caf\\xE9.mp4: the name is not valid UTF-8"), std::string::npos) << r.err;
      EXPECT_EQ(names_in(folder), std::vector<std::string>{c.name});
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected_names{c.name, c.result};
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(folder), expected_names);
    const auto parts = names_in(folder / c.result);
    EXPECT_EQ(parts.size(), 3u);
    // Standard output names the published files exactly (one name per line
    // unless the name itself holds a line break).
    std::string expected;
    for (const auto& p : parts) expected += (folder / c.result / p).string() + "\n";
    EXPECT_EQ(r.out, expected);
  }
}

// list prints the names' own bytes, so every printed name can be passed back;
// -0 ends each with NUL; --json, which must be UTF-8, says when it altered one.
TEST_F(ProgramTest, ListPrintsNamesThatCanBePassedBack) {
  const fs::path folder = dir_ / "media";
  fs::create_directories(folder);
  for (const char* name : {"b\xE9.m4a", "a.m4a", "c\nd.m4a"}) fs::copy_file(*shared_ / "tone1.m4a", folder / name);
  const std::vector<std::string> order = {(folder / "a.m4a").string(), (folder / "b\xE9.m4a").string(),
                                          (folder / "c\nd.m4a").string()};
  auto plain = run(dir_, {"list", folder.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, order[0] + "\n" + order[1] + "\n" + order[2] + "\n");
  EXPECT_EQ(plain.err, "");

  auto nul = run(dir_, {"list", "-0", folder.string()});
  ASSERT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.out, order[0] + '\0' + order[1] + '\0' + order[2] + '\0');

  auto json_list = run(dir_, {"list", "--json", folder.string()});
  ASSERT_EQ(json_list.status, 0) << json_list.err;
  EXPECT_EQ(json::parse(json_list.out).size(), 3u);
  EXPECT_NE(json_list.err.find("1 name is not valid UTF-8"), std::string::npos) << json_list.err;

  // A printed name goes back in and works. A fast merge cannot list such
  // names for FFmpeg: it refuses them before any work and names the way out.
  auto fast = run(dir_, {"merge", order[1], order[0], "-o", (dir_ / "joined").string()});
  EXPECT_EQ(fast.status, 2) << fast.err;
  EXPECT_NE(fast.err.find("b\\xE9.m4a: a fast merge cannot name this file"), std::string::npos) << fast.err;
  EXPECT_NE(fast.err.find("use --mode compatible"), std::string::npos) << fast.err;
  auto merged = run(dir_, {"merge", order[1], order[2], order[0], "--mode", "compatible", "-o",
                           (dir_ / "joined").string(), "--json"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  ASSERT_EQ(lines_of(merged.out).size(), 2u);
  EXPECT_EQ(json::parse(lines_of(merged.out)[0])["inputs"].size(), 3u);
  EXPECT_TRUE(fs::is_directory(dir_ / "joined"));
}

TEST_F(ProgramTest, JsonRefusalIsTheErrorRecord) {
  fs::path clip = copy("clip.mp4");
  auto r = run(dir_, {"split-time", clip.string(), "--seconds", "60", "--json"});
  EXPECT_EQ(r.status, 1);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  json error = json::parse(lines[0]);
  EXPECT_EQ(error["code"], "SPLIT_DURATION_TOO_LONG");
  EXPECT_EQ(error["detail"], "");
}

// Sets XDG_CONFIG_HOME for the programs a test starts, restoring it after.
class ConfigHome {
 public:
  explicit ConfigHome(const fs::path& dir) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    fs::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ConfigHome() { ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1); }
  fs::path app_dir() const { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "io.tovalin.Tovalin"; }

 private:
  std::string old_;
};

TEST_F(ProgramTest, DryRunPlansAndWritesNothing) {
  ConfigHome home(dir_ / "home");
  fs::path clip = copy("clip.mp4");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"split-time", clip.string(), "--seconds", "1.5", "--dry-run", "--json"},
        std::vector<std::string>{"merge", clip.string(), clip.string(), "-n", "--json"}}) {
    auto r = run(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u);
    if (args[0] == "split-time") EXPECT_EQ(json::parse(lines[0])["estimatedOutputCount"], 4);
  }
  EXPECT_FALSE(fs::exists(dir_ / "clip_parts"));
  EXPECT_FALSE(fs::exists(dir_ / "clip_merged"));
  // Not even the list of output folders: planning writes nothing at all.
  EXPECT_FALSE(fs::exists(home.app_dir() / "output-folders.json"));
}

// The list of output folders is written when a task starts, by each process
// under its own temporary name and under a lock: runs at the same time keep
// each other's entries, and no temporary file is left.
TEST_F(ProgramTest, TasksRecordTheirOutputFoldersSideBySide) {
  ConfigHome home(dir_ / "home");
  std::vector<fs::path> parents;
  std::vector<std::unique_ptr<Program>> programs;
  for (int i = 0; i < 4; ++i) {
    parents.push_back(dir_ / ("p" + std::to_string(i)));
    fs::create_directories(parents.back());
    fs::copy_file(*shared_ / "tone1.m4a", parents.back() / "t.m4a");
    programs.push_back(std::make_unique<Program>(
        dir_, std::vector<std::string>{"split-time", (parents.back() / "t.m4a").string(), "-s", "1", "-q"}));
  }
  for (auto& p : programs) EXPECT_EQ(p->wait(), 0) << p->err();
  std::ifstream in(home.app_dir() / "output-folders.json");
  const json list = json::parse(in);
  for (const auto& parent : parents) {
    EXPECT_NE(std::find(list.begin(), list.end(), parent.string()), list.end()) << parent << " in " << list.dump();
  }
  EXPECT_EQ(names_in(home.app_dir()), std::vector<std::string>{"output-folders.json"});
}

// The start-up scan for stale staging folders reads the remembered folders;
// one on a hung mount must not hold the program. A FIFO in place of the list
// blocks that read for ever, as a hung mount would.
TEST_F(ProgramTest, StaleStagingScanNeverHoldsTheExit) {
  ConfigHome home(dir_ / "home");
  fs::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo((home.app_dir() / "output-folders.json").c_str(), 0600), 0);
  fs::path clip = copy("clip.mp4");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"probe", clip.string()}, std::vector<std::string>{"list", dir_.path().string()},
        std::vector<std::string>{"split-time", clip.string(), "-s", "2", "--dry-run"}}) {
    auto r = run(dir_, args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;  // -1: still running after a minute
  }
}

TEST_F(ProgramTest, ListAndProbe) {
  copy("tone2.m4a");
  copy("tone1.m4a");
  copy("clip.mp4");
  std::ofstream(dir_ / "notes.txt") << "x";
  auto r = run(dir_, {"list", dir_.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only media files, in natural order (the captured outputs are not media).
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{(dir_ / "clip.mp4").string(), (dir_ / "tone1.m4a").string(),
                                                       (dir_ / "tone2.m4a").string()}));
  auto j = run(dir_, {"list", dir_.path().string(), "--json"});
  EXPECT_EQ(json::parse(j.out).size(), 3u);

  auto p = run(dir_, {"probe", (dir_ / "clip.mp4").string()});
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(json::parse(p.out)["kind"], "video");
  auto bad = run(dir_, {"probe", (dir_ / "notes.txt").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("tovalin-cli: INPUT_UNREADABLE: Could not read this file\n", 0), 0u) << bad.err;
  auto bad_json = run(dir_, {"probe", "--json", (dir_ / "notes.txt").string()});
  EXPECT_EQ(bad_json.status, 1);
  EXPECT_EQ(json::parse(bad_json.out)["code"], "INPUT_UNREADABLE");
}

// A signal in the middle of a task: the task ends cancelled, nothing is
// published, the staging folder is gone, no FFmpeg run is left, status 130.
// SIGINT goes to the whole process group, as a terminal's Ctrl-C does.
TEST_F(ProgramTest, SignalCancelsTheRunningTask) {
  TempDir media;
  const fs::path long_clip = media / "long.mp4";
  tovalin::test::make_video(long_clip, 20, 640, 360, 25);
  struct Case {
    int sig;
    bool to_group;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, false}}) {
    SCOPED_TRACE(c.sig);
    const fs::path parent = dir_ / ("out-" + std::to_string(c.sig));
    fs::create_directories(parent);
    const fs::path out = parent / "parts";
    Program p(dir_, {"split-time", long_clip.string(), "-s", "5", "--mode", "compatible", "-o", out.string(), "--json"},
              /*own_group=*/true);
    // Wait until the task has staged something: a hidden folder beside the output.
    bool staged = false;
    for (int i = 0; i < 3000 && !staged; ++i) {
      staged = !names_in(parent).empty();
      if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!staged) {
      p.wait();
      FAIL() << "nothing was staged: " << p.err();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(c.to_group ? -p.pid() : p.pid(), c.sig), 0);
    const int status = p.wait();
    EXPECT_EQ(status, 130) << p.err();
    auto lines = lines_of(p.out());
    ASSERT_EQ(lines.size(), 2u) << p.out() << p.err();
    json snapshot = json::parse(lines[1]);
    EXPECT_EQ(snapshot["state"], "cancelled");
    EXPECT_EQ(snapshot["error"]["code"], "CANCELLED");
    EXPECT_TRUE(names_in(parent).empty()) << "left behind: " << (names_in(parent).empty() ? "" : names_in(parent)[0]);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(processes_mentioning(parent.string()).empty());
    EXPECT_NE(p.err().find("Cancelled"), std::string::npos) << p.err();
  }
}

}  // namespace
