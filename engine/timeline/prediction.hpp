#pragma once
// Where a split's cuts will fall, known before it runs, so that the user sees
// every part before pressing Start.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/operations/pauses.hpp"
#include "engine/operations/exact_plan.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/streams.hpp"
#include "engine/probe/model.hpp"
#include "engine/timeline/timeline.hpp"

namespace tovalin::engine {

enum class PredictionBasis {
  Keyframes,  // stream copy of video: each cut moves to a key frame
  Exact,      // re-encoded, or audio: the cuts fall where they are asked for
  Silences,   // a silence split: the cuts are the chosen silences' middles
  Estimate,   // a size split: the cuts depend on the bytes the parts take
};

// "keyframes", "exact", "silences", "estimate".
std::string_view to_string(PredictionBasis basis);

struct CutPrediction {
  PredictionBasis basis = PredictionBasis::Exact;
  std::vector<double> cuts;   // seconds from the file's first timestamp, ascending
  std::vector<double> parts;  // cuts.size() + 1 part lengths
  std::vector<SilenceInterval> silences;  // silence splits, and splits that cut at pauses
  // Splits that cut at pauses: one flag per cut, set when it sits in a pause.
  std::vector<bool> in_pause;
  // Exact mode only: the spans whose frames are re-encoded, in seconds from
  // the file's first timestamp; everything else is copied.
  std::optional<std::vector<TimeSpan>> reencoded;
};

// The cuts the segment muxer makes for the requested times when it may only
// cut at key frames: for each requested time in turn, the first key frame
// after the previous cut whose time (moved by the index's shift) is at or
// after it. The first key frame never cuts (the first part must hold a
// frame), a key frame cuts at most once, and requests no key frame can meet
// make no cut.
std::vector<double> keyframe_cuts(const std::vector<double>& requested, const KeyframeIndex& index);

// The lengths of the parts between the cuts of a `duration` seconds input.
std::vector<double> part_lengths(const std::vector<double>& cuts, double duration);

// The prediction of a split at the requested times: key-frame cuts for a
// stream copy of video (`keyframes` required), the requested times otherwise.
CutPrediction predict_cuts(const std::vector<double>& requested, double duration, ProcessingMode mode,
                           MediaKind kind, const KeyframeIndex* keyframes);

// A split into parts of `seconds` (the same cut list the split uses); none
// when the split hands the segmenter a period instead of a list.
std::optional<CutPrediction> predict_fixed_time(double duration, double seconds, ProcessingMode mode, MediaKind kind,
                                                const KeyframeIndex* keyframes);

// A size split's first attempt, from the same bit-rate model the split
// starts with; basis Estimate (later attempts depend on the bytes written).
std::optional<CutPrediction> predict_size(double duration, std::uint64_t size_bytes, std::uint64_t limit,
                                          ProcessingMode mode, MediaKind kind, const ProbeOutput* probe,
                                          const KeyframeIndex* keyframes);

// The segment duration a size split's first attempt uses (the bit-rate
// model's estimate, at most half the input); none where it has none.
std::optional<double> size_first_seconds(double duration, std::uint64_t size_bytes, std::uint64_t limit,
                                         ProcessingMode mode, MediaKind kind, const ProbeOutput* probe);

// A split whose cuts were moved into pauses: the cuts where the parts will
// meet, which of them sit in a pause, and the pauses found.
CutPrediction predict_paused(const std::vector<PausedCut>& cuts, const std::vector<SilenceInterval>& pauses,
                             double duration, PredictionBasis basis);

// A silence split: the chosen cut points exactly, with the silences found.
CutPrediction predict_silence(const SilenceAnalysis& analysis, double duration);

// An exact split of video: the cuts at the frames its parts start at, and
// the spans it re-encodes. `silences` are kept for a silence split.
CutPrediction predict_exact(const std::vector<ExactPart>& parts, double duration,
                            std::vector<SilenceInterval> silences = {});

}  // namespace tovalin::engine
