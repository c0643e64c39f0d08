#pragma once
// The media summary answered to the interface for one probed file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

struct VideoInfo {
  std::optional<std::string> codec;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;  // avg_frame_rate; none when absent or unparsable (0/0)
};

struct AudioInfo {
  std::optional<std::string> codec;
  std::optional<std::uint32_t> sample_rate;  // none when absent or not an unsigned 32-bit number
  std::optional<std::uint32_t> channels;
  std::optional<std::string> channel_layout;
};

// One stream of the file as the interface lists it.
struct StreamSummary {
  std::int64_t index = 0;
  std::string kind;  // "video", "audio", "subtitle", "data" or "attachment"
  std::optional<std::string> codec;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool default_stream = false;
  bool attached_picture = false;  // cover art
};

struct MediaInfo {
  std::string name;  // last path component (the whole path if it has none), valid UTF-8
  MediaKind kind = MediaKind::Video;
  std::optional<std::string> container;
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::optional<VideoInfo> video;
  std::optional<AudioInfo> audio;
  std::vector<StreamSummary> streams;  // every stream, in file order
  std::size_t chapters = 0;
};

VideoInfo video_info(const StreamInfo& stream);
StreamSummary stream_summary(const ProbeOutput& probe, const StreamInfo& stream);
AudioInfo audio_info(const StreamInfo& stream);

// The summary of an already parsed report for `path`: kind, name, container,
// duration, size, then the stream summaries (the first failure ends it).
Result<MediaInfo> media_info_from_probe(const ProbeOutput& probe, const std::filesystem::path& path);

// Probes `path` with the engine and summarises it.
Result<MediaInfo> probe_media(const Engine& engine, const std::filesystem::path& path);

// JSON with keys in a fixed order: "name", "kind", "container",
// "durationSeconds", "sizeBytes", "video" {"codec", "width", "height",
// "frameRate"}, "audio" {"codec", "sampleRate", "channels", "channelLayout"},
// "streams" [{"index", "kind", "codec", "language", "title", "default",
// "attachedPicture"}], "chapters" (a count).
// Every key is present; absent and non-finite values are null.
nlohmann::ordered_json to_json(const VideoInfo& video);
nlohmann::ordered_json to_json(const AudioInfo& audio);
nlohmann::ordered_json to_json(const StreamSummary& stream);
nlohmann::ordered_json to_json(const MediaInfo& info);

}  // namespace tovalin::engine
