/*
 * Checks whether later inputs of a stream-copy merge match the first input and reports each
 * mismatch as text and JSON. `merge_differences` first compares which media streams sit at which
 * positions, then pairs video and audio streams by kind and order and lets `compare_stream` record
 * every differing parameter through a `Collector`. Each record carries readable texts for both
 * values, with an exact fallback whenever the readable texts would look alike.
 * `compare_merge_inputs` numbers the inputs from 2 for `merge_incompatible_error`, and
 * `media_fingerprint` renders the same parameters as one unambiguous string.
 */
#include "engine/operations/merge_compat.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "engine/operations/streams.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {

namespace {

// The video and audio streams that a stream-copy join carries (cover art
// aside), in file order.
std::vector<const StreamInfo*> media_streams(const ProbeOutput& probe) {
  // Pointers into `probe.streams`, valid only while that probe lives.
  std::vector<const StreamInfo*> out;
  for (const auto& s : probe.streams) {
    if (s.is_attached_picture()) continue;
    if (s.is_video() || s.is_audio()) out.push_back(&s);
  }
  return out;
}

// "video, audio, audio": the kinds of the streams up to the last media
// stream, so that a stream that moves the media streams shows ("cover,
// video, audio").
std::string layout_text(const ProbeOutput& probe) {
  // Streams after the last media stream, such as trailing subtitles, are left out of the text;
  // streams before it are kept, whatever their kind.
  std::size_t last = 0;
  bool any = false;
  for (std::size_t i = 0; i < probe.streams.size(); ++i) {
    const auto& s = probe.streams[i];
    if (!s.is_attached_picture() && (s.is_video() || s.is_audio())) {
      last = i;
      any = true;
    }
  }
  if (!any) return "none";
  std::string out;
  for (std::size_t i = 0; i <= last; ++i) {
    if (!out.empty()) out += ", ";
    out += stream_kind(probe.streams[i]);
  }
  return out;
}

// The layout the demuxer sees: each media stream's kind and position.
std::vector<std::pair<std::string, std::int64_t>> layout_key(const ProbeOutput& probe) {
  std::vector<std::pair<std::string, std::int64_t>> key;
  // Two inputs match only when their media streams have the same kinds at the same stream indexes.
  for (const auto* s : media_streams(probe)) key.emplace_back(*s->codec_type, probe.stream_index(*s));
  return key;
}

std::string shown(const std::optional<std::string>& v) { return v ? *v : "none"; }

template <class Int>
std::string shown(const std::optional<Int>& v) {
  return v ? std::to_string(*v) : "none";
}

// "30" for "30/1"; other rates as ffprobe writes them ("30000/1001").
std::string rate_text(const std::optional<std::string>& rate) {
  // A bare "/1" stays as written, since the text must be longer than two characters to be cut.
  if (!rate) return "none";
  if (rate->size() > 2 && rate->ends_with("/1")) return rate->substr(0, rate->size() - 2);
  return *rate;
}

// Levels as their standards write them: H.264 41 is 4.1, HEVC 123 is 4.1.
std::string level_text(const StreamInfo& s) {
  // HEVC stores thirty times the level: 123 shows as "4.1", 150 as "5". Zero, negative and other
  // codecs' levels show as stored.
  if (!s.level) return "none";
  const std::string codec = s.codec_name.value_or("");
  if (codec == "h264" && *s.level > 0) return fmt::format("{}.{}", *s.level / 10, *s.level % 10);
  if (codec == "hevc" && *s.level > 0) return fmt::format("{:g}", static_cast<double>(*s.level) / 30.0);
  return std::to_string(*s.level);
}

// The tag is added only when the codec names agree, since then the tag is what tells the codecs
// apart.
std::string codec_text(const StreamInfo& s, bool with_tag) {
  std::string text = shown(s.codec_name);
  if (with_tag) text += " (" + shown(s.codec_tag_string) + ")";
  return text;
}

// Long values such as codec extradata are shown as "#" plus eight hex digits; whether values
// differ is decided on the values themselves, not on this text.
std::string short_hash(std::string_view text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return fmt::format("#{:08x}", h);
}

std::string side_data_text(const std::optional<std::vector<nlohmann::json>>& list) {
  if (!list || list->empty()) return "none";
  std::string out;
  for (const auto& item : *list) {
    if (!out.empty()) out += ", ";
    auto type = item.find("side_data_type");
    // An item without a text "side_data_type" is shown as "side data".
    out += type != item.end() && type->is_string() ? type->get<std::string>() : std::string("side data");
    auto rotation = item.find("rotation");
    if (rotation != item.end() && rotation->is_number()) out += fmt::format(" (rotation {})", rotation->dump());
  }
  return out;
}

std::string side_data_dump(const std::optional<std::vector<nlohmann::json>>& list) {
  if (!list) return "none";
  // Invalid UTF-8 is replaced while dumping, so the dump cannot throw on odd bytes.
  return short_hash(nlohmann::json(*list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Holds the output list with the stream kind and track number, so each comparison below passes
// only its values and texts.
class Collector {
 public:
  Collector(std::vector<MergeDifference>& out, std::string stream, std::size_t track)
      : out_(out), stream_(std::move(stream)), track_(track) {}

  // Adds the parameter when the values differ; `value` and `first` are their
  // display texts, `raw_value` and `raw_first` a fallback that always tells
  // two different values apart.
  template <class T>
  void compare(const T& mine, const T& theirs, std::string parameter, std::string value, std::string first,
               std::string raw_value = {}, std::string raw_first = {}) {
    if (mine == theirs) return;
    // When the readable texts coincide, the raw ones are used: an absent pixel format and one
    // reading "none" both show "none", while raw gives absent and "none" in quotes.
    if (value == first) {
      value = std::move(raw_value);
      first = std::move(raw_first);
    }
    out_.push_back({std::move(parameter), std::move(value), std::move(first), stream_, track_});
  }

 private:
  std::vector<MergeDifference>& out_;
  std::string stream_;
  std::size_t track_;
};

// Absent and present texts, and present texts that hold the word "none",
// told apart when the plain display would show the same.
std::string raw(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "absent"; }
template <class Int>
std::string raw(const std::optional<Int>& v) {
  return v ? std::to_string(*v) : "absent";
}

void compare_stream(const StreamInfo& mine, const StreamInfo& first, std::size_t track,
                    std::vector<MergeDifference>& out) {
  const std::string kind = mine.codec_type.value_or("");
  Collector c(out, kind, track);
  // Codec name and tag make one entry; the raw pair is used when both display texts look alike.
  const bool same_name = mine.codec_name == first.codec_name;
  if (!same_name || mine.codec_tag_string != first.codec_tag_string) {
    out.push_back({"codec", codec_text(mine, same_name), codec_text(first, same_name), kind, track});
    if (out.back().value == out.back().first) {
      out.back().value = raw(mine.codec_name) + " " + raw(mine.codec_tag_string);
      out.back().first = raw(first.codec_name) + " " + raw(first.codec_tag_string);
    }
  }
  // Width and height are reported as one "width_height" entry, such as 1920x1080 against 1280x720.
  if (mine.width != first.width || mine.height != first.height) {
    auto size = [](const StreamInfo& s) { return shown(s.width) + "x" + shown(s.height); };
    auto raw_size = [](const StreamInfo& s) { return raw(s.width) + "x" + raw(s.height); };
    c.compare(std::make_pair(mine.width, mine.height), std::make_pair(first.width, first.height), "width_height",
              size(mine), size(first), raw_size(mine), raw_size(first));
  }
  c.compare(mine.pix_fmt, first.pix_fmt, "pixel_format", shown(mine.pix_fmt), shown(first.pix_fmt),
            raw(mine.pix_fmt), raw(first.pix_fmt));
  c.compare(mine.r_frame_rate, first.r_frame_rate, "frame_rate", rate_text(mine.r_frame_rate),
            rate_text(first.r_frame_rate), raw(mine.r_frame_rate), raw(first.r_frame_rate));
  c.compare(mine.sample_rate, first.sample_rate, "sample_rate", shown(mine.sample_rate), shown(first.sample_rate),
            raw(mine.sample_rate), raw(first.sample_rate));
  c.compare(mine.sample_fmt, first.sample_fmt, "sample_format", shown(mine.sample_fmt), shown(first.sample_fmt),
            raw(mine.sample_fmt), raw(first.sample_fmt));
  const bool layouts = mine.channel_layout != first.channel_layout;
  c.compare(mine.channel_layout, first.channel_layout, "channel_layout", shown(mine.channel_layout),
            shown(first.channel_layout), raw(mine.channel_layout), raw(first.channel_layout));
  // Another layout names its channel count already; a count is listed of
  // its own only where the layouts agree (or neither file states one).
  if (mine.channels != first.channels && !(layouts && mine.channel_layout && first.channel_layout)) {
    c.compare(mine.channels, first.channels, "channels", shown(mine.channels), shown(first.channels),
              raw(mine.channels), raw(first.channels));
  }
  // Profile and level make one entry; the level is shown only when it is the level that differs.
  if (mine.profile != first.profile || mine.level != first.level) {
    const bool levels = mine.level != first.level;
    auto text = [&](const StreamInfo& s) {
      return shown(s.profile) + (levels ? ", level " + level_text(s) : std::string());
    };
    auto raw_text = [&](const StreamInfo& s) { return raw(s.profile) + " " + raw(s.level); };
    c.compare(std::make_pair(mine.profile, mine.level), std::make_pair(first.profile, first.level), "profile",
              text(mine), text(first), raw_text(mine), raw_text(first));
  }
  c.compare(mine.time_base, first.time_base, "time_base", shown(mine.time_base), shown(first.time_base),
            raw(mine.time_base), raw(first.time_base));
  // Extradata shows as a short hash; the raw texts are only a fallback when two hashes match.
  c.compare(mine.extradata, first.extradata, "codec_settings",
            mine.extradata ? short_hash(*mine.extradata) : "none",
            first.extradata ? short_hash(*first.extradata) : "none", raw(mine.extradata), raw(first.extradata));
  // nlohmann's objects compare by member, whatever order ffprobe wrote them in.
  c.compare(mine.side_data_list, first.side_data_list, "side_data", side_data_text(mine.side_data_list),
            side_data_text(first.side_data_list), side_data_dump(mine.side_data_list),
            side_data_dump(first.side_data_list));
}

}  // namespace

nlohmann::ordered_json to_json(const MergeDifference& d) {
  nlohmann::ordered_json j;
  j["parameter"] = d.parameter;
  j["value"] = d.value;
  j["first"] = d.first;
  // Stream and track are written only for stream entries; track 1 is left out, so only a second or
  // later stream of a kind carries its number.
  if (!d.stream.empty()) {
    j["stream"] = d.stream;
    if (d.track > 1) j["track"] = d.track;
  }
  return j;
}

namespace {

// Fields are rendered with a type tag and, for texts, their byte length, so
// that no text (whatever separators it holds) can imitate another field list
// and an absent field differs from every present value.
void render(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out += '-';
    return;
  }
  // Text becomes "s", its byte length, "=" and the text: "abc" gives "s3=abc"; absent gives "-".
  out += 's' + std::to_string(v->size()) + '=' + *v;
}

template <class Int>
void render(std::string& out, const std::optional<Int>& v) {
  // Integers become "i" and the number, 5 gives "i5"; absent gives "-".
  out += v ? 'i' + std::to_string(*v) : std::string("-");
}

void render(std::string& out, const std::optional<std::vector<nlohmann::json>>& v) {
  if (!v) {
    out += '-';
    return;
  }
  // Objects keep their members in key order; the dump is exact for values.
  render(out, std::optional<std::string>(
                  nlohmann::json(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace

std::string media_fingerprint(const std::vector<StreamInfo>& streams) {
  std::string out;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const StreamInfo& s = streams[i];
    if (s.is_attached_picture() || !(s.is_video() || s.is_audio())) continue;
    if (!out.empty()) out += '|';
    // Each media stream starts with its index, or its position when the index is absent, and
    // streams are joined by "|"; attached pictures and non-media streams add nothing. Changing the
    // field order below changes every fingerprint.
    out += std::to_string(s.index ? *s.index : static_cast<std::int64_t>(i));
    auto field = [&out](const auto& value) {
      out += ':';
      render(out, value);
    };
    field(s.codec_type);
    field(s.codec_name);
    field(s.codec_tag_string);
    field(s.profile);
    field(s.level);
    field(s.width);
    field(s.height);
    field(s.pix_fmt);
    field(s.r_frame_rate);
    field(s.time_base);
    field(s.sample_rate);
    field(s.sample_fmt);
    field(s.channel_layout);
    field(s.channels);
    field(s.extradata);
    field(s.side_data_list);
  }
  return out;
}

std::vector<MergeDifference> merge_differences(const ProbeOutput& first, const ProbeOutput& other) {
  std::vector<MergeDifference> out;
  // A layout mismatch is one entry with no stream kind and track 1, shown through `layout_text`.
  if (layout_key(other) != layout_key(first)) {
    out.push_back({"stream_layout", layout_text(other), layout_text(first), "", 1});
  }
  // Streams are paired by kind and order: the second audio stream with the
  // first input's second audio stream.
  const auto mine = media_streams(other);
  const auto theirs = media_streams(first);
  for (const char* kind : {"video", "audio"}) {
    std::vector<const StreamInfo*> a, b;
    for (const auto* s : mine) {
      if (*s->codec_type == kind) a.push_back(s);
    }
    for (const auto* s : theirs) {
      if (*s->codec_type == kind) b.push_back(s);
    }
    // Only pairs present in both inputs are compared; an extra stream of one input shows up
    // through the layout entry alone.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) compare_stream(*a[i], *b[i], i + 1, out);
  }
  return out;
}

nlohmann::ordered_json to_json(const MergeComparison& c) {
  nlohmann::ordered_json j;
  j["input"] = c.input;
  j["name"] = c.name;
  auto list = nlohmann::ordered_json::array();
  for (const auto& d : c.differences) list.push_back(to_json(d));
  j["differences"] = std::move(list);
  return j;
}

std::vector<MergeComparison> compare_merge_inputs(const std::vector<std::filesystem::path>& inputs,
                                                  const std::vector<ProbeOutput>& probes) {
  std::vector<MergeComparison> out;
  // The first input is number 1, so comparisons start at 2; the loop stops at the shorter of the
  // two lists.
  for (std::size_t i = 1; i < probes.size() && i < inputs.size(); ++i) {
    out.push_back({i + 1, utf8_lossy(inputs[i].filename().string()), merge_differences(probes.front(), probes[i])});
  }
  return out;
}

Error merge_incompatible_error(const MergeComparison& c) {
  std::string list;
  // Each difference reads like "video codec h264 (first input: hevc)", joined by "; ".
  for (const auto& d : c.differences) {
    if (!list.empty()) list += "; ";
    list += fmt::format("{}{} {} (first input: {})", d.stream.empty() ? "" : d.stream + " ", d.parameter, d.value,
                        d.first);
  }
  // The outer message names the input; the inner error carries the MergeIncompatible code and the
  // list, and the details hold the comparison's JSON.
  return Error(fmt::format("input {} differs in codec, dimensions, frame rate, sample rate, channel layout, or "
                           "time base",
                           c.input),
               Error(ErrorCode::MergeIncompatible, list))
      .with_details(to_json(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tovalin::engine
