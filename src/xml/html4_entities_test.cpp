#include "xml/internal.hpp"

#include <gtest/gtest.h>

#include <set>

#include "text/text.hpp"

namespace tarvo::xml {
namespace {

// Our HTML 4.01 table against the independent WHATWG table: the HTML 4
// names are a subset of it with the same characters, except the angle
// brackets, which HTML5 moved from U+2329/U+232A to U+27E8/U+27E9.
TEST(XmlHTML4Entities, AgreeWithTheWHATWGTable) {
  ASSERT_EQ(HTML4EntityCount(), 252u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < HTML4EntityCount(); ++i) {
    const std::string_view name = HTML4EntityName(i);
    names.insert(name);
    const std::string withSemicolon = std::string(name) + ";";
    if (name == "lang" || name == "rang") continue;
    EXPECT_EQ(LookupHTML4Entity(name), text::LookupEntity(withSemicolon)) << name;
  }
  EXPECT_EQ(names.size(), 252u);
  EXPECT_EQ(LookupHTML4Entity("lang"), "\u2329");
  EXPECT_EQ(LookupHTML4Entity("rang"), "\u232A");
  for (std::string_view n : {"nbsp", "copy", "eacute", "Omega", "mdash", "euro", "hellip", "thetasym", "lArr",
                             "quot", "amp", "lt", "gt", "OElig", "zwj"}) {
    EXPECT_TRUE(names.contains(n)) << n;
  }
  for (std::string_view n : {"apos", "NewLine", "nbsp;", "NBSP", ""}) EXPECT_EQ(LookupHTML4Entity(n), "") << n;
}

}  // namespace
}  // namespace tarvo::xml
