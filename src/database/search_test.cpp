/*
 * Runs the store's searches, listings, setters and counts against small stores whose expected rows
 * can be worked out by hand. The SearchTest cases start from the same five items, whose IDs and
 * dates the expected lists rely on. Other tests check the built SQL text and SQLite's query plan,
 * to show which column, full-text index or order index a query reads. The tests on larger stores
 * run each query both ways, joining the matches first or walking the order index, and demand the
 * same rows in the same order. They switch to large-store statistics partway and never back, so
 * the order of their stages matters.
 */
#include "database/database.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::makeItem;
using testing::putItem;

// Keeps the order of the rows, so comparing the result with a list checks the sort as well as
// which items were found.
std::vector<int64_t> ids(const std::vector<FeedItem>& items) {
  std::vector<int64_t> out;
  for (const auto& it : items) out.push_back(it.ID);
  return out;
}

// Five items in three feeds, made to collide and fall back. Items 1 and 3 share a published date,
// so only the ID separates them. Items 2 and 5 have no usable published date and are placed by
// their fetched one. By date, newest first, this gives 2 (May 4), 3 and 1 (May 3), 5 (May 2), 4
// (May 1), the order most expectations below start from.
class SearchTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // inserts below would go on with a store that was not set up.
    if (HasFatalFailure()) return;
    auto add = [&](int64_t feed, std::string feedTitle, std::string title, std::string published,
                   std::string fetched, bool flagged) {
      // The counter gives every item its own GUID, g1 to g5, in step with the IDs 1 to 5 that the
      // insertion order yields.
      FeedItem it = makeItem(feed, fmt::format("g{}", ++n_), std::move(title), std::move(published));
      it.FeedTitle = std::move(feedTitle);
      it.FetchedAt = std::move(fetched);
      it.Flagged = flagged;
      // The same description and content in every item: a search for a word of theirs must return
      // all five, and a summary must come back without them.
      it.Description = "opis";
      it.Content = "sadržaj";
      return putItem(db(), it);
    };
    add(1, "Beta", "Ćevapi u Beogradu", "2024-05-03T10:00:00Z", "2024-06-01T00:00:00Z", false);  // 1
    add(2, "alfa", "Ђаци и школа", "", "2024-05-04T00:00:00Z", false);                         // 2
    add(1, "Beta", "Zima", "2024-05-03T10:00:00Z", "2024-06-01T00:00:00Z", false);               // 3
    add(3, "Gama", "ab \"quoted\" text", "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z", true);   // 4
    add(2, "alfa", "Ab", "not a date", "2024-05-02T00:00:00Z", false);                          // 5
    // The item IDs are written out, so this depends on the order of the add calls above. Item 2
    // belongs only to the longer key, which shows whether a search for hrana wrongly takes in keys
    // that merely begin with it.
    execSQL(db(), "INSERT INTO feed_item_groups (item_id, group_key) VALUES (1, 'hrana'), (2, 'hrana/skola'), (4, 'hrana')");
  }
  Result<std::vector<FeedItem>> run(const SearchQuery& q) { return Search(ctx_, db(), q); }
  int n_ = 0;
};

TEST_F(SearchTest, Table) {
  // One query and the IDs it must return, in order. The name is printed on failure, since all
  // cases share one test body.
  struct Case {
    const char* name;
    SearchQuery q;
    std::vector<int64_t> want;
  };
  // Starts from a default query and lets the case change only the fields it is about, so
  // everything else keeps its default value.
  auto q = [](auto&& fill) {
    SearchQuery s;
    fill(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"zero value: newest first, published else fetched, ties by higher ID", {}, {2, 3, 1, 5, 4}},
      {"date_asc keeps higher ID first on ties", q([](SearchQuery& s) { s.Sort = "date_asc"; }), {4, 5, 3, 1, 2}},
      {"title_asc by folded title", q([](SearchQuery& s) { s.Sort = "title_asc"; }), {5, 4, 1, 2, 3}},
      {"source_asc by folded feed title, then date", q([](SearchQuery& s) { s.Sort = "source_asc"; }),
       {2, 5, 3, 1, 4}},
      {"unknown order is date_desc", q([](SearchQuery& s) { s.Sort = "newest"; }), {2, 3, 1, 5, 4}},
      {"options alone change nothing", q([](SearchQuery& s) { s.Options.CaseSensitive = true; }), {2, 3, 1, 5, 4}},
      {"blank text is no condition", q([](SearchQuery& s) { s.Text = " \t "; }), {2, 3, 1, 5, 4}},
      {"two letters: instr", q([](SearchQuery& s) { s.Text = "AB"; }), {5, 4}},
      {"inside a word, full-text path", q([](SearchQuery& s) { s.Text = "eograd"; }), {1}},
      {"white space collapsed between words", q([](SearchQuery& s) { s.Text = "  ćevapi \t u  "; }), {1}},
      {"Cyrillic matches Latin", q([](SearchQuery& s) { s.Text = "ШКОЛА"; }), {2}},
      {"one Cyrillic letter folding to two", q([](SearchQuery& s) { s.Text = "ђ"; }), {2}},
      {"two Cyrillic letters folding to three", q([](SearchQuery& s) { s.Text = "ђа"; }), {2}},
      {"double quote inside a phrase", q([](SearchQuery& s) { s.Text = "\"quoted\""; }), {4}},
      {"description and content are searched", q([](SearchQuery& s) { s.Text = "sadrzaj"; }), {2, 3, 1, 5, 4}},
      {"case-sensitive keeps case", q([](SearchQuery& s) {
         // Without the option this text would be folded before matching; with it the capital Z has
         // to be in the item. The next case searches for zima and finds nothing for the same
         // reason.
         s.Text = "Zima";
         s.Options.CaseSensitive = true;
       }),
       {3}},
      {"case-sensitive misses other case", q([](SearchQuery& s) {
         s.Text = "zima";
         s.Options.CaseSensitive = true;
       }),
       {}},
      {"distinguish scripts: Latin misses Cyrillic", q([](SearchQuery& s) {
         // Item 2 has the word in Cyrillic only. By default both scripts fold to the same Latin
         // letters and would match; here the text keeps its script, so the Latin spelling finds
         // nothing.
         s.Text = "škola";
         s.Options.DistinguishScripts = true;
       }),
       {}},
      {"distinguish scripts: Cyrillic finds Cyrillic", q([](SearchQuery& s) {
         // Capitals still match the lower-case title: this option keeps the scripts apart but goes
         // on ignoring case.
         s.Text = "ШКОЛА";
         s.Options.DistinguishScripts = true;
       }),
       {2}},
      {"both options", q([](SearchQuery& s) {
         s.Text = "Ćevapi";
         // The values go by position, CaseSensitive first and DistinguishScripts second, so the
         // order of the fields in SearchOptions matters here.
         s.Options = {true, true};
       }),
       {1}},
      {"feed IDs", q([](SearchQuery& s) { s.FeedIDs = std::vector<int64_t>{2}; }), {2, 5}},
      {"feed IDs empty: nothing", q([](SearchQuery& s) {
         // A list that is present but empty selects no feed, unlike an absent list, which sets no
         // condition. The text alone would find item 3, so the empty result can only come from the
         // list.
         s.FeedIDs = std::vector<int64_t>{};
         s.Text = "zima";
       }),
       {}},
      {"flagged only", q([](SearchQuery& s) { s.FlaggedOnly = true; }), {4}},
      {"group key exactly, not its subfilter keys", q([](SearchQuery& s) { s.GroupKey = "hrana"; }), {1, 4}},
      {"subfilter key", q([](SearchQuery& s) { s.GroupKey = "hrana/skola"; }), {2}},
      {"group key with text and source order", q([](SearchQuery& s) {
         // The key leaves items 1 and 4, and of these only item 4 has the word, so both conditions
         // must hold together while the source order is in force.
         s.GroupKey = "hrana";
         s.Text = "text";
         s.Sort = "source_asc";
       }),
       {4}},
      {"limit", q([](SearchQuery& s) {
         // The three feeds cover all five items, so the result is the default order 2, 3, 1, 5, 4
         // cut after two rows: the limit applies after sorting.
         s.Limit = 2;
         s.FeedIDs = std::vector<int64_t>{1, 2, 3};
       }),
       {2, 3}},
  };
  for (const Case& c : cases) {
    auto got = run(c.q);
    // Stops at the first failed query, because the next line reads the value of the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(ids(*got), c.want) << c.name;
  }
}

TEST_F(SearchTest, UnreadOnlyAndSummary) {
  // Item 3 is taken out of the middle of the default order, leaving 2, 1, 5, 4. Index 0 below is
  // therefore item 2, and index 3 is item 4, the flagged one.
  ASSERT_TRUE(SetItemRead(ctx_, db(), 3, true));
  SearchQuery q;
  q.UnreadOnly = true;
  q.Summary = true;
  auto got = run(q);
  ASSERT_OK(got);
  EXPECT_EQ(ids(*got), (std::vector<int64_t>{2, 1, 5, 4}));
  EXPECT_EQ((*got)[0].Description, "");
  EXPECT_EQ((*got)[0].Content, "");
  EXPECT_EQ((*got)[0].Title, "Ђаци и школа");
  EXPECT_EQ((*got)[0].FetchedAt, "2024-05-04T00:00:00Z");
  EXPECT_TRUE((*got)[3].Flagged);

  // Reads the same item in full, to show that the summary left the long fields out of its result
  // and that they are still in the store.
  auto full = GetItem(ctx_, db(), 2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Description, "opis");
  EXPECT_EQ(full->Content, "sadržaj");
  EXPECT_EQ(full->FeedTitle, "alfa");
  EXPECT_EQ(full->GUID, "g2");
}

TEST_F(SearchTest, TextPathChoice) {
  // A search text with its options, the condition it must turn into and the value bound to it. The
  // options pick the column, and without options the length of the folded text picks between instr
  // and the full-text index.
  struct Case {
    std::string text;
    SearchOptions opts;
    std::string condition;
    std::string arg;
  };
  // The length counts after folding: ab stays at two letters and uses instr, as does Ђ, which
  // becomes dj, while ЂаЦ becomes djac and goes to MATCH. A full-text argument is wrapped in
  // double quotes to form one phrase, so a quote inside it is doubled. With either option set the
  // text goes to instr however long it is.
  const std::vector<Case> cases = {
      {"ab", {}, "instr(COALESCE(search_text, ''), ?) > 0", "ab"},
      {"abc", {}, "feed_items_fts MATCH ?", "\"abc\""},
      {"Ђ", {}, "instr(COALESCE(search_text, ''), ?) > 0", "dj"},
      {"ЂаЦ", {}, "feed_items_fts MATCH ?", "\"djac\""},
      {"a\"b", {}, "feed_items_fts MATCH ?", "\"a\"\"b\""},
      {"Dugačak Tekst", {true, false}, "instr(COALESCE(search_text_case, ''), ?) > 0", "Dugacak Tekst"},
      {"Dugačak", {false, true}, "instr(COALESCE(search_text_lower, ''), ?) > 0", "dugačak"},
      {"Dugačak", {true, true}, "instr(COALESCE(search_text_exact, ''), ?) > 0", "Dugačak"},
  };
  for (const Case& c : cases) {
    SearchQuery q;
    q.Text = c.text;
    q.Options = c.opts;
    BuiltQuery b = buildSearchQuery(q);
    // The condition must stand directly between WHERE and ORDER BY, which proves that the text
    // added no other condition.
    EXPECT_NE(b.text.find(" WHERE " + c.condition + " ORDER BY "), std::string::npos) << c.text << ": " << b.text;
    // Exactly the text and the limit are bound. The check is fatal because the next lines index
    // both arguments.
    ASSERT_EQ(b.args.size(), 2u) << c.text;
    EXPECT_EQ(std::get<std::string>(b.args[0]), c.arg) << c.text;
    // No limit was set, so the default of 50 is bound, after the text.
    EXPECT_EQ(std::get<int64_t>(b.args[1]), 50) << c.text;
  }
  // Sets every filter at once, to pin the order in which joins and conditions are written. The
  // limit of -1 leaves out the LIMIT clause, and the summary leaves description and content out of
  // the columns.
  SearchQuery all;
  all.Text = "naslov";
  all.FeedIDs = std::vector<int64_t>{7, 9};
  all.FlaggedOnly = all.UnreadOnly = true;
  all.GroupKey = "g";
  all.Limit = -1;
  all.Summary = true;
  EXPECT_EQ(buildSearchQuery(all).text,
            "SELECT id, feed_id, feed_title, guid, title, link, image_url, published_at, fetched_at, flagged, read "
            "FROM feed_items JOIN feed_item_groups ON feed_item_groups.item_id = feed_items.id JOIN feed_items_fts "
            "ON feed_items_fts.rowid = feed_items.id WHERE feed_items_fts MATCH ? AND feed_id IN (?,?) AND "
            "flagged = 1 AND read = 0 AND feed_item_groups.group_key = ? ORDER BY COALESCE(datetime(NULLIF("
            "published_at, '')), datetime(fetched_at)) DESC, id DESC");
}

TEST_F(SearchTest, OrdersReadTheOrderIndexes) {
  // Returns the steps of SQLite's plan as one string, each followed by a semicolon. Column 3 of
  // EXPLAIN QUERY PLAN is the readable detail. Expectations that span two steps rely on this
  // separator.
  auto plan = [&](const std::string& q) {
    std::string out;
    auto c = acquire(ctx_, db());
    EXPECT_TRUE(c);
    auto st = c->prepare("EXPLAIN QUERY PLAN " + q);
    EXPECT_OK(st);
    while (st && *st->step()) out += st->text(3) + "; ";
    return out;
  };
  auto query = [](SearchQuery q) {
    BuiltQuery b = buildSearchQuery(q);
    std::string text = b.text;
    // Inline the arguments for EXPLAIN.
    for (const SqlArg& a : b.args) {
      // Each argument replaces the first question mark still left, so the arguments must come in
      // the order of their placeholders.
      size_t at = text.find('?');
      text.replace(at, 1, std::holds_alternative<int64_t>(a) ? std::to_string(std::get<int64_t>(a))
                                                              : "'" + std::get<std::string>(a) + "'");
    }
    return text;
  };
  // TEMP B-TREE is SQLite's name for a separate sorting step. Finding the index in the plan is not
  // enough: the step must also be missing, or the rows would all be read and sorted before the
  // limit could cut them.
  SearchQuery all;
  std::string p = plan(query(all));
  EXPECT_NE(p.find("feed_items_published_order_v2_idx"), std::string::npos) << p;
  EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;

  SearchQuery unread;
  unread.UnreadOnly = true;
  p = plan(query(unread));
  EXPECT_NE(p.find("feed_items_read_order_v2_idx"), std::string::npos) << p;
  EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;

  SearchQuery feed;
  // A single feed, because its entries in the index already stand in date order. Those of several
  // feeds would have to be merged.
  feed.FeedIDs = std::vector<int64_t>{2};
  p = plan(query(feed));
  EXPECT_NE(p.find("feed_items_feed_order_v2_idx"), std::string::npos) << p;
  EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;

  // The sorts by source and title read their own index in order: of all
  // items always, of the unread ones under a large store's statistics (in a
  // store this small, sorting its few unread items costs less). The title
  // index holds the keys' beginnings, so only runs of equal ones are sorted.
  for (bool large : {false, true}) {
    // The statistics stay in the store for the rest of the test, so the small-store pass has to
    // come first.
    if (large) testing::useLargeStoreStatistics(db());
    for (std::string_view sort : {SortSourceAsc, SortTitleAsc}) {
      for (bool unreadOnly : {false, true}) {
        if (unreadOnly && !large) continue;
        SearchQuery q;
        q.Sort = std::string(sort);
        q.UnreadOnly = unreadOnly;
        q.Limit = 500;
        p = plan(query(q));
        SCOPED_TRACE(fmt::format("{} unread {} large {}: {}", sort, unreadOnly, large, p));
        if (sort == SortSourceAsc) {
          EXPECT_NE(p.find("SCAN feed_items USING INDEX feed_items_source_order_idx"), std::string::npos);
          EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos);
        } else {
          EXPECT_NE(p.find("SCAN feed_items USING INDEX feed_items_title_order_idx; USE TEMP B-TREE FOR RIGHT PART "
                           "OF ORDER BY"),
                    std::string::npos);
        }
      }
    }
  }
}

// The sorts give the order of the same ORDER BY without any index, on a
// store that has lived: pruned, deleted, renamed and read items, equal
// titles, ties of date.
TEST(SortsOfAStoreWithHistory, EqualTheUnindexedOrder) {
  const Context ctx = Context::Background();
  // Declared before the store's handle and so destroyed after it: the handle is gone before the
  // directory object that its file belongs to.
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  testing::buildStoreWithHistory(*db);
  // A fatal failure inside the helper does not end this test by itself, and comparing two results
  // from a half-built store would prove little.
  if (::testing::Test::HasFatalFailure()) return;
  for (int stage = 0; stage < 2; ++stage) {
    if (stage == 1) testing::useLargeStoreStatistics(*db);
    for (std::string_view sort : {SortTitleAsc, SortSourceAsc}) {
      for (bool unreadOnly : {false, true}) {
        // A limit of 7 cuts inside the sorted rows, where a wrong order among ties changes which
        // items are returned; 500 is more than the store holds and compares the whole order.
        for (int64_t limit : {int64_t{7}, int64_t{500}}) {
          SCOPED_TRACE(fmt::format("stage {}, {}, unread {}, limit {}", stage, sort, unreadOnly, limit));
          SearchQuery q;
          q.Sort = std::string(sort);
          q.UnreadOnly = unreadOnly;
          q.Limit = limit;
          auto got = Search(ctx, *db, q);
          ASSERT_OK(got);
          std::vector<std::string> ids;
          for (const FeedItem& it : *got) ids.push_back(std::to_string(it.ID));
          // The order as the sort defines it, without the index's prefix.
          const std::string order = fmt::format(
              "COALESCE({}, '') ASC, {} DESC, id DESC", sort == SortTitleAsc ? "title_sort" : "feed_title_sort",
              TARVO_EFFECTIVE_DATE);
          // NOT INDEXED forbids SQLite to use an index on the table, so the rows are sorted by the
          // full keys. This makes the expected order independent of the indexes that Search may
          // read.
          const std::vector<std::string> want = testing::queryTexts(
              *db, fmt::format("SELECT id FROM feed_items NOT INDEXED{} ORDER BY {} LIMIT {}",
                               unreadOnly ? " WHERE read = 0" : "", order, limit));
          EXPECT_EQ(ids, want);
          // The fixed sizes, 67 items of which 27 are unread, keep the comparison above from
          // passing on two empty or shortened lists.
          EXPECT_EQ(want.size(), limit == 7 ? 7u : unreadOnly ? 27u : 67u);
        }
      }
    }
  }
}

// The rows of a built query, by ID.
std::vector<std::string> builtIDs(DB& db, const BuiltQuery& b) {
  auto c = acquire(Context::Background(), db);
  EXPECT_OK(c);
  if (!c) return {};
  auto st = c->prepare(b.text);
  EXPECT_OK(st);
  if (!st) return {};
  bindArgs(*st, b.args);
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    EXPECT_OK(row);
    if (!row || !*row) return out;
    // Column 0 must be the item's ID, which holds because the built queries select id first.
    out.push_back(std::to_string(st->i64(0)));
  }
}

// For each query the scopes give, in every order, with and without a
// limit, before and after large-store statistics: the two plans' rows and
// Search's rows are the same.
void expectBothPlansAgree(DB& db, const std::vector<std::pair<std::string, SearchQuery>>& scopes) {
  const Context ctx = Context::Background();
  for (int stage = 0; stage < 2; ++stage) {
    if (stage == 1) testing::useLargeStoreStatistics(db);
    for (const auto& [name, scope] : scopes) {
      for (std::string_view sort : {SortDateDesc, SortDateAsc, SortTitleAsc, SortSourceAsc}) {
        for (int64_t limit : {int64_t{5}, int64_t{500}, int64_t{-1}}) {
          SCOPED_TRACE(fmt::format("stage {}, {}, {}, limit {}", stage, name, sort, limit));
          // Works on a copy, so the order and limit of one round do not leak into the scope used
          // by the next stage.
          SearchQuery q = scope;
          q.Sort = std::string(sort);
          q.Limit = limit;
          const std::vector<std::string> joined = builtIDs(db, buildSearchQuery(q, false));
          EXPECT_EQ(builtIDs(db, buildSearchQuery(q, true)), joined);
          // Search picks a plan by itself. Whichever it takes, the rows must be those of the
          // forced plans, so the choice may change only the cost.
          auto got = Search(ctx, db, q);
          ASSERT_OK(got);
          std::vector<std::string> ids;
          for (const FeedItem& it : *got) ids.push_back(std::to_string(it.ID));
          EXPECT_EQ(ids, joined);
        }
      }
    }
  }
}

// Both plans of a full-text search, the join of the matches and the walk
// of the order, give the same rows: common and rare words, alone and with
// each filter, in every order, with and without a limit, on a store that
// has lived.
TEST(FullTextPlansOfAStoreWithHistory, GiveTheSameRows) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  testing::buildStoreWithHistory(*db);
  if (::testing::Test::HasFatalFailure()) return;
  // Adds a word carried by one more item. It is in feed 3, which the scope with feeds 1 and 3
  // includes, so that filter is tried on a rare word too.
  putItem(*db, makeItem(3, "unique", "Jedinstvena vest"));
  std::vector<std::pair<std::string, SearchQuery>> scopes;
  for (const char* text : {"alpha", "sveta sporta", "ćevapi", "jedinstvena", "nema toga"}) {
    // Scope 0 is the text alone, and each other number adds exactly one filter, so a difference
    // between the plans points to a single condition.
    for (int scope = 0; scope < 5; ++scope) {
      SearchQuery q;
      q.Text = text;
      if (scope == 1) q.UnreadOnly = true;
      if (scope == 2) q.FeedIDs = std::vector<int64_t>{1, 3};
      if (scope == 3) q.GroupKey = "a";
      if (scope == 4) q.FlaggedOnly = true;
      scopes.emplace_back(fmt::format("\"{}\", scope {}", text, scope), q);
    }
  }
  expectBothPlansAgree(*db, scopes);
}

// A word in nearly every item walks the order; a rare one, a search
// without a limit and one with an option join the matches.
TEST(FullTextPlans, ChosenByTheNumberOfMatches) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  std::string script = "BEGIN;";
  // The rows are written directly in SQL with their search columns filled by hand. All 400 share a
  // common word and only i = 17 has the rare one. The three other search columns hold just x, so a
  // case-sensitive search finds nothing here.
  for (int i = 0; i < 400; ++i) {
    script += fmt::format(
        "INSERT INTO feed_items (feed_id, guid, title, fetched_at, search_text, search_text_case, search_text_lower, "
        "search_text_exact, title_sort, feed_title_sort) VALUES ({0}, 'g{1}', 't', '2024-01-01T00:00:00Z', "
        "'zajednicka rec {2}', 'x', 'x', 'x', 't', 'f');",
        i % 7, i, i == 17 ? "retka" : "");
  }
  // One transaction for all the inserts. ANALYZE comes after the commit, so it measures the full
  // table.
  execSQL(*db, script + "COMMIT; ANALYZE;");
  testing::useLargeStoreStatistics(*db);
  // A rare or absent word is matched once, while the plan is chosen: the
  // query then looks its few matches up by ID and matches no more.
  struct Case {
    const char* text;
    int64_t limit;
    bool caseSensitive;
    bool walks;
    std::optional<size_t> matchesRead;  // the matches the plan kept
    size_t rows;
  };
  // A limit of 0 stands for the default, so the common word yields 50 of its 400 rows, and -1
  // yields all 400. The text ze has two letters and is in no item, so it goes through instr, keeps
  // no matches and returns nothing.
  const Case cases[] = {
      {"zajednicka", 0, false, true, {}, 50},
      {"Zajednička  rec", 500, false, true, {}, 400},
      {"retka", 500, false, false, 1, 1},
      {"retka", 0, false, false, 1, 1},
      {"nema toga", 500, false, false, 0, 0},
      {"zajednicka", -1, false, false, {}, 400},
      {"zajednicka", 500, true, false, {}, 0},
      {"ze", 500, false, false, {}, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(fmt::format("\"{}\" limit {} case {}", tc.text, tc.limit, tc.caseSensitive));
    SearchQuery q;
    q.Text = tc.text;
    q.Limit = tc.limit;
    q.Options.CaseSensitive = tc.caseSensitive;
    {
      auto c = acquire(ctx, *db);
      ASSERT_OK(c);
      auto walks = searchWalksOrder(*c, q);
      ASSERT_OK(walks);
      EXPECT_EQ(*walks, tc.walks);
      // The full plan must make the same choice as searchWalksOrder. It may also carry the matches
      // it read, and the built query then uses those IDs in place of a second MATCH.
      auto plan = planSearch(*c, q);
      ASSERT_OK(plan);
      EXPECT_EQ(plan->walkOrder, tc.walks);
      ASSERT_EQ(plan->matches.has_value(), tc.matchesRead.has_value());
      if (plan->matches) {
        EXPECT_EQ(plan->matches->size(), *tc.matchesRead);
        EXPECT_EQ(buildSearchQuery(q, *plan).text.find("MATCH"), std::string::npos);
      }
    }
    auto got = Search(ctx, *db, q);
    ASSERT_OK(got);
    EXPECT_EQ(got->size(), tc.rows);
    // Builds the chosen plan without kept matches, so the row count is also checked for the plain
    // form of the query.
    EXPECT_EQ(builtIDs(*db, buildSearchQuery(q, tc.walks)).size(), tc.rows);
  }
  {
    // The kept matches are looked up by ID, not walked in the order.
    SearchQuery rare;
    rare.Text = "retka";
    rare.Limit = 500;
    SearchPlan plan;
    // Item 18 is the one with the rare word: the loop counts from 0 and the store numbers its
    // items from 1, so i = 17 became ID 18.
    plan.matches = std::vector<int64_t>{18};
    const std::string byID = testing::queryPlan(*db, buildSearchQuery(rare, plan).text);
    EXPECT_NE(byID.find("SEARCH feed_items USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << byID;
    // Only the length of the list decides its form, so 600 copies of one ID are enough to pass the
    // bound. The lookup by primary key must survive the change of form.
    plan.matches = std::vector<int64_t>(600, 18);  // past the bound IDs: one JSON array
    const std::string byList = testing::queryPlan(*db, buildSearchQuery(rare, plan).text);
    EXPECT_NE(byList.find("SEARCH feed_items USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << byList;
  }

  // The walk reads the order index and tests each item against the
  // matches; the join reads the matches and looks each item up by ID.
  SearchQuery q;
  q.Text = "zajednicka";
  q.Limit = 500;
  const std::string walk = testing::queryPlan(*db, buildSearchQuery(q, true).text);
  EXPECT_NE(walk.find("SCAN feed_items USING INDEX feed_items_published_order_v2_idx; LIST SUBQUERY 1; SCAN "
                      "feed_items_fts VIRTUAL TABLE INDEX 0:M1"),
            std::string::npos)
      << walk;
  EXPECT_EQ(walk.find("TEMP B-TREE"), std::string::npos) << walk;
  const std::string join = testing::queryPlan(*db, buildSearchQuery(q, false).text);
  EXPECT_NE(join.find("SCAN feed_items_fts VIRTUAL TABLE INDEX 0:M1; SEARCH feed_items USING INTEGER PRIMARY KEY "
                      "(rowid=?)"),
            std::string::npos)
      << join;
}

// Both plans of a filter key's listing, the join of its memberships and the
// walk of the order, give the same rows: keys with subfilters and without,
// all items and unread ones, in every order, with and without a limit, on a
// store that has lived.
TEST(FilterKeyPlansOfAStoreWithHistory, GiveTheSameRows) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  testing::buildStoreWithHistory(*db);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::pair<std::string, SearchQuery>> scopes;
  // The keys include a parent and its subfilter, and one named for having no items, so exact
  // matching and an empty membership are both compared across the plans.
  for (const char* key : {"a", "a/x", "b", "missing"}) {
    for (bool unread : {false, true}) {
      SearchQuery q;
      q.GroupKey = key;
      q.UnreadOnly = unread;
      q.Summary = true;
      scopes.emplace_back(fmt::format("key {}, unread {}", key, unread), q);
    }
  }
  expectBothPlansAgree(*db, scopes);
}

// A key most items belong to walks the order; a rare key, a key whose
// items are all read in the unread-only mode, a listing without a limit and
// one with text, feeds or read-later join the memberships.
TEST(FilterKeyPlans, ChosenByTheNumberOfMemberships) {
  const Context ctx = Context::Background();
  testing::TempDir dir;
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_OK(db);
  std::string script = "BEGIN;";
  // The IDs are set explicitly so that the membership rows can name them. Odd items are read and
  // even ones unread: common holds all 400 items, allread the 200 odd ones, and rare only item 17.
  for (int i = 1; i <= 400; ++i) {
    script += fmt::format(
        "INSERT INTO feed_items (id, feed_id, guid, title, fetched_at, read, search_text, search_text_case, "
        "search_text_lower, search_text_exact, title_sort, feed_title_sort) VALUES ({0}, {1}, 'g{0}', 't', "
        "'2024-01-01T00:00:00Z', {2}, 'rec', 'x', 'x', 'x', 't', 'f');"
        "INSERT INTO feed_item_groups (item_id, group_key) VALUES ({0}, 'common');",
        i, i % 7, i % 2);
    if (i == 17) script += "INSERT INTO feed_item_groups (item_id, group_key) VALUES (17, 'rare');";
    if (i % 2 == 1) script += fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, 'allread');", i);
  }
  execSQL(*db, script + "COMMIT; ANALYZE;");
  testing::useLargeStoreStatistics(*db);
  struct Case {
    const char* name;
    SearchQuery q;
    bool walks;
  };
  // Sets the limit before the case's own changes, so a case can still replace it, as those with 0
  // and -1 do.
  auto q = [](auto&& fill) {
    SearchQuery s;
    s.Limit = 500;
    fill(s);
    return s;
  };
  // Walking pays when matching items turn up often enough to fill the limit early. allread covers
  // half the items and walks, but with unread only it has no item left: a walk would read the
  // whole order in vain, so the memberships are joined.
  const Case cases[] = {
      {"common key", q([](SearchQuery& s) { s.GroupKey = "common"; }), true},
      {"common key, unread only", q([](SearchQuery& s) { s.GroupKey = "common", s.UnreadOnly = true; }), true},
      {"common key, default limit", q([](SearchQuery& s) { s.GroupKey = "common", s.Limit = 0; }), true},
      {"rare key", q([](SearchQuery& s) { s.GroupKey = "rare"; }), false},
      {"read key, unread only", q([](SearchQuery& s) { s.GroupKey = "allread", s.UnreadOnly = true; }), false},
      {"read key", q([](SearchQuery& s) { s.GroupKey = "allread"; }), true},
      {"no limit", q([](SearchQuery& s) { s.GroupKey = "common", s.Limit = -1; }), false},
      {"with feeds", q([](SearchQuery& s) { s.GroupKey = "common", s.FeedIDs = std::vector<int64_t>{1}; }), false},
      {"read later", q([](SearchQuery& s) { s.GroupKey = "common", s.FlaggedOnly = true; }), false},
      {"with a short text", q([](SearchQuery& s) { s.GroupKey = "common", s.Text = "re"; }), false},
  };
  {
    auto c = acquire(ctx, *db);
    ASSERT_OK(c);
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.name);
      auto walks = searchWalksOrder(*c, tc.q);
      ASSERT_OK(walks);
      EXPECT_EQ(*walks, tc.walks);
    }
  }

  // The walk reads the order index and looks each item's membership up by
  // its key; the join reads the key's memberships and sorts their items.
  const SearchQuery common = q([](SearchQuery& s) { s.GroupKey = "common"; });
  const std::string walk = testing::queryPlan(*db, buildSearchQuery(common, true).text);
  EXPECT_NE(walk.find("SCAN feed_items USING INDEX feed_items_published_order_v2_idx"), std::string::npos) << walk;
  EXPECT_NE(walk.find("SEARCH feed_item_groups USING COVERING INDEX sqlite_autoindex_feed_item_groups_1 "
                      "(item_id=? AND group_key=?)"),
            std::string::npos)
      << walk;
  EXPECT_EQ(walk.find("TEMP B-TREE"), std::string::npos) << walk;
  const std::string join = testing::queryPlan(*db, buildSearchQuery(common, false).text);
  EXPECT_NE(join.find("SEARCH feed_item_groups USING COVERING INDEX feed_item_groups_group_idx (group_key=?)"),
            std::string::npos)
      << join;
}

TEST_F(SearchTest, Limits) {
  // With the five items of the fixture this makes 65, more than the default limit, and 60 of them
  // contain the searched word.
  for (int i = 0; i < 60; ++i) putItem(db(), makeItem(9, fmt::format("x{}", i), "Naslov"));
  SearchQuery q;
  auto got = run(q);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 50u);
  q.Limit = -1;
  got = run(q);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 65u);
  q.Limit = MaxQueryLimit;
  q.Text = "naslov";
  got = run(q);
  ASSERT_OK(got);
  EXPECT_EQ(got->size(), 60u);

  // One past the maximum, together with an empty feed list. That list alone would give an empty
  // success, so the error shows that the limit is checked even when no row could be returned.
  q.Limit = MaxQueryLimit + 1;
  q.FeedIDs = std::vector<int64_t>{};
  got = run(q);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "query limit 1000001 exceeds maximum 1000000");
  auto listed = ListItems(ctx_, db(), MaxQueryLimit + 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "query limit 1000001 exceeds maximum 1000000");
  EXPECT_FALSE(SearchEach(ctx_, db(), q, {}));

  // The 60 added items sort behind these three, so the start of the default order is unchanged.
  // ListItems returns whole items, while the folded summary search below leaves the content empty.
  listed = ListItems(ctx_, db(), 3);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ((*listed)[0].Content, "sadržaj");
  auto folded = SearchItemsFoldedSummary(ctx_, db(), "NASLOV", 2);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->size(), 2u);
  EXPECT_EQ((*folded)[0].Content, "");
}

// A missing ID is an error that callers can tell apart with ErrNoRows, not an item with empty
// fields.
TEST_F(SearchTest, GetItemOfMissingIDIsNoRows) {
  auto got = GetItem(ctx_, db(), 999);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrNoRows()));
}

TEST_F(SearchTest, SearchEachStopsAndPassesVisitErrors) {
  std::vector<int64_t> seen;
  SearchQuery q;
  ASSERT_TRUE(SearchEach(ctx_, db(), q, [&](const FeedItem& it) -> Result<bool> {
    seen.push_back(it.ID);
    // Returning false on the second item ends the reading. The call still counts as a success,
    // since stopping early is the visitor's right.
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));

  const Error boom("boom");
  // The visitor's error must come back as itself, recognisable with Is, so that a caller can tell
  // its own failure from one of the store.
  auto st = SearchEach(ctx_, db(), q, [&](const FeedItem&) -> Result<bool> { return Fail(boom); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), boom));

  // The empty list selects nothing, so the visitor must not run at all, and the call succeeds.
  q.FeedIDs = std::vector<int64_t>{};
  bool called = false;
  ASSERT_TRUE(SearchEach(ctx_, db(), q, [&](const FeedItem&) -> Result<bool> {
    called = true;
    return true;
  }));
  EXPECT_FALSE(called);
  // An empty visit reads every row.
  q.FeedIDs.reset();
  EXPECT_TRUE(SearchEach(ctx_, db(), q, {}));
}

TEST_F(SearchTest, StoreCallFromInsideAVisitFailsInsteadOfHanging) {
  SearchQuery q;
  Status inner;
  ASSERT_TRUE(SearchEach(ctx_, db(), q, [&](const FeedItem&) -> Result<bool> {
    // The search is still reading while this setter asks for the same store. It must return an
    // error, because waiting for the search to finish would never end: the search is waiting for
    // this visitor. The outer call succeeds all the same.
    inner = SetItemRead(ctx_, db(), 1, true);
    return false;
  }));
  EXPECT_FALSE(inner);
}

TEST_F(SearchTest, SettersAndCounts) {
  // An empty feed list marks nothing, rather than standing for all feeds.
  auto n = SetFeedsRead(ctx_, db(), {}, true);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = SetFeedsRead(ctx_, db(), {2, 3}, true);
  ASSERT_TRUE(n);
  // Feed 2 has items 2 and 5, and feed 3 has item 4. The count is of items changed, so the same
  // call again reports 0.
  EXPECT_EQ(*n, 3);
  n = SetFeedsRead(ctx_, db(), {2, 3}, true);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);

  auto unread = CountUnreadByFeed(ctx_, db());
  ASSERT_TRUE(unread);
  // Items 1 and 3 of feed 1 are left. Feeds with nothing unread are missing from the map instead
  // of having a 0, so readers must treat an absent feed as zero.
  EXPECT_EQ(*unread, (std::map<int64_t, int64_t>{{1, 2}}));

  ASSERT_TRUE(SetItemFlagged(ctx_, db(), 1, true));
  ASSERT_TRUE(SetItemRead(ctx_, db(), 999, true));  // no such item: no error
  auto flagged = CountFlaggedScoped(ctx_, db(), false);
  ASSERT_TRUE(flagged);
  // Item 4 from the fixture and item 1 from the call above.
  EXPECT_EQ(*flagged, 2);
  flagged = CountFlaggedScoped(ctx_, db(), true);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(*flagged, 1);  // item 4 (feed 3) was marked read
  auto total = CountItems(ctx_, db());
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 5);
}

TEST_F(SearchTest, FeedListsOfAnyLength) {
  // Short lists are bound ID by ID, longer ones as one value; 300,000 IDs
  // are more parameters than SQLite allows.
  putItem(db(), makeItem(400000, "far", "Daleko"));
  // The lengths lie on both sides of the bound and far beyond it, so the two forms of the feed
  // condition must give the same rows.
  for (size_t n : {size_t{2}, kMaxBoundIDs, kMaxBoundIDs + 1, size_t{300000}}) {
    SCOPED_TRACE(n);
    std::vector<int64_t> feeds(n);
    // The feeds are numbered 1 to n. With n = 2 item 4 in feed 3 is left out; the longer lists
    // include it. Feed 400000 lies beyond even the longest list.
    for (size_t i = 0; i < n; ++i) feeds[i] = static_cast<int64_t>(i + 1);
    SearchQuery q;
    q.FeedIDs = feeds;
    q.Limit = -1;
    auto got = run(q);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids(*got), (n == 2 ? std::vector<int64_t>{2, 3, 1, 5} : std::vector<int64_t>{2, 3, 1, 5, 4}));
    size_t seen = 0;
    // The visitor always returns true, so seen counts all the rows, which must equal what the
    // search returned.
    ASSERT_TRUE(SearchEach(ctx_, db(), q, [&](const FeedItem&) -> Result<bool> { return ++seen > 0; }));
    EXPECT_EQ(seen, got->size());

    auto marked = SetFeedsRead(ctx_, db(), feeds, true);
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_EQ(*marked, static_cast<int64_t>(got->size()));
    auto unread = CountUnreadByFeed(ctx_, db());
    ASSERT_TRUE(unread);
    // The item outside every list must stay unread, which shows that the long form of the
    // condition does not widen to all feeds.
    EXPECT_EQ(unread->count(400000), 1u);
    // Marks the items unread again, because the next length expects every matching item to change
    // and would otherwise count 0.
    ASSERT_TRUE(SetFeedsRead(ctx_, db(), feeds, false));
  }
}

TEST_F(SearchTest, EndedContextFailsEveryCall) {
  auto [ctx, cancel] = WithCancel(ctx_);
  // Cancelled before any call, so both the search and the setter must notice it at their start and
  // return ErrCanceled.
  cancel();
  auto got = Search(ctx, db(), {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled()));
  auto st = SetItemRead(ctx, db(), 1, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
}

}  // namespace
}  // namespace tarvo::database
