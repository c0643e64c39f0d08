/*
 * Condenses a parsed ffprobe report into a MediaInfo and writes it out as JSON with a fixed key
 * order. media_info_from_probe fills the summary step by step and returns the error of the first
 * of media kind, duration or size that fails, with no partial result. The video and audio details
 * come from the streams the report's video() and audio() select, and every stream gets its own
 * summary. The to_json overloads mirror that structure and write absent values as null, so every
 * key always appears.
 */
#include "engine/probe/media.hpp"

#include <cmath>

#include "engine/base/text.hpp"

namespace tovalin::engine {

using nlohmann::ordered_json;

namespace {

// An empty optional becomes JSON null; otherwise the value itself is stored.
template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Non-finite values (NaN, infinity) are written as null along with empty ones, because JSON has no
// number for them.
ordered_json number_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

VideoInfo video_info(const StreamInfo& stream) {
  VideoInfo v;
  v.codec = stream.codec_name;
  v.width = stream.width;
  v.height = stream.height;
  // A rate that is missing or that parse_rate rejects leaves frame_rate unset.
  if (stream.avg_frame_rate) {
    auto rate = parse_rate(stream.avg_frame_rate);
    if (rate) v.frame_rate = *rate;
  }
  return v;
}

AudioInfo audio_info(const StreamInfo& stream) {
  AudioInfo a;
  a.codec = stream.codec_name;
  // The sample rate arrives as text; text that parse_u32 rejects leaves sample_rate unset.
  if (stream.sample_rate) {
    auto rate = parse_u32(*stream.sample_rate);
    if (rate) a.sample_rate = *rate;
  }
  a.channels = stream.channels;
  a.channel_layout = stream.channel_layout;
  return a;
}

StreamSummary stream_summary(const ProbeOutput& probe, const StreamInfo& stream) {
  StreamSummary out;
  out.index = probe.stream_index(stream);
  const std::string type = stream.codec_type.value_or("");
  // A missing or unlisted codec_type is reported as "data": a stream with no codec_type gets kind
  // "data".
  out.kind = (type == "video" || type == "audio" || type == "subtitle" || type == "attachment") ? type : "data";
  out.codec = stream.codec_name;
  out.language = stream.language;
  out.title = stream.title;
  // The stream counts as default only when a disposition was reported and its default flag is
  // non-zero.
  out.default_stream = stream.disposition && stream.disposition->default_stream != 0;
  out.attached_picture = stream.is_attached_picture();
  return out;
}

Result<MediaInfo> media_info_from_probe(const ProbeOutput& probe, const std::filesystem::path& path) {
  MediaInfo info;
  auto kind = probe.media_kind();
  if (!kind) return std::move(kind).error();
  info.kind = *kind;
  // A path that ends in a separator has an empty filename, so the whole path is shown as the name
  // instead.
  auto last = path.filename();
  info.name = display(last.empty() ? path : last);
  info.container = probe.format.format_name;
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  info.duration_seconds = *duration;
  auto size = probe.size();
  if (!size) return std::move(size).error();
  info.size_bytes = *size;
  if (const auto* v = probe.video()) info.video = video_info(*v);
  if (const auto* a = probe.audio()) info.audio = audio_info(*a);
  for (const auto& s : probe.streams) info.streams.push_back(stream_summary(probe, s));
  // Only the number of chapters is kept, not their contents.
  info.chapters = probe.chapters.size();
  return info;
}

Result<MediaInfo> probe_media(const Engine& engine, const std::filesystem::path& path) {
  auto report = probe(engine, path);
  if (!report) return std::move(report).error();
  return media_info_from_probe(*report, path);
}

ordered_json to_json(const VideoInfo& video) {
  ordered_json j = ordered_json::object();
  j["codec"] = or_null(video.codec);
  j["width"] = or_null(video.width);
  j["height"] = or_null(video.height);
  j["frameRate"] = number_or_null(video.frame_rate);
  return j;
}

ordered_json to_json(const AudioInfo& audio) {
  ordered_json j = ordered_json::object();
  j["codec"] = or_null(audio.codec);
  j["sampleRate"] = or_null(audio.sample_rate);
  j["channels"] = or_null(audio.channels);
  j["channelLayout"] = or_null(audio.channel_layout);
  return j;
}

ordered_json to_json(const StreamSummary& stream) {
  ordered_json j = ordered_json::object();
  j["index"] = stream.index;
  j["kind"] = stream.kind;
  j["codec"] = or_null(stream.codec);
  j["language"] = or_null(stream.language);
  j["title"] = or_null(stream.title);
  j["default"] = stream.default_stream;
  j["attachedPicture"] = stream.attached_picture;
  return j;
}

ordered_json to_json(const MediaInfo& info) {
  ordered_json j = ordered_json::object();
  j["name"] = info.name;
  // The kind is written as its text form from to_string.
  j["kind"] = std::string(to_string(info.kind));
  j["container"] = or_null(info.container);
  j["durationSeconds"] = number_or_null(info.duration_seconds);
  j["sizeBytes"] = info.size_bytes;
  // A missing video or audio section is written as null rather than left out.
  j["video"] = info.video ? to_json(*info.video) : ordered_json(nullptr);
  j["audio"] = info.audio ? to_json(*info.audio) : ordered_json(nullptr);
  // The streams key always holds an array, which is empty when the report listed no streams.
  ordered_json streams = ordered_json::array();
  for (const auto& s : info.streams) streams.push_back(to_json(s));
  j["streams"] = std::move(streams);
  j["chapters"] = info.chapters;
  return j;
}

}  // namespace tovalin::engine
