#include "app/app_error.hpp"

#include "app/log_format.hpp"
#include "app/logging.hpp"
#include "app/text.hpp"

namespace tovalin::app {
namespace {

struct Row {
  std::string_view phrase;  // searched in the error's full text; empty = fallback
  std::string_view code;
  std::string_view message;
  std::string_view suggestion;
};

// Classification of engine and system failures, tested in this order.
constexpr Row kClassified[] = {
    {"task cancelled", "CANCELLED", "已取消处理", "你可以直接创建下一个任务。"},
    {"sidecar does not exist", "ENGINE_UNAVAILABLE", "媒体引擎不可用", "请重新安装 Tovalin，或检查 FFmpeg 文件。"},
    {"FAST_SPLIT_TIMING_UNSUPPORTED", "FAST_SPLIT_TIMING_UNSUPPORTED", "快速模式无法按设定时长拆分这个视频",
     "请改用兼容模式后重试。"},
    {"segment duration", "INVALID_OPTIONS", "拆分参数无效", "请输入小于原文件时长的正数。"},
    {"output", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    {"cannot publish", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    // Failures of the output folder itself that carry no "output" in their text:
    // the staging folder cannot be made, or the disk is full or read-only.
    {"cannot create task temporary directory", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    {"No space left on device", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    {"Disk quota exceeded", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    {"Read-only file system", "OUTPUT_FAILED", "无法生成输出文件", "请检查输出目录权限和可用磁盘空间。"},
    {"", "PROCESSING_FAILED", "处理这个文件时失败", "请重试；如果问题持续出现，请查看技术详情。"},
};

}  // namespace

AppError AppError::invalid(std::string_view code, std::string_view message, std::string_view suggestion) {
  log_warn(kTaskTarget, "event=request_rejected code=" + std::string(code));
  return AppError{std::string(code), std::string(message), std::string(suggestion), ""};
}

AppError AppError::from_error(const Error& error) {
  std::string detail = utf8_lossy(error.full_text());
  const Row* row = &kClassified[std::size(kClassified) - 1];
  for (const auto& r : kClassified) {
    if (r.phrase.empty() || detail.find(r.phrase) != std::string::npos) {
      row = &r;
      break;
    }
  }
  if (row->code == "CANCELLED") {
    log_warn(kTaskTarget, "event=operation_cancelled detail=" + debug_quoted(detail));
  } else {
    log_error(kTaskTarget,
              "event=operation_failed code=" + std::string(row->code) + " detail=" + debug_quoted(detail));
  }
  return AppError{std::string(row->code), std::string(row->message), std::string(row->suggestion),
                  std::move(detail)};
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
