#include "engine/probe/model.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "engine/text.hpp"

namespace tovalin::engine {

using nlohmann::json;

std::string_view to_string(MediaKind kind) { return kind == MediaKind::Video ? "video" : "audio"; }

Result<MediaKind> ProbeOutput::media_kind() const {
  for (const auto& s : streams) {
    if (s.is_video() && !s.is_attached_picture()) return MediaKind::Video;
  }
  for (const auto& s : streams) {
    if (s.is_audio()) return MediaKind::Audio;
  }
  return Error(ErrorCode::InputInvalid, "input has no usable video or audio stream");
}

Result<double> ProbeOutput::duration() const {
  if (!format.duration) return Error("ffprobe did not report media duration");
  auto v = parse_float(*format.duration);
  if (!v) return std::move(v).error().context("ffprobe returned an invalid media duration");
  const double reported = *v;
  const double start = start_seconds();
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

// The objects of the report whose keys must be unique. Values nested inside
// ignored keys (tags, side data, chapters) are not checked.
enum class Role { Root, Format, StreamsArray, Stream, Disposition, Other };

struct Frame {
  Role role;
  std::string last_key;
  std::set<std::string> keys;
};

class DuplicateKeyCheck {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        stack_.push_back({object_role(), {}, {}});
        break;
      case json::parse_event_t::array_start:
        stack_.push_back({array_role(), {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack_.empty()) stack_.pop_back();
        break;
      case json::parse_event_t::key: {
        auto& top = stack_.back();
        top.last_key = parsed.get<std::string>();
        if (top.role != Role::Other && !top.keys.insert(top.last_key).second && duplicate_.empty())
          duplicate_ = top.last_key;
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  }

  const std::string& duplicate() const { return duplicate_; }

 private:
  Role object_role() const {
    if (stack_.empty()) return Role::Root;
    const auto& parent = stack_.back();
    if (parent.role == Role::Root && parent.last_key == "format") return Role::Format;
    if (parent.role == Role::StreamsArray) return Role::Stream;
    if (parent.role == Role::Stream && parent.last_key == "disposition") return Role::Disposition;
    return Role::Other;
  }
  Role array_role() const {
    if (!stack_.empty() && stack_.back().role == Role::Root && stack_.back().last_key == "streams")
      return Role::StreamsArray;
    return Role::Other;
  }

  std::vector<Frame> stack_;
  std::string duplicate_;
};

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
    s.disposition = disp;
  }
  return s;
}

}  // namespace

Result<ProbeOutput> parse_probe_output(std::string_view json_text) {
  try {
    DuplicateKeyCheck check;
    json doc = json::parse(json_text.begin(), json_text.end(),
                           [&check](int depth, json::parse_event_t event, json& parsed) {
                             return check(depth, event, parsed);
                           });
    if (!check.duplicate().empty()) throw Invalid("duplicate key \"" + check.duplicate() + "\"");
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
    return out;
  } catch (const Invalid& e) {
    return Error(e.what());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace tovalin::engine
