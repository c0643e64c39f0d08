// get_timeline through the command table with the real FFmpeg: the reply
// grows until complete, the cache keeps one handle per unchanged file, and
// the shell's lookup serves only what the handle names.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/timeline.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

class TimelineCommand : public ::testing::Test {
 protected:
  TimelineCommand() { c.table().set_up(resource_dir()); }

  // Polls like the interface until the timeline is complete.
  Json until_complete(const std::string& path) {
    Json reply;
    for (int i = 0; i < 600; ++i) {
      reply = c.ok("get_timeline", {{"path", path}});
      if (reply["complete"] == true) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "timeline never completed: " << reply.dump();
    return reply;
  }

  TempDir tmp;
  LogCapture logs;
  Commands c;
};

TEST_F(TimelineCommand, AnswersAtOnceAndCompletesInTheBackground) {
  const fs::path clip = tmp / "clip.mp4";
  make_video(clip, 3, 160, 120, 25, true);
  const Json first = c.ok("get_timeline", {{"path", clip.string()}});
  const std::string id = first["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find("clip"), std::string::npos);
  EXPECT_EQ(first["kind"], "video");
  EXPECT_NEAR(first["duration"].get<double>(), 3.0, 0.1);

  const Json done = until_complete(clip.string());
  EXPECT_EQ(done["id"], id);
  EXPECT_EQ(done["keyframes"]["state"], "ready");
  EXPECT_EQ(done["keyframes"]["times"].size(), 3u);
  const Json& thumbs = done["thumbnails"];
  ASSERT_EQ(thumbs["state"], "ready") << done.dump();
  EXPECT_EQ(thumbs["url"], "tovalin://app/timeline/" + id + "/thumbnails.jpg");
  EXPECT_EQ(thumbs["count"], 30);  // one per tenth of a second of a 3 s file
  EXPECT_EQ(thumbs["tile_width"], 160);
  EXPECT_EQ(thumbs["tile_height"], 90);
  // Each tile sits on the key frame its seek lands on.
  for (const auto& t : thumbs["times"]) {
    const double v = t.get<double>();
    EXPECT_NEAR(v, std::round(v), 1e-6);
  }
  ASSERT_EQ(done["peaks"]["state"], "ready");
  EXPECT_EQ(done["peaks"]["buckets"], 2000);

  auto jpeg = c.table().timeline_asset(id, "thumbnails.jpg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->second, "image/jpeg");
  EXPECT_EQ(static_cast<unsigned char>((*jpeg->first)[0]), 0xFF);
  auto peaks = c.table().timeline_asset(id, "peaks.bin");
  ASSERT_TRUE(peaks);
  EXPECT_EQ(peaks->first->size(), 4000u);
  EXPECT_FALSE(c.table().timeline_asset(id, "other.bin"));
  EXPECT_FALSE(c.table().timeline_asset(std::string(32, '0'), "peaks.bin"));
}

TEST_F(TimelineCommand, SameHandleForAnUnchangedFileAndANewOneAfterAChange) {
  const fs::path tone = tmp / "tone.wav";
  make_audio(tone, 2);
  const Json a = until_complete(tone.string());
  EXPECT_EQ(a["kind"], "audio");
  EXPECT_EQ(a["keyframes"]["state"], "none");
  EXPECT_EQ(a["thumbnails"]["state"], "none");
  EXPECT_EQ(a["peaks"]["state"], "ready");
  EXPECT_EQ(until_complete(tone.string())["id"], a["id"]);

  // Rewritten with another length (and so another size and time).
  make_audio(tone, 3);
  const Json b = until_complete(tone.string());
  EXPECT_NE(b["id"], a["id"]);
  EXPECT_NEAR(b["duration"].get<double>(), 3.0, 0.05);
  EXPECT_TRUE(c.table().timeline_asset(b["id"].get<std::string>(), "peaks.bin"));
}

TEST_F(TimelineCommand, ErrorsAreRecordsAndArgumentsAreChecked) {
  auto missing = c.call("get_timeline", {{"path", (tmp / "gone.mp4").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "INPUT_UNREADABLE");

  const fs::path text = tmp / "notes.txt";
  std::ofstream(text) << "not media";
  auto unreadable = c.call("get_timeline", {{"path", text.string()}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_TRUE(unreadable.value.is_object());

  auto no_path = c.call("get_timeline", Json::object());
  EXPECT_FALSE(no_path.ok);
  EXPECT_EQ(no_path.value, "invalid args `path` for command `get_timeline`: missing required key `path`");
}

TEST_F(TimelineCommand, PickingAnotherFileDropsTheUnfinishedOne) {
  const fs::path a = tmp / "a.mp4";
  const fs::path b = tmp / "b.wav";
  make_video(a, 4, 160, 120, 25, true);
  make_audio(b, 1);
  const Json first = c.ok("get_timeline", {{"path", a.string()}});
  c.ok("get_timeline", {{"path", b.string()}});
  const Json again = until_complete(a.string());
  if (first["complete"] == false) {
    // The unfinished timeline was dropped with its runs: a fresh one came.
    EXPECT_NE(again["id"], first["id"]);
    EXPECT_FALSE(c.table().timeline_asset(first["id"].get<std::string>(), "thumbnails.jpg"));
  }
  EXPECT_EQ(again["thumbnails"]["state"], "ready");
}

}  // namespace
}  // namespace tovalin::test

namespace tovalin::test {
namespace {

TEST_F(TimelineCommand, PlansCarryTheirPredictedCuts) {
  const fs::path clip = tmp / "clip.mp4";
  make_video(clip, 5, 160, 120, 25, true);  // a key frame every second
  const fs::path speech = tmp / "speech.wav";
  // Sound, 1.5 s of silence, sound.
  make_media(speech, {"aevalsrc=exprs='if(between(t\\,2\\,3.5)\\,0\\,0.5*sin(2*PI*440*t))':sample_rate=44100:duration=6"},
             {});
  auto request = [&](const fs::path& in, std::vector<std::pair<std::string, Json>> extra) {
    Json r = Json::object();
    r["input"] = in.string();
    r["output"] = (tmp / "out").string();
    for (auto& [k, v] : extra) r[k] = v;
    Json args = Json::object();
    args["request"] = r;
    return args;
  };

  // Fast: 1.5 s parts cut at the key frames at or after 1.5, 3.0 and 4.5 s.
  const Json fast = c.ok("plan_split_time", request(clip, {{"seconds", 1.5}}));
  ASSERT_TRUE(fast["prediction"].is_object()) << fast.dump();
  EXPECT_EQ(fast["prediction"]["basis"], "keyframes");
  EXPECT_EQ(fast["prediction"]["cuts"], Json({2.0, 3.0}));
  ASSERT_EQ(fast["prediction"]["parts"].size(), 3u);
  EXPECT_NEAR(fast["prediction"]["parts"][2].get<double>(), 2.0, 0.1);
  EXPECT_FALSE(fast["prediction"].contains("silences"));

  // The timeline's key frames serve the plan once they are known.
  until_complete(clip.string());
  EXPECT_EQ(c.ok("plan_split_time", request(clip, {{"seconds", 1.5}}))["prediction"], fast["prediction"]);

  // A caller that shows no prediction asks for none (the command line
  // without --dry-run): the plan is the same otherwise.
  const fs::path unread = tmp / "unread.mp4";
  fs::copy_file(clip, unread);
  const Json quiet = c.ok("plan_split_time", request(unread, {{"seconds", 1.5}, {"predict", false}}));
  EXPECT_EQ(quiet["prediction"], nullptr);
  EXPECT_EQ(quiet["estimatedOutputCount"], fast["estimatedOutputCount"]);
  EXPECT_FALSE(c.call("plan_split_time", request(unread, {{"seconds", 1.5}, {"predict", "no"}})).ok);

  const Json compatible = c.ok("plan_split_time", request(clip, {{"seconds", 1.5}, {"mode", "compatible"}}));
  EXPECT_EQ(compatible["prediction"]["basis"], "exact");
  EXPECT_EQ(compatible["prediction"]["cuts"], Json({1.5, 3.0, 4.5}));

  // Large enough for a limit that leaves room for the size split's margin.
  const fs::path big = tmp / "big.mp4";
  make_media(big, {"testsrc2=size=640x360:rate=25:duration=5"},
             {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", "-g", "25"});
  const auto size = fs::file_size(big);
  const Json by_size = c.ok("plan_split_size", request(big, {{"maxBytes", size / 2}}));
  EXPECT_EQ(by_size["prediction"]["basis"], "estimate");
  EXPECT_EQ(c.ok("plan_split_size", request(big, {{"maxBytes", size / 2}, {"predict", false}}))["prediction"],
            nullptr);
  EXPECT_FALSE(by_size["prediction"]["cuts"].empty());
  for (const auto& cut : by_size["prediction"]["cuts"]) EXPECT_NEAR(cut.get<double>(), std::round(cut.get<double>()), 1e-6);

  const Json silence = c.ok("plan_split_silence", request(speech, {{"minimumSeconds", 0.5}}));
  const Json& p = silence["prediction"];
  EXPECT_EQ(p["basis"], "silences");
  EXPECT_EQ(p["cuts"], silence["cutPoints"]);
  ASSERT_EQ(p["silences"].size(), 1u);
  EXPECT_NEAR(p["silences"][0]["start"].get<double>(), 2.0, 0.05);
  EXPECT_NEAR(p["silences"][0]["end"].get<double>(), 3.5, 0.05);
  EXPECT_EQ(p["parts"].size(), 2u);

  const Json merge = c.ok("plan_merge", Json{{"request", {{"inputs", {clip.string(), clip.string()}},
                                                          {"output", (tmp / "m").string()}}}});
  EXPECT_EQ(merge["prediction"], nullptr);
}

// Exact mode: the plan says what the split re-encodes; what exact mode cannot
// cut is refused before anything runs, and a merge has no exact mode.
TEST_F(TimelineCommand, ExactPlansNameTheirReencodedSpans) {
  const fs::path clip = tmp / "clip.mp4";
  make_video(clip, 5, 160, 120, 25, true);  // an IDR picture every second
  auto request = [&](const fs::path& in, Json extra) {
    Json r = {{"input", in.string()}, {"output", (tmp / "out").string()}, {"mode", "exact"}};
    r.update(extra);
    return Json{{"request", r}};
  };
  const Json plan = c.ok("plan_split_time", request(clip, {{"seconds", 1.5}}));
  const Json& p = plan["prediction"];
  EXPECT_EQ(plan["mode"], "exact");
  EXPECT_EQ(p["basis"], "exact");
  ASSERT_EQ(p["cuts"].size(), 3u);
  EXPECT_NEAR(p["cuts"][0].get<double>(), 1.5, 0.021);
  // From each cut to the next IDR picture: 1.5-2, 3 is a joint, 4.5-5.
  ASSERT_EQ(p["reencoded"].size(), 2u) << plan.dump();
  EXPECT_NEAR(p["reencoded"][0]["start"].get<double>(), 1.5, 0.021);
  EXPECT_NEAR(p["reencoded"][0]["end"].get<double>(), 2.0, 0.021);
  EXPECT_NEAR(plan["reencodedSeconds"].get<double>(), 1.0, 0.05);

  const fs::path mpeg4 = tmp / "old.mp4";
  make_media(mpeg4, {"testsrc2=size=160x120:rate=25:duration=3"}, {"-c:v", "mpeg4"});
  EXPECT_EQ(c.code("plan_split_time", request(mpeg4, {{"seconds", 1}})), "EXACT_UNSUPPORTED");
  EXPECT_EQ(c.code("plan_merge", Json{{"request", {{"inputs", {clip.string(), clip.string()}},
                                                   {"output", (tmp / "m").string()}, {"mode", "exact"}}}}),
            "INVALID_PROCESSING_MODE");

  // The task runs the plan and publishes parts exact to the frame.
  const std::string task = c.ok("start_task", Json{{"planId", plan["planId"]}});
  const Json final = c.wait_final(task);
  EXPECT_EQ(final["state"], "completed") << final.dump();
  EXPECT_EQ(final["outputs"].size(), 4u);
}

}  // namespace
}  // namespace tovalin::test

namespace tovalin::test {
namespace {

// Without an executor the pieces are computed before request() returns.
TEST(TimelineStore, KeepsOnlyTheFilesSeenLast) {
  TempDir tmp;
  LogCapture logs;
  app::TimelineStore store(2);
  const engine::Engine eng{system_ffmpeg(), system_ffprobe(), std::nullopt};
  std::vector<std::string> ids;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    make_audio(tmp / name, 1);
    auto reply = store.request(eng, (tmp / name).string());
    ASSERT_TRUE(reply.ok()) << reply.error().detail;
    EXPECT_EQ(reply.value()["complete"], true);
    ids.push_back(reply.value()["id"]);
    if (ids.size() == 2) EXPECT_TRUE(store.request(eng, (tmp / "a.wav").string()).ok());  // a seen after b
  }
  EXPECT_TRUE(store.asset(ids[0], "peaks.bin"));
  EXPECT_FALSE(store.asset(ids[1], "peaks.bin"));  // the least recently seen went
  EXPECT_TRUE(store.asset(ids[2], "peaks.bin"));
  store.shutdown();
  EXPECT_FALSE(store.asset(ids[0], "peaks.bin"));
}

// Plans of a file without a timeline read its key frames once per version of
// the file, plans arriving during the read wait for it, and a failed read is
// tried again.
TEST(TimelineStore, KeyFramesForPlansAreReadOncePerFileVersion) {
  TempDir tmp;
  app::TimelineStore store;
  const fs::path file = tmp / "clip.mp4";
  { std::ofstream(file) << "one"; }
  std::atomic<int> reads{0};
  auto read = [&]() -> Result<engine::KeyframeIndex> {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine::KeyframeIndex index;
    index.times = {0.0, 2.0};
    return index;
  };
  std::vector<std::thread> planners;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    planners.emplace_back([&] {
      auto keys = store.keyframes(file, read);
      if (keys && keys->times == std::vector<double>{0.0, 2.0}) ++answered;
    });
  }
  for (auto& t : planners) t.join();
  EXPECT_EQ(answered.load(), 4);
  EXPECT_EQ(reads.load(), 1);

  { std::ofstream(file) << "a longer file"; }  // another length: another version
  EXPECT_TRUE(store.keyframes(file, read));
  EXPECT_EQ(reads.load(), 2);

  const fs::path broken = tmp / "broken.mp4";
  { std::ofstream(broken) << "x"; }
  int failures = 0;
  auto failing = [&]() -> Result<engine::KeyframeIndex> {
    ++failures;
    return Error("unreadable");
  };
  EXPECT_FALSE(store.keyframes(broken, failing));
  EXPECT_FALSE(store.keyframes(broken, failing));
  EXPECT_EQ(failures, 2);
}

}  // namespace
}  // namespace tovalin::test
