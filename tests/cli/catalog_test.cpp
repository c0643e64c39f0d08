// The program's English error texts equal the interface's English catalogue.

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/catalog_en.hpp"
#include "cli/errors.hpp"

using namespace tovalin::cli;

namespace {

// "error.CODE.message" / "error.CODE.suggestion" entries of the enUS table.
std::map<std::string, std::pair<std::string, std::string>> interface_catalogue() {
  std::ifstream in(std::string(TOVALIN_SOURCE_DIR) + "/ui/src/i18n/catalog.ts");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto start = text.find("export const enUS");
  EXPECT_NE(start, std::string::npos) << "no enUS table in catalog.ts";
  if (start == std::string::npos) return {};
  auto end = text.find("\n};", start);
  std::string table = text.substr(start, end - start);

  std::map<std::string, std::pair<std::string, std::string>> out;
  const std::regex entry(R"re("error\.([A-Z_]+)\.(message|suggestion)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  for (std::sregex_iterator it(table.begin(), table.end(), entry), stop; it != stop; ++it) {
    std::string value = (*it)[3];
    // The texts use no escapes but quotes and backslashes.
    value = std::regex_replace(value, std::regex(R"(\\(["\\]))"), "$1");
    auto& row = out[(*it)[1]];
    ((*it)[2] == "message" ? row.first : row.second) = value;
  }
  return out;
}

TEST(EnglishCatalog, MatchesTheInterfaceCatalogue) {
  auto ui = interface_catalogue();
  ASSERT_FALSE(ui.empty());
  for (const auto& [code, texts] : ui) {
    const CatalogEntry* e = find_english(code);
    ASSERT_NE(e, nullptr) << "missing code " << code;
    EXPECT_EQ(e->message, texts.first) << code;
    EXPECT_EQ(e->suggestion, texts.second) << code;
  }
  for (const auto& e : english_catalog()) {
    EXPECT_TRUE(ui.count(std::string(e.code))) << "code not in the interface catalogue: " << e.code;
  }
}

TEST(EnglishCatalog, CoversEveryCodeTheServiceSends) {
  for (const char* code :
       {"CANCELLED", "ENGINE_UNAVAILABLE", "FAST_SPLIT_TIMING_UNSUPPORTED", "INVALID_OPTIONS", "OUTPUT_FAILED",
        "PROCESSING_FAILED", "OUTPUT_DIRECTORY_MISSING", "TASK_BUSY", "PLAN_EXPIRED", "INVALID_PROCESSING_MODE",
        "MERGE_REQUIRES_TWO_FILES", "MIXED_MEDIA_TYPES", "SPLIT_SIZE_TOO_SMALL", "SOURCE_BELOW_SIZE_LIMIT",
        "INVALID_SPLIT_DURATION", "SPLIT_DURATION_TOO_LONG", "NO_SILENCE_FOUND", "SILENCE_FAST_VIDEO_UNSUPPORTED",
        "NOT_A_DIRECTORY", "UNSUPPORTED_MEDIA", "INPUT_UNREADABLE", "INTERNAL_ERROR"}) {
    EXPECT_NE(find_english(code), nullptr) << code;
  }
  EXPECT_EQ(find_english("NO_SUCH_CODE"), nullptr);
}

}  // namespace

namespace {

using tovalin::cli::render_error;
using tovalin::cli::show_error;

TEST(ShowError, EnglishTextsForKnownCodesOwnTextsOtherwise) {
  using nlohmann::ordered_json;
  struct Case {
    ordered_json error;
    std::string rendered;
  };
  const Case cases[] = {
      // A service record: the English catalogue replaces the Chinese texts; the detail stays.
      {{{"code", "OUTPUT_FAILED"}, {"message", "无法生成输出文件"}, {"suggestion", "请检查"}, {"detail", "cannot publish: x"}},
       "tovalin-cli: OUTPUT_FAILED: Could not create output files\n"
       "  Check output directory permissions and free disk space.\n"
       "  detail: cannot publish: x\n"},
      // An empty detail prints no detail line.
      {{{"code", "TASK_BUSY"}, {"message", "已有任务正在处理"}, {"suggestion", "请等待"}, {"detail", ""}},
       "tovalin-cli: TASK_BUSY: Another task is already processing\n  Wait for it to finish or cancel it first.\n"},
      // A code the catalogue does not know keeps the record's own texts.
      {{{"code", "NEW_CODE"}, {"message", "m"}, {"suggestion", "s"}, {"detail", "d"}},
       "tovalin-cli: NEW_CODE: m\n  s\n  detail: d\n"},
      // A plain string (malformed arguments, settings errors) is an internal error.
      {"missing field `request`",
       "tovalin-cli: INTERNAL_ERROR: An internal error occurred\n"
       "  Try again; if the problem persists, view the technical details.\n"
       "  detail: missing field `request`\n"},
      // An object without a message is not a record either.
      {{{"code", 5}},
       "tovalin-cli: INTERNAL_ERROR: An internal error occurred\n"
       "  Try again; if the problem persists, view the technical details.\n"
       "  detail: {\"code\":5}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_error(show_error(c.error)), c.rendered) << c.error.dump();
}

}  // namespace
