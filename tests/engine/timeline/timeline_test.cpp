/*
 * Tests timeline support in two halves, both on one engine. The first half tests pure functions:
 * turning requested times into key-frame cuts, predicting parts for fixed-time, size and silence
 * splits, parsing a packet listing, reducing 16-bit samples to per-bucket peaks, and placing
 * thumbnails. The second half runs the same functions on files that ffmpeg generates into one
 * temporary directory shared by the suite. There, fast-mode predictions are compared with a real
 * run_segment split whose boundaries come from ffprobe packet counts. A cancelling engine checks
 * that each probe-based helper returns a Cancelled error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/operations/segment.hpp"
#include "engine/output/validator.hpp"
#include "engine/timeline/prediction.hpp"
#include "engine/timeline/timeline.hpp"
#include "tests/engine/operations/ops_fixtures.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;

namespace test {
using namespace tovalin::test;
// The number of video packets in a file.
inline long run_probe_entry(const fs::path& file) {
  // ffprobe reads every packet of the first video stream and prints only the count as a bare
  // number; std::stol throws if the output is not numeric.
  std::vector<std::string> argv = {system_ffprobe().string(), "-v", "error", "-count_packets", "-select_streams", "v:0",
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file.string()};
  std::string out;
  run_program(argv, &out);
  return std::stol(out);
}
}  // namespace test

// A failed probe is recorded as a test failure, and an empty ProbeOutput comes back so the test
// can go on to report further mismatches.
ProbeOutput probed(const fs::path& file) {
  auto p = probe(test::real_engine(), file);
  EXPECT_TRUE(p.ok()) << p.error().full_text();
  return p.ok() ? *p : ProbeOutput{};
}

// ---- pure rules ---------------------------------------------------------------

TEST(KeyframeCuts, FollowTheSegmentMuxersRule) {
  struct Case {
    const char* name;
    std::vector<double> requested;
    KeyframeIndex index;
    std::vector<double> cuts;
  };
  // The expectations match this rule: each request takes the first key frame after the first that
  // has not cut yet and whose time plus the shift reaches the request. So 1.61 takes 1.6 because
  // 1.6 + 0.0667 reaches it, while 3.3 passes over 3.2 (3.2667) for 4.8. Three requests before 2
  // give 2 and then 4, and none is left for the third.
  const std::vector<Case> cases = {
      {"on a key frame", {2.0, 4.0}, {{0, 1, 2, 3, 4, 5}, 0}, {2.0, 4.0}},
      {"between key frames", {1.5, 3.2}, {{0, 1, 2, 3, 4, 5}, 0}, {2.0, 4.0}},
      {"the shift lets an earlier key frame cut", {1.61, 3.3}, {{0, 1.6, 3.2, 4.8}, 0.0667}, {1.6, 4.8}},
      {"a key frame cuts once", {1.0, 1.2, 1.4}, {{0, 2, 4}, 0}, {2.0, 4.0}},
      {"the first key frame never cuts", {0.01}, {{0, 2}, 0.1}, {2.0}},
      {"requests past the last key frame make no cut", {1, 7, 9}, {{0, 2, 4}, 0}, {2.0}},
      {"no key frames", {1, 2}, {{}, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyframe_cuts(c.requested, c.index), c.cuts) << c.name;
}

TEST(CutPrediction, PartsAndBases) {
  // Part lengths are the gaps between consecutive cuts, with 0 and the total at the ends: cuts 2
  // and 5 of 9 give 2, 3 and 4, and no cuts gives the whole 9.
  EXPECT_EQ(part_lengths({2, 5}, 9), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(part_lengths({}, 9), (std::vector<double>{9}));

  const KeyframeIndex keys{{0, 3, 6, 9}, 0};
  // Asking for 4-second parts of 10 s puts requests at 4 and 8, which move to the next key frames
  // 6 and 9, so the parts are 6, 3 and 1.
  auto fast = predict_fixed_time(10, 4, ProcessingMode::Fast, MediaKind::Video, &keys);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->basis, PredictionBasis::Keyframes);
  EXPECT_EQ(fast->cuts, (std::vector<double>{6, 9}));
  EXPECT_EQ(fast->parts, (std::vector<double>{6, 3, 1}));
  // Without the key frames a stream copy of video cannot be predicted.
  EXPECT_FALSE(predict_fixed_time(10, 4, ProcessingMode::Fast, MediaKind::Video, nullptr));

  // A re-encode of video, or fast mode on audio, is expected to cut exactly at the requested
  // times, so no key-frame index is passed.
  for (auto [mode, kind] : {std::pair{ProcessingMode::Compatible, MediaKind::Video},
                            std::pair{ProcessingMode::Fast, MediaKind::Audio}}) {
    auto exact = predict_fixed_time(10.2, 5, mode, kind, nullptr);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->basis, PredictionBasis::Exact);
    // The 0.2 s tail folds into the last part, as the split does.
    EXPECT_EQ(exact->cuts, (std::vector<double>{5}));
    EXPECT_EQ(exact->parts.size(), 2u);
    EXPECT_NEAR(exact->parts[1], 5.2, 1e-9);
  }

  // With 10,000,000 and 2,000,000 as the second and third arguments, the ratio of 5 means at least
  // five cuts are expected; raising the third past the second gives no prediction.
  auto size = predict_size(100, 10'000'000, 2'000'000, ProcessingMode::Fast, MediaKind::Audio, nullptr, nullptr);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->basis, PredictionBasis::Estimate);
  EXPECT_GE(size->cuts.size(), 5u);
  EXPECT_FALSE(predict_size(100, 10'000'000, 20'000'000, ProcessingMode::Fast, MediaKind::Audio, nullptr, nullptr));

  // The cuts are the analysis's second list, 4 and 8.5, so the parts are 4, 4.5 and 12 - 8.5 =
  // 3.5, and both silences are kept.
  SilenceAnalysis analysis{{{3, 5, 2}, {8, 9, 1}}, {4, 8.5}};
  auto silence = predict_silence(analysis, 12);
  EXPECT_EQ(silence.basis, PredictionBasis::Silences);
  EXPECT_EQ(silence.parts, (std::vector<double>{4, 4.5, 3.5}));
  EXPECT_EQ(silence.silences.size(), 2u);
}

TEST(KeyframeListing, ReadsTimeBasesFlagsAndFirstTimes) {
  KeyframeListing listing(0);
  // The '#tb' lines give each stream's time base, and each packet line holds stream, decoding
  // time, presentation time, duration, size, hash and optional flags. The expected times are
  // presentation times over the time base: 0/15360 = 0 and 30720/15360 = 2. The F=0x0 packet and
  // the audio packet are left out, the CRLF line must parse, and the minimum 64-bit timestamps
  // must not become the earliest time.
  for (const char* line : {"#tb 0: 1/15360\n", "#tb 1: 1/44100\n", "#media_type 0: video\n",
                           "0,      -1024,          0,      512,     8732, 0x9fad0793\n",
                           "0,       -512,       1536,      512,     3669, 0xbd3fcf70, F=0x0\n",
                           "1,      -1024,      -1024,     1024,      258, 0x2c5b786a, F=0x5, S=1,       10\n",
                           "0,      30208,      30720,      512,     8000, 0x12345678\r\n",
                           "0, -9223372036854775808, -9223372036854775808, 0, 10, 0x0\n"}) {
    ASSERT_TRUE(listing.line(line).ok()) << line;
  }
  const auto index = listing.finish();
  EXPECT_EQ(index.times, (std::vector<double>{0.0, 2.0}));
  // The video's first decoding time (-1024/15360 s) is the earliest.
  EXPECT_NEAR(index.shift, 1024.0 / 15360.0, 1e-12);
  EXPECT_FALSE(KeyframeListing(0).line("0, 1, 2, 3, 4, 0x0\n").ok());  // no time base yet
  EXPECT_FALSE(KeyframeListing(0).line("garbage\n").ok());
}

TEST(PeakReducer, BucketsMinAndMaxAwayFromZero) {
  // Four buckets of 500 samples give eight values, a minimum and a maximum per bucket, scaled to 8
  // bits. Silence gives 0 and 0, plus or minus 3 gives -1 and 1 rather than rounding to 0, and
  // full scale gives 127 or -128.
  PeakReducer reducer(1.0, 0.0, 2000, 4);  // 2000 samples, 500 per bucket
  std::string bytes;
  auto put = [&](std::int16_t v) {
    // Signed 16-bit little-endian PCM, low byte first.
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  for (int i = 0; i < 2000; ++i) put(i < 500 ? 0 : i < 1000 ? (i % 2 ? 3 : -3) : i < 1500 ? 32767 : -32768);
  // Fed in odd pieces: a sample split across two chunks still counts once.
  reducer.feed(std::string_view(bytes).substr(0, 1001));
  reducer.feed(std::string_view(bytes).substr(1001));
  EXPECT_EQ(reducer.finish(), (std::vector<std::int8_t>{0, 0, -1, 1, 127, 127, -128, -128}));
}

// A steady tone fills every bucket, whatever the length, rate and offset:
// where the time of a bucket's edge rounds down, the stretch up to the edge
// must not swallow the rest of the chunk and leave the next buckets empty.
TEST(PeakReducer, EveryBucketOfASteadyToneIsFilled) {
  struct Case {
    double duration;
    double offset;
    int rate;
  };
  for (const Case c : {Case{3.7, 0.0, 44100}, Case{10.01, 0.0, 48000}, Case{61.3, 0.0, 44100},
                       Case{420.02, 0.0, 48000}, Case{7.04, 0.023, 44100}, Case{5.0, 0.0, 22050}}) {
    // No bucket count is passed here; the size check below expects kPeakBuckets buckets.
    PeakReducer reducer(c.duration, c.offset, c.rate);
    // Only the audio after the offset is fed: for 7.04 s starting at 0.023 s at 44100 Hz that is
    // llround(7.017 * 44100) = 309,450 samples.
    const auto samples = static_cast<std::size_t>(std::llround((c.duration - c.offset) * c.rate));
    std::string chunk;
    // Every sample has the same positive value, so any bucket that receives a sample has a
    // positive maximum.
    for (int i = 0; i < 8192; ++i) chunk += std::string{static_cast<char>(0xe8), static_cast<char>(0x03)};  // 1000
    std::size_t fed = 0;
    while (fed < samples) {
      // Chunks hold at most 8192 samples (16,384 bytes), and the last chunk is shorter.
      const std::size_t n = std::min<std::size_t>(8192, samples - fed);
      reducer.feed(std::string_view(chunk).substr(0, 2 * n));
      fed += n;
    }
    const auto peaks = reducer.finish();
    ASSERT_EQ(peaks.size(), 2 * kPeakBuckets);
    // Buckets wholly before the audio's first sample stay empty.
    const auto first = static_cast<std::size_t>(std::ceil(c.offset / c.duration * kPeakBuckets));
    for (std::size_t b = first; b < kPeakBuckets; ++b) {
      EXPECT_GT(peaks[2 * b + 1], 0) << "bucket " << b << " of " << c.duration << " s at " << c.rate << " Hz";
      // This stops at the first empty bucket, so a gap reports one failure instead of one per
      // remaining bucket.
      if (peaks[2 * b + 1] <= 0) break;
    }
  }
}

TEST(ThumbnailTimes, EvenlyOverTheFile) {
  // Each of the 4 tiles sits in the middle of its 10 s slice.
  EXPECT_EQ(thumbnail_times(40, 4), (std::vector<double>{5, 15, 25, 35}));
  // 0.25 s cannot hold 40 tiles and yields 2, while a zero length yields the single time 0.
  EXPECT_EQ(thumbnail_times(0.25, 40).size(), 2u);
  EXPECT_EQ(thumbnail_times(0, 40), (std::vector<double>{0}));
  // The landing is the last key frame at or before the time: 3.9 lands on 2, exactly 4 on 4, and
  // with no key frames the time itself comes back.
  EXPECT_EQ(seek_landing({0, 2, 4}, 3.9), 2);
  EXPECT_EQ(seek_landing({0, 2, 4}, 4), 4);
  EXPECT_EQ(seek_landing({}, 3), 3);
}

// ---- real media -------------------------------------------------------------------

class TimelineMedia : public ::testing::Test {
 protected:
  // One temporary directory serves the whole suite, so files made by one test stay until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() { dir_ = new test::TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path dir() { return dir_->path(); }
  static test::TempDir* dir_;
};
test::TempDir* TimelineMedia::dir_ = nullptr;

// Cuts a file with the real segmenter and returns where each part starts in
// the source (after the first), counted in video frames of `fps` (the parts'
// container lengths carry the audio's overhang and would drift).
std::vector<double> real_boundaries(const fs::path& input, const ProbeOutput& info, double seconds,
                                    const fs::path& staging, std::size_t* parts, double fps = 30) {
  fs::create_directories(staging);
  auto duration = info.duration();
  EXPECT_TRUE(duration.ok());
  // The plan uses fast mode, the same mode the prediction is asked for, so both should land on the
  // same key frames.
  auto run = run_segment(test::real_engine(), input, info, staging,
                         fixed_duration_plan(*duration, seconds, ProcessingMode::Fast, false));
  EXPECT_TRUE(run.ok()) << run.error().full_text();
  auto files = collect_media_files(staging);
  EXPECT_TRUE(files.ok());
  std::vector<double> starts;
  long frames = 0;
  // Packets are counted for every part but the last, and the running total over fps is where the
  // next part starts, so n parts give n - 1 boundaries, matching the number of predicted cuts.
  for (std::size_t i = 0; files.ok() && i + 1 < files->size(); ++i) {
    const auto counted = test::run_probe_entry((*files)[i]);
    frames += counted;
    starts.push_back(static_cast<double>(frames) / fps);
  }
  *parts = files.ok() ? files->size() : 0;
  return starts;
}

TEST_F(TimelineMedia, PredictedFastCutsMatchTheRealSplit) {
  struct Case {
    const char* name;
    std::vector<std::string> encode;
    std::vector<double> seconds;
  };
  // Within a tolerance of three frames; the key frames are at least half a
  // second apart, so a wrong key frame is always caught.
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = x264;
    all.insert(all.end(), extra.begin(), extra.end());
    all.insert(all.end(), {"-c:a", "aac", "-b:a", "64k"});
    return all;
  };
  // Each file holds 12 s of a 30 fps test picture and a tone. The expression case forces key
  // frames at t = 0, 0.4, 1.6, 3.6, 6.4 and 10 s, since the threshold grows with the square of the
  // forced count.
  const std::vector<Case> cases = {
      {"gop15.mp4", with({"-g", "15", "-bf", "0"}), {2.0, 1.3}},
      {"gop48_bframes.mp4", with({"-g", "48", "-bf", "2"}), {1.61, 5.0}},
      {"gop48_bframes.mkv", with({"-g", "48", "-bf", "2"}), {1.61, 3.0}},
      {"irregular.mp4",
       with({"-g", "1000", "-sc_threshold", "0", "-bf", "2", "-force_key_frames", "0,0.9,1.2,3.7,3.8,6.1,9.4,11"}),
       {1.0, 2.5}},
      {"irregular_expr.mp4",
       with({"-g", "1000", "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*n_forced*0.4)"}),
       {1.5, 4.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir() / c.name;
    test::make_media(file, {"testsrc2=size=160x120:rate=30:duration=12", "sine=frequency=440:duration=12"}, c.encode);
    const ProbeOutput info = probed(file);
    auto index = keyframe_index(test::real_engine(), file, info);
    ASSERT_TRUE(index.ok()) << index.error().full_text();
    ASSERT_GE(index->times.size(), 2u);
    const double duration = *info.duration();
    for (double seconds : c.seconds) {
      SCOPED_TRACE(seconds);
      auto predicted = predict_fixed_time(duration, seconds, ProcessingMode::Fast, MediaKind::Video, &*index);
      ASSERT_TRUE(predicted);
      std::size_t parts = 0;
      // Each split gets its own staging directory, so parts from an earlier split are not counted.
      const auto real = real_boundaries(file, info, seconds, dir() / (std::string(c.name) + "_" +
                                                                      std::to_string(seconds)), &parts);
      EXPECT_EQ(predicted->parts.size(), parts);
      ASSERT_EQ(predicted->cuts.size(), real.size());
      // 0.11 s is just over three frames at 30 fps (0.1 s).
      for (std::size_t i = 0; i < real.size(); ++i) EXPECT_NEAR(predicted->cuts[i], real[i], 0.11) << "cut " << i;
    }
  }
}

TEST_F(TimelineMedia, OpenGopKeyFramesStartNoPart) {
  // Every key frame after the first is followed by B-frames shown before it:
  // a part starting there would lose them, so none is listed.
  const fs::path file = dir() / "open_gop.mp4";
  // A fixed 40-frame interval at 30 fps would put key frames about every 1.33 s, but the index is
  // expected to keep only the first, so a 2 s split predicts one part.
  test::make_media(file, {"testsrc2=size=160x120:rate=30:duration=6"},
                   {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "3", "-x264-params",
                    "open-gop=1:keyint=40:min-keyint=40"});
  const ProbeOutput info = probed(file);
  auto index = keyframe_index(test::real_engine(), file, info);
  ASSERT_TRUE(index.ok()) << index.error().full_text();
  EXPECT_EQ(index->times.size(), 1u);
  auto predicted = predict_fixed_time(*info.duration(), 2, ProcessingMode::Fast, MediaKind::Video, &*index);
  ASSERT_TRUE(predicted);
  EXPECT_EQ(predicted->parts.size(), 1u);
}

TEST_F(TimelineMedia, KeyframesOfAKnownGop) {
  const fs::path file = dir() / "gop25.mp4";
  // 5 s at 25 fps with a key frame every 25 frames should give key frames at 0, 1, 2, 3 and 4 s.
  test::make_video(file, 5, 160, 120, 25, true);  // -g 25 at 25 frames per second
  auto index = keyframe_index(test::real_engine(), file, probed(file));
  ASSERT_TRUE(index.ok()) << index.error().full_text();
  ASSERT_EQ(index->times.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(index->times[i], static_cast<double>(i), 1e-6);

  const fs::path tone = dir() / "tone_only.wav";
  test::make_audio(tone, 2);
  // A tone-only WAV has no video, and keyframe_index must fail with this message instead of
  // returning an empty index.
  auto none = keyframe_index(test::real_engine(), tone, probed(tone));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "input has no video stream");
}

TEST_F(TimelineMedia, PeaksSitWhereTheToneIs) {
  const fs::path file = dir() / "tone_gap.wav";
  // Tone, two seconds of silence, tone.
  test::make_media(file, {"sine=frequency=300:sample_rate=44100:duration=6"},
                   {"-af", "volume=enable='between(t,2,4)':volume=0"});
  auto peaks = audio_peaks(test::real_engine(), file, probed(file));
  ASSERT_TRUE(peaks.ok()) << peaks.error().full_text();
  ASSERT_EQ(peaks->size(), 2 * kPeakBuckets);
  // A bucket's height is its maximum minus its minimum; the tone must exceed 20 and the silence
  // stay at or below 2.
  auto height = [&](std::size_t b) { return (*peaks)[2 * b + 1] - (*peaks)[2 * b]; };
  for (std::size_t b : {20u, 300u, 600u, 1400u, 1700u, 1980u}) EXPECT_GT(height(b), 20) << "bucket " << b;
  for (std::size_t b : {700u, 1000u, 1300u}) EXPECT_LE(height(b), 2) << "bucket " << b;
}

TEST_F(TimelineMedia, ThumbnailStripHasTheTilesAskedFor) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<std::string> encode;
    int tiles;
  };
  const std::vector<Case> cases = {
      {"strip_wide.mp4", 10, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30"}, 40},
      // A key frame every eight seconds: most tiles repeat one.
      {"strip_long_gop.mkv", 20, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "200", "-sc_threshold", "0"}, 40},
      {"strip_short.mp4", 1.5, {"-c:v", "libx264", "-preset", "ultrafast"}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir() / c.name;
    test::make_media(file, {"testsrc2=size=320x240:rate=25:duration=" + std::to_string(c.seconds)}, c.encode);
    auto strip = thumbnail_strip(test::real_engine(), file, probed(file));
    ASSERT_TRUE(strip.ok()) << strip.error().full_text();
    // The strip is a single row: columns equal the tile count, and the JPEG is count times
    // kThumbnailWidth wide and kThumbnailHeight high.
    EXPECT_EQ(strip->count, c.tiles);
    EXPECT_EQ(strip->columns, c.tiles);
    EXPECT_EQ(strip->times.size(), static_cast<std::size_t>(c.tiles));
    const fs::path jpeg = dir() / (std::string(c.name) + ".jpg");
    // The JPEG bytes go to disk so ffprobe can read the actual image's dimensions.
    std::ofstream(jpeg, std::ios::binary) << strip->jpeg;
    EXPECT_EQ(test::probe_entry(jpeg, "stream=width"), std::to_string(c.tiles * kThumbnailWidth));
    EXPECT_EQ(test::probe_entry(jpeg, "stream=height"), std::to_string(kThumbnailHeight));
  }
}

TEST_F(TimelineMedia, CancelledRunsStop) {
  const fs::path file = dir() / "cancel.mp4";
  test::make_video(file, 2, 160, 120, 25, true);
  const auto info = probed(file);
  // An engine created cancelled; each of the three helpers must return an error coded Cancelled.
  const Engine cancelled = test::cancelling_engine(true);
  for (auto error : {keyframe_index(cancelled, file, info).error(), audio_peaks(cancelled, file, info).error(),
                     thumbnail_strip(cancelled, file, info).error()}) {
    EXPECT_EQ(error.code(), ErrorCode::Cancelled) << error.full_text();
  }
}

}  // namespace
}  // namespace tovalin::engine
