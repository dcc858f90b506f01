// The items that may hold one of a few words, found through the full-text
// index, and the texts of items by ID.
//
// The index holds search_text, the folded form of an item's title,
// description and content: Fold of the three, white space collapsed to
// single blanks, joined by blanks (searchTextValues; every writer of a text
// writes it in the same statement). A word made only of letters and digits
// that occurs in Fold of one field occurs in search_text too: white space
// and the blank between fields are normalisation boundaries on both sides
// (no character composes or reorders across them), the table's letters and
// the lower-casing are replaced one code point at a time, and the word holds
// neither white space nor an undecodable byte, whose bytes are copied as
// they stand. The trigram tokenizer folds the index's text and the query
// alike, one code point for one, so a word of 3 code points or more that
// occurs in search_text is found by its phrase query. It stops at a NUL,
// though, and indexes nothing of a row without search_text: such rows are
// added from the two partial indexes that hold them (empty in the usual
// store), whatever wrote them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/internal.hpp"
#include "text/text.hpp"

namespace tarvo::database {

namespace {

// The rows the index does not fully cover: those whose search text holds a
// NUL (indexed only up to it) and those without it.
#define TARVO_UNCOVERED_ROWS                                                                      \
  "SELECT id FROM feed_items WHERE (" TARVO_SEARCH_NUL_CONDITION ") AND id > ?2 AND id <= ?3\n" \
  "UNION\n"                                                                                       \
  "SELECT id FROM feed_items WHERE (" TARVO_SEARCH_BACKFILL_CONDITION ") AND id > ?2 AND id <= ?3\n"

// What the index offers for the words (?1), and the rows it does not
// fully cover, ascending.
}  // namespace

const char* const kCandidates =
    "SELECT rowid FROM feed_items_fts WHERE feed_items_fts MATCH ?1 AND rowid > ?2 AND rowid <= ?3\n"
    "UNION\n" TARVO_UNCOVERED_ROWS "ORDER BY 1";
// The same without the index's part; ?1 is not used.
const char* const kUncovered = TARVO_UNCOVERED_ROWS "ORDER BY 1";
#undef TARVO_UNCOVERED_ROWS

namespace {

constexpr const char* kItemText = "SELECT id, title, description, content FROM feed_items WHERE id = ?";

// Whether the word is one the index finds every occurrence of: at least 3
// code points, letters and digits only.
bool indexable(std::string_view word) {
  std::size_t cps = 0;
  for (std::size_t i = 0; i < word.size();) {
    const text::Rune r = text::DecodeRune(word, i);
    if (!r.valid || !(text::IsLetter(r.cp) || text::IsDigit(r.cp))) return false;
    ++cps;
    i += r.size;
  }
  return cps >= 3;
}

}  // namespace

Result<std::vector<int64_t>> ItemsWithAnyWord(const Context& ctx, DB& db, const std::vector<std::string>& words,
                                              int64_t afterID, int64_t upToID) {
  std::vector<int64_t> ids;
  if (upToID <= afterID) return ids;
  // One phrase per word, any of them: '"w1" OR "w2" ...'. A word holds no
  // double quote, so each stands as it is.
  std::string query;
  for (const std::string& w : words) {
    if (!indexable(w)) return Fail("items with any word: a word the index cannot find: " + w);
    if (!query.empty()) query += " OR ";
    query += '"';
    query += w;
    query += '"';
  }
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  // No word: only the rows the index does not cover (a MATCH of nothing is
  // an error).
  auto st = c->prepare(query.empty() ? kUncovered : kCandidates);
  if (!st) return Fail(st.error());
  if (!query.empty()) st->bind(1, query);
  st->bind(2, afterID);
  st->bind(3, upToID);
  for (;;) {
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) return ids;
    ids.push_back(st->i64(0));
  }
}

Result<std::vector<ItemText>> ItemTextsOf(const Context& ctx, DB& db, std::span<const int64_t> ids) {
  std::vector<ItemText> out;
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare(kItemText);
  if (!st) return Fail(st.error());
  out.reserve(ids.size());
  for (int64_t id : ids) {
    st->reset();
    st->bindAll(id);
    auto row = st->step();
    if (!row) return Fail(row.error());
    if (!*row) continue;  // deleted meanwhile
    ItemText& it = out.emplace_back();
    it.ID = st->i64(0);
    it.Text.Title = st->text(1);
    it.Text.Description = st->text(2);
    it.Text.Content = st->text(3);
  }
  return out;
}

}  // namespace tarvo::database
