/*
 * Checks that an Error's full text joins its own message with each wrapped cause using ": ", that
 * context() adds an outer message, and that a Result holds either a value or such an error.
 */
#include "engine/base/error.hpp"

#include <gtest/gtest.h>

namespace tovalin {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("value is not positive");
  return v;
}

Result<int> doubled(int v) {
  auto r = parse_positive(v);
  // Moving the error out of the failed result lets context() wrap it under the new outer message.
  if (!r) return std::move(r).error().context("failed to double");
  return *r * 2;
}

TEST(ErrorTest, FullTextJoinsTheChainWithColons) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error("plain"), "plain"},
      {Error("outer", Error("inner")), "outer: inner"},
      {Error("c").context("b").context("a"), "a: b: c"},
      {Error("x", Error("y", Error("z"))), "x: y: z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.full_text(), c.text);
}

TEST(ErrorTest, ResultCarriesValueOrContextualisedError) {
  EXPECT_EQ(*doubled(4), 8);
  auto failed = doubled(-1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "failed to double");
  EXPECT_EQ(failed.error().full_text(), "failed to double: value is not positive");
}

TEST(ErrorTest, OsErrorsNameTheSystemDescription) {
  // The text from from_errno includes the system's description of the code.
  EXPECT_NE(Error::from_errno(ENOENT).full_text().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tovalin
