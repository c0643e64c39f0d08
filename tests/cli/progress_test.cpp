// The progress line: percentage, bar, rate and time left, within the width.

#include <gtest/gtest.h>

#include "cli/progress.hpp"

using namespace tovalin::cli;

namespace {

TEST(RenderProgress, Lines) {
  struct Case {
    ProgressView view;
    int width;
    const char* line;
  };
  const Case cases[] = {
      // Nothing known yet: no rate, no time left.
      {{0, 0, 100}, 40, "  0% [>              ]        --:-- left"},
      // Within the first second, or below 1%, the figures would only jump around.
      {{0.3, 0.5, 100}, 40, " 30% [====>          ]        --:-- left"},
      {{0.005, 30, 100}, 40, "  0% [>              ]        --:-- left"},
      // 50% of 100 s media in 10 s: 5x, 10 s to go.
      {{0.5, 10, 100}, 40, " 50% [========>       ]  5.0x  0:10 left"},
      // A rate of 10x or more loses its decimal.
      {{0.25, 2, 100}, 40, " 25% [====>           ]   12x  0:06 left"},
      // Unknown media duration: no fraction to show, only the time spent
      // (never the "99%" that x / 0 would give).
      {{0.5, 10, 0}, 40, "working  0:10"},
      {{0.99, 75, 0}, 40, "working  1:15"},
      {{1, 42, 0}, 40, "done  0:42 total"},
      {{1, 42, 100}, 40, "100% [===============]  2.4x  0:42 total"},
      // Out-of-range fractions are clamped.
      {{1.7, 42, 100}, 40, "100% [===============]  2.4x  0:42 total"},
      {{-1, 1, 100}, 40, "  0% [>              ]        --:-- left"},
      // Too narrow for a bar: the numbers alone, then the percentage alone.
      {{0.5, 10, 100}, 24, " 50%  5.0x  0:10 left"},
      {{0.5, 10, 100}, 10, " 50%"},
  };
  for (const auto& c : cases) {
    std::string got = render_progress(c.view, c.width);
    EXPECT_EQ(got, c.line) << c.view.fraction << " " << c.width;
    EXPECT_LE(static_cast<int>(got.size()), c.width);
  }
}

TEST(RenderProgress, BarStopsGrowingOnWideTerminals) {
  std::string line = render_progress({0.5, 10, 100}, 300);
  EXPECT_LE(line.size(), 80u);
  EXPECT_NE(line.find("[=========================>"), std::string::npos);
}

}  // namespace
