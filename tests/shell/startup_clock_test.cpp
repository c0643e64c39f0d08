// The start-up clock: the process start read from /proc, the page's moments
// placed on the same scale, and the log lines.
#include "shell/startup_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovalin::shell::startup {
namespace {

using Json = nlohmann::json;

// Fields 3 to 21 of a stat line, then the start time (field 22) and two more.
std::string stat_line(const std::string& comm, const std::string& start) {
  std::string line = "4242 (" + comm + ") S";
  for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
  return line + " " + start + " 1000 2000\n";
}

TEST(StatStartTicks, IsField22CountedAfterTheCommandName) {
  struct Case {
    const char* name;
    std::string stat;
    std::optional<unsigned long long> ticks;
  };
  const Case cases[] = {
      {"plain", stat_line("tovalin", "987654"), 987654ull},
      {"name with spaces and parentheses", stat_line("a) b (c", "55"), 55ull},
      {"name that looks like fields", stat_line("1 2 3 4 5 6 7 8 9 10", "77"), 77ull},
      {"large", stat_line("t", "18446744073709551615"), 18446744073709551615ull},
      {"not a number", stat_line("t", "12x"), std::nullopt},
      {"out of range", stat_line("t", "18446744073709551616"), std::nullopt},
      {"cut short", "4242 (tovalin) S 1 2 3", std::nullopt},
      {"no name", "4242 tovalin S 1 2 3", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stat_start_ticks(c.stat), c.ticks) << c.name;
}

TEST(ThisProcessStart, IsReadable) {
  auto start = this_process_start();
  ASSERT_TRUE(start.has_value());
  EXPECT_GE(ms_since(*start), 0.0);
}

TEST(PageMarks, ArePlacedFromTheWallClockOfTheProcessStart) {
  ProcessStart start{5000.0, 1'700'000'000'000.0};
  // The page's time origin is 300 ms after the process start.
  Json report = {{"timeOrigin", 1'700'000'000'300.0}, {"locale", "zh-CN"},    {"firstPaint", 250.5},
                 {"scriptStart", 40.0},                {"firstCommit", 120.0}, {"responseEnd", 10.0},
                 {"domContentLoaded", -1},             {"frameStart", "soon"}};
  auto marks = page_marks(start, report);
  ASSERT_EQ(marks.size(), 4u);
  // In the order of the page's moments, whatever the order of the keys.
  EXPECT_EQ(marks[0].name, "page_response_end");
  EXPECT_DOUBLE_EQ(marks[0].ms, 310.0);
  EXPECT_EQ(marks[1].name, "page_script_start");
  EXPECT_EQ(marks[2].name, "page_first_commit");
  EXPECT_EQ(marks[3].name, "page_first_paint");
  EXPECT_DOUBLE_EQ(marks[3].ms, 550.5);
}

TEST(PageMarks, NeedATimeOrigin) {
  ProcessStart start{0, 1000.0};
  for (const Json& report : {Json(nullptr), Json::array(), Json{{"firstPaint", 5}},
                             Json{{"timeOrigin", "x"}, {"firstPaint", 5}},
                             Json{{"timeOrigin", std::numeric_limits<double>::infinity()}, {"firstPaint", 5}}}) {
    EXPECT_TRUE(page_marks(start, report).empty()) << report.dump();
  }
}

TEST(LogLines, HaveTheirFixedForm) {
  EXPECT_EQ(mark_line({"gtk_ready", 123.45}), "event=startup_mark mark=gtk_ready ms=123.5");
  EXPECT_EQ(first_paint_line(412.4, "zh-CN"), "event=window_first_paint ms=412 locale=zh-CN");
  EXPECT_EQ(first_paint_line(99.6, "en-US"), "event=window_first_paint ms=100 locale=en-US");
  // Whatever the page sends, the line keeps its form.
  for (const char* odd : {"", "zh CN", "en-US\nevent=forged", "\"x\"", "zh-CN-0123456789012345678901234567890"}) {
    EXPECT_EQ(first_paint_line(1, odd), "event=window_first_paint ms=1 locale=unknown") << odd;
  }
}

}  // namespace
}  // namespace tovalin::shell::startup
