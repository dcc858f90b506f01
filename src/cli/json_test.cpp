/*
 * Checks the JSON writer's text byte for byte, first the escaping of single strings and then the
 * layout of a nested document. The layout case mixes filled and empty containers, because an empty
 * one must close on the line that opened it.
 */
#include "cli/internal.hpp"

#include <gtest/gtest.h>

namespace tarvo::cli {
namespace {

TEST(JSON, StringEscapes) {
  struct Case {
    // Held as std::string so that an input can contain a NUL byte; that case passes its length of
    // 3 explicitly.
    std::string in, want;
  } cases[] = {
      {"plain čćž ЖЂ 😀", "\"plain čćž ЖЂ 😀\""},
      {"a&b<c>d", "\"a\\u0026b\\u003cc\\u003ed\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"bad \xff\xc3 end", "\"bad \\ufffd\\ufffd end\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JSON, IndentedLayout) {
  jsonWriter w;
  w.beginObject();
  w.key("feeds");
  w.integer(2);
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.key("result");
  w.beginArray();
  w.beginObject();
  w.key("feed_id");
  w.integer(-7);
  w.key("url");
  w.string("https://example.com/?a=1&b=2");
  w.endObject();
  // An empty object after a filled one still needs the comma and indentation of an array element.
  w.beginObject();
  w.endObject();
  w.endArray();
  w.endObject();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"feeds\": 2,\n"
            "  \"empty\": [],\n"
            "  \"result\": [\n"
            "    {\n"
            "      \"feed_id\": -7,\n"
            "      \"url\": \"https://example.com/?a=1\\u0026b=2\"\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace tarvo::cli
