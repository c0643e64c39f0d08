/*
 * Tests for the settings file, through the get_settings and save_settings commands and directly
 * through AppSettings::normalized and app::settings. On a first start the commands answer defaults
 * without creating the folder. Saving normalises the value and writes indented JSON with all three
 * keys. Loading normalises what it reads, and a file of another version gives the defaults. A
 * corrupt or unreadable file answers a plain error string and logs the cause, which the tests
 * check through LogCapture.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/settings.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so comparisons see its exact content, line breaks included.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and writes the exact bytes, with no newline added.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class SettingsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "config";
  // Members are built in declaration order, so tmp exists before dir is derived from it and both
  // exist before the command table is created.
  Commands commands{app::CommandOptions{dir, {}, {}, 4}};
  LogCapture logs;
};

TEST_F(SettingsTest, FirstStartYieldsDefaultsAndCreatesNothing) {
  // Key order is version, locale, outputDirectory, and only reading must not create the config
  // folder.
  EXPECT_EQ(commands.ok("get_settings").dump(), R"({"version":1,"locale":null,"outputDirectory":null})");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SettingsTest, SaveWritesThePrettyFormAndLoadsItBack) {
  Json value = {{"version", 1}, {"locale", "zh-CN"}, {"outputDirectory", "/media/out \"x\""}};
  auto saved = commands.ok("save_settings", {{"value", value}});
  EXPECT_EQ(saved.dump(), R"({"version":1,"locale":"zh-CN","outputDirectory":"/media/out \"x\""})");
  // Two-space indent, one key per line and no trailing newline; the inner quotes are escaped in
  // the file.
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n  \"version\": 1,\n  \"locale\": \"zh-CN\",\n  \"outputDirectory\": \"/media/out \\\"x\\\"\"\n}");
  // Loading back gives exactly the saved answer.
  EXPECT_EQ(commands.ok("get_settings"), saved);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// Missing optional keys are written as null, so the file always carries all three keys.
TEST_F(SettingsTest, AbsentValuesAreWrittenAsNull) {
  commands.ok("save_settings", {{"value", {{"version", 1}}}});
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n  \"version\": 1,\n  \"locale\": null,\n  \"outputDirectory\": null\n}");
}

// normalized() sets the version to 1 whatever it was (7 here), keeps only the exact locales
// "zh-CN" and "en-US" (case matters, so "zh-cn" is dropped), turns a blank folder into none, and
// keeps any other folder untrimmed.
TEST(SettingsNormalizeTest, Cases) {
  struct Case {
    std::optional<std::string> locale, dir;
    std::optional<std::string> want_locale, want_dir;
  };
  const Case cases[] = {
      {"zh-CN", std::nullopt, "zh-CN", std::nullopt},
      {"en-US", "/x", "en-US", "/x"},
      {"fr-FR", std::nullopt, std::nullopt, std::nullopt},
      {"zh-cn", std::nullopt, std::nullopt, std::nullopt},
      {"en-GB", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "   ", std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt, std::nullopt},
      {std::nullopt, "\t\xE3\x80\x80\n", std::nullopt, std::nullopt},  // ideographic space counts as blank
      {std::nullopt, " /a b ", std::nullopt, " /a b "},
  };
  for (const auto& c : cases) {
    app::AppSettings s{7, c.locale, c.dir};
    auto n = s.normalized();
    EXPECT_EQ(n.version, 1u);
    EXPECT_EQ(n.locale, c.want_locale) << c.locale.value_or("<none>");
    EXPECT_EQ(n.output_directory, c.want_dir) << c.dir.value_or("<none>");
  }
}

TEST_F(SettingsTest, SaveNormalizesWhatItStores) {
  // Save answers the normalised value: an unknown locale and an all-space folder both become null.
  auto saved = commands.ok("save_settings",
                           {{"value", {{"version", 1}, {"locale", "en-GB"}, {"outputDirectory", "   "}}}});
  EXPECT_EQ(saved.dump(), R"({"version":1,"locale":null,"outputDirectory":null})");
  saved = commands.ok("save_settings", {{"value", {{"version", 1}, {"outputDirectory", " /a/b "}}}});
  // Spaces around a non-blank folder survive both saving and loading.
  EXPECT_EQ(saved["outputDirectory"], " /a/b ");
  EXPECT_EQ(commands.ok("get_settings")["outputDirectory"], " /a/b ");
}

TEST_F(SettingsTest, LoadedFilesAreNormalizedOrFallBackToDefaults) {
  fs::create_directories(dir);
  struct Case {
    std::string file;
    std::string want;
  };
  // An unknown locale is dropped while the other fields are kept, a missing key reads as null,
  // version 2 gives the full defaults, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"version":1,"locale":"fr-FR","outputDirectory":"/o"})", R"({"version":1,"locale":null,"outputDirectory":"/o"})"},
      {R"({"version":1,"locale":"zh-cn"})", R"({"version":1,"locale":null,"outputDirectory":null})"},
      {R"({"version":2,"locale":"zh-CN","outputDirectory":"/o"})", R"({"version":1,"locale":null,"outputDirectory":null})"},
      {R"({"version":1,"locale":null,"outputDirectory":null,"extra":[1,2]})", R"({"version":1,"locale":null,"outputDirectory":null})"},
  };
  // Each row overwrites the file, so each load sees only that row.
  for (const auto& c : cases) {
    write_file(dir / "settings.json", c.file);
    EXPECT_EQ(commands.ok("get_settings").dump(), c.want) << c.file;
  }
  // A file of another version is left as it is.
  EXPECT_EQ(read_file(dir / "settings.json"), cases[3].file);
}

TEST_F(SettingsTest, CorruptFilesAnswerAPlainStringAndLog) {
  fs::create_directories(dir);
  // Each form fails parsing: not JSON, no version, a negative version, a version of 2^32 that is
  // out of range, a locale of the wrong type, trailing text after the object, and a duplicated
  // key.
  const std::string files[] = {
      "{not json",
      R"({"locale":"zh-CN"})",
      R"({"version":-1})",
      R"({"version":4294967296})",
      R"({"version":1,"locale":5})",
      R"({"version":1} trailing)",
      R"({"version":1,"version":1})",
  };
  const std::string path = (dir / "settings.json").string();
  for (const auto& f : files) {
    write_file(dir / "settings.json", f);
    // Clearing the log each round ties the log check to this file alone.
    logs.clear();
    auto o = commands.call("get_settings");
    EXPECT_FALSE(o.ok) << f;
    // The answer is just "could not parse" plus the path; the parser's own reason appears only in
    // the log, after ": ".
    EXPECT_EQ(o.value, Json("could not parse " + path)) << f;
    EXPECT_TRUE(logs.contains_part("error tovalin_app_lib event=settings_load_failed detail=could not parse " + path +
                                   ": "))
        << f;
  }
  // A string with a byte that is not valid UTF-8 fails earlier, as "could not read" rather than
  // "could not parse".
  write_file(dir / "settings.json", "{\"version\":1,\"locale\":\"\xff\"}");
  auto o = commands.call("get_settings");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value, Json("could not read " + path));
}

TEST_F(SettingsTest, UnreadableFileAnswersAString) {
  // Opening a folder as the file fails, which answers "could not read" with the path.
  fs::create_directories(dir / "settings.json");  // a folder where the file should be
  auto o = commands.call("get_settings");
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.value.is_string());
  EXPECT_EQ(o.value, Json("could not read " + (dir / "settings.json").string()));
}

// The version is checked before anything touches the disk, so the config folder is never created.
TEST_F(SettingsTest, VersionTwoIsRefusedAndNothingIsWritten) {
  auto o = commands.call("save_settings", {{"value", {{"version", 2}}}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.value, Json("unsupported settings version: 2"));
  EXPECT_TRUE(logs.contains("error tovalin_app_lib event=settings_save_failed detail=unsupported settings version: 2"));
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SettingsTest, FolderThatCannotBeWritten) {
  // Running as root bypasses permission bits, so a file is put where the folder should be.
  if (::geteuid() == 0) {
    // Root ignores permissions; make the folder impossible by putting a file in its place.
    write_file(tmp / "config", "not a folder");
  } else {
    fs::create_directories(dir);
    // Read and enter only, no write: nothing can be created inside the folder.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto o = commands.call("save_settings", {{"value", {{"version", 1}}}});
  EXPECT_FALSE(o.ok);
  ASSERT_TRUE(o.value.is_string());
  EXPECT_TRUE(o.value.get<std::string>().starts_with("could not create ")) << o.value;
  EXPECT_TRUE(logs.contains_part("event=settings_save_failed detail=could not create "));
  // Restores write permission so the temporary folder can be removed afterwards.
  fs::permissions(tmp.path(), fs::perms::owner_all);
  if (fs::is_directory(dir)) fs::permissions(dir, fs::perms::owner_all);
}

TEST_F(SettingsTest, MistypedArgumentsAreRefusedBeforeTheCommandRuns) {
  // No value, a string value, a value without a version, and a folder of the wrong type: each is
  // refused with the argument and command named, and none reaches the settings code.
  for (const Json& args : {Json::object(), Json{{"value", "x"}}, Json{{"value", {{"locale", "zh-CN"}}}},
                           Json{{"value", {{"version", 1}, {"outputDirectory", 3}}}}}) {
    auto o = commands.call("save_settings", args);
    EXPECT_FALSE(o.ok);
    ASSERT_TRUE(o.value.is_string());
    EXPECT_TRUE(o.value.get<std::string>().starts_with("invalid args `value` for command `save_settings`"))
        << o.value;
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(SettingsPathTest, FollowsXdgConfigHome) {
  TempDir tmp;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // getenv's pointer may not stay valid after setenv, so the old value is copied first.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  // With no folder given, the path comes from XDG_CONFIG_HOME plus the application's own folder.
  auto p = app::settings::settings_path(std::nullopt);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, tmp / "io.tovalin.Tovalin" / "settings.json");
  // Saving with no folder writes to that same path and creates the missing folders.
  auto s = app::settings::save(std::nullopt, app::AppSettings{1, "en-US", std::nullopt});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(fs::exists(tmp / "io.tovalin.Tovalin" / "settings.json"));
  // Restores the variable as it was, or removes it if it was unset, so later tests see the
  // original environment.
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tovalin::test
