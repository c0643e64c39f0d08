/*
 * Builds the CutPrediction for each split kind before it runs: the cut times, the part lengths
 * from part_lengths, and the silences, pause flags or re-encoded spans that kind carries.
 * Fast-mode video with a key frame index takes its cuts from keyframe_cuts; other splits keep the
 * requested times that fall inside the input. predict_size feeds size_first_seconds, which reuses
 * the size split's margin, budget and estimate functions, into predict_fixed_time and relabels the
 * result Estimate.
 */
#include "engine/timeline/prediction.hpp"

#include <algorithm>
#include <cmath>

#include "engine/operations/segment.hpp"
#include "engine/operations/size_split.hpp"

namespace tovalin::engine {

namespace {
// The requested times go to FFmpeg with six decimals and it compares whole
// timestamps: a key frame within half a microsecond of a request is on it.
constexpr double kSameInstant = 5e-7;
}  // namespace

std::string_view to_string(PredictionBasis basis) {
  switch (basis) {
    case PredictionBasis::Keyframes: return "keyframes";
    case PredictionBasis::Exact: return "exact";
    case PredictionBasis::Silences: return "silences";
    case PredictionBasis::Estimate: return "estimate";
  }
  // Reached only for a value outside the named enumerators.
  return "exact";
}

std::vector<double> keyframe_cuts(const std::vector<double>& requested, const KeyframeIndex& index) {
  std::vector<double> cuts;
  std::size_t next = 1;  // the first key frame opens the first part
  for (double wanted : requested) {
    while (next < index.times.size() && index.times[next] + index.shift < wanted - kSameInstant) ++next;
    // Once the key frames run out, the remaining requests make no cut.
    if (next >= index.times.size()) break;
    cuts.push_back(index.times[next]);
    ++next;
  }
  return cuts;
}

std::vector<double> part_lengths(const std::vector<double>& cuts, double duration) {
  std::vector<double> parts;
  parts.reserve(cuts.size() + 1);
  double previous = 0;
  for (double c : cuts) {
    parts.push_back(c - previous);
    previous = c;
  }
  // The last part runs from the last cut to the end, clamped at 0. Example: cuts {4,6} and
  // duration 7 give parts {4,2,1}.
  parts.push_back(std::max(0.0, duration - previous));
  return parts;
}

CutPrediction predict_cuts(const std::vector<double>& requested, double duration, ProcessingMode mode,
                           MediaKind kind, const KeyframeIndex* keyframes) {
  CutPrediction p;
  if (mode == ProcessingMode::Fast && kind == MediaKind::Video && keyframes) {
    p.basis = PredictionBasis::Keyframes;
    p.cuts = keyframe_cuts(requested, *keyframes);
  } else {
    p.basis = PredictionBasis::Exact;
    for (double t : requested) {
      // Requests at or before 0, or at or after the end, are dropped, since they would make an
      // empty part.
      if (t > 0 && t < duration) p.cuts.push_back(t);
    }
  }
  p.parts = part_lengths(p.cuts, duration);
  return p;
}

std::optional<CutPrediction> predict_fixed_time(double duration, double seconds, ProcessingMode mode, MediaKind kind,
                                                const KeyframeIndex* keyframes) {
  // Fast-mode video without an index gives no prediction instead of falling back to the requested
  // times.
  if (mode == ProcessingMode::Fast && kind == MediaKind::Video && !keyframes) return std::nullopt;
  auto requested = fixed_cut_points(duration, seconds);
  if (!requested) return std::nullopt;
  return predict_cuts(*requested, duration, mode, kind, keyframes);
}

std::optional<CutPrediction> predict_size(double duration, std::uint64_t size_bytes, std::uint64_t limit,
                                          ProcessingMode mode, MediaKind kind, const ProbeOutput* probe,
                                          const KeyframeIndex* keyframes) {
  auto first = size_first_seconds(duration, size_bytes, limit, mode, kind, probe);
  if (!first) return std::nullopt;
  auto p = predict_fixed_time(duration, *first, mode, kind, keyframes);
  if (p) p->basis = PredictionBasis::Estimate;
  return p;
}

std::optional<double> size_first_seconds(double duration, std::uint64_t size_bytes, std::uint64_t limit,
                                         ProcessingMode mode, MediaKind kind, const ProbeOutput* probe) {
  auto margin = check_byte_limit(limit, size_bytes);
  // There is no estimate for an unusable limit, or for a duration that is zero, negative or NaN.
  if (!margin || !(duration > 0)) return std::nullopt;
  const bool compatible = mode == ProcessingMode::Compatible;
  double rate = 0;
  if (!compatible) {
    // Example: 100,000,000 bytes over 1000 s give 100,000 B/s. A limit of 10,000,000 with a
    // 700,000 margin gives a 9,300,000 budget, so the estimate is 93 s.
    rate = static_cast<double>(size_bytes) / duration;
  } else {
    if (!probe) return std::nullopt;
    // Here the rate is in bits per second, summed over the audio and, for video, the video
    // streams, to match the budget in bits.
    rate = static_cast<double>(audio_bitrate(probe->streams));
    if (kind == MediaKind::Video) {
      auto video = video_bitrate(probe->streams);
      if (!video) return std::nullopt;
      rate += static_cast<double>(*video);
    }
  }
  auto first = first_segment_estimate(size_budget(limit, *margin, compatible), rate);
  if (!first) return std::nullopt;
  // Capping at half the duration means the split makes at least two parts.
  return std::min(*first, duration * 0.5);
}

CutPrediction predict_paused(const std::vector<PausedCut>& cuts, const std::vector<SilenceInterval>& pauses,
                             double duration, PredictionBasis basis) {
  CutPrediction p;
  p.basis = basis;
  for (const auto& c : cuts) {
    p.cuts.push_back(c.time);
    // in_pause stays parallel to cuts, one flag per cut.
    p.in_pause.push_back(c.in_pause);
  }
  p.parts = part_lengths(p.cuts, duration);
  p.silences = pauses;
  return p;
}

CutPrediction predict_exact(const std::vector<ExactPart>& parts, double duration,
                            std::vector<SilenceInterval> silences) {
  CutPrediction p;
  p.basis = PredictionBasis::Exact;
  // The first part's start opens the file and is not a cut; each later part's start is.
  for (std::size_t i = 1; i < parts.size(); ++i) p.cuts.push_back(parts[i].start);
  p.parts = part_lengths(p.cuts, duration);
  p.silences = std::move(silences);
  p.reencoded = reencoded_spans(parts);
  return p;
}

CutPrediction predict_silence(const SilenceAnalysis& analysis, double duration) {
  CutPrediction p;
  p.basis = PredictionBasis::Silences;
  p.cuts = analysis.cut_points;
  p.parts = part_lengths(p.cuts, duration);
  p.silences = analysis.intervals;
  return p;
}

}  // namespace tovalin::engine
