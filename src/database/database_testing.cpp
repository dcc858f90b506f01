/*
 * Gives the database tests their tools: raw SQL on a leased connection, stores filled with known
 * rows, and ways to observe work on other threads. The query helpers and item writers take a
 * connection with acquire and hold it until they return, and the larger builders run their scripts
 * through execSQL. Problems are recorded as test failures at the place they occur; helpers that
 * return a value then hand back a placeholder such as -1, so the caller runs on. The watchers turn
 * timing into something a test can check, by polling captured stderr, probing the file from a
 * second connection, or noting step numbers.
 */
#include "database/database_testing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/sql.hpp"
#include "testing/status_testing.hpp"
#include "text/text.hpp"

namespace tarvo::database::testing {

StderrWatch::StderrWatch() {
  std::string name = (std::filesystem::temp_directory_path() / "tarvo-stderr-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in place, so it needs the string's mutable buffer.
  // Once unlinked, the file lives only through its descriptors and vanishes when the last is
  // closed.
  file_ = ::mkstemp(name.data());
  if (file_ < 0) throw std::runtime_error("mkstemp " + name);
  ::unlink(name.c_str());
  // Text buffered before the switch must go to the old stream, or it would turn up in the capture.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

StderrWatch::~StderrWatch() {
  // Flushed while the descriptor still points at the file, so late output lands there and not on
  // the restored stream.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string StderrWatch::text() const {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    // The descriptor shares its offset with stderr after dup2. pread takes its own position, so
    // reading never moves the place where the next message is written.
    const ssize_t n = ::pread(file_, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

std::vector<std::string> StderrWatch::messages() const {
  std::vector<std::string> out;
  const std::string all = text();
  // 20 characters: sizeof also counts the terminating zero, hence the minus one.
  constexpr size_t kStamp = sizeof("2006/01/02 15:04:05 ") - 1;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    // The length test comes first and makes line[4] valid. "2024/05/06 07:08:09 waiting" becomes
    // "waiting"; a line without a slash at index 4 is kept whole.
    out.push_back(line.size() >= kStamp && line[4] == '/' ? line.substr(kStamp) : line);
    at = end + 1;
  }
  return out;
}

bool StderrWatch::waitFor(std::string_view part, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the clock, so even a zero timeout checks once.
    if (text().find(part) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

MaintenanceLock takeMaintenanceLockFromUnder(DB& holder, DB& other) {
  const std::string lock = FilePath(holder) + ".maintenance";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::remove(lock);
    auto tried = MaintenanceLock::Try(other);
    EXPECT_OK(tried);
    if (tried && *tried) return std::move(**tried);
  }
  ADD_FAILURE() << "the holder's watcher always came first";
  // Without a lock there is nothing to return, and a recorded failure alone would not leave the
  // function.
  std::abort();
}

bool inDeleteSteps(const std::string& file) {
  sqlite3* probe = nullptr;
  // Without the create flag a missing file is an error and not a new empty database. The handle
  // must be closed even when opening fails.
  if (sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(probe);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  bool off = false;
  if (sqlite3_prepare_v2(probe, "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    // The probe is a separate connection and sees committed values only, so a match means the
    // setting was committed before the steps.
    off = sqlite3_column_int64(st, 0) == kSearchIndexMerges.deleteCrisisMerge;
  }
  sqlite3_finalize(st);
  // No busy timeout is set on the probe, so a taken write lock answers SQLITE_BUSY at once. If the
  // lock is free, ROLLBACK gives it straight back.
  const bool busy = off && sqlite3_exec(probe, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_BUSY;
  sqlite3_close(probe);
  return busy;
}

void execSQL(DB& db, const std::string& script) {
  auto c = acquire(Context::Background(), db);
  // A fatal assertion returns from this function only; the calling test goes on unless it checks
  // for failure itself.
  ASSERT_OK(c);
  auto s = c->exec(script.c_str());
  ASSERT_OK(s) << "\n" << script;
}

int64_t queryInt(DB& db, const std::string& q) {
  auto c = acquire(Context::Background(), db);
  EXPECT_OK(c);
  if (!c) return -1;
  auto r = sql::queryInt(*c, q);
  EXPECT_OK(r) << "\n" << q;
  return r ? *r : -1;
}

std::vector<std::string> queryTexts(DB& db, const std::string& q) {
  std::vector<std::string> out;
  auto c = acquire(Context::Background(), db);
  EXPECT_OK(c);
  if (!c) return out;
  auto st = c->prepare(q);
  EXPECT_OK(st) << "\n" << q;
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_OK(row);
    if (!row || !*row) break;
    out.push_back(st->text(0));
  }
  return out;
}

std::string queryPlan(DB& db, const std::string& q) {
  std::string out;
  auto c = acquire(Context::Background(), db);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(c) << c.error().message();
  if (!c) return out;
  auto st = c->prepare("EXPLAIN QUERY PLAN " + q);
  EXPECT_TRUE(st) << st.error().message() << "\n" << q;
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().message();
    if (!row || !*row) break;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the ones before it are numbers.
    out += st->text(3) + "; ";
  }
  return out;
}

void useLargeStoreStatistics(DB& db) {
  // The first ANALYZE makes sure sqlite_stat1 exists; the last one only reloads the table, without
  // measuring again. In each stat the first number is the row count and the next ones the average
  // rows sharing the first one, two or more index columns: '200000 1000 500 1' means 1000 rows per
  // first value and 500 per first pair.
  execSQL(db,
          "ANALYZE;"
          "DELETE FROM sqlite_stat1 WHERE tbl IN ('feed_items', 'feed_item_groups');"
          "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES"
          " ('feed_items', 'feed_items_flagged_feed_order_v2_idx', '200000 100000 500 1 1'),"
          " ('feed_items', 'feed_items_feed_flagged_published_v2_idx', '200000 1000 500 1'),"
          " ('feed_items', 'feed_items_flagged_published_v2_idx', '200000 100000 1'),"
          " ('feed_items', 'feed_items_flagged_fetched_idx', '200000 100000 1'),"
          " ('feed_items', 'feed_items_feed_read_order_v2_idx', '200000 1000 500 1 1'),"
          " ('feed_items', 'feed_items_read_order_v2_idx', '200000 100000 1 1'),"
          " ('feed_items', 'feed_items_feed_order_v2_idx', '200000 1000 1 1'),"
          " ('feed_items', 'feed_items_published_order_v2_idx', '200000 1 1'),"
          " ('feed_items', 'feed_items_flagged_published_desc_idx', '200000 100000 2 1'),"
          " ('feed_items', 'feed_items_read_flagged_idx', '200000 100000 50000'),"
          " ('feed_items', 'feed_items_read_feed_idx', '200000 100000 500'),"
          " ('feed_items', 'feed_items_feed_idx', '200000 1000 2'),"
          " ('feed_items', 'feed_items_source_order_idx', '200000 1000 1 1'),"
          " ('feed_items', 'sqlite_autoindex_feed_items_1', '200000 1000 1'),"
          " ('feed_item_groups', 'feed_item_groups_group_idx', '191622 8711 1'),"
          " ('feed_item_groups', 'sqlite_autoindex_feed_item_groups_1', '191622 2 1');"
          "ANALYZE sqlite_schema;");
}

int64_t putItem(DB& db, const FeedItem& it) {
  auto c = acquire(Context::Background(), db);
  EXPECT_OK(c);
  if (!c) return -1;
  auto st = c->prepare(
      "INSERT INTO feed_items (feed_id, feed_title, feed_title_sort, guid, title, title_sort, link, description, "
      "content, content_full_at, content_etag, content_last_modified, search_text, search_text_case, "
      "search_text_lower, search_text_exact, image_url, published_at, fetched_at, flagged, read) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_OK(st);
  if (!st) return -1;
  SearchTexts t = searchTextValues(it.Title, it.Description, it.Content);
  // The values follow the column list of the INSERT one for one, so a new column needs its place
  // in both.
  st->bindAll(it.FeedID, it.FeedTitle, text::Fold(it.FeedTitle), it.GUID, it.Title, text::Fold(it.Title), it.Link,
              it.Description, it.Content, it.ContentFullAt, it.ContentETag, it.ContentLastModified, t.folded,
              t.caseText(), t.lowerText(), t.exactText, it.ImageURL, it.PublishedAt,
              it.FetchedAt.empty() ? std::string("2024-01-01T00:00:00Z") : it.FetchedAt, it.Flagged, it.Read);
  auto r = st->exec();
  EXPECT_OK(r);
  // The row ID belongs to the connection, so it is read while this one is still held.
  return sqlite3_last_insert_rowid(c->raw());
}

void buildStoreWithHistory(DB& db) {
  const Context ctx = Context::Background();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Two titles share their first 20 characters once folded.
  const char* titles[] = {"Beta",   "alpha",  "Alpha", "", "Ćevapi", "VESTI IZ SVETA SPORTA danas",
                          "Vesti iz sveta sporta: juče", "ćevapi", "Алфа", "alpha"};
  std::vector<FeedItemWithGroups> items;
  for (int i = 0; i < 120; ++i) {
    FeedItemWithGroups in;
    FeedItem& it = in.Item;
    it.FeedID = i % 4 + 1;
    // Titles run against the IDs, feed 1 being "Izvor D" and feed 4 "Izvor A", so sorting by title
    // and by ID give different orders.
    it.FeedTitle = fmt::format("Izvor {}", "DCBA"[i % 4]);
    it.GUID = fmt::format("h{}", i);
    it.Title = titles[i % 10];
    it.FetchedAt = formatRFC3339(now - (i % 9) * 86400);
    if (i % 6 != 0) {
      // Days ago in steps of three up to 60, so that many dates tie.
      it.PublishedAt = formatRFC3339(now - (i % 21) * 3 * 86400);
      // The clock digits stay and only the final zone letter is swapped, which puts the instant
      // one hour earlier than the same digits in UTC.
      if (i % 5 == 0) it.PublishedAt.replace(it.PublishedAt.size() - 1, 1, "+01:00");
    }
    it.Flagged = i % 11 == 0;
    it.Read = i % 3 == 0;
    // The keys overlap on purpose of the moduli: i = 4 gets all three, i = 2 gets "a" and "b", and
    // i = 3 gets none.
    if (i % 2 == 0) in.GroupKeys.push_back("a");
    if (i % 4 == 0) in.GroupKeys.push_back("a/x");
    if (i % 3 != 0) in.GroupKeys.push_back("b");
    items.push_back(std::move(in));
  }
  auto n = InsertItemsWithGroupsWithRules(ctx, db, items, nullptr);
  ASSERT_OK(n);
  ASSERT_EQ(*n, 120);
  ASSERT_OK(SetItemRead(ctx, db, 2, true));
  ASSERT_OK(SetItemRead(ctx, db, 3, false));
  ASSERT_OK(SetItemFlagged(ctx, db, 5, true));
  auto pruned = PruneOldBy(ctx, db, 40, "published");
  ASSERT_OK(pruned);
  ASSERT_GT(*pruned, 0);
  ASSERT_OK(DeleteFeed(ctx, db, 4));
  execSQL(db, "DELETE FROM feed_items WHERE id IN (7, 10, 22)");
  ASSERT_OK(RenameFeed(ctx, db, 2, "Ažurirani izvor"));
  // "b" filtered again: its memberships now and those of a new child key.
  auto max = MaxItemID(ctx, db);
  ASSERT_OK(max);
  // "b" receives 1, 6, 11 and so on, "b/y" 1, 11, 21, so each item of the child key is also in its
  // parent. The loop does not ask which IDs still exist, so the lists can name deleted items.
  std::map<std::string, std::vector<int64_t>> refiltered{{"b", {}}, {"b/y", {}}};
  for (int64_t id = 1; id <= *max; ++id) {
    if (id % 5 == 1) refiltered["b"].push_back(id);
    if (id % 10 == 1) refiltered["b/y"].push_back(id);
  }
  LockMembershipWrites();
  // The result is checked only after unlocking, because a failing ASSERT_OK returns and would
  // leave the lock held.
  auto st = ReplaceFilterMembershipsUpToLocked(ctx, db, "b", refiltered, *max);
  UnlockMembershipWrites();
  ASSERT_OK(st);
  // Read state changed after the memberships: a feed at once, items one by one.
  auto marked = SetFeedsRead(ctx, db, {2}, true);
  ASSERT_OK(marked);
  ASSERT_GT(*marked, 0);
  ASSERT_OK(SetItemRead(ctx, db, 6, false));
  ASSERT_OK(SetItemRead(ctx, db, 11, true));
}

FeedItem makeItem(int64_t feedID, std::string guid, std::string title, std::string publishedAt) {
  FeedItem it;
  it.FeedID = feedID;
  it.FeedTitle = "Feed " + std::to_string(feedID);
  it.GUID = std::move(guid);
  it.Title = std::move(title);
  it.PublishedAt = std::move(publishedAt);
  it.FetchedAt = "2024-01-01T00:00:00Z";
  return it;
}

void StoreTest::SetUp() {
  auto db = OpenContext(ctx_, storePath());
  // A fatal failure in SetUp keeps the test body from running, so db() is not used on an empty
  // optional.
  ASSERT_OK(db);
  db_.emplace(std::move(*db));
}

TempStore::TempStore() {
  auto db = OpenContext(Context::Background(), dir_.file("tarvo.db"));
  // A constructor cannot use the fatal assertions, so a failed open throws. dir_ is declared
  // before db_, so the store closes before its folder goes.
  if (!db) throw std::runtime_error(db.error().message());
  db_.emplace(std::move(*db));
}

// One call moves at most one mark, so asked and served are never the same step. Queued at step 3
// and gone at step 5 gives a wait of 2; later queueing changes nothing.
void ForegroundWatch::stepEnded(int step) {
  const bool queued = db_->connection().mu.foregroundWaiting();
  if (asked_.load() < 0) {
    if (queued) asked_ = step;
  } else if (served_.load() < 0 && !queued) {
    served_ = step;
  }
}

int ForegroundWatch::stepsWaited() const {
  if (asked_.load() < 0) return 0;
  if (served_.load() < 0) return -1;
  return served_.load() - asked_.load();
}

}  // namespace tarvo::database::testing
