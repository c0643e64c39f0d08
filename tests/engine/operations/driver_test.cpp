/*
 * Checks run_staged, which refuses an existing output, lets the operation's stage write into a
 * staging folder, announces the validating phase, and hands the staged media files to validate
 * before publishing that folder as the output. The Recorder's event list shows this order. Any
 * failure or cancellation must leave neither the output nor a staging folder behind.
 */
#include "engine/operations/driver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;

// The error_code overload gives an empty list for a missing folder instead of throwing, and
// sorting keeps comparisons independent of directory order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An operation whose steps record the order in which the driver runs them,
// next to the phases the engine's control hears.
struct Recorder {
  std::vector<std::string> events;
  EngineControl control;

  // The phase callback captures this, so a Recorder must not be copied or moved after it is built;
  // Validating is logged by name and every other phase as processing.
  Recorder() {
    control.phase = std::make_shared<const std::function<void(EnginePhase)>>([this](EnginePhase p) {
      events.push_back(p == EnginePhase::Validating ? "phase:validating" : "phase:processing");
    });
  }
  // The Engine gets a copy of control; the cancellation case relies on that copy sharing the
  // cancelled flag with r.control.
  Engine engine() { return Engine{"ffmpeg", "ffprobe", control}; }
};

// The stage writes the segments out of order and adds a file that is not media, so the test can
// see that validate receives only the media files, sorted by name. The stage's return value
// becomes the result's attempt count.
StagedOperation writing_operation(Recorder& r, const fs::path& output) {
  StagedOperation op;
  op.task = "split-time";
  op.output = output;
  op.stage = [&r](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
    r.events.push_back("stage");
    for (const char* name : {"segment-001.mp4", "segment-000.mp4"}) std::ofstream(staging / name) << name;
    std::ofstream(staging / "concat.ffconcat") << "not media";
    return std::optional<std::uint64_t>(2);
  };
  op.validate = [&r](const fs::path& staging, const std::vector<fs::path>& files) -> Result<ValidationReport> {
    std::string seen = "validate";
    for (const auto& f : files) {
      EXPECT_EQ(f.parent_path(), staging);
      seen += " " + f.filename().string();
    }
    r.events.push_back(seen);
    return ValidationReport{};
  };
  return op;
}

TEST(StagedDriver, StagesValidatesThenPublishes) {
  test::TempDir dir;
  Recorder r;
  const fs::path output = dir / "clip_parts";
  auto out = run_staged(r.engine(), writing_operation(r, output));
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  // No processing phase appears among the expected events.
  EXPECT_EQ(r.events, (std::vector<std::string>{"stage", "phase:validating",
                                                "validate segment-000.mp4 segment-001.mp4"}));
  EXPECT_EQ(out->task, "split-time");
  EXPECT_EQ(out->folder, output);
  EXPECT_EQ(out->files, (std::vector<fs::path>{output / "segment-000.mp4", output / "segment-001.mp4"}));
  EXPECT_EQ(out->attempts, std::optional<std::uint64_t>(2));
  // The staging folder became the output folder; nothing else is left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip_parts"});
}

TEST(StagedDriver, FailuresAndCancellationLeaveNothingBehind) {
  struct Case {
    std::string name;
    bool fail_stage;
    bool fail_validation;
    bool cancel_during_validation;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"stage fails", true, false, false, "ffmpeg failed (exit status: 1): boom", {"stage"}},
      {"validation fails", false, true, false, "split output has no decodable frames",
       {"stage", "phase:validating", "validate"}},
      // Cancelled after the last FFmpeg run: the outputs are valid, yet not
      // published.
      {"cancelled while validating", false, false, true, "task cancelled", {"stage", "phase:validating", "validate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Recorder r;
    const fs::path output = dir / "out" / "parts";
    StagedOperation op = writing_operation(r, output);
    // Stage errors must come back with their text unchanged.
    op.stage = [&](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
      r.events.push_back("stage");
      std::ofstream(staging / "segment-000.mp4") << "x";
      if (c.fail_stage) return Error(ErrorCode::ProcessFailed, "ffmpeg failed (exit status: 1): boom");
      return std::optional<std::uint64_t>();
    };
    op.validate = [&](const fs::path&, const std::vector<fs::path>&) -> Result<ValidationReport> {
      r.events.push_back("validate");
      // A cancel that arrives while validate runs still fails the run with the Cancelled code,
      // even though validate itself succeeds.
      if (c.cancel_during_validation) r.control.cancelled->store(true);
      if (c.fail_validation) return Error("split output has no decodable frames");
      return ValidationReport{};
    };
    auto out = run_staged(r.engine(), op);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().full_text(), c.error);
    if (c.cancel_during_validation) EXPECT_EQ(out.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(r.events, c.events);
    EXPECT_FALSE(fs::exists(output));
    // Only the parent folder that had to be created stays.
    EXPECT_TRUE(names_in(dir / "out").empty());
  }
}

TEST(StagedDriver, AnExistingOutputIsRefusedBeforeAnythingRuns) {
  test::TempDir dir;
  Recorder r;
  fs::create_directory(dir / "parts");
  auto out = run_staged(r.engine(), writing_operation(r, dir / "parts"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().full_text(), "output path already exists: " + (dir / "parts").string());
  // The refusal comes before the stage runs, so no event is recorded.
  EXPECT_TRUE(r.events.empty());
}

TEST(StagedDriver, RunsWithoutAControl) {
  test::TempDir dir;
  Recorder r;
  // With no control, no phase is announced, yet staging and validation still run.
  auto out = run_staged(Engine{"ffmpeg", "ffprobe", std::nullopt}, writing_operation(r, dir / "parts"));
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  EXPECT_EQ(out->files.size(), 2u);
  EXPECT_EQ(r.events, (std::vector<std::string>{"stage", "validate segment-000.mp4 segment-001.mp4"}));
}

}  // namespace
}  // namespace tovalin::engine
