#pragma once
// Whether two inputs can be joined by stream copy, and if not, exactly why.
//
// The concat demuxer joins the inputs stream by stream, by position, and
// copies the packets as they are: every video and audio stream must sit at
// the same position and carry the same codec parameters as the first input's.
// One function lists what differs; the fast merge refuses exactly when that
// list is not empty, and the same list marks the files in the merge list, so
// the mark and the refusal cannot disagree.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// One parameter that differs from the first input's.
struct MergeDifference {
  // codec, width_height, pixel_format, frame_rate, time_base, profile,
  // sample_rate, sample_format, channel_layout, channels, stream_layout,
  // codec_settings (the codec's private setup data) or side_data
  // (rotation, HDR and similar stream-level data).
  std::string parameter;
  std::string value;  // this input's value, for display ("1280x720", "30000/1001", "none")
  std::string first;  // the first input's value
  // The stream the parameter belongs to: "video" or "audio"; empty for the
  // file's stream layout.
  std::string stream;
  // The stream's number among the streams of its kind, from 1.
  std::size_t track = 1;

  bool operator==(const MergeDifference&) const = default;
};

// {"parameter", "value", "first"} and, for a stream's parameter, "stream"
// (and "track" when it is not the first of its kind).
nlohmann::ordered_json to_json(const MergeDifference& difference);

// Every parameter in which `other` cannot be joined after `first` by stream
// copy, in a fixed order: the stream layout, then each video and audio
// stream's parameters. Empty when they can. Cover art is not joined and is no
// difference unless it moves the media streams to other positions.
std::vector<MergeDifference> merge_differences(const ProbeOutput& first, const ProbeOutput& other);

// The stream signature a fast merge compares: each video and audio stream
// (cover art aside) with its position in the list and the codec parameters
// merge_differences looks at, rendered so that no value can imitate another.
// Two inputs' signatures are equal exactly when merge_differences finds
// nothing; the signature is never shown or stored.
std::string media_fingerprint(const std::vector<StreamInfo>& streams);

// One input (from the second on) compared with the first.
struct MergeComparison {
  std::size_t input = 0;  // position in the list, from 1
  std::string name;       // the file name
  std::vector<MergeDifference> differences;
};

// {"input": N, "name": "...", "differences": [...]}
nlohmann::ordered_json to_json(const MergeComparison& comparison);

// Each input after the first compared with the first, in list order.
std::vector<MergeComparison> compare_merge_inputs(const std::vector<std::filesystem::path>& inputs,
                                                  const std::vector<ProbeOutput>& probes);

// The fast merge's refusal for one input: code MergeIncompatible, the
// comparison as the error's details and the differences in its text.
Error merge_incompatible_error(const MergeComparison& comparison);

}  // namespace tovalin::engine
