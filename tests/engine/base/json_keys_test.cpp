/*
 * Checks DuplicateKeys, which joins nlohmann parsing through its callback and reports the first
 * key repeated within one object. A predicate over each object's path can limit which objects are
 * checked.
 */
#include "engine/base/json_keys.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalin::engine {
namespace {

// An empty predicate checks every object; the parse must still succeed, since finding a duplicate
// does not discard the document.
std::optional<std::string> first_duplicate(const std::string& text, std::function<bool(const JsonPath&)> checked = {}) {
  DuplicateKeys<nlohmann::ordered_json> keys(std::move(checked));
  const auto doc = nlohmann::ordered_json::parse(text, keys.callback());
  EXPECT_FALSE(doc.is_discarded());
  return keys.found();
}

TEST(DuplicateKeysTest, FindsTheFirstKeyRepeatedInOneObject) {
  struct Case {
    const char* text;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":1,"a":2})", "a"},
      {R"({"a":{"b":1},"c":{"b":2}})", std::nullopt},  // same key in sibling objects
      {R"({"a":{"b":1,"b":2},"c":1,"c":2})", "b"},     // the first one found
      {R"([{"x":1},{"x":2},[{"y":1,"y":1}]])", "y"},   // inside arrays of arrays
      {R"({"a":[1,2,3],"a":[]})", "a"},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_duplicate(c.text), c.found) << c.text;
}

TEST(DuplicateKeysTest, ChecksOnlyTheChosenObjects) {
  // The objects of each stream, not their tags.
  auto streams = [](const JsonPath& p) { return p == JsonPath{} || p == JsonPath{"streams", "[]"}; };
  EXPECT_EQ(first_duplicate(R"({"streams":[{"tags":{"t":1,"t":2}}]})", streams), std::nullopt);
  EXPECT_EQ(first_duplicate(R"({"streams":[{"i":0},{"i":1,"i":2}]})", streams), "i");
  EXPECT_EQ(first_duplicate(R"({"other":[{"i":1,"i":2}]})", streams), std::nullopt);
  // The root object is checked, so its repeated "k" is found even though the streams array lies
  // between the two.
  EXPECT_EQ(first_duplicate(R"({"k":1,"streams":[],"k":2})", streams), "k");
}

}  // namespace
}  // namespace tovalin::engine
