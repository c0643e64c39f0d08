#pragma once
// Cuts that end in a pause: the fixed-duration and size splits move each of
// their cuts into a quiet stretch of the audio near it, so that no part
// starts or ends in the middle of a word.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/operations/silence.hpp"

namespace tovalin::engine {

// Speech pauses between sentences last 0.3 to 0.8 s: the shortest silence
// that counts as a pause by default.
inline constexpr double kPauseMinimumSilence = 0.3;
// How far a cut may move, as a fraction of the part length, by default.
inline constexpr double kPauseWindow = 0.1;
// The widest window allowed: a cut may never move further than half a part.
inline constexpr double kWidestPauseWindow = 0.5;

// Where a cut may go for a stream copy of video: the key frames of the first
// video stream (seconds from the file's first timestamp, ascending) and the
// shift the segment muxer adds before it compares them with a cut time.
struct CutGrid {
  std::vector<double> keyframes;
  double shift = 0;
};

struct PausedCut {
  double time = 0;   // where the part boundary falls, seconds from the file's first timestamp
  double request = 0;  // the time handed to the segmenter for that boundary
  bool in_pause = false;
};

// The point inside a pause where a cut goes: `wanted` clamped into the pause
// less a margin at both edges (at most 0.15 s, a third of a short pause), so
// a cut never sits on the pause's edge.
double pause_margin(const SilenceInterval& pause);

// Every cut of a split into parts of `seconds` (the cut list fixed_cut_points
// makes), each moved to the best pause within `window` x `seconds` of it: the
// longest one there, and inside it the point closest to the requested time.
// No part becomes shorter than half of `seconds` (nor than the shortest part
// a split makes) and a tail is never made shorter than it would be without
// pauses. A cut with no pause in its window stays at its time. With a grid,
// only key frames count: a key frame inside the pause, else the key frame the
// segmenter would cut at anyway.
std::vector<PausedCut> time_cuts_at_pauses(double duration, double seconds, const std::vector<SilenceInterval>& pauses,
                                           double window, const CutGrid* grid = nullptr);

// The cuts of a split into parts of at most `seconds`: each part ends at a
// pause within `window` x `seconds` before its longest possible end (cuts
// only ever move earlier, so no part lasts longer than `seconds`), and never
// earlier than half of `seconds` after the part's start. A part with no pause
// there ends at its longest possible end.
std::vector<PausedCut> size_cuts_at_pauses(double duration, double seconds, const std::vector<SilenceInterval>& pauses,
                                           double window, const CutGrid* grid = nullptr);

// The cut a stream copy makes when asked for `wanted`: the first key frame
// (after the first) at or after it; none past the last key frame.
std::optional<PausedCut> keyframe_cut(const CutGrid& grid, double wanted);

// The times to hand the segmenter.
std::vector<double> cut_requests(const std::vector<PausedCut>& cuts);

// The size split whose every attempt ends its parts at pauses (size_cuts_at_pauses
// for the attempt's longest part); the byte limit and the retries are the
// size split's own.
Result<StagedOutputs> split_size_at_pauses(const Engine& engine, const std::filesystem::path& input,
                                           const std::filesystem::path& output, std::uint64_t byte_limit,
                                           ProcessingMode mode, const std::vector<SilenceInterval>& pauses,
                                           double window, const std::optional<CutGrid>& grid);

}  // namespace tovalin::engine
