// The filter commands: match, filters (groups) and export.
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "atomicfile/atomicfile.hpp"
#include "base/quote.hpp"
#include "cli/internal.hpp"
#include "database/database.hpp"
#include "export/rss.hpp"

namespace tarvo::cli {

namespace {

// Both match and export build the text for Evaluate here, so title, description and content are
// what a rule can see in either command.
rules::Item itemText(const database::FeedItem& it) { return rules::Item{it.Title, it.Description, it.Content}; }

// An empty key means no filter and passes. Both callers check before opening the database, so a
// mistyped key ends the run at once instead of giving an empty result after a scan.
Status checkFilterKey(const rules::Rules& set, const std::string& key) {
  if (!key.empty() && !set.ResolveFilterKey(key)) return Fail("unknown filter " + quote(key));
  return {};
}

}  // namespace

// Keeps the matches whose key equals the given one exactly; an empty key keeps them all. Callers
// pass in the result of Evaluate and take an empty return to mean that the item is not selected.
std::vector<rules::Match> filterMatches(std::vector<rules::Match> matches, const std::string& key) {
  if (key.empty()) return matches;
  std::erase_if(matches, [&](const rules::Match& m) { return m.Key != key; });
  return matches;
}

void printRuleRow(std::ostream& out, const std::string& key, const std::string& label,
                  const std::vector<rules::Rule>& rules) {
  // Terms within a rule are joined by commas and the rules by bars: rules {a, b} and {c} print as
  // "a, b | c". Only the Include terms are listed.
  std::string terms;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) terms += " | ";
    const auto& include = rules[i].Include;
    for (size_t j = 0; j < include.size(); ++j) {
      if (j) terms += ", ";
      terms += include[j];
    }
  }
  out << padRight(key, 20) << ' ' << padRight(label, 28) << ' ' << terms << '\n';
}

Status runMatch(Invocation& inv) {
  FlagSet fs("match");
  commonFlags common;
  addCommon(fs, common);
  std::string filter;
  int64_t limit = 0;
  // Both names write to the same string, so if --filter and --group are given together, the later
  // one on the command line wins.
  fs.String(&filter, "filter", "", "only show one filter key");
  fs.String(&filter, "group", "", "alias of --filter");
  fs.Int(&limit, "limit", 500, "maximum morvask items to scan");
  if (auto st = prepare(fs, inv); !st) return st;
  if (auto st = checkLimit(limit); !st) return st;
  CommandContext cc;
  const Context& ctx = cc.ctx();
  auto set = loadRuleSet(ctx, common);
  if (!set) return Fail(set.error());
  if (auto st = checkFilterKey(*set, filter); !st) return st;
  if (auto st = ctx.Check(); !st) return st;
  auto db = database::OpenContext(ctx, common.db, {.mend = false});
  if (!db) return Fail(db.error());
  // The newest items with all columns, as ListItems reads them, but walked
  // row by row: a scan of a million items need not hold them all at once.
  database::SearchQuery newest;
  newest.Sort = std::string(database::SortDateDesc);
  newest.Limit = limit;
  std::map<std::string, int64_t, std::less<>> counts;
  int64_t scanned = 0, matched = 0;
  auto st = database::SearchEach(ctx, *db, newest, [&](const database::FeedItem& item) -> Result<bool> {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    ++scanned;
    auto matches = filterMatches(set->Evaluate(itemText(item)), filter);
    if (matches.empty()) return true;
    // One item can match several keys and adds one to each, so the counts may add up to more than
    // the matched total.
    for (const rules::Match& m : matches) ++counts[m.Key];
    printItem(inv.out, matches, item);
    ++matched;
    return true;
  });
  if (!st) return st;
  inv.out << fmt::format("\nscanned {} item(s), matched {}\n", scanned, matched);
  if (filter.empty()) {
    auto count = [&](const std::string& key) {
      // Keys without a match were never put into the map; they are reported as 0.
      auto it = counts.find(key);
      return it == counts.end() ? int64_t{0} : it->second;
    };
    // Walks the rule set rather than the counts, so filters that matched nothing are listed too.
    for (const rules::Group& g : set->Groups) {
      inv.out << "  " << padRight(g.Key, 20) << ' ' << count(g.Key) << '\n';
      for (const rules::Subfilter& sub : g.Subfilters) {
        const std::string key = rules::SubfilterKey(g.Key, sub.Key);
        // Four spaces and a width of 18 end at the same column as the two spaces and 20 of the
        // group line, which keeps the counts aligned.
        inv.out << "    " << padRight(key, 18) << ' ' << count(key) << '\n';
      }
    }
  }
  return {};
}

Status runGroups(Invocation& inv) {
  FlagSet fs("groups");
  commonFlags common;
  addCommon(fs, common);
  if (auto st = prepare(fs, inv); !st) return st;
  CommandContext cc;
  auto set = loadRuleSet(cc.ctx(), common);
  if (!set) return Fail(set.error());
  inv.out << padRight("filter", 20) << ' ' << padRight("label", 28) << " rules\n";
  for (const rules::Group& g : set->Groups) {
    printRuleRow(inv.out, g.Key, g.Label, g.Rules);
    for (const rules::Subfilter& sub : g.Subfilters) {
      // The indent is part of the key passed on and uses two of its 20 columns, so the labels stay
      // aligned.
      printRuleRow(inv.out, "  " + rules::SubfilterKey(g.Key, sub.Key), sub.Label, sub.Rules);
    }
  }
  return {};
}

Status runExport(Invocation& inv) {
  FlagSet fs("export");
  commonFlags common;
  addCommon(fs, common);
  std::string out, filter, q;
  int64_t limit = 0;
  fs.String(&out, "out", "tarvo.xml", "output RSS file");
  fs.String(&filter, "filter", "", "only export one filter key");
  fs.String(&filter, "group", "", "alias of --filter");
  fs.String(&q, "q", "", "optional search text");
  fs.Int(&limit, "limit", 500, "maximum items to export");
  if (auto st = prepare(fs, inv); !st) return st;
  if (auto st = checkLimit(limit); !st) return st;
  if (auto st = validateExportPath(out, common); !st) return st;
  CommandContext cc;
  const Context& ctx = cc.ctx();
  // Stays empty when no filter is given; that later decides between walking the items through the
  // rules and the plain search.
  std::optional<rules::Rules> set;
  if (!filter.empty()) {
    auto loaded = loadRuleSet(ctx, common);
    if (!loaded) return Fail(loaded.error());
    if (auto st = checkFilterKey(*loaded, filter); !st) return st;
    set = std::move(*loaded);
  }
  if (auto st = ctx.Check(); !st) return st;
  auto db = database::OpenContext(ctx, common.db, {.mend = false});
  if (!db) return Fail(db.error());

  std::vector<database::FeedItem> selected;
  if (set) {
    database::SearchQuery query;
    query.Text = q;
    query.Sort = std::string(database::SortDateDesc);
    // The limit counts items that pass the filter, not rows read, so it cannot go into the query:
    // with a limit of 2 and matches in rows one and five, five rows must be read.
    query.Limit = -1;
    const size_t want = static_cast<size_t>(limit);
    auto st = database::SearchEach(ctx, *db, query, [&](const database::FeedItem& item) -> Result<bool> {
      if (!filterMatches(set->Evaluate(itemText(item)), filter).empty()) selected.push_back(item);
      // Compared after the push: with a limit of 2, the second match makes 2 < 2 false and stops
      // the walk.
      return selected.size() < want;
    });
    if (!st) return st;
  } else {
    auto items = database::SearchItemsFolded(ctx, *db, q, limit);
    if (!items) return Fail(items.error());
    selected = std::move(*items);
  }

  if (auto st = ctx.Check(); !st) return st;
  // Worked out before the output file is written, so a failure here leaves an existing export as
  // it was.
  auto channelLink = export_::ChannelLink(selected);
  if (!channelLink) return Fail(channelLink.error());
  if (auto st = ctx.Check(); !st) return st;
  // Written into the temporary file as it is produced: the document of a
  // large export is never held beside its items.
  const dateutil::Time now = dateutil::Now();
  auto produce = [&](const atomicfile::Sink& sink) {
    return export_::WriteDocument("tarvo", *channelLink, selected, now, sink);
  };
  if (auto st = atomicfile::WriteStrictFrom(out, produce, 0600); !st) return st;
  // The file is already written at this point; a failed check only replaces the success message
  // with an error.
  if (auto st = ctx.Check(); !st) return st;
  inv.out << fmt::format("exported {} item(s) to {}\n", selected.size(), out);
  return {};
}

}  // namespace tarvo::cli
