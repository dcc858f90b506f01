// The item store: one SQLite file with the fetched items of every feed, their
// filter memberships, the feeds' fetch states and a little application
// state. `OpenContext` creates or upgrades the file and returns the handle
// that every other store operation takes after its context.
//
// The handle holds exactly one connection. Statements of all threads run one
// after another on it; a transaction or an open cursor keeps it until it
// ends. A callback called during a read (`SearchEach`, `EachItem`) must not
// call the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::database {

namespace sql {
struct Connection;
}

// One stored item. Times are RFC 3339 text in UTC.
struct FeedItem {
  int64_t ID = 0;
  int64_t FeedID = 0;
  std::string FeedTitle;
  std::string GUID;
  std::string Title;
  std::string Link;
  std::string Description;
  std::string Content;
  std::string ContentFullAt;
  std::string ContentETag;
  std::string ContentLastModified;
  std::string ImageURL;
  std::string PublishedAt;  // empty when the feed gave no usable date
  std::string FetchedAt;
  bool Flagged = false;  // kept for reading later
  bool Read = false;

  bool operator==(const FeedItem&) const = default;
};

// An item with the filter keys computed for it before it is stored.
struct FeedItemWithGroups {
  FeedItem Item;
  std::vector<std::string> GroupKeys;
};

// How the text of a search is compared.
struct SearchOptions {
  bool CaseSensitive = false;
  bool DistinguishScripts = false;  // Latin and Cyrillic letters kept apart
};

// The order of a search result; any text other than the four below orders
// as "date_desc".
using SortOrder = std::string;
inline constexpr std::string_view SortDateDesc = "date_desc";
inline constexpr std::string_view SortDateAsc = "date_asc";
inline constexpr std::string_view SortTitleAsc = "title_asc";
inline constexpr std::string_view SortSourceAsc = "source_asc";

// The largest accepted search or listing limit.
inline constexpr int64_t MaxQueryLimit = 1000000;

// One search. The default value means all items, newest first, at most 50,
// full columns.
struct SearchQuery {
  std::string Text;                             // white space collapsed; empty: no text condition
  std::optional<std::vector<int64_t>> FeedIDs;  // absent: all feeds; empty: no item at all
  std::string GroupKey;                         // only items with a membership under exactly this key
  bool FlaggedOnly = false;
  bool UnreadOnly = false;
  SearchOptions Options;
  SortOrder Sort;
  int64_t Limit = 0;     // 0: 50; negative: no limit; above MaxQueryLimit: refused
  bool Summary = false;  // list columns only (no description, content and content fields)
};

// The state of the last fetch of one feed.
struct FeedFetchState {
  int64_t FeedID = 0;
  std::string Title;
  std::string URL;
  std::string LastFetchedAt;
  std::string LastError;

  bool operator==(const FeedFetchState&) const = default;
};

// An open store. Movable, not copyable; closed when destroyed.
class DB {
 public:
  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  ~DB();

  // Closes the connection; every later call on the handle fails.
  Status Close();

  sql::Connection& connection() const { return *conn_; }

 private:
  friend Result<DB> OpenContext(const Context& ctx, std::string_view path);
  DB();
  std::unique_ptr<sql::Connection> conn_;
};

// Creates or upgrades the store at path and opens it.
Result<DB> OpenContext(const Context& ctx, std::string_view path);

// The error of a single-row read that found no row.
const Error& ErrNoRows();

}  // namespace tarvo::database
