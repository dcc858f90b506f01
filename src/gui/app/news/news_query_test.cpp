/*
 * Tests the news query and its display texts without a store or widgets. Tables of views go
 * through searchQueryFor, and the folder, label, date and shortening functions are then checked
 * directly with their edge cases. The status and date tests depend on process-wide state, the
 * language and the time zone, which they set themselves and put back or reset at the end.
 */
#include "gui/app/news/news_query.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

config::Source source(int64_t id, std::string name, std::string folder) {
  config::Source s;
  s.ID = id;
  s.Name = std::move(name);
  s.Folder = std::move(folder);
  return s;
}

// The folders are picked for their edges: a subfolder, an empty root folder, a name that only
// begins like "vesti", and a path with doubled and trailing slashes that must be normalised before
// it matches.
const std::vector<config::Source> kSources = {
    source(1, "Politika", "vesti"),     source(2, "N1", "vesti/domaće"), source(3, "Root", ""),
    source(4, "Vestiarium", "vestiarium"), source(5, "Loose", "x//vesti/"),
};

// An absent feed list means every feed, while a present, empty one stands for a folder without
// sources; the cases keep the two apart.
TEST(SearchQuery, FromTheView) {
  using IDs = std::optional<std::vector<int64_t>>;
  struct Case {
    std::string name;
    newsView view;
    IDs feedIDs;
    std::string groupKey;
    bool flaggedOnly;
  };
  // The view holds only a pointer to its sources; kSources outlives the test, so the views can be
  // copied into the table.
  const auto view = [](std::string active, int64_t feed, std::string folder) {
    newsView v;
    v.active = std::move(active);
    v.activeFeed = feed;
    v.activeFolder = std::move(folder);
    v.sources = &kSources;
    return v;
  };
  const Case cases[] = {
      {"all news, no selection: every feed", view("", 0, ""), std::nullopt, "", false},
      {"a source", view("", 3, ""), IDs{{3}}, "", false},
      {"a folder and its subfolders, not a name that only begins alike", view("", 0, "vesti"), IDs{{1, 2}}, "", false},
      {"a folder path is normalised", view("", 0, "/vesti//"), IDs{{1, 2}}, "", false},
      {"an empty folder: present and empty", view("", 0, "prazno"), IDs{std::vector<int64_t>{}}, "", false},
      {"a root folder path after normalisation: every feed", view("", 0, "//"), std::nullopt, "", false},
      {"a filter key ignores the source selection", view("tech", 3, ""), std::nullopt, "tech", false},
      {"a subfilter key ignores a folder", view("tech/ai", 0, "vesti"), std::nullopt, "tech/ai", false},
      {"read later keeps the folder", view("__saved__", 0, "vesti"), IDs{{1, 2}}, "", true},
      {"read later with a source", view("__saved__", 2, ""), IDs{{2}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const database::SearchQuery q = searchQueryFor(c.view);
    EXPECT_EQ(q.FeedIDs, c.feedIDs);
    EXPECT_EQ(q.GroupKey, c.groupKey);
    EXPECT_EQ(q.FlaggedOnly, c.flaggedOnly);
    // Written as a number rather than as newsListLimit, so that a change of the constant shows up
    // here.
    EXPECT_EQ(q.Limit, 500);
    EXPECT_TRUE(q.Summary);
  }

  // The fields the table leaves at their defaults: text, unread-only, options and sort order.
  // DistinguishScripts stays false to show that setting one option does not set the other.
  newsView v = view("", 0, "");
  v.text = "  two  words ";
  v.unreadOnly = true;
  v.options.CaseSensitive = true;
  v.sortOrder = "title_asc";
  const database::SearchQuery q = searchQueryFor(v);
  EXPECT_EQ(q.Text, "  two  words ");  // as typed: the store collapses white space
  EXPECT_TRUE(q.UnreadOnly);
  EXPECT_TRUE(q.Options.CaseSensitive);
  EXPECT_FALSE(q.Options.DistinguishScripts);
  EXPECT_EQ(q.Sort, "title_asc");
}

// Keys match exactly, so "DATE_ASC" in capitals falls back like an unknown word.
TEST(SearchQuery, SortOrder) {
  for (const char* keep : {"date_asc", "title_asc", "source_asc", "date_desc"}) EXPECT_EQ(databaseSortOrder(keep), keep);
  for (const char* other : {"", "DATE_ASC", "bogus"}) EXPECT_EQ(databaseSortOrder(other), "date_desc");
}

TEST(SearchQuery, FeedIDsInFolder) {
  // Source 5 is stored under "x//vesti/", which normalises to "x/vesti"; both that path and its
  // parent "x" must find it.
  EXPECT_EQ(feedIDsInFolder(kSources, "x"), (std::vector<int64_t>{5}));
  EXPECT_EQ(feedIDsInFolder(kSources, "x/vesti"), (std::vector<int64_t>{5}));
  EXPECT_EQ(feedIDsInFolder(kSources, "vestiarium"), (std::vector<int64_t>{4}));
  EXPECT_EQ(feedIDsInFolder(kSources, ""), std::nullopt);
  EXPECT_EQ(feedIDsInFolder({}, "a"), std::vector<int64_t>{});
}

TEST(SourceFilterLabel, NamesTheSelection) {
  EXPECT_EQ(sourceFilterLabel(kSources, 0, ""), "");
  EXPECT_EQ(sourceFilterLabel(kSources, 0, "vesti/domaće"), "vesti/domaće");
  // A selected feed hides the folder, even when both are set.
  EXPECT_EQ(sourceFilterLabel(kSources, 2, "ignored"), "N1");
  EXPECT_EQ(sourceFilterLabel(kSources, 77, ""), "feed 77");
}

TEST(NewsStatus, TextsInBothLanguages) {
  struct Case {
    std::string active;
    int64_t n;
    QString filterLabel;
    std::string source;
    QString sr, en;
  };
  const Case cases[] = {
      {"", 12, {}, "", QString::fromUtf8("12 vesti iz morvask baze"), "12 news items from morvask database"},
      {"", 0, {}, "prazno", QString::fromUtf8("0 vesti iz morvask baze · izvor: prazno"),
       QString::fromUtf8("0 news items from morvask database · source: prazno")},
      {"__saved__", 3, {}, "N1", QString::fromUtf8("3 vesti sačuvano za kasnije · izvor: N1"),
       QString::fromUtf8("3 news items saved for later · source: N1")},
      // A filter names no source, and its label is quoted with escapes.
      {"tech", 5, QString::fromUtf8("Tehnika / \"AI\""), "N1",
       QString::fromUtf8("5 vesti u filteru \"Tehnika / \\\"AI\\\"\""),
       QString::fromUtf8("5 news items in filter \"Tehnika / \\\"AI\\\"\"")},
  };
  for (const Case& c : cases) {
    // The language is global, so the same call is made once under each setting.
    setLanguage("sr");
    EXPECT_EQ(newsStatusText(c.active, c.n, c.filterLabel, c.source), c.sr);
    setLanguage("en");
    EXPECT_EQ(newsStatusText(c.active, c.n, c.filterLabel, c.source), c.en);
  }
  // Leaves Serbian set for tests that run later in the same process.
  setLanguage("sr");
}

// Pins the local time zone for the life of a test.
class pinnedZone {
 public:
  // Changes the whole process's environment, so no other thread should be reading it meanwhile.
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  explicit pinnedZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not look at TZ again by itself, so tzset follows each change.
    tzset();
  }
  ~pinnedZone() {
    // A variable that was unset is removed again, since an empty TZ is not the same as none.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PrettyDate, DateOnlyUTCAndTimesLocal) {
  // POSIX reverses the sign: CET-1 is one hour ahead of UTC. Summer time runs from the last Sunday
  // of March to the last Sunday of October, so 13:07Z on 5 March becomes 14:07, and a time in July
  // gains two hours. The rules stand in the string, so no zone database is needed.
  pinnedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(prettyDate("2024-03-05"), "05.03.2024");
  EXPECT_EQ(prettyDate(" 2024-03-05 "), "05.03.2024");
  EXPECT_EQ(prettyDate("2024-03-05T13:07:00Z"), "05.03.2024 14:07");
  EXPECT_EQ(prettyDate("2024-07-31T23:30:00Z"), "01.08.2024 01:30");  // summer time, next day
  EXPECT_EQ(prettyDate("Tue, 05 Mar 2024 13:07:00 +0000"), "05.03.2024 14:07");
  EXPECT_EQ(prettyDate(""), "");
  EXPECT_EQ(prettyDate("juče"), "");
  EXPECT_EQ(prettyDate("2024-13-45"), "");
}

TEST(Truncate, CodePoints) {
  EXPECT_EQ(truncate("  abc  ", 3), "abc");
  EXPECT_EQ(truncate("abcdef", 3), QString::fromUtf8("abc…"));
  EXPECT_EQ(truncate("ab cdef", 3), QString::fromUtf8("ab…"));  // trimmed again before the mark
  EXPECT_EQ(truncate(QString::fromUtf8("šđčćž"), 4), QString::fromUtf8("šđčć…"));
  // An astral code point counts once and is never split.
  const QString astral = QString::fromUtf8("a\U0001F600b\U0001F600c");
  // The text has five code points in seven UTF-16 units; the first two take three units, so a cut
  // by units would split the emoji.
  EXPECT_EQ(truncate(astral, 2), QString::fromUtf8("a\U0001F600…"));
  EXPECT_EQ(truncate(astral, 5), astral);
  EXPECT_EQ(truncate("", 0), "");
  // Even with no room for text, the mark shows that something was left out.
  EXPECT_EQ(truncate("x", 0), QString::fromUtf8("…"));
}

}  // namespace
}  // namespace tarvo::gui
