// Store internals shared by the module's files and its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/filelock.hpp"
#include "base/syserror.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "rules/rules.hpp"

namespace tarvo::database {

// --- file system -----------------------------------------------------------

// stat(2): success, or a SysError ("stat <path>: ...").
Status statPath(const std::string& path);

// --- connections of their own ---------------------------------------------

// A connection of its own to the store's file, beside the handle's one
// (which its callers hold, or must not hold for long): for checkpoints that
// run beside the handle's statements, and for a count that would hold the
// handle. Closed when it goes.
class SideConnection {
 public:
  enum class Kind {
    Reader,        // read-only
    Checkpointer,  // read-write, and only in WAL mode (a checkpoint does nothing otherwise)
  };
  // None when the file cannot be opened as asked.
  static std::optional<SideConnection> Open(const std::string& file, Kind kind, int busyTimeoutMs);
  SideConnection(SideConnection&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  SideConnection& operator=(SideConnection&&) = delete;
  ~SideConnection();

  sqlite3* raw() const { return h_; }
  // A passive checkpoint: copies back what it can without waiting.
  void checkpoint();
  // Copies back all of the log and has the next write start it over, waiting
  // up to `wait` for readers of older snapshots (and holding other writers
  // off meanwhile); whether it did.
  bool restartLog(std::chrono::milliseconds wait);

 private:
  SideConnection() = default;
  sqlite3* h_ = nullptr;
};

// While it lives, a lease's commits leave the log to `checkpointer` (when
// given and active) instead of checkpointing inside them: SQLite's
// automatic checkpoint waits until the log holds kCheckpointBehindPages
// pages; committed() asks the checkpointer for a checkpoint. The usual
// automatic checkpoint comes back when it goes, for the connection's other
// calls.
class LogLeftTo {
 public:
  LogLeftTo(sql::Conn& c, LogCheckpointer* checkpointer);
  LogLeftTo(const LogLeftTo&) = delete;
  LogLeftTo& operator=(const LogLeftTo&) = delete;
  ~LogLeftTo();
  void committed();

 private:
  sqlite3* db_;
  LogCheckpointer* checkpointer_;
};

// --- the maintenance lock and the mends ----------------------------------

// Held by a delete in steps (a prune by age, a removal of feeds' items)
// from the moment it has found something to delete to the end of its
// closing Optimize, and by whoever mends what such a delete leaves while it
// runs: the table's indexes set aside, the full-text index's crisis merge
// off. Another handle of the store, in this process or another, that finds
// it held leaves that state alone, since it is a live delete's, which puts
// it back at its end; found free, the state is what a delete that ended
// early (a crash, a cancel) left, and is mended (mend.cpp says who mends
// when). A byte lock (an open-file-description lock, so two handles of one
// process exclude each other too) on the lock file named from the store's
// file as SQLite names its "-wal", whatever the spelling of the path the
// store was opened by: that plus ".maintenance". The file holds no data
// and stays on disk.
class MaintenanceLock {
 public:
  // Waits for it while ctx lasts, and says so once on standard error
  // unless told that the caller said so already.
  static Result<MaintenanceLock> Acquire(const Context& ctx, DB& db, bool announced = false);
  // None while another handle holds it.
  static Result<std::optional<MaintenanceLock>> Try(DB& db);
  // While held, a watcher looks every kWatch that the lock file is still
  // the held one and puts a removed one back at once, before another
  // process can take it (a new process takes longer to start).
  static constexpr std::chrono::milliseconds kWatch{5};

  // For the holder, between its steps: fails (MaintenanceLockTaken) when
  // the lock file was removed or replaced and another handle took the one
  // now there, whose the state then is; a missing file is put back.
  Status keep();
  // Whether the lock is still the held one: a look only, for the holder's
  // steps to end their transaction early and keep() it.
  bool intact() const;
  // Whether Acquire had to wait for another handle's delete, which may
  // have deleted what was read before.
  bool waited() const { return waited_; }

  MaintenanceLock(MaintenanceLock&&) noexcept;
  MaintenanceLock& operator=(MaintenanceLock&&) noexcept;
  ~MaintenanceLock();

 private:
  struct Held;
  MaintenanceLock();
  explicit MaintenanceLock(PathLock lock);
  std::unique_ptr<Held> held_;  // none for a store without a file
  bool waited_ = false;
};
// The error of a holder whose lock another handle took (keep()).
struct MaintenanceLockTaken {};
bool lockTaken(const Error& e);
// How many times a delete in steps starts again after its lock was taken,
// waiting for the new holder each time.
inline constexpr int kMaxLockRetakes = 3;
// e carrying the items deleted before it: `before` and those e itself
// carries (DeletedItems); e as it is when that makes none.
Error withDeletedItems(int64_t before, Error e);

// The one door for mending (mend.cpp): under the held lock, reads first
// and mends only what it finds left by a delete that ended early: an old
// full-text index set aside by an earlier build's removal, the crisis
// merge left off (level 0 merged below the store's value first), the
// full-text index's triggers and settings, and, with itemIndexes, the
// table's missing indexes.
Status mendWhileHeld(const Context& ctx, DB& db, MaintenanceLock& held, bool itemIndexes);
// Takes the lock when it is free and mends under it; the lock then stays
// held for the caller. Neither held nor unusable while another handle
// holds it. A lock file that cannot be used is no holder: it is said
// (unusable), with whether a remnant stays unmended for want of it.
struct MendTry {
  std::optional<MaintenanceLock> held;
  std::optional<Error> unusable;
  bool remnant = false;
};
Result<MendTry> mendIfFree(const Context& ctx, DB& db);
// Puts the store's crisismerge back, level 0 merged below it first, when a
// delete in steps left it off (delete_steps.cpp).
Status restoreSearchIndexCrisisMerge(const Context& ctx, DB& db);

// --- legacy adoption -------------------------------------------------------

// Moves a legacy "zimbet.db" beside a store named "morvask.db" into place,
// or sets its companion files aside when the store exists already. The path
// is the store's as resolved at the open: the name that counts is that of
// the file a link leads to, and the legacy file lies beside that file.
Status migrateLegacyDatabase(const Context& ctx, const std::string& path);

// The lock on path + ".migrating" (a PathLock: a regular file, never through
// a link), waited for while ctx lasts; the returned function releases it.
Result<std::function<void()>> acquireMigrationLock(const Context& ctx, const std::string& path);

// The rename used by the adoption; tests replace it to make a move fail.
using RenameFunc = int (*)(const char* from, const char* to);
extern RenameFunc legacyRename;

Status adoptLegacySidecars(const std::string& path, const std::string& legacyPath);

// The first free name among p, p-1, p-2, ...; gives up after this many
// taken names.
inline constexpr int kMaxOrphanSuffix = 10000;
Result<std::string> uniqueOrphanPath(const std::string& p);

// --- opening ---------------------------------------------------------------

// The "file" URI of the store path, with the connection's pragma list as
// its query.
std::string databaseDSN(std::string_view path);

// The four search texts of an item.
struct SearchTexts {
  std::string folded;     // search_text: case and scripts folded
  std::string exactText;  // search_text_exact: case and scripts kept
  // search_text_case (case kept, scripts folded) and search_text_lower
  // (lower case, scripts kept), each left empty when it equals exactText and
  // folded respectively, as it always does for ASCII: a large text is then
  // held twice instead of four times. Neither is empty for a non-empty text.
  std::string caseOwn, lowerOwn;

  const std::string& caseText() const { return caseOwn.empty() ? exactText : caseOwn; }
  const std::string& lowerText() const { return lowerOwn.empty() ? folded : lowerOwn; }
};
SearchTexts searchTextValues(std::string_view title, std::string_view description, std::string_view content);

// The full-text index's merge settings, kept in its configuration table
// (why these: beside kSearchIndexMergesSet in database.cpp). No merge
// inside a commit (automerge); maintenance merges a level once it holds
// `usermerge` segments; FTS5 itself merges a whole level inside a commit
// only once it holds `crisismerge`. A delete in steps raises that to
// `deleteCrisisMerge`, the largest FTS5 takes, while it runs, and merges
// level 0 itself between its steps (delete_steps.cpp).
struct SearchIndexMerges {
  int64_t automerge = 0;
  int64_t usermerge = 16;
  int64_t crisismerge = 64;
  int64_t deleteCrisisMerge = 1999;
};
inline constexpr SearchIndexMerges kSearchIndexMerges{};

Status ensureColumn(sql::Conn& c, const char* table, const char* column, const char* declaration);
Result<bool> objectExists(sql::Conn& c, std::string_view kind, std::string_view name);
Status updateDerivedText(sql::Conn& c, bool allRows);
inline Status recomputeDerivedText(sql::Conn& c) { return updateDerivedText(c, true); }
inline Status backfillDerivedText(sql::Conn& c) { return updateDerivedText(c, false); }
// The secondary indexes of feed_items that every write keeps (the partial
// ones aside), each with its create and drop statement.
struct ItemIndex {
  const char* name;
  const char* create;
  const char* drop;
  // Kept while a removal sets the others aside: the order of every listing
  // without a condition (the list command, the window's first view), which
  // other processes' reads would otherwise sort from the whole table.
  bool keptByRemovals = false;
};
std::span<const ItemIndex> itemIndexes();
// Creates those that are missing.
Status createItemIndexes(sql::Conn& c);
// Writes one of the full-text index's merge settings.
Status setSearchIndexMerge(sql::Conn& c, std::string_view key, int64_t value);
Status ensureSearchIndex(sql::Conn& c);
// Whether ensureSearchIndex would find nothing to do: the index, its
// triggers and settings in order and the version current (a read only).
Result<bool> searchIndexCurrent(sql::Conn& c);
// Whether the table and the full-text index hold as many rows: one
// statement, so both counts come from one snapshot. The rows of the index
// itself: COUNT(*) on an external-content table would count the table.
inline constexpr const char* kSearchRowsAgree =
    "SELECT (SELECT COUNT(*) FROM feed_items) = (SELECT COUNT(*) FROM feed_items_fts_docsize)";
// Counts the rows of the table and of the full-text index and, when they
// differ, rebuilds the index and removes the memberships of missing items.
Status repairSearchIndexRows(sql::Conn& c);
// Merges the full-text index's segments in steps, each one 'merge' of
// about `pages` pages on a lease of its own, until nothing is left to merge
// (true) or the budget is spent (false: an unfinished merge goes on at the
// next maintenance). betweenSteps (when given) runs after each step, while
// the connection is free.
struct MergeSteps {
  std::chrono::steady_clock::duration budget;
  int64_t pages;
};
Result<bool> mergeSearchIndexInSteps(const Context& ctx, DB& db, const MergeSteps& steps,
                                     const std::function<void()>& betweenSteps);

// The derived-text pass's query for rows with a missing value; its one
// parameter is the batch's row limit. It reads the partial index
// feed_items_derived_backfill_idx, whose condition it spells term for term,
// instead of the whole table. The index is named because SQLite, once
// statistics exist, may otherwise misjudge an index that ANALYZE found empty;
// a condition that no longer matches the index's makes the query fail to
// prepare rather than scan.
// The conditions of the partial indexes, spelled exactly as in their
// CREATE INDEX: a query reads such an index only when its WHERE implies it.
#define TARVO_SEARCH_BACKFILL_CONDITION "search_text IS NULL OR search_text_exact IS NULL"
#define TARVO_DERIVED_BACKFILL_CONDITION                                                   \
  "search_text IS NULL OR search_text_case IS NULL OR search_text_lower IS NULL OR " \
  "search_text_exact IS NULL OR title_sort IS NULL OR feed_title_sort IS NULL"
// Rows whose search text holds a NUL, where the full-text index's tokenizer
// stops (feed_items_search_nul_idx; empty in the usual store).
#define TARVO_SEARCH_NUL_CONDITION "instr(search_text, char(0)) > 0"

// ItemsWithAnyWord's reads: what the full-text index offers for a MATCH
// (?1) with the rows it does not fully cover, and those rows alone, both
// for the IDs after ?2 up to ?3.
extern const char* const kCandidates;
extern const char* const kUncovered;

inline constexpr const char* kMissingDerivedTextQuery =
    "SELECT id, feed_title, title, description, content FROM feed_items"
    " INDEXED BY feed_items_derived_backfill_idx"
    " WHERE " TARVO_DERIVED_BACKFILL_CONDITION
    " ORDER BY id LIMIT ?";

// Rows per derived-text batch and the text volume that ends a batch early.
inline constexpr int kDerivedTextBatchRows = 500;
inline constexpr size_t kDerivedTextBatchBytes = 4u << 20;

// --- reads -----------------------------------------------------------------

// The effective date of an item, spelled as in the order indexes.
#define TARVO_EFFECTIVE_DATE "COALESCE(datetime(NULLIF(published_at, '')), datetime(fetched_at))"
// The first characters of the title sort key, spelled as in its index. As
// the leading term of the title order it changes nothing: keys compare
// bytewise, and a UTF-8 prefix of whole characters orders like the key.
#define TARVO_TITLE_ORDER_PREFIX "substr(COALESCE(title_sort, ''), 1, 16)"

using SqlArg = std::variant<int64_t, std::string>;
struct BuiltQuery {
  std::string text;
  std::vector<SqlArg> args;
};

Status validateQueryLimit(int64_t limit);
std::string normalizeSearchText(std::string_view text);
// walkOrder: a full-text search, or a filter key's listing without text,
// feeds or read-later condition, tests each item of the order against the
// set of matches (the memberships) instead of joining the matches and
// sorting them; the results are the same (see searchWalksOrder).
BuiltQuery buildSearchQuery(const SearchQuery& query, bool walkOrder = false);
// How a search runs: whether it walks the order and, for a full-text search
// whose matches were all read while that was chosen, those matches (in no
// order), which the query then looks up by ID instead of matching again.
struct SearchPlan {
  bool walkOrder = false;
  std::optional<std::vector<int64_t>> matches;
};
BuiltQuery buildSearchQuery(const SearchQuery& query, const SearchPlan& plan);
// The plan of a search: as searchWalksOrder below, reading a full-text
// search's matches only up to the cut-off, once.
Result<SearchPlan> planSearch(sql::Conn& c, const SearchQuery& query);
// Whether a search of query runs best as an order walk: a full-text search
// or a filter key's listing (as above) with a limit whose matches are so
// many that the limit is reached after a short walk, while sorting them all
// would read every matching row. Counts the matches (the key's memberships,
// unread ones in the unread-only mode) up to the number where the two cost
// alike.
Result<bool> searchWalksOrder(sql::Conn& c, const SearchQuery& query);
std::string_view itemColumns(bool summary);
std::string itemOrder(std::string_view sort);
std::string ftsPhrase(std::string_view folded);
// Fills an item from the current row (full or list columns).
FeedItem scanItem(const sql::Stmt& row, bool summary);
void bindArgs(sql::Stmt& st, const std::vector<SqlArg>& args);
// The first column of every row of a statement, as integers.
Result<std::vector<int64_t>> readIDs(sql::Stmt& st);

// --- memberships -----------------------------------------------------------

// The process-wide membership write lock behind LockMembershipWrites.
std::timed_mutex& membershipWriteMutex();
// Takes it, waiting only while ctx lasts: a filter's recomputation holds it
// through all its steps.
Result<std::unique_lock<std::timed_mutex>> lockMembershipWrites(const Context& ctx);

// The statements behind NavCounts: the first key and the key after a
// given one that have an entry to count; the position NavCountStepRows
// entries on within a key (key, position, entries - 1); the count of a
// key's entries after a position; the read-later and item counts.
struct NavCountStatements {
  const char* FirstKey;
  const char* NextKey;
  const char* Skip;
  const char* Rest;
  const char* Totals;
};
const NavCountStatements& navCountsSQL(bool unreadOnly);
// NavCounts in steps of stepRows index entries, calling betweenSteps (when
// given) after each step, while the connection is free.
Result<NavCountsResult> navCountsInSteps(const Context& ctx, DB& db, bool unreadOnly, int64_t stepRows,
                                         const std::function<void()>& betweenSteps);
// The statement of one such step, by basis: the step's IDs as a JSON array,
// then the cut-off.
const char* pruneOldStepSQL(std::string_view basis);
// Gives the memberships the column that holds their item's read state, the
// triggers that keep it and the partial index of the unread ones, where a
// store lacks them.
Status ensureMembershipReadState(sql::Conn& c);
// The trigger that mends a membership's read state where an insert leaves
// it wrong, as the store holds its statement (name "feed_item_groups_read_ai").
extern const char* const kMembershipReadInsertTrigger;
// Deletes the memberships whose item is missing, which only a store written
// without foreign keys holds.
Status removeOrphanMembershipsOn(sql::Conn& c);

// The keys below key ("key/...") as a half-open range [From, To) of the
// membership index: key + "/" up to key + "0", "0" being the byte after
// "/". Keys compare bytewise (BINARY), so no character of a key, "%" and
// "_" included, is read as a pattern, and case is kept.
struct KeyRange {
  std::string From;
  std::string To;
};
KeyRange childKeyRange(std::string_view key);
// The delete behind DeleteFilterMemberships, or with upToItem the one of
// ReplaceFilterMembershipsUpToLocked (arguments: key, range, item ID).
const char* deleteFilterMembershipsSQL(bool upToItem);

// --- writes ----------------------------------------------------------------

// The derived columns of an item, from its own texts.
struct DerivedItem {
  SearchTexts texts;
  std::string titleSort;      // title_sort
  std::string feedTitleSort;  // feed_title_sort
};
DerivedItem deriveItem(const FeedItem& it);

// The item insert and merge on a held lease, inside the caller's transaction
// or savepoint and under the membership write lock. derived: none, or one
// per item from deriveItem. keysFromRules: every item's GroupKeys are those
// the rules give its own text, so a merge that keeps that text needs no
// evaluation.
//
// With `deferred` (a write batch's), new items are only staged, counted as
// inserted, and stored later by storeStagedItems with those of the batch's
// other calls: the full-text index then writes one segment for many feeds
// instead of one per feed, which is most of what storing an item costs.
// Staged items of a feed that the call holds too are stored first.
struct StagedItems {
  int64_t rows = 0;     // staged and not yet stored
  int64_t nextSeq = 0;  // staging position of the next call's first item
  size_t bytes = 0;     // their texts and derived texts
  std::set<int64_t> feeds;
};
Result<int64_t> insertItemsOn(sql::Conn& c, const std::vector<FeedItemWithGroups>& items,
                              const std::vector<DerivedItem>* derived, bool keysFromRules,
                              const rules::Rules* rules, StagedItems* deferred = nullptr);
// Stores the staged items in their order with their memberships; fails
// unless every one of them became a new row.
Status storeStagedItems(sql::Conn& c, StagedItems& staged);

// The one UPDATE that writes a call's staged merges.
extern const char* const kApplyStagedUpdates;

// RenameFeed's two updates on a held lease, inside the caller's transaction.
Status renameFeedOn(sql::Conn& c, int64_t feedID, std::string_view title);

// RecordFetch on a held lease.
Status recordFetchOn(sql::Conn& c, int64_t feedID, std::string_view title, std::string_view url,
                     std::string_view lastError);

// --- maintenance -----------------------------------------------------------

// Optimize with the index's merges in such steps: the row check, the
// merges, the statistics and the checkpoint each on a lease of their own.
// The mends, the row check and the statistics only under the maintenance
// lock: `held` when the caller holds it, else taken when free; while
// another handle's delete in steps holds it, only the merges and the
// checkpoint run. A lock file that cannot be used leaves out the mends and
// the row check only, with one line that names it.
Status optimizeStore(const Context& ctx, DB& db, const MergeSteps& merges,
                     const std::function<void()>& betweenSteps, MaintenanceLock* held = nullptr);
// The merges of every Optimize.
extern const MergeSteps kMaintenanceMerges;
// The size of the steps of a prune by age. A call that waits for the
// connection (the desktop's preview) gets it after the step that runs when
// it comes: the transaction then commits and the lease goes. What a step of
// some items costs varies tenfold with the store's size, its texts and the
// machine's load, so each step is sized by what the ones before it took, to
// last about `target`, from a few items on, since the first steps read
// their pages from the file; a zero target keeps every step at firstItems.
// While no such call waits, the steps go on in one transaction for up to
// maxTransaction (a zero bound: one step a transaction), which also bounds
// the wait of another program's writer. The steps' pages are written back
// by a checkpoint beside them; once the log holds maxLogFrames pages, the
// next step waits for it, so that the log starts over.
struct PruneSteps {
  std::chrono::steady_clock::duration target;
  size_t firstItems;
  size_t maxItems;
  std::chrono::steady_clock::duration maxTransaction{};
  int maxLogFrames = 8000;
};
inline constexpr PruneSteps kPruneSteps{std::chrono::milliseconds(30), 25, 20000, std::chrono::seconds(1)};
// Deletes the items of ids (ascending) in such steps, each step one run of
// stepSQL with the step's IDs as a JSON array first and then args (which
// should repeat the condition the IDs were read by, for rows that changed
// since); betweenSteps (when given) runs after each commit, while the
// connection is free. Under the maintenance lock, since it turns the
// full-text index's crisis merge off while it runs; after each commit it
// looks that the lock is still its own, and when another handle took it
// (MaintenanceLockTaken) it stops there and leaves the crisis merge to the
// new holder. The number deleted; a failure is "<what>: <cause>" and
// carries the number committed before it (DeletedItems).
Result<int64_t> deleteInSteps(const Context& ctx, DB& db, MaintenanceLock& held, std::string_view what,
                              const char* stepSQL, const std::vector<SqlArg>& args, const std::vector<int64_t>& ids,
                              const PruneSteps& steps, const std::function<void()>& betweenSteps);
// When a removal of feeds' items sets the table's secondary indexes aside
// (drops them before its steps and builds them again from the rows left
// after them). Deleting a row costs a write in each of those fourteen
// indexes, at a place of its own in each: with most of a store going, four
// fifths of a removal's time and of the pages it wrote were theirs. Dropping
// one costs a write of its pages (secure_delete), building one a read of the
// rows left.
struct LargeRemoval {
  size_t from = 10000;         // so many items go at least,
  int64_t goingPerKept = 4;    // at least four times the rows kept,
  int64_t mostKept = 50000;    // and the rows left are few enough to index again at once;
  int64_t mostRows = 250000;   // and the store is not larger: one index's drop is one statement,
                               // 0.2 s at 200,000 items on a quiet machine, 1.1 s at a million
  bool setsIndexesAside(size_t going, int64_t rows) const {
    const int64_t kept = rows - static_cast<int64_t>(going);
    return going >= from && rows <= mostRows && kept <= mostKept && kept * goingPerKept <= rows - kept;
  }
};
inline constexpr LargeRemoval kLargeRemoval{};
// deleteInSteps for a removal of feeds' items, under the maintenance lock:
// for a large one, with the secondary indexes of feed_items dropped before
// the steps and built again after them, each in a step of its own (not
// after the lock was taken: the new holder's then). Mends first what an
// earlier delete that ended early left.
Result<int64_t> removeItemsInSteps(const Context& ctx, DB& db, MaintenanceLock& held, std::string_view what,
                                   const char* stepSQL, const std::vector<SqlArg>& args,
                                   const std::vector<int64_t>& ids, const PruneSteps& steps,
                                   const std::function<void()>& betweenSteps, const LargeRemoval& large);
// The reconciliation's removal of the feeds not in keep (their unflagged
// items and fetch states) with the items deleted in such steps.
Result<bool> deleteMissingFeedsInSteps(const Context& ctx, DB& db, const std::vector<int64_t>& keep,
                                       const PruneSteps& steps, const std::function<void()>& betweenSteps,
                                       const LargeRemoval& large = kLargeRemoval);
// DeleteFeed with the items deleted in such steps (flagged ones too).
Result<bool> deleteFeedInSteps(const Context& ctx, DB& db, int64_t feedID, const PruneSteps& steps,
                               const std::function<void()>& betweenSteps, const LargeRemoval& large = kLargeRemoval);
// PruneOldBy in such steps, calling betweenSteps (when given) after each
// step, while the connection is free.
Result<int64_t> pruneOldInSteps(const Context& ctx, DB& db, int64_t days, std::string_view basis,
                                const PruneSteps& steps, const std::function<void()>& betweenSteps);

// --- helpers ---------------------------------------------------------------

// The current time in UTC as RFC 3339 with whole seconds ("...Z").
std::string nowRFC3339();
// The given Unix time in UTC in the same form.
std::string formatRFC3339(int64_t unixSeconds);

// n question marks joined by ","; "" for n <= 0.
std::string placeholders(size_t n);

// An ID list inside "IN (...)". Up to kMaxBoundIDs IDs are bound one by
// one, which keeps the plans that weigh each ID; a longer list is bound as
// one JSON array read by json_each, since SQLite refuses a statement with
// more parameters than its variable limit (32766 in a stock build).
inline constexpr size_t kMaxBoundIDs = 500;

// SQLite's automatic checkpoint, which runs inside a commit once the log
// holds this many pages; and the bound while a LogCheckpointer has the log.
inline constexpr int kAutoCheckpointPages = 1000;
// The connection's busy time-out (its pragmas set it), in milliseconds.
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kCheckpointBehindPages = 8000;
// The list's SQL for n IDs.
std::string idListSQL(size_t n);
// Its values: the IDs, or the one JSON array.
std::vector<SqlArg> idListArgs(const std::vector<int64_t>& ids);

// A lease on the handle's connection.
inline Result<sql::Conn> acquire(const Context& ctx, DB& db) { return sql::Conn::Acquire(db.connection(), ctx); }

}  // namespace tarvo::database
