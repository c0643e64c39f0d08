#pragma once
// Application logging: one spdlog logger per target, all writing to the same
// sinks (standard output and a size-limited rotating file once init_logging
// has run). The back-end targets and the interface's "webview" lines are
// logged from info up, every other target from warn up.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>


namespace tovalin::app {

inline constexpr std::string_view kAppTarget = "tovalin_app_lib";
inline constexpr std::string_view kTaskTarget = "tovalin_app_lib::task_manager";
inline constexpr std::string_view kCleanupTarget = "tovalin_app_lib::process_cleanup";
inline constexpr std::string_view kEngineTarget = "tovalin_engine";
inline constexpr std::string_view kWebviewTarget = "webview";

inline constexpr size_t kLogFileMaxBytes = 1024 * 1024;
inline constexpr size_t kLogFilesKept = 3;
inline constexpr std::string_view kLogFileName = "tovalin.log";

// Adds standard output and the rotating log file in `log_dir` (created if
// missing) to every logger. Safe to call more than once; later calls only
// replace the file. If the file cannot be opened, lines still go to standard
// output and the reason is logged there.
void init_logging(const std::filesystem::path& log_dir);

// The level from which a target is logged: info for the application's own
// targets (and their "::" sub-targets) and "webview", warn otherwise.
spdlog::level::level_enum threshold_for(std::string_view target);

// The logger of a target, created on first use with the shared sinks and the
// target's level (logger_for in log_format.hpp is the same logger).
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

// Writes one line at a level for a target (the shell's log bridge uses it
// for "webview" lines).
void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view text);

inline void log_info(std::string_view target, std::string_view text) {
  log_line(spdlog::level::info, target, text);
}
inline void log_warn(std::string_view target, std::string_view text) {
  log_line(spdlog::level::warn, target, text);
}
inline void log_error(std::string_view target, std::string_view text) {
  log_line(spdlog::level::err, target, text);
}

// Extra sinks (tests use them to capture lines).
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace tovalin::app
