/*
 * Tests the split and merge output validators against made-up probe records and decode results
 * from FakeOutputs instead of running ffprobe and ffmpeg. validate_split_with stats and probes
 * each output and checks byte size, emptiness, media kind, audio/video drift, total duration,
 * frame count and the timing expectation. It decodes short windows of the files only after all of
 * that. The timing rules are also tested directly through check_fixed_time and check_cut_points.
 * Further tests cover the merge validator, the sample of files chosen for decoding,
 * collect_media_files, the ffmpeg arguments for one decode window and the parsing of a start-frame
 * listing.
 */
#include "engine/output/validator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;

// Durations and frame counts are strings, as ffprobe reports them, and nullopt stands for a value
// ffprobe did not give.
StreamInfo video(std::optional<std::string> duration, std::optional<std::string> frames = std::nullopt) {
  StreamInfo s;
  s.codec_type = "video";
  s.duration = std::move(duration);
  s.nb_frames = std::move(frames);
  return s;
}

StreamInfo audio(std::optional<std::string> duration) {
  StreamInfo s;
  s.codec_type = "audio";
  s.duration = std::move(duration);
  return s;
}

// A video stream with a disposition set. The cover-art tests show the validator leaves such a
// stream out of the media kind, the drift check and the frame count.
StreamInfo cover(std::optional<std::string> duration, std::optional<std::string> frames) {
  StreamInfo s = video(std::move(duration), std::move(frames));
  s.disposition = StreamDisposition{1};
  return s;
}

ProbeOutput probe_of(double duration, std::vector<StreamInfo> streams) {
  ProbeOutput p;
  // fmt's "{}" prints the shortest form that reads back exactly, so 29.1 becomes "29.1" and 10
  // becomes "10".
  p.format.duration = fmt::format("{}", duration);
  p.streams = std::move(streams);
  return p;
}

// A video output of `seconds` with `frames` frames (none: no count).
ProbeOutput video_out(double seconds, std::optional<std::uint64_t> frames = std::nullopt) {
  return probe_of(seconds, {video(fmt::format("{}", seconds),
                                  frames ? std::optional<std::string>(std::to_string(*frames)) : std::nullopt),
                            audio(fmt::format("{}", seconds))});
}

// An audio-only output of the given length, with the same value as format and stream duration.
ProbeOutput audio_out(double seconds) { return probe_of(seconds, {audio(fmt::format("{}", seconds))}); }

// Files on disk (their sizes matter) whose probe records are made up, and a
// record of every decode window asked for.
class FakeOutputs {
 public:
  // Writes bytes filler characters so the size checks see a real file size, then registers the
  // probe record under the same path. paths keeps insertion order, which is the order the outputs
  // are handed to the validator.
  fs::path add(const std::string& name, ProbeOutput probe, std::size_t bytes = 10) {
    fs::path p = dir_ / name;
    std::ofstream(p) << std::string(bytes, 'x');
    probes_[p] = std::move(probe);
    paths_.push_back(p);
    return p;
  }
  const std::vector<fs::path>& paths() const { return paths_; }
  // Every decode request as (file name, start second), in call order.
  std::vector<std::pair<std::string, double>> windows;
  // Decode failures to inject, keyed by full path.
  std::map<fs::path, Error> decode_errors;

  // Both lambdas capture this, so the returned ValidationIo must not outlive this FakeOutputs.
  ValidationIo io() {
    return {[this](const fs::path& p) -> Result<ProbeOutput> {
              auto it = probes_.find(p);
              // A path without a record fails the way an ffprobe run that exited with status 1
              // would.
              if (it == probes_.end()) return Error("ffprobe failed (exit status: 1): no record");
              return it->second;
            },
            [this](const fs::path& p, double start) -> Result<void> {
              // The window is recorded before any injected error is returned, so a failing decode
              // still counts in windows.
              windows.emplace_back(p.filename().string(), start);
              auto it = decode_errors.find(p);
              if (it != decode_errors.end()) return it->second;
              return ok();
            }};
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  std::map<fs::path, ProbeOutput> probes_;
  std::vector<fs::path> paths_;
};

// Returns "ok" or the full error text, checking the error code along the way.
std::string run_split(FakeOutputs& f, const ProbeOutput& input, const SplitExpectation& expectation,
                      std::optional<std::uint64_t> limit = std::nullopt) {
  auto r = validate_split_with(f.io(), input, f.paths(), limit, expectation);
  if (r.ok()) return "ok";
  // Every mismatch is a failed validation; a keyframe-bound timing miss says so.
  const bool keyframes = r.error().full_text().rfind("keyframes cannot", 0) == 0;
  EXPECT_EQ(r.error().code(), keyframes ? ErrorCode::FastSplitTiming : ErrorCode::ValidationFailed)
      << r.error().full_text();
  return r.error().full_text();
}

TEST(FixedTimeArithmeticTest, CountsBoundariesAndSlack) {
  // The expected count is a range: 10 s in 4 s parts needs exactly 3 parts (4 + 4 + 2), so 2 or 4
  // parts fail. A part may run 0.25 s past the segment length, so 10.25 passes and 10.26 fails.
  // Each cut, the running sum before the last part, must land within 0.25 s of its multiple of the
  // segment, so 9.7 against 10 and 20.4 against 20 fail.
  struct Case {
    double input, segment;
    bool keyframe_bound;
    std::vector<double> durations;
    std::string result;
  } cases[] = {
      {10, 4, false, {4, 4, 2}, "ok"},
      {10, 4, false, {4, 6}, "split output-count mismatch: expected=3..=3 actual=2"},
      {10, 4, false, {2.5, 2.5, 2.5, 2.5}, "split output-count mismatch: expected=3..=3 actual=4"},
      {10, 5, false, {5, 5}, "ok"},
      {10, 5, false, {5, 4.9, 0.1}, "ok"},
      {10, 9.9, false, {9.9, 0.1}, "ok"},
      {10, 9.9, false, {5, 4.9, 0.1}, "split output-count mismatch: expected=2..=2 actual=3"},
      {10, 20, false, {10}, "split output-count mismatch: expected=2..=1 actual=1"},
      {30, 10, true, {14, 10, 6}, "ok"},
      {30, 10, false, {14, 10, 6}, "split segment too long: requested=10.000s actual=14.000s"},
      {30, 10, false, {10.25, 10, 9.75}, "ok"},
      {30, 10, false, {10.26, 9.99, 9.75}, "split segment too long: requested=10.000s actual=10.260s"},
      {30, 10, false, {9.7, 10.2, 10.1}, "split boundary mismatch: expected=10.000s actual=9.700s"},
      {30, 10, false, {10.2, 10.2, 9.6}, "split boundary mismatch: expected=20.000s actual=20.400s"},
      {30, 10, true, {20.25, 0, 9.75}, "ok"},
      {30, 10, true, {20.3, 0, 9.7}, "split segment too long: requested=10.000s actual=20.300s"},
      {30, 10, true, {9.7, 10.3, 10}, "split boundary mismatch: expected=10.000s actual=9.700s"},
      // The last output has no boundary: only its length is checked.
      {30, 10, false, {10, 10, 10.25}, "ok"},
      // A tail under half a second is folded into the last part: one part
      // fewer, and the last one that much longer.
      {60.08, 20, false, {20, 20, 20.08}, "ok"},
      {60.45, 20, false, {20, 20, 20.45}, "ok"},
      {60.45, 20, false, {20, 20, 20, 0.45}, "ok"},
      {60.8, 20, false, {20, 20, 20.8}, "split output-count mismatch: expected=4..=4 actual=3"},
      {60.45, 20, false, {20, 20.45, 20}, "split segment too long: requested=20.000s actual=20.450s"},
  };
  // When keyframe_bound, a late cut passes (14 against 10; 20.25 against both 10 and 20), but a
  // 20.3 s part or a cut 0.3 s early still fails. With 60.45 s in 20 s parts, the 0.45 s tail may
  // stand alone or fold into the last part, so 3 or 4 parts pass. With 60.8 s the tail is over
  // half a second, so exactly 4 parts are needed. Folding the tail into a middle part fails as too
  // long.
  for (const auto& c : cases) {
    auto r = check_fixed_time(c.input, c.segment, c.keyframe_bound, c.durations);
    EXPECT_EQ(r.ok() ? "ok" : r.error().full_text(), c.result)
        << c.input << "/" << c.segment << " " << testing::PrintToString(c.durations);
  }
}

TEST(CutPointArithmeticTest, CountAndTolerance) {
  struct Case {
    std::vector<double> cuts;
    std::vector<double> durations;
    std::string result;
  } cases[] = {
      {{5, 12}, {5, 7, 3}, "ok"},
      {{5, 12}, {5.25, 6.75, 3}, "ok"},
      {{5, 12}, {5.3, 6.7, 3}, "split boundary mismatch: expected=5.000s actual=5.300s tolerance=0.250s"},
      {{5, 12}, {5, 7.3, 3}, "split boundary mismatch: expected=12.000s actual=12.300s tolerance=0.250s"},
      {{5, 12}, {5, 10}, "split output-count mismatch: expected=3 actual=2"},
      {{}, {15}, "ok"},
  };
  for (const auto& c : cases) {
    auto r = check_cut_points(c.cuts, c.durations);
    EXPECT_EQ(r.ok() ? "ok" : r.error().full_text(), c.result);
  }
}

// In fast mode a video input is keyframe-bound: slack is allowed, the count range widens to 3..=4,
// and a failure tells the user to use compatible mode. Audio is not keyframe-bound even in fast
// mode, so it gets the plain fixed-time prefix.
TEST(ValidateSplitTest, FixedTimeFailuresAreWrappedByMode) {
  const auto video_input = video_out(30, std::nullopt);
  const auto audio_input = audio_out(30);
  struct Case {
    std::string name;
    ProbeOutput input;
    std::vector<ProbeOutput> outputs;
    ProcessingMode mode;
    std::string result;
  } cases[] = {
      {"fast video allows keyframe slack", video_input, {video_out(14), video_out(10), video_out(6)},
       ProcessingMode::Fast, "ok"},
      {"compatible video has none", video_input, {video_out(14), video_out(10), video_out(6)},
       ProcessingMode::Compatible,
       "fixed-time split does not match the requested timing: split segment too long: requested=10.000s "
       "actual=14.000s"},
      {"fast video count", video_input, {video_out(15), video_out(15)}, ProcessingMode::Fast,
       "keyframes cannot satisfy the requested split; use compatible mode: split "
       "output-count mismatch: expected=3..=4 actual=2"},
      {"fast audio is not keyframe-bound", audio_input, {audio_out(14), audio_out(10), audio_out(6)},
       ProcessingMode::Fast,
       "fixed-time split does not match the requested timing: split segment too long: requested=10.000s "
       "actual=14.000s"},
  };
  for (const auto& c : cases) {
    FakeOutputs f;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) f.add(fmt::format("segment-{:03}.mp4", i), c.outputs[i]);
    EXPECT_EQ(run_split(f, c.input, FixedTime{10, c.mode}), c.result) << c.name;
  }
}

TEST(ValidateSplitTest, StructuralAndTotalChecks) {
  // Across the cases: exactly the byte limit passes and one byte more fails; a zero-byte output
  // fails; 0.9 s short of 60 s passes while 3.1 s short of 200 s fails against 3.000 s; frame
  // totals may differ by one; a missing frame count on the input or on any output skips the frame
  // check.
  struct Case {
    std::string name;
    ProbeOutput input;
    std::vector<ProbeOutput> outputs;
    std::vector<std::size_t> sizes;
    std::optional<std::uint64_t> limit;
    std::string result;  // "{0}" stands for the first output's path, "{1}" for the second
  } cases[] = {
      {"exactly the byte limit", video_out(20), {video_out(10), video_out(10)}, {100, 100}, 100, "ok"},
      {"one byte over", video_out(20), {video_out(10), video_out(10)}, {100, 101}, 100,
       "output exceeds byte limit: {1} is 101 bytes"},
      {"empty output", video_out(20), {video_out(10), video_out(10)}, {0, 10}, std::nullopt, "output is empty: {0}"},
      {"60 s missed by 0.9 s", video_out(60), {video_out(30), video_out(29.1)}, {10, 10}, std::nullopt, "ok"},
      {"200 s missed by 3.1 s", video_out(200), {video_out(100), video_out(96.9)}, {10, 10}, std::nullopt,
       "split duration mismatch: input=200.000s outputs=196.900s tolerance=3.000s"},
      {"frames differ by one", video_out(20, 500), {video_out(10, 250), video_out(10, 249)}, {10, 10},
       std::nullopt, "ok"},
      {"frames differ by two", video_out(20, 500), {video_out(10, 250), video_out(10, 248)}, {10, 10},
       std::nullopt, "split frame-count mismatch: input=500 outputs=498"},
      {"an output without frame count disables the check", video_out(20, 500),
       {video_out(10, 100), video_out(10)}, {10, 10}, std::nullopt, "ok"},
      {"an input without frame count disables the check", video_out(20), {video_out(10, 1), video_out(10, 7)},
       {10, 10}, std::nullopt, "ok"},
      {"output without media", video_out(20), {video_out(10), probe_of(10, {})}, {10, 10}, std::nullopt,
       "input has no usable video or audio stream"},
      {"output drift", video_out(20),
       {video_out(10), probe_of(10, {video("10.000000"), audio("10.260000")})}, {10, 10}, std::nullopt,
       "output 2 of 2 (segment-001.mp4): audio/video duration drift exceeds 250 ms: video=10.000s audio=10.260s"},
      {"output without duration", video_out(20), {video_out(10), ProbeOutput{{}, {audio("10")}}}, {10, 10},
       std::nullopt, "ffprobe did not report media duration"},
  };
  // A drift failure in one output is prefixed with that output's position and file name, such as
  // "output 2 of 2 (segment-001.mp4)".
  for (const auto& c : cases) {
    FakeOutputs f;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
      f.add(fmt::format("segment-{:03}.mp4", i), c.outputs[i], c.sizes[i]);
    }
    std::string expected = c.result;
    // Replaces each "{i}" with the real temporary path. The fixed length 3 matches placeholders
    // with one digit.
    for (std::size_t i = 0; i < f.paths().size(); ++i) {
      auto pos = expected.find("{" + std::to_string(i) + "}");
      if (pos != std::string::npos) expected.replace(pos, 3, f.paths()[i].string());
    }
    // Unconstrained passes no timing expectation, so only the structural and total checks decide
    // these cases.
    EXPECT_EQ(run_split(f, c.input, Unconstrained{}, c.limit), expected) << c.name;
  }
}

TEST(ValidateSplitTest, CoverArtCountsAsAudio) {
  // An audio file with a picture stream: the picture takes part neither in
  // the kind, nor in the drift, nor in the frame count.
  auto song = [](double s, const char* frames) {
    return probe_of(s, {cover("0.000000", frames), audio(fmt::format("{}", s))});
  };
  FakeOutputs f;
  f.add("segment-000.mp3", song(10, "1"));
  f.add("segment-001.mp3", song(10, "1"));
  // The input's picture stream has 9 frames and each output's has 1, so counting those frames
  // would fail; the ok result shows they are skipped.
  EXPECT_EQ(run_split(f, song(20, "9"), FixedTime{10, ProcessingMode::Fast}), "ok");
}

TEST(ValidateSplitTest, CutPointsExpectation) {
  FakeOutputs f;
  f.add("segment-000.m4a", audio_out(5.1));
  f.add("segment-001.m4a", audio_out(6.9));
  f.add("segment-002.m4a", audio_out(8));
  // The outputs end at 5.1, 12.0 and 20.0. Cuts at 5 and 12 are met within 0.25 s; a first cut at
  // 4.8 leaves 5.1 0.3 s away; a single cut expects 2 outputs, not 3.
  EXPECT_EQ(run_split(f, audio_out(20), CutPoints{{5, 12}}), "ok");
  EXPECT_EQ(run_split(f, audio_out(20), CutPoints{{4.8, 12}}),
            "split boundary mismatch: expected=4.800s actual=5.100s tolerance=0.250s");
  EXPECT_EQ(run_split(f, audio_out(20), CutPoints{{5}}), "split output-count mismatch: expected=2 actual=3");
}

TEST(ValidateSplitTest, MissingOutputAndProbeFailure) {
  FakeOutputs f;
  f.add("segment-000.mp4", video_out(10));
  // The second path is never written, so the first run stops at stat with the filesystem error as
  // its single cause.
  std::vector<fs::path> outputs = {f.paths()[0], f.dir() / "segment-001.mp4"};
  auto r = validate_split_with(f.io(), video_out(20), outputs, std::nullopt, Unconstrained{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot stat output: " + outputs[1].string());
  EXPECT_EQ(r.error().causes().size(), 1u);

  // Once the file exists it still has no probe record, and the fake probe error comes back
  // unwrapped.
  std::ofstream(outputs[1]) << "unprobed";
  r = validate_split_with(f.io(), video_out(20), outputs, std::nullopt, Unconstrained{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "ffprobe failed (exit status: 1): no record");
  EXPECT_TRUE(f.windows.empty());  // decoding comes last
}

// Each output is decoded from 0 and from its duration minus 0.5 s: 10 gives 9.5 and 9.75 gives
// 9.25. For 0.25 s the second start would be negative, so it is held at 0.
TEST(ValidateSplitTest, DecodesFirstAndLastHalfSecondOfEachOutput) {
  FakeOutputs f;
  f.add("segment-000.mp4", video_out(10));
  f.add("segment-001.mp4", video_out(9.75));
  f.add("segment-002.mp4", video_out(0.25));
  EXPECT_EQ(run_split(f, video_out(20), Unconstrained{}), "ok");
  const std::vector<std::pair<std::string, double>> expected = {
      {"segment-000.mp4", 0}, {"segment-000.mp4", 9.5}, {"segment-001.mp4", 0},
      {"segment-001.mp4", 9.25}, {"segment-002.mp4", 0}, {"segment-002.mp4", 0}};
  EXPECT_EQ(f.windows, expected);

  f.windows.clear();
  f.decode_errors.emplace(f.paths()[1], Error("ffmpeg failed (exit status: 1): corrupt"));
  EXPECT_EQ(run_split(f, video_out(20), Unconstrained{}), "ffmpeg failed (exit status: 1): corrupt");
  // The recorded windows are both of segment-000 and the first of segment-001, which fails, so no
  // later window is requested.
  EXPECT_EQ(f.windows.size(), 3u);  // stops at the first failure
}

// Up to 20 files are all decoded. Above that, 19 are picked, first and last included, at round(k *
// (n - 1) / 18). For 21 files, k = 5 gives 5.56, which rounds to 6, so indices 5 and 15 are left
// out.
TEST(BoundedDecodeTest, SampleOfAtMostTwentyFiles) {
  auto names = [](std::size_t n) {
    std::vector<fs::path> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(fmt::format("/s/segment-{:04}.mp4", i));
    return v;
  };
  auto indices = [](const std::vector<fs::path>& sample) {
    std::vector<int> v;
    // substr(8) strips "segment-" from the stem, leaving the number.
    for (const auto& p : sample) v.push_back(std::stoi(p.stem().string().substr(8)));
    return v;
  };
  EXPECT_TRUE(decode_sample({}).empty());
  EXPECT_EQ(decode_sample(names(20)), names(20));
  EXPECT_EQ(indices(decode_sample(names(21))),
            (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20}));
  auto big = decode_sample(names(1000));
  EXPECT_EQ(big.size(), 19u);
  EXPECT_EQ(indices(big).front(), 0);
  EXPECT_EQ(indices(big).back(), 999);
  EXPECT_EQ(indices(big)[1], 56);  // round(999 / 18 = 55.5) goes away from zero
}

TEST(BoundedDecodeTest, SampleIsSortedByPathNotByPosition) {
  // Given out of order, the sample of 21 is sorted by path.
  std::vector<fs::path> paths;
  // Paths are pushed in descending order so the test can tell path order from input order.
  for (int i = 20; i >= 0; --i) paths.push_back(fmt::format("/s/p{:02}", i));
  auto sample = decode_sample(paths);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  EXPECT_EQ(sample.size(), 19u);
}

// Compares the first video and the first audio durations: a gap of 0.25 s passes and 0.26 s fails.
// A missing or "N/A" duration, a missing stream or a cover stream skips the check. The message
// lists video before audio even when audio comes first.
TEST(AvSyncTest, DriftRule) {
  struct Case {
    std::vector<StreamInfo> streams;
    std::string result;
  } cases[] = {
      {{video("10.000000"), audio("10.250000")}, "ok"},
      {{video("10.000000"), audio("10.260000")},
       "audio/video duration drift exceeds 250 ms: video=10.000s audio=10.260s"},
      {{audio("9.5"), video("10")}, "audio/video duration drift exceeds 250 ms: video=10.000s audio=9.500s"},
      {{video(std::nullopt), audio("3")}, "ok"},
      {{video("N/A"), audio("3")}, "ok"},
      {{video("10"), audio(std::nullopt)}, "ok"},
      {{video("10")}, "ok"},
      {{cover("0.04", "1"), audio("10")}, "ok"},
      {{video("10"), audio("10.1"), audio("20")}, "ok"},  // the first audio stream counts
  };
  for (const auto& c : cases) {
    auto r = validate_av_sync(c.streams);
    EXPECT_EQ(r.ok() ? "ok" : r.error().full_text(), c.result);
  }
}

// The duration tolerance is 1.000 s at 60 s and 3.000 s at 200 s. The kind must match: a video
// output checked as Audio fails, while audio plus a cover picture counts as audio. Drift is
// checked on the merged file too.
TEST(ValidateMergeTest, KindDurationAndDecode) {
  struct Case {
    ProbeOutput merged;
    MediaKind kind;
    double expected;
    std::string result;
  } cases[] = {
      {video_out(60.9), MediaKind::Video, 60, "ok"},
      {video_out(58.9), MediaKind::Video, 60,
       "merge duration mismatch: expected=60.000s actual=58.900s tolerance=1.000s"},
      {video_out(202.9), MediaKind::Video, 200, "ok"},
      {video_out(203.1), MediaKind::Video, 200,
       "merge duration mismatch: expected=200.000s actual=203.100s tolerance=3.000s"},
      {video_out(60), MediaKind::Audio, 60, "merged output media type does not match inputs"},
      {probe_of(60, {cover("1", "1"), audio("60")}), MediaKind::Audio, 60, "ok"},
      {probe_of(60, {video("60"), audio("59")}), MediaKind::Video, 60,
       "audio/video duration drift exceeds 250 ms: video=60.000s audio=59.000s"},
  };
  for (const auto& c : cases) {
    FakeOutputs f;
    const fs::path merged = f.add("merged.mp4", c.merged);
    auto r = validate_merge_with(f.io(), merged, c.kind, c.expected);
    EXPECT_EQ(r.ok() ? "ok" : r.error().full_text(), c.result);
  }
  // A merged file shorter than half a second is decoded from its start twice.
  FakeOutputs f;
  const fs::path merged = f.add("merged.m4a", audio_out(0.3));
  ASSERT_TRUE(validate_merge_with(f.io(), merged, MediaKind::Audio, 0.3).ok());
  EXPECT_EQ(f.windows, (std::vector<std::pair<std::string, double>>{{"merged.m4a", 0}, {"merged.m4a", 0}}));
}

// Sorting is by raw bytes, so "Zeta" precedes lowercase names and "segment-1000" precedes
// "segment-101". Hidden files and symlinks to files are kept, while the folder, the dangling link
// and concat.ffconcat are left out.
TEST(CollectMediaFilesTest, RegularFilesInByteOrder) {
  test::TempDir dir;
  for (const char* name : {"segment-101.mp4", "segment-1000.mp4", "segment-002.mp4", ".hidden", "concat.ffconcat",
                           "Zeta.mp4"}) {
    std::ofstream(dir / name) << "x";
  }
  fs::create_directory(dir / "subdir.mp4");
  fs::create_symlink(dir / "segment-002.mp4", dir / "link.mp4");
  fs::create_symlink(dir / "missing", dir / "dangling.mp4");
  auto files = collect_media_files(dir.path());
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  std::vector<std::string> names;
  for (const auto& p : *files) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Zeta.mp4", "link.mp4", "segment-002.mp4",
                                             "segment-1000.mp4", "segment-101.mp4"}));
}

// A folder holding only the concat list counts as no output at all. A missing folder fails with
// the filesystem error as its single cause.
TEST(CollectMediaFilesTest, NothingUsableOrUnreadable) {
  test::TempDir dir;
  std::ofstream(dir / "concat.ffconcat") << "ffconcat version 1.0\n";
  auto files = collect_media_files(dir.path());
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().full_text(), "FFmpeg produced no output files");

  auto missing = collect_media_files(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "cannot read output directory: " + (dir / "nope").string());
  EXPECT_EQ(missing.error().causes().size(), 1u);
}

TEST(DecodeWindowTest, ArgumentList) {
  // One window is "-ss start -i file -t 0.5", decoded into the null muxer. "0:V:0?" selects the
  // first video stream that is not an attached picture, "0:a:0?" the first audio stream, each
  // optional. "-xerror" stops ffmpeg at the first error.
  EXPECT_EQ(decode_window_args("/o/segment-000.mp4", 41.5),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-ss", "41.500000",
                                      "-i", "/o/segment-000.mp4", "-t", "0.5", "-map", "0:V:0?", "-map", "0:a:0?",
                                      "-f", "null", "-"}));
  // A window at the start reads the file from its first byte: no seek.
  EXPECT_EQ(decode_window_args("pipe:1", 0)[5], "-i");
  // A relative name such as pipe:1 is passed as an absolute path, so ffmpeg opens it as a file
  // rather than reading it as a protocol URL.
  EXPECT_EQ(decode_window_args("pipe:1", 0)[6], (fs::current_path() / "pipe:1").string());
}

}  // namespace
}  // namespace tovalin::engine

namespace tovalin::engine {
namespace {

TEST(StartFramesTest, CountsPacketsAndFramesAndRefusesLoggedDecoderErrors) {
  // Three packet lines and two frame lines; the text after each comma does not change the counts.
  const std::string listing = "packet,K__\npacket,___\nframe,1\npacket,__D\nframe,0\n";
  auto tally = parse_start_frames("part.mp4", listing, "");
  ASSERT_TRUE(tally.ok());
  EXPECT_EQ(tally->packets, 3u);
  EXPECT_EQ(tally->frames, 2u);
  // A decoder that conceals a missing reference still exits 0.
  auto broken = parse_start_frames("part.mp4", listing, "\n[h264 @ 0x5] mmco: unref short failure\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code(), ErrorCode::ValidationFailed);
  EXPECT_EQ(broken.error().full_text(), "decoder reported errors in part.mp4: [h264 @ 0x5] mmco: unref short failure");
}

}  // namespace
}  // namespace tovalin::engine
