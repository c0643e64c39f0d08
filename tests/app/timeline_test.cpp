// get_timeline through the command table with the real FFmpeg: the reply
// grows until complete, the cache keeps one handle per unchanged file, and
// the shell's lookup serves only what the handle names.
#include <chrono>
#include <fstream>
#include <thread>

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
