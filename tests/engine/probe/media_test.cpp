/*
 * Checks the media summary built from an ffprobe report. report() parses JSON text into a
 * ProbeOutput, media_info_from_probe turns that and a path into a MediaInfo, and to_json renders
 * it as ordered JSON whose key order and nulls are compared exactly. Parameterised suites fix how
 * audio_info and video_info read sample and frame rates from a bare StreamInfo. The error test
 * fixes which failure wins when several fields are bad. The RealProbe fixture runs the discovered
 * ffprobe on shared fixture files through probe and probe_media, so those tests depend on
 * test::resource_dir and test::probe_fixtures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/probe/media.hpp"
#include "tests/support/media.hpp"
#include "tests/support/probe_fixtures.hpp"

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Parses a report the test expects to be valid. On failure it records a non-fatal failure with the
// error text and returns a default ProbeOutput, so the calling test goes on and fails at its own
// later checks. The streamed message is only built when the check fails, so error() is not read on
// a good result.
ProbeOutput report(const std::string& json) {
  auto out = parse_probe_output(json);
  EXPECT_TRUE(out.ok()) << out.error().full_text();
  return out.ok() ? *out : ProbeOutput{};
}

// Lists an object's keys in iteration order. With ordered_json that is insertion order, which is
// what the key-order assertions rely on.
std::vector<std::string> keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Absent probe values must appear as explicit nulls, not be dropped. Here avg_frame_rate 0/0 gives
// a null frameRate, the missing format_name gives a null container, and the duration string "3"
// comes out as the number 3.0. Each entry in streams keeps its position in the report as its
// index.
TEST(MediaInfoJson, KeysInOrderWithNullsForAbsentValues) {
  auto out = report(R"({"format": {"duration": "3", "size": "99"},
                        "streams": [{"codec_type": "video", "avg_frame_rate": "0/0"}, {"codec_type": "audio"}]})");
  auto info = media_info_from_probe(out, "/media/clip.mov");
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  auto j = to_json(*info);
  EXPECT_EQ(j.dump(),
            R"({"name":"clip.mov","kind":"video","container":null,"durationSeconds":3.0,"sizeBytes":99,)"
            R"("video":{"codec":null,"width":null,"height":null,"frameRate":null},)"
            R"("audio":{"codec":null,"sampleRate":null,"channels":null,"channelLayout":null},)"
            R"("streams":[{"index":0,"kind":"video","codec":null,"language":null,"title":null,"default":false,)"
            R"("attachedPicture":false},{"index":1,"kind":"audio","codec":null,"language":null,"title":null,)"
            R"("default":false,"attachedPicture":false}],"chapters":0})");
}

// Every populated field reaches the JSON. The audio stream comes first in the report, yet each
// section is filled from its own stream: "+48000" becomes 48000, and 30000/1001 gives about 29.97.
TEST(MediaInfoJson, FilledValues) {
  auto out = report(R"({"format": {"format_name": "mov,mp4", "duration": "2.5", "size": "1234"},
      "streams": [{"codec_type": "audio", "codec_name": "aac", "sample_rate": "+48000", "channels": 2,
                   "channel_layout": "stereo"},
                  {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
                   "avg_frame_rate": "30000/1001"}]})");
  auto info = media_info_from_probe(out, "/a/b/movie.mp4");
  ASSERT_TRUE(info.ok());
  auto j = to_json(*info);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"name", "kind", "container", "durationSeconds", "sizeBytes", "video",
                                                "audio", "streams", "chapters"}));
  EXPECT_EQ(keys(j["video"]), (std::vector<std::string>{"codec", "width", "height", "frameRate"}));
  EXPECT_EQ(keys(j["audio"]), (std::vector<std::string>{"codec", "sampleRate", "channels", "channelLayout"}));
  EXPECT_EQ(j["container"], "mov,mp4");
  EXPECT_EQ(j["durationSeconds"], 2.5);
  EXPECT_EQ(j["sizeBytes"], 1234u);
  EXPECT_EQ(j["video"]["codec"], "h264");
  EXPECT_EQ(j["video"]["width"], 1920);
  EXPECT_NEAR(j["video"]["frameRate"].get<double>(), 29.97, 0.001);
  EXPECT_EQ(j["audio"]["sampleRate"], 48000);
  EXPECT_EQ(j["audio"]["channels"], 2);
  EXPECT_EQ(j["audio"]["channelLayout"], "stereo");
}

// One sample-rate string and the rate audio_info should derive from it, or nullopt when the text
// must be rejected.
struct SampleRateCase {
  const char* name;
  const char* text;
  std::optional<std::uint32_t> rate;
};

class SampleRate : public ::testing::TestWithParam<SampleRateCase> {};

// Only the sample_rate text decides the outcome here. A leading plus is accepted. Letters, a minus
// sign, a decimal point, or 4294967296 (one past the uint32 maximum) give no rate rather than an
// error.
TEST_P(SampleRate, NumberOrNull) {
  StreamInfo s;
  s.codec_type = "audio";
  s.sample_rate = GetParam().text;
  EXPECT_EQ(audio_info(s).sample_rate, GetParam().rate);
}

// The name lambda turns each case's name into the test suffix, as in
// Cases/SampleRate.NumberOrNull/Plus.
INSTANTIATE_TEST_SUITE_P(Cases, SampleRate,
                         ::testing::Values(SampleRateCase{"Plain", "44100", 44100u},
                                           SampleRateCase{"Plus", "+8000", 8000u},
                                           SampleRateCase{"Letters", "abc", std::nullopt},
                                           SampleRateCase{"Negative", "-1", std::nullopt},
                                           SampleRateCase{"Fraction", "44100.0", std::nullopt},
                                           SampleRateCase{"AboveU32", "4294967296", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame-rate text, which may be absent, and the rate video_info should derive from it.
struct FrameRateCase {
  const char* name;
  std::optional<std::string> text;
  std::optional<double> rate;
};

class FrameRate : public ::testing::TestWithParam<FrameRateCase> {};

// Presence is asserted first so that a case expecting null never dereferences an empty optional.
// EXPECT_DOUBLE_EQ allows a few ULPs, so the NTSC case must match 30000.0 / 1001.0 as computed.
TEST_P(FrameRate, NumberOrNull) {
  StreamInfo s;
  s.codec_type = "video";
  s.avg_frame_rate = GetParam().text;
  auto v = video_info(s);
  ASSERT_EQ(v.frame_rate.has_value(), GetParam().rate.has_value());
  if (v.frame_rate) {
    EXPECT_DOUBLE_EQ(*v.frame_rate, *GetParam().rate);
  }
}

// Absent text, 0/0 and a bare 25 without a slash all become no frame rate rather than an error.
INSTANTIATE_TEST_SUITE_P(Cases, FrameRate,
                         ::testing::Values(FrameRateCase{"Ntsc", "30000/1001", 30000.0 / 1001.0},
                                           FrameRateCase{"Absent", std::nullopt, std::nullopt},
                                           FrameRateCase{"ZeroOverZero", "0/0", std::nullopt},
                                           FrameRateCase{"NoSlash", "25", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// to_json must write null for non-finite doubles, so the dump never contains "inf". The first half
// sets the values directly on a MediaInfo; the second half goes through the probe path.
TEST(MediaInfoJson, NonFiniteNumbersAreNull) {
  MediaInfo info;
  info.name = "x";
  info.duration_seconds = std::numeric_limits<double>::infinity();
  info.video = VideoInfo{};
  info.video->frame_rate = std::numeric_limits<double>::quiet_NaN();
  auto j = to_json(info);
  EXPECT_TRUE(j["durationSeconds"].is_null());
  EXPECT_TRUE(j["video"]["frameRate"].is_null());
  EXPECT_EQ(j.dump().find("inf"), std::string::npos);

  // A rate that divides to infinity is null too.
  auto out = report(R"({"format": {"duration": "inf", "size": "1"},
                        "streams": [{"codec_type": "video", "avg_frame_rate": "1e308/1e-308"}]})");
  auto summary = media_info_from_probe(out, "v.mkv");
  ASSERT_TRUE(summary.ok());
  auto j2 = to_json(*summary);
  // The duration "inf" parses successfully (see the Infinity case in model_test), so it reaches
  // to_json as infinity; only the rendering turns it into null.
  EXPECT_TRUE(j2["durationSeconds"].is_null());
  EXPECT_TRUE(j2["video"]["frameRate"].is_null());
}

// The name is the path's last component. A path with none, such as "/", is kept whole, and a byte
// that is not valid UTF-8 is replaced by the three-byte replacement sequence.
TEST(MediaInfoName, LastComponentOrWholePath) {
  auto out = report(R"({"format": {"duration": "1", "size": "1"}, "streams": [{"codec_type": "audio"}]})");
  EXPECT_EQ(media_info_from_probe(out, "/x/y/song.flac")->name, "song.flac");
  EXPECT_EQ(media_info_from_probe(out, "relative.wav")->name, "relative.wav");
  EXPECT_EQ(media_info_from_probe(out, "/")->name, "/");
  EXPECT_EQ(media_info_from_probe(out, "/x/bad\xFFname.mp3")->name, "bad\xEF\xBF\xBDname.mp3");
}

// The first failure ends the summary: kind before duration before size.
TEST(MediaInfoErrors, InOrder) {
  // Each case is valid up to one stage and broken at the next. The data-only stream fails the kind
  // check even with an empty format. A size of "x" is never looked at because the duration is
  // missing. "N/A" fails duration parsing before size is reached. A good duration with no size
  // finally reports the size.
  struct Case {
    const char* json;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"format": {}, "streams": [{"codec_type": "data"}]})", "input has no usable video or audio stream"},
           {R"({"format": {"size": "x"}, "streams": [{"codec_type": "audio"}]})",
            "ffprobe did not report media duration"},
           {R"({"format": {"duration": "N/A"}, "streams": [{"codec_type": "audio"}]})",
            "ffprobe returned an invalid media duration: invalid float literal"},
           {R"({"format": {"duration": "1"}, "streams": [{"codec_type": "audio"}]})",
            "ffprobe did not report file size"},
       }) {
    // report() is given JSON that parses, so every failure here comes from media_info_from_probe
    // itself; the path "f" plays no part.
    auto info = media_info_from_probe(report(c.json), "f");
    ASSERT_FALSE(info.ok()) << c.json;
    EXPECT_EQ(info.error().full_text(), c.error);
  }
}

// Fixture for tests against the real ffprobe found through the test resource directory; fx refers
// to media fixture files shared across tests.
class RealProbe : public ::testing::Test {
 protected:
  // A failed discovery is recorded, and a default Engine is returned so the test fails at its own
  // probe call.
  static Engine engine() {
    auto e = discover_with_resource_dir(test::resource_dir());
    EXPECT_TRUE(e.ok()) << e.error().full_text();
    return e.ok() ? *e : Engine{};
  }
  const test::ProbeFixtures& fx = test::probe_fixtures();
};

// The expected values describe the mp4 fixture: about 2 s, 320x240 h264 at 25 fps, with 48 kHz
// stereo aac. The size must equal the file's size on disk. The container is ffprobe's full demuxer
// name list, not the file extension.
TEST_F(RealProbe, H264AacMp4) {
  auto info = probe_media(engine(), fx.mp4);
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->name, "clip.mp4");
  EXPECT_EQ(info->kind, MediaKind::Video);
  EXPECT_EQ(info->container, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_NEAR(info->duration_seconds, 2.0, 0.1);
  EXPECT_EQ(info->size_bytes, fs::file_size(fx.mp4));
  ASSERT_TRUE(info->video && info->audio);
  EXPECT_EQ(info->video->codec, "h264");
  EXPECT_EQ(info->video->width, 320u);
  EXPECT_EQ(info->video->height, 240u);
  ASSERT_TRUE(info->video->frame_rate);
  EXPECT_NEAR(*info->video->frame_rate, 25.0, 0.01);
  EXPECT_EQ(info->audio->codec, "aac");
  EXPECT_EQ(info->audio->sample_rate, 48000u);
  EXPECT_EQ(info->audio->channels, 2u);
  EXPECT_EQ(info->audio->channel_layout, "stereo");
}

// Cover art is a video stream flagged as an attached picture. The raw report must contain one, yet
// the summary must classify the file as audio and leave video unset, rendered as null.
TEST_F(RealProbe, Mp3WithCoverArtIsAudio) {
  auto report = probe(engine(), fx.mp3_cover);
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  bool has_picture = false;
  for (const auto& s : report->streams) has_picture |= s.is_video() && s.is_attached_picture();
  EXPECT_TRUE(has_picture);
  auto info = probe_media(engine(), fx.mp3_cover);
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->kind, MediaKind::Audio);
  EXPECT_FALSE(info->video.has_value());
  ASSERT_TRUE(info->audio);
  EXPECT_EQ(info->audio->codec, "mp3");
  EXPECT_EQ(info->audio->sample_rate, 44100u);
  EXPECT_TRUE(to_json(*info)["video"].is_null());
}

// The fixture is a one-second mono 16-bit PCM WAV, and its container name is simply wav.
TEST_F(RealProbe, Wav) {
  auto info = probe_media(engine(), fx.wav);
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->kind, MediaKind::Audio);
  EXPECT_EQ(info->container, "wav");
  EXPECT_NEAR(info->duration_seconds, 1.0, 0.01);
  ASSERT_TRUE(info->audio);
  EXPECT_EQ(info->audio->codec, "pcm_s16le");
  EXPECT_EQ(info->audio->channels, 1u);
}

// A file with only subtitle streams is rejected with the same error as the data-only case above.
TEST_F(RealProbe, SubtitleOnlyFileHasNoUsableStream) {
  auto info = probe_media(engine(), fx.subtitles);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().full_text(), "input has no usable video or audio stream");
}

// The GIF fixture reports its average frame rate as the literal 0/0. The test first confirms that
// the raw report says so, then that the summary keeps the video but leaves frameRate null.
TEST_F(RealProbe, ZeroOverZeroFrameRateIsNull) {
  auto report = probe(engine(), fx.gif);
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  ASSERT_NE(report->video(), nullptr);
  EXPECT_EQ(report->video()->avg_frame_rate, "0/0");
  auto info = probe_media(engine(), fx.gif);
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->kind, MediaKind::Video);
  EXPECT_TRUE(to_json(*info)["video"]["frameRate"].is_null());
  EXPECT_EQ(info->video->width, 64u);
}

}  // namespace
}  // namespace tovalin::engine
