// Item insert and merge.

#include "database/database.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "database/internal.hpp"
#include "feedurl/feedurl.hpp"
#include "text/text.hpp"

namespace tarvo::database {

namespace {

using itemKey = std::pair<int64_t, std::string>;

// The first of the two that is not blank, as it stands; else "".
std::string firstNonEmptyString(std::string_view a, std::string_view b) {
  if (!text::IsBlank(a)) return std::string(a);
  if (!text::IsBlank(b)) return std::string(b);
  return {};
}

struct Statements {
  sql::Stmt insertOne;
  sql::Stmt itemID;
  sql::Stmt stageItem;
  sql::Stmt stageGroup;
  sql::Stmt insertStaged;
  sql::Stmt insertStagedGroups;
  sql::Stmt insertGroup;
  sql::Stmt deleteGroups;
  sql::Stmt storedGroups;
  sql::Stmt lookup;
  sql::Stmt update;
  sql::Stmt stageUpdate;
  sql::Stmt applyStagedUpdates;
  sql::Stmt updateFields;
};

// New items are staged in temporary tables and stored by one INSERT per
// call: each statement of a write transaction that needs a statement
// journal (every INSERT that fires the full-text trigger does) makes the
// full-text index write out what it holds in memory, so one INSERT per item
// would give the index a segment per item and keep it merging them.
constexpr const char* kStagingTables = R"sql(
CREATE TEMP TABLE IF NOT EXISTS staged_items (
  seq INTEGER PRIMARY KEY, feed_id INTEGER, feed_title TEXT, feed_title_sort TEXT, guid TEXT, title TEXT,
  title_sort TEXT, link TEXT, description TEXT, content TEXT, content_full_at TEXT, content_etag TEXT,
  content_last_modified TEXT, search_text TEXT, search_text_case TEXT, search_text_lower TEXT,
  search_text_exact TEXT, image_url TEXT, published_at TEXT, fetched_at TEXT, flagged INTEGER, read INTEGER);
CREATE TEMP TABLE IF NOT EXISTS staged_groups (seq INTEGER NOT NULL, group_key TEXT NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS staged_updates (
  id INTEGER PRIMARY KEY, feed_title TEXT, feed_title_sort TEXT, title TEXT, title_sort TEXT, link TEXT,
  description TEXT, content TEXT, content_full_at TEXT, content_etag TEXT, content_last_modified TEXT,
  search_text TEXT, search_text_case TEXT, search_text_lower TEXT, search_text_exact TEXT, image_url TEXT,
  published_at TEXT);
)sql";
// Left over only by a failure that the caller's rollback did not reach.
constexpr const char* kClearStaging =
    "DELETE FROM temp.staged_items; DELETE FROM temp.staged_groups; DELETE FROM temp.staged_updates";

#define TARVO_ITEM_COLUMNS                                                                                        \
  "feed_id, feed_title, feed_title_sort, guid, title, title_sort, link, description, content, content_full_at, " \
  "content_etag, content_last_modified, search_text, search_text_case, search_text_lower, search_text_exact, "   \
  "image_url, published_at, fetched_at, flagged, read"


}  // namespace

// "+u.id" leaves the staged rows no index to be searched by, so each one
// finds its item by ID, whatever the statistics of the item table say (with
// them, SQLite would rather read every item and search the staged ones).
const char* const kApplyStagedUpdates =
    "UPDATE feed_items SET feed_title = u.feed_title, feed_title_sort = u.feed_title_sort, title = u.title, "
    "title_sort = u.title_sort, link = u.link, description = u.description, content = u.content, "
    "content_full_at = u.content_full_at, content_etag = u.content_etag, "
    "content_last_modified = u.content_last_modified, search_text = u.search_text, "
    "search_text_case = u.search_text_case, search_text_lower = u.search_text_lower, "
    "search_text_exact = u.search_text_exact, image_url = u.image_url, published_at = u.published_at "
    "FROM temp.staged_updates AS u WHERE feed_items.id = +u.id";

namespace {

// The statements stay prepared on the connection from one call to the next.
// clear: nothing staged is waiting to be stored.
Result<Statements> prepareAll(sql::Conn& c, bool clear) {
  if (auto st = c.exec(kStagingTables); !st) return Fail(st.error());
  if (clear) {
    if (auto st = c.exec(kClearStaging); !st) return Fail(st.error());
  }
  auto insertOne = c.prepareCached("INSERT OR IGNORE INTO feed_items (" TARVO_ITEM_COLUMNS
                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insertOne) return Fail(insertOne.error());
  auto itemID = c.prepareCached("SELECT id FROM feed_items WHERE feed_id = ? AND guid = ?");
  if (!itemID) return Fail(itemID.error());
  auto stageItem = c.prepareCached("INSERT INTO temp.staged_items (seq, " TARVO_ITEM_COLUMNS
                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!stageItem) return Fail(stageItem.error());
  auto stageGroup = c.prepareCached("INSERT INTO temp.staged_groups (seq, group_key) VALUES (?, ?)");
  if (!stageGroup) return Fail(stageGroup.error());
  auto insertStaged = c.prepareCached("INSERT OR IGNORE INTO feed_items (" TARVO_ITEM_COLUMNS ") SELECT " TARVO_ITEM_COLUMNS
                                " FROM temp.staged_items ORDER BY seq");
  if (!insertStaged) return Fail(insertStaged.error());
  auto insertStagedGroups = c.prepareCached(
      "INSERT OR IGNORE INTO feed_item_groups (item_id, group_key, item_read) "
      "SELECT f.id, g.group_key, f.read FROM temp.staged_groups AS g "
      "JOIN temp.staged_items AS s ON s.seq = g.seq "
      "JOIN feed_items AS f ON f.feed_id = s.feed_id AND f.guid = s.guid "
      "ORDER BY g.rowid");
  if (!insertStagedGroups) return Fail(insertStagedGroups.error());
  auto insertGroup =
      c.prepareCached("INSERT OR IGNORE INTO feed_item_groups (item_id, group_key, item_read) VALUES (?, ?, ?)");
  if (!insertGroup) return Fail(insertGroup.error());
  auto deleteGroups = c.prepareCached("DELETE FROM feed_item_groups WHERE item_id = ?");
  if (!deleteGroups) return Fail(deleteGroups.error());
  auto storedGroups = c.prepareCached("SELECT group_key FROM feed_item_groups WHERE item_id = ?");
  if (!storedGroups) return Fail(storedGroups.error());
  auto lookup = c.prepareCached(
      "SELECT id, content, content_full_at, content_etag, content_last_modified, link, title, description, "
      "image_url, published_at, feed_title, read FROM feed_items WHERE feed_id = ? AND guid = ?");
  if (!lookup) return Fail(lookup.error());
  auto update = c.prepareCached(
      "UPDATE feed_items SET feed_title = ?, feed_title_sort = ?, title = ?, title_sort = ?, link = ?, "
      "description = ?, content = ?, content_full_at = ?, content_etag = ?, content_last_modified = ?, "
      "search_text = ?, search_text_case = ?, search_text_lower = ?, search_text_exact = ?, image_url = ?, "
      "published_at = ? WHERE id = ?");
  if (!update) return Fail(update.error());
  // Merges that change the searched text are staged too and written by one
  // UPDATE per call, for the same reason as the inserts.
  auto stageUpdate = c.prepareCached(
      "INSERT INTO temp.staged_updates (feed_title, feed_title_sort, title, title_sort, link, description, content, "
      "content_full_at, content_etag, content_last_modified, search_text, search_text_case, search_text_lower, "
      "search_text_exact, image_url, published_at, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!stageUpdate) return Fail(stageUpdate.error());
  auto applyStagedUpdates = c.prepareCached(kApplyStagedUpdates);
  if (!applyStagedUpdates) return Fail(applyStagedUpdates.error());
  // The same without the columns of the searched text, so that the full-text
  // index is left alone when title, description and content stay.
  auto updateFields = c.prepareCached(
      "UPDATE feed_items SET feed_title = ?, feed_title_sort = ?, link = ?, content_full_at = ?, content_etag = ?, "
      "content_last_modified = ?, image_url = ?, published_at = ? WHERE id = ?");
  if (!updateFields) return Fail(updateFields.error());
  return Statements{std::move(*insertOne), std::move(*itemID), std::move(*stageItem),    std::move(*stageGroup),   std::move(*insertStaged),
                    std::move(*insertStagedGroups), std::move(*insertGroup),
                    std::move(*deleteGroups), std::move(*storedGroups), std::move(*lookup),
                    std::move(*update),       std::move(*stageUpdate),  std::move(*applyStagedUpdates),
                    std::move(*updateFields)};
}

// The memberships carry the item's read state.
Status insertGroups(Statements& s, int64_t itemID, int64_t read, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    s.insertGroup.bindAll(itemID, key, read);
    if (auto r = s.insertGroup.exec(); !r) return Fail(r.error());
  }
  return {};
}

// Makes the item's memberships exactly the non-empty keys; writes nothing
// when it holds them already.
Status replaceGroups(Statements& s, int64_t itemID, int64_t read, const std::vector<std::string>& keys) {
  std::set<std::string_view> wanted;
  for (const std::string& key : keys) {
    if (!key.empty()) wanted.insert(key);
  }
  std::set<std::string> stored;
  s.storedGroups.bindAll(itemID);
  for (;;) {
    auto row = s.storedGroups.step();
    if (!row) {
      s.storedGroups.reset();
      return Fail(row.error());
    }
    if (!*row) break;
    stored.insert(s.storedGroups.text(0));
  }
  s.storedGroups.reset();
  if (std::equal(wanted.begin(), wanted.end(), stored.begin(), stored.end())) return {};

  s.deleteGroups.bindAll(itemID);
  if (auto r = s.deleteGroups.exec(); !r) return Fail(r.error());
  return insertGroups(s, itemID, read, keys);
}

// The stored row of an item that is merged.
struct StoredRow {
  int64_t id = 0;
  int64_t read = 0;
  std::string content, contentFullAt, contentETag, contentLastModified, link, title, description, imageURL,
      publishedAt, feedTitle;
};

// Reads the stored row of the item's feed ID and GUID; false when there is none.
Result<bool> lookupRow(Statements& s, const FeedItem& item, StoredRow& row) {
  s.lookup.bindAll(item.FeedID, item.GUID);
  auto found = s.lookup.step();
  if (!found || !*found) {
    s.lookup.reset();
    if (!found) return Fail(found.error());
    return false;
  }
  row.id = s.lookup.i64(0);
  row.content = s.lookup.text(1);
  row.contentFullAt = s.lookup.text(2);
  row.contentETag = s.lookup.text(3);
  row.contentLastModified = s.lookup.text(4);
  row.link = s.lookup.text(5);
  row.title = s.lookup.text(6);
  row.description = s.lookup.text(7);
  row.imageURL = s.lookup.text(8);
  row.publishedAt = s.lookup.text(9);
  row.feedTitle = s.lookup.text(10);
  row.read = s.lookup.i64(11);
  s.lookup.reset();  // read completely before the next statement runs
  return true;
}

// An item whose texts and derived texts come to more than this is inserted
// or merged by a statement of its own instead of being staged: staging
// would hold its row once more in the temporary table and copy it out
// again, several times its size in memory for a very large item. Its one
// index segment costs nothing beside that.
constexpr size_t kStagedItemBytes = 1u << 20;

// Writes only what the merge changes: no UPDATE when every merged value is
// the stored one, an UPDATE without the searched columns when title,
// description and content stay, and memberships only when their keys differ.
// A change of the searched text is staged (see stageUpdate) unless large;
// staged counts the staged ones.
Status mergeItem(Statements& s, const FeedItemWithGroups& in, const StoredRow& row, const DerivedItem* derived,
                 bool keysFromRules, const rules::Rules* rules, int64_t& staged) {
  const FeedItem& item = in.Item;
  const std::string title = firstNonEmptyString(item.Title, row.title);
  const std::string link = firstNonEmptyString(item.Link, row.link);
  const std::string description = firstNonEmptyString(item.Description, row.description);
  const std::string imageURL = firstNonEmptyString(item.ImageURL, row.imageURL);
  const std::string publishedAt = firstNonEmptyString(item.PublishedAt, row.publishedAt);

  std::string content = row.content;
  std::string fullAt = row.contentFullAt, etag = row.contentETag, lastModified = row.contentLastModified;
  if (!item.Content.empty()) {
    const size_t stored = text::CountCodePoints(row.content), incoming = text::CountCodePoints(item.Content);
    if (!row.contentFullAt.empty() || stored < incoming || (stored == incoming && row.content != item.Content)) {
      content = item.Content;
      fullAt.clear();
      etag.clear();
      lastModified.clear();
    }
  }
  if (link != row.link && feedurl::Key(link) != feedurl::Key(row.link)) {
    fullAt.clear();
    etag.clear();
    lastModified.clear();
    if (!text::IsBlank(item.Content)) content = item.Content;
  }

  // The merged text is the item's own: what was derived from it beforehand
  // (its search texts, the keys the rules gave it) holds for the merge too.
  const bool ownText = title == item.Title && description == item.Description && content == item.Content;
  const bool textKept = title == row.title && description == row.description && content == row.content;
  const bool fieldsKept = item.FeedTitle == row.feedTitle && link == row.link && fullAt == row.contentFullAt &&
                          etag == row.contentETag && lastModified == row.contentLastModified &&
                          imageURL == row.imageURL && publishedAt == row.publishedAt;
  // The stored derived columns are those of the stored texts (the open
  // fills and recomputes them), so kept texts keep them too.
  if (!textKept) {
    std::optional<SearchTexts> ownTexts;
    std::optional<std::string> ownTitleSort;
    const SearchTexts& texts = derived != nullptr && ownText
                                   ? derived->texts
                                   : ownTexts.emplace(searchTextValues(title, description, content));
    const std::string feedTitleSort = derived != nullptr ? derived->feedTitleSort : text::Fold(item.FeedTitle);
    const std::string& titleSort =
        derived != nullptr && ownText ? derived->titleSort : ownTitleSort.emplace(text::Fold(title));
    // The texts live until the statement is done: bound without copies.
    using sql::TextRef;
    const size_t bytes = title.size() + description.size() + content.size() + texts.folded.size() +
                         texts.caseOwn.size() + texts.lowerOwn.size() + texts.exactText.size() + titleSort.size();
    sql::Stmt& st = bytes > kStagedItemBytes ? s.update : s.stageUpdate;
    st.bindAll(item.FeedTitle, feedTitleSort, TextRef{title}, TextRef{titleSort}, link, TextRef{description},
               TextRef{content}, fullAt, etag, lastModified, TextRef{texts.folded}, TextRef{texts.caseText()},
               TextRef{texts.lowerText()}, TextRef{texts.exactText}, imageURL, publishedAt, row.id);
    if (auto r = st.exec(); !r) return Fail(r.error());
    if (&st == &s.stageUpdate) ++staged;
  } else if (!fieldsKept) {
    const std::string feedTitleSort = derived != nullptr ? derived->feedTitleSort : text::Fold(item.FeedTitle);
    s.updateFields.bindAll(item.FeedTitle, feedTitleSort, link, fullAt, etag, lastModified, imageURL, publishedAt,
                           row.id);
    if (auto r = s.updateFields.exec(); !r) return Fail(r.error());
  }

  if (rules != nullptr) {
    if (keysFromRules && ownText) return replaceGroups(s, row.id, row.read, in.GroupKeys);
    std::vector<std::string> keys;
    for (rules::Match& m : rules->Evaluate(rules::Item{title, description, content})) keys.push_back(std::move(m.Key));
    return replaceGroups(s, row.id, row.read, keys);
  }
  if (!item.Title.empty() && (!item.Description.empty() || row.description.empty()) && content == item.Content) {
    return replaceGroups(s, row.id, row.read, in.GroupKeys);
  }
  return {};
}

size_t itemBytes(const FeedItem& it, const DerivedItem& d) {
  return it.Title.size() + it.Description.size() + it.Content.size() + d.texts.folded.size() +
         d.texts.caseOwn.size() + d.texts.lowerOwn.size() + d.texts.exactText.size() + d.titleSort.size();
}

// Stores the staged items in their order, with their memberships, and
// empties the staging tables.
Result<int64_t> insertStaged(sql::Conn& c, Statements& s, int64_t staged) {
  if (staged == 0) return 0;
  auto added = s.insertStaged.exec();
  if (!added) return Fail(added.error());
  if (auto r = s.insertStagedGroups.exec(); !r) return Fail(r.error());
  // Emptied right away rather than held until the next call (a failure
  // empties them with its rollback); a quick clear, never interrupted.
  if (int rc = sqlite3_exec(c.raw(), "DELETE FROM temp.staged_items; DELETE FROM temp.staged_groups", nullptr,
                            nullptr, nullptr);
      rc != SQLITE_OK) {
    return Fail(c.error(rc));
  }
  return *added;
}

// Inserts one item as staging does, its texts bound without copies; its
// memberships go to the row of its feed ID and GUID, as the staged ones do.
Result<int64_t> insertDirect(Statements& s, const FeedItemWithGroups& in, const DerivedItem& d, const std::string& now) {
  using sql::TextRef;
  const FeedItem& it = in.Item;
  s.insertOne.bindAll(it.FeedID, it.FeedTitle, d.feedTitleSort, it.GUID, TextRef{it.Title}, TextRef{d.titleSort},
                      it.Link, TextRef{it.Description}, TextRef{it.Content}, it.ContentFullAt, it.ContentETag,
                      it.ContentLastModified, TextRef{d.texts.folded}, TextRef{d.texts.caseText()},
                      TextRef{d.texts.lowerText()}, TextRef{d.texts.exactText}, it.ImageURL, it.PublishedAt,
                      it.FetchedAt.empty() ? now : it.FetchedAt, it.Flagged, it.Read);
  auto added = s.insertOne.exec();
  if (!added) return Fail(added.error());
  s.itemID.bindAll(it.FeedID, it.GUID);
  auto row = s.itemID.step();
  if (!row || !*row) {
    s.itemID.reset();
    if (!row) return Fail(row.error());
    return *added;
  }
  const int64_t id = s.itemID.i64(0);
  s.itemID.reset();
  if (auto st = insertGroups(s, id, it.Read, in.GroupKeys); !st) return Fail(st.error());
  return *added;
}

}  // namespace

DerivedItem deriveItem(const FeedItem& it) {
  return DerivedItem{searchTextValues(it.Title, it.Description, it.Content), text::Fold(it.Title),
                     text::Fold(it.FeedTitle)};
}

namespace {

// Stores what a write batch staged; see StagedItems.
Status storeDeferred(sql::Conn& c, Statements& s, StagedItems& staged) {
  if (staged.rows == 0) return {};
  auto added = insertStaged(c, s, staged.rows);
  if (!added) return Fail(added.error());
  if (*added != staged.rows) {
    return Fail(Error(fmt::format("store staged items: {} of {} stored", *added, staged.rows)));
  }
  staged = StagedItems{};
  return {};
}

// Staged items of one batch are stored once they hold this much text, so
// that the staging tables stay small.
constexpr size_t kDeferredBytes = 16u << 20;

}  // namespace

Status storeStagedItems(sql::Conn& c, StagedItems& staged) {
  if (staged.rows == 0) return {};
  auto s = prepareAll(c, false);
  if (!s) return Fail(s.error());
  return storeDeferred(c, *s, staged);
}

Result<int64_t> insertItemsOn(sql::Conn& c, const std::vector<FeedItemWithGroups>& items,
                              const std::vector<DerivedItem>* derived, bool keysFromRules,
                              const rules::Rules* rules, StagedItems* deferred) {
  const std::string now = nowRFC3339();
  const bool waiting = deferred != nullptr && deferred->rows > 0;
  auto s = prepareAll(c, !waiting);
  if (!s) return Fail(s.error());
  // Items of a feed staged before are stored first, so that this call
  // finds them as a plain insert would.
  if (waiting && std::ranges::any_of(items, [&](const FeedItemWithGroups& in) {
        return deferred->feeds.contains(in.Item.FeedID);
      })) {
    if (auto st = storeDeferred(c, *s, *deferred); !st) return Fail(st.error());
  }
  const int64_t seqBase = deferred != nullptr ? deferred->nextSeq : 0;
  int64_t inserted = 0, staged = 0, stagedMerges = 0;
  size_t stagedBytes = 0;
  // Stores what is staged so far: this call's items and, in a batch, those
  // of its earlier calls.
  auto storeStaged = [&]() -> Status {
    if (deferred == nullptr) {
      auto added = insertStaged(c, *s, staged);
      if (!added) return Fail(added.error());
      inserted += *added;
    } else {
      inserted += staged;
      deferred->rows += staged;
      if (auto st = storeDeferred(c, *s, *deferred); !st) return st;
    }
    staged = 0;
    stagedBytes = 0;
    return {};
  };
  std::set<itemKey> seen;
  StoredRow row;
  for (size_t i = 0; i < items.size(); ++i) {
    const FeedItemWithGroups& in = items[i];
    const FeedItem& it = in.Item;
    if (!seen.emplace(it.FeedID, it.GUID).second) continue;
    const DerivedItem* pre = derived != nullptr ? &(*derived)[i] : nullptr;

    // Looked up first, so that the derived text of an item already stored
    // is computed only when its merge changes the text.
    auto found = lookupRow(*s, it, row);
    if (!found) return Fail(found.error());
    if (*found) {
      if (auto st = mergeItem(*s, in, row, pre, keysFromRules, rules, stagedMerges); !st) return Fail(st.error());
      continue;
    }

    std::optional<DerivedItem> own;
    if (pre == nullptr) pre = &own.emplace(deriveItem(it));
    const size_t bytes = itemBytes(it, *pre);
    if (bytes > kStagedItemBytes) {
      // What is staged so far goes first, so that rows keep the order of
      // the list.
      if (auto st = storeStaged(); !st) return Fail(st.error());
      auto added = insertDirect(*s, in, *pre, now);
      if (!added) return Fail(added.error());
      inserted += *added;
      continue;
    }
    const int64_t seq = seqBase + static_cast<int64_t>(i);
    s->stageItem.bindAll(seq, it.FeedID, it.FeedTitle, pre->feedTitleSort, it.GUID, it.Title, pre->titleSort, it.Link,
                         it.Description, it.Content, it.ContentFullAt, it.ContentETag, it.ContentLastModified,
                         pre->texts.folded, pre->texts.caseText(), pre->texts.lowerText(), pre->texts.exactText,
                         it.ImageURL, it.PublishedAt, it.FetchedAt.empty() ? now : it.FetchedAt, it.Flagged,
                         it.Read);
    if (auto r = s->stageItem.exec(); !r) return Fail(r.error());
    for (const std::string& key : in.GroupKeys) {
      if (key.empty()) continue;
      s->stageGroup.bindAll(seq, key);
      if (auto r = s->stageGroup.exec(); !r) return Fail(r.error());
    }
    ++staged;
    stagedBytes += bytes;
  }
  if (deferred == nullptr) {
    if (auto st = storeStaged(); !st) return Fail(st.error());
  } else {
    inserted += staged;
    deferred->rows += staged;
    deferred->bytes += stagedBytes;
    deferred->nextSeq = seqBase + static_cast<int64_t>(items.size());
    if (deferred->rows > 0) {
      for (const FeedItemWithGroups& in : items) deferred->feeds.insert(in.Item.FeedID);
    }
    if (deferred->bytes >= kDeferredBytes) {
      if (auto st = storeDeferred(c, *s, *deferred); !st) return Fail(st.error());
    }
  }
  if (stagedMerges > 0) {
    if (auto r = s->applyStagedUpdates.exec(); !r) return Fail(r.error());
    if (int rc = sqlite3_exec(c.raw(), "DELETE FROM temp.staged_updates", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return Fail(c.error(rc));
    }
  }
  return inserted;
}

namespace {

Result<int64_t> insertItemsWithGroups(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                      const rules::Rules* rules) {
  if (items.empty()) return 0;
  auto lock = lockMembershipWrites(ctx);
  if (!lock) return Fail(lock.error());
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto tx = sql::Tx::Begin(*c);
  if (!tx) return Fail(tx.error());
  auto inserted = insertItemsOn(*c, items, nullptr, false, rules);
  if (!inserted) return Fail(inserted.error());
  if (auto st = tx->Commit(); !st) return Fail(st.error());
  return *inserted;
}

}  // namespace

Result<int64_t> InsertItemsWithGroupsWithRules(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                               const rules::Rules* rules) {
  return insertItemsWithGroups(ctx, db, items, rules);
}

}  // namespace tarvo::database
