/*
 * Checks how engine and system errors become app::AppError records: the code string, the Chinese
 * message and suggestion, the detail (the error's full text), and the single log line each
 * conversion writes. Each RecordCase pairs an input Error with its expected record and feeds one
 * of two parameterized suites: from_error for operations and from_probe for probing. Other tests
 * cover records that carry merge comparison details, the fixed code table of request rejections,
 * which log targets and levels pass, and log file rotation. Each test opens a LogCapture before
 * converting, so it catches the line that the conversion logs.
 */
#include <cerrno>

#include "app/app_error.hpp"
#include "app/merge_texts.hpp"
#include "engine/operations/merge_compat.hpp"
#include "harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {
namespace {

// Expected suggestion wherever a case falls back to PROCESSING_FAILED; kCheckDisk below is the one
// shared by every OUTPUT_FAILED case.
constexpr const char* kRetry = "请重试；如果问题持续出现，请查看技术详情。";
constexpr const char* kCheckDisk = "请检查输出目录权限和可用磁盘空间。";

// One conversion case: the input error and the three texts the record must carry; name only labels
// the instantiated test.
struct RecordCase {
  const char* name;
  Error error;
  std::string code;
  std::string message;
  std::string suggestion;
};

// Found by GoogleTest through argument-dependent lookup; printing just the name keeps failure
// output short instead of dumping the whole Error.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Engine and system failures as the service reports them: the code decides,
// FFmpeg's own messages only where no code does.
const RecordCase kFromErrorCases[] = {
    {"CancelledInContext", Error(ErrorCode::Cancelled, "task cancelled").context("segmenting failed"), "CANCELLED",
     "已取消处理", "你可以直接创建下一个任务。"},
    {"EngineMissing", Error(ErrorCode::EngineUnavailable, "sidecar does not exist: /x/ffmpeg"),
     "ENGINE_UNAVAILABLE", "媒体引擎不可用", "请重新安装 Tovalin，或检查 FFmpeg 文件。"},
    {"MissingInput", Error(ErrorCode::InputUnreadable, "input file does not exist: /m.mp4"), "INPUT_UNREADABLE",
     "无法读取这个文件", "请确认文件存在、未损坏，并且当前用户有读取权限。"},
    {"NoStreams", Error(ErrorCode::InputInvalid, "input has no usable video or audio stream"), "UNSUPPORTED_MEDIA",
     "文件里没有可用的视频或音频", "请选择受支持的媒体文件。"},
    {"Truncated", Error(ErrorCode::InputTruncated, "input is much shorter than its header claims"),
     "INPUT_TRUNCATED", "这个文件似乎不完整", "文件可能没有下载或复制完，请使用完整的文件后重试。"},
    {"SegmentDuration", Error(ErrorCode::InvalidOptions, "segment duration must be greater than zero"),
     "INVALID_OPTIONS", "拆分参数无效", "请检查输入参数。"},
    {"FastTiming",
     Error(ErrorCode::ValidationFailed, "split segment too long")
         .context("keyframes cannot satisfy the requested split; use compatible mode")
         .with_code(ErrorCode::FastSplitTiming),
     "FAST_SPLIT_TIMING_UNSUPPORTED", "快速模式无法按设定时长拆分这个视频", "请改用兼容模式后重试。"},
    {"PublishFailed",
     Error::from_errno(EACCES).context("cannot publish /a/.tovalin-1.tmp as /a/x_parts").with_code(ErrorCode::OutputFailed),
     "OUTPUT_FAILED", "无法生成输出文件", kCheckDisk},
    {"OsErrorNoSpace", Error::from_errno(ENOSPC).context("cannot write concat manifest"), "OUTPUT_FAILED",
     "无法生成输出文件", kCheckDisk},
    {"OsErrorReadOnly", Error::from_errno(EROFS), "OUTPUT_FAILED", "无法生成输出文件", kCheckDisk},
    {"SizeNotReached", Error(ErrorCode::OutputSizeExceeded, "size split did not converge after 4 attempts"),
     "OUTPUT_SIZE_EXCEEDED", "无法让每个分段都小于大小上限", "请提高大小上限，或改用兼容模式后重试。"},
    {"CountMismatch", Error(ErrorCode::ValidationFailed, "split output-count mismatch: expected=3 actual=2"),
     "VALIDATION_FAILED", "生成的文件未通过检查：时长、分段数量或切点与设定不符", "请改用兼容模式后重试。"},
    {"MergeRefused", Error(ErrorCode::MergeIncompatible, "input 2 differs in codec"), "MERGE_INCOMPATIBLE",
     "有文件的编码、分辨率、帧率或音频格式与第一个文件不同", "快速模式只能直接合并格式相同的文件，请改用兼容模式。"},
    // With the comparison as details, the message names the input and each
    // difference with both values.
    {"MergeRefusedWithDetails",
     engine::merge_incompatible_error({2, "b.mp4",
                                       {{"width_height", "1280x720", "1920x1080", "video", 1},
                                        {"channel_layout", "5.1(side)", "stereo", "audio", 2},
                                        {"stream_layout", "cover, video, audio", "video, audio", "", 1}}}),
     "MERGE_INCOMPATIBLE",
     "第 2 个文件“b.mp4”无法用快速模式接在第一个文件之后：分辨率 1280×720，第一个文件为 1920×1080；"
     "音轨 2 声道布局为 5.1(side)，第一个文件为 stereo；流的组成为 封面、视频、音频，第一个文件为 视频、音频",
     "快速模式只能直接合并格式相同的文件，请改用兼容模式。"},
    // A path with "output" in it changes nothing.
    {"PathWithOutput",
     Error(ErrorCode::ProcessFailed, "ffmpeg failed (exit status: 1): /home/u/output/clip.mp4: Invalid data found"),
     "PROCESSING_FAILED", "处理这个文件时失败", kRetry},
    {"UnclassifiedPathWithOutput", Error("cannot read /srv/outputs/list"), "PROCESSING_FAILED", "处理这个文件时失败",
     kRetry},
    // FFmpeg's own messages about its output decide where no code does.
    {"FfmpegDiskFull",
     Error(ErrorCode::ProcessFailed, "ffmpeg failed (exit status: 1): av_interleaved_write_frame(): No space left on device"),
     "OUTPUT_FAILED", "无法生成输出文件", kCheckDisk},
    {"UnclassifiedFfmpegText", Error("Error opening output /x/segment-000.mp4: Permission denied"), "OUTPUT_FAILED",
     "无法生成输出文件", kCheckDisk},
    {"OutputWithCapitalO", Error(ErrorCode::ProcessFailed, "ffmpeg failed (exit status: 1): Output #0, mp4"),
     "PROCESSING_FAILED", "处理这个文件时失败", kRetry},
    // Words alone do not make a code: an uncoded "task cancelled" is a failure.
    {"CancelTextWithoutCode", Error("task cancelled"), "PROCESSING_FAILED", "处理这个文件时失败", kRetry},
};

// The detail must equal full_text() of the input whatever code it maps to, so the technical text,
// context chain included, reaches the record unchanged.
void expect_record(const app::AppError& e, const RecordCase& c) {
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(e.message, c.message);
  EXPECT_EQ(e.suggestion, c.suggestion);
  EXPECT_EQ(e.detail, c.error.full_text());
}

// An empty fixture: each instance differs only in its RecordCase parameter.
class FromError : public ::testing::TestWithParam<RecordCase> {};

TEST_P(FromError, MapsCodeToRecordAndLogs) {
  const auto& c = GetParam();
  // Created before the conversion so the line from_error writes is collected; the sink is detached
  // when the capture leaves scope.
  LogCapture logs;
  expect_record(app::AppError::from_error(c.error), c);
  const auto lines = logs.lines();
  // Each conversion logs exactly one line, never none or two.
  ASSERT_EQ(lines.size(), 1u);
  // Cancellation is logged as a warning with event operation_cancelled and no code; every other
  // outcome is an error line with operation_failed and the mapped code.
  if (c.code == "CANCELLED") {
    EXPECT_EQ(lines[0], "warn tovalin_app_lib::task_manager event=operation_cancelled detail=\"" +
                            c.error.full_text() + "\"");
  } else {
    EXPECT_EQ(lines[0], "error tovalin_app_lib::task_manager event=operation_failed code=" + c.code +
                            " detail=\"" + c.error.full_text() + "\"");
  }
}

// The refusal's structured fields travel in the record beside the four
// texts; the English text comes from the same catalogue entries.
TEST(MergeIncompatibleRecord, CarriesTheComparisonAsDetails) {
  LogCapture logs;
  // Input 3, "c 3.mp4", differs from the first file in frame rate and sample rate; the trailing
  // number of each difference does not appear in the serialized details checked below.
  const engine::MergeComparison c{3, "c 3.mp4", {{"frame_rate", "30000/1001", "30", "video", 1},
                                                 {"sample_rate", "44100", "48000", "audio", 1}}};
  const auto record = app::AppError::from_error(engine::merge_incompatible_error(c)).to_json();
  // dump() compares exact text, so the key order (input, name, differences; then parameter, value,
  // first, stream) is part of what the record must keep.
  EXPECT_EQ(record["details"].dump(),
            R"({"input":3,"name":"c 3.mp4","differences":[{"parameter":"frame_rate","value":"30000/1001",)"
            R"("first":"30","stream":"video"},{"parameter":"sample_rate","value":"44100","first":"48000",)"
            R"("stream":"audio"}]})");
  // The English catalogue text is filled from the same details, e.g. frame_rate 30000/1001 against
  // 30 renders as "30000/1001 fps, the first file has 30 fps".
  EXPECT_EQ(app::fill_error_message("MERGE_INCOMPATIBLE", record["details"], app::messages::Language::English),
            "File 3 (c 3.mp4) cannot follow the first file in Fast mode: 30000/1001 fps, the first file has 30 fps; "
            "Audio at 44100 Hz, the first file at 48000 Hz");
  // Records without details keep exactly the four keys.
  const auto plain = app::errors::task_busy().to_json();
  // A record without details omits the key entirely rather than sending null, leaving code,
  // message, suggestion and detail.
  EXPECT_FALSE(plain.contains("details"));
  EXPECT_EQ(plain.size(), 4u);
  // A planning refusal is a rejected request, with the same fields.
  const auto refused = app::errors::merge_incompatible(engine::to_json(c), "technical text");
  EXPECT_EQ(refused.details, engine::to_json(c));
  EXPECT_EQ(refused.detail, "technical text");
  EXPECT_TRUE(refused.message.starts_with("第 3 个文件“c 3.mp4”"));
  // Rejected requests log at warning level with event request_rejected, unlike failed operations.
  EXPECT_TRUE(logs.contains("warn tovalin_app_lib::task_manager event=request_rejected code=MERGE_INCOMPATIBLE"));
}

// Each instance is named after its case, so a failure shows e.g.
// Cases/FromError.MapsCodeToRecordAndLogs/FastTiming.
INSTANTIATE_TEST_SUITE_P(Cases, FromError, ::testing::ValuesIn(kFromErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe command uses the same records; what no code explains is an
// unreadable input there.
const RecordCase kFromProbeCases[] = {
    {"NoStreams", Error(ErrorCode::InputInvalid, "input has no usable video or audio stream"), "UNSUPPORTED_MEDIA",
     "文件里没有可用的视频或音频", "请选择受支持的媒体文件。"},
    {"EngineMissing", Error(ErrorCode::EngineUnavailable, "sidecar does not exist: /x/ffprobe"),
     "ENGINE_UNAVAILABLE", "媒体引擎不可用", "请重新安装 Tovalin，或检查 FFmpeg 文件。"},
    {"MissingInput", Error(ErrorCode::InputUnreadable, "input file does not exist: /m.mp4"), "INPUT_UNREADABLE",
     "无法读取这个文件", "请确认文件存在、未损坏，并且当前用户有读取权限。"},
    {"Unexplained", Error("ffprobe returned invalid media JSON", Error("syntax error")), "INPUT_UNREADABLE",
     "无法读取这个文件", "请确认文件存在、未损坏，并且当前用户有读取权限。"},
    {"Truncated", Error(ErrorCode::InputTruncated, "input is much shorter than its header claims"),
     "INPUT_TRUNCATED", "这个文件似乎不完整", "文件可能没有下载或复制完，请使用完整的文件后重试。"},
};

class FromProbe : public ::testing::TestWithParam<RecordCase> {};

// Probe conversions log under the bare tovalin_app_lib target with event media_probe_failed; an
// uncoded error here maps to INPUT_UNREADABLE, where from_error gives PROCESSING_FAILED.
TEST_P(FromProbe, MapsCodeToRecordAndLogs) {
  const auto& c = GetParam();
  LogCapture logs;
  expect_record(app::AppError::from_probe(c.error), c);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"error tovalin_app_lib event=media_probe_failed code=" + c.code +
                                                   " detail=\"" + c.error.full_text() + "\""});
}

INSTANTIATE_TEST_SUITE_P(Cases, FromProbe, ::testing::ValuesIn(kFromProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed probe job becomes INTERNAL_ERROR with variant "probe" and logs media_probe_join_failed
// without a code; quotes in the detail are escaped both in the JSON and in the log line.
TEST(AppErrorTest, ProbeJobFailureIsAnInternalError) {
  LogCapture logs;
  const auto e = app::AppError::probe_job_failed("pool \"gone\"");
  EXPECT_EQ(e.to_json().dump(),
            R"({"code":"INTERNAL_ERROR","message":"读取文件时发生内部错误",)"
            R"("suggestion":"请重试；如果问题持续出现，请查看技术详情。","detail":"pool \"gone\"","variant":"probe"})");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              R"(error tovalin_app_lib event=media_probe_join_failed detail="pool \"gone\"")"});
}

TEST(AppErrorTest, MultiLineDetailStaysOnOneLogLine) {
  LogCapture logs;
  const auto e = app::AppError::from_error(Error(ErrorCode::ProcessFailed, "ffmpeg failed (exit status: 1): a \"b\"\nc\\d"));
  EXPECT_EQ(e.detail, "ffmpeg failed (exit status: 1): a \"b\"\nc\\d");
  EXPECT_EQ(logs.lines().at(0), R"(error tovalin_app_lib::task_manager event=operation_failed code=PROCESSING_FAILED detail="ffmpeg failed (exit status: 1): a \"b\"\nc\\d")");
}

// Each builder yields a fixed record with an empty detail; plan_source_changed shares PLAN_EXPIRED
// and its message but carries variant sourceChanged and its own suggestion.
TEST(AppErrorTest, CodeTableTexts) {
  LogCapture logs;
  namespace E = app::errors;
  struct Case {
    app::AppError e;
    const char* json;
  };
  const Case cases[] = {
      {E::output_directory_missing(), R"({"code":"OUTPUT_DIRECTORY_MISSING","message":"输出目录不存在","suggestion":"请确认任务已经完成，并且输出文件没有被移动。","detail":""})"},
      {E::task_busy(), R"({"code":"TASK_BUSY","message":"已有任务正在处理","suggestion":"请等待当前任务完成或先取消它。","detail":""})"},
      {E::plan_expired(), R"({"code":"PLAN_EXPIRED","message":"任务规划已失效","suggestion":"请重新规划后再开始处理。","detail":""})"},
      {E::plan_source_changed(), R"({"code":"PLAN_EXPIRED","message":"任务规划已失效","suggestion":"源文件在静音分析后发生了变化，请重新开始拆分。","detail":"","variant":"sourceChanged"})"},
      {E::invalid_processing_mode(), R"({"code":"INVALID_PROCESSING_MODE","message":"处理模式无效","suggestion":"请选择快速模式或兼容模式。","detail":""})"},
      {E::merge_requires_two_files(), R"({"code":"MERGE_REQUIRES_TWO_FILES","message":"至少需要两个文件","suggestion":"请继续添加要合并的媒体文件。","detail":""})"},
      {E::mixed_media_types(), R"({"code":"MIXED_MEDIA_TYPES","message":"不能混合合并视频和音频","suggestion":"请只选择视频文件，或只选择音频文件。","detail":""})"},
      {E::split_size_too_small(), R"({"code":"SPLIT_SIZE_TOO_SMALL","message":"文件大小上限太小","suggestion":"请使用至少 64 KiB 的上限。","detail":""})"},
      {E::source_below_size_limit(), R"({"code":"SOURCE_BELOW_SIZE_LIMIT","message":"原文件已经小于设置的大小上限","suggestion":"可以直接使用原文件，无需拆分。","detail":""})"},
      {E::invalid_split_duration(), R"({"code":"INVALID_SPLIT_DURATION","message":"每段时长必须大于 0","suggestion":"请输入一个有效的秒数。","detail":""})"},
      {E::split_duration_too_long(), R"({"code":"SPLIT_DURATION_TOO_LONG","message":"每段时长必须小于原文件时长","suggestion":"如果文件不需要拆分，可以直接使用原文件。","detail":""})"},
      {E::no_silence_found(), R"({"code":"NO_SILENCE_FOUND","message":"没有检测到符合条件的静音区间","suggestion":"请提高静音阈值、缩短最短静音时长，或改用固定时长、最大文件大小切分。","detail":""})"},
      {E::silence_fast_video_unsupported(), R"({"code":"SILENCE_FAST_VIDEO_UNSUPPORTED","message":"视频静音切分需要兼容模式","suggestion":"兼容模式会在静音位置生成关键帧，确保切点不会偏移到有声内容。","detail":""})"},
      {E::not_a_directory(), R"({"code":"NOT_A_DIRECTORY","message":"这不是一个文件夹","suggestion":"请选择包含媒体文件的文件夹。","detail":""})"},
  };
  // Expected key order is code, message, suggestion, detail, then variant only where one is set.
  for (const auto& c : cases) EXPECT_EQ(c.e.to_json().dump(), c.json);
  const auto lines = logs.lines();
  // Every builder logs once as it is built, and all are built before the lines are read, so line i
  // belongs to case i.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "warn tovalin_app_lib::task_manager event=request_rejected code=" + cases[i].e.code);
  }
}

// Info passes for tovalin_app_lib, its ::-separated children, tovalin_engine and webview;
// tovalin_app_libx shows the match is not a bare prefix. Warnings pass for any target, and debug
// is dropped even for webview.
TEST(LoggingTest, TargetLevels) {
  LogCapture logs;
  app::log_info("tovalin_app_lib", "a");
  app::log_info("tovalin_app_lib::task_manager", "b");
  app::log_info("tovalin_engine", "c");
  app::log_info("webview", "d");
  app::log_info("tovalin_app_libx", "hidden");
  app::log_info("other", "hidden");
  app::log_warn("other", "e");
  app::log_line(spdlog::level::debug, "webview", "hidden");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"info tovalin_app_lib a", "info tovalin_app_lib::task_manager b",
                                                    "info tovalin_engine c", "info webview d", "warn other e"}));
}

// About 4.4 MB of lines must rotate: every file stays within 1 MiB plus 4096 bytes of tolerance,
// and only the current file and two older ones remain.
TEST(LoggingTest, FileInTheLogFolderKeepsThreeFiles) {
  TempDir tmp;
  app::init_logging(tmp / "logs");
  const std::string big(2000, 'x');
  for (int i = 0; i < 2200; ++i) app::log_info("tovalin_app_lib", big);  // about 4.4 MB
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "logs")) {
    names.push_back(e.path().filename().string());
    EXPECT_LE(std::filesystem::file_size(e.path()), 1024u * 1024u + 4096u);
  }
  // directory_iterator gives no set order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tovalin.1.log", "tovalin.2.log", "tovalin.log"}));
}

}  // namespace
}  // namespace tovalin::test
