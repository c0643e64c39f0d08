#pragma once
// Refusing JSON documents that repeat a key inside one object: such a
// document means two things, and nlohmann's parser would silently keep the
// last value. One check for every document that must be unambiguous (the
// ffprobe report, settings.json, the update manifest).

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovalin::engine {

// The keys that lead from the root to an object; an array element is "[]".
using JsonPath = std::vector<std::string>;

// A parser callback for nlohmann's basic_json types (json, ordered_json) that
// remembers the first key repeated inside one object. `checked` chooses the
// objects whose keys must be unique (all of them when empty).
//
//   DuplicateKeys<nlohmann::json> keys;
//   auto doc = nlohmann::json::parse(text, keys.callback());
//   if (keys.found()) ... *keys.found() is the repeated key
template <class Json>
class DuplicateKeys {
 public:
  explicit DuplicateKeys(std::function<bool(const JsonPath&)> checked = {}) : checked_(std::move(checked)) {}

  typename Json::parser_callback_t callback() {
    return [this](int, typename Json::parse_event_t event, Json& parsed) { return on_event(event, parsed); };
  }

  const std::optional<std::string>& found() const { return found_; }

 private:
  struct Level {
    bool object;
    bool checked;
    std::string last_key;
    std::set<std::string> keys;
  };

  bool on_event(typename Json::parse_event_t event, Json& parsed) {
    using E = typename Json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start: {
        if (!stack_.empty()) path_.push_back(stack_.back().object ? stack_.back().last_key : "[]");
        const bool object = event == E::object_start;
        stack_.push_back({object, object && (!checked_ || checked_(path_)), {}, {}});
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!stack_.empty()) stack_.pop_back();
        if (!path_.empty()) path_.pop_back();
        break;
      case E::key: {
        if (stack_.empty()) break;
        Level& top = stack_.back();
        top.last_key = parsed.template get<std::string>();
        if (top.checked && !top.keys.insert(top.last_key).second && !found_) found_ = top.last_key;
        break;
      }
      case E::value:
        break;
    }
    return true;
  }

  std::function<bool(const JsonPath&)> checked_;
  std::vector<Level> stack_;
  JsonPath path_;
  std::optional<std::string> found_;
};

}  // namespace tovalin::engine
