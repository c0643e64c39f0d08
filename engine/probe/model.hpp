#pragma once
// The parts of ffprobe's JSON report that the engine reads, the accessors
// every operation uses (kind, duration, size, first video and audio stream),
// and the frame-rate parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"
#include "engine/base/kinds.hpp"

namespace tovalin::engine {

struct StreamDisposition {
  std::int64_t attached_pic = 0;  // missing = 0
  std::int64_t default_stream = 0;  // "default"; missing = 0
};

// One element of "streams". Missing or null keys are absent.
struct StreamInfo {
  std::optional<std::int64_t> index;  // the stream's number in the file
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::string> codec_tag_string;
  std::optional<std::string> profile;
  std::optional<std::int64_t> level;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> time_base;
  std::optional<std::string> start_time;  // seconds as decimal text
  std::optional<std::string> duration;
  std::optional<std::string> nb_frames;
  std::optional<std::string> sample_rate;
  std::optional<std::string> sample_fmt;
  std::optional<std::string> channel_layout;
  std::optional<std::uint32_t> channels;
  std::optional<std::string> extradata;
  std::optional<std::vector<nlohmann::json>> side_data_list;  // stored unchanged
  std::optional<StreamDisposition> disposition;
  std::optional<std::string> language;  // tags.language
  std::optional<std::string> title;     // tags.title

  // Cover art: a disposition whose attached_pic is not 0.
  bool is_attached_picture() const { return disposition && disposition->attached_pic != 0; }
  bool is_video() const { return codec_type && *codec_type == "video"; }
  bool is_audio() const { return codec_type && *codec_type == "audio"; }
};

// The "format" object. Missing or null keys are absent.
struct FormatInfo {
  std::optional<std::string> format_name;
  std::optional<std::string> start_time;  // seconds as decimal text
  std::optional<std::string> duration;    // seconds as decimal text
  std::optional<std::string> size;      // bytes as decimal text
};

// One element of "chapters": times in seconds from the start of the file.
struct ChapterInfo {
  double start = 0;
  double end = 0;
  std::optional<std::string> title;  // tags.title
};

struct ProbeOutput {
  FormatInfo format;
  std::vector<StreamInfo> streams;  // in ffprobe's order; missing = empty
  std::vector<ChapterInfo> chapters;  // missing = empty; unreadable times are skipped

  // Video when a video stream that is not cover art exists, else audio when an
  // audio stream exists, else "input has no usable video or audio stream".
  Result<MediaKind> media_kind() const;
  // How long the content lasts, in seconds, counted from its first timestamp.
  // The format's duration, except where the container states the time its
  // content ends (a Matroska file, or an MP4 with an initial edit, that starts
  // at 66 s and reports 72 s for 6 s of content): there the start is
  // subtracted, so a file that starts late is not taken for a longer one.
  Result<double> duration() const;
  // The first timestamp in seconds; 0 when ffprobe reported none.
  double start_seconds() const;
  // The format's size in bytes.
  Result<std::uint64_t> size() const;
  // First video stream that is not cover art, or nullptr.
  const StreamInfo* video() const;
  // First audio stream, or nullptr.
  const StreamInfo* audio() const;
  // First cover-art stream, or nullptr.
  const StreamInfo* cover() const;
  // The stream's number in the file: its "index", else its position.
  std::int64_t stream_index(const StreamInfo& stream) const;
};

// Parses one ffprobe report. Refused (the whole report invalid): text that is
// not one JSON document, a missing "format", a key occurring twice in the
// report object, the format, a stream or a disposition, a value of the wrong
// type, a number out of its integer's range. The error is the parser's or
// checker's description (callers add "ffprobe returned invalid media JSON").
Result<ProbeOutput> parse_probe_output(std::string_view json_text);

// "30000/1001" → 29.97...; errors: "ffprobe did not report a frame rate",
// "ffprobe returned an invalid frame rate", "invalid frame-rate numerator",
// "invalid frame-rate denominator", "frame-rate denominator is zero".
Result<double> parse_rate(const std::optional<std::string>& rate);

}  // namespace tovalin::engine
