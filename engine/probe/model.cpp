#include "engine/probe/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/base/json_keys.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {

using nlohmann::json;


Result<MediaKind> ProbeOutput::media_kind() const {
  for (const auto& s : streams) {
    if (s.is_video() && !s.is_attached_picture()) return MediaKind::Video;
  }
  for (const auto& s : streams) {
    if (s.is_audio()) return MediaKind::Audio;
  }
  return Error(ErrorCode::InputInvalid, "input has no usable video or audio stream");
}

namespace {

// Where a stream ends, in seconds from the file's first timestamp; none when
// it does not state its length.
std::optional<double> stream_end(const StreamInfo& s, double file_start) {
  if (!s.duration) return std::nullopt;
  auto length = parse_float(*s.duration);
  if (!length || !std::isfinite(*length)) return std::nullopt;
  double start = file_start;
  if (s.start_time) {
    if (auto v = parse_float(*s.start_time); v && std::isfinite(*v)) start = *v;
  }
  return start - file_start + *length;
}

// A subtitle or data track that runs past the audio and video (a caption
// shown after the picture ends) makes the container longer than its media:
// the end of the media streams, when every one of them states it and such a
// track does run longer.
std::optional<double> media_streams_end(const std::vector<StreamInfo>& streams, double file_start) {
  std::optional<double> media;
  std::optional<double> others;
  for (const auto& s : streams) {
    const bool av = (s.is_video() && !s.is_attached_picture()) || s.is_audio();
    if (s.is_attached_picture()) continue;
    auto end = stream_end(s, file_start);
    if (av) {
      if (!end) return std::nullopt;
      media = std::max(media.value_or(*end), *end);
    } else if (end) {
      others = std::max(others.value_or(*end), *end);
    }
  }
  if (!media || !others || *others <= *media + 0.25) return std::nullopt;
  return media;
}

// The container's length, counted from the first timestamp.
Result<double> container_duration(const ProbeOutput& probe) {
  const auto& format = probe.format;
  const auto& streams = probe.streams;
  if (!format.duration) return Error("ffprobe did not report media duration");
  auto v = parse_float(*format.duration);
  if (!v) return std::move(v).error().context("ffprobe returned an invalid media duration");
  const double reported = *v;
  const double start = probe.start_seconds();
  if (!(start > 0) || !(reported > start)) return reported;
  // Does the reported duration count from zero (the end time) or from the
  // start (the length)? A stream that states both its start and its length
  // tells which of the two the format's figure is closer to.
  for (const auto& s : streams) {
    if (!s.is_video() && !s.is_audio()) continue;
    if (!s.start_time || !s.duration) continue;
    auto stream_start = parse_float(*s.start_time);
    auto stream_length = parse_float(*s.duration);
    if (!stream_start || !stream_length) continue;
    const double as_end = std::fabs(reported - (*stream_start + *stream_length));
    const double as_length = std::fabs(reported - *stream_length);
    return as_end < as_length ? reported - start : reported;
  }
  // Without stream lengths: Matroska's duration is the time its last frame
  // ends, counted from zero.
  if (format.format_name && format.format_name->find("matroska") != std::string::npos) return reported - start;
  return reported;
}

}  // namespace

Result<double> ProbeOutput::duration() const {
  auto length = container_duration(*this);
  if (!length) return length;
  auto media = media_streams_end(streams, start_seconds());
  if (media && *media > 0 && *length > *media + 0.25) return *media;
  return length;
}

double ProbeOutput::start_seconds() const {
  if (!format.start_time) return 0;
  auto v = parse_float(*format.start_time);
  if (!v || !std::isfinite(*v)) return 0;
  return *v;
}

Result<std::uint64_t> ProbeOutput::size() const {
  if (!format.size) return Error("ffprobe did not report file size");
  auto v = parse_u64(*format.size);
  if (!v) return std::move(v).error().context("ffprobe returned an invalid file size");
  return *v;
}

const StreamInfo* ProbeOutput::video() const {
  for (const auto& s : streams) {
    if (s.is_video() && !s.is_attached_picture()) return &s;
  }
  return nullptr;
}

const StreamInfo* ProbeOutput::audio() const {
  for (const auto& s : streams) {
    if (s.is_audio()) return &s;
  }
  return nullptr;
}

const StreamInfo* ProbeOutput::cover() const {
  for (const auto& s : streams) {
    if (s.is_attached_picture()) return &s;
  }
  return nullptr;
}

std::int64_t ProbeOutput::stream_index(const StreamInfo& stream) const {
  if (stream.index) return *stream.index;
  return static_cast<std::int64_t>(&stream - streams.data());
}

Result<double> parse_rate(const std::optional<std::string>& rate) {
  if (!rate) return Error("ffprobe did not report a frame rate");
  auto slash = rate->find('/');
  if (slash == std::string::npos) return Error("ffprobe returned an invalid frame rate");
  auto num = parse_float(std::string_view(*rate).substr(0, slash));
  if (!num) return std::move(num).error().context("invalid frame-rate numerator");
  auto den = parse_float(std::string_view(*rate).substr(slash + 1));
  if (!den) return std::move(den).error().context("invalid frame-rate denominator");
  if (*den == 0.0) return Error("frame-rate denominator is zero");
  return *num / *den;
}

namespace {

// Thrown inside this file only; parse_probe_output turns it into an Error.
struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The objects of the report whose keys must be unique: the report itself,
// its format, each stream and each stream's disposition. Values nested inside
// other keys (tags, side data, chapters) are not checked.
bool checked_object(const JsonPath& path) {
  static const std::vector<JsonPath> kChecked = {
      {}, {"format"}, {"streams", "[]"}, {"streams", "[]", "disposition"}};
  return std::find(kChecked.begin(), kChecked.end(), path) != kChecked.end();
}

const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrong_type(const char* key, const char* expected, const json& v) {
  throw Invalid(std::string("invalid type for \"") + key + "\": expected " + expected + ", found " + v.type_name());
}

std::optional<std::string> get_string(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_type(key, "a string", *v);
  return v->get<std::string>();
}

std::optional<std::uint32_t> get_u32(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw Invalid(std::string("number out of range for \"") + key + "\": " + std::to_string(n));
    return static_cast<std::uint32_t>(n);
  }
  if (v->is_number_integer())
    throw Invalid(std::string("number out of range for \"") + key + "\": " + std::to_string(v->get<std::int64_t>()));
  wrong_type(key, "an unsigned 32-bit integer", *v);
}

std::optional<std::int64_t> get_i64(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Invalid(std::string("number out of range for \"") + key + "\": " + std::to_string(n));
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  wrong_type(key, "a signed 64-bit integer", *v);
}

FormatInfo read_format(const json& obj) {
  FormatInfo f;
  f.format_name = get_string(obj, "format_name");
  f.start_time = get_string(obj, "start_time");
  f.duration = get_string(obj, "duration");
  f.size = get_string(obj, "size");
  return f;
}

// A text of the object's "tags"; tags are free metadata, so anything other
// than a string there is ignored rather than refused.
std::optional<std::string> tag(const json& obj, const char* key) {
  const json* tags = member(obj, "tags");
  if (!tags || !tags->is_object()) return std::nullopt;
  const json* v = member(*tags, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

StreamInfo read_stream(const json& obj) {
  if (!obj.is_object()) wrong_type("streams", "an array of objects", obj);
  StreamInfo s;
  s.codec_type = get_string(obj, "codec_type");
  s.codec_name = get_string(obj, "codec_name");
  s.codec_tag_string = get_string(obj, "codec_tag_string");
  s.profile = get_string(obj, "profile");
  s.level = get_i64(obj, "level");
  s.width = get_u32(obj, "width");
  s.height = get_u32(obj, "height");
  s.pix_fmt = get_string(obj, "pix_fmt");
  s.r_frame_rate = get_string(obj, "r_frame_rate");
  s.avg_frame_rate = get_string(obj, "avg_frame_rate");
  s.time_base = get_string(obj, "time_base");
  s.start_time = get_string(obj, "start_time");
  s.duration = get_string(obj, "duration");
  s.nb_frames = get_string(obj, "nb_frames");
  s.sample_rate = get_string(obj, "sample_rate");
  s.sample_fmt = get_string(obj, "sample_fmt");
  s.channel_layout = get_string(obj, "channel_layout");
  s.channels = get_u32(obj, "channels");
  s.extradata = get_string(obj, "extradata");
  if (const json* list = member(obj, "side_data_list")) {
    if (!list->is_array()) wrong_type("side_data_list", "an array", *list);
    s.side_data_list = list->get<std::vector<json>>();
  }
  if (const json* d = member(obj, "disposition")) {
    if (!d->is_object()) wrong_type("disposition", "an object", *d);
    StreamDisposition disp;
    if (auto pic = get_i64(*d, "attached_pic")) disp.attached_pic = *pic;
    if (auto def = get_i64(*d, "default")) disp.default_stream = *def;
    s.disposition = disp;
  }
  s.index = get_i64(obj, "index");
  s.language = tag(obj, "language");
  s.title = tag(obj, "title");
  return s;
}

// A chapter whose times are missing or unreadable is left out: chapters only
// travel along with the outputs and never decide anything about the input.
std::optional<ChapterInfo> read_chapter(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  const json* start = member(obj, "start_time");
  const json* end = member(obj, "end_time");
  if (!start || !end || !start->is_string() || !end->is_string()) return std::nullopt;
  auto s = parse_float(start->get<std::string>());
  auto e = parse_float(end->get<std::string>());
  if (!s || !e || !std::isfinite(*s) || !std::isfinite(*e) || *e < *s) return std::nullopt;
  ChapterInfo c;
  c.start = *s;
  c.end = *e;
  c.title = tag(obj, "title");
  return c;
}

}  // namespace

Result<ProbeOutput> parse_probe_output(std::string_view json_text) {
  try {
    DuplicateKeys<json> keys(checked_object);
    json doc = json::parse(json_text.begin(), json_text.end(), keys.callback());
    if (keys.found()) throw Invalid("duplicate key \"" + *keys.found() + "\"");
    if (!doc.is_object()) wrong_type("report", "an object", doc);
    ProbeOutput out;
    const json* format = member(doc, "format");
    if (!format) throw Invalid("missing field \"format\"");
    if (!format->is_object()) wrong_type("format", "an object", *format);
    out.format = read_format(*format);
    if (const json* streams = member(doc, "streams")) {
      if (!streams->is_array()) wrong_type("streams", "an array", *streams);
      out.streams.reserve(streams->size());
      for (const auto& s : *streams) out.streams.push_back(read_stream(s));
    }
    if (const json* chapters = member(doc, "chapters"); chapters && chapters->is_array()) {
      for (const auto& c : *chapters) {
        if (auto chapter = read_chapter(c)) out.chapters.push_back(std::move(*chapter));
      }
    }
    return out;
  } catch (const Invalid& e) {
    return Error(e.what());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace tovalin::engine
