// The command table through its JSON entry point, with a substitute engine
// where the test is about the service's own logic.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "app/engine_services.hpp"
#include "app/state.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

// Creates or truncates a file holding `bytes` filler bytes. Rewriting a file with another size
// gives the tests a changed file version.
void touch(const fs::path& p, size_t bytes = 0) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A substitute engine: media facts by path, a call log, fixed cut points.
struct FakeEngine {
  // Maps a path string to the facts probe returns; any other path fails as unreadable input.
  std::map<std::string, app::MediaFacts> media;
  // The cut list every silence analysis returns.
  std::vector<double> cuts = {2.5};
  // Shared, so the log held by the test keeps filling after services() has copied the pointer into
  // its lambdas.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

  // Each lambda captures copies of media and cuts, so changing the fake after this call does not
  // reach the returned services. Only calls is shared, because only its pointer is copied.
  std::shared_ptr<const app::EngineServices> services() const {
    auto s = std::make_shared<app::EngineServices>();
    auto calls = this->calls;
    auto media = this->media;
    auto cuts = this->cuts;
    s->discover = [calls](const std::optional<fs::path>&) -> Result<engine::Engine> {
      calls->push_back("discover");
      return engine::Engine{"/fake/ffmpeg", "/fake/ffprobe", std::nullopt};
    };
    s->probe = [calls, media](const engine::Engine&, const fs::path& p) -> Result<app::MediaFacts> {
      calls->push_back("probe " + p.string());
      auto it = media.find(p.string());
      if (it == media.end()) return Error(ErrorCode::InputUnreadable, "input file does not exist: " + p.string());
      return it->second;
    };
    s->detect_silence = [calls, cuts](const engine::Engine&, const fs::path& p, double db,
                                      double min) -> Result<engine::SilenceAnalysis> {
      // The entry records threshold and minimum, so tests can count analyses by the "silence "
      // prefix.
      calls->push_back("silence " + p.string() + " " + std::to_string(db) + " " + std::to_string(min));
      return engine::SilenceAnalysis{{}, cuts};
    };
    s->run_operation = [calls](const engine::Engine&, const app::SplitTimePlan& plan, bool) -> Result<engine::OperationReport> {
      calls->push_back("run " + plan.kind);
      return engine::OperationReport{};
    };
    return s;
  }
};

class CommandTest : public ::testing::Test {
 protected:
  TempDir tmp;
  LogCapture logs;
};

// Nine asynchronous and six synchronous names make up the 15 the table must hold; a bare
// plan_split must not exist.
TEST_F(CommandTest, TableListsTheCommandsWithTheirThreads) {
  const std::vector<std::string> async = {"probe_media", "list_media_files", "plan_split_time",
                                          "plan_split_size", "plan_split_silence", "plan_merge",
                                          "get_timeline", "compare_merge", "plan_split_chapters"};
  const std::vector<std::string> sync = {"start_task", "cancel_task", "get_task",
                                         "open_output", "get_settings", "save_settings"};
  EXPECT_EQ(app::CommandTable::names().size(), 15u);
  for (const auto& n : async) EXPECT_TRUE(app::CommandTable::is_async(n)) << n;
  for (const auto& n : sync) {
    EXPECT_TRUE(app::CommandTable::exists(n)) << n;
    EXPECT_FALSE(app::CommandTable::is_async(n)) << n;
  }
  EXPECT_FALSE(app::CommandTable::exists("plan_split"));
}

// Each set_up runs on a fresh Commands. Without a resource folder app_started is logged as a
// warning; with one it is logged as info.
TEST_F(CommandTest, SetUpLogsWhetherTheResourceFolderIsKnown) {
  {
    Commands c;
    c.table().set_up(std::nullopt);
  }
  EXPECT_TRUE(logs.contains("warn tovalin_app_lib event=app_started version=0.1.0 resource_dir=unavailable"));
  {
    Commands c;
    c.table().set_up(tmp.path());
  }
  EXPECT_TRUE(logs.contains("info tovalin_app_lib event=app_started version=0.1.0 resource_dir=available"));
}

TEST_F(CommandTest, ArgumentErrorsAreAnsweredAsPlainStrings) {
  FakeEngine fake;
  Commands c({std::nullopt, {}, fake.services(), 4});
  struct Case {
    std::string command;
    Json args;
    std::string starts_with;
  };
  // Each case pairs a bad argument object with the prefix of the plain-string error it must
  // produce. The cases cover an unknown command, missing fields, wrong JSON types, negative,
  // fractional or exponent-written byte counts, and lists with a non-string member.
  const Case cases[] = {
      {"nope", Json::object(), "command nope not found"},
      {"probe_media", Json::object(), "invalid args `path` for command `probe_media`: missing"},
      {"probe_media", {{"path", 3}}, "invalid args `path` for command `probe_media`: invalid type"},
      {"list_media_files", {{"directory", nullptr}}, "invalid args `directory`"},
      {"start_task", Json::object(), "invalid args `planId`"},
      {"cancel_task", {{"taskId", true}}, "invalid args `taskId`"},
      {"open_output", Json::object(), "invalid args `path`"},
      {"plan_split_time", Json::object(), "invalid args `request` for command `plan_split_time`"},
      {"plan_split_time", {{"request", {{"input", "a"}, {"output", "b"}}}}, "invalid args `request`"},
      {"plan_split_time", {{"request", {{"input", "a"}, {"output", "b"}, {"seconds", "5"}}}}, "invalid args"},
      {"plan_split_time", {{"request", {{"input", "a"}, {"output", "b"}, {"seconds", 5}, {"mode", 1}}}}, "invalid args"},
      {"plan_split_size", {{"request", {{"input", "a"}, {"output", "b"}, {"maxBytes", -1}}}}, "invalid args"},
      {"plan_split_size", {{"request", {{"input", "a"}, {"output", "b"}, {"maxBytes", 100000.5}}}}, "invalid args"},
      {"plan_split_size", {{"request", {{"input", "a"}, {"output", "b"}, {"maxBytes", 1e6}}}}, "invalid args"},
      {"plan_split_silence", {{"request", {{"input", "a"}, {"output", "b"}, {"thresholdDb", "x"}}}}, "invalid args"},
      {"plan_merge", {{"request", {{"inputs", "a"}, {"output", "b"}}}}, "invalid args"},
      {"plan_merge", {{"request", {{"inputs", {"a", 2}}, {"output", "b"}}}}, "invalid args"},
      {"plan_merge", {{"request", "x"}}, "invalid args"},
      {"compare_merge", Json::object(), "invalid args `inputs` for command `compare_merge`"},
      {"compare_merge", {{"inputs", "a"}}, "invalid args `inputs`"},
      {"compare_merge", {{"inputs", {"a", 2}}}, "invalid args `inputs`"},
  };
  for (const auto& k : cases) {
    auto o = c.call(k.command, k.args);
    EXPECT_FALSE(o.ok) << k.command << " " << k.args;
    ASSERT_TRUE(o.value.is_string()) << o.value;
    EXPECT_TRUE(o.value.get<std::string>().starts_with(k.starts_with)) << o.value;
  }
  // Nothing ran and nothing was stored.
  EXPECT_TRUE(fake.calls->empty());
  EXPECT_FALSE(logs.contains_part("plan_created"));
}

// With no task ever started, get_task answers null. Cancelling an unknown id answers false and
// logs a warning instead of failing.
TEST_F(CommandTest, GetTaskIsNullAndCancelOfAnotherTaskIsFalse) {
  Commands c({std::nullopt, {}, FakeEngine().services(), 4});
  EXPECT_EQ(c.ok("get_task"), Json(nullptr));
  EXPECT_EQ(c.ok("cancel_task", {{"taskId", "task-9"}}), Json(false));
  EXPECT_TRUE(logs.contains("warn tovalin_app_lib::task_manager event=task_cancel_ignored task_id=task-9 reason=not_active"));
}

// Plans and tasks draw from one counter: after plan-1 and plan-2 the task is task-3, and the next
// plan is plan-4.
TEST_F(CommandTest, IdentifiersArePlanOnePlanTwoTaskThree) {
  FakeEngine fake;
  fake.media["/in.mp4"] = {"video", 100, 10'000'000};
  Commands c({std::nullopt, {}, fake.services(), 4});
  const Json req = {{"input", "/in.mp4"}, {"output", (tmp / "in_parts").string()}, {"seconds", 10}};
  EXPECT_EQ(c.ok("plan_split_time", {{"request", req}})["planId"], "plan-1");
  EXPECT_EQ(c.ok("plan_split_time", {{"request", req}})["planId"], "plan-2");
  fs::create_directories(tmp / "in_parts");  // the fake operation publishes nothing itself
  EXPECT_EQ(c.ok("start_task", {{"planId", "plan-2"}}), Json("task-3"));
  // Waiting for the final state keeps the task from running past the test.
  c.wait_final("task-3");
  EXPECT_EQ(c.ok("plan_split_time", {{"request", req}})["planId"], "plan-4");
}

// The background plan of the timeline and the plan made at Start share one
// analysis per file version and settings; a changed file is analysed again.
TEST_F(CommandTest, SilenceAnalysisIsMadeOncePerFileVersionAndSettings) {
  const fs::path talk = tmp / "talk.mp3";
  touch(talk, 100);
  FakeEngine fake;
  fake.media[talk.string()] = {"audio", 10, 100};
  Commands c({std::nullopt, {}, fake.services(), 4});
  auto plan = [&](double db, double min) {
    const Json req = {{"input", talk.string()}, {"output", (tmp / "talk_parts").string()},
                      {"thresholdDb", db}, {"minimumSeconds", min}};
    return c.ok("plan_split_silence", {{"request", req}});
  };
  auto analyses = [&] {
    return std::count_if(fake.calls->begin(), fake.calls->end(),
                         [](const std::string& call) { return call.starts_with("silence "); });
  };

  // The same settings twice give one analysis but two distinct plans, which share cut points and
  // fingerprint.
  const Json first = plan(-40, 1);
  const Json second = plan(-40, 1);
  EXPECT_EQ(analyses(), 1);
  EXPECT_NE(first["planId"], second["planId"]);
  EXPECT_EQ(second["cutPoints"], first["cutPoints"]);
  EXPECT_EQ(second["inputFingerprint"], first["inputFingerprint"]);

  // Changing either setting forces a new analysis (3 in all); repeating -30 dB with 1 s reuses the
  // one already made.
  plan(-30, 1);
  plan(-40, 0.5);
  EXPECT_EQ(analyses(), 3);
  plan(-30, 1);
  EXPECT_EQ(analyses(), 3);

  // Another version of the file: analysed again, and its plan carries the new fingerprint.
  touch(talk, 120);
  const Json changed = plan(-40, 1);
  EXPECT_EQ(analyses(), 4);
  EXPECT_NE(changed["inputFingerprint"], first["inputFingerprint"]);
  // A plan of the first version is refused at Start: its file changed.
  EXPECT_EQ(c.code("start_task", {{"planId", first["planId"]}}), "PLAN_EXPIRED");
}

// Plans that are never started do not pile up: the oldest are dropped, the
// newest still starts.
TEST_F(CommandTest, PlanStoreKeepsTheNewestPlans) {
  FakeEngine fake;
  fake.media["/in.mp4"] = {"video", 100, 10'000'000};
  Commands c({std::nullopt, {}, fake.services(), 4});
  const Json req = {{"input", "/in.mp4"}, {"output", (tmp / "in_parts").string()}, {"seconds", 10}};
  std::vector<std::string> ids;
  // kMaxStoredPlans + 5 plans overflow the store by five, so ids[0] to ids[4] are dropped and
  // ids[5] is the oldest plan still kept.
  for (size_t i = 0; i < app::AppState::kMaxStoredPlans + 5; ++i) {
    ids.push_back(c.ok("plan_split_time", {{"request", req}})["planId"]);
  }
  EXPECT_EQ(c.code("start_task", {{"planId", ids.front()}}), "PLAN_EXPIRED");
  EXPECT_EQ(c.code("start_task", {{"planId", ids[4]}}), "PLAN_EXPIRED");
  EXPECT_TRUE(logs.contains_part("event=plan_dropped plan_id=" + ids.front() + " reason=store_full"));
  fs::create_directories(tmp / "in_parts");
  const std::string task = c.ok("start_task", {{"planId", ids.back()}});
  c.wait_final(task);
  // Starting a plan frees its place: the one after the dropped ones is still there.
  const std::string next = c.ok("start_task", {{"planId", ids[5]}});
  c.wait_final(next);
}

// Only files with a media extension are listed, in any letter case, in natural case-insensitive
// order (a2 before A10); ._clip.mp4 still counts. Left out are a name that is only an extension
// (.mp4), text files, names with no or an empty extension, the folder sub.mp4, and the broken
// link. The link to a media file is kept.
TEST_F(CommandTest, ListMediaFilesInNaturalOrder) {
  Commands c;
  const fs::path dir = tmp / "media";
  fs::create_directories(dir / "sub.mp4");
  for (const char* n : {"b.MP4", "a.txt", "A10.mov", "a2.mkv", ".mp4", "._clip.mp4", "noext", "dot.", "x.Flac"}) {
    touch(dir / n);
  }
  fs::create_symlink(dir / "a2.mkv", dir / "link.webm");
  fs::create_symlink(dir / "missing.mp4", dir / "broken.mp4");
  const auto s = [&](const char* n) { return (dir / n).string(); };
  EXPECT_EQ(c.ok("list_media_files", {{"directory", dir.string()}}),
            Json({s("._clip.mp4"), s("a2.mkv"), s("A10.mov"), s("b.MP4"), s("link.webm"), s("x.Flac")}));

  fs::create_directories(tmp / "empty");
  EXPECT_EQ(c.ok("list_media_files", {{"directory", (tmp / "empty").string()}}), Json::array());

  // A missing path and a plain file both answer NOT_A_DIRECTORY with the same user text and an
  // empty detail.
  for (const fs::path& bad : {tmp / "missing", dir / "b.MP4"}) {
    auto o = c.call("list_media_files", {{"directory", bad.string()}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value.dump(),
              R"({"code":"NOT_A_DIRECTORY","message":"这不是一个文件夹","suggestion":"请选择包含媒体文件的文件夹。","detail":""})");
  }
  EXPECT_TRUE(logs.contains("warn tovalin_app_lib::task_manager event=request_rejected code=NOT_A_DIRECTORY"));
}

// The opener always receives the parent of the given path, even when the path is a folder (a/b
// opens a); a bare file name opens ".".
TEST_F(CommandTest, OpenOutputOpensTheParentFolder) {
  std::vector<fs::path> opened;
  // opened is only touched under mu, so the opener may be called on any thread.
  std::mutex mu;
  app::CommandOptions options;
  options.open_folder = [&](const fs::path& d) -> Result<void> {
    std::lock_guard lock(mu);
    opened.push_back(d);
    return {};
  };
  Commands c(options);
  fs::create_directories(tmp / "a" / "b");
  EXPECT_EQ(c.ok("open_output", {{"path", (tmp / "a" / "b" / "out.mp4").string()}}), Json(nullptr));
  EXPECT_EQ(c.ok("open_output", {{"path", (tmp / "a" / "b").string()}}), Json(nullptr));
  EXPECT_EQ(c.ok("open_output", {{"path", "out.mp4"}}), Json(nullptr));
  EXPECT_EQ(opened, (std::vector<fs::path>{tmp / "a" / "b", tmp / "a", "."}));

  // A relative folder is handed over so that it cannot be taken for an option.
  opened.clear();
  const fs::path cwd = fs::current_path();
  // Inside tmp, "-rf/out.mp4" is relative and its folder starts with a dash; the opener must
  // receive it as "./-rf".
  fs::current_path(tmp.path());
  fs::create_directories("-rf");
  EXPECT_EQ(c.ok("open_output", {{"path", "-rf/out.mp4"}}), Json(nullptr));
  // The working directory is restored right after the call, before the list is compared.
  fs::current_path(cwd);
  EXPECT_EQ(opened, (std::vector<fs::path>{"./-rf"}));

  opened.clear();
  // A folder that does not exist is rejected before the opener runs, so opened stays empty.
  auto o = c.call("open_output", {{"path", (tmp / "gone" / "out.mp4").string()}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value.dump(),
            R"({"code":"OUTPUT_DIRECTORY_MISSING","message":"输出目录不存在","suggestion":"请确认任务已经完成，并且输出文件没有被移动。","detail":""})");
  EXPECT_TRUE(opened.empty());
}

// An opener that fails to start maps to PROCESSING_FAILED, with the error chain in detail as
// "outer: inner (os error N)".
TEST_F(CommandTest, OpenOutputFailureToStartIsClassified) {
  app::CommandOptions options;
  options.open_folder = [](const fs::path&) -> Result<void> {
    return Error("failed to start xdg-open", Error::from_errno(ENOENT));
  };
  Commands c(options);
  auto o = c.call("open_output", {{"path", (tmp / "x.mp4").string()}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value["code"], "PROCESSING_FAILED");
  EXPECT_EQ(o.value["detail"], "failed to start xdg-open: No such file or directory (os error 2)");
}

// The real folder opener, with a stand-in xdg-open first on PATH.
TEST_F(CommandTest, OpenOutputStartsXdgOpenWithoutAShell) {
  // A fake xdg-open, placed first on PATH, records its argument count and first argument. It
  // writes a .tmp file and renames it, so the test never reads a half-written record.
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path record = tmp / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
           << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // The folder name holds a space, a semicolon and $(...). Through a shell it would split or run
  // touch; started directly, it arrives as one argument.
  const fs::path odd = tmp / "a b;$(touch pwned)";
  fs::create_directories(odd);
  Commands c;
  EXPECT_EQ(c.ok("open_output", {{"path", (odd / "out.mp4").string()}}), Json(nullptr));
  // The opener is not awaited, so the test polls up to 500 times at 10 ms (5 s) for the record to
  // appear.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::setenv("PATH", old_path.c_str(), 1);
  std::ifstream in(record);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  // Exactly one argument, equal to the full folder name, and no pwned file created in the working
  // directory.
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, odd.string());
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace tovalin::test
