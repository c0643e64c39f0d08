/*
 * Tests running ffprobe. probe_arguments builds the command line, run_probe starts the program and
 * collects its exit status, stdout and stderr, and probe parses a successful run's stdout into a
 * ProbeOutput. Most cases swap in fake ffprobe scripts from test::fakes_dir through fake_engine,
 * so exit codes, signals, output floods and bad JSON can be produced on demand; the rest use the
 * ffprobe found by discovery. The last test checks that file names which look like protocols or
 * options are still probed as local files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/probe/discovery.hpp"
#include "engine/probe/media.hpp"
#include "tests/support/media.hpp"
#include "tests/support/probe_fixtures.hpp"

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A failed discovery is recorded, and a default Engine is returned so the test fails at its own
// probe call.
Engine real_engine() {
  auto e = discover_with_resource_dir(test::resource_dir());
  EXPECT_TRUE(e.ok()) << e.error().full_text();
  return e.ok() ? *e : Engine{};
}

// Keeps the system ffmpeg but points the probe program at the named fake; the third member is left
// empty.
Engine fake_engine(const std::string& fake) {
  return Engine{test::system_ffmpeg(), test::fakes_dir() / fake, std::nullopt};
}

// Creates a file that exists but is not media, which is enough for the existence check and for
// fakes that ignore content.
fs::path some_file(const TempDir& t) {
  auto p = t / "input.bin";
  std::ofstream(p) << "not media";
  return p;
}

// The argument list is fixed and ends with the path. A relative path is made absolute against the
// working directory, so a name like -i reaches ffprobe as a path and not as an option.
TEST(ProbeArguments, ExactListWithAbsolutePath) {
  auto args = probe_arguments("/media/a.mp4");
  std::vector<std::string> expected = {"-v",           "error",          "-of",        "json", "-show_format",
                                       "-show_streams", "-show_chapters", "-show_data", "/media/a.mp4"};
  EXPECT_EQ(args, expected);
  auto relative = probe_arguments("-i");
  EXPECT_EQ(relative.back(), (fs::current_path() / "-i").string());
}

// The echo fake writes each argument on its own line to stderr and a small report with format_name
// fake to stdout, so both captured streams are checked.
TEST(RunProbe, HandsFfprobeTheArgumentsInOrder) {
  TempDir t;
  auto file = some_file(t);
  auto run = run_probe(fake_engine("ffprobe-echo-args"), file);
  ASSERT_TRUE(run.ok()) << run.error().full_text();
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->stderr_bytes,
            "-v\nerror\n-of\njson\n-show_format\n-show_streams\n-show_chapters\n-show_data\n" + file.string() + "\n");
  EXPECT_NE(run->stdout_bytes.find("\"format_name\": \"fake\""), std::string::npos);
}

// A path that does not exist and a directory both get the same InputUnreadable error naming the
// path.
TEST(RunProbe, MissingFileOrFolderStartsNothing) {
  TempDir t;
  // The fake would print its arguments; a started program would be visible as
  // a successful run, so an error here means nothing ran.
  for (const auto& p : {t / "missing.mp4", t.path()}) {
    auto run = run_probe(fake_engine("ffprobe-echo-args"), p);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().full_text(), "input file does not exist: " + p.string());
    EXPECT_EQ(run.error().code(), ErrorCode::InputUnreadable);
  }
}

// A fake program and the exact failure text it must produce.
struct FailureCase {
  const char* name;
  const char* fake;
  std::string expected;  // full text; "{file}" is replaced by the probed path
};

class RunProbeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunProbeFailure, ExactErrorText) {
  TempDir t;
  auto file = some_file(t);
  auto run = run_probe(fake_engine(GetParam().fake), file);
  ASSERT_FALSE(run.ok());
  std::string expected = GetParam().expected;
  // Only the first {file} is replaced; 6 is the placeholder's length.
  if (auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, file.string());
  EXPECT_EQ(run.error().full_text(), expected);
}

// The failure text joins the exit status or signal with stderr. In the last case each byte of
// stderr that is not UTF-8 gets its own replacement.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunProbeFailure,
    ::testing::Values(
        FailureCase{"ExitOneWithMessage", "ffprobe-fails",
                    "ffprobe failed (exit status: 1): {file}: Invalid data found when processing input"},
        FailureCase{"KilledBySignal", "ffprobe-killed", "ffprobe failed (signal: 9 (SIGKILL)): about to die"},
        FailureCase{"InvalidUtf8Replaced", "ffprobe-bad-utf8",
                    "ffprobe failed (exit status: 2): bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flood fake writes far more than a pipe buffer holds, so a run that left either stream unread
// would block the child and never finish. The error keeps all of stderr: the prefix, 2000 lines of
// 200 digits each with a newline, and a final 10-byte line.
TEST(RunProbe, DrainsBothStreamsPastPipeBuffers) {
  TempDir t;
  auto run = run_probe(fake_engine("ffprobe-flood"), some_file(t));
  ASSERT_FALSE(run.ok());
  const std::string text = run.error().full_text();
  EXPECT_EQ(text.rfind("ffprobe failed (exit status: 3): 0000", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.substr(text.size() - 10), "flood done");
  // 2000 lines of 200 digits plus the last line, newlines included.
  EXPECT_EQ(text.size(), std::string("ffprobe failed (exit status: 3): ").size() + 2000 * 201 + 10);
}

// Two start failures. A file without execute permission gives the message naming the program and a
// single permission-denied cause. A path that does not exist gives a no-such-file cause in the
// full text.
TEST(RunProbe, ProgramThatCannotStart) {
  TempDir t;
  auto file = some_file(t);
  auto not_executable = t / "ffprobe";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  Engine engine{test::system_ffmpeg(), not_executable, std::nullopt};
  auto run = run_probe(engine, file);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message(), "failed to start " + not_executable.string());
  ASSERT_EQ(run.error().causes().size(), 1u);
  EXPECT_EQ(run.error().causes()[0], "Permission denied (os error 13)");

  Engine gone{test::system_ffmpeg(), t / "no-such-ffprobe", std::nullopt};
  auto run2 = run_probe(gone, file);
  ASSERT_FALSE(run2.ok());
  EXPECT_EQ(run2.error().full_text(),
            "failed to start " + (t / "no-such-ffprobe").string() + ": No such file or directory (os error 2)");
}

// A fake program whose output probe must refuse as a report.
struct InvalidReportCase {
  const char* name;
  const char* fake;
};

class ProbeInvalidReport : public ::testing::TestWithParam<InvalidReportCase> {};

// An empty stdout and a report with duplicate keys both surface as the same message, with exactly
// one cause carrying the parser's reason.
TEST_P(ProbeInvalidReport, IsInvalidMediaJson) {
  TempDir t;
  auto out = probe(fake_engine(GetParam().fake), some_file(t));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "ffprobe returned invalid media JSON");
  EXPECT_EQ(out.error().causes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeInvalidReport,
                         ::testing::Values(InvalidReportCase{"PrintsNothing", "ffprobe-silent"},
                                           InvalidReportCase{"DuplicateKeys", "ffprobe-duplicate-keys"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful run yields the parsed report even though the fake also wrote to stderr.
TEST(Probe, SuccessfulRunDiscardsStderr) {
  TempDir t;
  auto out = probe(fake_engine("ffprobe-echo-args"), some_file(t));
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  EXPECT_EQ(out->format.format_name, "fake");
  ASSERT_EQ(out->streams.size(), 1u);
}

// The real ffprobe's own message, prefixed with the path, is passed through along with exit status
// 1.
TEST(Probe, RealFfprobeRejectsNonMedia) {
  TempDir t;
  auto file = some_file(t);
  auto out = probe(real_engine(), file);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().full_text(),
            "ffprobe failed (exit status: 1): " + file.string() + ": Invalid data found when processing input");
}

// Names that ffprobe would otherwise take as a protocol, an option or a pipe.
TEST(Probe, AnyFileNameIsReadAsALocalFile) {
  // Each name is a copy of the WAV fixture and must be summarised as audio under exactly that
  // name, which shows the path reached ffprobe as a plain file.
  const auto& fx = test::probe_fixtures();
  TempDir t;
  for (std::string name : {"concat:a.mp4|b.mp4", "http:x.mp4", "pipe:1", "-i", "-", "file:x.mp4", "a%d.mp4",
                           "sp ace\nline.mp4"}) {
    SCOPED_TRACE(name);
    auto p = t / name;
    fs::copy_file(fx.wav, p);
    auto info = probe_media(real_engine(), p);
    ASSERT_TRUE(info.ok()) << info.error().full_text();
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->kind, MediaKind::Audio);
  }
  // Relative names too, resolved against the working directory.
  auto cwd = fs::current_path();
  // The working directory is restored before any assertion, so a failing check cannot leave the
  // process in the temporary folder.
  fs::current_path(t.path());
  auto info = probe_media(real_engine(), "pipe:1");
  fs::current_path(cwd);
  ASSERT_TRUE(info.ok()) << info.error().full_text();
  EXPECT_EQ(info->name, "pipe:1");
}

}  // namespace
}  // namespace tovalin::engine
