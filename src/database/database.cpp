// Opening the store: folder and file, legacy adoption, connection, schema,
// columns of older layouts, indexes, derived text and the full-text index.

#include "database/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fileio.hpp"
#include "base/filepath.hpp"
#include "base/log.hpp"
#include "database/internal.hpp"
#include "text/text.hpp"

namespace tarvo::database {

namespace {

// Run on the connection right after it opens, in this order.
constexpr const char* kPragmas =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA foreign_keys = 1;"
    "PRAGMA secure_delete = 1;";

constexpr const char* kPragmaQuery =
    "_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)&_pragma=synchronous(NORMAL)"
    "&_pragma=temp_store(MEMORY)&_pragma=foreign_keys(1)&_pragma=secure_delete(1)";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS feed_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  feed_id INTEGER NOT NULL,
  feed_title TEXT NOT NULL DEFAULT '',
  feed_title_sort TEXT,
  guid TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  title_sort TEXT,
  link TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  content_full_at TEXT NOT NULL DEFAULT '',
  content_etag TEXT NOT NULL DEFAULT '',
  content_last_modified TEXT NOT NULL DEFAULT '',
  search_text TEXT,
  search_text_case TEXT,
  search_text_lower TEXT,
  search_text_exact TEXT,
  image_url TEXT NOT NULL DEFAULT '',
  published_at TEXT NOT NULL DEFAULT '',
  fetched_at TEXT NOT NULL,
  flagged INTEGER NOT NULL DEFAULT 0,
  read INTEGER NOT NULL DEFAULT 0,
  UNIQUE (feed_id, guid)
);
CREATE TABLE IF NOT EXISTS feed_item_groups (
  item_id INTEGER NOT NULL,
  group_key TEXT NOT NULL,
  PRIMARY KEY (item_id, group_key),
  FOREIGN KEY (item_id) REFERENCES feed_items (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS feed_item_groups_group_idx ON feed_item_groups (group_key, item_id);
CREATE TABLE IF NOT EXISTS feed_fetches (
  feed_id INTEGER PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  last_fetched_at TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS app_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// D, the effective date, is spelled exactly as in every order and prune.
// SQLite reads a partial index only for a query whose WHERE implies the
// index's condition: feed_items_derived_backfill_idx spells the six-column
// test of kMissingDerivedTextQuery and is empty in a current store, so the
// open's backfill pass costs nothing. The older two-column index cannot
// serve that pass; it stays for stores and peers that expect it.
// feed_items_search_nul_idx holds the rows whose search text the full-text
// index covers only up to a NUL (its tokenizer stops there), so that one
// filter's recomputation finds them without reading every row.
// feed_items_source_order_idx is ordered exactly like the sort by source.
// The sort by title reads feed_items_title_order_idx, which holds only the
// first characters of the key (TARVO_TITLE_ORDER_PREFIX): new titles land
// anywhere in it, and an index of whole keys and dates made inserts a fifth
// to a third slower for writing those pages; this one is small enough to
// stay in memory. The order sorts only each run of equal prefixes.
#define TARVO_ITEM_INDEX(name, columns) \
  {#name, "CREATE INDEX IF NOT EXISTS " #name " ON feed_items " columns, "DROP INDEX IF EXISTS " #name}
#define TARVO_KEPT_ITEM_INDEX(name, columns) \
  {#name, "CREATE INDEX IF NOT EXISTS " #name " ON feed_items " columns, "DROP INDEX IF EXISTS " #name, true}
constexpr ItemIndex kItemIndexList[] = {
    TARVO_ITEM_INDEX(feed_items_feed_idx, "(feed_id, published_at DESC)"),
    TARVO_ITEM_INDEX(feed_items_read_feed_idx, "(read, feed_id)"),
    TARVO_ITEM_INDEX(feed_items_read_flagged_idx, "(read, flagged)"),
    TARVO_ITEM_INDEX(feed_items_flagged_published_desc_idx, "(flagged, published_at DESC, id DESC)"),
    TARVO_KEPT_ITEM_INDEX(feed_items_published_order_v2_idx, "(" TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
    TARVO_ITEM_INDEX(feed_items_feed_order_v2_idx, "(feed_id, " TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
    TARVO_ITEM_INDEX(feed_items_read_order_v2_idx, "(read, " TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
    TARVO_ITEM_INDEX(feed_items_feed_read_order_v2_idx, "(feed_id, read, " TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
    TARVO_ITEM_INDEX(feed_items_flagged_fetched_idx, "(flagged, datetime(fetched_at))"),
    TARVO_ITEM_INDEX(feed_items_flagged_published_v2_idx, "(flagged, " TARVO_EFFECTIVE_DATE ")"),
    TARVO_ITEM_INDEX(feed_items_feed_flagged_published_v2_idx, "(feed_id, flagged, " TARVO_EFFECTIVE_DATE ")"),
    TARVO_ITEM_INDEX(feed_items_flagged_feed_order_v2_idx,
                     "(flagged, feed_id, " TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
    TARVO_ITEM_INDEX(feed_items_title_order_idx, "(" TARVO_TITLE_ORDER_PREFIX ")"),
    TARVO_ITEM_INDEX(feed_items_source_order_idx,
                     "(COALESCE(feed_title_sort, ''), " TARVO_EFFECTIVE_DATE " DESC, id DESC)"),
};
#undef TARVO_ITEM_INDEX
#undef TARVO_KEPT_ITEM_INDEX

// The indexes of older layouts, and the partial ones (empty in a current
// store, so never worth dropping for a large delete).
constexpr const char* kIndexScript = R"sql(
DROP INDEX IF EXISTS feed_items_flagged_idx;
DROP INDEX IF EXISTS feed_items_published_idx;
DROP INDEX IF EXISTS feed_items_read_published_idx;
DROP INDEX IF EXISTS feed_items_feed_read_published_idx;
DROP INDEX IF EXISTS feed_items_flagged_published_idx;
DROP INDEX IF EXISTS feed_items_feed_flagged_published_idx;
DROP INDEX IF EXISTS feed_items_flagged_feed_order_idx;
DROP INDEX IF EXISTS feed_items_search_backfill_idx;
CREATE INDEX IF NOT EXISTS feed_items_search_backfill_v2_idx ON feed_items (id) WHERE )sql" TARVO_SEARCH_BACKFILL_CONDITION R"sql(;
CREATE INDEX IF NOT EXISTS feed_items_derived_backfill_idx ON feed_items (id) WHERE )sql" TARVO_DERIVED_BACKFILL_CONDITION R"sql(;
CREATE INDEX IF NOT EXISTS feed_items_search_nul_idx ON feed_items (id) WHERE )sql" TARVO_SEARCH_NUL_CONDITION R"sql(;
DROP INDEX IF EXISTS feed_item_groups_item_idx;
)sql";

constexpr const char* kSearchIndexScript = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS feed_items_fts USING fts5(search_text, content='feed_items', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS feed_items_fts_ai AFTER INSERT ON feed_items BEGIN
  INSERT INTO feed_items_fts(rowid, search_text) VALUES (new.id, new.search_text);
END;
CREATE TRIGGER IF NOT EXISTS feed_items_fts_ad AFTER DELETE ON feed_items BEGIN
  INSERT INTO feed_items_fts(feed_items_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
CREATE TRIGGER IF NOT EXISTS feed_items_fts_au AFTER UPDATE OF search_text ON feed_items BEGIN
  INSERT INTO feed_items_fts(feed_items_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
  INSERT INTO feed_items_fts(rowid, search_text) VALUES (new.id, new.search_text);
END;
)sql";

// Whether the full-text index and the table begin and end at the same
// item: two look-ups at each end of two keys, whatever the store's size. A
// writer that bypassed the triggers (an insert gets the highest ID), an
// emptied index or one built for another table shows here; the full count
// of both is left to maintenance (searchIndexRowsInStep), which runs after
// every fetch and prune.
constexpr const char* kSearchIndexEnds =
    "SELECT (SELECT MIN(id) FROM feed_items) IS (SELECT MIN(id) FROM feed_items_fts_docsize)"
    " AND (SELECT MAX(id) FROM feed_items) IS (SELECT MAX(id) FROM feed_items_fts_docsize)";

// The full-text index's merge settings (kSearchIndexMerges), stored in its
// own configuration table. No merge work inside the commits (automerge 0):
// FTS5's merge after every commit made an insert of a few thousand items
// spend two fifths of its time there. A level's segments are merged once it
// holds 16 (usermerge, FTS5's largest), by maintenance in statements of a
// few pages each (mergeSearchIndexInSteps: after each Optimize and between
// the steps of a large delete); 16 is the fan-out FTS5's own crisis merge
// had, so the index does the same merge work and keeps as many segments as
// before for a search to read, only never in one long statement. FTS5
// still merges a whole level inside a commit once it holds 64
// (crisismerge, up from 16): only when maintenance has not run for that
// long, as in a long write of a first fetch; with 16 such a merge ran
// inside every 256th step of a prune and held the connection for seconds
// under load. A delete in steps turns it off while it runs and merges
// level 0 itself between its steps (delete_steps.cpp).
constexpr const char* kSearchIndexMergesSet =
    "SELECT (SELECT COUNT(*) FROM feed_items_fts_config WHERE (k = 'automerge' AND v = ?)"
    " OR (k = 'usermerge' AND v = ?) OR (k = 'crisismerge' AND v = ?)) = 3";

Status writeSearchIndexMerges(sql::Conn& c) {
  const SearchIndexMerges& m = kSearchIndexMerges;
  for (auto [key, value] : {std::pair{"automerge", m.automerge}, std::pair{"usermerge", m.usermerge},
                            std::pair{"crisismerge", m.crisismerge}}) {
    if (auto s = setSearchIndexMerge(c, key, value); !s) return s;
  }
  return {};
}

Result<bool> searchIndexMergesSet(sql::Conn& c) {
  auto st = c.prepare(kSearchIndexMergesSet);
  if (!st) return Fail(st.error());
  const SearchIndexMerges& m = kSearchIndexMerges;
  st->bindAll(m.automerge, m.usermerge, m.crisismerge);
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return st->i64(0) == 1;
}

struct TriggerCheck {
  const char* name;
  std::vector<const char*> fragments;
};

const TriggerCheck kTriggers[] = {
    {"feed_items_fts_ai",
     {"AFTER INSERT ON feed_items", "INSERT INTO feed_items_fts(rowid, search_text) VALUES (new.id, new.search_text)"}},
    {"feed_items_fts_ad", {"AFTER DELETE ON feed_items", "VALUES ('delete', old.id, old.search_text)"}},
    {"feed_items_fts_au",
     {"AFTER UPDATE OF search_text ON feed_items", "VALUES ('delete', old.id, old.search_text)",
      "VALUES (new.id, new.search_text)"}},
};

constexpr int kSchemaVersion = 3;

// Creates the folder and its missing parents, owner-only.
Status makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = filepath::Dir(dir);
  if (parent != dir) {
    if (auto s = makeDirs(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", dir, err));
  }
  return {};
}

// Creates a missing store file owner-only before SQLite writes to it (SQLite
// gives its companion files the main file's permission bits).
Status createOwnerOnly(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == EEXIST) return {};
    return Fail(SysError("open", path, errno));
  }
  return {};
}

// SQLite keeps a log and its locks beside each name of a file with several
// (hard links), so two handles by two names write the one file unaware of
// each other.
void noteHardLinks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return;
  logLine(fmt::format("tarvo: {} has {} names (hard links): open the store by one of them only", path,
                      static_cast<uint64_t>(st.st_nlink)));
}

Status secureFile(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) {
    int err = errno;
    if (err == ENOENT) return {};
    return Fail(SysError("chmod", path, err));
  }
  return {};
}

bool urlPathByteKept(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Runs the connection's pragmas. Switching a file to WAL needs an exclusive
// lock, and SQLite reports a competing opener at once instead of waiting for
// it, so a busy switch is tried again for up to the busy time-out.
Status runPragmas(sql::Conn& c) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto s = c.exec(kPragmas);
    if (s) return s;
    const sql::SqliteError* e = As<sql::SqliteError>(s.error());
    if (e == nullptr || e->code != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return s;
    if (auto w = Sleep(c.ctx(), std::chrono::milliseconds(20)); !w) return w;
  }
}

// A failure of SQLite to open or write the store, with the reason added
// when the store's folder (where SQLite makes the -wal and -shm files) or
// the file itself is not writable; any other failure unchanged.
Error explainUnwritable(const std::string& path, Error e) {
  const sql::SqliteError* se = As<sql::SqliteError>(e);
  if (se == nullptr || (se->code != SQLITE_READONLY && se->code != SQLITE_CANTOPEN && se->code != SQLITE_PERM)) {
    return e;
  }
  std::string what = filepath::Dir(path);
  if (::access(what.c_str(), W_OK) == 0) {
    what = path;
    if (::access(what.c_str(), W_OK) == 0) return e;
  }
  const int err = errno;
  std::string message = fmt::format("{}: {} is not writable ({})", e.message(), what, errnoText(err));
  return Error(std::move(message), std::move(e));
}

// The names of a table's columns, in table order; a failed look is worded
// "inspect <table>: ...".
Result<std::vector<std::string>> columnNames(sql::Conn& c, const char* table) {
  auto st = c.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return Fail(Wrap(fmt::format("inspect {}", table), st.error()));
  std::vector<std::string> names;
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) {
      if (first) return Fail(Wrap(fmt::format("inspect {}", table), row.error()));
      return Fail(row.error());
    }
    if (!*row) return names;
    names.emplace_back(st->view(1));
  }
}

}  // namespace

std::string FilePath(DB& db) {
  auto conn = sql::Conn::Acquire(db.connection(), Context::Background());
  if (!conn) return {};
  const char* name = sqlite3_db_filename(conn->raw(), "main");
  return name == nullptr ? std::string() : std::string(name);
}

const Error& ErrNoRows() {
  static const Error e("sql: no rows in result set");
  return e;
}

DB::DB() : conn_(std::make_unique<sql::Connection>()) {}
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&&) noexcept = default;
DB::~DB() {
  if (conn_) (void)conn_->close();
}

Status DB::Close() {
  if (!conn_) return {};
  return conn_->close();
}

std::string databaseDSN(std::string_view path) {
  std::string p(path);
  if (auto abs = filepath::Abs(path)) p = *abs;
  for (char& ch : p) {
    if (ch == '\\') ch = '/';
  }
  std::string out = "file://";
  for (unsigned char c : p) {
    if (urlPathByteKept(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  out += '?';
  out += kPragmaQuery;
  return out;
}

SearchTexts searchTextValues(std::string_view title, std::string_view description, std::string_view content) {
  std::string joined;
  for (std::string_view part : {title, description, content}) {
    std::string collapsed = text::CollapseSpace(part);
    if (collapsed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += collapsed;
  }
  SearchTexts t;
  if (text::IsAscii(joined)) {
    t.folded = text::Normalize(joined, false, false);
    t.exactText = std::move(joined);
    return t;
  }
  // The others are derived from the NFC form, as NFC of it is itself; the
  // joined text is let go first.
  t.exactText = text::Normalize(joined, true, true);
  joined = std::string();
  t.caseOwn = text::Normalize(t.exactText, true, false);
  if (t.caseOwn == t.exactText) t.caseOwn = std::string();
  t.folded = text::Normalize(t.exactText, false, false);
  t.lowerOwn = text::Normalize(t.exactText, false, true);
  if (t.lowerOwn == t.folded) t.lowerOwn = std::string();
  return t;
}

Result<bool> objectExists(sql::Conn& c, std::string_view kind, std::string_view name) {
  auto st = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?");
  if (!st) return Fail(st.error());
  st->bindAll(kind, name);
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return st->i64(0) > 0;
}

Status ensureColumn(sql::Conn& c, const char* table, const char* column, const char* declaration) {
  if (auto s = c.ctx().Check(); !s) return s;
  const std::string info = fmt::format("PRAGMA table_info({})", table);
  auto hasColumn = [&](bool strict) -> Result<bool> {
    auto st = c.prepare(info);
    if (!st) return Fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) {
        if (strict) return Fail(row.error());
        return false;
      }
      if (!*row) return false;
      if (st->view(1) == column) return true;
    }
  };
  auto present = columnNames(c, table);
  if (!present) return Fail(present.error());
  if (std::ranges::find(*present, column) != present->end()) return {};
  const std::string alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration);
  if (auto s = c.exec(alter.c_str()); !s) {
    // Another opener may have added the column in the meantime.
    if (auto again = hasColumn(false); again && *again) return {};
    return Fail(Wrap(fmt::format("add column {}.{}", table, column), s.error()));
  }
  return {};
}

Status updateDerivedText(sql::Conn& c, bool allRows) {
  static constexpr const char* kAllRows =
      "SELECT id, feed_title, title, description, content FROM feed_items WHERE id > ? ORDER BY id LIMIT ?";
  struct PendingItem {
    int64_t id;
    SearchTexts texts;
    std::string titleSort;
    std::string feedTitleSort;
  };
  int64_t lastID = 0;
  std::vector<PendingItem> batch;
  for (;;) {
    batch.clear();
    {
      auto st = c.prepare(allRows ? kAllRows : kMissingDerivedTextQuery);
      if (!st) return Fail(Wrap("load search-text backfill batch", st.error()));
      if (allRows) {
        st->bindAll(lastID, kDerivedTextBatchRows);
      } else {
        st->bindAll(kDerivedTextBatchRows);
      }
      size_t bytes = 0;
      for (bool first = true;; first = false) {
        auto row = st->step();
        if (!row) {
          if (first) return Fail(Wrap("load search-text backfill batch", row.error()));
          return Fail(row.error());
        }
        if (!*row) break;
        PendingItem p;
        p.id = st->i64(0);
        std::string_view feedTitle = st->view(1), title = st->view(2), description = st->view(3),
                         content = st->view(4);
        p.texts = searchTextValues(title, description, content);
        p.titleSort = text::Fold(title);
        p.feedTitleSort = text::Fold(feedTitle);
        bytes += feedTitle.size() + title.size() + description.size() + content.size() + p.texts.folded.size() +
                 p.texts.caseOwn.size() + p.texts.lowerOwn.size() + p.texts.exactText.size() +
                 p.titleSort.size() + p.feedTitleSort.size();
        lastID = p.id;
        batch.push_back(std::move(p));
        if (bytes >= kDerivedTextBatchBytes) break;
      }
    }  // the cursor is closed before the write transaction begins
    if (batch.empty()) return {};

    auto tx = sql::Tx::Begin(c);
    if (!tx) return Fail(tx.error());
    auto up = c.prepare(
        "UPDATE feed_items SET search_text = ?, search_text_case = ?, search_text_lower = ?, "
        "search_text_exact = ?, title_sort = ?, feed_title_sort = ? WHERE id = ?");
    if (!up) return Fail(up.error());
    for (const PendingItem& p : batch) {
      up->bindAll(p.texts.folded, p.texts.caseText(), p.texts.lowerText(), p.texts.exactText, p.titleSort,
                  p.feedTitleSort, p.id);
      if (auto r = up->exec(); !r) return Fail(r.error());
    }
    if (auto s = tx->Commit(); !s) return s;
  }
}

namespace {

// What the read of the full-text index's state found.
struct SearchIndexState {
  bool existed = false;     // the table was there
  bool triggersOK = true;   // every trigger present with its fragments
  bool inStep = false;      // existed, triggers in order and the rows agree
  bool mergePolicy = false; // merges left to maintenance
  int64_t version = 0;
};

// Reads the state of the full-text index; with repair, drops the triggers
// that are missing a fragment (a write: only under the write lock).
Result<SearchIndexState> readSearchIndexState(sql::Conn& c, bool repair) {
  SearchIndexState s;
  auto existed = objectExists(c, "table", "feed_items_fts");
  if (!existed) return Fail(existed.error());
  s.existed = *existed;

  for (const TriggerCheck& t : kTriggers) {
    auto st = c.prepare("SELECT COALESCE(sql, '') FROM sqlite_master WHERE type = 'trigger' AND name = ?");
    if (!st) return Fail(st.error());
    st->bindAll(std::string_view(t.name));
    auto row = st->step();
    if (!row) return Fail(row.error());
    bool ok = *row;
    if (ok) {
      std::string_view sqlText = st->view(0);
      for (const char* f : t.fragments) {
        if (sqlText.find(f) == std::string_view::npos) ok = false;
      }
    }
    if (!ok) {
      s.triggersOK = false;
      if (repair) {
        const std::string drop = fmt::format("DROP TRIGGER IF EXISTS {}", t.name);
        (void)c.exec(drop.c_str());
      }
    }
  }

  if (repair) {
    if (auto r = c.exec(kSearchIndexScript); !r) return Fail(Wrap("create search index", r.error()));
    if (auto r = writeSearchIndexMerges(c); !r) return Fail(r.error());
  }
  if (repair || s.existed) {
    auto policy = searchIndexMergesSet(c);
    if (!policy) return Fail(Wrap("read search index merges", policy.error()));
    s.mergePolicy = *policy;
  }

  s.inStep = s.existed && s.triggersOK;
  if (s.inStep) {
    auto ends = sql::queryInt(c, kSearchIndexEnds);
    if (!ends) return Fail(ends.error());
    s.inStep = *ends == 1;
  }

  auto version = sql::queryInt(c, "PRAGMA user_version");
  if (!version) return Fail(Wrap("read schema version", version.error()));
  s.version = *version;
  return s;
}

// A read transaction: one snapshot for several reads, no write lock.
class ReadTx {
 public:
  static Result<ReadTx> Begin(sql::Conn& c) {
    if (auto s = c.exec("BEGIN DEFERRED"); !s) return Fail(s.error());
    return ReadTx(c.raw());
  }
  ReadTx(ReadTx&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  ReadTx& operator=(ReadTx&&) = delete;
  ~ReadTx() {
    if (db_ != nullptr && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  explicit ReadTx(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace

std::span<const ItemIndex> itemIndexes() { return kItemIndexList; }

Status setSearchIndexMerge(sql::Conn& c, std::string_view key, int64_t value) {
  auto st = c.prepareCached("INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES (?, ?)");
  if (!st) return Fail(Wrap("set search index merges", st.error()));
  st->bindAll(key, value);
  if (auto r = st->exec(); !r) return Fail(Wrap("set search index merges", r.error()));
  return {};
}

Status createItemIndexes(sql::Conn& c) {
  for (const ItemIndex& i : kItemIndexList) {
    if (auto s = c.exec(i.create); !s) return s;
  }
  return {};
}

Result<bool> searchIndexCurrent(sql::Conn& c) {
  auto rtx = ReadTx::Begin(c);
  if (!rtx) return Fail(rtx.error());
  auto state = readSearchIndexState(c, false);
  if (!state) return Fail(state.error());
  return state->inStep && state->mergePolicy && state->version >= kSchemaVersion;
}

Status ensureSearchIndex(sql::Conn& c) {
  // A look in a read transaction first: a current store is left as it is
  // without waiting for the write lock that another connection may hold.
  auto current = searchIndexCurrent(c);
  if (!current) return Fail(current.error());
  if (*current) return {};

  // One write transaction from the first look to the version: another
  // opener's derived-text batches then never fire the triggers against an
  // index that is not yet rebuilt, which would corrupt it.
  auto tx = sql::Tx::Begin(c);
  if (!tx) return Fail(tx.error());
  auto state = readSearchIndexState(c, true);
  if (!state) return Fail(state.error());
  if (state->inStep && state->version >= kSchemaVersion) return tx->Commit();

  if (auto s = c.exec("INSERT INTO feed_items_fts(feed_items_fts) VALUES('rebuild')"); !s) {
    return Fail(Wrap("rebuild search index", s.error()));
  }
  // An index out of step in a current store: a writer bypassed the
  // triggers, and its deletes left their items' memberships too.
  if (state->version >= kSchemaVersion) {
    if (auto s = removeOrphanMembershipsOn(c); !s) return s;
  }
  const std::string setVersion = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
  if (auto s = c.exec(setVersion.c_str()); !s) return Fail(Wrap("write schema version", s.error()));
  return tx->Commit();
}

Result<bool> mergeSearchIndexInSteps(const Context& ctx, DB& db, const MergeSteps& steps,
                                     const std::function<void()>& betweenSteps) {
  using Clock = std::chrono::steady_clock;
  // Each step takes the connection anew; a call that waits for it goes first.
  BackgroundCalls background;
  const auto began = Clock::now();
  for (;;) {
    {
      auto c = acquire(ctx, db);
      if (!c) return Fail(c.error());
      auto st = c->prepareCached("INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('merge', ?)");
      if (!st) return Fail(Wrap("merge search index", st.error()));
      const int64_t before = sqlite3_total_changes64(c->raw());
      st->bindAll(steps.pages);
      if (auto r = st->exec(); !r) return Fail(Wrap("merge search index", r.error()));
      // FTS5 counts fewer than two changes when it found nothing to merge.
      if (sqlite3_total_changes64(c->raw()) - before < 2) return true;
    }
    if (betweenSteps) betweenSteps();
    if (Clock::now() - began >= steps.budget) return false;
  }
}

Status repairSearchIndexRows(sql::Conn& c) {
  const char* const kRowsAgree = kSearchRowsAgree;
  auto agree = sql::queryInt(c, kRowsAgree);
  if (!agree) return Fail(agree.error());
  if (*agree == 1) return {};
  // Only a writer with the triggers turned off leaves the index out of
  // step, and with it the memberships of the items it deleted. Looked at
  // again under the write lock, which another opener's repair may have
  // held.
  auto tx = sql::Tx::Begin(c);
  if (!tx) return Fail(tx.error());
  agree = sql::queryInt(c, kRowsAgree);
  if (!agree) return Fail(agree.error());
  if (*agree == 1) return tx->Commit();
  if (auto s = c.exec("INSERT INTO feed_items_fts(feed_items_fts) VALUES('rebuild')"); !s) {
    return Fail(Wrap("rebuild search index", s.error()));
  }
  if (auto s = removeOrphanMembershipsOn(c); !s) return s;
  return tx->Commit();
}

Result<DB> OpenContext(const Context& ctx, std::string_view pathView, const OpenOptions& options) {
  if (auto s = ctx.Check(); !s) return Fail(s.error());
  // One path for everything below: the file the kernel reaches by the path
  // given, its folder and every file beside it named from that.
  auto resolved = ResolvePath(std::string(pathView));
  if (!resolved) return Fail(Wrap("open database", resolved.error()));
  const std::string path = std::move(*resolved);

  if (auto s = makeDirs(filepath::Dir(path)); !s) return Fail(Wrap("create data directory", s.error()));
  const bool existed = static_cast<bool>(statPath(path));
  if (auto s = migrateLegacyDatabase(ctx, path); !s) return Fail(s.error());
  // A store adopted from the earlier layout may come from another program.
  const bool adopted = !existed && static_cast<bool>(statPath(path));
  if (auto s = createOwnerOnly(path); !s) return Fail(Wrap("open database", s.error()));
  noteHardLinks(path);

  DB db;
  if (auto s = db.conn_->open(databaseDSN(path)); !s) return Fail(Wrap("open database", s.error()));
  // The maintenance lock lies beside the same file.
  db.conn_->path = path;

  // From here on a store that cannot be written says why.
  auto fail = [&path](Error e) { return Fail(explainUnwritable(path, std::move(e))); };
  bool current = false;
  {
    auto lease = sql::Conn::Acquire(*db.conn_, ctx);
    if (!lease) return Fail(lease.error());
    sql::Conn& c = *lease;

    if (auto s = runPragmas(c); !s) return fail(Wrap("ping database", s.error()));
    if (auto s = c.exec(kSchema); !s) return fail(Wrap("create schema", s.error()));

    static constexpr const char* kColumns[][2] = {
        {"feed_title_sort", "TEXT"},
        {"title_sort", "TEXT"},
        {"content_full_at", "TEXT NOT NULL DEFAULT ''"},
        {"content_etag", "TEXT NOT NULL DEFAULT ''"},
        {"content_last_modified", "TEXT NOT NULL DEFAULT ''"},
        {"image_url", "TEXT NOT NULL DEFAULT ''"},
        {"flagged", "INTEGER NOT NULL DEFAULT 0"},
        {"read", "INTEGER NOT NULL DEFAULT 0"},
        {"search_text", "TEXT"},
        {"search_text_case", "TEXT"},
        {"search_text_lower", "TEXT"},
        {"search_text_exact", "TEXT"},
    };
    // One look at the columns serves the usual store, where none is missing;
    // ensureColumn looks again, and adds, only for a column not seen here.
    if (auto s = ctx.Check(); !s) return Fail(s.error());
    auto present = columnNames(c, "feed_items");
    if (!present) return fail(present.error());
    for (const auto& col : kColumns) {
      if (std::ranges::find(*present, col[0]) != present->end()) continue;
      if (auto s = ensureColumn(c, "feed_items", col[0], col[1]); !s) return fail(s.error());
    }

    auto version = sql::queryInt(c, "PRAGMA user_version");
    if (!version) return Fail(Wrap("read schema version", version.error()));
    if (auto s = ctx.Check(); !s) return Fail(s.error());
    // A new store or an older layout is made current here. In a current
    // store, the table's indexes, the full-text index's triggers and its
    // settings are missing only where a removal or prune set them aside:
    // a live one's to put back, else mended below.
    current = *version >= kSchemaVersion;

    if (!current) {
      if (auto s = createItemIndexes(c); !s) return fail(Wrap("create migration indexes", s.error()));
    }
    if (auto s = c.exec(kIndexScript); !s) return fail(Wrap("create migration indexes", s.error()));
    if (auto s = ensureMembershipReadState(c); !s) return fail(Wrap("create migration indexes", s.error()));

    if (adopted || !current) {
      if (auto s = removeOrphanMembershipsOn(c); !s) return fail(s.error());
    }
    if (!current) {
      if (auto s = recomputeDerivedText(c); !s) return fail(s.error());
      if (auto s = ensureSearchIndex(c); !s) return fail(s.error());
    } else {
      if (auto s = backfillDerivedText(c); !s) return fail(s.error());
    }
  }
  if (current && options.mend) {
    if (auto s = MendStore(ctx, db); !s) return fail(s.error());
  }
  if (auto s = ctx.Check(); !s) return Fail(s.error());

  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto s = secureFile(db.conn_->path + suffix); !s) return Fail(Wrap("secure database file", s.error()));
  }
  return Result<DB>(std::in_place, std::move(db));
}

std::string formatRFC3339(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string nowRFC3339() {
  auto now = std::chrono::system_clock::now();
  return formatRFC3339(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

std::string placeholders(size_t n) {
  std::string out;
  if (n == 0) return out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

}  // namespace tarvo::database
