/*
 * Keeps one process-wide distributing sink that every target's spdlog logger writes into, so
 * adding or replacing standard output, the rotating file or test sinks reaches all loggers at
 * once. target_logger creates and registers a target's logger on first use under a mutex, with the
 * level from threshold_for. init_logging attaches the real sinks and replaces spdlog's default
 * logger, and log_line is the write path behind the inline helpers.
 */
#include "app/logging.hpp"

#include "app/log_format.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/details/registry.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tovalin::app {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

struct Sinks {
  // Loggers hold this sink rather than the real ones, so sinks can be swapped after loggers exist.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> stdout_sink;
  std::shared_ptr<spdlog::sinks::sink> file_sink;
  std::mutex mu;  // guards logger creation and the two members above
};

Sinks& sinks() {
  static Sinks* s = [] {
    auto* p = new Sinks;  // lives for the whole process: loggers may log during exit
    // The distributing sink passes everything; filtering is left to each logger's level.
    p->dist->set_level(spdlog::level::trace);
    return p;
  }();
  return *s;
}

// A sub-target is root, then "::", then at least one more character: with root "tovalin_engine",
// "tovalin_engine::x" matches but "tovalin_engine::" and "tovalin_engineX" do not.
bool is_target_or_sub(std::string_view target, std::string_view root) {
  if (target == root) return true;
  return target.size() > root.size() + 2 && target.substr(0, root.size()) == root &&
         target.substr(root.size(), 2) == "::";
}

}  // namespace

spdlog::level::level_enum threshold_for(std::string_view target) {
  if (is_target_or_sub(target, kAppTarget) || is_target_or_sub(target, kEngineTarget) ||
      target == kWebviewTarget) {
    return spdlog::level::info;
  }
  return spdlog::level::warn;
}

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  const std::string name(target);
  // A logger already registered under the name, by this code or elsewhere, is returned as it is,
  // keeping its own level.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, s.dist);
  logger->set_level(threshold_for(target));
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  // No target's threshold is below info, so every line that passes a logger is flushed at once.
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

void init_logging(const std::filesystem::path& log_dir) {
  auto& s = sinks();
  // Create the loggers of the known targets so that code using spdlog::get() finds them.
  for (auto t : {kAppTarget, kTaskTarget, kCleanupTarget, kEngineTarget, kWebviewTarget}) {
    (void)target_logger(t);
  }
  // The file error is logged only after the lock is released, because log_line reaches
  // target_logger, which takes the same non-recursive mutex.
  std::string failure;
  {
    std::lock_guard lock(s.mu);
    if (!s.stdout_sink) {
      s.stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
      s.stdout_sink->set_pattern(kPattern);
      s.dist->add_sink(s.stdout_sink);
    }
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
      std::filesystem::create_directories(log_dir);
      // The current file plus two rotated ones: the three newest files are kept.
      file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (log_dir / kLogFileName).string(), kLogFileMaxBytes, kLogFilesKept - 1);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // When the new file cannot be made, the previous file sink, if any, stays attached.
    if (file) {
      file->set_pattern(kPattern);
      if (s.file_sink) s.dist->remove_sink(s.file_sink);
      s.file_sink = file;
      s.dist->add_sink(file);
    }
  }
  // Lines logged without a target (spdlog's default logger) go to the same
  // places, from warn up like every other unknown target.
  {
    auto fallback = std::make_shared<spdlog::logger>("", s.dist);
    fallback->set_level(spdlog::level::warn);
    fallback->set_pattern(kPattern, spdlog::pattern_time_type::local);
    fallback->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(fallback);
  }
  if (!failure.empty()) {
    log_line(spdlog::level::warn, kAppTarget, "event=log_file_unavailable detail=" + debug_quoted(failure));
  }
}

void log_line(spdlog::level::level_enum level, std::string_view target, std::string_view text) {
  auto logger = target_logger(target);
  if (!logger->should_log(level)) return;
  logger->log(level, "{}", text);
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { sinks().dist->add_sink(std::move(sink)); }

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { sinks().dist->remove_sink(sink); }

}  // namespace tovalin::app
