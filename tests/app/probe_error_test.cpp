/*
 * Tests for ProbeError: how an engine Error maps to a code, a message, a suggestion and a detail,
 * its JSON form, probe_join_failed, the debug_quoted escaping, and probe_media_blocking against
 * the probe fixtures. LogCapture adds a sink to the app logger for the length of a test, so the
 * expected log line can be compared exactly. The classification cases show that the search covers
 * the whole error text including its causes, is case-sensitive, ranks a missing media stream above
 * a missing sidecar, and treats everything else as an unreadable input.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app/log_format.hpp"
#include "app/probe_error.hpp"
#include "engine/probe/discovery.hpp"
#include "tests/support/media.hpp"
#include "tests/support/probe_fixtures.hpp"

namespace tovalin::app {
namespace {

namespace fs = std::filesystem;

// Captures what the "tovalin_app_lib" logger writes while it lives.
class LogCapture {
 public:
  // stream_ is declared before sink_, so it already exists when the sink is made to write into it.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    // The pattern gives each line as "level logger message", such as "error tovalin_app_lib
    // event=…".
    sink_->set_pattern("%l %n %v");
    logger_for("tovalin_app_lib")->sinks().push_back(sink_);
  }
  // Only this sink is removed, so the logger's other sinks stay and nothing writes into the stream
  // once it is destroyed.
  ~LogCapture() {
    auto& sinks = logger_for("tovalin_app_lib")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Everything logged since this capture was created.
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// One classification row: name labels the test instance, error is the input, and the last three
// fields are the expected ProbeError fields.
struct CodeCase {
  const char* name;
  Error error;
  const char* code;
  const char* message;
  const char* suggestion;
};

class FromProbe : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FromProbe, ClassifiesByFullText) {
  const auto& c = GetParam();
  LogCapture log;
  // from_probe must log exactly one line, which the capture checks below.
  auto e = ProbeError::from_probe(c.error);
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(e.message, c.message);
  EXPECT_EQ(e.suggestion, c.suggestion);
  EXPECT_EQ(e.detail, c.error.full_text());
  // The detail is escaped with debug_quoted, so multi-line or quoted error text still gives a
  // single log line.
  EXPECT_EQ(log.text(), std::string("error tovalin_app_lib event=media_probe_failed code=") + c.code +
                            " detail=" + debug_quoted(c.error.full_text()) + "\n");
}

// Expected user-facing texts, compared exactly, for the three codes tested here.
const char* kUnsupported = "文件里没有可用的视频或音频";
const char* kUnsupportedHint = "请选择受支持的媒体文件。";
const char* kEngine = "媒体引擎不可用";
const char* kEngineHint = "请重新安装 Tovalin，或联系开发者检查 FFmpeg 文件。";
const char* kUnreadable = "无法读取这个文件";
const char* kUnreadableHint = "请确认文件存在、未损坏，并且当前用户有读取权限。";

// PhraseInCause finds the phrase in a cause; UnsupportedWinsOverSidecar has both phrases and the
// unsupported code wins; CaseSensitive capitalises the phrase and so falls through to
// INPUT_UNREADABLE. The last lambda turns each row's name into the instance name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromProbe,
    ::testing::Values(
        CodeCase{"NoUsableStream", Error("input has no usable video or audio stream"), "UNSUPPORTED_MEDIA",
                 kUnsupported, kUnsupportedHint},
        CodeCase{"MissingSidecar", Error("sidecar does not exist: /x/ffprobe"), "ENGINE_UNAVAILABLE", kEngine,
                 kEngineHint},
        CodeCase{"PhraseInCause", Error("outer", Error("sidecar does not exist: /y")), "ENGINE_UNAVAILABLE", kEngine,
                 kEngineHint},
        CodeCase{"UnsupportedWinsOverSidecar",
                 Error("sidecar does not exist: a", Error("no usable video or audio stream")), "UNSUPPORTED_MEDIA",
                 kUnsupported, kUnsupportedHint},
        CodeCase{"CaseSensitive", Error("Sidecar Does Not Exist"), "INPUT_UNREADABLE", kUnreadable,
                 kUnreadableHint},
        CodeCase{"MissingInput", Error("input file does not exist: /m.mp4"), "INPUT_UNREADABLE", kUnreadable,
                 kUnreadableHint},
        CodeCase{"MultiLineDetail", Error("ffprobe failed (exit status: 1): a\n\"b\"\tc"), "INPUT_UNREADABLE",
                 kUnreadable, kUnreadableHint}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected text lists the keys as code, message, suggestion, detail, not in alphabetical
// order, so the order of to_json's output is part of what is checked.
TEST(ProbeErrorJson, FourStringsInOrder) {
  auto e = ProbeError::internal("join failed");
  EXPECT_EQ(e.to_json().dump(),
            R"({"code":"INTERNAL_ERROR","message":"读取文件时发生内部错误",)"
            R"("suggestion":"请重试；如果问题持续出现，请查看技术详情。","detail":"join failed"})");
}

// A failed join has its own event name and always maps to INTERNAL_ERROR; the detail is kept raw
// in the answer and quoted only in the log.
TEST(ProbeJoinFailed, LogsAndAnswersInternalError) {
  LogCapture log;
  auto e = probe_join_failed("pool \"gone\"");
  EXPECT_EQ(e.code, "INTERNAL_ERROR");
  EXPECT_EQ(e.detail, "pool \"gone\"");
  EXPECT_EQ(log.text(), "error tovalin_app_lib event=media_probe_join_failed detail=\"pool \\\"gone\\\"\"\n");
}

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
  // answer.ok tells success; value carries the media info or the error object.
  auto answer = probe_media_blocking(test::resource_dir(), fx.mp4);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["name"], "clip.mp4");
  EXPECT_EQ(answer.value["kind"], "video");
  // The first key of the info object is "name", so key order is checked here too.
  EXPECT_EQ(answer.value.begin().key(), "name");
}

// The directory case passes no resource folder, yet the answer is still about the input rather
// than the engine.
TEST(ProbeMediaBlocking, AnswersProbeErrors) {
  const auto& fx = test::probe_fixtures();
  test::TempDir t;
  struct Case {
    fs::path path;
    std::optional<fs::path> resource_dir;
    const char* code;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{
           {fx.subtitles, test::resource_dir(), "UNSUPPORTED_MEDIA", "input has no usable video or audio stream"},
           {t / "missing.mp4", test::resource_dir(), "INPUT_UNREADABLE",
            "input file does not exist: " + (t / "missing.mp4").string()},
           {t.path(), std::nullopt, "INPUT_UNREADABLE", "input file does not exist: " + t.path().string()},
       }) {
    auto answer = probe_media_blocking(c.resource_dir, c.path);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], c.code);
    EXPECT_EQ(answer.value["detail"], c.detail);
  }
}

TEST(ProbeMediaBlocking, MissingProgramsAreEngineUnavailable) {
  // Every candidate lacks the programs: the error of discovery itself.
  test::TempDir t;
  // Both candidate folders are absent, so discovery fails for each of them.
  auto engine = engine::discover_from_candidates({t / "a", t / "b"});
  ASSERT_FALSE(engine.ok());
  auto e = ProbeError::from_probe(std::move(engine).error());
  EXPECT_EQ(e.code, "ENGINE_UNAVAILABLE");
  EXPECT_EQ(e.suggestion, kEngineHint);
  // The detail names the last candidate's ffmpeg, so the error reported is the one from the final
  // candidate tried.
  EXPECT_EQ(e.detail, "sidecar does not exist: " + (t / "b" / "ffmpeg").string());
}

}  // namespace
}  // namespace tovalin::app
