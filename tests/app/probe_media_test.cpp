/*
 * Tests for the probe-media entry points: debug_quoted escaping, probe_media_blocking answering
 * media info or an error object for the fixtures, and AppError::from_probe turning a failed engine
 * discovery into an engine-unavailable answer. Each answer carries an ok flag and a JSON value,
 * and the tests check codes, details and key order.
 */
#include <gtest/gtest.h>

#include "app/log_format.hpp"
#include "app/app_error.hpp"
#include "app/probe_media.hpp"
#include "engine/probe/discovery.hpp"
#include "tests/support/media.hpp"
#include "tests/support/probe_fixtures.hpp"

namespace tovalin::app {
namespace {

namespace fs = std::filesystem;

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

class DebugQuoted : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuoted, EscapesLikeADebugString) { EXPECT_EQ(debug_quoted(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugQuoted,
    ::testing::Values(QuoteCase{"Plain", "abc", "\"abc\""}, QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"LineBreaksAndTab", "1\n2\r3\t4", "\"1\\n2\\r3\\t4\""},
                      QuoteCase{"Nul", std::string("a\0b", 3), "\"a\\0b\""},
                      QuoteCase{"OtherControls", "\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
                      QuoteCase{"SingleQuoteKept", "it's", "\"it's\""},
                      QuoteCase{"UnicodeKept", "媒体 é", "\"媒体 é\""},
                      QuoteCase{"InvalidUtf8Replaced", "a\xFFz", "\"a\xEF\xBF\xBDz\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeMediaBlocking, AnswersMediaInfo) {
  const auto& fx = test::probe_fixtures();
  // The fixture clip needs the engine programs from the test resource folder.
  auto answer = probe_media_blocking(test::resource_dir(), fx.mp4);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["name"], "clip.mp4");
  EXPECT_EQ(answer.value["kind"], "video");
  // "name" must be the first key of the info object.
  EXPECT_EQ(answer.value.begin().key(), "name");
}

TEST(ProbeMediaBlocking, AnswersProbeErrors) {
  const auto& fx = test::probe_fixtures();
  test::TempDir t;
  struct Case {
    fs::path path;
    std::optional<fs::path> resource_dir;
    const char* code;
    std::string detail;
  };
  // A subtitle-only file has no media stream; a missing file and a folder given as input both
  // count as unreadable, the folder even with no resource folder passed.
  for (const auto& c : std::vector<Case>{
           {fx.subtitles, test::resource_dir(), "UNSUPPORTED_MEDIA", "input has no usable video or audio stream"},
           {t / "missing.mp4", test::resource_dir(), "INPUT_UNREADABLE",
            "input file does not exist: " + (t / "missing.mp4").string()},
           {t.path(), std::nullopt, "INPUT_UNREADABLE", "input file does not exist: " + t.path().string()},
       }) {
    // Each failure answers an object whose code and detail are checked against the row.
    auto answer = probe_media_blocking(c.resource_dir, c.path);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], c.code);
    EXPECT_EQ(answer.value["detail"], c.detail);
  }
}

TEST(ProbeMediaBlocking, MissingProgramsAreEngineUnavailable) {
  // Every candidate lacks the programs: the error of discovery itself.
  test::TempDir t;
  // Neither candidate folder exists, so discovery fails.
  auto engine = engine::discover_from_candidates({t / "a", t / "b"});
  ASSERT_FALSE(engine.ok());
  // The rvalue error is moved into the conversion.
  auto e = AppError::from_probe(std::move(engine).error());
  EXPECT_EQ(e.code, "ENGINE_UNAVAILABLE");
  EXPECT_EQ(e.suggestion, "请重新安装 Tovalin，或检查 FFmpeg 文件。");
  // The detail points at the ffmpeg path of the last candidate, b.
  EXPECT_EQ(e.detail, "sidecar does not exist: " + (t / "b" / "ffmpeg").string());
}

}  // namespace
}  // namespace tovalin::app
