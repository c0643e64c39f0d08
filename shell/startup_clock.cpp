/*
 * Reads when the kernel says this process started, places that moment on both the boot clock and
 * the wall clock, and measures start-up moments from it. this_process_start parses /proc/self/stat
 * through stat_start_ticks and turns clock ticks into milliseconds. The ProcessStart it returns is
 * what ms_since needs for moments measured in the shell, and what page_marks needs for the page's
 * wall-clock moments. mark_line and first_paint_line write the results as key=value log lines.
 */
#include "shell/startup_clock.hpp"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace tovalin::shell::startup {
namespace {

// Joins the two parts of the reading into milliseconds: 5 s and 250000000 ns give 5250.0.
double clock_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

std::optional<unsigned long long> stat_start_ticks(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ") " come field 3 (state) onwards; the start time is field 22.
  std::istringstream rest{std::string(stat.substr(close + 1))};
  std::string field;
  // Each pass reads one whitespace-separated field, so after the pass for field 22, field holds
  // the start time; a text with fewer fields returns none.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  // Allows digits only, so a sign or other text that stoull would accept is refused.
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    // A value too large for unsigned long long throws out_of_range, which is caught below.
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ProcessStart> this_process_start() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto ticks = stat_start_ticks(text);
  long hz = sysconf(_SC_CLK_TCK);
  if (!ticks || hz <= 0) return std::nullopt;
  const double boot_now = clock_ms(CLOCK_BOOTTIME);
  const double epoch_now = clock_ms(CLOCK_REALTIME);
  ProcessStart start;
  // Ticks to milliseconds: 1234 ticks at 100 per second give 12340 ms.
  start.boottime_ms = static_cast<double>(*ticks) * 1000.0 / static_cast<double>(hz);
  // Goes back from the wall clock by the time elapsed since the start: with boot_now 20000 and
  // boottime_ms 12340, epoch_ms is epoch_now minus 7660.
  start.epoch_ms = epoch_now - (boot_now - start.boottime_ms);
  return start;
}

double ms_since(const ProcessStart& start) { return clock_ms(CLOCK_BOOTTIME) - start.boottime_ms; }

std::vector<Mark> page_marks(const ProcessStart& start, const nlohmann::json& report) {
  std::vector<Mark> marks;
  if (!report.is_object()) return marks;
  auto origin = report.find("timeOrigin");
  if (origin == report.end() || !origin->is_number()) return marks;
  // The page's time origin in milliseconds after the process start: if timeOrigin is epoch_ms plus
  // 300 and firstPaint is 112, that mark comes out at 412.
  const double base = origin->get<double>() - start.epoch_ms;
  if (!std::isfinite(base)) return marks;
  // kKeys and kNames pair by index, so both must keep the same length and order.
  static constexpr const char* kKeys[] = {"navigationStart", "responseEnd", "scriptStart",
                                          "domContentLoaded", "firstCommit", "frameStart",
                                          "firstPaint"};
  static constexpr const char* kNames[] = {"page_navigation_start", "page_response_end", "page_script_start",
                                           "page_dom_content_loaded", "page_first_commit",
                                           "page_frame_start", "page_first_paint"};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    auto it = report.find(kKeys[i]);
    if (it == report.end() || !it->is_number()) continue;
    const double offset = it->get<double>();
    // Only the offset is checked, so a mark may still come out negative if the page's origin lies
    // before the process start.
    if (!std::isfinite(offset) || offset < 0) continue;
    marks.push_back({kNames[i], base + offset});
  }
  return marks;
}

std::string mark_line(const Mark& mark) { return fmt::format("event=startup_mark mark={} ms={:.1f}", mark.name, mark.ms); }

std::string first_paint_line(double ms, std::string_view locale) {
  // The locale comes from the page: anything but a plain language tag is
  // written as "unknown", so the line keeps its form.
  bool tag = !locale.empty() && locale.size() <= 35 &&
             locale.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                 std::string_view::npos;
  // Rounds to a whole millisecond, for example 411.6 becomes 412.
  return fmt::format("event=window_first_paint ms={:.0f} locale={}", ms, tag ? locale : "unknown");
}

}  // namespace tovalin::shell::startup
