/*
 * Table-driven tests for how the engine turns probe results and a segment plan into an ffmpeg
 * segmenting command, and for the helpers that command is built from. The helpers cover bitrate
 * choice from video height, frame rate and audio channel count, container extensions allowed in
 * fast copy mode, H.264 encoder flags per platform, escaping of the output pattern, six-decimal
 * second strings, and parsing of a key-frame listing into clean cut times. Small builder functions
 * make StreamInfo, ProbeOutput and SegmentPlan fixtures. Every case is checked against exact
 * strings, including the error text from full_text().
 */
#include "engine/operations/segment.hpp"

#include <gtest/gtest.h>

#include "engine/operations/encoder_platform.hpp"
#include "engine/process/runner.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Height and frame rate are optional so a case can pass std::nullopt and reach the missing-field
// errors; the rate is the ffprobe-style "num/den" text.
StreamInfo video(std::optional<std::uint32_t> height, std::optional<std::string> rate) {
  StreamInfo s;
  s.codec_type = "video";
  s.height = height;
  s.r_frame_rate = std::move(rate);
  return s;
}

// Channels stay optional; an unset count falls back to the stereo rate in the audio tests.
StreamInfo audio(std::optional<std::uint32_t> channels) {
  StreamInfo s;
  s.codec_type = "audio";
  s.channels = channels;
  return s;
}

// A video stream with a disposition set. The cases show it never counts as usable video: alone it
// is refused, and next to an audio stream the input is treated as audio.
StreamInfo cover_art() {
  StreamInfo s = video(500, "90000/1");
  s.disposition = StreamDisposition{1};
  return s;
}

// The duration is fixed text, since no case here depends on it.
ProbeOutput probe_of(std::vector<StreamInfo> streams) {
  ProbeOutput p;
  p.format.duration = "60.0";
  p.streams = std::move(streams);
  return p;
}

// With no cut points the plan splits every `seconds`; with cut points the tests pass 0 seconds and
// expect -segment_times instead. `constant` adds rate-capping flags to encoded video.
SegmentPlan plan(std::optional<std::vector<double>> cuts, double seconds, ProcessingMode mode, bool constant) {
  SegmentPlan p;
  p.cut_points = std::move(cuts);
  p.segment_duration = seconds;
  p.mode = mode;
  p.constant_bitrate = constant;
  return p;
}

// Each expected command is compared in two slices: a shared head ending in the -map pairs, then a
// case-specific tail. Maps default to both streams; audio-only inputs map just the audio stream,
// which is 0:1 when cover art comes first. A fixed split also forces key frames with
// expr:gte(t,n_forced*N), while cut points are forced as the same list passed to -segment_times.
TEST(SegmentArgsTest, ArgumentListsByModeAndKind) {
  const fs::path staging = "/out/.tovalin-1-2.tmp";
  const auto video1080p60 = probe_of({video(1080, "60/1"), audio(2)});
  struct Case {
    std::string name;
    fs::path input;
    ProbeOutput probe;
    SegmentPlan plan;
    Args expected_tail;
    Args maps = {"-map", "0:0", "-map", "0:1"};
  } cases[] = {
      {"compatible 1080p60 stereo, 10 s",
       "/in/clip.mp4",
       video1080p60,
       plan(std::nullopt, 10, ProcessingMode::Compatible, false),
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "10800000", "-flags", "+cgop",
        "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "160000", "-force_key_frames", "expr:gte(t,n_forced*10.000000)", "-f", "segment",
        "-segment_time", "10.000000", "-reset_timestamps", "1", "/out/.tovalin-1-2.tmp/segment-%03d.mp4"}},
      {"compatible video with constant rate (size split)",
       "/in/clip.mkv",
       probe_of({video(720, "25/1"), audio(1)}),
       plan(std::nullopt, 12.5, ProcessingMode::Compatible, true),
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "4000000", "-flags", "+cgop",
        "-maxrate", "4000000", "-bufsize", "4000000", "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "96000",
        "-force_key_frames",
        "expr:gte(t,n_forced*12.500000)", "-f", "segment", "-segment_time", "12.500000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.mp4"}},
      {"compatible video at cut points (silence split)",
       "/in/clip.mov",
       probe_of({video(480, "24/1"), audio(6)}),
       plan(std::vector<double>{12.5, 47.25}, 0, ProcessingMode::Compatible, false),
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "1500000", "-flags", "+cgop",
        "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "320000", "-force_key_frames", "12.500000,47.250000", "-f", "segment",
        "-segment_times", "12.500000,47.250000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.mp4"}},
      {"compatible audio, 6 channels",
       "/in/talk.flac",
       probe_of({audio(6)}),
       plan(std::nullopt, 30, ProcessingMode::Compatible, false),
       {"-c:a", "aac", "-b:a", "320000", "-f", "segment", "-segment_time", "30.000000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.m4a"},
       {"-map", "0:0"}},
      {"compatible audio with cover art stays audio",
       "/in/song.mp3",
       probe_of({cover_art(), audio(1)}),
       plan(std::nullopt, 30, ProcessingMode::Compatible, true),
       {"-c:a", "aac", "-b:a", "96000", "-f", "segment", "-segment_time", "30.000000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.m4a"},
       {"-map", "0:1"}},
      {"fast video keeps the container",
       "/in/Clip.MOV",
       video1080p60,
       plan(std::nullopt, 10, ProcessingMode::Fast, false),
       {"-c", "copy", "-f", "segment", "-segment_time", "10.000000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.mov"}},
      {"fast audio at cut points",
       "/in/talk.M4A",
       probe_of({audio(2)}),
       plan(std::vector<double>{1, 2.0000004}, 0, ProcessingMode::Fast, false),
       {"-c", "copy", "-f", "segment", "-segment_times", "1.000000,2.000000", "-reset_timestamps", "1",
        "/out/.tovalin-1-2.tmp/segment-%03d.m4a"},
       {"-map", "0:0"}},
  };
  // In fast mode the segment extension is the input's, lowercased (Clip.MOV gives .mov).
  // Six-decimal formatting turns the cut 2.0000004 into 2.000000.
  for (const auto& c : cases) {
    auto args = segment_args(c.input, c.probe, staging, c.plan);
    ASSERT_TRUE(args.ok()) << c.name << ": " << args.error().full_text();
    // The fixed flags come before -i, so ffmpeg never waits on stdin and overwrites existing
    // segment files.
    Args head = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", c.input.string()};
    head.insert(head.end(), c.maps.begin(), c.maps.end());
    // Asserted first so the iterator slices below cannot run past the end of a short result.
    ASSERT_GE(args->size(), head.size()) << c.name;
    EXPECT_EQ(Args(args->begin(), args->begin() + head.size()), head) << c.name;
    EXPECT_EQ(Args(args->begin() + head.size(), args->end()), c.expected_tail) << c.name;
  }
}

// Each input breaks one rule: an unsupported fast-mode container, no extension, only cover art, or
// a video stream without a height.
TEST(SegmentArgsTest, RefusalsComeFromTheRules) {
  struct Case {
    fs::path input;
    ProbeOutput probe;
    ProcessingMode mode;
    std::string error;
  } cases[] = {
      {"/in/movie.rmvb", probe_of({video(720, "25/1")}), ProcessingMode::Fast,
       "fast mode does not support the input container: rmvb"},
      {"/in/noext", probe_of({audio(2)}), ProcessingMode::Fast, "input has no usable file extension"},
      {"/in/still.mp4", probe_of({cover_art()}), ProcessingMode::Compatible,
       "input has no usable video or audio stream"},
      {"/in/clip.mp4", probe_of({video(std::nullopt, "25/1")}), ProcessingMode::Compatible,
       "video height is missing"},
  };
  for (const auto& c : cases) {
    // The braces fill SegmentPlan's fields in declaration order, the same fields plan() sets by
    // name.
    auto args = segment_args(c.input, c.probe, "/s", {std::nullopt, 5, c.mode, false});
    ASSERT_FALSE(args.ok()) << c.input;
    EXPECT_EQ(args.error().full_text(), c.error);
  }
}

// The expected values imply height bands: 1.5 Mb/s up to 480, 4 Mb/s from 481 to 720, 8 Mb/s at
// 1080, 14 Mb/s at 1440 and 25 Mb/s above 1440. The 50 and 60 fps cases, including 60000/1001, are
// scaled by 1.35, while 30 and 30000/1001 are not. For example, 8000000 × 1.35 = 10800000 for
// 1080p60. The last case shows cover art and audio streams are skipped before the 720p30 stream is
// rated.
TEST(VideoBitrateTest, HeightAndFrameRateTable) {
  struct Case {
    std::vector<StreamInfo> streams;
    std::uint64_t rate;
  } cases[] = {
      {{video(1080, "60/1")}, 10800000},       {{video(1080, "30/1")}, 8000000},
      {{video(1080, "30000/1001")}, 8000000},  {{video(720, "50/1")}, 5400000},
      {{video(2160, "24/1")}, 25000000},       {{video(2160, "60/1")}, 33750000},
      {{video(480, "60/1")}, 2025000},         {{video(481, "25/1")}, 4000000},
      {{video(1440, "60000/1001")}, 18900000}, {{video(1441, "25/1")}, 25000000},
      {{video(240, "1/1")}, 1500000},          {{cover_art(), audio(2), video(720, "30/1")}, 4000000},
  };
  for (const auto& c : cases) {
    auto r = video_bitrate(c.streams);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    // The stream being rated is last in every case, so the message prints its height and rate.
    EXPECT_EQ(*r, c.rate) << c.streams.back().height.value_or(0) << " " << c.streams.back().r_frame_rate.value_or("");
  }
}

// A rate without a slash is rejected as invalid, and "25/0" gets its own error rather than
// dividing by zero.
TEST(VideoBitrateTest, Failures) {
  struct Case {
    std::vector<StreamInfo> streams;
    std::string error;
  } cases[] = {
      {{}, "video stream is missing"},
      {{audio(2)}, "video stream is missing"},
      {{cover_art(), audio(2)}, "video stream is missing"},
      {{video(std::nullopt, "25/1")}, "video height is missing"},
      {{video(720, std::nullopt)}, "ffprobe did not report a frame rate"},
      {{video(720, "25")}, "ffprobe returned an invalid frame rate"},
      {{video(720, "25/0")}, "frame-rate denominator is zero"},
  };
  for (const auto& c : cases) {
    auto r = video_bitrate(c.streams);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().full_text(), c.error);
  }
}

// The cases show that no audio stream or an unknown channel count gives 160000, 0 or 1 channel
// gives 96000, 2 gives 160000, and 3 or more give 320000.
TEST(AudioBitrateTest, ChannelRules) {
  struct Case {
    std::vector<StreamInfo> streams;
    std::uint64_t rate;
  } cases[] = {
      {{}, 160000},
      {{video(720, "25/1")}, 160000},
      {{audio(std::nullopt)}, 160000},
      {{audio(0)}, 96000},
      {{audio(1)}, 96000},
      {{audio(2)}, 160000},
      {{audio(3)}, 320000},
      {{audio(6)}, 320000},
      {{video(720, "25/1"), audio(1), audio(6)}, 96000},  // the first audio stream decides
  };
  for (const auto& c : cases) EXPECT_EQ(audio_bitrate(c.streams), c.rate);
}

// Only the final path component's last extension counts, compared case-insensitively, against a
// list per media kind. So archive.tar.flac is flac, and dir.mp3/noext has none. A leading-dot name
// like .mp3 has no extension. Lowercasing touches only ASCII, as mÖv shows. A trailing dot yields
// an empty extension, which is refused as unsupported rather than missing.
TEST(FastExtensionTest, ContainersByKind) {
  struct Case {
    fs::path input;
    MediaKind kind;
    std::string result;  // extension, or the error text
    bool ok;
  } cases[] = {
      {"/v/Clip.MOV", MediaKind::Video, "mov", true},
      {"/v/a.b.MKV", MediaKind::Video, "mkv", true},
      {"/v/x.webm", MediaKind::Video, "webm", true},
      {"/v/x.mp4", MediaKind::Video, "mp4", true},
      {"/a/talk.M4A", MediaKind::Audio, "m4a", true},
      {"/a/t.mp3", MediaKind::Audio, "mp3", true},
      {"/a/t.wav", MediaKind::Audio, "wav", true},
      {"/a/t.aac", MediaKind::Audio, "aac", true},
      {"/a/t.Ogg", MediaKind::Audio, "ogg", true},
      {"/a/archive.tar.flac", MediaKind::Audio, "flac", true},
      {"/v/movie.rmvb", MediaKind::Video, "fast mode does not support the input container: rmvb", false},
      {"/v/song.mp3", MediaKind::Video, "fast mode does not support the input container: mp3", false},
      {"/a/clip.mp4", MediaKind::Audio, "fast mode does not support the input container: mp4", false},
      {"/a/name.", MediaKind::Audio, "fast mode does not support the input container: ", false},
      {"/a/noext", MediaKind::Audio, "input has no usable file extension", false},
      {"/a/.mp3", MediaKind::Audio, "input has no usable file extension", false},
      {"/a/odd.\xff\xfe", MediaKind::Audio, "input has no usable file extension", false},
      {"/a/dir.mp3/noext", MediaKind::Audio, "input has no usable file extension", false},
      {"/v/Ünï.MÖV", MediaKind::Video, "fast mode does not support the input container: mÖv", false},
  };
  for (const auto& c : cases) {
    auto r = fast_extension(c.input, c.kind);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().full_text();
      EXPECT_EQ(*r, c.result) << c.input;
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error().full_text(), c.result) << c.input;
    }
  }
}

// Flags are appended after existing arguments, not in place of them. Constant rate adds
// -constant_bit_rate 1 for VideoToolbox, and for libx264 it adds -maxrate and -bufsize equal to
// the target bitrate.
TEST(EncoderPlatformTest, ArgumentsPerPlatform) {
  struct Case {
    EncoderPlatform platform;
    bool constant;
    Args expected;
  } cases[] = {
      {EncoderPlatform::MacOS, false,
       {"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-b:v", "8000000", "-flags", "+cgop"}},
      {EncoderPlatform::MacOS, true,
       {"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-b:v", "8000000", "-flags", "+cgop",
        "-constant_bit_rate", "1"}},
      {EncoderPlatform::Linux, false,
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "8000000", "-flags", "+cgop"}},
      {EncoderPlatform::Linux, true,
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "8000000", "-flags", "+cgop",
        "-maxrate", "8000000", "-bufsize", "8000000"}},
  };
  for (const auto& c : cases) {
    Args args = {"before"};
    append_h264_encoder_args(args, c.platform, 8000000, c.constant);
    Args expected = {"before"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(args, expected);
  }
  // On an empty list, index 0 is "-c:v", so index 1 holds the encoder chosen for the host
  // platform.
  Args host;
  append_compatible_video_args(host, 8000000, false);
  EXPECT_EQ(host[1], kHostEncoderPlatform == EncoderPlatform::Linux ? "libx264" : "h264_videotoolbox");
}

// Every % in the staging folder is doubled, so the segment muxer reads only %03d as a placeholder.
// An existing %% in the folder becomes %%%%.
TEST(SegmentPatternTest, PercentSignsInTheFolderAreEscaped) {
  struct Case {
    fs::path staging;
    std::string extension;
    std::string pattern;
  } cases[] = {
      {"/v/parts/.tovalin-1-2.tmp", "mp4", "/v/parts/.tovalin-1-2.tmp/segment-%03d.mp4"},
      {"/v/100%_parts/.tovalin-1-2.tmp", "m4a", "/v/100%%_parts/.tovalin-1-2.tmp/segment-%03d.m4a"},
      {"/v/%d%s%%/.t", "mkv", "/v/%%d%%s%%%%/.t/segment-%03d.mkv"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_output_pattern(c.staging, c.extension), c.pattern);
}


// Values are rounded to six places, not truncated: 0.1234567 gives 0.123457.
TEST(FfmpegSecondsTest, SixDecimals) {
  EXPECT_EQ(ffmpeg_seconds(10), "10.000000");
  EXPECT_EQ(ffmpeg_seconds(12.5), "12.500000");
  EXPECT_EQ(ffmpeg_seconds(0.1234567), "0.123457");
  EXPECT_EQ(ffmpeg_seconds(3600.25), "3600.250000");
}

}  // namespace
}  // namespace tovalin::engine

namespace tovalin::engine {
namespace {

// Each line is fed to the listing in order, then finish() is called. The start value is the file's
// first timestamp, and reported key times are taken relative to it.
CleanKeyframes listed(const std::vector<std::string>& lines, double start = 0) {
  CleanKeyframeListing listing(0, start);
  for (const auto& l : lines) listing.line(l);
  return listing.finish();
}

// Lines read as stream, presentation time, decoding time, duration and flags. The key at 4.08 is
// dropped because the next frame is shown at 4.00, before it. The KD line, the N/A line and
// "garbage" yield no key times. The audio line on stream 1 decoding at −0.05 sets the shift.
TEST(CleanKeyframesTest, KeyFramesFollowedByLeadingPicturesAreNoCut) {
  // Closed GOP at 0 and 2; at 4 a key frame whose following B-frame is shown
  // before it (open GOP); audio starts 0.05 s before the video is decoded.
  const auto keys = listed({"0,0.080000,0.000000,0.040000,K_", "1,-0.050000,-0.050000,0.040000,K_", "0,0.160000,0.040000,0.040000,__",
                            "0,0.120000,0.080000,0.040000,__", "0,2.080000,2.000000,0.040000,K_", "0,2.120000,2.040000,0.040000,__",
                            "0,4.080000,4.000000,0.040000,K_", "0,4.000000,4.040000,0.040000,__", "0,6.080000,6.000000,0.040000,K_",
                            "0,-1.000000,-1.000000,0.040000,KD", "0,N/A,N/A,0.040000,K_", "garbage"});
  EXPECT_EQ(keys.times, (std::vector<double>{0.08, 2.08, 6.08}));
  EXPECT_NEAR(keys.shift, 0.05, 1e-9);
  // 2 s parts: 2 → the key at 2.08; 4 → not the open one at 4.08 but 6.08.
  const auto cuts = clean_cut_times({2, 4, 6}, keys);
  ASSERT_EQ(cuts.size(), 2u);
  // Each cut is key time plus shift minus 0.001: 2.08 + 0.05 − 0.001 = 2.129.
  EXPECT_NEAR(cuts[0], 2.08 + 0.05 - 0.001, 1e-9);
  EXPECT_NEAR(cuts[1], 6.08 + 0.05 - 0.001, 1e-9);
  // Times from the file's first timestamp; no clean key frame after a request: no cut.
  EXPECT_EQ(listed({"0,3600.000000,3599.960000,0.040000,K_", "0,3602.000000,3601.960000,0.040000,K_"}, 3600).times,
            (std::vector<double>{0, 2}));
  // The request at 7 falls after the last clean key at 6.08.
  EXPECT_TRUE(clean_cut_times({7}, keys).empty());
  // Decoding times a container leaves out count back from the first stated one.
  EXPECT_NEAR(listed({"0,0.023000,N/A,0.033000,K_", "0,0.123000,N/A,0.033000,__", "0,0.056000,0.023000,0.033000,__"})
                  .shift,
              0.043, 1e-9);
}

}  // namespace
}  // namespace tovalin::engine
