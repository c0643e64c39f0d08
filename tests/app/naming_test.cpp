/*
 * Tests for the naming helpers: splitting names into digit and non-digit runs, the natural order
 * that sorting uses, default output paths, recognition of media extensions, and picking a free
 * numbered output name. Natural order is always checked by running std::stable_sort with
 * natural_path_cmp, so names that compare equivalent keep their input order. Two tests read their
 * cases from a JSON file in the source tree, so this suite and the interface's tests share one
 * table. The NextOutputTest fixture gives each of its tests a fresh temporary folder in which the
 * proposed path does not yet exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/naming.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

TEST(NaturalOrderTest, Chunks) {
  // A dot does not end a run: "b.mp" is one non-digit chunk, and the "4" of the extension becomes
  // its own digit chunk.
  EXPECT_EQ(app::natural_chunks("Clip10b.mp4"), (std::vector<std::string>{"Clip", "10", "b.mp", "4"}));
  // An empty name gives no chunks at all, not one empty chunk.
  EXPECT_EQ(app::natural_chunks(""), std::vector<std::string>{});
  // Leading zeros stay inside the digit run, so "007" is a single chunk.
  EXPECT_EQ(app::natural_chunks("007"), std::vector<std::string>{"007"});
  // Non-ASCII digits are other characters.
  EXPECT_EQ(app::natural_chunks("a\xD9\xA3" "1"), (std::vector<std::string>{"a\xD9\xA3", "1"}));
}

// Expected orders show the rules: digit runs compare by value (2 before 10), equal values put
// fewer leading zeros first (7, 07, 007), a shorter name that is a prefix comes first, and
// uppercase sorts before lowercase in these cases.
TEST(NaturalOrderTest, SortsAsATable) {
  struct Case {
    std::vector<std::string> input;
    std::vector<std::string> sorted;
  };
  // In the overflow case the 21-digit run and the 20-digit run do not fit 64 bits, so they compare
  // as text: "1…" sorts before "5" and "5" before "9…". The path case shows that only the file
  // name counts: b1, b2, b10 whatever the folders are.
  const Case cases[] = {
      {{"clip10", "clip2", "clip1"}, {"clip1", "clip2", "clip10"}},
      {{"track01.mp3", "Track1.mp3", "track1.mp3"}, {"Track1.mp3", "track1.mp3", "track01.mp3"}},
      {{"007", "07", "7"}, {"7", "07", "007"}},
      {{"a1", "a"}, {"a", "a1"}},
      {{"clip2", "Clip2"}, {"Clip2", "clip2"}},
      {{"b", "A", "a"}, {"A", "a", "b"}},
      // A run beyond the 64-bit range compares as text.
      {{"x99999999999999999999", "x100000000000000000000", "x5"},
       {"x100000000000000000000", "x5", "x99999999999999999999"}},
      {{"/z/b2.mp4", "/a/b10.mp4", "/m/b1.mp4"}, {"/m/b1.mp4", "/z/b2.mp4", "/a/b10.mp4"}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> v(c.input.begin(), c.input.end());
    // weak_ordering below zero means "less"; stable_sort keeps equivalent entries, such as equal
    // names in different folders, in their input order.
    std::stable_sort(v.begin(), v.end(), [](const fs::path& a, const fs::path& b) { return app::natural_path_cmp(a, b) < 0; });
    std::vector<std::string> got(v.begin(), v.end());
    EXPECT_EQ(got, c.sorted);
  }
  // Same file name in different folders is equivalent, not less, which is why the sort must be
  // stable.
  EXPECT_EQ(app::natural_path_cmp("/a/x1", "/b/x1"), std::weak_ordering::equivalent);
  // The root path "/" has an empty file name and orders before any non-empty one.
  EXPECT_EQ(app::natural_path_cmp("/", "a"), std::weak_ordering::less);
}

// The cases the interface's tests check too (ui/src/workspace/paths.test.ts),
// so the window and the service order names and propose outputs alike.
nlohmann::json shared_cases() {
  // The path is built from the source-directory macro set at build time; an unopened file leaves
  // the stream empty and nlohmann::json::parse throws, failing the test.
  std::ifstream in(std::string(TOVALIN_SOURCE_DIR) + "/tests/data/naming_cases.json");
  return nlohmann::json::parse(in);
}

// Each list in the file is already in the expected order; reversing it first makes the sort
// actually reorder the names.
TEST(NaturalOrderTest, SharedCasesSortFromReversedOrder) {
  // Held by name: a range-for over a member of a temporary would read freed memory.
  const auto cases = shared_cases();
  for (const auto& sorted : cases.at("naturalOrder")) {
    std::vector<fs::path> v;
    for (const auto& name : sorted) v.emplace_back(name.get<std::string>());
    std::reverse(v.begin(), v.end());
    std::stable_sort(v.begin(), v.end(), [](const fs::path& a, const fs::path& b) { return app::natural_path_cmp(a, b) < 0; });
    std::vector<std::string> got(v.begin(), v.end());
    EXPECT_EQ(got, sorted.get<std::vector<std::string>>());
  }
}

TEST(DefaultOutputTest, SharedCases) {
  const auto cases = shared_cases();
  // Each "defaultOutput" case is a four-element array: the input, the folder or null, a third
  // string argument, and the expected path.
  for (const auto& c : cases.at("defaultOutput")) {
    // A JSON null folder becomes std::nullopt; any other value must be a string.
    const std::optional<std::string> folder =
        c.at(1).is_null() ? std::nullopt : std::optional<std::string>(c.at(1).get<std::string>());
    // Streaming the whole case shows which row failed.
    EXPECT_EQ(app::default_output_path(c.at(0).get<std::string>(), folder, c.at(2).get<std::string>()),
              c.at(3).get<std::string>())
        << c.dump();
  }
}

// Matching ignores case, only the last extension counts ("a.mp4.bak" is not media), a name that is
// only ".mp4" or ends in a bare dot has no extension, and a leading "._" prefix does not hide the
// ".mp4" after it.
TEST(MediaExtensionTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"a.mp4", true},  {"a.MP4", true},  {"a.Mp4", true},  {"b.mov", true},   {"c.mkv", true},
      {"d.mp3", true},  {"e.wav", true},  {"f.m4a", true},  {"g.aac", true},   {"h.ogg", true},
      {"i.webm", true}, {"j.flac", true}, {"a.txt", false}, {".mp4", false},   {"._clip.mp4", true},
      {"dot.", false},  {"noext", false}, {"a.mp4.bak", false}, {"a.m\xff", false},
      // Further containers the operations split and merge.
      {"k.opus", true}, {"l.TS", true},   {"m.mka", true},  {"n.avi", true},   {"o.aiff", true},
      {"p.srt", false}, {"q.jpg", false}, {"r.nfo", false},
  };
  // Printing the name labels which row failed.
  for (const auto& [name, want] : cases) EXPECT_EQ(app::has_media_extension(name), want) << name;
}

class NextOutputTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // tmp is declared before proposed, so it is constructed first and proposed can be built from it.
  fs::path proposed = tmp / "x_parts";
};

// A path that does not exist is returned unchanged, with no suffix.
TEST_F(NextOutputTest, FreePathIsReturnedAsIs) {
  auto r = app::next_available_output(proposed);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, proposed);
}

// Any existing entry, folder or file, makes a name taken; counters are three digits starting at
// 001.
TEST_F(NextOutputTest, NumberedVariants) {
  fs::create_directories(proposed);
  EXPECT_EQ(*app::next_available_output(proposed), tmp / "x_parts_001");
  std::ofstream(tmp / "x_parts_001") << "";  // a file counts as taken too
  fs::create_symlink(tmp / "elsewhere", tmp / "x_parts_002");  // a broken link does not
  EXPECT_EQ(*app::next_available_output(proposed), tmp / "x_parts_002");
  // The counter goes after the whole name, extension included; trailing slashes are ignored.
  std::ofstream(tmp / "clip.mp4") << "";
  EXPECT_EQ(*app::next_available_output(tmp / "clip.mp4"), tmp / "clip.mp4_001");
  // With the trailing slash the proposal resolves to the same base name, so the same next free
  // variant, 002, comes back.
  EXPECT_EQ(*app::next_available_output(fs::path(proposed.string() + "/")), tmp / "x_parts_002");
}

// With the base and 001 to 998 taken, 999 is the last candidate; once it is taken too, no
// thousandth name is tried and an error comes back naming the proposed path.
TEST_F(NextOutputTest, UpToNineHundredNinetyNine) {
  fs::create_directories(proposed);
  for (int n = 1; n <= 998; ++n) fs::create_directory(tmp / fmt::format("x_parts_{:03d}", n));
  EXPECT_EQ(*app::next_available_output(proposed), tmp / "x_parts_999");
  fs::create_directory(tmp / "x_parts_999");
  auto r = app::next_available_output(proposed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "could not find an available output name for " + proposed.string());
}

// The root has no file name to number, which gives its own error before any counter is tried.
TEST_F(NextOutputTest, RootHasNoUsableName) {
  auto r = app::next_available_output("/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "output path has no usable file name");
}

}  // namespace
}  // namespace tovalin::test
