#pragma once
// The segmenter (one FFmpeg segment-muxer run shared by every kind of split)
// and the fixed-time split built on it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/operations/driver.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/operations/keyframe_cuts.hpp"
#include "engine/operations/streams.hpp"

namespace tovalin::engine {

struct SegmentPlan {
  // Present: cut exactly at these times (seconds, ascending); absent: cut
  // every `segment_duration` seconds.
  std::optional<std::vector<double>> cut_points;
  double segment_duration = 0;
  ProcessingMode mode = ProcessingMode::Fast;
  // Compatible video only: ask the encoder to hold the bit rate constant.
  bool constant_bitrate = false;
  // Fast video only: the key frames a part may start at, when the caller
  // has read them already (run_segment reads them otherwise).
  std::optional<CleanKeyframes> keyframes = std::nullopt;
  // The cut points are at those key frames already.
  bool keyframe_cuts = false;
};

// Seconds on the FFmpeg command line: fixed point, six decimals.
std::string ffmpeg_seconds(double seconds);

// The container extension (lower case, no dot) a fast split writes, which is
// the input's own when stream copy supports it for the kind.
Result<std::string> fast_extension(const std::filesystem::path& input, MediaKind kind);

// AAC bit rate by the first audio stream's channel count.
std::uint64_t audio_bitrate(const std::vector<StreamInfo>& streams);

// H.264 bit rate by the first (non-cover) video stream's height and frame rate.
Result<std::uint64_t> video_bitrate(const std::vector<StreamInfo>& streams);

// The compatible mode's H.264 encoder arguments on this platform.
void append_compatible_video_args(std::vector<std::string>& args, std::uint64_t bitrate, bool constant_bitrate);

// "segment-%03d.EXT" inside `staging`, with every "%" of the folder path
// doubled so the segment muxer does not read it as a number format.
std::string segment_output_pattern(const std::filesystem::path& staging, std::string_view extension);

// The whole segmenter argument list (without the runner's progress arguments).
Result<std::vector<std::string>> segment_args(const std::filesystem::path& input, const ProbeOutput& probe,
                                              const std::filesystem::path& staging, const SegmentPlan& plan);

// The cut points of a split into parts of `segment_seconds` of an input of
// `duration` seconds: every multiple of `segment_seconds` before the last
// part. A last part shorter than kShortestTail folds into the one before
// (unless that leaves a single part). Listing the cuts, rather than asking
// the segmenter for a period, also keeps whatever the encoder or container
// adds past the stated end (an AAC encoder's final frame, an MP3's padding)
// in the last part instead of a part of its own. None when the split would
// need more than kMaxListedCuts parts, or for a duration the split refuses.
inline constexpr double kMaxListedCuts = 10000;
std::optional<std::vector<double>> fixed_cut_points(double duration, double segment_seconds);

// How many parts a split into parts of `segment_seconds` gives, tail folded.
std::size_t fixed_time_part_count(double duration, double segment_seconds);

// The segmenter plan of a split every `segment_seconds`: the listed cut
// points of fixed_cut_points, or the plain period where there are none.
SegmentPlan fixed_duration_plan(double duration, double segment_seconds, ProcessingMode mode, bool constant_bitrate);

// A stream copy keeps the source's FLAC header, which states the source's
// whole length, so every part would claim to last as long as the source.
// Each FLAC file in `files` is written again through the FLAC encoder
// (lossless: the samples are unchanged), which states the part's own length
// and checksum. Other files are left alone.
Result<void> restate_flac_headers(const Engine& engine, const std::vector<std::filesystem::path>& files);

// The engine for an FFmpeg run that is not the task's main pass: the same
// cancellation, but no progress, so the task's position does not jump back.
Engine auxiliary_engine(const Engine& engine);

// Called with each part once it is final: written, closed and no longer
// rewritten. It may be called on another thread than run_segment's, while
// the next part is being written.
using PartReady = std::function<void(const std::filesystem::path&)>;

// The part a line of the segmenter's flat segment list names, inside
// `staging`; none for any other line (progress lines share the stream).
std::optional<std::filesystem::path> listed_part(std::string_view line, const std::filesystem::path& staging);

// A fast video split's plan with its cuts moved to the key frames every part
// decodes completely from (see keyframe_cuts.hpp); other plans unchanged.
Result<SegmentPlan> keyframe_plan(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe,
                                  const SegmentPlan& plan);

// Cuts `input` into numbered segment files inside `staging`, each with the
// input's cover and chapters where its container holds them; reports the
// streams left out. `ready` hears of every part: as the segmenter closes it
// when nothing rewrites the parts afterwards, else once all are rewritten.
Result<OperationReport> run_segment(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe,
                                    const std::filesystem::path& staging, const SegmentPlan& plan,
                                    const PartReady& ready = {});

// Splits `input` into parts of `segment_seconds` each, published as the new
// folder `output` only when every part has been validated.
Result<StagedOutputs> split_time(const Engine& engine, const std::filesystem::path& input,
                                 const std::filesystem::path& output, ProcessingMode mode, double segment_seconds);

}  // namespace tovalin::engine
