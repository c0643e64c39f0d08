#include "engine/operations/silence.hpp"

#include <gtest/gtest.h>

#include "engine/output/transaction.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {

TEST(SilenceFilterText, NumbersAreShortestPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {-30, "-30"},   {-32.5, "-32.5"}, {0.5, "0.5"},        {2, "2"},
      {-35.5, "-35.5"}, {0.1, "0.1"},   {1e-5, "0.00001"},   {-1e21, "-1000000000000000000000"},
      {0.3, "0.3"},   {-60.25, "-60.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_filter_number(c.value), c.text) << c.value;
}

TEST(SilenceFilterText, FilterAndArguments) {
  EXPECT_EQ(silence_filter_text(-30, 0.5), "silencedetect=noise=-30dB:d=0.5,ametadata=mode=print:file=-");
  EXPECT_EQ(silence_filter_text(-35.5, 1), "silencedetect=noise=-35.5dB:d=1,ametadata=mode=print:file=-");

  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/media/talk.mp3", "-map", "0:a:0", "-af",
      "silencedetect=noise=-30dB:d=0.5,ametadata=mode=print:file=-", "-f", "null", "-"};
  EXPECT_EQ(silence_detect_args("/media/talk.mp3", -30, 0.5), expected);
}

TEST(SilenceFilterText, RelativeNamesStayLocalFiles) {
  // A relative name that looks like a protocol must not reach FFmpeg as one.
  auto args = silence_detect_args("http:talk.mp3", -30, 0.5);
  EXPECT_EQ(args[5], (std::filesystem::current_path() / "http:talk.mp3").string());
}

TEST(SilenceMetadata, ParsesIntervalsWithStack) {
  struct Case {
    const char* name;
    std::string text;
    double duration;
    std::vector<SilenceInterval> intervals;
  };
  const Case cases[] = {
      {"pair with other lines between",
       "frame:0    pts:0       pts_time:0\n"
       "lavfi.silence_start=10\n"
       "frame:1    pts:575     pts_time:12\n"
       "out_time_us=12000000\n"
       "lavfi.silence_end=12\n"
       "lavfi.silence_duration=2\n",
       60,
       {{10, 12, 2}}},
      {"open start closed at the end", "lavfi.silence_start=59.2\n", 60, {{59.2, 60, 60 - 59.2}}},
      {"carriage returns and no final line feed", "lavfi.silence_start=1.5\r\nlavfi.silence_end=3\r\n"
                                                  "lavfi.silence_start=7",
       10,
       {{1.5, 3, 1.5}, {7, 10, 3}}},
      {"nested starts pop the most recent", "lavfi.silence_start=1\nlavfi.silence_start=2\nlavfi.silence_end=3\n", 9,
       {{2, 3, 1}, {1, 9, 8}}},
      {"several open starts close oldest first", "lavfi.silence_start=4\nlavfi.silence_start=6\n", 8,
       {{4, 8, 4}, {6, 8, 2}}},
      {"signs and exponents", "lavfi.silence_start=+1e1\nlavfi.silence_end=1.2E1\n", 60, {{10, 12, 2}}},
      {"nothing", "", 60, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_silence_metadata(c.text, c.duration);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full_text();
    ASSERT_EQ(r->size(), c.intervals.size()) << c.name;
    for (size_t i = 0; i < c.intervals.size(); ++i) {
      EXPECT_DOUBLE_EQ((*r)[i].start, c.intervals[i].start) << c.name;
      EXPECT_DOUBLE_EQ((*r)[i].end, c.intervals[i].end) << c.name;
      EXPECT_DOUBLE_EQ((*r)[i].length, c.intervals[i].length) << c.name;
    }
  }
}

TEST(SilenceMetadata, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"lavfi.silence_end=3\nlavfi.silence_start=1\n", "silence end has no matching start"},
      {"lavfi.silence_start=1\nlavfi.silence_end=2\nlavfi.silence_end=3\n", "silence end has no matching start"},
      {"lavfi.silence_start=abc\n", "invalid silence start"},
      {"lavfi.silence_start= 1\n", "invalid silence start"},
      {"lavfi.silence_start=\n", "invalid silence start"},
      {"lavfi.silence_start=1\nlavfi.silence_end=2x\n", "invalid silence end"},
  };
  for (const auto& c : cases) {
    auto r = parse_silence_metadata(c.text, 60);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // A parse failure carries the parser's complaint as its cause.
  auto r = parse_silence_metadata("lavfi.silence_start=x\n", 60);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().causes().size(), 1u);
}

TEST(SilenceCuts, ChoosesMiddlesAwayFromEndsAndEachOther) {
  struct Case {
    const char* name;
    std::vector<SilenceInterval> intervals;
    double duration;
    std::vector<double> cuts;
  };
  const Case cases[] = {
      {"one silence", {{10, 12, 2}}, 60, {11}},
      {"silence running to the end is too close to it", {{59.2, 60, 0.8}}, 60, {}},
      {"close pair: longer wins", {{10, 12, 2}, {9.8, 12.8, 3}}, 60, {11.3}},
      {"close pair: equal lengths keep the first", {{10, 12, 2}, {10.3, 12.3, 2}}, 60, {11}},
      {"midpoint 0.4 is skipped", {{0, 0.8, 0.8}}, 60, {}},
      {"midpoint 0.5 is kept", {{0, 1, 1}}, 60, {0.5}},
      {"midpoint exactly 0.5 before the end is kept", {{59, 60, 1}}, 60, {59.5}},
      {"exactly 0.5 apart are both kept", {{10, 12, 2}, {10.5, 12.5, 2}}, 60, {11, 11.5}},
      {"several", {{2, 3, 1}, {20, 24, 4}, {40, 41, 1}}, 60, {2.5, 22, 40.5}},
      {"none", {}, 60, {}},
  };
  for (const auto& c : cases) {
    auto cuts = choose_cut_points(c.intervals, c.duration);
    ASSERT_EQ(cuts.size(), c.cuts.size()) << c.name;
    for (size_t i = 0; i < cuts.size(); ++i) EXPECT_DOUBLE_EQ(cuts[i], c.cuts[i]) << c.name;
  }
}

TEST(SilenceCuts, StoredPointsAreCheckedAgainstTheInput) {
  const double D = 60;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string shorter = "silence cut points would produce a segment shorter than 0.5s";
  const std::string ordered = "silence cut points must be finite, ordered, and inside the input duration";
  struct Case {
    std::vector<double> points;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {{}, "silence split requires at least one cut point"},
      {{0.4}, shorter},
      {{5, 5}, ordered},
      {{D}, ordered},
      {{D - 0.3}, shorter},
      {{nan}, ordered},
      {{5, 3}, ordered},
      {{-1}, ordered},
      {{5, 5.2}, shorter},
      {{0.5, 30, D - 0.5}, ""},
      {{11.3}, ""},
  };
  for (const auto& c : cases) {
    auto r = check_silence_cut_points(c.points, D);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().full_text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().full_text(), c.message);
    }
  }
}

}  // namespace

// ---- Real runs -------------------------------------------------------------

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Spoken sentences joined by pauses of known length. Returns the pauses as
// [start, end] windows in the joined recording.
std::vector<std::pair<double, double>> make_speech(const fs::path& dir, const fs::path& out) {
  const std::vector<std::string> sentences = {
      "Good morning, and welcome to the weekly team meeting.",
      "First, let us look at the numbers from last quarter.",
      "Finally, thank you all for listening today.",
  };
  const std::vector<double> pauses = {1.5, 2.0};
  std::vector<std::string> join = {"sox"};
  std::vector<std::pair<double, double>> windows;
  double t = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    const fs::path spoken = dir / ("sentence" + std::to_string(i) + ".wav");
    std::string log;
    EXPECT_EQ(test::run_program({"espeak-ng", "-w", spoken.string(), sentences[i]}, &log), 0) << log;
    fs::path piece = spoken;
    const double length = test::probe_duration(spoken);
    t += length;
    if (i < pauses.size()) {
      piece = dir / ("padded" + std::to_string(i) + ".wav");
      EXPECT_EQ(test::run_program({"sox", spoken.string(), piece.string(), "pad", "0", std::to_string(pauses[i])}, &log),
                0)
          << log;
      windows.emplace_back(t, t + pauses[i]);
      t += pauses[i];
    }
    join.push_back(piece.string());
  }
  join.push_back(out.string());
  std::string log;
  EXPECT_EQ(test::run_program(join, &log), 0) << log;
  return windows;
}

TEST(SilenceRun, SpeechIsCutInsideItsPauses) {
  TempDir dir;
  const fs::path speech = dir / "meeting.wav";
  const auto pauses = make_speech(dir.path(), speech);
  ASSERT_EQ(pauses.size(), 2u);

  auto analysis = detect_silence(test::real_engine(), speech, -35, 0.7);
  ASSERT_TRUE(analysis.ok()) << analysis.error().full_text();
  ASSERT_EQ(analysis->cut_points.size(), 2u);
  for (size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_GT(analysis->cut_points[i], pauses[i].first) << i;
    EXPECT_LT(analysis->cut_points[i], pauses[i].second) << i;
  }

  for (auto mode : {ProcessingMode::Fast, ProcessingMode::Compatible}) {
    const fs::path out = dir / (mode == ProcessingMode::Fast ? "fast_parts" : "compatible_parts");
    testing::internal::CaptureStdout();
    auto r = split_at_points(test::real_engine(), speech, out, analysis->cut_points, mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the engine prints nothing
    const std::string printed = r.ok() ? task_result_line(r->task, r->folder, r->files.size(), r->attempts) : std::string();
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    const auto names = test::entries(out);
    ASSERT_EQ(names.size(), 3u);
    const char* ext = mode == ProcessingMode::Fast ? ".wav" : ".m4a";
    double t = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(names[i].ends_with(ext)) << names[i];
      t += test::probe_duration(out / names[i]);
      if (i < 2) {
        EXPECT_NEAR(t, analysis->cut_points[i], 0.25) << names[i];
      }
    }
    auto line = nlohmann::json::parse(printed);
    EXPECT_EQ(line["task"], "split-silence");
    EXPECT_EQ(line["files"], 3);
    EXPECT_FALSE(line.contains("attempts"));
  }
  test::expect_nothing_left(dir.path(), dir / "nothing");
}

TEST(SilenceRun, CompatibleVideoIsCutAtTheSilences) {
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  test::make_media(clip,
                   {"testsrc2=size=160x120:rate=25:duration=8",
                    "sine=frequency=440:sample_rate=48000:duration=8,volume=enable='between(t,2,3)+between(t,5,6)':volume=0"},
                   {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
  auto analysis = detect_silence(test::real_engine(), clip, -40, 0.5);
  ASSERT_TRUE(analysis.ok()) << analysis.error().full_text();
  ASSERT_EQ(analysis->cut_points.size(), 2u);
  EXPECT_NEAR(analysis->cut_points[0], 2.5, 0.1);
  EXPECT_NEAR(analysis->cut_points[1], 5.5, 0.1);

  // Stream copy of video cannot promise the cut lands in the silence.
  auto refused = split_at_points(test::real_engine(), clip, dir / "out", analysis->cut_points, ProcessingMode::Fast);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), ErrorCode::InvalidOptions);
  EXPECT_EQ(refused.error().full_text(),
            "video stream copy cannot guarantee cuts inside silence; use compatible "
            "mode");
  test::expect_nothing_left(dir.path(), dir / "out");

  testing::internal::CaptureStdout();
  auto r = split_at_points(test::real_engine(), clip, dir / "out", analysis->cut_points, ProcessingMode::Compatible);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  const auto names = test::entries(dir / "out");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NEAR(test::probe_duration(dir / "out" / names[0]), analysis->cut_points[0], 0.1);
}

TEST(SilenceRun, RefusalsAndFailures) {
  TempDir dir;
  const fs::path silent_video = dir / "mute.mp4";
  test::make_video(silent_video, 2, 160, 120, 25, false);
  const fs::path tone = dir / "tone.wav";
  test::make_audio(tone, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    fs::path input;
    double threshold, min;
    std::string message;
  };
  const Case cases[] = {
      {tone, 0, 1, "silence threshold must be a finite negative dB value"},
      {tone, 5, 1, "silence threshold must be a finite negative dB value"},
      {tone, nan, 1, "silence threshold must be a finite negative dB value"},
      {tone, -30, 0, "minimum silence must be greater than zero"},
      {tone, -30, std::numeric_limits<double>::infinity(), "minimum silence must be greater than zero"},
      {silent_video, -30, 1, "input has no audio stream; use fixed-time or fixed-size split"},
  };
  for (const auto& c : cases) {
    auto r = detect_silence(test::real_engine(), c.input, c.threshold, c.min);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().full_text(), c.message);
  }
  // A steady tone has no silence to cut at.
  auto none = detect_silence(test::real_engine(), tone, -30, 0.5);
  ASSERT_TRUE(none.ok()) << none.error().full_text();
  EXPECT_TRUE(none->cut_points.empty());

  // Points checked against the real duration, before anything is staged: a
  // cut that leaves a tail under half a second is dropped, and none is left.
  auto late = split_at_points(test::real_engine(), tone, dir / "out", {2.8}, ProcessingMode::Fast);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().full_text(), "silence split requires at least one cut point");
  test::expect_nothing_left(dir.path(), dir / "out");

  for (bool at_once : {true, false}) {
    auto r = split_at_points(test::cancelling_engine(at_once), tone, dir / "out", {1.5}, ProcessingMode::Compatible);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "task cancelled");
    test::expect_nothing_left(dir.path(), dir / "out");
  }
  auto cancelled = detect_silence(test::cancelling_engine(true), tone, -30, 0.5);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().full_text(), "task cancelled");
}

}  // namespace
}  // namespace tovalin::engine
