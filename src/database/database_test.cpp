/*
 * Exercises opening the feed store, from a fresh path, an older layout, a damaged search index or
 * a file held by another writer, and checks what is on disk afterwards. A typical test opens the
 * store in an inner scope, damages it through that handle or a plain SQLite connection, lets the
 * scope close it, then opens it again and queries the result. The order matters, because the
 * repair under test happens inside the second open or in a later Optimize call. Later tests cover
 * the derived search columns and the database URI without going through damage and repair. Each
 * test works in its own temporary folder or with none, so no store is shared between them.
 */
#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "database/database_testing.hpp"
#include "database/internal.hpp"
#include "testing/status_testing.hpp"
#include "text/text.hpp"

namespace tarvo::database {
namespace {

using testing::execSQL;
using testing::queryInt;
using testing::queryTexts;
using testing::TempDir;

// Kept in name order because kIndexQuery sorts by name and the tests compare the whole list. An
// index added to or dropped from the schema has to change here too. The comparison is exact, so it
// also shows that an upgrade removed old indexes such as feed_items_published_idx.
const std::vector<std::string> kIndexes = {
    "feed_item_groups_group_idx",
    "feed_item_groups_unread_idx",
    "feed_items_derived_backfill_idx",
    "feed_items_feed_flagged_published_v2_idx",
    "feed_items_feed_idx",
    "feed_items_feed_order_v2_idx",
    "feed_items_feed_read_order_v2_idx",
    "feed_items_flagged_feed_order_v2_idx",
    "feed_items_flagged_fetched_idx",
    "feed_items_flagged_published_desc_idx",
    "feed_items_flagged_published_v2_idx",
    "feed_items_published_order_v2_idx",
    "feed_items_read_feed_idx",
    "feed_items_read_flagged_idx",
    "feed_items_read_order_v2_idx",
    "feed_items_search_backfill_v2_idx",
    "feed_items_search_nul_idx",
    "feed_items_source_order_idx",
    "feed_items_title_order_idx",
};

// SQLite makes its own sqlite_autoindex entries for UNIQUE and PRIMARY KEY constraints. They are
// filtered out so that only indexes created by name are compared.
const char* kIndexQuery =
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name";

// Gives -1 when the path cannot be examined, a value no expected mode equals, so a missing file
// fails the comparison. The mask drops the file type bits and keeps the permission and special
// bits.
int mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Opens with a context that has neither deadline nor cancellation. Tests about those call
// OpenContext themselves.
Result<DB> open(const std::string& path) { return OpenContext(Context::Background(), path); }

// Runs a script on a plain SQLite connection, outside the store.
void rawExec(const std::string& path, const std::string& script) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, script.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it, and the handle is closed before the
  // result is asserted, so a failing script does not leave the file open. On success err stays
  // null, which sqlite3_free accepts.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The layout of a version-2 file: fewer columns, indexes since dropped, the
// full-text table without triggers.
void writeVersion2Store(const std::string& path, int rows) {
  // The script ends with BEGIN so that all the inserts appended below share one transaction,
  // instead of paying for a commit per row.
  std::string script = R"sql(
    CREATE TABLE feed_items (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      feed_id INTEGER NOT NULL,
      feed_title TEXT NOT NULL DEFAULT '',
      guid TEXT NOT NULL,
      title TEXT NOT NULL DEFAULT '',
      link TEXT NOT NULL DEFAULT '',
      description TEXT NOT NULL DEFAULT '',
      content TEXT NOT NULL DEFAULT '',
      published_at TEXT NOT NULL DEFAULT '',
      fetched_at TEXT NOT NULL,
      search_text TEXT,
      UNIQUE (feed_id, guid)
    );
    CREATE INDEX feed_items_feed_idx ON feed_items (feed_id, published_at DESC);
    CREATE INDEX feed_items_published_idx ON feed_items (published_at DESC);
    CREATE INDEX feed_items_search_backfill_idx ON feed_items (id) WHERE search_text IS NULL;
    CREATE TABLE feed_item_groups (
      item_id INTEGER NOT NULL,
      group_key TEXT NOT NULL,
      PRIMARY KEY (item_id, group_key),
      FOREIGN KEY (item_id) REFERENCES feed_items (id) ON DELETE CASCADE
    );
    CREATE INDEX feed_item_groups_item_idx ON feed_item_groups (item_id);
    CREATE VIRTUAL TABLE feed_items_fts USING fts5(search_text, content='feed_items', content_rowid='id', tokenize='trigram');
    BEGIN;
  )sql";
  // Feed ids run from 1 to 3 and the day from 1 to 9, which keeps the date valid behind its fixed
  // leading zero. Row 17 gets feed 3 and day 9, since 17 % 3 is 2 and 17 % 9 is 8. The search text
  // 'stale' matches nothing in the row, so a test can tell whether the upgrade recomputed it. With
  // no triggers on the table, the full-text index stays empty.
  for (int i = 1; i <= rows; ++i) {
    script += fmt::format(
        "INSERT INTO feed_items (feed_id, feed_title, guid, title, description, published_at, fetched_at, "
        "search_text) VALUES ({}, 'Извор', 'g{}', 'Вести   број {}', '  Čitaj  dalje ', '2024-02-0{}T10:00:00Z', "
        "'2024-03-01T00:00:00Z', 'stale');\n",
        1 + i % 3, i, i, 1 + i % 9);
  }
  // The version is stamped last, after the commit. It is what marks the finished file as an old
  // store.
  script += "INSERT INTO feed_item_groups (item_id, group_key) VALUES (1, 'vesti'); COMMIT; PRAGMA user_version = 2;";
  rawExec(path, script);
}

TEST(OpenContext, NewStoreHasTheFullSchemaOwnerOnly) {
  TempDir dir;
  // Two folder levels are missing, so the open has to create both. With the umask of 022 set
  // below, default creation would give modes 0755 and 0644, so the stricter modes expected here
  // must come from the open itself.
  const std::string path = dir.file("a/b/store.db");
  ::umask(022);
  auto db = open(path);
  ASSERT_OK(db);

  EXPECT_EQ(mode(dir.file("a")), 0700);
  EXPECT_EQ(mode(dir.file("a/b")), 0700);
  EXPECT_EQ(mode(path), 0600);
  // The two side files exist only while a connection in WAL mode is open, so they are checked
  // while db is still alive.
  EXPECT_EQ(mode(path + "-wal"), 0600);
  EXPECT_EQ(mode(path + "-shm"), 0600);

  // The pattern needs at least one character after feed_items_fts, so it hides the full-text
  // table's own storage tables but keeps feed_items_fts itself. sqlite_sequence is there because
  // of AUTOINCREMENT.
  EXPECT_EQ(queryTexts(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'feed_items_fts_%' "
                            "ORDER BY name"),
            (std::vector<std::string>{"app_state", "feed_fetches", "feed_item_groups", "feed_items", "feed_items_fts",
                                      "sqlite_sequence"}));
  EXPECT_EQ(queryTexts(*db, kIndexQuery), kIndexes);
  EXPECT_EQ(queryTexts(*db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"feed_item_groups_read_ai", "feed_items_fts_ad", "feed_items_fts_ai",
                                      "feed_items_fts_au", "feed_items_groups_ad", "feed_items_read_au"}));
  // Each column becomes one string of name, type, not-null flag and default. COALESCE is needed
  // because joining a NULL default with || would turn the whole string into NULL. The order of the
  // columns is part of the check.
  EXPECT_EQ(queryTexts(*db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || COALESCE(dflt_value, '-') "
                            "FROM pragma_table_info('feed_items')"),
            (std::vector<std::string>{
                "id INTEGER 0 -", "feed_id INTEGER 1 -", "feed_title TEXT 1 ''", "feed_title_sort TEXT 0 -",
                "guid TEXT 1 -", "title TEXT 1 ''", "title_sort TEXT 0 -", "link TEXT 1 ''", "description TEXT 1 ''",
                "content TEXT 1 ''", "content_full_at TEXT 1 ''", "content_etag TEXT 1 ''",
                "content_last_modified TEXT 1 ''", "search_text TEXT 0 -", "search_text_case TEXT 0 -",
                "search_text_lower TEXT 0 -", "search_text_exact TEXT 0 -", "image_url TEXT 1 ''",
                "published_at TEXT 1 ''", "fetched_at TEXT 1 -", "flagged INTEGER 1 0", "read INTEGER 1 0"}));
  EXPECT_EQ(queryInt(*db, "PRAGMA user_version"), 3);
  // The connection runs the six pragmas.
  EXPECT_EQ(queryTexts(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // These settings belong to the connection and are not stored in the file, unlike the WAL mode,
  // so they have to be applied on each connection. In SQLite's numbering synchronous 1 is NORMAL
  // and temp_store 2 is MEMORY.
  EXPECT_EQ(queryInt(*db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(queryInt(*db, "PRAGMA synchronous"), 1);
  EXPECT_EQ(queryInt(*db, "PRAGMA temp_store"), 2);
  EXPECT_EQ(queryInt(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(queryInt(*db, "PRAGMA secure_delete"), 1);
}

TEST(OpenContext, FailedOpenOfNewStoreLeavesNoFileReadableByOthers) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  ::umask(022);
  // A folder where SQLite wants its write-ahead log makes the open fail
  // after the main file exists, before the final permission pass.
  std::filesystem::create_directory(path + "-wal");
  auto db = open(path);
  ASSERT_FALSE(db);
  // The main file must be private from the moment it is created. Under umask 022 a file that only
  // became private at the end of a successful open would be left here as 0644.
  EXPECT_EQ(mode(path), 0600);
}

TEST(OpenContext, SecondOpenChangesNothingAndHigherVersionStays) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_OK(db);
    testing::putItem(*db, testing::makeItem(1, "g1", "Prva vest"));
    // Version 7 is higher than the 3 this code writes. The next open must not lower it, and must
    // neither rebuild nor drop anything on account of it.
    execSQL(*db, "PRAGMA user_version = 7");
  }
  auto db = open(path);
  ASSERT_OK(db);
  EXPECT_EQ(queryInt(*db, "PRAGMA user_version"), 7);
  EXPECT_EQ(queryTexts(*db, kIndexQuery), kIndexes);
  // The folded search gets lower-case text and must still find the title 'Prva vest', which shows
  // that the stored item and its index survived the second open.
  auto found = SearchItemsFolded(Context::Background(), *db, "prva", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 1u);
}

TEST(OpenContext, BackfillPassReadsItsPartialIndex) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_TRUE(db) << db.error().message();
    // Feed ids cycle through 1 to 4. Item 7 falls in feed 4, since 7 % 4 is 3, and that is where
    // the 'Feed 4' expected at the end comes from.
    for (int i = 1; i <= 40; ++i) testing::putItem(*db, testing::makeItem(1 + i % 4, fmt::format("g{}", i), "Vest"));
    // No statistics, the fixture's own, then those of a large store.
    for (int stage = 0; stage < 3; ++stage) {
      if (stage == 1) execSQL(*db, "ANALYZE");
      if (stage == 2) testing::useLargeStoreStatistics(*db);
      // SQLite uses a partial index only when the query's condition implies the index's condition,
      // and its choice can change with the statistics. The plan is therefore compared as exact
      // text at each stage. If the query and the index definition drift apart, the plan becomes a
      // scan of the whole table and this fails.
      const std::string p = testing::queryPlan(*db, kMissingDerivedTextQuery);
      EXPECT_EQ(p, "SCAN feed_items USING INDEX feed_items_derived_backfill_idx; ") << "stage " << stage;
    }
    // Missing only a value that the older index's condition leaves out.
    execSQL(*db, "UPDATE feed_items SET feed_title_sort = NULL WHERE id = 7");
  }
  // This open has to notice the single NULL and fill it in. The value is derived again from the
  // row's own feed title.
  auto db = open(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(queryTexts(*db, "SELECT feed_title_sort FROM feed_items WHERE id = 7"),
            std::vector<std::string>{text::Fold("Feed 4")});
}

TEST(OpenContext, BrokenTriggerIsRepairedAndIndexRebuilt) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_OK(db);
    testing::putItem(*db, testing::makeItem(1, "g1", "Stari naslov"));
    // The replacement keeps the trigger's name and event but only removes the old text from the
    // index and never adds the new one. A check that merely looks for a trigger of that name would
    // accept it, so the definition itself has to be compared.
    execSQL(*db,
            "DROP TRIGGER feed_items_fts_au;"
            "CREATE TRIGGER feed_items_fts_au AFTER UPDATE OF search_text ON feed_items BEGIN "
            "INSERT INTO feed_items_fts(feed_items_fts, rowid, search_text) VALUES ('delete', old.id, "
            "old.search_text); END;");
    // With the broken trigger the index loses the row's new text.
    execSQL(*db, "UPDATE feed_items SET search_text = 'novi naslov'");
  }
  auto db = open(path);
  ASSERT_OK(db);
  auto sqlText = queryTexts(*db, "SELECT sql FROM sqlite_master WHERE name = 'feed_items_fts_au'");
  ASSERT_EQ(sqlText.size(), 1u);
  // The insert of the new row's text is the half the broken trigger lacked, so finding it in the
  // stored SQL shows the definition was replaced.
  EXPECT_NE(sqlText[0].find("VALUES (new.id, new.search_text)"), std::string::npos);
  // Repairing the trigger affects later updates only. The text 'novi naslov' was written while it
  // was broken, so the index has to be rebuilt as well.
  auto found = SearchItemsFolded(Context::Background(), *db, "novi", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 1u);
}

TEST(OpenContext, EmptiedSearchIndexIsRebuilt) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_OK(db);
    testing::putItem(*db, testing::makeItem(1, "g1", "Trigram indeks"));
    // The FTS5 command 'delete-all' empties the index and leaves the content table alone, so the
    // item's row is still there to rebuild from.
    execSQL(*db, "INSERT INTO feed_items_fts(feed_items_fts) VALUES('delete-all')");
    // An external-content table counts the content rows, whatever the index holds.
    EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts"), 1);
    // The docsize table has one row per indexed document, which makes it the count to use for what
    // the index really holds.
    EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 0);
  }
  auto db = open(path);
  ASSERT_OK(db);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 1);
  auto found = SearchItemsFolded(Context::Background(), *db, "indeks", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 1u);
}

// Another program may write with triggers turned off on its connection:
// the triggers stay as they are and only the two row counts show that the
// full-text index is out of step.
TEST(OpenContext, IndexOutOfStepByRowCountIsRebuilt) {
  struct Case {
    const char* name;
    const char* script;
    int64_t indexed;  // rows in the index after the open
    const char* text;  // a search for it after the open
    size_t found;
  };
  // Each case starts from two indexed rows, g1 and g2. The first adds a third row that the index
  // does not know, so the rebuilt index has 3 entries. The second removes g1 and leaves its entry
  // behind, so the rebuild goes from 2 entries to 1. The inserted row has all six derived columns
  // set, so no missing value gives the backfill a reason to touch it.
  const Case cases[] = {
      {"row stored without its index entry",
       "INSERT INTO feed_items (feed_id, guid, title, fetched_at, search_text, search_text_case, "
       "search_text_lower, search_text_exact, title_sort, feed_title_sort) VALUES (2, 'g9', 'Zaboravljen red', "
       "'2024-03-01T00:00:00Z', 'zaboravljen red', 'Zaboravljen red', 'zaboravljen red', 'Zaboravljen red', "
       "'zaboravljen red', '')",
       3, "zaboravljen", 1},
      {"row deleted with its index entry left", "DELETE FROM feed_items WHERE guid = 'g1'", 1, "vest", 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.file("store.db");
    {
      auto db = open(path);
      ASSERT_OK(db);
      testing::putItem(*db, testing::makeItem(1, "g1", "Prva vest"));
      testing::putItem(*db, testing::makeItem(1, "g2", "Druga vest"));
      // Above the current version: only a rebuild writes 3.
      execSQL(*db, "PRAGMA user_version = 7");
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    // Starts at -1 so that the 0 checked below must have been written by SQLite, which reports the
    // new state of the setting here.
    int enabled = -1;
    ASSERT_EQ(sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled), SQLITE_OK);
    ASSERT_EQ(enabled, 0);
    // The result is kept and asserted only after the close, so a failing script does not leave a
    // second connection on the file.
    const int rc = sqlite3_exec(h, tc.script, nullptr, nullptr, nullptr);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK);

    auto db = open(path);
    ASSERT_OK(db);
    // The version was left at 7, and an open that finds nothing wrong keeps a higher number.
    // Reading 3 therefore shows that the rebuild ran, apart from the counts being right.
    EXPECT_EQ(queryInt(*db, "PRAGMA user_version"), 3);
    EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), tc.indexed);
    auto found = SearchItemsFolded(Context::Background(), *db, tc.text, 10);
    ASSERT_OK(found);
    EXPECT_EQ(found->size(), tc.found);
  }
}

// A row deleted in the middle with the triggers off leaves both ends in
// step, so the open passes it over; the maintenance after the next fetch or
// prune counts both and rebuilds the index, and the memberships the delete
// left go with it.
TEST(OpenContext, IndexOutOfStepInTheMiddleIsRebuiltByMaintenance) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_OK(db);
    for (const char* g : {"g1", "g2", "g3"}) {
      const int64_t id = testing::putItem(*db, testing::makeItem(1, g, fmt::format("Vest {}", g)));
      // Every item gets one membership, so the number of memberships left can be compared with the
      // number of items after each delete.
      execSQL(*db, fmt::format("INSERT INTO feed_item_groups (item_id, group_key) VALUES ({}, 'vesti')", id));
    }
  }
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr), SQLITE_OK);
  // Removes the middle of three rows. With triggers off the index entry stays, and with foreign
  // keys off by default on a plain connection the membership is not cascaded away either.
  ASSERT_EQ(sqlite3_exec(h, "DELETE FROM feed_items WHERE guid = 'g2'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);

  auto db = open(path);
  ASSERT_OK(db);
  // The open leaves 3 entries for 2 rows. This pins the limit of its check: a gap between the
  // first and last row is left for Optimize.
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 3);
  ASSERT_OK(Optimize(Context::Background(), *db));
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 2);
  // One membership per remaining item: the one that belonged to g2 went with the rebuild.
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_item_groups"), 2);
  auto found = SearchItemsFolded(Context::Background(), *db, "vest", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 2u);

  // The same while the handle stays open and has been maintained already:
  // the other connection's commit has the next maintenance count again.
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "DELETE FROM feed_items WHERE guid = 'g3'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  ASSERT_OK(Optimize(Context::Background(), *db));
  // Down to g1 alone. The earlier maintenance on this handle must not be remembered as proof that
  // the index is still in step.
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 1);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_item_groups"), 1);
}

// The full-text index merges nothing inside the commits: every open sets
// that, an older store's setting included, and maintenance merges the
// segments the inserts left, with every item still found.
TEST(OpenContext, SearchIndexMergesAreLeftToMaintenance) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  // Joins the three settings into one string in key order, so a single comparison covers them all.
  // FTS5 keeps these settings in the file, which is why an older store brings its own along.
  constexpr const char* kSettings =
      "SELECT group_concat(k || '=' || v, ' ') FROM (SELECT k, v FROM feed_items_fts_config"
      " WHERE k IN ('automerge', 'usermerge', 'crisismerge') ORDER BY k)";
  constexpr const char* kOurs = "automerge=0 crisismerge=64 usermerge=16";
  {
    auto db = open(path);
    ASSERT_OK(db);
    EXPECT_EQ(testing::queryTexts(*db, kSettings), std::vector<std::string>{kOurs});
  }
  // FTS5 takes commands as inserts: the column named after the table holds the command and rank
  // holds its value. These values differ from kOurs in all three settings, so the next open has to
  // overwrite each one.
  rawExec(path, "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('automerge', 4);"
                "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('usermerge', 4);"
                "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('crisismerge', 16)");
  auto db = open(path);
  ASSERT_OK(db);
  EXPECT_EQ(testing::queryTexts(*db, kSettings), std::vector<std::string>{kOurs});
  // One call, one commit, one segment each.
  for (int i = 0; i < 40; ++i) {
    testing::putItem(*db, testing::makeItem(1, fmt::format("g{}", i), fmt::format("Vest broj {}", i)));
  }
  // The 40 segments stay below the crisismerge limit of 64, so no commit was forced to merge them.
  // That leaves work for Optimize, and the number of stored index blocks must fall.
  const int64_t pagesBefore = queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_data");
  ASSERT_OK(Optimize(Context::Background(), *db));
  EXPECT_LT(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_data"), pagesBefore);
  // With 1 in rank, FTS5 checks the index against the content table as well as against itself, so
  // entries lost in the merge would be noticed.
  execSQL(*db, "INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)");
  auto found = SearchItemsFolded(Context::Background(), *db, "vest broj", 100);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 40u);
}

// The open's check of the full-text index reads as many pages at 20,000
// items as at 500: it looks at the ends of the table and of the index, it
// counts neither.
TEST(OpenContext, SearchIndexCheckCostsTheSameAtEverySize) {
  // Builds a store with the given number of items, opens it afresh and returns how many page
  // requests one index check makes, or -1 on failure. It uses EXPECT with an explicit return
  // because ASSERT macros return nothing and cannot be used in a function with a result.
  auto pagesRead = [](int items) -> int64_t {
    TempDir dir;
    const std::string path = dir.file("store.db");
    {
      auto db = open(path);
      EXPECT_OK(db);
      if (!db) return -1;
      // Generates the numbers 1 to items and inserts all rows in one statement, which is far
      // quicker than 20,000 single calls. All derived columns are filled, so the following open
      // has no missing text to compute.
      execSQL(*db, fmt::format(
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})\n"
                       "INSERT INTO feed_items (feed_id, guid, title, fetched_at, search_text, search_text_case,"
                       " search_text_lower, search_text_exact, title_sort, feed_title_sort)\n"
                       "SELECT i % 9, 'g' || i, 'Vest ' || i, '2024-03-01T00:00:00Z', 'vest broj ' || i,"
                       " 'Vest broj ' || i, 'vest broj ' || i, 'Vest broj ' || i, 'vest ' || i, '' FROM n",
                       items));
    }
    auto db = open(path);
    EXPECT_OK(db);
    if (!db) return -1;
    // The counters belong to one SQLite connection, so the check must run on the same connection
    // that is measured.
    auto c = acquire(Context::Background(), *db);
    EXPECT_OK(c);
    if (!c) return -1;
    int cur = 0, high = 0;
    // The last argument 1 resets the counter after reading it, which discards the page requests of
    // the open itself. The reads after the check pass 0 and leave the counters alone.
    sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_HIT, &cur, &high, 1);
    sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
    EXPECT_OK(ensureSearchIndex(*c));
    int hits = 0, misses = 0;
    sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
    sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    // Hits and misses are added so that the result does not depend on which pages were already in
    // the cache.
    return hits + misses;
  };
  const int64_t small = pagesRead(500);
  const int64_t large = pagesRead(20000);
  // Rules out both the -1 of a failed run and a check that read nothing, either of which would
  // make the comparison below meaningless.
  ASSERT_GT(small, 0);
  // One more level in a B-tree or two, never the pages of 40 times the rows.
  EXPECT_LE(large, small + 6) << small << " pages at 500 items, " << large << " at 20000";
}

TEST(OpenContext, UpgradesVersion2StoreWithRows) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  // 1200 rows are more than two batches of 500, so the upgrade has to carry its work across
  // several commits.
  writeVersion2Store(path, 1200);
  auto db = open(path);
  ASSERT_OK(db);

  EXPECT_EQ(queryInt(*db, "PRAGMA user_version"), 3);
  EXPECT_EQ(queryTexts(*db, kIndexQuery), kIndexes);
  // Added columns come after the old ones, so the order differs from that of a new store, where
  // feed_title_sort follows feed_title. Code that reads this table must go by column name, not
  // position.
  EXPECT_EQ(queryTexts(*db, "SELECT name FROM pragma_table_info('feed_items')"),
            (std::vector<std::string>{"id", "feed_id", "feed_title", "guid", "title", "link", "description",
                                      "content", "published_at", "fetched_at", "search_text", "feed_title_sort",
                                      "title_sort", "content_full_at", "content_etag", "content_last_modified",
                                      "image_url", "flagged", "read", "search_text_case", "search_text_lower",
                                      "search_text_exact"}));
  // Old rows must take the defaults of the added columns, here not flagged, not read and without
  // an image.
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items WHERE flagged = 0 AND read = 0 AND image_url = ''"), 1200);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items WHERE search_text = 'stale'"), 0);

  auto item = GetItem(Context::Background(), *db, 17);
  ASSERT_OK(item);
  SearchTexts want = searchTextValues(item->Title, item->Description, item->Content);
  // Pins one value by hand, so the comparison below does not rest on searchTextValues alone. The
  // title 'Вести   број 17' gives 'vesti broj 17' and the description '  Čitaj  dalje ' gives
  // 'citaj dalje', with runs of blanks reduced to one.
  EXPECT_EQ(want.folded, "vesti broj 17 citaj dalje");
  EXPECT_EQ(queryTexts(*db, "SELECT search_text || '|' || search_text_case || '|' || search_text_lower || '|' || "
                            "search_text_exact || '|' || title_sort || '|' || feed_title_sort FROM feed_items "
                            "WHERE id = 17"),
            std::vector<std::string>{want.folded + "|" + want.caseText() + "|" + want.lowerText() + "|" +
                                     want.exactText + "|" + text::Fold(item->Title) + "|" + text::Fold("Извор")});

  SearchQuery q;
  q.Text = "broj 17";
  q.Limit = -1;
  auto found = Search(Context::Background(), *db, q);
  ASSERT_OK(found);
  // Rows such as 117 or 1170 do not count, because the digits 17 must come directly after 'broj '.
  // That leaves 1 plus 10 matches.
  EXPECT_EQ(found->size(), 11u);  // 17, 170-179
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 1200);
}

TEST(OpenContext, TwoOpenersOfAnOldStoreBothSucceed) {
  // Run a few times: the openers interleave differently each time.
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    const std::string path = dir.file("store.db");
    writeVersion2Store(path, 600);
    // Optionals let each thread construct its own result in place. Neither thread touches the
    // other's, so no lock is needed.
    std::optional<Result<DB>> a, b;
    {
      // The threads join when this scope ends, so both results are complete before they are read
      // below.
      std::jthread t1([&] { a.emplace(open(path)); });
      std::jthread t2([&] { b.emplace(open(path)); });
    }
    ASSERT_TRUE(*a) << (*a).error().message();
    ASSERT_TRUE(*b) << (*b).error().message();
    // Whichever opener did the upgrade, both handles must see it finished: no row without derived
    // text, and one index entry for each of the 600 rows.
    EXPECT_EQ(queryInt(**a, "SELECT COUNT(*) FROM feed_items WHERE search_text_exact IS NULL"), 0);
    EXPECT_EQ(queryInt(**b, "SELECT COUNT(*) FROM feed_items_fts_docsize"), 600);
    execSQL(**a, "INSERT INTO feed_items_fts(feed_items_fts) VALUES('integrity-check')");
    SearchQuery q;
    q.Text = "broj 1";
    q.Limit = -1;
    auto found = Search(Context::Background(), **b, q);
    ASSERT_OK(found);
    EXPECT_EQ(found->size(), 111u);  // 1, 10-19, 100-199
  }
}

// A write transaction of another connection (a second fetch, a backup tool)
// holds the write lock: opening a current store and the reads of the list,
// the preview and the counts answer from the last committed state at once.
TEST(OpenContext, CurrentStoreOpensAndReadsWhileAnotherConnectionWrites) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  {
    auto db = open(path);
    ASSERT_OK(db);
    testing::putItem(*db, testing::makeItem(1, "g1", "Prva vest"));
    execSQL(*db, "INSERT INTO feed_item_groups (item_id, group_key) VALUES (1, 'vesti')");
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the update stays uncommitted. In WAL mode
  // readers keep seeing the last commit, where read is still 0.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE feed_items SET read = 1", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Well below the 5 s that a wait for the write lock lasts.
  const auto start = std::chrono::steady_clock::now();
  // The deadline is shorter than the busy timeout of 5 seconds, so an open or read that waits for
  // the lock ends in an error here instead of succeeding late.
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() + std::chrono::seconds(3));
  auto db = OpenContext(ctx, path);
  ASSERT_OK(db);
  auto found = SearchItemsFoldedSummary(ctx, *db, "vest", 10);
  ASSERT_OK(found);
  EXPECT_EQ(found->size(), 1u);
  auto item = GetItem(ctx, *db, 1);
  ASSERT_OK(item);
  // The writer has already set read to 1 in its open transaction, so false shows that the
  // committed state was read.
  EXPECT_FALSE(item->Read);
  auto counts = NavCounts(ctx, *db, true);
  ASSERT_OK(counts);
  EXPECT_EQ(counts->Groups["vesti"], 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The lock is released only after the last read and the time check, so everything above ran
  // while it was held.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST(OpenContext, CancelledContextFailsWithItsOwnError) {
  TempDir dir;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto db = OpenContext(ctx, dir.file("store.db"));
  ASSERT_FALSE(db);
  // The cancellation must be recognisable to callers and arrive without a prefix, so that it is
  // not reported as a database failure.
  EXPECT_TRUE(Is(db.error(), ErrCanceled()));
  EXPECT_EQ(db.error().message(), "context canceled");
}

TEST(OpenContext, FolderThatIsAFileFails) {
  TempDir dir;
  rawExec(dir.file("plain"), "SELECT 1");  // a regular file
  auto db = open(dir.file("plain/store.db"));
  ASSERT_FALSE(db);
  // Searching backwards from position 0 can match only at the very start, so the result 0 means
  // that the message begins with this text.
  EXPECT_EQ(db.error().message().rfind("create data directory: ", 0), 0u) << db.error().message();
}

TEST(OpenContext, StoreThatCannotBeWrittenSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  const std::string folder = dir.file("data");
  const std::string path = folder + "/store.db";
  {
    auto db = open(path);
    ASSERT_TRUE(db) << db.error().message();
  }
  struct Case {
    const char* what;
    int folderMode;
    int fileMode;
    int version;  // below 3 the open must write
    std::string unwritable;
    const char* step;
  };
  // In the first case the version is current, but WAL mode still needs to create its side files in
  // the folder, so the failure comes at the first contact with the database. In the second case
  // version 2 forces an upgrade that has to write the file. Its step is empty, which matches any
  // message, so only the ending is checked there.
  const Case cases[] = {
      {"read-only folder", 0500, 0600, 3, folder, "ping database: "},
      {"read-only file", 0700, 0400, 2, path, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rawExec(path, fmt::format("PRAGMA user_version = {}", k.version));
    // Side files left in place could spare SQLite from creating them, and the read-only folder
    // would then not stop the open.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    ASSERT_EQ(::chmod(path.c_str(), k.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), k.folderMode), 0);
    // The modes are restored right after the open and before any assertion, so an early return
    // cannot leave a folder that the next case or the cleanup is unable to write to.
    auto db = open(path);
    ::chmod(folder.c_str(), 0700);
    ::chmod(path.c_str(), 0600);
    ASSERT_FALSE(db);
    const std::string msg = db.error().message();
    EXPECT_EQ(msg.rfind(k.step, 0), 0u) << msg;
    EXPECT_TRUE(msg.ends_with(": " + k.unwritable + " is not writable (permission denied)")) << msg;
    // The explanation is added around the SQLite error. Callers must still be able to find the
    // original in the chain.
    EXPECT_NE(As<sql::SqliteError>(db.error()), nullptr) << msg;
  }
}

TEST(DerivedText, BatchesOf500RowsAndAByteLimit) {
  TempDir dir;
  auto db = open(dir.file("store.db"));
  ASSERT_OK(db);
  for (int i = 0; i < 1200; ++i) testing::putItem(*db, testing::makeItem(1, fmt::format("g{}", i), "Naslov"));

  // Returns how many transactions updateDerivedText commits on one connection. With allRows it
  // goes over every row, without it only over rows that have a missing value.
  auto countCommits = [&](bool allRows) {
    auto c = acquire(Context::Background(), *db);
    EXPECT_TRUE(c);
    int commits = 0;
    // The counter is passed as a pointer because a C callback cannot take a capturing lambda. The
    // callback returns 0 to let the commit go ahead, since any other value would turn it into a
    // rollback.
    sqlite3_commit_hook(
        c->raw(),
        [](void* n) {
          ++*static_cast<int*>(n);
          return 0;
        },
        &commits);
    auto s = updateDerivedText(*c, allRows);
    EXPECT_OK(s);
    // The hook holds the address of a local variable, so it is removed before the connection is
    // given back and can be used again.
    sqlite3_commit_hook(c->raw(), nullptr, nullptr);
    return commits;
  };
  // 1200 rows make batches of 500, 500 and 200.
  EXPECT_EQ(countCommits(true), 3);
  execSQL(*db, "UPDATE feed_items SET title_sort = NULL WHERE id > 1100");
  // Only the 100 rows with ids 1101 to 1200 lack a value, which fits in one batch.
  EXPECT_EQ(countCommits(false), 1);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM feed_items WHERE title_sort = 'naslov'"), 1200);
  // With nothing missing there must be no commit at all, so a store that is up to date is not
  // written to.
  EXPECT_EQ(countCommits(false), 0);

  // A row whose texts reach 4 MiB ends its batch: rows 1-2, then 3-1200 in
  // batches of 500.
  execSQL(*db, "DELETE FROM feed_items");
  for (int i = 0; i < 1003; ++i) {
    FeedItem it = testing::makeItem(1, fmt::format("b{}", i), "x");
    // Only the second row is large. With the row limit alone, 1003 rows would make batches of 500,
    // 500 and 3, the same count as the first test above.
    if (i == 1) it.Content = std::string(2u << 20, 'a');
    testing::putItem(*db, it);
  }
  // The batches are 2, 500, 500 and 1 rows, so the fourth commit shows that the byte limit ended
  // the first batch early.
  EXPECT_EQ(countCommits(true), 4);
}

// NULL means that a derived value is still missing. Blank text therefore has to be stored as an
// empty string, or the row would be picked up again by each backfill.
TEST(DerivedText, BlankTextsGiveEmptyNotNull) {
  SearchTexts t = searchTextValues(" \t", "\n", "");
  EXPECT_EQ(t.folded, "");
  EXPECT_EQ(t.exactText, "");
  TempDir dir;
  auto db = open(dir.file("store.db"));
  ASSERT_TRUE(db);
  // Inserting directly leaves the derived columns NULL, which is the state the backfill looks for.
  execSQL(*db, "INSERT INTO feed_items (feed_id, guid, title, fetched_at) VALUES (1, 'g', '  ', '2024-01-01T00:00:00Z')");
  auto c = acquire(Context::Background(), *db);
  ASSERT_TRUE(c);
  ASSERT_TRUE(backfillDerivedText(*c));
  // The search texts are trimmed to nothing, while title_sort keeps the two blanks, because the
  // sort key does not have its blanks collapsed.
  EXPECT_EQ(*sql::queryInt(*c, "SELECT COUNT(*) FROM feed_items WHERE search_text = '' AND search_text_exact = '' "
                               "AND title_sort = '  '"),
            1);
}

TEST(DerivedText, SearchTextValuesCollapsesAndJoins) {
  // Covers the joining as well: the tab and the outer blanks collapse, and the empty middle part
  // adds no second space.
  SearchTexts t = searchTextValues("  Ћирилица\tи ", "", " Ђак  ŽABA ");
  EXPECT_EQ(t.folded, "cirilica i djak zaba");
  // The four forms differ in two choices. The folded and case texts turn Cyrillic into Latin and
  // drop accents, so Ђ becomes Dj, while the lower and exact texts keep script and accents. The
  // folded and lower texts are in lower case, the other two keep the case as written.
  EXPECT_EQ(t.caseText(), "Cirilica i Djak ZABA");
  EXPECT_EQ(t.lowerText(), "ћирилица и ђак žaba");
  EXPECT_EQ(t.exactText, "Ћирилица и Ђак ŽABA");
}

// Each text is Normalize of the joined text with its switches, whether it
// is held once for two columns (ASCII, texts without letters to fold or
// case) or derived from the NFC form (decomposed input).
TEST(DerivedText, SearchTextValuesAreTheNormalizedJoinedText) {
  const std::string_view kJoined[] = {
      "Plain ASCII Title and more",
      "Café naïve",                       // non-ASCII, nothing to fold: case equals exact
      "ćirilica и ђак",                   // lower case already: lower equals exact
      "Z\u030CABA e\u0301te Ђак",       // decomposed: NFC first, then fold
      "\u0430\u0306 ÅNGSTRÖM \u212B",  // decomposed Cyrillic, Angstrom sign
  };
  for (std::string_view joined : kJoined) {
    SCOPED_TRACE(std::string(joined));
    // The whole text goes in as the title with the other parts empty, so joining leaves it
    // unchanged and it can be compared directly with Normalize.
    const SearchTexts t = searchTextValues(joined, "", "");
    // The first switch of Normalize keeps the case and the second keeps accents and script, so the
    // four calls cover every combination.
    EXPECT_EQ(t.folded, text::Normalize(joined, false, false));
    EXPECT_EQ(t.caseText(), text::Normalize(joined, true, false));
    EXPECT_EQ(t.lowerText(), text::Normalize(joined, false, true));
    EXPECT_EQ(t.exactText, text::Normalize(joined, true, true));
  }
}

TEST(DatabaseDSN, AbsoluteEscapedFileURIWithPragmas) {
  // The relative path is resolved against the working directory, so the expected text is built
  // from it. The third slash of the URI is the leading slash of that absolute path.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(databaseDSN("data/morvask.db"),
            "file://" + cwd + "/data/morvask.db?_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)"
                              "&_pragma=synchronous(NORMAL)&_pragma=temp_store(MEMORY)&_pragma=foreign_keys(1)"
                              "&_pragma=secure_delete(1)");
  // Left as they are, '?' would start the query part, '#' a fragment and '%' an escape, so the
  // file name would be cut or misread. The slashes stay, since they separate the folders.
  std::string dsn = databaseDSN("/tmp/a b/x#y?z%.db");
  EXPECT_EQ(dsn.substr(0, dsn.find("?_pragma")), "file:///tmp/a%20b/x%23y%3Fz%25.db");
}

TEST(OpenContext, PathWithURICharactersOpensThatFile) {
  TempDir dir;
  const std::string path = dir.file("a b#?%.db");
  auto db = open(path);
  ASSERT_OK(db);
  // Looks for the exact name. If the path were not escaped on its way through the URI, SQLite
  // would create a file under a shorter or different name.
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarvo::database
