#pragma once
// A merge comparison (the parameters in which an input differs from the
// first file) in the catalogue's words, in either language.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/messages.hpp"

namespace tovalin::app {

// One difference, {"parameter", "value", "first", "stream"?, "track"?}, as a
// sentence: "1280×720, the first file is 1920×1080".
std::string difference_text(const nlohmann::ordered_json& difference, messages::Language language);

// All of a comparison's differences, joined by the language's separator.
std::string differences_text(const nlohmann::ordered_json& differences, messages::Language language);

// The catalogue message of an error code with its placeholders filled from
// the record's details; nothing when the code takes none or the details do
// not fit it.
std::optional<std::string> fill_error_message(std::string_view code, const nlohmann::ordered_json& details,
                                              messages::Language language);

}  // namespace tovalin::app
