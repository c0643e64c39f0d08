// Files named at start: turned into local paths, kept until the page listens,
// then handed over as events.

#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/instance.hpp"

namespace tovalin::shell {
namespace {

TEST(LocalPaths, PathsAndFileUrisBecomeAbsolutePaths) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const std::vector<std::string> got =
      local_paths({"/m/a.mp4", "b.mp4", "file:///m/with%20space.mp3", "https://example.com/x.mp4", "./c d.mkv"});
  EXPECT_EQ(got, (std::vector<std::string>{"/m/a.mp4", here + "/b.mp4", "/m/with space.mp3", here + "/c d.mkv"}));
}

TEST(OpenedFiles, WaitForThePageThenGoAsEvents) {
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  OpenedFiles files([&](const std::string& event, const nlohmann::json& payload) { emitted.emplace_back(event, payload); });
  files.arrive({});
  files.arrive({"/m/a.mp4"});
  files.arrive({"/m/b.mp4", "/m/c.mp4"});
  EXPECT_TRUE(emitted.empty());
  // The page asks once it listens: everything that came before, once.
  EXPECT_EQ(files.take(), nlohmann::json({"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"}));
  EXPECT_EQ(files.take(), nlohmann::json::array());
  // From then on, each batch is an event of its own.
  files.arrive({"/m/d.mp4"});
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, kOpenFilesEvent);
  EXPECT_EQ(emitted[0].second, nlohmann::json({{"paths", {"/m/d.mp4"}}}));
  // A reloaded page has to ask again.
  files.page_reloaded();
  files.arrive({"/m/e.mp4"});
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(files.take(), nlohmann::json({"/m/e.mp4"}));
}

}  // namespace
}  // namespace tovalin::shell
