/*
 * Checks the path functions on literal inputs, with tables for Clean and Rel; the working folder
 * matters to just one of the Abs checks.
 */
#include "base/filepath.hpp"

#include <gtest/gtest.h>

namespace tarvo::filepath {
namespace {

TEST(Filepath, Clean) {
  std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"a/b/", "a/b"},   {"/a//b/./c/..", "/a/b"}, {"../a/../..", "../.."},
      {"/../x", "/x"},   {"a/..", "."},     {"//", "/"},              {"./a", "a"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(Filepath, JoinDirBaseExt) {
  EXPECT_EQ(Join("", "data"), "data");
  EXPECT_EQ(Join("/r/", "data", "morvask.db"), "/r/data/morvask.db");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("file"), ".");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Ext("dir.x/REPORT.XML"), ".XML");
  EXPECT_EQ(Ext("dir.x/file"), "");
  EXPECT_EQ(Ext("a/report.xml.bak"), ".bak");
}

// "/a/filters" and "/a/filtersx/y" share only "/a", which shows that whole elements are compared,
// not characters.
TEST(Filepath, Rel) {
  struct Case {
    const char *base, *targ, *want;
  } cases[] = {
      {"/a/filters", "/a/filters/x.xml", "x.xml"},
      {"/a/filters", "/a/out.xml", "../out.xml"},
      {"/a/filters", "/a/filters", "."},
      {"/a/filters", "/a/filtersx/y", "../filtersx/y"},
      {"a", "b/c", "../b/c"},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.targ);
    ASSERT_TRUE(r) << c.base << " " << c.targ;
    EXPECT_EQ(*r, c.want);
  }
  // A rooted and a relative path have no common start, and "../a" would need the unknown name of
  // the folder left.
  EXPECT_FALSE(Rel("/a", "b"));
  EXPECT_FALSE(Rel("../a", "b"));
}

TEST(Filepath, AbsJoinsWorkingFolder) {
  auto a = Abs("x/../y.xml");
  // The working folder varies between runs, so only rootedness and the last element are checked.
  ASSERT_TRUE(a);
  EXPECT_TRUE(IsAbs(*a));
  EXPECT_EQ(Base(*a), "y.xml");
  EXPECT_EQ(Abs("/p/./q").value(), "/p/q");
}

}  // namespace
}  // namespace tarvo::filepath
