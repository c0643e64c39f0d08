/*
 * Checks UTF-8 validation and the trimming of Unicode white space from both ends of a byte string.
 */
#include "engine/base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovalin::engine {
namespace {

// Overlong forms, surrogates, code points above U+10FFFF, cut-short sequences and bad continuation
// bytes are invalid, while U+10FFFF itself is valid. An embedded NUL is also valid; that case is
// built with an explicit length, because the literal alone would end at its NUL.
TEST(UnicodeTest, RecognisesWellFormedUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\xAC", true},
      {"\xEF\xBF\xBD", true},
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {std::string("nul\0inside", 10), true},
      {"\xFF", false},
      {"\xC3", false},                      // cut short
      {"\xC3(", false},                     // bad continuation
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xE0\x80\xAF", false},              // overlong
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"ok\n\xFE\xFE\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Trimming stops at the first character that is not white space, so U+200B and invalid bytes stay,
// and inner spaces are never touched.
TEST(UnicodeTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  2500000  \n", "2500000"},
      {"\xE3\x80\x80" "full width\xE3\x80\x80", "full width"},  // U+3000
      {"\xC2\xA0nbsp\xC2\x85", "nbsp"},                         // U+00A0, U+0085
      {"\xE2\x80\xA8sep\xE2\x80\xA9", "sep"},                   // U+2028, U+2029
      {"inner  space", "inner  space"},
      {"\xE2\x80\x8Bzero width", "\xE2\x80\x8Bzero width"},     // U+200B is not white space
      {" \xFF ", "\xFF"},                                        // invalid bytes are kept
      {"\xE4\xB8\xAD ", "\xE4\xB8\xAD"},
  };
  // The result is converted to std::string before it is compared.
  for (const auto& c : cases)
    EXPECT_EQ(std::string(trim_unicode_whitespace(c.in)), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace tovalin::engine
