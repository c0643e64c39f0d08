#pragma once
// What the interface draws of one file before it is split: the key frames of
// its first video stream, a strip of small pictures taken at key frames, and
// the peaks of its first audio stream. Each is computed by one FFmpeg run
// through the process registry, reads only what it needs (no video frame is
// decoded for the key-frame index, only key frames for the pictures, audio at
// a low rate for the peaks) and stops when the engine's control is cancelled.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// ---- key frames ---------------------------------------------------------

struct KeyframeIndex {
  // Presentation times of the key frames of the first (non-cover) video
  // stream that a stream copy can start a part at (no leading pictures
  // follow them), in seconds from the file's first timestamp, ascending.
  std::vector<double> times;
  // How far the segment muxer moves every timestamp forward so that none is
  // negative: the most negative first decoding time of the streams a fast
  // split carries (B-frames and audio priming start before 0), else 0. A
  // key frame at `time` counts as `time + shift` when the muxer decides where
  // to cut.
  double shift = 0;
};

// The index run: a stream copy of the first video stream, then every audio
// and subtitle stream (what a fast split carries), into FFmpeg's per-packet
// listing. Nothing is decoded, and the listing states the timestamps exactly
// as FFmpeg hands them to the segment muxer (relative to the file's first
// timestamp, with the decoding times FFmpeg fills in where the container
// stores none). Letting the demuxer skip the packets that are not key frames
// would read less, but some demuxers then misplace the presentation times of
// B-frame streams.
std::vector<std::string> keyframe_index_args(const std::filesystem::path& input, const ProbeOutput& probe);

// Reads that listing: key frames of output stream `video_output_index`, and
// the first decoding time of every stream for the shift. Incremental: feed
// whole lines.
class KeyframeListing {
 public:
  explicit KeyframeListing(std::int64_t video_output_index) : video_(video_output_index) {}
  Result<void> line(std::string_view text);
  KeyframeIndex finish() const;

 private:
  struct StreamClock {
    std::int64_t num = 0;
    std::int64_t den = 0;
    std::optional<double> first_dts;
  };
  StreamClock& clock(std::int64_t index);
  std::int64_t video_;
  std::vector<StreamClock> clocks_;
  std::vector<double> keys_;
};

// The key frames of the input's first non-cover video stream; fails with
// "input has no video stream" for audio.
Result<KeyframeIndex> keyframe_index(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe);

// ---- audio peaks ----------------------------------------------------------

inline constexpr std::size_t kPeakBuckets = 2000;

// The rate the peaks are read at: the stream's own (no resampling, which
// would cost more than the decode and smooth the peaks away), 48000 when
// the probe does not state it.
int peak_sample_rate(const ProbeOutput& probe);

// The peaks run: the first audio stream, mixed to one channel, as signed
// 16-bit samples on standard output.
std::vector<std::string> peak_args(const std::filesystem::path& input, const ProbeOutput& probe);

// Reduces a stream of 16-bit little-endian mono samples at `rate` to the
// lowest and highest sample of each of `buckets` equal slices of `duration`
// seconds, on the fly (memory does not grow with the input). `offset` is the
// time of the first sample from the file's first timestamp.
class PeakReducer {
 public:
  PeakReducer(double duration, double offset, int rate, std::size_t buckets = kPeakBuckets);
  void feed(std::string_view bytes);
  // `buckets` pairs (min, max) of signed 8-bit values; a slice without
  // samples is (0, 0). A slice whose samples are not all zero never
  // rounds to a flat (0, 0).
  std::vector<std::int8_t> finish() const;

 private:
  // Moves to the bucket of the next sample when it starts a new one.
  void locate();
  void take(const unsigned char* samples, std::size_t count);
  double duration_;
  double offset_;
  double rate_;
  std::size_t bucket_ = 0;
  double next_edge_ = 0;  // the sample count at which the next bucket begins
  std::vector<std::int16_t> min_;
  std::vector<std::int16_t> max_;
  std::vector<char> filled_;
  std::uint64_t count_ = 0;
  std::string carry_;
};

Result<std::vector<std::int8_t>> audio_peaks(const Engine& engine, const std::filesystem::path& input,
                                             const ProbeOutput& probe);

// ---- thumbnails -------------------------------------------------------------

inline constexpr int kThumbnailCount = 40;
inline constexpr int kThumbnailWidth = 160;
inline constexpr int kThumbnailHeight = 90;

struct ThumbnailStrip {
  std::string jpeg;            // one row of `count` tiles
  std::vector<double> times;   // where each tile was asked for, seconds from the first timestamp
  int count = 0;
  int columns = 0;
  int tile_width = kThumbnailWidth;
  int tile_height = kThumbnailHeight;
};

// `count` times evenly over `duration`: the middle of each of `count` equal
// slices. Fewer for a very short file (at most one per tenth of a second).
std::vector<double> thumbnail_times(double duration, int count = kThumbnailCount);

// One FFmpeg run that seeks to each time (landing on the key frame at or
// before it), decodes that one key frame, scales it into a tile (aspect kept,
// padded) and tiles them into one JPEG on standard output.
std::vector<std::string> thumbnail_args(const std::filesystem::path& input, const ProbeOutput& probe,
                                        const std::vector<double>& times);

Result<ThumbnailStrip> thumbnail_strip(const Engine& engine, const std::filesystem::path& input,
                                       const ProbeOutput& probe, int count = kThumbnailCount);

// The key frame a seek to `time` lands on: the last key frame at or before
// it (the first key frame for a time before all of them); `time` itself
// when there are no key frames.
double seek_landing(const std::vector<double>& keyframes, double time);

}  // namespace tovalin::engine
