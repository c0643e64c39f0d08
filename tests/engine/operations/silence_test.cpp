/*
 * Tests the silence-split engine, from text and arithmetic helpers up to real FFmpeg runs. The
 * first group runs no processes. It checks how filter numbers and FFmpeg arguments are written,
 * how printed `lavfi.silence_*` metadata becomes intervals, and how cut points are chosen and
 * rechecked. It also checks how long inputs are divided into overlapping ranges whose reports are
 * then joined. The second group drives detect_silence and split_at_points on generated speech,
 * tones and video, including refusals and cancellation. The last group requires detection in
 * ranges to give exactly the intervals and cut points of one run over the whole input, and checks
 * its failure, fallback and progress paths.
 */
#include "engine/operations/silence.hpp"

#include <gtest/gtest.h>

#include "engine/output/transaction.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {

// format_filter_number must print the shortest plain decimal that reads back as the same double,
// never exponent form: 1e-5 becomes "0.00001" and -1e21 is written out with every zero.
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
  // ametadata prints to standard output ("file=-"), so the silence times arrive as plain text
  // lines rather than as log messages; the threshold carries a dB suffix and the minimum duration
  // does not.
  EXPECT_EQ(silence_filter_text(-30, 0.5), "silencedetect=noise=-30dB:d=0.5,ametadata=mode=print:file=-");
  EXPECT_EQ(silence_filter_text(-35.5, 1), "silencedetect=noise=-35.5dB:d=1,ametadata=mode=print:file=-");

  // The expected list holds no program name; it reads only the first audio stream ("0:a:0") and
  // sends the decoded audio to the null muxer, so the run exists only for the metadata it prints.
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/media/talk.mp3", "-map", "0:a:0", "-af",
      "silencedetect=noise=-30dB:d=0.5,ametadata=mode=print:file=-", "-f", "null", "-"};
  EXPECT_EQ(silence_detect_args("/media/talk.mp3", -30, 0.5), expected);
}

TEST(SilenceFilterText, RelativeNamesStayLocalFiles) {
  // A relative name that looks like a protocol must not reach FFmpeg as one.
  auto args = silence_detect_args("http:talk.mp3", -30, 0.5);
  // args[5] is the value after "-i"; a relative name is made absolute against the current
  // directory, so "http:talk.mp3" stays a file name.
  EXPECT_EQ(args[5], (std::filesystem::current_path() / "http:talk.mp3").string());
}

// Each case gives printed metadata, the input duration used to close starts that never end, and
// the expected start, end and length.
TEST(SilenceMetadata, ParsesIntervalsWithStack) {
  struct Case {
    const char* name;
    std::string text;
    double duration;
    std::vector<SilenceInterval> intervals;
  };
  // Starts go on a stack and each end pops the most recent one: in "nested", starts 1 and 2 then
  // end 3 give {2,3,1}, and start 1 is closed at duration 9 as {1,9,8}. Starts still open at the
  // end are closed oldest first. Other lines are ignored, CR before LF is dropped, and a last line
  // without LF is still read.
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
    // gtest builds the streamed message only when the check fails, so error() is never called on a
    // successful result.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full_text();
    ASSERT_EQ(r->size(), c.intervals.size()) << c.name;
    for (size_t i = 0; i < c.intervals.size(); ++i) {
      EXPECT_DOUBLE_EQ((*r)[i].start, c.intervals[i].start) << c.name;
      EXPECT_DOUBLE_EQ((*r)[i].end, c.intervals[i].end) << c.name;
      EXPECT_DOUBLE_EQ((*r)[i].length, c.intervals[i].length) << c.name;
    }
  }
}

// An end with no pending start is an error whether it comes before any start or after the stack
// has emptied. A value must be a whole number with no leading space, no trailing characters and at
// least one digit.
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
  // The number-parsing failure is kept as exactly one cause beneath the "invalid silence start"
  // message.
  EXPECT_EQ(r.error().causes().size(), 1u);
}

// Each interval proposes its midpoint, which must be at least 0.5 s from both ends of the input:
// {59.2,60} gives 59.6, only 0.4 s from 60, so it is dropped. Midpoints under 0.5 s apart compete:
// {10,12} gives 11 and {9.8,12.8} gives 11.3, 0.3 s apart, and the longer silence (3 s) wins.
// Equal lengths keep the earlier one, and exactly 0.5 s apart keeps both.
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

// Stored points are rechecked against the input duration. An empty list is refused first. Next,
// every point must be finite, strictly increasing and inside the input, so NaN, -1, D, a repeated
// 5 and a reversed pair all fail. Last, every segment, head and tail included, must be at least
// 0.5 s: 0.4 leaves a 0.4 s head, D-0.3 a 0.3 s tail, and 5 then 5.2 a 0.2 s middle.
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

// No ranges means detection runs once over the whole input. That happens for a NaN duration, a
// one-range limit, a duration of kLongestRangedInput or more, or an input too short for the
// options. With options {4,60,30}, 100 s gives 3 ranges, but {4,60,60} gives none. A 20 s minimum
// silence on 400 s with up to 8 allowed gives only 4, because its overlap needs longer ranges.
TEST(SilenceRanges, LongInputsAreDividedIntoOverlappingRanges) {
  struct Case {
    const char* name;
    double duration, min_silence;
    SilenceRangeOptions options;
    size_t count;  // 0: one run over the whole input
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"short input", 59, 1, {4, 60, 30}, 0},
      {"unknown duration", nan, 1, {4, 60, 30}, 0},
      {"one core", 3600, 1, {1, 60, 30}, 0},
      {"longer than the printed times can place", kLongestRangedInput, 1, {4, 60, 30}, 0},
      {"just short of that", kLongestRangedInput - 1, 1, {4, 60, 30}, 4},
      {"one range per core", 3600, 1, {4, 60, 30}, 4},
      {"too short for a second range", 100, 1, {4, 60, 60}, 0},
      {"as many as fit", 100, 1, {4, 60, 30}, 3},
      {"a long minimum silence needs long ranges", 400, 20, {8, 60, 30}, 4},
  };
  for (const auto& c : cases) {
    const auto ranges = silence_ranges(c.duration, c.min_silence, c.options);
    ASSERT_EQ(ranges.size(), c.count) << c.name;
    if (ranges.empty()) continue;
    // The overlap is derived from the minimum silence alone and must exceed it; for a 1 s minimum
    // it is exactly 4 s, as the join test asserts.
    const double overlap = silence_range_overlap(c.min_silence);
    EXPECT_GT(overlap, c.min_silence) << c.name;
    EXPECT_EQ(ranges.front().start, 0) << c.name;
    EXPECT_EQ(ranges.front().read_start, 0) << c.name;
    EXPECT_EQ(ranges.back().end, c.duration) << c.name;
    // Only the final range is marked last. Each later core starts where the previous one ended,
    // and its read starts one overlap earlier. Every read except the last ends one overlap past
    // its core; the last read end is not checked here.
    for (size_t k = 0; k < ranges.size(); ++k) {
      const auto& r = ranges[k];
      EXPECT_EQ(r.last, k + 1 == ranges.size()) << c.name;
      if (k > 0) {
        EXPECT_EQ(r.start, ranges[k - 1].end) << c.name << " " << k;  // the cores tile the input
        EXPECT_DOUBLE_EQ(r.read_start, r.start - overlap) << c.name << " " << k;
      }
      if (!r.last) EXPECT_DOUBLE_EQ(r.read_end, r.end + overlap) << c.name << " " << k;
    }
  }
}

// Ranged reads are allowed only when the stream time base is no coarser than one sample period:
// 1/44100 at 44100 Hz passes, but 1/44100 at 48000 Hz and 2/44100 do not. An empty, non-numeric or
// zero-denominator time base, a zero numerator, or a missing or zero sample rate all fall back to
// one run.
TEST(SilenceRanges, OnlyTimeBasesFinerThanASampleAreRead) {
  struct Case {
    const char* time_base;
    const char* sample_rate;
    bool ranged;
  };
  const Case cases[] = {
      {"1/44100", "44100", true},    // MP4, WAV, FLAC
      {"1/14112000", "8000", true},  // MP3
      {"1/28224000", "48000", true}, // ADTS
      {"1/90000", "48000", true},    // MPEG-TS
      {"1/1000", "48000", false},    // Matroska
      {"1/44100", "48000", false},   {"2/44100", "44100", false},
      {"", "44100", false},          {"1/0", "44100", false},     {"0/1", "44100", false},
      {"1/44100", "", false},        {"1/44100", "0", false},     {"x/y", "44100", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_seek_keeps_sample_times(c.time_base, c.sample_rate), c.ranged)
        << c.time_base << " at " << c.sample_rate;
  }
}

// The options go before "-i", so "-ss" is an input seek. The first range only limits its length
// (103.5 s, printed with six decimals). A middle range seeks to its read start, adds "-copyts
// -start_at_zero" so printed times stay on the input's timeline, and reads 203.5 - 96.5 = 107 s.
// The last range seeks and reads to the end of the input.
TEST(SilenceRanges, RangeRunsSeekAccuratelyAndKeepTheInputTimeline) {
  const auto tail = [](std::vector<std::string> head) {
    head.insert(head.end(), {"-i", "/media/talk.mp3", "-map", "0:a:0", "-af",
                             "silencedetect=noise=-30dB:d=0.5,ametadata=mode=print:file=-", "-f", "null", "-"});
    return head;
  };
  const std::vector<std::string> common = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> v = common;
    v.insert(v.end(), more.begin(), more.end());
    return tail(v);
  };
  // SilenceRange fields in order here: core start, core end, read start, read end, last.
  EXPECT_EQ(silence_range_args("/media/talk.mp3", -30, 0.5, {0, 100, 0, 103.5, false}), with({"-t", "103.500000"}));
  EXPECT_EQ(silence_range_args("/media/talk.mp3", -30, 0.5, {100, 200, 96.5, 203.5, false}),
            with({"-copyts", "-start_at_zero", "-ss", "96.500000", "-t", "107.000000"}));
  EXPECT_EQ(silence_range_args("/media/talk.mp3", -30, 0.5, {200, 300, 196.5, 300, true}),
            with({"-copyts", "-start_at_zero", "-ss", "196.500000"}));
}

// A report is a silence start with an optional end; no end means the silence was still going when
// that range's read stopped.
TEST(SilenceRanges, ReportsJoinAcrossBoundaries) {
  // Three ranges of 100 s with a minimum silence of 1 s: the reads overlap the
  // cores by 4 s on each side.
  const double o = silence_range_overlap(1);
  ASSERT_EQ(o, 4);
  const std::vector<SilenceRange> ranges = {
      {0, 100, 0, 104, false}, {100, 200, 96, 204, false}, {200, 300, 196, 300, true}};
  using R = ReportedSilence;
  struct Case {
    const char* name;
    std::vector<std::vector<R>> reports;
    std::vector<R> joined;
  };
  // A silence belongs only to the range whose core holds its start, so copies seen in an overlap
  // are dropped: {101,102.5} is kept once, from the second range. A report starting before its
  // range's core is never that range's own ({96,97.5}, {196.2,198}), unless it continues an open
  // silence. The report that continues an open silence supplies the end: {90,open} and {96,120}
  // give {90,120}. A silence still open in the last range stays open.
  const Case cases[] = {
      {"inside the cores", {{{10, 12}}, {{150, 151}}, {{250, 252}}}, {{10, 12}, {150, 151}, {250, 252}}},
      {"seen twice in an overlap, taken once by the core it starts in",
       {{{10, 12}, {98, 99.5}, {101, 102.5}}, {{98, 99.5}, {101, 102.5}, {150, 151}}, {}},
       {{10, 12}, {98, 99.5}, {101, 102.5}, {150, 151}}},
      {"open at a read's end, ended by the next range",
       {{{10, 12}, {99, std::nullopt}}, {{97.2, 98}, {99, 106}}, {}},
       {{10, 12}, {99, 106}}},
      {"the next range begins inside the silence",
       {{{90, std::nullopt}}, {{96, 120}}, {}},
       {{90, 120}}},
      {"through a whole range",
       {{{90, std::nullopt}}, {{96, std::nullopt}}, {{196, 230}, {260, 270}}},
       {{90, 230}, {260, 270}}},
      {"to the end of the input",
       {{{10, 12}}, {{150, std::nullopt}}, {{196, std::nullopt}}},
       {{10, 12}, {150, std::nullopt}}},
      {"the settling start of a range is not its own",
       {{{50, 51}}, {{96, 97.5}, {150, 151}}, {{196.2, 198}}},
       {{50, 51}, {150, 151}}},
  };
  for (const auto& c : cases) {
    // The third argument is the same 1 s minimum silence that gave the 4 s overlap.
    auto joined = join_range_silences(ranges, c.reports, 1);
    ASSERT_TRUE(joined.ok()) << c.name << ": " << joined.error().full_text();
    EXPECT_EQ(*joined, c.joined) << c.name;
  }

  // An open silence the next range does not continue means the ranges decoded
  // differently: no joined answer.
  const std::vector<std::vector<R>> broken[] = {
      {{{99, std::nullopt}}, {{150, 151}}, {}},
      {{{99, std::nullopt}}, {}, {}},
      {{{10, std::nullopt}, {20, 21}}, {}, {}},
  };
  for (const auto& reports : broken) {
    auto joined = join_range_silences(ranges, reports, 1);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().full_text(), "silence ranges do not join");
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
  // t sums the probed sentence lengths and pauses, so each window starts exactly where its
  // sentence ends in the joined file.
  double t = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    const fs::path spoken = dir / ("sentence" + std::to_string(i) + ".wav");
    std::string log;
    EXPECT_EQ(test::run_program({"espeak-ng", "-w", spoken.string(), sentences[i]}, &log), 0) << log;
    fs::path piece = spoken;
    const double length = test::probe_duration(spoken);
    t += length;
    // Only sentences with a pause get padded; sox "pad 0 N" adds N seconds of silence after the
    // audio, and the last sentence is joined unpadded.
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
  // sox takes every input first and the output last, concatenating them in order.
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

  // At -35 dB with a 0.7 s minimum, each of the two known pauses must yield one cut strictly
  // inside it.
  auto analysis = detect_silence(test::real_engine(), speech, -35, 0.7);
  ASSERT_TRUE(analysis.ok()) << analysis.error().full_text();
  ASSERT_EQ(analysis->cut_points.size(), 2u);
  for (size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_GT(analysis->cut_points[i], pauses[i].first) << i;
    EXPECT_LT(analysis->cut_points[i], pauses[i].second) << i;
  }

  for (auto mode : {ProcessingMode::Fast, ProcessingMode::Compatible}) {
    const fs::path out = dir / (mode == ProcessingMode::Fast ? "fast_parts" : "compatible_parts");
    // Standard output is captured to prove the engine prints nothing; the result line is built
    // from the returned values instead.
    testing::internal::CaptureStdout();
    auto r = split_at_points(test::real_engine(), speech, out, analysis->cut_points, mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the engine prints nothing
    const std::string printed = r.ok() ? task_result_line(r->task, r->folder, r->files.size(), r->attempts) : std::string();
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    const auto names = test::entries(out);
    ASSERT_EQ(names.size(), 3u);
    // Fast mode keeps the WAV container; compatible mode writes .m4a files.
    const char* ext = mode == ProcessingMode::Fast ? ".wav" : ".m4a";
    double t = 0;
    // Summing probed part durations gives each part's end time, which must fall within 0.25 s of
    // its cut point; the third part's end is not compared.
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
    // A silence split's result line has no "attempts" key.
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
  // Output is captured here only to keep it out of the test log.
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  const auto names = test::entries(dir / "out");
  ASSERT_EQ(names.size(), 3u);
  // Only the first part's length is compared; it should end at the first cut.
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
  // The threshold must be finite and below zero, so 0, 5 and NaN share one message. The minimum
  // silence must be above zero and finite, and infinity gets the zero message. An input without
  // audio is refused with a pointer to the other split modes.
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

  // Both variants of the cancelling engine must produce the same error and leave no output folder
  // behind.
  for (bool at_once : {true, false}) {
    auto r = split_at_points(test::cancelling_engine(at_once), tone, dir / "out", {1.5}, ProcessingMode::Compatible);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "task cancelled");
    test::expect_nothing_left(dir.path(), dir / "out");
  }
  // Detection honours cancellation too.
  auto cancelled = detect_silence(test::cancelling_engine(true), tone, -30, 0.5);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().full_text(), "task cancelled");
}


// ---- Detection in ranges against one run over the whole input ---------------

// Ranges small enough for short fixtures; `count` of them.
SilenceRangeOptions forced_ranges(unsigned count) { return {count, 0, 10}; }
// A single allowed range forces one run over the whole input; it is the reference that ranged
// results are compared against.
const SilenceRangeOptions kOneRun{1, 0, 10};

// Pauses (volume 0) in a 96 s recording at 8 kHz. At that rate one sample is
// 125 us, and below 100 s the filter prints 0.1 ms, so a result one sample off
// prints differently. With 4 ranges the cores meet at 24, 48 and 72 s, with 6
// at 16, 32, ... 80 s (overlap 4 s for a 1 s minimum silence).
const std::vector<std::pair<double, double>> kPauses = {
    {0, 1.73},         // at the very start
    {5.31, 6.617},     {11.2, 13.913},
    {22.951, 25.43},   // across the first boundary of 4 ranges
    {30.1, 31.2},      {38.77, 40.02},
    {46.133, 50.307},  // across the middle boundary
    {55.553, 56.71},
    {60.57, 85.04},    // through a whole overlap and beyond the next range's core
    {88.3, 89.61},
    {93.217, 96},      // to the very end
};

// Builds one volume filter that mutes every kPauses window. The commas inside between() are
// escaped so the filter graph does not split on them, and the windows are joined with "+", so the
// volume is zeroed whenever any window holds.
std::string pause_gate() {
  std::string gate;
  for (const auto& [from, to] : kPauses) {
    if (!gate.empty()) gate += "+";
    gate += fmt::format("between(t\\,{}\\,{})", from, to);
  }
  return "volume=enable='" + gate + "':volume=0";
}

void expect_same_analysis(const SilenceAnalysis& ranged, const SilenceAnalysis& whole, const std::string& what) {
  ASSERT_EQ(ranged.intervals.size(), whole.intervals.size()) << what;
  for (size_t i = 0; i < whole.intervals.size(); ++i) {
    // Exact: the same printed times read back as the same doubles.
    EXPECT_EQ(ranged.intervals[i].start, whole.intervals[i].start) << what << " silence " << i;
    EXPECT_EQ(ranged.intervals[i].end, whole.intervals[i].end) << what << " silence " << i;
    EXPECT_EQ(ranged.intervals[i].length, whole.intervals[i].length) << what << " silence " << i;
  }
  // Cut points are compared exactly too, since equal intervals must lead to equal choices.
  EXPECT_EQ(ranged.cut_points, whole.cut_points) << what;
}

TEST(SilenceInRanges, FindsExactlyWhatOneRunFinds) {
  TempDir dir;
  struct Fixture {
    const char* name;
    const char* source;
    std::vector<std::string> encoding;
  };
  // Both sources run at 8 kHz so the timing note on kPauses applies; the fixed seed makes the
  // noise the same on every run.
  const std::string tone = "sine=frequency=440:sample_rate=8000:duration=96";
  const std::string noise = "anoisesrc=color=pink:amplitude=0.4:sample_rate=8000:duration=96:seed=11";
  const Fixture fixtures[] = {
      {"tone.wav", "tone", {}},
      {"noise.wav", "noise", {}},
      {"tone.mp3", "tone", {"-c:a", "libmp3lame", "-b:a", "32k"}},
      {"noise_vbr.mp3", "noise", {"-c:a", "libmp3lame", "-q:a", "5"}},
      {"noise.m4a", "noise", {"-c:a", "aac", "-b:a", "48k"}},
      {"tone.aac", "tone", {"-c:a", "aac", "-b:a", "48k", "-f", "adts"}},
      {"noise.opus", "noise", {"-c:a", "libopus", "-ar", "48000"}},
      // Millisecond timestamps: read in one run whatever the ranges asked.
      {"noise.mkv", "noise", {"-c:a", "libopus", "-ar", "48000"}},
  };
  const std::string gate = pause_gate();
  for (const auto& f : fixtures) {
    const fs::path input = dir / f.name;
    test::make_media(input, {(std::string(f.source) == "tone" ? tone : noise) + "," + gate}, f.encoding);
    auto whole = detect_silence(test::real_engine(), input, -40, 1, kOneRun);
    ASSERT_TRUE(whole.ok()) << f.name << ": " << whole.error().full_text();
    // The pauses are found (Opus smears one of the short ones); the one at the
    // end stays open and is closed at the input's end.
    EXPECT_GE(whole->intervals.size(), kPauses.size() - 1) << f.name;
    for (unsigned count : {2u, 4u, 6u}) {
      // Confirms that the forced options really give `count` ranges on 96 s, so each comparison
      // takes the ranged path.
      ASSERT_EQ(silence_ranges(96, 1, forced_ranges(count)).size(), count);
      auto ranged = detect_silence(test::real_engine(), input, -40, 1, forced_ranges(count));
      ASSERT_TRUE(ranged.ok()) << f.name << ": " << ranged.error().full_text();
      expect_same_analysis(*ranged, *whole, std::string(f.name) + " in " + std::to_string(count) + " ranges");
    }
  }
}

TEST(SilenceInRanges, SpeechMatchesOneRun) {
  // "command -v" exits non-zero when the program is missing, which skips the test.
  if (test::run_program({"sh", "-c", "command -v espeak-ng"}) != 0) {
    GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it); speech cannot be generated";
  }
  TempDir dir;
  const std::vector<std::string> sentences = {
      "Good morning, and welcome to the weekly team meeting.",
      "First, let us look at the numbers from last quarter.",
      "Sales grew in every region, and the new office opened on time.",
      "Next, the plans for the coming months, one team at a time.",
      "Please send your questions before Friday.",
      "Finally, thank you all for listening today.",
  };
  // Pauses of varying length between the sentences, repeated until the
  // recording is long enough for several ranges.
  const double pauses[] = {1.9, 0.4, 2.7, 1.1, 3.3, 0.8, 1.45};
  std::vector<std::string> join = {"sox"};
  double length = 0;
  // Sentences are generated until the padded pieces reach at least 100 s. Sentence text and pause
  // cycle independently, and the espeak-ng speed steps through 150 to 178 words per minute, so the
  // pieces are not copies of one another. The 0.4 s pause is shorter than the 0.7 s minimum and
  // yields no silence.
  for (size_t i = 0; length < 100; ++i) {
    const fs::path spoken = dir / ("s" + std::to_string(i) + ".wav");
    std::string log;
    ASSERT_EQ(test::run_program({"espeak-ng", "-s", std::to_string(150 + 7 * (i % 5)), "-w", spoken.string(),
                                 sentences[i % sentences.size()]},
                                &log),
              0)
        << log;
    const fs::path padded = dir / ("p" + std::to_string(i) + ".wav");
    const double pause = pauses[i % std::size(pauses)];
    ASSERT_EQ(test::run_program({"sox", spoken.string(), padded.string(), "pad", "0", std::to_string(pause)}, &log), 0)
        << log;
    length += test::probe_duration(padded);
    join.push_back(padded.string());
  }
  const fs::path wav = dir / "talk.wav";
  join.push_back(wav.string());
  std::string log;
  ASSERT_EQ(test::run_program(join, &log), 0) << log;

  const std::pair<const char*, std::vector<std::string>> encodings[] = {
      {"talk.mp3", {"-c:a", "libmp3lame", "-b:a", "48k"}},
      {"talk.m4a", {"-c:a", "aac", "-b:a", "64k"}},
  };
  for (const auto& [name, encoding] : encodings) {
    const fs::path input = dir / name;
    // The joined WAV is re-encoded with the system ffmpeg to get lossy inputs whose decoded timing
    // can drift.
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error",
                                     "-nostdin", "-y", "-i", wav.string()};
    argv.insert(argv.end(), encoding.begin(), encoding.end());
    argv.push_back(input.string());
    ASSERT_EQ(test::run_program(argv, &log), 0) << log;
    auto whole = detect_silence(test::real_engine(), input, -35, 0.7, kOneRun);
    ASSERT_TRUE(whole.ok()) << whole.error().full_text();
    // Enough cuts must exist for the range comparison to mean something.
    EXPECT_GE(whole->cut_points.size(), 8u) << name;
    for (unsigned count : {3u, 5u}) {
      auto ranged = detect_silence(test::real_engine(), input, -35, 0.7, forced_ranges(count));
      ASSERT_TRUE(ranged.ok()) << ranged.error().full_text();
      expect_same_analysis(*ranged, *whole, std::string(name) + " in " + std::to_string(count) + " ranges");
    }
  }
}

// An ffmpeg that behaves like the real one except for the runs over the
// ranges after the first (the ones that seek): those fail, or print nothing.
fs::path ffmpeg_failing_ranges(const fs::path& dir, bool fail) {
  // The script scans its arguments for "-copyts", which only ranges after the first pass. It then
  // exits 3 with a decoder-style message, or exits 0 printing nothing. Every other call is handed
  // to the system ffmpeg unchanged.
  const fs::path script = dir / (fail ? "ffmpeg-ranges-fail" : "ffmpeg-ranges-mute");
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "for a in \"$@\"; do\n"
      << "  if [ \"$a\" = \"-copyts\" ]; then\n"
      << (fail ? "    echo 'Invalid data found when processing input' >&2; exit 3\n" : "    exit 0\n")
      << "  fi\n"
      << "done\n"
      << "exec " << test::system_ffmpeg().string() << " \"$@\"\n";
  out.close();
  // owner_all includes execute permission, which the engine needs to run the script.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(SilenceInRanges, FailuresCancellationAndFallback) {
  TempDir dir;
  const fs::path input = dir / "long.wav";
  test::make_media(input, {"sine=frequency=440:sample_rate=8000:duration=96," + pause_gate()}, {});
  auto whole = detect_silence(test::real_engine(), input, -40, 1, kOneRun);
  ASSERT_TRUE(whole.ok()) << whole.error().full_text();

  // A failing range fails the detection with its own error, not with the
  // cancellation it caused in the other ranges.
  Engine failing{ffmpeg_failing_ranges(dir.path(), true), test::system_ffprobe(), std::nullopt};
  auto failed = detect_silence(failing, input, -40, 1, forced_ranges(4));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), ErrorCode::ProcessFailed);
  // The error carries the exit status and the script's standard error text.
  EXPECT_EQ(failed.error().full_text(), "ffmpeg failed (exit status: 3): Invalid data found when processing input");

  // Ranges whose reports do not join (here: the later ones saw nothing while
  // the first one stops reading inside a silence) are replaced by one run.
  const fs::path gap = dir / "gap.wav";
  // One silence from 20 to 40 s: with 4 ranges on 96 s the first core ends at 24 and its read at
  // 28, still inside the silence, so the first range reports it open.
  test::make_media(gap, {"sine=frequency=440:sample_rate=8000:duration=96,volume=enable='between(t\\,20\\,40)':volume=0"},
                   {});
  auto gap_whole = detect_silence(test::real_engine(), gap, -40, 1, kOneRun);
  ASSERT_TRUE(gap_whole.ok()) << gap_whole.error().full_text();
  ASSERT_EQ(gap_whole->intervals.size(), 1u);
  Engine mute{ffmpeg_failing_ranges(dir.path(), false), test::system_ffprobe(), std::nullopt};
  // The muted later ranges report nothing to continue it, so the join fails and detection reruns
  // as one run; the result must equal the direct one.
  auto fallback = detect_silence(mute, gap, -40, 1, forced_ranges(4));
  ASSERT_TRUE(fallback.ok()) << fallback.error().full_text();
  expect_same_analysis(*fallback, *gap_whole, "after the fallback");

  // Cancelling the task stops every range.
  for (bool at_once : {true, false}) {
    auto cancelled = detect_silence(test::cancelling_engine(at_once), input, -40, 1, forced_ranges(4));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().full_text(), "task cancelled");
  }

  // With a task attached, the ranges' progress adds up to the input.
  EngineControl control;
  auto positions = std::make_shared<std::vector<double>>();
  // The callback records every reported position in a shared vector, which outlives the engine's
  // copy of the function.
  control.progress =
      std::make_shared<const std::function<void(double)>>([positions](double s) { positions->push_back(s); });
  auto tracked = detect_silence(Engine{test::system_ffmpeg(), test::system_ffprobe(), control}, input, -40, 1,
                                forced_ranges(4));
  ASSERT_TRUE(tracked.ok()) << tracked.error().full_text();
  expect_same_analysis(*tracked, *whole, "with progress");
  ASSERT_FALSE(positions->empty());
  EXPECT_TRUE(std::is_sorted(positions->begin(), positions->end()));
  // Positions must never go backwards, and they stay under 96 s plus two 4 s overlaps for each of
  // the 4 ranges, since reads extend past their cores.
  EXPECT_LE(positions->back(), 96 + 4 * 2 * silence_range_overlap(1));
}

}  // namespace
}  // namespace tovalin::engine
