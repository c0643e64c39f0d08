#pragma once
// The segmenter (one FFmpeg segment-muxer run shared by every kind of split)
// and the fixed-time split built on it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/operations/driver.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/error.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// fast: stream copy, cuts only at existing keyframes; compatible: re-encode.
enum class ProcessingMode { Fast = 0, Compatible = 1 };

struct SegmentPlan {
  // Present: cut exactly at these times (seconds, ascending); absent: cut
  // every `segment_duration` seconds.
  std::optional<std::vector<double>> cut_points;
  double segment_duration = 0;
  ProcessingMode mode = ProcessingMode::Fast;
  // Compatible video only: ask the encoder to hold the bit rate constant.
  bool constant_bitrate = false;
};

// How a file path is handed to ffmpeg: absolute, so that no name (one like
// "concat:a|b", "http:x.mp4" or "pipe:1", or one starting with "-") can be
// read as a protocol or an option instead of a local file.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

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

// Cuts `input` into numbered segment files inside `staging`.
Result<void> run_segment(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe,
                         const std::filesystem::path& staging, const SegmentPlan& plan);

// Splits `input` into parts of `segment_seconds` each, published as the new
// folder `output` only when every part has been validated.
Result<StagedOutputs> split_time(const Engine& engine, const std::filesystem::path& input,
                                 const std::filesystem::path& output, ProcessingMode mode, double segment_seconds);

}  // namespace tovalin::engine
