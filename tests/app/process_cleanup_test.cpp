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
  const Json plan = c.ok("plan_split_time", {{"request", {{"input", (tmp / "tone.wav").string()},
                                                          {"output", (tmp / "parts").string()},
                                                          {"seconds", 1}}}});
  const std::string task = c.ok("start_task", {{"planId", plan["planId"]}});
  const Json final = c.wait_final(task);
  EXPECT_EQ(final["state"], "failed");
  EXPECT_NE(final["error"]["detail"].get<std::string>().find("FFmpeg process registry is shutting down"),
            std::string::npos)
      << final.dump();
}

}  // namespace
}  // namespace tovalin::test
