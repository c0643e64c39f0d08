/*
 * Tests splitting by byte limit, first as arithmetic and then as real runs. check_byte_limit
 * validates the limit and returns the safety margin. size_budget turns that margin into a budget,
 * bytes in fast mode and bits in compatible mode, and first_segment_estimate divides the budget by
 * a rate to get the first segment duration. run_size_attempts then calls a segmenter callback with
 * shrinking durations until the largest part fits or a stop rule fires. The real runs split
 * generated audio and video in both modes, check refusals, failures and cancellation that leave
 * nothing behind, and check how staged files are cleared.
 */
#include "engine/operations/size_split.hpp"

#include <gtest/gtest.h>

#include "engine/output/transaction.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {

TEST(SizeSplitEstimate, Margin) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t margin;
  };
  // The expected values fit rounding limit × 0.07 up, with a 524288-byte floor: the double product
  // of 0.07 lies just above the integer, hence the extra 1.
  const Case cases[] = {
      {20000000, 1400001},  // the double product lies just above 1400000
      {50000000, 3500001},
      {100000000, 7000001},
      {1000000, 524288},  // floor of 512 KiB
      {65536, 524288},
      {200000000, 14000001},
  };
  for (const auto& c : cases) EXPECT_EQ(size_margin(c.limit), c.margin) << c.limit;
}

TEST(SizeSplitEstimate, LimitChecks) {
  const std::string too_small = "byte limit is too small to produce a useful media segment";
  const std::string within = "input is already within the requested byte limit";
  const std::string no_room = "byte limit leaves no room after the required safety margin";
  struct Case {
    std::uint64_t limit;
    std::uint64_t size;
    std::string message;  // empty: accepted
  };
  // Checks run in this order: a limit under 65536 is too small, even for a 1000-byte input. A
  // limit at or above the input size is already within. Then the room left after the margin must
  // exceed 32768 bytes: 557056 - 524288 = 32768 is refused, and 557057 passes.
  const Case cases[] = {
      {65535, 100000000, too_small},  {0, 100000000, too_small},
      {65536, 100000000, no_room},    {557056, 100000000, no_room},
      {557057, 100000000, ""},        {100000000, 100000000, within},
      {100000001, 100000000, within}, {65535, 1000, too_small},  // the floor is checked first
      {20000000, 100000000, ""},
  };
  for (const auto& c : cases) {
    auto r = check_byte_limit(c.limit, c.size);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.limit << ": " << r.error().full_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.limit;
      EXPECT_EQ(r.error().full_text(), c.message) << c.limit;
    }
  }
}

TEST(SizeSplitEstimate, WorkedExamples) {
  // Fast mode: 100000000 bytes over 600 s, limit 20000000.
  {
    auto margin = check_byte_limit(20000000, 100000000);
    ASSERT_TRUE(margin.ok());
    // In fast mode the budget is the limit minus the margin minus one byte: 20000000 - 1400001 =
    // 18599999.
    const double budget = size_budget(20000000, *margin, false);
    EXPECT_EQ(budget, 18599999.0);
    const double rate = 100000000.0 / 600.0;
    // 18599999 bytes at 100000000 / 600 bytes per second gives about 111.6 s, well under half the
    // 600 s input.
    auto first = first_segment_estimate(budget, rate);
    ASSERT_TRUE(first.ok());
    EXPECT_NEAR(*first, 111.599994, 1e-6);
    EXPECT_LT(*first, 600 * 0.5);
  }
  // Compatible mode: 1080p at 30 fps with stereo audio, limit 50000000.
  {
    auto margin = check_byte_limit(50000000, 400000000);
    ASSERT_TRUE(margin.ok());
    EXPECT_EQ(*margin, 3500001u);
    // In compatible mode the budget is in bits: (50000000 - 3500001) × 8 = 371999992, divided by
    // the 8160000 bit/s of video plus audio gives about 45.59 s.
    const double budget = size_budget(50000000, *margin, true);
    EXPECT_EQ(budget, 371999992.0);
    auto first = first_segment_estimate(budget, 8000000.0 + 160000.0);
    ASSERT_TRUE(first.ok());
    EXPECT_NEAR(*first, 45.59, 0.005);
  }
}

TEST(SizeSplitEstimate, TooSmallForTheMode) {
  const std::string msg = "byte limit is too small for the selected processing mode";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An absurd rate (1e12 gives 1e-6 s), a zero or negative rate, and NaN are all refused with one
  // message.
  for (double rate : {1e12, 0.0, -5.0, nan}) {
    auto r = first_segment_estimate(1000000, rate);
    ASSERT_FALSE(r.ok()) << rate;
    EXPECT_EQ(r.error().full_text(), msg);
  }
  EXPECT_TRUE(first_segment_estimate(100, 1000).ok());  // exactly 0.1 s
}

// A segmenter that reports prepared largest sizes and records the durations asked for.
struct FakeSegmenter {
  // Largest part size to report for each call, in call order.
  std::vector<std::uint64_t> largest;
  // Durations the attempt loop asked for, one per call.
  std::vector<double> asked;
  SizeAttempt fn() {
    return [this](double seconds) -> Result<std::vector<std::uint64_t>> {
      asked.push_back(seconds);
      // at() throws if the loop calls more often than the case prepared sizes for.
      const auto big = largest.at(asked.size() - 1);
      // The prepared value is the largest of three parts, so the loop must pick the maximum rather
      // than the first or last.
      return std::vector<std::uint64_t>{big / 2, big, 1000};
    };
  }
};

TEST(SizeSplitAttempts, ShrinkSequenceAndStopRules) {
  const std::uint64_t M = 1000000;
  const std::uint64_t L = 20 * M;
  const double first = 111.599994;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> largest;
    std::optional<unsigned> attempts;  // success at this attempt
    std::string message;               // otherwise this failure
    size_t runs;
  };
  // A largest part at or under the limit succeeds, and L itself fits. A retry that does not shrink
  // the largest part stops at once, whether equal or larger. Four attempts are the most allowed.
  // Every stop rule reports OutputSizeExceeded.
  const Case cases[] = {
      {"first attempt fits", {19 * M}, 1, "", 1},
      {"exactly the limit fits", {L}, 1, "", 1},
      {"second attempt fits", {21 * M, 18 * M}, 2, "", 2},
      {"fourth attempt fits", {30 * M, 25 * M, 22 * M, 20 * M}, 4, "", 4},
      {"no shrink stops at the third", {30 * M, 25 * M, 25 * M},
       std::nullopt,
       "retries did not reduce the largest segment below 20000000 bytes",
       3},
      {"growth stops at the second", {21 * M, 22 * M},
       std::nullopt,
       "retries did not reduce the largest segment below 20000000 bytes",
       2},
      {"shrinking but never fitting", {30 * M, 28 * M, 26 * M, 24 * M},
       std::nullopt,
       "size split did not converge after 4 attempts",
       4},
  };
  for (const auto& c : cases) {
    FakeSegmenter seg{c.largest, {}};
    auto r = run_size_attempts(L, first, seg.fn());
    EXPECT_EQ(seg.asked.size(), c.runs) << c.name;
    if (c.attempts) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full_text();
      EXPECT_EQ(*r, *c.attempts) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().full_text(), c.message) << c.name;
      EXPECT_EQ(r.error().code(), ErrorCode::OutputSizeExceeded) << c.name;
    }
  }
}

TEST(SizeSplitAttempts, DurationsShrinkTowardsTheTarget) {
  const std::uint64_t L = 20000000;
  FakeSegmenter seg{{21000000, 20500000, 19000000}, {}};
  auto r = run_size_attempts(L, 111.599994, seg.fn());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 3u);
  ASSERT_EQ(seg.asked.size(), 3u);
  EXPECT_DOUBLE_EQ(seg.asked[0], 111.599994);
  // Each retry scales the previous duration by 0.92 × limit / largest: 111.6 × 0.92 × 20000000 /
  // 21000000 ≈ 97.78 s.
  const double second = 111.599994 * (0.92 * 20000000.0 / 21000000.0);
  EXPECT_DOUBLE_EQ(seg.asked[1], second);
  EXPECT_NEAR(seg.asked[1], 97.78, 0.005);
  EXPECT_DOUBLE_EQ(seg.asked[2], second * (0.92 * 20000000.0 / 20500000.0));
}

TEST(SizeSplitAttempts, OtherStops) {
  const std::uint64_t L = 1000000;
  // A shrunken duration below 0.1 s is refused before another run.
  {
    FakeSegmenter seg{{100000000}, {}};
    // 1.0 × 0.92 × 1000000 / 100000000 ≈ 0.0092 s, under the 0.1 s floor, so no second run is
    // made.
    auto r = run_size_attempts(L, 1.0, seg.fn());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "byte limit cannot be satisfied with a playable segment");
    EXPECT_EQ(seg.asked.size(), 1u);
  }
  // No parts at all.
  {
    auto r = run_size_attempts(L, 5.0, [](double) -> Result<std::vector<std::uint64_t>> { return std::vector<std::uint64_t>{}; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "size split produced no files");
  }
  // An attempt's own failure (FFmpeg, cancellation) ends the loop unchanged.
  {
    int runs = 0;
    auto r = run_size_attempts(L, 5.0, [&](double) -> Result<std::vector<std::uint64_t>> {
      ++runs;
      return Error("task cancelled");
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "task cancelled");
    EXPECT_EQ(runs, 1);
  }
}

}  // namespace
}  // namespace tovalin::engine

// ---- Real runs -------------------------------------------------------------

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct SizeCase {
  const char* name;
  const char* file;
  ProcessingMode mode;
  std::uint64_t limit;
  const char* extension;
  double seconds;
};

// gtest prints the parameter through this, so failures and test names show the case name.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeSplitRun : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeSplitRun, EveryPartFitsTheLimit) {
  const auto& c = GetParam();
  TempDir dir;
  const fs::path input = dir / c.file;
  if (std::string(c.file).ends_with(".wav")) {
    test::make_audio(input, c.seconds);
  } else {
    test::make_video(input, c.seconds, 640, 480, 25, true);
  }
  // The generated input must exceed the limit, or the split would be refused as already within it.
  ASSERT_GT(fs::file_size(input), c.limit);
  const fs::path out = dir / "out_parts";

  testing::internal::CaptureStdout();
  auto r = split_size(test::real_engine(), input, out, c.limit, c.mode);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the engine prints nothing
  const std::string printed = r.ok() ? task_result_line(r->task, r->folder, r->files.size(), r->attempts) : std::string();
  ASSERT_TRUE(r.ok()) << r.error().full_text();

  const auto names = test::entries(out);
  ASSERT_GE(names.size(), 2u);
  double total = 0;
  for (const auto& n : names) {
    EXPECT_TRUE(n.starts_with("segment-")) << n;
    EXPECT_TRUE(n.ends_with(c.extension)) << n;
    EXPECT_LE(fs::file_size(out / n), c.limit) << n;
    total += test::probe_duration(out / n);
  }
  // Parts must cover the whole input within half a second; the sum checks for lost or doubled
  // time.
  EXPECT_NEAR(total, test::probe_duration(input), 0.5);
  test::expect_nothing_left(dir.path(), dir / "nothing");

  auto line = nlohmann::json::parse(printed);
  EXPECT_EQ(line["task"], "split-size");
  EXPECT_EQ(line["status"], "ok");
  EXPECT_EQ(line["files"], names.size());
  EXPECT_GE(line["attempts"].get<int>(), 1);
  EXPECT_LE(line["attempts"].get<int>(), 4);
  // The printed line must begin with the "attempts" key.
  EXPECT_EQ(printed.rfind("{\"attempts\":", 0), 0u) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SizeSplitRun,
    ::testing::Values(SizeCase{"fast_video", "clip.mp4", ProcessingMode::Fast, 1000000, ".mp4", 8},
                      SizeCase{"compatible_video", "clip.mp4", ProcessingMode::Compatible, 1500000, ".mp4", 6},
                      SizeCase{"fast_audio", "tone.wav", ProcessingMode::Fast, 1200000, ".wav", 30},
                      SizeCase{"compatible_audio", "tone.wav", ProcessingMode::Compatible, 600000, ".m4a", 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SizeSplitRefusals, NothingIsCreated) {
  TempDir dir;
  const fs::path input = dir / "tone.wav";
  test::make_audio(input, 10);
  const auto size = fs::file_size(input);
  struct Case {
    fs::path input;
    std::uint64_t limit;
    ProcessingMode mode;
    std::string message;
  };
  // The limits repeat the earlier worked checks on a real file: the file's own size is within the
  // limit, 65535 is too small, and 557056 leaves exactly 32768 bytes after the margin. A missing
  // input names its path.
  const Case cases[] = {
      {input, size, ProcessingMode::Fast, "input is already within the requested byte limit"},
      {input, 65535, ProcessingMode::Fast, "byte limit is too small to produce a useful media segment"},
      {input, 557056, ProcessingMode::Fast, "byte limit leaves no room after the required safety margin"},
      {dir / "missing.wav", 100000, ProcessingMode::Fast, "input file does not exist: " + (dir / "missing.wav").string()},
  };
  for (const auto& c : cases) {
    auto r = split_size(test::real_engine(), c.input, dir / "out", c.limit, c.mode);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), c.message);
    test::expect_nothing_left(dir.path(), dir / "out");
  }
}

TEST(SizeSplitRefusals, FailuresAndCancellationLeaveNothing) {
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  test::make_video(clip, 4, 640, 480, 25, true);
  // Stream copy cannot write an AVI container: the segmenter refuses after staging began.
  const fs::path avi = dir / "clip.rmvb";
  fs::copy_file(clip, avi);
  const auto limit = fs::file_size(clip) / 2;
  {
    auto r = split_size(test::real_engine(), avi, dir / "out", limit, ProcessingMode::Fast);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "fast mode does not support the input container: rmvb");
    test::expect_nothing_left(dir.path(), dir / "out");
  }
  for (bool at_once : {true, false}) {
    auto r = split_size(test::cancelling_engine(at_once), clip, dir / "out", limit, ProcessingMode::Compatible);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "task cancelled");
    test::expect_nothing_left(dir.path(), dir / "out");
  }
}

TEST(SizeSplitStaging, ClearingRemovesFilesOnly) {
  TempDir dir;
  std::ofstream(dir / "segment-007.mp4") << "old";
  std::ofstream(dir / ".hidden") << "old";
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "keep.mp4") << "keep";
  fs::create_symlink(dir / "sub" / "keep.mp4", dir / "link.mp4");
  // Clearing removes regular files, hidden ones included, and the symlink itself; it leaves
  // subdirectories and the link's target untouched.
  ASSERT_TRUE(clear_staged_files(dir.path()).ok());
  EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(dir / "sub" / "keep.mp4"));

  auto r = clear_staged_files(dir / "gone");
  ASSERT_FALSE(r.ok());
  // A missing folder fails, and the message carries the OS "No such file or directory" code, error
  // 2.
  EXPECT_NE(r.error().full_text().find("os error 2"), std::string::npos) << r.error().full_text();
}

}  // namespace
}  // namespace tovalin::engine
