/*
 * Compares quote with literal results from one table, covering short escapes, invalid UTF-8 and
 * characters on both sides of the printable test.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Quote, Table) {
  struct Case {
    // These are std::string so that the row with an embedded NUL keeps its full five characters.
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"Fetch", "\"Fetch\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\tx\r", "\"l1\\nl2\\tx\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff" "a", "\"\\xffa\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},           // truncated sequence
      {"Đorđe Љубав 日本", "\"Đorđe Љубав 日本\""},  // printable kept
      {"a\u00a0b", "\"a\\u00a0b\""},             // no-break space is not printable
      {"\u200b", "\"\\u200b\""},
      {"\U000e0001", "\"\\U000e0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarvo
