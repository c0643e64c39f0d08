/*
 * Turns a merge comparison's JSON differences into catalogue sentences: each difference picks a
 * message key from its camel-cased parameter name, falling back to merge.difference.other, and
 * fills stream, parameter, value and first from the record, with values rewritten for the reader.
 * fill_error_message uses this only for MERGE_INCOMPATIBLE, filling that code's main message with
 * the input number, name and joined differences.
 */
#include "app/merge_texts.hpp"

namespace tovalin::app {
namespace {

using messages::Language;
using Json = nlohmann::ordered_json;

// A missing or non-string field reads as empty, so a partial record still yields text.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "width_height" → "widthHeight", the catalogue's key word.
std::string camel(std::string_view parameter) {
  // Each underscore is dropped and capitalises the next lowercase ASCII letter: "stream_layout"
  // gives "streamLayout", "a__b" gives "aB".
  std::string out;
  bool upper = false;
  for (char c : parameter) {
    if (c == '_') {
      upper = true;
    } else {
      out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
  }
  return out;
}

bool has_message(const std::string& key) {
  for (const auto& m : messages::message_table()) {
    if (m.key == key) return true;
  }
  return false;
}

// A value as the user reads it: "none" in the language's word, a picture
// size with a multiplication sign, a stream layout in the language's words.
std::string shown_value(const std::string& parameter, const std::string& value, Language language) {
  if (value == "none") return messages::text("merge.value.none", language);
  if (parameter == "width_height") {
    const auto x = value.find('x');
    // Only the first x is replaced: "1920x1080" becomes "1920×1080"; a value without x is returned
    // unchanged.
    if (x != std::string::npos) return value.substr(0, x) + "×" + value.substr(x + 1);
  }
  if (parameter == "stream_layout") {
    std::string out;
    std::size_t at = 0;
    // Splits on ", ": "video, audio" yields "video" (at becomes 7) then "audio" (at becomes 14,
    // past the size 12, ending the loop); each word is translated when merge.streamKind.<word>
    // exists, else kept. An empty value yields one empty word.
    while (at <= value.size()) {
      std::size_t comma = value.find(", ", at);
      if (comma == std::string::npos) comma = value.size();
      const std::string word = value.substr(at, comma - at);
      const std::string key = "merge.streamKind." + word;
      if (!out.empty()) out += messages::text("merge.streamKind.separator", language);
      out += has_message(key) ? messages::text(key, language) : word;
      at = comma + 2;
    }
    return out;
  }
  return value;
}

std::string stream_label(const Json& d, Language language) {
  const std::string stream = str(d, "stream");
  // Differences that are not about a video or audio stream get an empty stream label.
  if (stream != "video" && stream != "audio") return std::string();
  auto track = d.find("track");
  // A track is named only from 2 up, through the ...Track message; track 1, or a missing or
  // non-unsigned track, gives the plain stream message.
  if (track != d.end() && track->is_number_unsigned() && track->get<std::uint64_t>() > 1) {
    return messages::fill(messages::text("merge.stream." + stream + "Track", language),
                          {{"track", std::to_string(track->get<std::uint64_t>())}});
  }
  return messages::text("merge.stream." + stream, language);
}

}  // namespace

std::string difference_text(const Json& d, Language language) {
  const std::string parameter = str(d, "parameter");
  std::string key = "merge.difference." + camel(parameter);
  if (!has_message(key)) key = "merge.difference.other";
  return messages::fill(messages::text(key, language),
                        {{"stream", stream_label(d, language)},
                         {"parameter", parameter},
                         {"value", shown_value(parameter, str(d, "value"), language)},
                         {"first", shown_value(parameter, str(d, "first"), language)}});
}

std::string differences_text(const Json& differences, Language language) {
  std::string out;
  if (!differences.is_array()) return out;
  const std::string separator = messages::text("merge.difference.separator", language);
  for (const auto& d : differences) {
    if (!out.empty()) out += separator;
    out += difference_text(d, language);
  }
  return out;
}

std::optional<std::string> fill_error_message(std::string_view code, const Json& details, Language language) {
  // Only MERGE_INCOMPATIBLE with object details holding an unsigned "input" is filled, and only
  // when the catalogue has that code's main texts.
  if (code != "MERGE_INCOMPATIBLE" || !details.is_object()) return std::nullopt;
  auto input = details.find("input");
  if (input == details.end() || !input->is_number_unsigned()) return std::nullopt;
  const messages::ErrorTexts* texts = messages::find_error(code);
  if (!texts) return std::nullopt;
  return messages::fill(texts->in(language).message,
                        {{"input", std::to_string(input->get<std::uint64_t>())},
                         {"name", str(details, "name")},
                         {"differences", differences_text(details.value("differences", Json::array()), language)}});
}

}  // namespace tovalin::app
