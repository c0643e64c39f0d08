// Cuts moved into pauses (fixed duration and size) and the split at
// chapters' names and cuts: the pure rules, case by case.

#include "engine/operations/pauses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operations/chapters.hpp"

namespace tovalin::engine {
namespace {

// The third field is always end minus start, so each case's pauses stay consistent however their
// edges are edited.
SilenceInterval pause(double start, double end) { return {start, end, end - start}; }

// With lo equal to hi the cut time must match exactly; otherwise any time in the closed band
// passes, which leaves room for rounding in the point the rule picks.
struct Expected {
  double lo, hi;  // where the cut must fall
  bool in_pause;
};

struct TimeCase {
  const char* name;
  // Passed in the order duration, part length, window, even though time_cuts_at_pauses takes the
  // pauses before the window.
  double duration, seconds, window;
  std::vector<SilenceInterval> pauses;
  std::vector<Expected> cuts;
};

// The ASSERT returns only from this helper, so a case with the wrong number of cuts is reported
// and the loop goes on to the next case.
void expect_cuts(const char* name, const std::vector<PausedCut>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(got[i].time, want[i].lo) << name << " cut " << i;
    EXPECT_LE(got[i].time, want[i].hi) << name << " cut " << i;
    EXPECT_EQ(got[i].in_pause, want[i].in_pause) << name << " cut " << i;
  }
}

// In the first case 35 s at 10 s parts gives cuts at 10, 20 and 30, leaving a 5 s tail, exactly
// half a part, which is still allowed; in the last case a cut in the pause at 20.5–21 would leave
// a tail of about 3 s from 24 s, so the set times stay.
TEST(TimeCutsAtPauses, EachCutMovesIntoTheBestPauseInItsWindow) {
  const TimeCase cases[] = {
      {"no pauses: the set times, none in a pause", 35, 10, 0.1, {}, {{10, 10, false}, {20, 20, false}, {30, 30, false}}},
      {"a short pause near each cut: its point nearest the set time, a third of it in from the edge",
       30,
       10,
       0.1,
       {pause(9.2, 9.6), pause(20.5, 20.8)},
       {{9.46, 9.47, true}, {20.6, 20.6, true}}},
      {"a pause outside the window is not used", 30, 10, 0.1, {pause(7.0, 8.0)}, {{10, 10, false}, {20, 20, false}}},
      {"of two pauses in the window the longer wins",
       30,
       10,
       0.1,
       {pause(9.1, 9.5), pause(10.4, 10.9)},
       {{10.55, 10.75, true}, {20, 20, false}}},
      {"a long pause: the point nearest the set time, away from its edges",
       30,
       10,
       0.2,
       {pause(6.0, 9.9)},
       {{9.75, 9.75, true}, {20, 20, false}}},
      {"a long pause around the set time: the set time itself",
       30,
       10,
       0.1,
       {pause(8.0, 12.0)},
       {{10, 10, true}, {20, 20, false}}},
      {"a pause that would leave a part under half the length is skipped",
       30,
       10,
       0.5,
       {pause(14.6, 15.2), pause(15.5, 16.0)},
       {{14.75, 14.75, true}, {20, 20, false}}},
      {"the tail is never made shorter than half a part",
       24,
       10,
       0.5,
       {pause(20.5, 21.0)},
       {{10, 10, false}, {20, 20, false}}},
  };
  // Each case's name goes into every failure message, so a failing row can be found without its
  // index.
  for (const auto& c : cases) {
    expect_cuts(c.name, time_cuts_at_pauses(c.duration, c.seconds, c.pauses, c.window), c.cuts);
  }
}

TEST(TimeCutsAtPauses, StreamCopyOfVideoCutsAtKeyFrames) {
  // Cut times snap to the listed key frame times; the pause at 9.3–9.8 holds only the key frame at
  // 9.5.
  const CutGrid grid{{0, 2, 4, 6, 8, 9.5, 10.5, 12, 14, 16, 18, 20, 22, 24, 26, 28}, 0};
  // A key frame inside the pause is taken; handed to the segmenter a little early.
  auto cuts = time_cuts_at_pauses(30, 10, {pause(9.3, 9.8)}, 0.1, &grid);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_DOUBLE_EQ(cuts[0].time, 9.5);
  EXPECT_TRUE(cuts[0].in_pause);
  EXPECT_LT(cuts[0].request, 9.5);
  EXPECT_GT(cuts[0].request, 9.49);
  // No pause: the key frame the segmenter cuts at anyway.
  EXPECT_DOUBLE_EQ(cuts[1].time, 20);
  EXPECT_FALSE(cuts[1].in_pause);
  // A pause without a key frame inside is no place for a stream-copy cut.
  cuts = time_cuts_at_pauses(30, 10, {pause(10.6, 11.5)}, 0.1, &grid);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_DOUBLE_EQ(cuts[0].time, 10.5);
  EXPECT_FALSE(cuts[0].in_pause);
}

struct SizeCase {
  const char* name;
  double duration, seconds, window;
  std::vector<SilenceInterval> pauses;
  std::vector<Expected> cuts;
};

// Besides the expected bands, every case must keep each part between half and all of the part
// length and the tail no longer than one part; the 1e-9 slack absorbs floating-point rounding.
TEST(SizeCutsAtPauses, CutsOnlyMoveEarlierIntoAPause) {
  const SizeCase cases[] = {
      {"no pauses: parts of the longest length", 25, 10, 0.1, {}, {{10, 10, false}, {20, 20, false}}},
      {"a pause before the limit point ends the part there",
       25,
       10,
       0.1,
       {pause(9.1, 9.6), pause(18.6, 19.0)},
       {{9.45, 9.45, true}, {18.86, 18.87, true}}},
      {"a pause just after the limit point is never used",
       25,
       10,
       0.1,
       {pause(10.1, 10.6)},
       {{10, 10, false}, {20, 20, false}}},
      {"a long pause that reaches the limit point: as late as its edge allows",
       25,
       10,
       0.2,
       {pause(8.5, 10.5)},
       {{10, 10, true}, {20, 20, false}}},
      {"a wide window never makes a part shorter than half",
       30,
       10,
       0.5,
       {pause(3.0, 3.5), pause(5.5, 6.0)},
       {{5.65, 5.85, true}, {15.65, 15.85, false}, {25.65, 25.85, false}}},
  };
  for (const auto& c : cases) {
    const auto cuts = size_cuts_at_pauses(c.duration, c.seconds, c.pauses, c.window);
    expect_cuts(c.name, cuts, c.cuts);
    // Starting from zero measures the first part from the start of the file.
    double previous = 0;
    for (const auto& cut : cuts) {
      EXPECT_LE(cut.time - previous, c.seconds + 1e-9) << c.name;
      EXPECT_GE(cut.time - previous, c.seconds / 2 - 1e-9) << c.name;
      previous = cut.time;
    }
    // The remainder after the last cut is checked too; it may be short but never longer than one
    // part.
    EXPECT_LE(c.duration - previous, c.seconds + 1e-9) << c.name;
  }
}

TEST(ChapterNames, TitlesBecomeSafeFileNames) {
  struct Case {
    std::string title;
    std::string safe;
  };
  // Path separators and characters such as ':', '"' and '?' become underscores, leading dots and
  // trailing dots go, and whitespace runs collapse to one space and are trimmed. Reserved device
  // names gain a leading underscore even with an extension, but longer words that start with one
  // do not.
  const Case cases[] = {
      {"Intro", "Intro"},
      {"A/B: the \"best\" part?", "A_B_ the _best_ part_"},
      {"..hidden", "hidden"},
      {"  spaced \t\n out  ", "spaced out"},
      {"back\\slash", "back_slash"},
      {"ends with dots...", "ends with dots"},
      {"CON", "_CON"},
      {"com1.txt", "_com1.txt"},
      {"CONCERT", "CONCERT"},
      {"Kapitel \xC3\xBC \xE2\x80\x93 Teil", "Kapitel \xC3\xBC \xE2\x80\x93 Teil"},
      {std::string("right\xE2\x80\xAE") + "3pm.exe", "right 3pm.exe"},
      {std::string("bad\xFF" "byte"), "bad\xEF\xBF\xBD" "byte"},
      {"\x01\x02", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_title(c.title), c.safe) << c.title;
  // Cut in bytes at a character boundary.
  const std::string long_title(60, 'a');
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
  // Sixty single-byte characters cut to 50 give exactly 50 bytes.
  EXPECT_EQ(safe_title(long_title, 50).size(), 50u);
  // A limit of 51 over two-byte characters gives 50, because byte 51 would split a character.
  EXPECT_EQ(safe_title(umlauts, 51).size(), 50u);
}

TEST(ChapterNames, NumberedToSortInOrder) {
  // The number width follows the count, so names sort in order; an empty title becomes "Chapter"
  // plus its number, and a slash in a title becomes an underscore.
  EXPECT_EQ(chapter_part_names({"One", "", "Three/3"}), (std::vector<std::string>{"01 One", "02 Chapter 2", "03 Three_3"}));
  // With 120 names the numbers take three digits, from 001 to 120.
  std::vector<std::string> many(120, "x");
  const auto names = chapter_part_names(many);
  EXPECT_EQ(names.front(), "001 x");
  EXPECT_EQ(names.back(), "120 x");
}

TEST(ChapterCuts, OnePartPerChapterOrGroup) {
  const std::vector<ChapterInfo> chapters = {
      {20, 30, "C"}, {0, 10, "A"}, {10, 20, "B"}, {30, 30.2, "D"}, {30.2, 40, "E"}};
  // Sorted by start; a chapter too short to be a part joins the one before.
  auto one = chapter_cuts(chapters, 40, 1);
  std::vector<double> times;
  for (const auto& c : one.cuts) times.push_back(c.time);
  EXPECT_EQ(times, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(one.titles, (std::vector<std::string>{"A", "B", "C", "D"}));
  // With two chapters per part the groups are A+B, C+D and E, so the cuts fall at the starts of C
  // (20) and E (30.2), and each group is named after its first chapter.
  auto pairs = chapter_cuts(chapters, 40, 2);
  ASSERT_EQ(pairs.cuts.size(), 2u);
  EXPECT_DOUBLE_EQ(pairs.cuts[0].time, 20);
  EXPECT_DOUBLE_EQ(pairs.cuts[1].time, 30.2);
  EXPECT_EQ(pairs.titles, (std::vector<std::string>{"A", "C", "E"}));
  // A stream copy cuts at the first key frame at or after each start.
  const CutGrid grid{{0, 4, 8, 12, 16, 24, 32, 36}, 0};
  // With the grid the chapter starts 10, 20 and 30 move to the key frames 12, 24 and 32.
  auto keyed = chapter_cuts(chapters, 40, 1, &grid);
  times.clear();
  for (const auto& c : keyed.cuts) times.push_back(c.time);
  EXPECT_EQ(times, (std::vector<double>{12, 24, 32}));
  // One chapter, or none: nothing to cut.
  EXPECT_TRUE(chapter_cuts({{0, 40, "Only"}}, 40, 1).cuts.empty());
  EXPECT_TRUE(chapter_cuts({}, 40, 1).titles.empty());
}

ProbeOutput lasting(const char* seconds, std::vector<ChapterInfo> chapters = {}) {
  ProbeOutput p;
  // The probe holds the duration as text, so it is set from a string here.
  p.format.duration = seconds;
  p.chapters = std::move(chapters);
  return p;
}

TEST(MergedChapters, OnePerInputBesideTheInputsOwn) {
  // The newline in the first name shows how a file stem becomes a title: it turns into a space.
  const std::vector<std::filesystem::path> inputs = {"/m/In\ntro.mp3", "/m/part1.mp3", "/m/part2.mp3"};
  // The two parts of one split: the chapter cut between them is whole again.
  const std::vector<ProbeOutput> probes = {lasting("3"), lasting("10", {{0, 4, "One"}, {4, 10, "Two"}}),
                                           lasting("5", {{0, 5, "Two"}})};
  struct Case {
    bool keep_own, per_input;
    std::vector<ChapterInfo> want;
  };
  // Offsets add up as 0, 3 and 13 from the lengths 3, 10 and 5. Kept chapters are shifted by their
  // input's offset, and "Two" ending at 13 joins "Two" starting there into 7–18. The intro has no
  // chapters of its own, so it gets a chapter from its file name only when per_input is set.
  const Case cases[] = {
      {true, true, {{0, 3, "In tro"}, {3, 7, "One"}, {7, 18, "Two"}}},
      {true, false, {{3, 7, "One"}, {7, 18, "Two"}}},
      {false, true, {{0, 3, "In tro"}, {3, 13, "part1"}, {13, 18, "part2"}}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    const auto got = merged_chapters(inputs, probes, c.keep_own, c.per_input);
    // The two flags print side by side, for example "10", to name the failing case.
    ASSERT_EQ(got.size(), c.want.size()) << c.keep_own << c.per_input;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].start, c.want[i].start);
      EXPECT_DOUBLE_EQ(got[i].end, c.want[i].end);
      EXPECT_EQ(got[i].title, c.want[i].title);
    }
  }
}

}  // namespace
}  // namespace tovalin::engine
