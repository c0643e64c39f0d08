// The whole back end with the real FFmpeg, through the command table:
// probing, planning checks against real media, and real tasks.
#include <algorithm>
#include <fstream>

#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

// Media fixtures shared by the suite (generated once).
class TaskRealTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; the folder is kept behind a static pointer so the
  // media outlive each test's fixture and are made only once.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    make_video(*dir_ / "clip.mp4", 3, 160, 120, 25, true);
    make_video(*dir_ / "wide.mp4", 1, 320, 240, 30, true);
    make_audio(*dir_ / "tone.wav", 3);
    // One key frame in 6 s: a stream copy cannot cut it at all.
    make_media(*dir_ / "onekey.mp4", {"testsrc2=size=160x120:rate=25:duration=6"},
               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "1000", "-sc_threshold", "0"});
    // Sound, 1.5 s of silence, sound.
    make_media(*dir_ / "speech.wav",
               {"aevalsrc=exprs='if(between(t\\,2\\,3.5)\\,0\\,0.5*sin(2*PI*440*t))':sample_rate=44100:duration=6"}, {});
  }
  // Deletes the shared folder and every media file in it once the last test has run.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Each test gets its own command table, pointed at the test resource folder before any command
  // is called.
  TaskRealTest() { c.table().set_up(resource_dir()); }

  // Inputs come from the shared folder; outputs go to the per-test folder, so outputs of different
  // tests never collide.
  std::string media(const char* name) const { return (*dir_ / name).string(); }
  std::string out(const char* name) const { return (tmp / name).string(); }

  static TempDir* dir_;
  TempDir tmp;
  LogCapture logs;
  Commands c;
};
TempDir* TaskRealTest::dir_ = nullptr;

// The missing file answers INPUT_UNREADABLE with its path, and the log line quotes the detail.
TEST_F(TaskRealTest, ProbeMediaAnswersMediaInfoOrProbeError) {
  const Json info = c.ok("probe_media", {{"path", media("clip.mp4")}});
  EXPECT_EQ(info["name"], "clip.mp4");
  EXPECT_EQ(info["kind"], "video");
  EXPECT_NEAR(info["durationSeconds"].get<double>(), 3.0, 0.2);
  EXPECT_EQ(info["video"]["width"], 160);

  auto missing = c.call("probe_media", {{"path", media("nope.mp4")}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "INPUT_UNREADABLE");
  EXPECT_EQ(missing.value["detail"], "input file does not exist: " + media("nope.mp4"));
  EXPECT_TRUE(logs.contains_part("error tovalin_app_lib event=media_probe_failed code=INPUT_UNREADABLE detail=\""));
}

TEST_F(TaskRealTest, PlanningChecksInOrder) {
  struct Case {
    std::string command;
    Json request;
    std::string code;
  };
  const std::string clip = media("clip.mp4"), tone = media("tone.wav"), gone = media("gone.mp4");
  const std::string onekey = media("onekey.mp4");
  // The rows show the order of checks: the mode is checked before anything else, even with a
  // missing input and an empty mode; the byte limit is checked before probing (65535 is refused,
  // 65536 reaches the probe); a merge first needs two inputs; and mode names are case-sensitive.
  const Case cases[] = {
      {"plan_split_time", {{"input", clip}, {"output", out("p")}, {"seconds", 1}, {"mode", "Fast"}}, "INVALID_PROCESSING_MODE"},
      {"plan_split_time", {{"input", gone}, {"output", out("p")}, {"seconds", 0}, {"mode", ""}}, "INVALID_PROCESSING_MODE"},
      // The probe comes before the duration checks; a missing input is unreadable, as in probe_media.
      {"plan_split_time", {{"input", gone}, {"output", out("p")}, {"seconds", 0}}, "INPUT_UNREADABLE"},
      {"plan_split_time", {{"input", clip}, {"output", out("p")}, {"seconds", 0}}, "INVALID_SPLIT_DURATION"},
      {"plan_split_time", {{"input", clip}, {"output", out("p")}, {"seconds", -2}}, "INVALID_SPLIT_DURATION"},
      {"plan_split_time", {{"input", clip}, {"output", out("p")}, {"seconds", 60}}, "SPLIT_DURATION_TOO_LONG"},
      // The predicted key-frame cuts give fewer parts than the split's check requires.
      {"plan_split_time", {{"input", onekey}, {"output", out("p")}, {"seconds", 2}}, "FAST_SPLIT_TIMING_UNSUPPORTED"},
      {"plan_split_size", {{"input", gone}, {"output", out("p")}, {"maxBytes", 65535}}, "SPLIT_SIZE_TOO_SMALL"},
      {"plan_split_size", {{"input", gone}, {"output", out("p")}, {"maxBytes", 65536}}, "INPUT_UNREADABLE"},
      {"plan_split_size", {{"input", tone}, {"output", out("p")}, {"maxBytes", 100000000}}, "SOURCE_BELOW_SIZE_LIMIT"},
      {"plan_split_silence", {{"input", clip}, {"output", out("p")}}, "SILENCE_FAST_VIDEO_UNSUPPORTED"},
      {"plan_split_silence", {{"input", tone}, {"output", out("p")}, {"mode", "compatible"}}, "NO_SILENCE_FOUND"},
      {"plan_merge", {{"inputs", {gone}}, {"output", out("m")}}, "MERGE_REQUIRES_TWO_FILES"},
      {"plan_merge", {{"inputs", {clip, tone}}, {"output", out("m")}}, "MIXED_MEDIA_TYPES"},
      {"plan_merge", {{"inputs", {clip, gone, tone}}, {"output", out("m")}}, "INPUT_UNREADABLE"},
      {"plan_merge", {{"inputs", {clip, clip}}, {"output", out("m")}, {"mode", "FAST"}}, "INVALID_PROCESSING_MODE"},
  };
  for (const auto& k : cases) {
    // c.code answers the error code of a failed call.
    EXPECT_EQ(c.code(k.command, {{"request", k.request}}), k.code) << k.command << " " << k.request;
  }
  // A failed planning call stores nothing and takes no identifier.
  EXPECT_FALSE(logs.contains_part("event=plan_created"));
  // After sixteen refusals the first successful plan is still "plan-1", so refusals take no
  // identifier.
  EXPECT_EQ(c.ok("plan_split_time", {{"request", {{"input", clip}, {"output", out("p")}, {"seconds", 1}}}})["planId"],
            "plan-1");
}

// A fast merge that cannot work is refused at planning with the input and
// every differing parameter; compare_merge marks the same before planning;
// compatible mode plans the same list.
TEST_F(TaskRealTest, FastMergeOfDifferentFilesIsRefusedWithTheDifferences) {
  const std::string clip = media("clip.mp4"), wide = media("wide.mp4");
  // The third input differs from the first, and differences are always reported against the first
  // input.
  auto refused = c.call("plan_merge", {{"request", {{"inputs", {clip, clip, wide}}, {"output", out("m")}}}});
  ASSERT_FALSE(refused.ok);
  const Json& e = refused.value;
  EXPECT_EQ(e["code"], "MERGE_INCOMPATIBLE");
  EXPECT_EQ(e["details"]["input"], 3);
  EXPECT_EQ(e["details"]["name"], "wide.mp4");
  Json size, rate;
  // Differences are found by parameter name, so their order in the list is not assumed.
  for (const auto& d : e["details"]["differences"]) {
    if (d["parameter"] == "width_height") size = d;
    if (d["parameter"] == "frame_rate") rate = d;
  }
  // Each difference gives the parameter, this input's value, the first input's value and the
  // stream kind.
  EXPECT_EQ(size, Json({{"parameter", "width_height"}, {"value", "320x240"}, {"first", "160x120"}, {"stream", "video"}}));
  EXPECT_EQ(rate["value"], "30");
  EXPECT_EQ(rate["first"], "25");
  // The text names the same, in the catalogue's words.
  const std::string message = e["message"];
  EXPECT_TRUE(message.starts_with("第 3 个文件“wide.mp4”无法用快速模式接在第一个文件之后：")) << message;
  EXPECT_NE(message.find("分辨率 320×240，第一个文件为 160×120"), std::string::npos) << message;
  EXPECT_NE(message.find("帧率为 30 fps，第一个文件为 25 fps"), std::string::npos) << message;
  // The English detail uses the parameter names and "(first input: …)" form.
  EXPECT_NE(e["detail"].get<std::string>().find("width_height 320x240 (first input: 160x120)"), std::string::npos);
  EXPECT_TRUE(logs.contains_part("event=request_rejected code=MERGE_INCOMPATIBLE"));
  EXPECT_FALSE(logs.contains_part("event=plan_created"));

  // compare_merge gives one entry for each input after the first, so three inputs give two; a
  // matching input has an empty differences list, and the differing entry equals the planning
  // refusal's details.
  const Json compared = c.ok("compare_merge", {{"inputs", {clip, clip, wide}}});
  ASSERT_EQ(compared["inputs"].size(), 2u);
  EXPECT_EQ(compared["inputs"][0], Json({{"input", 2}, {"name", "clip.mp4"}, {"differences", Json::array()}}));
  EXPECT_EQ(compared["inputs"][1], e["details"]);
  // A single input has nothing to compare and gives an empty list.
  EXPECT_EQ(c.ok("compare_merge", {{"inputs", {clip}}})["inputs"], Json::array());
  EXPECT_EQ(c.code("compare_merge", {{"inputs", {clip, media("gone.mp4")}}}), "INPUT_UNREADABLE");

  // Compatible mode accepts the same three inputs.
  const Json plan =
      c.ok("plan_merge", {{"request", {{"inputs", {clip, clip, wide}}, {"output", out("m")}, {"mode", "compatible"}}}});
  EXPECT_EQ(plan["mode"], "compatible");
}

TEST_F(TaskRealTest, NamingErrorOrderDiffersBetweenSilenceAndTimeSplits) {
  const fs::path taken = tmp / "taken";
  fs::create_directories(taken);
  // With the base name and every variant 001 to 999 taken, no output name is left.
  for (int n = 1; n <= 999; ++n) fs::create_directory(tmp / fmt::format("taken_{:03d}", n));
  // Silence planning names its output before it probes: the naming error wins over a missing input.
  auto silence = c.call("plan_split_silence", {{"request", {{"input", media("gone.wav")}, {"output", taken.string()}}}});
  EXPECT_EQ(silence.value["code"], "OUTPUT_FAILED");
  EXPECT_EQ(silence.value["detail"], "could not find an available output name for " + taken.string());
  // A time split probes and checks first.
  auto time = c.call("plan_split_time",
                     {{"request", {{"input", media("gone.wav")}, {"output", taken.string()}, {"seconds", 1}}}});
  EXPECT_EQ(time.value["detail"], "input file does not exist: " + media("gone.wav"));
  // With a real input the time split gets past the probe and then fails on naming.
  time = c.call("plan_split_time", {{"request", {{"input", media("tone.wav")}, {"output", taken.string()}, {"seconds", 1}}}});
  EXPECT_EQ(time.value["code"], "OUTPUT_FAILED");
}

TEST_F(TaskRealTest, PlanRecordsCarryAllTheirKeys) {
  // The base name is taken, so the plan's output becomes clip_parts_001.
  fs::create_directories(tmp / "clip_parts");
  const Json time = c.ok("plan_split_time",
                         {{"request", {{"input", media("clip.mp4")}, {"output", out("clip_parts")}, {"seconds", 1.3}}}});
  EXPECT_EQ(time["planId"], "plan-1");
  EXPECT_EQ(time["output"], out("clip_parts_001"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : time.items()) keys.push_back(k);
  // Every plan record carries all thirteen keys in this order; keys that do not apply are null or
  // empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"planId", "kind", "inputs", "input", "output", "seconds", "maxBytes",
                                            "cutPoints", "durationSeconds", "estimatedOutputCount", "mode",
                                            "inputFingerprint", "prediction"}));
  EXPECT_EQ(time["kind"], "splitTime");
  EXPECT_EQ(time["inputs"], Json({media("clip.mp4")}));
  EXPECT_EQ(time["seconds"], 1.3);
  EXPECT_EQ(time["maxBytes"], nullptr);
  EXPECT_EQ(time["cutPoints"], Json::array());
  // 3 s in parts of 1.3 s leaves a 0.4 s tail, folded into the second part.
  EXPECT_EQ(time["estimatedOutputCount"], 2);
  // With no mode given, the plan is in fast mode.
  EXPECT_EQ(time["mode"], "fast");
  EXPECT_EQ(time["inputFingerprint"], nullptr);

  const auto size = fs::file_size(media("tone.wav"));
  const Json by_size = c.ok("plan_split_size",
                            {{"request", {{"input", media("tone.wav")}, {"output", out("t")}, {"maxBytes", size - 1}, {"mode", "compatible"}}}});
  EXPECT_EQ(by_size["seconds"], nullptr);
  EXPECT_EQ(by_size["maxBytes"], size - 1);
  EXPECT_EQ(by_size["estimatedOutputCount"], 2);
  EXPECT_EQ(by_size["mode"], "compatible");

  const Json merge = c.ok("plan_merge", {{"request", {{"inputs", {media("tone.wav"), media("tone.wav")}}, {"output", out("m")}}}});
  EXPECT_EQ(merge["kind"], "merge");
  EXPECT_EQ(merge["input"], media("tone.wav"));
  // Two 3 s inputs merge to about 6 s.
  EXPECT_NEAR(merge["durationSeconds"].get<double>(), 6.0, 0.1);
  EXPECT_EQ(merge["estimatedOutputCount"], 1);
  // The identifier is plan-3 because this is the third plan made in this test.
  EXPECT_TRUE(logs.contains("info tovalin_app_lib::task_manager event=plan_created plan_id=plan-3 kind=merge mode=fast input_count=2 estimated_outputs=1"));
}

TEST_F(TaskRealTest, TimeSplitFromPlanToCompletedSnapshot) {
  const Json plan = c.ok("plan_split_time",
                         {{"request", {{"input", media("clip.mp4")}, {"output", out("clip_parts")}, {"seconds", 1}}}});
  // start_task answers the task identifier as a string.
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}});
  const Json final = c.wait_final(task);
  ASSERT_EQ(final["state"], "completed") << final.dump();
  EXPECT_EQ(final["progress"], 1.0);
  EXPECT_EQ(final["message"], "拆分完成");
  ASSERT_EQ(final["outputs"].size(), 3u);
  for (const auto& o : final["outputs"]) {
    // Parts are written inside the planned output folder, with names starting "segment-".
    EXPECT_TRUE(o["path"].get<std::string>().starts_with(out("clip_parts") + "/segment-"));
    EXPECT_EQ(o["sizeBytes"], fs::file_size(o["path"].get<std::string>()));
  }
  double last = -1;
  const auto snaps = c.host().snapshots(task);
  // Every snapshot before the final one is checked: progress is always below 1 and rises each
  // time, except that entering validation may repeat the last value.
  for (size_t i = 0; i + 1 < snaps.size(); ++i) {
    const double p = snaps[i]["progress"];
    // Entering validation is announced at the position already reached.
    if (snaps[i]["phase"] == "validating") {
      EXPECT_GE(p, last);
    } else {
      EXPECT_GT(p, last);
    }
    EXPECT_LT(p, 1.0);
    last = p;
  }
  // get_task with no arguments answers the same final snapshot.
  EXPECT_EQ(c.ok("get_task"), final);
  // Starting the same plan again.
  EXPECT_EQ(c.call("start_task", {{"planId", plan["planId"]}}).value["suggestion"], "请重新规划后再开始处理。");
}

TEST_F(TaskRealTest, SilenceSplitOfAudioInFastMode) {
  const Json plan = c.ok("plan_split_silence", {{"request", {{"input", media("speech.wav")}, {"output", out("speech_parts")}}}});
  ASSERT_EQ(plan["cutPoints"].size(), 1u) << plan.dump();
  // The silence runs from 2 s to 3.5 s, and the cut lands near its middle, 2.75 s.
  EXPECT_NEAR(plan["cutPoints"][0].get<double>(), 2.75, 0.3);
  EXPECT_EQ(plan["estimatedOutputCount"], 2);
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}});
  const Json final = c.wait_final(task);
  ASSERT_EQ(final["state"], "completed") << final.dump();
  // One cut gives two parts.
  EXPECT_EQ(final["outputs"].size(), 2u);
}

TEST_F(TaskRealTest, MergeOfTwoAudioFiles) {
  const Json plan = c.ok("plan_merge", {{"request", {{"inputs", {media("tone.wav"), media("tone.wav")}}, {"output", out("merged")}}}});
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}});
  const Json final = c.wait_final(task);
  ASSERT_EQ(final["state"], "completed") << final.dump();
  EXPECT_EQ(final["message"], "合并完成");
  // A merge always yields a single output.
  EXPECT_EQ(final["outputs"].size(), 1u);
}

TEST_F(TaskRealTest, CancelledRealTaskPublishesNothing) {
  const fs::path longer = tmp / "long.mp4";
  // A 20 s clip in compatible mode runs long enough to be cancelled while it works.
  make_video(longer, 20, 160, 120, 25, true);
  const Json plan = c.ok("plan_split_time", {{"request", {{"input", longer.string()}, {"output", out("long_parts")}, {"seconds", 5}, {"mode", "compatible"}}}});
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}});
  // cancel_task answers true when the task was cancelled.
  EXPECT_EQ(c.ok("cancel_task", {{"taskId", task}}), Json(true));
  const Json final = c.wait_final(task);
  EXPECT_EQ(final["state"], "cancelled") << final.dump();
  EXPECT_EQ(final["error"]["code"], "CANCELLED");
  EXPECT_FALSE(fs::exists(tmp / "long_parts"));
  // No staging folder is left next to the output either.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  // Only the input is left in the folder: no output and no staging folder.
  EXPECT_EQ(left, std::vector<std::string>{"long.mp4"});
}

}  // namespace
}  // namespace tovalin::test
