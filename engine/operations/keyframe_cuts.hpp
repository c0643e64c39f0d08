#pragma once
// Where a stream copy of video may cut: at a key frame from which every
// later frame decodes. A key frame of an open GOP (an H.264 recovery point,
// an HEVC CRA picture with leading pictures, an MPEG-2 I-frame of an open
// GOP) is followed in decoding order by pictures shown before it, which
// need the pictures before the key frame: a part that starts there loses
// them, silently or with decoder errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/engine.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

struct CleanKeyframes {
  // Key frames of the first video stream without leading pictures, in
  // seconds from the file's first timestamp, ascending.
  std::vector<double> times;
  // How far the segment muxer moves every timestamp forward so that none is
  // negative (the most negative first decoding time of the carried streams).
  double shift = 0;
};

// Reads ffprobe's packet listing ("stream_index,pts_time,dts_time,
// duration_time,flags",
// one packet a line, decoding order) of a file whose first timestamp is
// `start`; `video_index` is the video stream's number in the file.
// Incremental: feed whole lines.
class CleanKeyframeListing {
 public:
  CleanKeyframeListing(std::int64_t video_index, double start) : video_(video_index), start_(start) {}
  void line(std::string_view text);
  CleanKeyframes finish() const;

 private:
  struct Key {
    double time;
    bool clean;
  };
  std::int64_t video_;
  double start_;
  struct Clock {
    std::int64_t index = 0;
    bool dated = false;          // its first decoding time is counted
    std::size_t undated = 0;     // packets before that without a decoding time
    double step = 0;             // their duration
  };
  std::vector<Key> keys_;
  std::vector<Clock> clocks_;
  double earliest_dts_ = 0;
};

std::vector<std::string> clean_keyframe_args(const std::filesystem::path& input);

Result<CleanKeyframes> read_clean_keyframes(const Engine& engine, const std::filesystem::path& input,
                                            const ProbeOutput& probe);

// The segmenter's cut times for the requested ones: for each requested time
// in turn, the first clean key frame after the previous cut whose time
// (moved by the shift) is at or after it, stated a hair before that key
// frame so the segment muxer, which cuts at the first key frame at or after
// a time, cuts exactly there. A key frame at or before the file's first
// timestamp never cuts; requests no clean key frame meets make no cut.
std::vector<double> clean_cut_times(const std::vector<double>& requested, const CleanKeyframes& keys);

}  // namespace tovalin::engine
