#include "engine/operations/pauses.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/kinds.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/size_split.hpp"

namespace tovalin::engine {

namespace {

// A key frame is handed to the segmenter a millisecond early: its time with
// six decimals may round past the frame's own timestamp, and the segmenter
// would then cut at the next key frame. No frame lies that close before it.
constexpr double kKeyframeLead = 0.001;
// Two pauses whose lengths differ by less than this are equally good.
constexpr double kSameLength = 1e-6;

double clamp_window(double window) {
  if (!std::isfinite(window) || window < 0) return 0;
  return std::min(window, kWidestPauseWindow);
}

PausedCut at_keyframe(const CutGrid& grid, double time, bool in_pause) {
  return PausedCut{time, std::max(time + grid.shift - kKeyframeLead, 0.0), in_pause};
}

// The best point for a cut inside a pause within [lo, hi]: the longest pause
// that has room there, and in it the point closest to `wanted`.
std::optional<PausedCut> best_in_pauses(double lo, double hi, double wanted, const std::vector<SilenceInterval>& pauses,
                                        const CutGrid* grid) {
  if (!(lo <= hi)) return std::nullopt;
  std::optional<PausedCut> best;
  double best_length = 0;
  for (const auto& pause : pauses) {
    if (pause.end < lo || pause.start > hi) continue;
    std::optional<PausedCut> here;
    if (!grid) {
      const double margin = pause_margin(pause);
      const double a = std::max(pause.start + margin, lo);
      const double b = std::min(pause.end - margin, hi);
      if (!(a <= b)) continue;
      const double point = std::clamp(wanted, a, b);
      here = PausedCut{point, point, true};
    } else {
      // A stream copy cuts only at key frames: one inside the pause (the
      // first key frame opens the first part and never cuts).
      const double a = std::max(pause.start, lo);
      const double b = std::min(pause.end, hi);
      const auto first = std::lower_bound(grid->keyframes.begin() + (grid->keyframes.empty() ? 0 : 1),
                                          grid->keyframes.end(), a);
      std::optional<double> chosen;
      for (auto it = first; it != grid->keyframes.end() && *it <= b; ++it) {
        if (!chosen || std::abs(*it - wanted) < std::abs(*chosen - wanted)) chosen = *it;
      }
      if (!chosen) continue;
      here = at_keyframe(*grid, *chosen, true);
    }
    const double length = pause.end - pause.start;
    const bool longer = length > best_length + kSameLength;
    const bool as_long = std::abs(length - best_length) <= kSameLength;
    if (!best || longer || (as_long && std::abs(here->time - wanted) < std::abs(best->time - wanted))) {
      best = here;
      best_length = length;
    }
  }
  return best;
}

// The key frame the segmenter cuts at for a request at `wanted`: the first one
// (after the first) at or after it, counting the muxer's shift.
std::optional<double> keyframe_at_or_after(const CutGrid& grid, double wanted) {
  for (std::size_t i = 1; i < grid.keyframes.size(); ++i) {
    if (grid.keyframes[i] + grid.shift >= wanted - 5e-7) return grid.keyframes[i];
  }
  return std::nullopt;
}

// The last key frame (after the first) in [lo, hi].
std::optional<double> last_keyframe_in(const CutGrid& grid, double lo, double hi) {
  std::optional<double> found;
  for (std::size_t i = 1; i < grid.keyframes.size() && grid.keyframes[i] <= hi; ++i) {
    if (grid.keyframes[i] >= lo) found = grid.keyframes[i];
  }
  return found;
}

}  // namespace

std::optional<PausedCut> keyframe_cut(const CutGrid& grid, double wanted) {
  auto key = keyframe_at_or_after(grid, wanted);
  if (!key) return std::nullopt;
  return at_keyframe(grid, *key, false);
}

double pause_margin(const SilenceInterval& pause) { return std::min(0.15, (pause.end - pause.start) / 3.0); }

std::vector<PausedCut> time_cuts_at_pauses(double duration, double seconds, const std::vector<SilenceInterval>& pauses,
                                           double window, const CutGrid* grid) {
  const auto requested = fixed_cut_points(duration, seconds);
  if (!requested) return {};
  const double reach = clamp_window(window) * seconds;
  const double shortest = std::max(seconds / 2, kMinimumSilencePart);
  std::vector<PausedCut> cuts;
  double previous = 0;
  for (double wanted : *requested) {
    const double lo = std::max(wanted - reach, previous + shortest);
    // The part after the cut keeps at least half a part, or, for a tail
    // already shorter than that, all it had.
    const double hi = std::min(wanted + reach, duration - std::min(shortest, duration - wanted));
    auto found = best_in_pauses(lo, hi, wanted, pauses, grid);
    if (!found) {
      if (!grid) {
        found = PausedCut{wanted, wanted, false};
      } else {
        auto key = keyframe_at_or_after(*grid, std::max(wanted, previous + kMinimumSilencePart));
        if (!key || *key > duration - kMinimumSilencePart) break;
        found = at_keyframe(*grid, *key, false);
      }
    }
    cuts.push_back(*found);
    previous = found->time;
  }
  return cuts;
}

std::vector<PausedCut> size_cuts_at_pauses(double duration, double seconds, const std::vector<SilenceInterval>& pauses,
                                           double window, const CutGrid* grid) {
  std::vector<PausedCut> cuts;
  if (!(seconds > 0) || !std::isfinite(duration) || !std::isfinite(seconds)) return cuts;
  const double reach = clamp_window(window) * seconds;
  const double shortest = std::max(seconds / 2, kMinimumSilencePart);
  double previous = 0;
  while (duration - previous > seconds && static_cast<double>(cuts.size()) < kMaxListedCuts) {
    // The part may last `seconds` at most; a tail too short to be a part is
    // not left behind.
    const double longest = std::min(previous + seconds, duration - kShortestTail);
    auto found = best_in_pauses(std::max(longest - reach, previous + shortest), longest, longest, pauses, grid);
    if (!found) {
      if (!grid) {
        found = PausedCut{longest, longest, false};
      } else if (auto key = last_keyframe_in(*grid, previous + shortest, longest)) {
        found = at_keyframe(*grid, *key, false);
      } else if (auto later = keyframe_at_or_after(*grid, longest); later && *later < duration - kShortestTail) {
        // No key frame early enough: the segmenter cuts at the next one
        // whatever it is asked, and the retries shorten the parts.
        found = at_keyframe(*grid, *later, false);
      } else {
        break;
      }
    }
    if (!(found->time > previous)) break;
    cuts.push_back(*found);
    previous = found->time;
  }
  return cuts;
}

std::vector<double> cut_requests(const std::vector<PausedCut>& cuts) {
  std::vector<double> requests;
  requests.reserve(cuts.size());
  for (const auto& c : cuts) requests.push_back(c.request);
  return requests;
}

Result<StagedOutputs> split_size_at_pauses(const Engine& engine, const std::filesystem::path& input,
                                           const std::filesystem::path& output, std::uint64_t byte_limit,
                                           ProcessingMode mode, const std::vector<SilenceInterval>& pauses,
                                           double window, const std::optional<CutGrid>& grid) {
  return split_size(engine, input, output, byte_limit, mode, [&](double duration, double seconds) {
    auto cuts = size_cuts_at_pauses(duration, seconds, pauses, window, grid ? &*grid : nullptr);
    if (cuts.empty()) return fixed_duration_plan(duration, seconds, mode, true);
    return SegmentPlan{cut_requests(cuts), seconds, mode, true};
  });
}

}  // namespace tovalin::engine
