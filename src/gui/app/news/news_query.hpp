// The news list's query and the texts it shows, without widgets: the
// search of the current view, the feeds of a folder, the status line, and
// the date and shortening functions the list and the preview share.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/sources.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

// Items listed at most.
inline constexpr int64_t newsListLimit = 500;

// The parts of the current view the news query is made of.
struct newsView {
  std::string text;    // the search entry's text exactly as typed
  std::string active;  // "", "__saved__", a group or a subfilter key
  int64_t activeFeed = 0;
  std::string activeFolder;
  const std::vector<config::Source>* sources = nullptr;  // may be null: no sources
  bool unreadOnly = false;  // hide_read or the unread-only check box
  database::SearchOptions options;
  std::string sortOrder;
};

// The query of a view: a filter key lists all feeds; "__saved__" keeps the
// source selection and adds FlaggedOnly; at most newsListLimit items, list
// columns only.
database::SearchQuery searchQueryFor(const newsView& view);

// "date_asc", "title_asc" and "source_asc" as they are, anything else "date_desc".
std::string databaseSortOrder(std::string_view sortOrder);

// The IDs, in source order, of the sources in the folder or below it.
// Absent (all feeds) for the root, that is a path empty once normalised;
// present, possibly empty, for any other folder.
std::optional<std::vector<int64_t>> feedIDsInFolder(const std::vector<config::Source>& sources,
                                                    std::string_view folder);

// The text naming the source selection in the status line: the selected
// source's name ("feed %d" when it is no longer listed), else the selected
// folder path, else empty.
std::string sourceFilterLabel(const std::vector<config::Source>& sources, int64_t activeFeed,
                              const std::string& activeFolder);

// The status line after a reload of `n` items: by the active key, with
// " · source: %s" for the all-news and read-later views when `sourceLabel`
// is not empty. `filterLabel` names any other key (printed with %q).
QString newsStatusText(std::string_view active, int64_t n, const QString& filterLabel,
                       const std::string& sourceLabel);

// A stored date for display: a date-only value as dd.MM.yyyy (its UTC
// date), any other parsable value in local time as dd.MM.yyyy HH:mm, else
// empty.
QString prettyDate(std::string_view text);

// The sort options' translated labels in their order: "date_desc",
// "date_asc", "title_asc", "source_asc".
QStringList sortLabels();
// The label of a key; the first option's for an unknown key.
QString sortLabelForKey(std::string_view key);
// The key of a translated label; "date_desc" for an unknown one.
std::string sortKeyForLabel(const QString& label);

// Trimmed; when longer than n code points, the first n (trimmed again)
// followed by "…".
QString truncate(const QString& text, int n);

}  // namespace tarvo::gui
