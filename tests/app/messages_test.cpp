// The generated message table holds exactly what i18n/messages.json says,
// and every code the service sends has its texts there.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "app/messages.hpp"

namespace tovalin::app {
namespace {

using nlohmann::json;
namespace M = messages;

// TOVALIN_SOURCE_DIR is a build-time macro; json::parse throws on an unreadable or malformed file,
// failing the test.
json source() {
  std::ifstream in(std::string(TOVALIN_SOURCE_DIR) + "/i18n/messages.json");
  return json::parse(in);
}

// A plain string has no singular form, so it yields ""; an object's missing "one" also yields "".
std::string one_form(const json& text) { return text.is_string() ? "" : text.value("one", ""); }
// A plain string is the only form; an object must have "other", or at() throws.
std::string other_form(const json& text) { return text.is_string() ? text.get<std::string>() : text.at("other").get<std::string>(); }

// Each code and variant in the file must be found with identical texts, and the table's size must
// equal their count, so it holds no extra rows.
TEST(MessageTable, EqualsTheDataFile) {
  const json doc = source();
  std::size_t rows = 0;
  for (const auto& item : doc.at("errors").items()) {
    const std::string& code = item.key();
    const json& entry = item.value();
    const M::ErrorTexts* t = M::find_error(code);
    ASSERT_NE(t, nullptr) << code;
    EXPECT_EQ(t->zh.message, entry.at("zh-CN")["message"].get<std::string>()) << code;
    EXPECT_EQ(t->zh.suggestion, entry.at("zh-CN")["suggestion"].get<std::string>()) << code;
    EXPECT_EQ(t->en.message, entry.at("en-US")["message"].get<std::string>()) << code;
    EXPECT_EQ(t->en.suggestion, entry.at("en-US")["suggestion"].get<std::string>()) << code;
    ++rows;
    const json variants = entry.contains("variants") ? entry.at("variants") : json::object();
    for (const auto& v_item : variants.items()) {
      const std::string& name = v_item.key();
      const json& variant = v_item.value();
      const M::ErrorTexts* v = M::find_error(code, name);
      ASSERT_NE(v, nullptr) << code << " " << name;
      // A variant replaces what it names and keeps the rest of the code's texts.
      EXPECT_EQ(v->zh.message, variant.at("zh-CN").value("message", std::string(t->zh.message))) << code;
      EXPECT_EQ(v->zh.suggestion, variant.at("zh-CN").value("suggestion", std::string(t->zh.suggestion))) << code;
      EXPECT_EQ(v->en.message, variant.at("en-US").value("message", std::string(t->en.message))) << code;
      EXPECT_EQ(v->en.suggestion, variant.at("en-US").value("suggestion", std::string(t->en.suggestion))) << code;
      ++rows;
    }
  }
  EXPECT_EQ(M::error_table().size(), rows);

  // Message keys: same count as the file, each found by key with both plural forms per language.
  EXPECT_EQ(M::message_table().size(), doc.at("messages").size());
  for (const auto& item : doc.at("messages").items()) {
    const std::string& key = item.key();
    const json& entry = item.value();
    const auto it = std::find_if(M::message_table().begin(), M::message_table().end(),
                                 [&](const M::Message& m) { return m.key == key; });
    ASSERT_NE(it, M::message_table().end()) << key;
    EXPECT_EQ(it->zh.other, other_form(entry.at("zh-CN"))) << key;
    EXPECT_EQ(it->zh.one, one_form(entry.at("zh-CN"))) << key;
    EXPECT_EQ(it->en.other, other_form(entry.at("en-US"))) << key;
    EXPECT_EQ(it->en.one, one_form(entry.at("en-US"))) << key;
  }
}

// An unknown variant finds nothing even for a known code; it does not fall back to the base texts.
TEST(MessageTable, FindsNothingForUnknownCodesOrVariants) {
  EXPECT_EQ(M::find_error("NO_SUCH_CODE"), nullptr);
  EXPECT_EQ(M::find_error("PLAN_EXPIRED", "noSuchVariant"), nullptr);
  EXPECT_NE(M::find_error("PLAN_EXPIRED", "sourceChanged"), nullptr);
}

// Plural forms: English uses the singular only for exactly 1 (0 and 21 take "other"); without a
// count the {count} placeholder stays, and an unknown key returns the key itself.
TEST(MessageTable, TextsPickThePluralFormByCount) {
  struct Case {
    const char* key;
    M::Language language;
    std::optional<std::uint64_t> count;
    std::string expected;
  };
  const Case cases[] = {
      {"toast.generated", M::Language::English, 1, "Generated 1 file"},
      {"toast.generated", M::Language::English, 0, "Generated 0 files"},
      {"toast.generated", M::Language::English, 21, "Generated 21 files"},
      {"toast.generated", M::Language::Chinese, 1, "已生成 1 个文件"},
      {"toast.generated", M::Language::English, std::nullopt, "Generated {count} files"},
      {"nav.split", M::Language::Chinese, std::nullopt, "拆分"},
      {"no.such.key", M::Language::English, 3, "no.such.key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.count ? M::text(c.key, c.language, *c.count) : M::text(c.key, c.language), c.expected) << c.key;
  }
}

TEST(MessageTable, CoversEveryCodeTheServiceSends) {
  for (const char* code :
       {"CANCELLED", "ENGINE_UNAVAILABLE", "FAST_SPLIT_TIMING_UNSUPPORTED", "INVALID_OPTIONS", "OUTPUT_FAILED",
        "OUTPUT_SIZE_EXCEEDED", "VALIDATION_FAILED", "MERGE_INCOMPATIBLE", "INPUT_TRUNCATED", "PROCESSING_FAILED",
        "OUTPUT_DIRECTORY_MISSING", "TASK_BUSY", "PLAN_EXPIRED", "INVALID_PROCESSING_MODE", "MERGE_REQUIRES_TWO_FILES",
        "MIXED_MEDIA_TYPES", "SPLIT_SIZE_TOO_SMALL", "SOURCE_BELOW_SIZE_LIMIT", "INVALID_SPLIT_DURATION",
        "SPLIT_DURATION_TOO_LONG", "NO_SILENCE_FOUND", "SILENCE_FAST_VIDEO_UNSUPPORTED", "NOT_A_DIRECTORY",
        "UNSUPPORTED_MEDIA", "INPUT_UNREADABLE", "INTERNAL_ERROR"}) {
    const M::ErrorTexts* t = M::find_error(code);
    ASSERT_NE(t, nullptr) << code;
    // What the service sends is the catalogue's Chinese text; a message
    // with placeholders reads the code's general text until details fill it.
    const AppError e = AppError::invalid(code);
    // A brace in the Chinese message marks placeholders; such codes show their "general" variant's
    // message while the suggestion still comes from the base entry.
    const bool takes_details = t->zh.message.find('{') != std::string_view::npos;
    const M::ErrorTexts* shown = takes_details ? M::find_error(code, "general") : t;
    ASSERT_NE(shown, nullptr) << code;
    EXPECT_EQ(e.message, shown->zh.message) << code;
    EXPECT_EQ(e.suggestion, t->zh.suggestion) << code;
  }
}

}  // namespace
}  // namespace tovalin::app
