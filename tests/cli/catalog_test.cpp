// The program's error texts: the code and the English texts of the message
// catalogue.

#include <gtest/gtest.h>

#include "cli/errors.hpp"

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
