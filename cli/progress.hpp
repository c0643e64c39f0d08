#pragma once
// The progress line drawn on standard error while a task runs:
//    42% [==========>              ]  3.1x  0:12 left
// The rate is media time processed per second of wall time; the time left
// follows from the rate of the whole run so far.

#include <cstdio>
#include <string>

namespace tovalin::cli {

struct ProgressView {
  double fraction = 0;          // 0..1
  double elapsed_seconds = 0;   // wall time since the task started
  double media_seconds = 0;     // the plan's duration (0 when unknown)
};
// With an unknown duration there is no fraction to show: the line shows the
// time spent instead ("working  0:12").

// One line of at most `width` columns (no newline, no control characters).
std::string render_progress(const ProgressView& view, int width);

// Draws the line in place on a terminal: redraws at most every 100 ms unless
// forced, and clears it when done. Does nothing when disabled.
class ProgressBar {
 public:
  ProgressBar(std::FILE* out, bool enabled);
  ~ProgressBar();
  void update(double fraction, bool force = false);
  void set_media_seconds(double seconds) { media_seconds_ = seconds; }
  // Starts the clock of elapsed time again (when the task itself starts).
  void restart_clock();
  // Removes the line (before other text is written, and at the end).
  void clear();

 private:
  double now() const;
  std::FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  double start_;
  double last_draw_ = -1;
  double fraction_ = 0;
  double media_seconds_ = 0;
};

// True when the stream is a terminal.
bool is_terminal(std::FILE* f);
// Columns of the terminal behind the stream, or 80.
int terminal_width(std::FILE* f);

}  // namespace tovalin::cli
