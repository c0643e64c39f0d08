/*
 * Formats the progress line as a pure function of a ProgressView and a column count, and draws it
 * through ProgressBar. ProgressBar keeps the start and last-draw times and throttles redraws. Each
 * update computes the elapsed time, renders the line for the terminal width and overwrites the
 * previous line in place; clear and the destructor erase it again.
 */
#include "cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "cli/units.hpp"

namespace tovalin::cli {

std::string render_progress(const ProgressView& view, int width) {
  // Written as !(x > 0) so that a NaN duration also takes this branch.
  if (!(view.media_seconds > 0) || !std::isfinite(view.media_seconds)) {
    // Nothing to measure against: no percentage, rate or time left.
    std::string line = "working  " + format_clock(view.elapsed_seconds);
    if (view.fraction >= 1) line = "done  " + format_clock(view.elapsed_seconds) + " total";
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(std::max(width, 0)));
    return line;
  }
  double f = std::isfinite(view.fraction) ? std::clamp(view.fraction, 0.0, 1.0) : 0.0;
  // The value is floored, so 0.999 shows 99% and only a finished run shows 100%.
  std::string percent = fmt::format("{:3d}%", static_cast<int>(std::floor(f * 100)));

  // Rate and time left need some progress and a second of history; the very
  // first figures of a run would only jump around.
  std::string rate = "    ";
  std::string left = "--:-- left";
  if (f >= 0.01 && view.elapsed_seconds >= 1) {
    // For example, a fraction of 0.25 of 400 media seconds after 20 s gives a speed of 0.25*400/20
    // = 5, shown as 5.0x, and a remaining time of 20*0.75/0.25 = 60 s.
    double speed = f * view.media_seconds / view.elapsed_seconds;
    // From 9.95 up, one decimal would round to 10.0 or more, so whole numbers keep the field
    // short.
    rate = speed >= 9.95 ? fmt::format("{:.0f}x", speed) : fmt::format("{:.1f}x", speed);
    double remaining = view.elapsed_seconds * (1 - f) / f;
    left = format_clock(remaining) + " left";
  }
  if (f >= 1) left = format_clock(view.elapsed_seconds) + " total";

  std::string tail = fmt::format(" {:>5}  {}", rate, left);
  // "100% [" + bar + "]" + tail
  int bar_width = width - static_cast<int>(percent.size()) - 3 - static_cast<int>(tail.size());
  if (bar_width < 10) {
    std::string compact = percent + tail;
    if (static_cast<int>(compact.size()) > width) compact = percent;
    return compact;
  }
  bar_width = std::min(bar_width, 50);
  int filled = static_cast<int>(std::floor(f * bar_width));
  std::string bar(static_cast<std::size_t>(filled), '=');
  if (filled < bar_width) {
    bar.push_back('>');
    bar.append(static_cast<std::size_t>(bar_width - filled - 1), ' ');
  }
  return fmt::format("{} [{}]{}", percent, bar, tail);
}

bool is_terminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

int terminal_width(std::FILE* f) {
  winsize ws{};
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

ProgressBar::ProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled), start_(0) { start_ = now(); }

ProgressBar::~ProgressBar() { clear(); }

double ProgressBar::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ProgressBar::restart_clock() { start_ = now(); }

void ProgressBar::update(double fraction, bool force) {
  if (!enabled_) return;
  fraction_ = fraction;
  double t = now();
  // last_draw_ starts at -1, so the first update always draws.
  if (!force && last_draw_ >= 0 && t - last_draw_ < 0.1) return;
  last_draw_ = t;
  ProgressView view{fraction_, t - start_, media_seconds_};
  // Leave the last column free so the terminal never wraps the line.
  std::string line = render_progress(view, terminal_width(out_) - 1);
  std::fputs(("\r" + line + "\x1b[K").c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace tovalin::cli
