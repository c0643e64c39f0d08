// Planning of the splits that cut at pauses, the split at chapters and a
// merge's chapter per input, with the engine replaced: the plan records as
// the window receives them, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/app/harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using app::Json;
using test::Commands;
using test::TempDir;

// A 35 s recording with pauses just before 10 s and 30 s (none near 20 s), and, when
// asked, three chapters.
std::shared_ptr<const app::EngineServices> services(bool with_chapters) {
  // Engine services are lambdas, so no FFmpeg process runs during planning.
  auto s = std::make_shared<app::EngineServices>();
  // The configured path is ignored; the fake engine is never executed.
  s->discover = [](const std::optional<fs::path>&) -> Result<engine::Engine> {
    return engine::Engine{"/fake/ffmpeg", "/fake/ffprobe", std::nullopt};
  };
  // Facts: audio, 35 s, 40,000,000 bytes; chapters 0–12, 12–25 and 25–35, the last untitled.
  // Existence is checked after the facts are built, so a missing input still returns
  // InputUnreadable.
  s->probe = [with_chapters](const engine::Engine&, const fs::path& p) -> Result<app::MediaFacts> {
    app::MediaFacts facts{"audio", 35, 40'000'000, {}};
    if (with_chapters) facts.chapters = {{0, 12, "Opening"}, {12, 25, "Middle/part"}, {25, 35, std::nullopt}};
    if (!fs::exists(p)) return Error(ErrorCode::InputUnreadable, "input file does not exist");
    return facts;
  };
  // Fails unless the minimum pause length is 0.3 s, so planning that passes any other minimum
  // breaks the test; otherwise two pauses, 9.4–9.9 and 29.2–29.8.
  s->detect_silence = [](const engine::Engine&, const fs::path&, double, double minimum) -> Result<engine::SilenceAnalysis> {
    if (minimum != 0.3) return Error("pauses looked for with the silence split's minimum");
    return engine::SilenceAnalysis{{{9.4, 9.9, 0.5}, {29.2, 29.8, 0.6}}, {}};
  };
  return s;
}

// SetUp writes one byte to talk.mp3 so the fake probe's existence check passes.
class FeaturePlanning : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(input) << "x"; }
  TempDir tmp;
  fs::path input = tmp / "talk.mp3";
};

TEST_F(FeaturePlanning, TimeSplitAtPausesMovesCutsAndNamesThoseWithoutAPause) {
  Commands c(app::CommandOptions{std::nullopt, {}, services(false), 4});
  const Json plan = c.ok("plan_split_time", {{"request",
                                              {{"input", input.string()},
                                               {"output", (tmp / "out").string()},
                                               {"seconds", 10},
                                               {"atPauses", true}}}});
  // 10 s parts of 35 s give nominal cuts at 10, 20 and 30.
  ASSERT_EQ(plan["cutPoints"].size(), 3u);
  // Both moved cuts land 0.15 s before their pause ends: 9.9 gives 9.75 and 29.8 gives 29.65, not
  // the pauses' midpoints.
  EXPECT_NEAR(plan["cutPoints"][0].get<double>(), 9.75, 1e-9);  // in the pause, its edge kept clear
  // No pause lies near 20, so that cut stays put and its index, 1, is listed in cutsWithoutPause.
  EXPECT_EQ(plan["cutPoints"][1], 20.0);
  EXPECT_NEAR(plan["cutPoints"][2].get<double>(), 29.65, 1e-9);
  EXPECT_EQ(plan["prediction"]["inPause"], Json({true, false, true}));
  EXPECT_EQ(plan["prediction"]["silences"].size(), 2u);
  EXPECT_EQ(plan["pausesFound"], 2);
  EXPECT_EQ(plan["cutsWithoutPause"], Json({1}));
  EXPECT_TRUE(plan["inputFingerprint"].is_string());

  // Without the option the plan is as before: no pause keys at all.
  const Json plain = c.ok("plan_split_time", {{"request",
                                               {{"input", input.string()},
                                                {"output", (tmp / "out").string()},
                                                {"seconds", 10}}}});
  // Cut points are listed only when pauses move them, so the plain plan's list is empty.
  EXPECT_FALSE(plain.contains("pausesFound"));
  EXPECT_TRUE(plain["cutPoints"].empty());
  EXPECT_FALSE(plain["prediction"].contains("inPause"));
}

TEST_F(FeaturePlanning, SizeSplitAtPausesShowsItsFirstAttempt) {
  Commands c(app::CommandOptions{std::nullopt, {}, services(false), 4});
  const Json plan = c.ok("plan_split_size", {{"request",
                                              {{"input", input.string()},
                                               {"output", (tmp / "out").string()},
                                               {"maxBytes", 12'000'000},
                                               {"atPauses", true}}}});
  // Size planning predicts from an estimate, so the prediction shows cuts of the first attempt
  // only.
  EXPECT_EQ(plan["prediction"]["basis"], "estimate");
  const auto& cuts = plan["prediction"]["cuts"];
  ASSERT_FALSE(cuts.empty());
  // Parts of at most the first attempt's length: a cut only ever moves earlier.
  const double first = 35.0 * (12'000'000 - 840'000) / 40'000'000.0;
  double previous = 0;
  for (const auto& cut : cuts) {
    EXPECT_LE(cut.get<double>() - previous, first + 1e-9);
    previous = cut.get<double>();
  }
  EXPECT_EQ(plan["prediction"]["inPause"].size(), cuts.size());
  // Every cut is either counted as found in a pause or listed as without one.
  EXPECT_EQ(plan["pausesFound"].get<std::size_t>() + plan["cutsWithoutPause"].size(), cuts.size());
}

// atPauses must be a bool, thresholdDb a number, and pauseWindow rejects both 0 and 0.7; these
// come back as plain strings, not error records.
TEST_F(FeaturePlanning, PauseOptionsOfTheWrongKindAreArgumentErrors) {
  Commands c(app::CommandOptions{std::nullopt, {}, services(false), 4});
  for (const Json& bad : {Json{{"atPauses", "yes"}}, Json{{"pauseWindow", 0}}, Json{{"pauseWindow", 0.7}},
                          Json{{"thresholdDb", "-40"}}}) {
    Json request = {{"input", input.string()}, {"output", (tmp / "out").string()}, {"seconds", 10}};
    request.update(bad);
    auto answer = c.call("plan_split_time", {{"request", request}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.value.is_string()) << answer.value;
  }
}

// Cuts fall at every chapter start after the first; an untitled chapter yields "" so titles stay
// aligned with parts.
TEST_F(FeaturePlanning, ChapterSplitPlansOnePartPerChapterOrRefuses) {
  Commands with(app::CommandOptions{std::nullopt, {}, services(true), 4});
  const Json plan = with.ok("plan_split_chapters",
                            {{"request", {{"input", input.string()}, {"output", (tmp / "out").string()}}}});
  EXPECT_EQ(plan["kind"], "splitChapters");
  EXPECT_EQ(plan["cutPoints"], Json({12.0, 25.0}));
  EXPECT_EQ(plan["chapterTitles"], Json({"Opening", "Middle/part", ""}));
  EXPECT_EQ(plan["estimatedOutputCount"], 3);
  const Json pairs = with.ok("plan_split_chapters", {{"request",
                                                      {{"input", input.string()},
                                                       {"output", (tmp / "out").string()},
                                                       {"chaptersPerPart", 2}}}});
  // Two chapters per part merge 0–12 and 12–25, leaving one cut at 25 and a last part of the
  // single remaining chapter.
  EXPECT_EQ(pairs["cutPoints"], Json({25.0}));
  // "Fast" is refused as INVALID_PROCESSING_MODE, while chaptersPerPart 0 fails before any error
  // record.
  EXPECT_EQ(with.code("plan_split_chapters", {{"request",
                                               {{"input", input.string()},
                                                {"output", (tmp / "out").string()},
                                                {"mode", "Fast"}}}}),
            "INVALID_PROCESSING_MODE");
  EXPECT_FALSE(with.call("plan_split_chapters", {{"request",
                                                  {{"input", input.string()},
                                                   {"output", (tmp / "out").string()},
                                                   {"chaptersPerPart", 0}}}})
                   .ok);

  Commands without(app::CommandOptions{std::nullopt, {}, services(false), 4});
  // A source without chapters is refused with NO_CHAPTERS rather than planned as one part.
  EXPECT_EQ(without.code("plan_split_chapters",
                         {{"request", {{"input", input.string()}, {"output", (tmp / "out").string()}}}}),
            "NO_CHAPTERS");
}

// With an mp3 first, fast mode writes chapters unless asked not to; with a wav first, fast mode
// never writes them, even when asked, and compatible mode does.
TEST_F(FeaturePlanning, MergeWritesAChapterPerInputWhereTheContainerHoldsThem) {
  Commands c(app::CommandOptions{std::nullopt, {}, services(false), 4});
  const fs::path wav = tmp / "a.wav";
  std::ofstream(wav) << "x";
  struct Case {
    fs::path first;
    std::string mode;
    std::optional<bool> asked;
    bool written;
  };
  const Case cases[] = {{input, "fast", std::nullopt, true},  {input, "fast", false, false},
                        {wav, "fast", std::nullopt, false},   {wav, "compatible", std::nullopt, true},
                        {wav, "fast", true, false}};
  for (const auto& k : cases) {
    Json request = {{"inputs", {k.first.string(), input.string()}}, {"output", (tmp / "m").string()}, {"mode", k.mode}};
    if (k.asked) request["chapterPerInput"] = *k.asked;
    EXPECT_EQ(c.ok("plan_merge", {{"request", request}})["chapterPerInput"], k.written) << k.first << " " << k.mode;
  }
  // A non-bool chapterPerInput is rejected as an argument error.
  EXPECT_FALSE(c.call("plan_merge", {{"request",
                                      {{"inputs", {input.string(), input.string()}},
                                       {"output", (tmp / "m").string()},
                                       {"chapterPerInput", "yes"}}}})
                   .ok);
}

}  // namespace
}  // namespace tovalin
