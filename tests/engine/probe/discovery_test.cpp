/*
 * Tests how the engine finds its ffmpeg and ffprobe programs. sidecar_candidates lists the folders
 * to search, and discover_from_candidates picks the first folder holding both programs, with
 * optional per-program overrides. discover_with_resource_dir joins the two. Missing programs are
 * reported as EngineUnavailable naming the missing path. with_control copies an Engine and
 * attaches a new cancellation control.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/probe/discovery.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The file is created without execute permission, and discovery still accepts it, so only its
  // being a regular file matters here.
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
}

// A folder holding the given program names as plain files.
fs::path programs_in(const fs::path& dir, std::initializer_list<const char*> names) {
  fs::create_directories(dir);
  for (const char* n : names) touch(dir / n);
  return dir;
}

// The resource entry is <res>/ffmpeg/<tag> with no bin folder. The two build-time entries are
// <source>/artifacts/ffmpeg/<tag>/bin and the same path one folder up. Without a resource folder
// only the build-time entries remain, in the same order.
TEST(SidecarCandidates, ResourceFolderFirstThenBuildTimeFolders) {
  const fs::path tag{std::string(ffmpeg_tag())};
  const fs::path source = TOVALIN_ENGINE_SOURCE_DIR_FOR_TESTS;
  auto with = sidecar_candidates(fs::path("/opt/res"));
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0], fs::path("/opt/res") / "ffmpeg" / tag);
  EXPECT_EQ(with[1], source / "artifacts" / "ffmpeg" / tag / "bin");
  EXPECT_EQ(with[2], source / ".." / "artifacts" / "ffmpeg" / tag / "bin");

  auto without = sidecar_candidates(std::nullopt);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0], with[1]);
  EXPECT_EQ(without[1], with[2]);
}

TEST(SidecarCandidates, TagFollowsTheBuildTarget) {
  // The tag follows the Linux architecture being built; macOS has its own fixed constant.
  EXPECT_TRUE(ffmpeg_tag() == "linux-x86_64" || ffmpeg_tag() == "linux-arm64") << ffmpeg_tag();
  EXPECT_EQ(kMacosFfmpegTag, "macos-arm64");
}

TEST(Discovery, ResourceFolderWithBothProgramsWins) {
  TempDir res;
  auto dir = programs_in(res.path() / "ffmpeg" / std::string(ffmpeg_tag()), {"ffmpeg", "ffprobe"});
  auto engine = discover_with_resource_dir(res.path());
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  EXPECT_EQ(engine->ffmpeg, dir / "ffmpeg");
  EXPECT_EQ(engine->ffprobe, dir / "ffprobe");
  // Discovery attaches no control; with_control does that.
  EXPECT_FALSE(engine->control.has_value());
}

TEST(Discovery, IncompleteResourceFolderIsSkipped) {
  TempDir res;
  programs_in(res.path() / "ffmpeg" / std::string(ffmpeg_tag()), {"ffmpeg"});
  auto engine = discover_with_resource_dir(res.path());
  // The build links the system programs into the repository's artifacts folder.
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  // The incomplete resource folder is passed over, and ffmpeg is found in the last build-time
  // folder.
  EXPECT_EQ(engine->ffmpeg, sidecar_candidates(std::nullopt).back() / "ffmpeg");
}

TEST(Discovery, UnknownResourceFolderUsesBuildTimeFolders) {
  auto engine = discover_with_resource_dir(std::nullopt);
  ASSERT_TRUE(engine.ok()) << engine.error().full_text();
  auto roots = sidecar_candidates(std::nullopt);
  EXPECT_EQ(engine->ffprobe.parent_path(), engine->ffmpeg.parent_path());
  // Either build-time folder may hold the programs, but both programs must come from the same one.
  EXPECT_TRUE(engine->ffmpeg.parent_path() == roots[0] || engine->ffmpeg.parent_path() == roots[1]);
}

TEST(Discovery, FirstCompleteCandidateInOrder) {
  TempDir t;
  auto a = programs_in(t / "a", {"ffprobe"});
  auto b = programs_in(t / "b", {"ffmpeg", "ffprobe"});
  auto c = programs_in(t / "c", {"ffmpeg", "ffprobe"});
  // a holds only ffprobe, and b is the first complete folder, so c is never reached.
  auto engine = discover_from_candidates({a, b, c});
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine->ffmpeg, b / "ffmpeg");
  EXPECT_EQ(engine->ffprobe, b / "ffprobe");
}

TEST(Discovery, SymlinksToRegularFilesCountAndFoldersDoNot) {
  TempDir t;
  auto real = programs_in(t / "real", {"ffmpeg", "ffprobe"});
  fs::create_directories(t / "linked");
  fs::create_symlink(real / "ffmpeg", t / "linked" / "ffmpeg");
  fs::create_symlink(real / "ffprobe", t / "linked" / "ffprobe");
  fs::create_directories(t / "folders" / "ffmpeg");
  fs::create_directories(t / "folders" / "ffprobe");
  // Folders named ffmpeg and ffprobe do not count, so "folders" is skipped. Symlinks to regular
  // files do count, so "linked" wins over "real", and the link's path is returned rather than its
  // target.
  auto engine = discover_from_candidates({t / "folders", t / "linked", real});
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine->ffmpeg, t / "linked" / "ffmpeg");
}

struct MissingCase {
  const char* name;
  std::vector<const char*> last_has;  // programs present in the last candidate
  bool ffmpeg_override_missing;
  bool ffprobe_override_missing;
  const char* named;  // "ffmpeg", "ffprobe", "ffmpeg-override", "ffprobe-override"
};

class DiscoveryMissing : public ::testing::TestWithParam<MissingCase> {};

// With no complete candidate, the error names the first missing program in the last candidate,
// ffmpeg before ffprobe. An override that does not exist is reported by its own path, ffmpeg's
// first. No cause is attached.
TEST_P(DiscoveryMissing, NamesTheMissingProgram) {
  const auto& c = GetParam();
  TempDir t;
  auto first = programs_in(t / "first", {"ffmpeg"});  // incomplete: skipped
  auto last = t / "last";
  fs::create_directories(last);
  for (const char* n : c.last_has) touch(last / n);
  std::optional<fs::path> ffmpeg_override, ffprobe_override;
  if (c.ffmpeg_override_missing) ffmpeg_override = t / "ffmpeg-override";
  if (c.ffprobe_override_missing) ffprobe_override = t / "ffprobe-override";
  auto engine = discover_from_candidates({first, last}, ffmpeg_override, ffprobe_override);
  ASSERT_FALSE(engine.ok());
  std::string named = std::string(c.named);
  fs::path expected = named.find("override") != std::string::npos ? t / named : last / named;
  EXPECT_EQ(engine.error().full_text(), "sidecar does not exist: " + expected.string());
  EXPECT_EQ(engine.error().code(), ErrorCode::EngineUnavailable);
  EXPECT_TRUE(engine.error().causes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryMissing,
    ::testing::Values(MissingCase{"NoCandidateComplete", {}, false, false, "ffmpeg"},
                      MissingCase{"LastHasOnlyFfprobe", {"ffprobe"}, false, false, "ffmpeg"},
                      MissingCase{"LastHasOnlyFfmpeg", {"ffmpeg"}, false, false, "ffprobe"},
                      MissingCase{"FfmpegOverrideMissing", {"ffmpeg", "ffprobe"}, true, false, "ffmpeg-override"},
                      MissingCase{"FfprobeOverrideMissing", {"ffmpeg", "ffprobe"}, false, true, "ffprobe-override"},
                      MissingCase{"BothOverridesMissingFfmpegFirst", {"ffmpeg", "ffprobe"}, true, true,
                                  "ffmpeg-override"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, OverridesReplaceOnlyTheirProgram) {
  TempDir t;
  auto dir = programs_in(t / "dir", {"ffmpeg", "ffprobe"});
  auto other = programs_in(t / "other", {"my-ffprobe"});
  // Only ffprobe is overridden, so ffmpeg still comes from dir, and dir/ffprobe is ignored.
  auto engine = discover_from_candidates({dir}, std::nullopt, other / "my-ffprobe");
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine->ffmpeg, dir / "ffmpeg");
  EXPECT_EQ(engine->ffprobe, other / "my-ffprobe");
}

TEST(Discovery, EmptyCandidateListIsAnInternalFault) {
  // An empty candidate list fails with its own error instead of a missing-program message.
  auto engine = discover_from_candidates({});
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().full_text(), "sidecar roots are not empty");
}

TEST(WithControl, CopiesPathsAndCarriesOnlyTheNewControl) {
  Engine base{"/x/ffmpeg", "/x/ffprobe", EngineControl{}};
  EngineControl control;
  // Storing true through control is seen through engine, so the new engine shares control's
  // cancelled flag, while base keeps a separate flag.
  auto engine = with_control(base, control);
  EXPECT_EQ(engine.ffmpeg, base.ffmpeg);
  EXPECT_EQ(engine.ffprobe, base.ffprobe);
  ASSERT_TRUE(engine.control.has_value());
  EXPECT_EQ(engine.control->cancelled, control.cancelled);
  EXPECT_NE(engine.control->cancelled, base.control->cancelled);
  control.cancelled->store(true);
  EXPECT_TRUE(engine.control->cancelled->load());
}

}  // namespace
}  // namespace tovalin::engine
