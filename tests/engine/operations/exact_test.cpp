#include "engine/operations/exact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/operations/segment.hpp"
#include "engine/operations/silence.hpp"
#include "engine/probe/discovery.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;

Engine system_engine() { return Engine{test::system_ffmpeg(), test::system_ffprobe(), std::nullopt}; }

std::string run(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int status = test::run_program(argv, &out);
  if (rc) *rc = status;
  return out;
}

// Presentation times of the first video stream, sorted, from the file's first
// timestamp.
std::vector<double> frame_times(const fs::path& file) {
  const std::string text = run({test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0",
                                "-show_entries", "packet=pts_time", "-of", "csv=p=0", file.string()});
  auto info = probe(system_engine(), file);
  const double origin = info ? info->start_seconds() : 0;
  std::vector<double> times;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line) - origin);
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The first frame of each part: the frame nearest to each cut.
std::vector<std::size_t> expected_bounds(const std::vector<double>& times, const std::vector<double>& cuts) {
  std::vector<std::size_t> bounds = {0};
  for (double c : cuts) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < times.size(); ++k) {
      if (std::abs(times[k] - c) < std::abs(times[best] - c)) best = k;
    }
    bounds.push_back(best);
  }
  bounds.push_back(times.size());
  return bounds;
}

double stream_start(const fs::path& file, const std::string& selector) {
  const std::string text = run({test::system_ffprobe().string(), "-v", "error", "-select_streams", selector,
                                "-show_entries", "packet=pts_time", "-read_intervals", "%+#8", "-of", "csv=p=0",
                                file.string()});
  double first = INFINITY;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line != "N/A") first = std::min(first, std::stod(line));
  }
  return first;
}

std::size_t stream_count(const fs::path& file, const std::string& type) {
  const std::string text = run({test::system_ffprobe().string(), "-v", "error", "-select_streams", type,
                                "-show_entries", "stream=index", "-of", "csv=p=0", file.string()});
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Decodes the part's video with its in-band parameter sets removed, so that
// only the container's header can serve: every frame must come out and the
// decoder must report nothing.
void expect_header_alone_decodes(const fs::path& part, std::size_t frames, const fs::path& scratch) {
  const fs::path stripped = scratch / ("stripped-" + part.filename().string());
  int rc = 0;
  const std::string strip = run({test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-nostdin",
                                 "-y", "-i", part.string(), "-map", "0:v:0", "-c", "copy", "-bsf:v",
                                 "filter_units=remove_types=7|8", stripped.string()},
                                &rc);
  ASSERT_EQ(rc, 0) << strip;
  const std::string decoded = run({test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-xerror",
                                   "-nostdin", "-i", stripped.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                                   "-f", "framecrc", "-"},
                                  &rc);
  EXPECT_EQ(rc, 0) << part;
  std::size_t count = 0;
  std::istringstream in(decoded);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.front() == '#') continue;
    if (line.rfind("0,", 0) == 0) {
      ++count;
    } else {
      ADD_FAILURE() << part << " decoder says: " << line;
    }
  }
  EXPECT_EQ(count, frames) << part;
}

struct Fixture {
  const char* name;
  const char* file;
  std::vector<std::string> lavfi;
  std::vector<std::string> encode;
  double seconds;  // part length
};

class ExactSplit : public testing::TestWithParam<Fixture> {};

TEST_P(ExactSplit, PartsAreExactToTheFrameAndDecodeFromTheHeaderAlone) {
  const Fixture& f = GetParam();
  test::TempDir dir;
  const fs::path input = dir / f.file;
  test::make_media(input, f.lavfi, f.encode);
  auto info = probe(system_engine(), input);
  ASSERT_TRUE(info.ok());
  const auto times = frame_times(input);
  const auto cuts = *fixed_cut_points(*info->duration(), f.seconds);
  const auto bounds = expected_bounds(times, cuts);

  auto result = split_time(system_engine(), input, dir / "parts", ProcessingMode::Exact, f.seconds);
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_EQ(result->files.size(), cuts.size() + 1);
  const std::size_t audio_tracks = stream_count(input, "a");
  for (std::size_t i = 0; i < result->files.size(); ++i) {
    const fs::path& part = result->files[i];
    SCOPED_TRACE(part.filename().string());
    EXPECT_EQ(part.extension(), input.extension());
    const std::size_t frames = bounds[i + 1] - bounds[i];
    EXPECT_EQ(frame_times(part).size(), frames);
    EXPECT_EQ(stream_count(part, "a"), audio_tracks);
    if (audio_tracks) {
      const double frame = times[1] - times[0];
      EXPECT_LE(std::abs(stream_start(part, "a:0") - stream_start(part, "v:0")), frame + 1e-3);
    }
    // MPEG-TS has no stream header: its parameter sets are always in-band.
    if (input.extension() != ".ts") expect_header_alone_decodes(part, frames, dir.path());
  }
}

const std::string kPicture = "testsrc2=size=160x120:rate=25:duration=6";
const std::string kTone = "sine=frequency=440:sample_rate=48000:duration=6";
const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "48k"};

std::vector<std::string> x264(const std::string& params, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-c:v", "libx264", "-preset", "veryfast", "-x264-params", params};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), kAac.begin(), kAac.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExactSplit,
    testing::Values(
        // Closed groups of one second with a B-pyramid; cuts between key frames.
        Fixture{"closed_mp4", "closed.mp4", {kPicture, kTone}, x264("keyint=25:min-keyint=25:scenecut=0:bframes=3:b-pyramid=normal"), 2.25},
        // Two audio tracks, every one kept.
        Fixture{"closed_mkv", "closed.mkv", {kPicture, kTone, "sine=frequency=660:sample_rate=44100:duration=6"},
                {"-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                 "-c:a", "aac", "-b:a", "48k"},
                2.25},
        // Recovery points instead of IDR pictures: only the first frame is a joint.
        Fixture{"open_gop_mkv", "open.mkv", {kPicture, kTone}, x264("keyint=25:open-gop=1"), 2.25},
        Fixture{"ten_bit_mp4", "deep.mp4", {kPicture, kTone}, x264("keyint=25", {"-pix_fmt", "yuv420p10le"}), 2.25},
        // One key frame in twelve seconds (a key frame every 10 s).
        Fixture{"sparse_keys_mp4", "sparse.mp4", {"testsrc2=size=160x120:rate=10:duration=12", "sine=duration=12"},
                x264("keyint=100:min-keyint=100:scenecut=0"), 4.5},
        Fixture{"single_key_mp4", "single.mp4", {kPicture, kTone}, x264("keyint=1000:scenecut=0"), 2.25},
        // Frames 40 ms apart, then 100 ms apart.
        Fixture{"variable_rate_mkv", "vfr.mkv", {kPicture, "sine=frequency=440:sample_rate=48000:duration=10.5"},
                x264("keyint=25", {"-vf", "settb=1/1000,setpts='if(lt(N,75),N/25,3+(N-75)/10)/TB'", "-fps_mode",
                                   "passthrough", "-enc_time_base:v", "1:1000"}),
                2.25},
        // A transport stream that starts an hour in.
        Fixture{"late_ts", "late.ts", {kPicture, kTone}, x264("keyint=25", {"-output_ts_offset", "3600"}), 2.25}),
    [](const testing::TestParamInfo<Fixture>& i) { return std::string(i.param.name); });

TEST(ExactSplitRefusals, OtherCodecsAndContainersAreRefusedAtPlanning) {
  test::TempDir dir;
  struct Case {
    const char* file;
    std::vector<std::string> encode;
  };
  const Case cases[] = {
      {"mpeg4.mp4", {"-c:v", "mpeg4"}},
      {"clip.avi", {"-c:v", "libx264"}},
  };
  for (const auto& c : cases) {
    const fs::path input = dir / c.file;
    test::make_media(input, {"testsrc2=size=160x120:rate=25:duration=2"}, c.encode);
    auto info = probe(system_engine(), input);
    ASSERT_TRUE(info.ok());
    auto refused = check_exact_support(input, *info);
    ASSERT_FALSE(refused.ok()) << c.file;
    EXPECT_EQ(refused.error().code(), ErrorCode::ExactUnsupported) << c.file;
    EXPECT_NE(refused.error().full_text().find("EXACT_UNSUPPORTED"), std::string::npos);
    EXPECT_FALSE(split_time(system_engine(), input, dir / "out", ProcessingMode::Exact, 1).ok());
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// PCM is cut at the sample asked for; other audio at its packets, as the fast
// mode cuts it.
TEST(ExactSplitAudio, PcmIsCutAtTheSample) {
  test::TempDir dir;
  const fs::path input = dir / "tone.wav";
  test::make_media(input, {"sine=frequency=440:sample_rate=44100:duration=5"}, {});
  auto result = split_at_points(system_engine(), input, dir / "parts", {1.5, 3.25}, ProcessingMode::Exact);
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_EQ(result->files.size(), 3u);
  auto first = probe(system_engine(), result->files[0]);
  ASSERT_TRUE(first.ok());
  EXPECT_NEAR(*first->duration(), 1.5, 1.0 / 44100);
  auto second = probe(system_engine(), result->files[1]);
  ASSERT_TRUE(second.ok());
  EXPECT_NEAR(*second->duration(), 1.75, 1.0 / 44100);
}

TEST(ExactSplitSilence, VideoSilenceSplitCutsExactly) {
  test::TempDir dir;
  const fs::path input = dir / "talk.mp4";
  test::make_media(input, {kPicture, kTone}, x264("keyint=25"));
  auto result = split_at_points(system_engine(), input, dir / "parts", {2.1, 4.3}, ProcessingMode::Exact);
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_EQ(result->files.size(), 3u);
  // 2.1 s at 25 frames a second is frame 52 (2.08 s) or 53 (2.12 s): 52 is
  // as near, and the first wins; then 4.3 s is frame 107 or 108.
  const auto a = frame_times(result->files[0]).size();
  const auto b = frame_times(result->files[1]).size();
  EXPECT_NEAR(static_cast<double>(a), 52.5, 0.6);
  EXPECT_NEAR(static_cast<double>(a + b), 107.5, 0.6);
}

// A size split whose first attempt comes out too big (the second half of the
// picture is noise, many times the bytes of the first) shrinks its parts and
// runs again: only the attempt that keeps the limit is ever published, and
// nothing of the others is left beside it.
TEST(ExactSplitSize, OnlyAnAttemptWithinTheLimitIsPublished) {
  test::TempDir dir;
  const fs::path input = dir / "busy.mp4";
  test::make_media(input, {"testsrc2=size=320x240:rate=25:duration=8,noise=alls=100:allf=t+u:enable='gte(t,4)'"},
                   {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-x264-params", "keyint=25"});
  const std::uint64_t limit = 1800000;
  ASSERT_GT(fs::file_size(input), 2 * limit);
  auto result = split_size_exact(system_engine(), input, dir / "parts", limit);
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_TRUE(result->attempts.has_value());
  for (const auto& f : result->files) EXPECT_LE(fs::file_size(f), limit) << f;
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"busy.mp4", "parts"}));
}

}  // namespace
}  // namespace tovalin::engine
