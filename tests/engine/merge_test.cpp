/*
 * Checks the text and arguments that drive an FFmpeg merge: the concat manifest, the argument list
 * for a stream-copy join, and the filter graphs that bring video and audio inputs to one format
 * before concatenating them. The manifest builders return a Result that fails on paths with line
 * breaks, while the argument and graph builders return plain values.
 */
#include "engine/merge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovalin::engine {
namespace {

// Each path is wrapped in single quotes, and every quote inside becomes '\'' (close, escaped
// quote, reopen); other characters, backslashes included, stay as they are.
TEST(MergeManifest, Lines) {
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"/media/a.mp4", "file '/media/a.mp4'\n"},
      {"/media/it's.mp4", "file '/media/it'\\''s.mp4'\n"},
      {"/m/''.mp4", "file '/m/'\\'''\\''.mp4'\n"},
      // Nothing but the quote is escaped.
      {"/m/a b\\c$d\"e#f.mp4", "file '/m/a b\\c$d\"e#f.mp4'\n"},
      {"/m/视频.mp4", "file '/m/视频.mp4'\n"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"/m/a\xff" "b.mp4", "file '/m/a\xEF\xBF\xBD" "b.mp4'\n"},
  };
  for (const auto& c : cases) {
    auto line = concat_manifest_line(c.path);
    ASSERT_TRUE(line.ok()) << c.path;
    EXPECT_EQ(*line, c.line);
  }
}

// Both \n and \r are refused, and the error text names the line break.
TEST(MergeManifest, LineBreaksAreRefused) {
  for (const char* p : {"/m/a\nb.mp4", "/m/a\rb.mp4", "/m/\n"}) {
    auto line = concat_manifest_line(p);
    ASSERT_FALSE(line.ok()) << p;
    EXPECT_NE(line.error().full_text().find("line break"), std::string::npos);
  }
}

// The text starts with the "ffconcat version 1.0" header and fails as a whole if any one path
// fails.
TEST(MergeManifest, WholeText) {
  auto text = concat_manifest_text({"/a/1.mp4", "/b/it's.mp4"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "ffconcat version 1.0\nfile '/a/1.mp4'\nfile '/b/it'\\''s.mp4'\n");
  EXPECT_FALSE(concat_manifest_text({"/a/1.mp4", "/b/x\ny.mp4"}).ok());
}

// The join uses the concat demuxer with -safe 0, maps the first video and first audio stream only
// where present (the "?"), and copies the streams without re-encoding.
TEST(MergeArgs, FastJoin) {
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error",  "-nostdin", "-y",     "-f",  "concat", "-safe", "0", "-i",
      "/s/concat.ffconcat", "-map", "0:v:0?", "-map",    "0:a:0?", "-c",  "copy",   "/s/merged.mp4"};
  EXPECT_EQ(fast_merge_args("/s/concat.ffconcat", "/s/merged.mp4"), expected);
  // A relative staging folder whose name looks like a protocol stays a local path.
  auto args = fast_merge_args("rtmp:x/concat.ffconcat", "rtmp:x/merged.mp4");
  // Positions 10 and 17 hold the input and output paths; the "./" prefix keeps the colon from
  // being read as a protocol.
  EXPECT_EQ(args[10], "./rtmp:x/concat.ffconcat");
  EXPECT_EQ(args[17], "./rtmp:x/merged.mp4");
}

// Each fill entry stands for one input. A nullopt entry uses that input's first audio stream,
// while a duration puts stereo 48 kHz silence of that length in its place.
TEST(MergeGraph, Video) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    double fps;
    std::vector<std::optional<double>> fill;
    std::string graph;
  };
  // Every video is scaled to fit within w by h, padded to the centre, set to square pixels, set to
  // the given rate printed with six decimals, and set to yuv420p, with its timestamps restarted
  // before concat joins them. The rate is used as given, so 60 stays 60.000000.
  const Case cases[] = {
      {"second input without audio", 1920, 1080, 30000.0 / 1001.0, {std::nullopt, 12.5},
       "[0:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,"
       "fps=29.970030,format=yuv420p,setpts=PTS-STARTPTS[v0];"
       "[0:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a0];"
       "[1:v:0]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,"
       "fps=29.970030,format=yuv420p,setpts=PTS-STARTPTS[v1];"
       "anullsrc=r=48000:cl=stereo,atrim=duration=12.500000,asetpts=PTS-STARTPTS[a1];"
       "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]"},
      {"rate capped by the caller", 320, 240, 60, {std::nullopt, std::nullopt, std::nullopt},
       "[0:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,"
       "fps=60.000000,format=yuv420p,setpts=PTS-STARTPTS[v0];"
       "[0:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a0];"
       "[1:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,"
       "fps=60.000000,format=yuv420p,setpts=PTS-STARTPTS[v1];"
       "[1:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a1];"
       "[2:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,"
       "fps=60.000000,format=yuv420p,setpts=PTS-STARTPTS[v2];"
       "[2:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a2];"
       "[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[vout][aout]"},
  };
  for (const auto& c : cases) EXPECT_EQ(video_merge_graph(c.w, c.h, c.fps, c.fill), c.graph) << c.name;
}

// An audio-only merge resamples each of the n inputs to 48 kHz stereo and concatenates them with
// no video.
TEST(MergeGraph, Audio) {
  const std::string chain = "aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS";
  EXPECT_EQ(audio_merge_graph(3), "[0:a:0]" + chain + "[a0];[1:a:0]" + chain + "[a1];[2:a:0]" + chain +
                                      "[a2];[a0][a1][a2]concat=n=3:v=0:a=1[aout]");
  EXPECT_EQ(audio_merge_graph(2), "[0:a:0]" + chain + "[a0];[1:a:0]" + chain + "[a1];[a0][a1]concat=n=2:v=0:a=1[aout]");
}

}  // namespace
}  // namespace tovalin::engine
