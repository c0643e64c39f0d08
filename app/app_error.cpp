#include "app/app_error.hpp"

#include <cerrno>

#include "app/log_format.hpp"
#include "app/logging.hpp"
#include "app/text.hpp"

namespace tovalin::app {
namespace {

struct Record {
  std::string_view code;
  std::string_view message;
  std::string_view suggestion;
};

// The records an engine or system failure can become.
constexpr Record kCancelled{"CANCELLED", "已取消处理", "你可以直接创建下一个任务。"};
constexpr Record kEngineUnavailable{"ENGINE_UNAVAILABLE", "媒体引擎不可用", "请重新安装 Tovalin，或检查 FFmpeg 文件。"};
constexpr Record kInputUnreadable{"INPUT_UNREADABLE", "无法读取这个文件",
                                  "请确认文件存在、未损坏，并且当前用户有读取权限。"};
constexpr Record kUnsupportedMedia{"UNSUPPORTED_MEDIA", "文件里没有可用的视频或音频", "请选择受支持的媒体文件。"};
constexpr Record kInputTruncated{"INPUT_TRUNCATED", "这个文件似乎不完整",
                                 "文件可能没有下载或复制完，请使用完整的文件后重试。"};
constexpr Record kInvalidOptions{"INVALID_OPTIONS", "拆分参数无效", "请输入小于原文件时长的正数。"};
constexpr Record kFastSplitTiming{"FAST_SPLIT_TIMING_UNSUPPORTED", "快速模式无法按设定时长拆分这个视频",
                                  "请改用兼容模式后重试。"};
constexpr Record kOutputFailed{"OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"};
constexpr Record kOutputSizeExceeded{"OUTPUT_SIZE_EXCEEDED", "无法让每个分段都小于大小上限",
                                     "请提高大小上限，或改用兼容模式后重试。"};
constexpr Record kValidationFailed{"VALIDATION_FAILED", "生成的文件未通过检查：时长、分段数量或切点与设定不符",
                                   "请改用兼容模式后重试。"};
constexpr Record kMergeIncompatible{"MERGE_INCOMPATIBLE", "有文件的编码、分辨率、帧率或音频格式与第一个文件不同",
                                    "快速模式只能直接合并格式相同的文件，请改用兼容模式。"};
constexpr Record kProcessingFailed{"PROCESSING_FAILED", "处理这个文件时失败",
                                   "请重试；如果问题持续出现，请查看技术详情。"};
constexpr Record kProbeInternal{"INTERNAL_ERROR", "读取文件时发生内部错误",
                                "请重试；如果问题持续出现，请查看技术详情。"};

// FFmpeg's own messages about the output it writes. They decide only for
// errors that carry no code of their own or that are FFmpeg's failed run.
constexpr std::string_view kFfmpegOutputPhrases[] = {
    "No space left on device", "Disk quota exceeded", "Read-only file system",
    "Could not open output file", "Error opening output",
};

bool disk_refused(int os_error) { return os_error == ENOSPC || os_error == EDQUOT || os_error == EROFS; }

// `unexplained` is the record for a failure that neither its code nor
// FFmpeg's messages explain.
const Record& classify(const Error& error, std::string_view detail, const Record& unexplained) {
  switch (error.code()) {
    case ErrorCode::Cancelled: return kCancelled;
    case ErrorCode::EngineUnavailable: return kEngineUnavailable;
    case ErrorCode::InputUnreadable: return kInputUnreadable;
    case ErrorCode::InputInvalid: return kUnsupportedMedia;
    case ErrorCode::InputTruncated: return kInputTruncated;
    case ErrorCode::InvalidOptions: return kInvalidOptions;
    case ErrorCode::FastSplitTiming: return kFastSplitTiming;
    case ErrorCode::OutputFailed: return kOutputFailed;
    case ErrorCode::OutputSizeExceeded: return kOutputSizeExceeded;
    case ErrorCode::ValidationFailed: return kValidationFailed;
    case ErrorCode::MergeIncompatible: return kMergeIncompatible;
    case ErrorCode::ProcessFailed:
    case ErrorCode::Unclassified: break;
  }
  if (disk_refused(error.os_error())) return kOutputFailed;
  for (std::string_view phrase : kFfmpegOutputPhrases) {
    if (detail.find(phrase) != std::string_view::npos) return kOutputFailed;
  }
  return error.code() == ErrorCode::ProcessFailed ? kProcessingFailed : unexplained;
}

AppError record(const Record& r, std::string detail) {
  return AppError{std::string(r.code), std::string(r.message), std::string(r.suggestion), std::move(detail)};
}

}  // namespace

AppError AppError::invalid(std::string_view code, std::string_view message, std::string_view suggestion) {
  log_warn(kTaskTarget, "event=request_rejected code=" + std::string(code));
  return AppError{std::string(code), std::string(message), std::string(suggestion), ""};
}

AppError AppError::from_error(const Error& error) {
  std::string detail = utf8_lossy(error.full_text());
  const Record& row = classify(error, detail, kProcessingFailed);
  if (row.code == kCancelled.code) {
    log_warn(kTaskTarget, "event=operation_cancelled detail=" + debug_quoted(detail));
  } else {
    log_error(kTaskTarget,
              "event=operation_failed code=" + std::string(row.code) + " detail=" + debug_quoted(detail));
  }
  return record(row, std::move(detail));
}

AppError AppError::from_probe(const Error& error) {
  std::string detail = utf8_lossy(error.full_text());
  const Record& row = classify(error, detail, kInputUnreadable);
  log_error(kAppTarget, "event=media_probe_failed code=" + std::string(row.code) + " detail=" + debug_quoted(detail));
  return record(row, std::move(detail));
}

AppError AppError::probe_job_failed(std::string detail) {
  detail = utf8_lossy(detail);
  log_error(kAppTarget, "event=media_probe_join_failed detail=" + debug_quoted(detail));
  return record(kProbeInternal, std::move(detail));
}

nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  j["suggestion"] = suggestion;
  j["detail"] = detail;
  return j;
}

namespace errors {
AppError output_directory_missing() {
  return AppError::invalid("OUTPUT_DIRECTORY_MISSING", "输出目录不存在", "请确认任务已经完成，并且输出文件没有被移动。");
}
AppError task_busy() { return AppError::invalid("TASK_BUSY", "已有任务正在处理", "请等待当前任务完成或先取消它。"); }
AppError plan_expired() { return AppError::invalid("PLAN_EXPIRED", "任务规划已失效", "请重新规划后再开始处理。"); }
AppError plan_source_changed() {
  return AppError::invalid("PLAN_EXPIRED", "任务规划已失效", "源文件在静音分析后发生了变化，请重新开始拆分。");
}
AppError invalid_processing_mode() {
  return AppError::invalid("INVALID_PROCESSING_MODE", "处理模式无效", "请选择快速模式或兼容模式。");
}
AppError merge_requires_two_files() {
  return AppError::invalid("MERGE_REQUIRES_TWO_FILES", "至少需要两个文件", "请继续添加要合并的媒体文件。");
}
AppError mixed_media_types() {
  return AppError::invalid("MIXED_MEDIA_TYPES", "不能混合合并视频和音频", "请只选择视频文件，或只选择音频文件。");
}
AppError split_size_too_small() {
  return AppError::invalid("SPLIT_SIZE_TOO_SMALL", "文件大小上限太小", "请使用至少 64 KB 的上限。");
}
AppError source_below_size_limit() {
  return AppError::invalid("SOURCE_BELOW_SIZE_LIMIT", "原文件已经小于设置的大小上限", "可以直接使用原文件，无需拆分。");
}
AppError invalid_split_duration() {
  return AppError::invalid("INVALID_SPLIT_DURATION", "每段时长必须大于 0", "请输入一个有效的秒数。");
}
AppError split_duration_too_long() {
  return AppError::invalid("SPLIT_DURATION_TOO_LONG", "每段时长必须小于原文件时长",
                           "如果文件不需要拆分，可以直接使用原文件。");
}
AppError no_silence_found() {
  return AppError::invalid("NO_SILENCE_FOUND", "没有检测到符合条件的静音区间",
                           "请提高静音阈值、缩短最短静音时长，或改用固定时长、最大文件大小切分。");
}
AppError silence_fast_video_unsupported() {
  return AppError::invalid("SILENCE_FAST_VIDEO_UNSUPPORTED", "视频静音切分需要兼容模式",
                           "兼容模式会在静音位置生成关键帧，确保切点不会偏移到有声内容。");
}
AppError not_a_directory() {
  return AppError::invalid("NOT_A_DIRECTORY", "这不是一个文件夹", "请选择包含媒体文件的文件夹。");
}
}  // namespace errors

}  // namespace tovalin::app
