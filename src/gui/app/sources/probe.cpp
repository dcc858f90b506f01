#include "gui/app/sources/probe.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "ingest/ingest.hpp"

namespace tarvo::gui {

std::map<std::string, sourceProbeResult> probeSourceURLs(const Context& ctx, const httpx::Client& client,
                                                         const std::vector<std::string>& urls, int workers) {
  std::map<std::string, sourceProbeResult> out;
  std::vector<std::string> distinct;
  std::unordered_set<std::string> keys;
  for (const std::string& u : urls) {
    std::string key = sourceURLKey(u);
    if (key.empty() || !keys.insert(std::move(key)).second) continue;
    if (!validSourceURL(u)) {
      out[u] = {"", Error(sourceURLRefusal(u).toStdString())};
      continue;
    }
    distinct.push_back(u);
  }
  if (distinct.empty()) return out;

  if (workers <= 0) workers = 6;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(workers), distinct.size());
  // One slot per address: no worker ever waits to deliver.
  std::vector<sourceProbeResult> results(distinct.size());
  std::atomic<std::size_t> nextPos{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(count);
    for (std::size_t w = 0; w < count; ++w) {
      pool.emplace_back([&] {
        for (std::size_t i = nextPos.fetch_add(1); i < distinct.size(); i = nextPos.fetch_add(1)) {
          auto title = ingest::ProbeFeed(ctx, &client, distinct[i]);
          if (title) {
            results[i].title = std::move(*title);
          } else {
            results[i].err = title.error();
          }
        }
      });
    }
  }  // joined here
  for (std::size_t i = 0; i < distinct.size(); ++i) out[distinct[i]] = std::move(results[i]);
  return out;
}

sourcePlan planSourcesToAdd(const std::vector<config::Source>& sources, int64_t next,
                            const std::vector<std::string>& urls, std::string_view folder,
                            const sourceResolver& resolve, int64_t maxID) {
  sourcePlan plan;
  const std::string normalized = config::NormalizeFolder(folder);
  std::unordered_set<std::string> known;
  std::unordered_set<int64_t> used;
  for (const config::Source& s : sources) {
    known.insert(sourceURLKey(s.URL));
    if (s.ID > 0) used.insert(s.ID);
  }
  if (next < 1) next = config::NextSourceID(sources);

  for (const std::string& u : urls) {
    if (!known.insert(sourceURLKey(u)).second) {
      ++plan.duplicates;
      continue;
    }
    std::string name;
    if (resolve) {
      auto [title, err] = resolve(u);
      if (err) {
        plan.failures.push_back({u, "", *err});
        continue;
      }
      name = std::move(title);
    }
    if (name.empty()) name = sourceNameFromURL(u);

    // A free ID from `next` on, 999,999,999 followed by 1; among the used
    // IDs plus two candidates one is free unless every ID is taken.
    int64_t id = (next >= 1 && next <= maxID) ? next : 1;
    bool found = false;
    for (std::size_t tries = 0; tries < used.size() + 2; ++tries) {
      if (!used.contains(id)) {
        found = true;
        break;
      }
      id = id >= maxID ? 1 : id + 1;
    }
    if (!found) {
      plan.failures.push_back({u, "", Error(gui::tr("nema slobodnih ID-jeva izvora").toStdString())});
      break;
    }
    used.insert(id);
    next = id + 1;
    if (name.empty()) name = "feed-" + std::to_string(id);

    config::Source s;
    s.ID = id;
    s.Name = std::move(name);
    s.URL = u;
    s.Type = "auto";
    s.Folder = normalized;
    s.Enabled = true;
    plan.sources.push_back(std::move(s));
  }
  return plan;
}

}  // namespace tarvo::gui
