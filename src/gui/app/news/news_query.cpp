/*
 * Turns the state of the news view into a store query and formats the texts shown around the list.
 * searchQueryFor draws on feedIDsInFolder for the folder selection and on databaseSortOrder for
 * the order. The status line mirrors the same split between filter keys and the other views, and
 * the sort labels and keys are mapped through one table. The functions keep no state of their own,
 * but translated texts follow the current language and times the local zone.
 */
#include "gui/app/news/news_query.hpp"

#include <time.h>

#include <cstdio>

#include "dateutil/dateutil.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

constexpr std::string_view kSavedKey = "__saved__";

// Day, month and four-digit year, with an optional time, as text.
QString dateText(const struct tm& t, bool withTime) {
  char buf[96];  // room for any int the fields can hold
  if (withTime) {
    // struct tm counts months from 0 and years from 1900: March 2024 is stored as 2 and 124 and
    // printed as 03.2024.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min);
  } else {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  }
  return QString::fromLatin1(buf);
}

}  // namespace

database::SearchQuery searchQueryFor(const newsView& view) {
  database::SearchQuery q;
  q.Text = view.text;
  const bool filterKey = !view.active.empty() && view.active != kSavedKey;
  if (!filterKey) {
    // A selected feed wins over a selected folder; sourceFilterLabel follows the same order, so
    // the status line names what was queried.
    if (view.activeFeed != 0) {
      q.FeedIDs = std::vector<int64_t>{view.activeFeed};
    } else if (view.sources != nullptr) {
      q.FeedIDs = feedIDsInFolder(*view.sources, view.activeFolder);
    } else {
      // Without sources the root folder still means all feeds, while a named folder gives a
      // present, empty list instead of widening the search.
      q.FeedIDs = feedIDsInFolder({}, view.activeFolder);
    }
  }
  if (filterKey) q.GroupKey = view.active;
  q.FlaggedOnly = view.active == kSavedKey;
  q.UnreadOnly = view.unreadOnly;
  q.Options = view.options;
  q.Sort = databaseSortOrder(view.sortOrder);
  q.Limit = newsListLimit;
  q.Summary = true;
  return q;
}

std::string databaseSortOrder(std::string_view sortOrder) {
  if (sortOrder == database::SortDateAsc || sortOrder == database::SortTitleAsc ||
      sortOrder == database::SortSourceAsc) {
    return std::string(sortOrder);
  }
  return std::string(database::SortDateDesc);
}

std::optional<std::vector<int64_t>> feedIDsInFolder(const std::vector<config::Source>& sources,
                                                    std::string_view folder) {
  const std::string path = config::NormalizeFolder(folder);
  if (path.empty()) return std::nullopt;
  std::vector<int64_t> ids;
  for (const config::Source& s : sources) {
    const std::string f = config::NormalizeFolder(s.Folder);
    // The slash test keeps "vestiarium" out of "vesti", as its sixth character is 'i', and lets
    // "vesti/domaće" in. The size test comes first so that the index is within the string.
    if (f == path || (f.size() > path.size() && f.starts_with(path) && f[path.size()] == '/')) {
      ids.push_back(s.ID);
    }
  }
  return ids;
}

std::string sourceFilterLabel(const std::vector<config::Source>& sources, int64_t activeFeed,
                              const std::string& activeFolder) {
  if (activeFeed == 0) return activeFolder;
  for (const config::Source& s : sources) {
    if (s.ID == activeFeed) return s.Name;
  }
  return "feed " + std::to_string(activeFeed);
}

QString newsStatusText(std::string_view active, int64_t n, const QString& filterLabel,
                       const std::string& sourceLabel) {
  QString line;
  if (active.empty()) {
    line = gui::trf("%d vesti iz morvask baze", n);
  } else if (active == kSavedKey) {
    line = gui::trf("%d vesti sačuvano za kasnije", n);
  } else {
    // Returns before the source label is added, because searchQueryFor ignores the source
    // selection for a filter key.
    return gui::trf("%d vesti u filteru %q", n, filterLabel);
  }
  if (!sourceLabel.empty()) line += gui::trf(" · izvor: %s", sourceLabel);
  return line;
}

namespace {

struct sortOption {
  const char* key;
  const char* label;
};
// The labels are untranslated keys, passed through gui::tr at each use so that they follow the
// language. The first entry is also the fallback of sortLabelForKey.
constexpr sortOption kSortOptions[] = {
    {"date_desc", "Datum (najnovije)"},
    {"date_asc", "Datum (najstarije)"},
    {"title_asc", "Naslov (A–Ž)"},
    {"source_asc", "Izvor (A–Ž)"},
};

}  // namespace

QStringList sortLabels() {
  QStringList out;
  for (const sortOption& o : kSortOptions) out << gui::tr(o.label);
  return out;
}

QString sortLabelForKey(std::string_view key) {
  for (const sortOption& o : kSortOptions) {
    if (key == o.key) return gui::tr(o.label);
  }
  return gui::tr(kSortOptions[0].label);
}

// Compares with labels in the current language, so a label fetched before a language switch may no
// longer match and then yields "date_desc".
std::string sortKeyForLabel(const QString& label) {
  for (const sortOption& o : kSortOptions) {
    if (label == gui::tr(o.label)) return o.key;
  }
  return "date_desc";
}

QString prettyDate(std::string_view text) {
  // Tried first and formatted in UTC: read as a time, "2024-03-05" would be midnight UTC and show
  // as 04.03. in a zone west of it.
  if (auto day = dateutil::ParseDateOnly(text)) {
    const time_t secs = static_cast<time_t>(day->seconds);
    struct tm t {};
    if (gmtime_r(&secs, &t) == nullptr) return {};
    return dateText(t, false);
  }
  if (auto when = dateutil::Parse(text)) {
    const time_t secs = static_cast<time_t>(when->seconds);
    struct tm t {};
    if (localtime_r(&secs, &t) == nullptr) return {};
    return dateText(t, true);
  }
  return {};
}

QString truncate(const QString& text, int n) {
  const QString s = text.trimmed();
  // Walks the first n code points (a surrogate pair is one); a text that
  // ends within them is returned whole.
  qsizetype cut = 0;
  for (int taken = 0; taken < n && cut < s.size(); ++taken) {
    cut += (s.at(cut).isHighSurrogate() && cut + 1 < s.size() && s.at(cut + 1).isLowSurrogate()) ? 2 : 1;
  }
  if (cut >= s.size()) return s;
  // The second trim keeps a space from standing before the mark: "ab cdef" cut at 3 gives "ab "
  // and then "ab…". With n of zero or less, a non-empty text becomes just the mark.
  return s.left(cut).trimmed() + QChar(0x2026);
}

}  // namespace tarvo::gui
