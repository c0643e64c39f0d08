// The exit guard, in its own program: once it is gone, no FFmpeg can start.
#include "app/process_cleanup.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

TEST(CommandCleanupTest, AfterTheGuardNoFfmpegStarts) {
  TempDir tmp;
  make_audio(tmp / "tone.wav", 2);
  LogCapture logs;
  Commands c;
  c.table().set_up(resource_dir());
  auto guard = std::make_unique<app::FfmpegCleanup>();
  guard.reset();
  EXPECT_FALSE(logs.contains_part("event=ffmpeg_shutdown_failed"));
  // ffprobe runs through the same registry as ffmpeg: once it shuts down,
  // not even planning starts a program.
  const auto plan = c.call("plan_split_time", {{"request", {{"input", (tmp / "tone.wav").string()},
                                                            {"output", (tmp / "parts").string()},
                                                            {"seconds", 1}}}});
  ASSERT_FALSE(plan.ok) << plan.value.dump();
  EXPECT_NE(plan.value["detail"].get<std::string>().find("FFmpeg process registry is shutting down"),
            std::string::npos)
      << plan.value.dump();
  EXPECT_FALSE(std::filesystem::exists(tmp / "parts"));
}

}  // namespace
}  // namespace tovalin::test
