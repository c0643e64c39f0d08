/*
 * Tests the merge operation from its pieces up to real runs. First the concat manifest text and
 * the ffmpeg argument lists and filter graphs are built from fixed inputs or hand-made probes.
 * Then merge runs on media made on the fly, in fast mode (stream copy through an ffconcat
 * manifest) and compatible mode (re-encoding through a filter graph). Those runs check the output
 * folder's contents, durations and stream parameters, the exact error texts of refusals, and
 * cancellation.
 */
#include "engine/operations/merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "engine/output/transaction.hpp"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/operations/encoder_platform.hpp"
#include "engine/operations/segment.hpp"
#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {

// Each path is wrapped in single quotes; a quote inside it closes the quoted text, adds an escaped
// quote and reopens, so "/m/''.mp4" becomes '/m/' then \' twice with an empty quoted piece
// between, then '.mp4'.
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
  // Every case must be accepted, and the line ends with a newline.
  for (const auto& c : cases) {
    auto line = concat_manifest_line(c.path);
    ASSERT_TRUE(line.ok()) << c.path;
    EXPECT_EQ(*line, c.line);
  }
}

// Both line feed and carriage return are refused, even as the last character, and the error says
// "line break".
TEST(MergeManifest, LineBreaksAreRefused) {
  for (const char* p : {"/m/a\nb.mp4", "/m/a\rb.mp4", "/m/\n"}) {
    auto line = concat_manifest_line(p);
    ASSERT_FALSE(line.ok()) << p;
    EXPECT_NE(line.error().full_text().find("line break"), std::string::npos);
  }
}

// The text is the ffconcat header followed by one line per path; one unwritable path refuses the
// whole manifest.
TEST(MergeManifest, WholeText) {
  auto text = concat_manifest_text({"/a/1.mp4", "/b/it's.mp4"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "ffconcat version 1.0\nfile '/a/1.mp4'\nfile '/b/it'\\''s.mp4'\n");
  EXPECT_FALSE(concat_manifest_text({"/a/1.mp4", "/b/x\ny.mp4"}).ok());
}

// Fast mode reads the manifest with the concat demuxer, without its path checks, and maps each
// selected stream by its index in input 0 before copying every codec.
TEST(MergeArgs, FastJoin) {
  StreamSelection selection;
  selection.streams = {0, 2};
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error",  "-nostdin", "-y",     "-f",  "concat", "-safe", "0", "-i",
      "/s/concat.ffconcat", "-map", "0:0", "-map",    "0:2", "-c",  "copy",   "/s/merged.mp4"};
  EXPECT_EQ(fast_merge_args("/s/concat.ffconcat", "/s/merged.mp4", selection), expected);
  // A relative staging folder whose name looks like a protocol stays a local path.
  auto args = fast_merge_args("rtmp:x/concat.ffconcat", "rtmp:x/merged.mp4", selection);
  // Index 10 is the value after -i and index 17 the output. Both relative paths are made absolute
  // against the working folder, so the "rtmp:" prefix is not read as a protocol.
  EXPECT_EQ(args[10], (std::filesystem::current_path() / "rtmp:x/concat.ffconcat").string());
  EXPECT_EQ(args[17], (std::filesystem::current_path() / "rtmp:x/merged.mp4").string());
}

// Each input's video is scaled to fit the target size, padded to it at the centre, given square
// pixels, the target rate at six decimals (30000/1001 gives 29.970030), yuv420p and timestamps
// from zero. A fill entry of nullopt uses the input's own first audio stream. A value makes stereo
// 48 kHz silence trimmed to that many seconds, for an input without audio.
TEST(MergeGraph, Video) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    double fps;
    std::vector<std::optional<double>> fill;
    std::string graph;
  };
  // The rate passed in is used as given; the graph does not cap it.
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
  // The graphs are compared as whole strings, so any change in filter order or number format fails
  // here.
  for (const auto& c : cases) EXPECT_EQ(video_merge_graph(c.w, c.h, c.fps, c.fill), c.graph) << c.name;
}

// Audio-only joins bring every input to 48 kHz stereo and concatenate with no video outputs.
TEST(MergeGraph, Audio) {
  const std::string chain = "aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS";
  EXPECT_EQ(audio_merge_graph(3), "[0:a:0]" + chain + "[a0];[1:a:0]" + chain + "[a1];[2:a:0]" + chain +
                                      "[a2];[a0][a1][a2]concat=n=3:v=0:a=1[aout]");
  EXPECT_EQ(audio_merge_graph(2), "[0:a:0]" + chain + "[a0];[1:a:0]" + chain + "[a1];[a0][a1]concat=n=2:v=0:a=1[aout]");
}

}  // namespace

// ---- Argument lists from probes --------------------------------------------

namespace {

// Minimal video stream: only the fields compatible_merge_args reads for size and rate.
StreamInfo video_stream(std::uint32_t w, std::uint32_t h, const char* rate) {
  StreamInfo s;
  s.codec_type = "video";
  s.codec_name = "h264";
  s.width = w;
  s.height = h;
  s.r_frame_rate = rate;
  return s;
}

// Minimal audio stream with a channel count and nothing else.
StreamInfo audio_stream(std::uint32_t channels) {
  StreamInfo s;
  s.codec_type = "audio";
  s.codec_name = "aac";
  s.channels = channels;
  return s;
}

// Probe with a container duration, which the compatible join uses as the length of filled silence.
ProbeOutput probe_of(std::vector<StreamInfo> streams, const char* duration) {
  ProbeOutput p;
  p.format.duration = duration;
  p.streams = std::move(streams);
  return p;
}

// The first input sets the size and rate. The second has no audio, so its slot in the graph is
// silence of its 12.5 s duration. The encoder arguments come from append_h264_encoder_args at
// 8000000 bits a second for this picture, and audio is AAC at 160000.
TEST(MergeArgs, CompatibleVideo) {
  const std::vector<ProbeOutput> probes = {
      probe_of({video_stream(1920, 1080, "30000/1001"), audio_stream(2)}, "20.0"),
      probe_of({video_stream(640, 480, "25/1")}, "12.5"),
  };
  auto args = compatible_merge_args({"/m/a.mp4", "/m/b.mp4"}, probes, MediaKind::Video, "/s/merged.mp4");
  ASSERT_TRUE(args.ok()) << args.error().full_text();
  std::vector<std::string> expected = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                       "-i", "/m/a.mp4", "-i", "/m/b.mp4"};
  append_h264_encoder_args(expected, kHostEncoderPlatform, 8000000, false);
  const std::vector<std::string> tail = {
      "-filter_complex",
      video_merge_graph(1920, 1080, 30000.0 / 1001.0, {std::nullopt, 12.5}),
      "-map", "[vout]", "-map", "[aout]", "-c:a", "aac", "-b:a", "160000", "/s/merged.mp4"};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(*args, expected);
  // The encoder of this platform with the first input's rate and closed GOPs.
  const std::string joined = fmt::format("{}", fmt::join(*args, " "));
  // Only the Linux platform's encoder text is checked word for word: libx264 with closed GOPs.
  if (kHostEncoderPlatform == EncoderPlatform::Linux) {
    EXPECT_NE(joined.find("-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 8000000 -flags +cgop"),
              std::string::npos)
        << joined;
  }
}

// A 120 fps input is joined at 60 fps, and the bit rate chosen is 5400000. The audio-only case
// picks the audio graph, makes the relative "b:c.mp3" absolute and ignores the differing channel
// counts, since every input is brought to stereo.
TEST(MergeArgs, CompatibleRateCapAndAudio) {
  // 120 fps is joined at 60, while the bit rate still follows the input's own rate.
  {
    const std::vector<ProbeOutput> probes = {probe_of({video_stream(1280, 720, "120/1"), audio_stream(2)}, "3"),
                                             probe_of({video_stream(1280, 720, "120/1"), audio_stream(2)}, "3")};
    auto args = compatible_merge_args({"/a.mp4", "/b.mp4"}, probes, MediaKind::Video, "/s/merged.mp4");
    ASSERT_TRUE(args.ok());
    const std::string joined = fmt::format("{}", fmt::join(*args, " "));
    EXPECT_NE(joined.find("fps=60.000000"), std::string::npos);
    EXPECT_EQ(joined.find("fps=120"), std::string::npos);
    EXPECT_NE(joined.find("-b:v 5400000"), std::string::npos) << joined;
  }
  {
    const std::vector<ProbeOutput> probes = {probe_of({audio_stream(1)}, "3"), probe_of({audio_stream(6)}, "4"),
                                             probe_of({audio_stream(2)}, "5")};
    auto args = compatible_merge_args({"/a.wav", "b:c.mp3", "/c.m4a"}, probes, MediaKind::Audio, "/s/merged.m4a");
    ASSERT_TRUE(args.ok());
    const std::vector<std::string> expected = {
        "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "/a.wav", "-i", (std::filesystem::current_path() / "b:c.mp3").string(), "-i", "/c.m4a",
        "-filter_complex", audio_merge_graph(3), "-map", "[aout]", "-c:a", "aac", "-b:a", "160000", "/s/merged.m4a"};
    EXPECT_EQ(*args, expected);
  }
}

// The first input must offer a picture: a stream with disposition 1 does not count as video, and a
// missing width, height or frame rate is refused with these exact texts.
TEST(MergeArgs, CompatibleVideoNeedsTheFirstPicture) {
  struct Case {
    StreamInfo first;
    std::string message;
  };
  StreamInfo no_width = video_stream(640, 480, "25/1");
  no_width.width.reset();
  StreamInfo no_height = video_stream(640, 480, "25/1");
  no_height.height.reset();
  StreamInfo cover = video_stream(640, 480, "25/1");
  cover.disposition = StreamDisposition{1};
  StreamInfo no_rate = video_stream(640, 480, "25/1");
  no_rate.r_frame_rate.reset();
  const Case cases[] = {
      {cover, "first input has no video"},
      {no_width, "first input width is missing"},
      {no_height, "first input height is missing"},
      {no_rate, "ffprobe did not report a frame rate"},
  };
  for (const auto& c : cases) {
    const std::vector<ProbeOutput> probes = {probe_of({c.first, audio_stream(2)}, "3"),
                                             probe_of({video_stream(640, 480, "25/1")}, "3")};
    auto args = compatible_merge_args({"/a.mp4", "/b.mp4"}, probes, MediaKind::Video, "/s/merged.mp4");
    ASSERT_FALSE(args.ok()) << c.message;
    EXPECT_EQ(args.error().full_text(), c.message);
  }
}

// ---- Real runs -------------------------------------------------------------

namespace fs = std::filesystem;
using test::TempDir;

// File names with a space and a quote go through the manifest. The symlink must be resolved to its
// target. The three lengths add up to 6.5 s.
TEST(MergeRun, FastJoinOfCompatibleStreams) {
  TempDir dir;
  const std::vector<fs::path> inputs = {dir / "part one.mp4", dir / "it's.mp4", dir / "c.mp4"};
  const double lengths[] = {2, 3, 1.5};
  for (size_t i = 0; i < inputs.size(); ++i) test::make_video(inputs[i], lengths[i], 160, 120, 25, true);
  // A link resolves to its target in the manifest.
  fs::create_symlink(inputs[2], dir / "link.mp4");
  const std::vector<fs::path> queue = {inputs[0], inputs[1], dir / "link.mp4"};

  testing::internal::CaptureStdout();
  auto r = merge(test::real_engine(), queue, dir / "joined", ProcessingMode::Fast);
  // merge itself writes nothing to standard output; the result line is built afterwards from the
  // returned result.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the engine prints nothing
  const std::string printed = r.ok() ? task_result_line(r->task, r->folder, r->files.size(), r->attempts) : std::string();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(test::entries(dir / "joined"), std::vector<std::string>{"merged.mp4"});
  EXPECT_NEAR(test::probe_duration(dir / "joined" / "merged.mp4"), 6.5, 0.2);
  auto line = nlohmann::json::parse(printed);
  EXPECT_EQ(line["task"], "merge");
  EXPECT_EQ(line["files"], 1);
  test::expect_nothing_left(dir.path(), dir / "nothing");
}

// Parts stream-copied from one file have different average frame rates, which the comparison
// ignores, so they join back to about the original 7 s.
TEST(MergeRun, PartsOfAFastSplitJoinBackByStreamCopy) {
  // Stream-copied parts of one recording differ in average frame rate (it
  // depends on where each cut fell) but are still joinable without re-encoding.
  TempDir dir;
  test::make_video(dir / "whole.mp4", 7, 160, 120, 30, true);
  testing::internal::CaptureStdout();
  auto split = split_time(test::real_engine(), dir / "whole.mp4", dir / "parts", ProcessingMode::Fast, 2.5);
  ASSERT_TRUE(split.ok()) << split.error().full_text();
  std::vector<fs::path> parts;
  for (const auto& name : test::entries(dir / "parts")) parts.push_back(dir / "parts" / name);
  ASSERT_GE(parts.size(), 2u);
  auto r = merge(test::real_engine(), parts, dir / "joined", ProcessingMode::Fast);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_NEAR(test::probe_duration(dir / "joined" / "merged.mp4"), 7, 0.3);
}

// The merged file takes the first input's extension.
TEST(MergeRun, FastJoinKeepsTheFirstContainer) {
  TempDir dir;
  test::make_video(dir / "a.mov", 1, 160, 120, 25, true);
  test::make_video(dir / "b.mov", 1, 160, 120, 25, true);
  testing::internal::CaptureStdout();
  auto r = merge(test::real_engine(), {dir / "a.mov", dir / "b.mov"}, dir / "out", ProcessingMode::Fast);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(test::entries(dir / "out"), std::vector<std::string>{"merged.mov"});
}

// b differs from a only in length and is accepted, so the first refusal names c as input 3.
// Reversing the inputs swaps which value is reported as "first". Details give the 1-based input
// number, the file name and every differing parameter.
TEST(MergeRun, IncompatibleStreamsNameTheInput) {
  TempDir dir;
  const fs::path a = dir / "a.mp4", b = dir / "b.mp4", c = dir / "c.mp4", d = dir / "d.mp4";
  test::make_video(a, 1, 160, 120, 25, true);
  test::make_video(b, 2, 160, 120, 25, true);
  // Same picture, another audio sample rate.
  test::make_media(c, {"testsrc2=size=160x120:rate=25:duration=1", "sine=sample_rate=44100:duration=1"},
                   {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                    "-b:a", "64k", "-ac", "2"});
  test::make_video(d, 1, 320, 240, 25, true);
  struct Case {
    std::vector<fs::path> inputs;
    int number;
    std::string name;
    std::string parameter;
    std::string value;
    std::string first;
  };
  const Case cases[] = {{{a, b, c}, 3, "c.mp4", "sample_rate", "44100", "48000"},
                        {{a, d, b}, 2, "d.mp4", "width_height", "320x240", "160x120"},
                        {{c, a}, 2, "a.mp4", "sample_rate", "48000", "44100"}};
  for (const auto& k : cases) {
    auto r = merge(test::real_engine(), k.inputs, dir / "out", ProcessingMode::Fast);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::MergeIncompatible);
    EXPECT_EQ(r.error().message(),
              fmt::format("input {} differs in codec, dimensions, frame rate, sample rate, "
                          "channel layout, or time base",
                          k.number));
    // The details name the input and every parameter with both values, and
    // the text says the same.
    const auto details = nlohmann::json::parse(r.error().details());
    EXPECT_EQ(details["input"], k.number);
    EXPECT_EQ(details["name"], k.name);
    bool found = false;
    for (const auto& d : details["differences"]) {
      if (d["parameter"] == k.parameter) {
        found = true;
        EXPECT_EQ(d["value"], k.value);
        EXPECT_EQ(d["first"], k.first);
      }
    }
    EXPECT_TRUE(found) << details.dump();
    EXPECT_NE(r.error().full_text().find(fmt::format("{} {} (first input: {})", k.parameter, k.value, k.first)),
              std::string::npos)
        << r.error().full_text();
    test::expect_nothing_left(dir.path(), dir / "out");
  }
}

// Inputs of three sizes and rates are joined at the first input's 320x240 and 25/1, with AAC at 48
// kHz stereo. The duration adds up to 5.5 s.
TEST(MergeRun, CompatibleJoinConformsPictureRateAndAudio) {
  TempDir dir;
  const fs::path a = dir / "a.mp4", b = dir / "b.mkv", c = dir / "c.mp4";
  test::make_video(a, 2, 320, 240, 25, true);
  test::make_video(b, 1.5, 160, 160, 30, true);
  test::make_video(c, 2, 640, 360, 50, false);
  testing::internal::CaptureStdout();
  auto r = merge(test::real_engine(), {a, b, c}, dir / "out", ProcessingMode::Compatible);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  const fs::path merged = dir / "out" / "merged.mp4";
  EXPECT_EQ(test::entries(dir / "out"), std::vector<std::string>{"merged.mp4"});
  EXPECT_EQ(test::probe_entry(merged, "stream=width,height", "v:0"), "320\n240");
  EXPECT_EQ(test::probe_entry(merged, "stream=r_frame_rate", "v:0"), "25/1");
  EXPECT_EQ(test::probe_entry(merged, "stream=codec_name", "v:0"), "h264");
  EXPECT_EQ(test::probe_entry(merged, "stream=codec_name,sample_rate,channels", "a:0"), "aac\n48000\n2");
  EXPECT_NEAR(test::probe_duration(merged), 5.5, 0.3);
}

// An audio-only compatible join writes merged.m4a, about 2.5 s for inputs of 1 s and 1.5 s.
TEST(MergeRun, CompatibleAudioJoin) {
  TempDir dir;
  test::make_audio(dir / "a.wav", 1);
  test::make_media(dir / "b.mp3", {"sine=sample_rate=22050:duration=1.5"}, {"-ac", "1"});
  testing::internal::CaptureStdout();
  auto r = merge(test::real_engine(), {dir / "a.wav", dir / "b.mp3"}, dir / "out", ProcessingMode::Compatible);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(test::entries(dir / "out"), std::vector<std::string>{"merged.m4a"});
  EXPECT_NEAR(test::probe_duration(dir / "out" / "merged.m4a"), 2.5, 0.2);
}

// Each refusal has an exact text and leaves no output folder. A mixed queue is refused in either
// mode and in either order. Cancellation, both at once and later, is checked in both modes.
TEST(MergeRun, RefusalsFailuresAndCancellation) {
  TempDir dir;
  const fs::path v = dir / "v.mp4", w = dir / "w.mp4", a = dir / "a.wav";
  test::make_video(v, 1, 160, 120, 25, true);
  test::make_video(w, 1, 160, 120, 25, true);
  test::make_audio(a, 1);
  fs::copy_file(v, dir / "v.rmvb");
  struct Case {
    std::vector<fs::path> inputs;
    ProcessingMode mode;
    std::string message;
  };
  const Case cases[] = {
      {{v}, ProcessingMode::Fast, "merge requires at least two input files"},
      {{v, a}, ProcessingMode::Fast, "merge queue cannot mix video and audio files"},
      {{a, v}, ProcessingMode::Compatible, "merge queue cannot mix video and audio files"},
      {{v, dir / "gone.mp4"}, ProcessingMode::Fast, "input file does not exist: " + (dir / "gone.mp4").string()},
      {{dir / "v.rmvb", v}, ProcessingMode::Fast, "fast mode does not support the input container: rmvb"},
  };
  for (const auto& c : cases) {
    auto r = merge(test::real_engine(), c.inputs, dir / "out", c.mode);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().full_text(), c.message);
    test::expect_nothing_left(dir.path(), dir / "out");
  }
  for (auto mode : {ProcessingMode::Fast, ProcessingMode::Compatible}) {
    for (bool at_once : {true, false}) {
      auto r = merge(test::cancelling_engine(at_once), {v, w}, dir / "out", mode);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().full_text(), "task cancelled");
      test::expect_nothing_left(dir.path(), dir / "out");
    }
  }
}

// run_fast_merge is called directly. An input that cannot be resolved fails with one cause. A
// missing staging folder fails when the manifest is written and leaves nothing beside the input.
TEST(MergeRun, ManifestFailures) {
  TempDir dir;
  test::make_audio(dir / "a.wav", 1);
  const fs::path gone = dir / "gone.wav";
  auto unresolved = run_fast_merge(test::real_engine(), {dir / "a.wav", gone}, dir.path(), dir / "merged.wav", {});
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().message(), "cannot resolve input: " + gone.string());
  EXPECT_EQ(unresolved.error().causes().size(), 1u);

  auto unwritable =
      run_fast_merge(test::real_engine(), {dir / "a.wav", dir / "a.wav"}, dir / "no-such-folder", dir / "merged.wav",
                     {});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().full_text(), "cannot write concat manifest: No such file or directory (os error 2)");
  EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"a.wav"});
}

// A path with a line feed cannot go into the manifest, so fast mode refuses it. Compatible mode
// passes paths as arguments and joins the same two files.
TEST(MergeRun, LineBreakInAPath) {
  TempDir dir;
  const fs::path odd = dir / "take\none.mp4";
  test::make_video(dir / "plain.mp4", 1, 160, 120, 25, true);
  fs::copy_file(dir / "plain.mp4", odd);
  // Stream copy goes through the manifest, which cannot carry the name: refused.
  auto r = merge(test::real_engine(), {dir / "plain.mp4", odd}, dir / "out", ProcessingMode::Fast);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot write concat manifest");
  EXPECT_NE(r.error().full_text().find("line break"), std::string::npos);
  test::expect_nothing_left(dir.path(), dir / "out");
  // The compatible join names its inputs on the command line and works.
  testing::internal::CaptureStdout();
  auto ok = merge(test::real_engine(), {dir / "plain.mp4", odd}, dir / "out", ProcessingMode::Compatible);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
}

}  // namespace
}  // namespace tovalin::engine
