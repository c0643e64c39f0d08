#pragma once
// Time since the process started, and the start-up marks of the window.
//
// The start is the kernel's: field 22 of /proc/self/stat is the moment the
// process was forked, in clock ticks (sysconf(_SC_CLK_TCK), 100 per second)
// since boot, on the same clock as CLOCK_BOOTTIME. "Now" is read from
// CLOCK_BOOTTIME, so the difference is the time since the process started,
// counting the loading of the program and its libraries; a tick's truncation
// makes it up to one tick (10 ms) too long, never too short.
//
// The page measures its own moments on the wall clock (performance.timeOrigin
// plus its offsets); the start is placed on the wall clock too, by reading
// both clocks at one moment, so the page's moments fall on the same scale.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::shell::startup {

// The start time field of a /proc/PID/stat text, in clock ticks since boot.
// The command name in parentheses may hold spaces and ")"; the fields are
// counted after its last ")".
std::optional<unsigned long long> stat_start_ticks(std::string_view stat);

// Where the process start lies on the two clocks, read once.
struct ProcessStart {
  double boottime_ms = 0;  // on CLOCK_BOOTTIME
  double epoch_ms = 0;     // on the wall clock (milliseconds since 1970)
};

// The start of this process, from /proc/self/stat; none when it cannot be read.
std::optional<ProcessStart> this_process_start();

// Milliseconds from the process start to now.
double ms_since(const ProcessStart& start);

// One moment of the start-up, in milliseconds from the process start.
struct Mark {
  std::string name;
  double ms = 0;
};

// The page's own moments, as the first-paint report carries them: wall-clock
// milliseconds of the page's time origin plus offsets from it. The marks
// come out in the order of the report's keys below, each only when present
// and finite.
//   "navigationStart"   0 (the time origin itself: the request for the page)
//   "responseEnd"       the page's HTML fully received
//   "scriptStart"       the interface's script began to run
//   "domContentLoaded"  DOMContentLoaded fired
//   "firstCommit"       the first render committed to the document
//   "frameStart"        the frame that draws it began (requestAnimationFrame)
//   "firstPaint"        the first frame with that render was drawn
std::vector<Mark> page_marks(const ProcessStart& start, const nlohmann::json& report);

// The log line of a mark: "event=startup_mark mark=NAME ms=12.3".
std::string mark_line(const Mark& mark);

// The log line of the first paint: "event=window_first_paint ms=412 locale=zh-CN".
std::string first_paint_line(double ms, std::string_view locale);

}  // namespace tovalin::shell::startup
