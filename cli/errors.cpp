/*
 * Turns whatever a command answered with into a ShownError and renders it as lines for standard
 * error. show_error reads the record's own fields. It then lets the application's message
 * catalogue replace the message and suggestion, filling any placeholders from the record's
 * details.
 */
#include "cli/errors.hpp"

#include "app/merge_texts.hpp"
#include "app/messages.hpp"

namespace tovalin::cli {
namespace {

template <class J>
std::string text_of(const J& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end()) return {};
  if (it->is_string()) return it->template get<std::string>();
  if (it->is_null()) return {};
  // Numbers, booleans, arrays and objects come back as compact JSON, with bytes that are not valid
  // UTF-8 replaced instead of throwing.
  return it->dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

template <class J>
ShownError show_error(const J& error) {
  ShownError e;
  if (error.is_object() && error.contains("message")) {
    e.code = text_of(error, "code");
    e.message = text_of(error, "message");
    e.suggestion = text_of(error, "suggestion");
    e.detail = text_of(error, "detail");
  } else {
    // An object without a message, even one with a code, also takes this branch, and its whole
    // dump becomes the detail.
    e.code = "INTERNAL_ERROR";
    e.detail = error.is_string() ? error.template get<std::string>()
                                 : error.dump(-1, ' ', false, J::error_handler_t::replace);
  }
  if (const auto* texts = app::messages::find_error(e.code)) {
    e.message = std::string(texts->en.message);
    e.suggestion = std::string(texts->en.suggestion);
    // A message with placeholders is filled from the record's details, or
    // read in its general form when there are none.
    if (e.message.find('{') != std::string::npos) {
      std::optional<std::string> filled;
      if (error.is_object() && error.contains("details")) {
        // Round-trips the details through text so they reach fill_error_message as ordered_json,
        // whatever J is.
        const auto details = nlohmann::ordered_json::parse(
            error["details"].dump(-1, ' ', false, J::error_handler_t::replace), nullptr, false);
        filled = app::fill_error_message(e.code, details, app::messages::Language::English);
      }
      if (filled) {
        e.message = std::move(*filled);
      } else if (const auto* general = app::messages::find_error(e.code, "general")) {
        e.message = std::string(general->en.message);
      }
    }
  }
  return e;
}

// The template is defined in this source, so callers can use it only with these two JSON types.
template ShownError show_error(const nlohmann::json&);
template ShownError show_error(const nlohmann::ordered_json&);

std::string render_error(const ShownError& e) {
  std::string out = "tovalin-cli: ";
  if (!e.code.empty()) out += e.code + ": ";
  out += e.message.empty() ? std::string("Operation failed") : e.message;
  out += "\n";
  if (!e.suggestion.empty()) out += "  " + e.suggestion + "\n";
  if (!e.detail.empty()) out += "  detail: " + e.detail + "\n";
  return out;
}

}  // namespace tovalin::cli
