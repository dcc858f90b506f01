// Item insert and merge.

#include "database/insert.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "database/internal.hpp"
#include "feedurl/feedurl.hpp"
#include "text/fold.hpp"
#include "text/unicode.hpp"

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
  sql::Stmt insertItem;
  sql::Stmt insertGroup;
  sql::Stmt deleteGroups;
  sql::Stmt lookup;
  sql::Stmt update;
};

Result<Statements> prepareAll(sql::Conn& c) {
  auto insertItem = c.prepare(
      "INSERT OR IGNORE INTO feed_items (feed_id, feed_title, feed_title_sort, guid, title, title_sort, link, "
      "description, content, content_full_at, content_etag, content_last_modified, search_text, search_text_case, "
      "search_text_lower, search_text_exact, image_url, published_at, fetched_at, flagged, read) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insertItem) return Fail(insertItem.error());
  auto insertGroup = c.prepare("INSERT OR IGNORE INTO feed_item_groups (item_id, group_key) VALUES (?, ?)");
  if (!insertGroup) return Fail(insertGroup.error());
  auto deleteGroups = c.prepare("DELETE FROM feed_item_groups WHERE item_id = ?");
  if (!deleteGroups) return Fail(deleteGroups.error());
  auto lookup = c.prepare(
      "SELECT id, content, content_full_at, content_etag, content_last_modified, link, title, description, "
      "image_url, published_at FROM feed_items WHERE feed_id = ? AND guid = ?");
  if (!lookup) return Fail(lookup.error());
  auto update = c.prepare(
      "UPDATE feed_items SET feed_title = ?, feed_title_sort = ?, title = ?, title_sort = ?, link = ?, "
      "description = ?, content = ?, content_full_at = ?, content_etag = ?, content_last_modified = ?, "
      "search_text = ?, search_text_case = ?, search_text_lower = ?, search_text_exact = ?, image_url = ?, "
      "published_at = ? WHERE id = ?");
  if (!update) return Fail(update.error());
  return Statements{std::move(*insertItem), std::move(*insertGroup), std::move(*deleteGroups), std::move(*lookup),
                    std::move(*update)};
}

Status insertGroups(Statements& s, int64_t itemID, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    s.insertGroup.bindAll(itemID, key);
    if (auto r = s.insertGroup.exec(); !r) return Fail(r.error());
  }
  return {};
}

Status replaceGroups(Statements& s, int64_t itemID, const std::vector<std::string>& keys) {
  s.deleteGroups.bindAll(itemID);
  if (auto r = s.deleteGroups.exec(); !r) return Fail(r.error());
  return insertGroups(s, itemID, keys);
}

// The stored row of an item that is merged.
struct StoredRow {
  int64_t id = 0;
  std::string content, contentFullAt, contentETag, contentLastModified, link, title, description, imageURL,
      publishedAt;
};

Status mergeItem(Statements& s, const FeedItemWithGroups& in, const rules::Rules* rules) {
  const FeedItem& item = in.Item;
  StoredRow row;
  {
    s.lookup.bindAll(item.FeedID, item.GUID);
    auto found = s.lookup.step();
    if (!found) {
      s.lookup.reset();
      return Fail(found.error());
    }
    if (!*found) {
      s.lookup.reset();
      return {};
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
    s.lookup.reset();  // read completely before the next statement runs
  }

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
  if (feedurl::Key(link) != feedurl::Key(row.link)) {
    fullAt.clear();
    etag.clear();
    lastModified.clear();
    if (!text::IsBlank(item.Content)) content = item.Content;
  }

  const SearchTexts texts = searchTextValues(title, description, content);
  s.update.bindAll(item.FeedTitle, text::Fold(item.FeedTitle), title, text::Fold(title), link, description, content,
                   fullAt, etag, lastModified, texts.folded, texts.caseText, texts.lowerText, texts.exactText,
                   imageURL, publishedAt, row.id);
  if (auto r = s.update.exec(); !r) return Fail(r.error());

  if (rules != nullptr) {
    std::vector<std::string> keys;
    for (rules::Match& m : rules->Evaluate(rules::Item{title, description, content})) keys.push_back(std::move(m.Key));
    return replaceGroups(s, row.id, keys);
  }
  if (!item.Title.empty() && (!item.Description.empty() || row.description.empty()) && content == item.Content) {
    return replaceGroups(s, row.id, in.GroupKeys);
  }
  return {};
}

Result<int64_t> insertItemsWithGroups(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                      const rules::Rules* rules) {
  if (items.empty()) return 0;
  std::lock_guard lock(membershipWriteMutex());
  const std::string now = nowRFC3339();

  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto tx = sql::Tx::Begin(*c);
  if (!tx) return Fail(tx.error());
  int64_t inserted = 0;
  {
    auto s = prepareAll(*c);
    if (!s) return Fail(s.error());
    std::set<itemKey> seen;
    for (const FeedItemWithGroups& in : items) {
      const FeedItem& it = in.Item;
      if (!seen.emplace(it.FeedID, it.GUID).second) continue;

      const SearchTexts texts = searchTextValues(it.Title, it.Description, it.Content);
      s->insertItem.bindAll(it.FeedID, it.FeedTitle, text::Fold(it.FeedTitle), it.GUID, it.Title, text::Fold(it.Title),
                            it.Link, it.Description, it.Content, it.ContentFullAt, it.ContentETag,
                            it.ContentLastModified, texts.folded, texts.caseText, texts.lowerText, texts.exactText,
                            it.ImageURL, it.PublishedAt, it.FetchedAt.empty() ? now : it.FetchedAt, it.Flagged,
                            it.Read);
      auto changed = s->insertItem.exec();
      if (!changed) return Fail(changed.error());
      if (*changed > 0) {
        if (auto st = insertGroups(*s, sqlite3_last_insert_rowid(c->raw()), in.GroupKeys); !st) {
          return Fail(st.error());
        }
        ++inserted;
        continue;
      }
      if (auto st = mergeItem(*s, in, rules); !st) return Fail(st.error());
    }
  }  // the statements are closed before the commit
  if (auto st = tx->Commit(); !st) return Fail(st.error());
  return inserted;
}

}  // namespace

Result<int64_t> InsertItemsWithGroupsWithRules(const Context& ctx, DB& db, const std::vector<FeedItemWithGroups>& items,
                                               const rules::Rules* rules) {
  return insertItemsWithGroups(ctx, db, items, rules);
}

}  // namespace tarvo::database
