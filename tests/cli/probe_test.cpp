/*
 * Runs the built CLI program as a child process through engine::run_process and checks its probe
 * subcommand by exit status, standard output and standard error. The cli helper turns each run
 * into a CliRun, and the tests compare its fields against expected values: JSON media info on
 * success, English error lines with status 1, and status 2 for usage errors.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/process/runner.hpp"
#include "tests/support/media.hpp"
#include "tests/support/probe_fixtures.hpp"

namespace tovalin {
namespace {

struct CliRun {
  engine::ExitStatus status;
  std::string out;
  std::string err;
};

// When the run fails or ends in any state other than RunExited, the test is marked failed and a
// default CliRun with empty texts is returned, so later checks fail instead of crashing.
CliRun cli(const std::vector<std::string>& args) {
  auto run = engine::run_process(TOVALIN_TEST_CLI, args);
  EXPECT_TRUE(run.ok()) << run.error().full_text();
  const auto* exited = run.ok() ? std::get_if<engine::RunExited>(&*run) : nullptr;
  EXPECT_TRUE(exited) << "the program did not run to its end";
  if (!exited) return {};
  return CliRun{exited->status, exited->stdout_bytes, exited->stderr_bytes};
}

TEST(CliProbe, PrintsMediaInfoOnStdout) {
  const auto& fx = test::probe_fixtures();
  auto run = cli({"probe", fx.mp4.string()});
  EXPECT_EQ(run.status.to_string(), "exit status: 0");
  EXPECT_EQ(run.err, "");
  auto j = nlohmann::ordered_json::parse(run.out);
  // ordered_json keeps keys in their printed order, so this checks that "name" is the first key.
  EXPECT_EQ(j.begin().key(), "name");
  EXPECT_EQ(j["name"], "clip.mp4");
  EXPECT_EQ(j["video"]["codec"], "h264");
}

TEST(CliProbe, NameStartingWithDashAfterSeparator) {
  const auto& fx = test::probe_fixtures();
  test::TempDir t;
  auto odd = t / "-concat:x|y.wav";
  std::filesystem::copy_file(fx.wav, odd);
  // The "--" separator makes the leading dash part of a file name rather than an option.
  auto run = cli({"probe", "--", odd.string()});
  EXPECT_EQ(run.status.to_string(), "exit status: 0") << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["name"], "-concat:x|y.wav");
}

// A probe error reads like every other subcommand's: the code and the English
// texts on standard error; --json adds the error record on standard output.
TEST(CliProbe, PrintsProbeErrorsInEnglishWithStatusOne) {
  const auto& fx = test::probe_fixtures();
  test::TempDir t;
  struct Case {
    std::string path;
    const char* code;
    const char* english;
  };
  for (const auto& c : std::vector<Case>{
           {(t / "missing.mp4").string(), "INPUT_UNREADABLE", "tovalin-cli: INPUT_UNREADABLE: Could not read this file\n"},
           {t.path().string(), "INPUT_UNREADABLE", "tovalin-cli: INPUT_UNREADABLE: Could not read this file\n"},
           {fx.subtitles.string(), "UNSUPPORTED_MEDIA",
            "tovalin-cli: UNSUPPORTED_MEDIA: No usable video or audio stream found\n"}}) {
    auto run = cli({"probe", c.path});
    EXPECT_EQ(run.status.to_string(), "exit status: 1");
    EXPECT_EQ(run.out, "");
    // rfind with position 0 checks that standard error starts with the English line.
    EXPECT_EQ(run.err.rfind(c.english, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("{"), std::string::npos) << run.err;

    auto json = cli({"probe", c.path, "--json"});
    EXPECT_EQ(json.status.to_string(), "exit status: 1");
    EXPECT_EQ(json.err.rfind(c.english, 0), 0u) << json.err;
    auto j = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(j["code"], c.code);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The error record must have exactly these keys, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "suggestion", "detail"}));
  }
}

TEST(CliProbe, UsageErrorsExitTwo) {
  EXPECT_EQ(cli({"probe"}).status.to_string(), "exit status: 2");
  EXPECT_EQ(cli({}).status.to_string(), "exit status: 2");
  EXPECT_EQ(cli({"probe", "--help"}).status.to_string(), "exit status: 0");
}

}  // namespace
}  // namespace tovalin
