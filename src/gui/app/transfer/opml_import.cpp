#include "gui/app/transfer/opml_import.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "base/fileio.hpp"
#include "feedurl/feedurl.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

// The duplicate-detection key of a feed URL.
std::string urlKey(std::string_view url) { return feedurl::Key(url); }

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

std::string rebased(std::string_view target, std::string_view path) {
  if (target.empty()) return config::NormalizeFolder(path);
  if (path.empty()) return std::string(target);
  return config::NormalizeFolder(std::string(target) + "/" + std::string(path));
}

}  // namespace

Result<opmlExport> buildOPMLExport(const config::Document& doc) {
  auto bytes = config::ExportOPML(doc.Sources, doc.Folders);
  if (!bytes) return Fail(bytes.error());
  return opmlExport{std::move(*bytes), static_cast<int64_t>(doc.Sources.size())};
}

QString opmlExportedText(int64_t sources) { return trf("OPML izvezen (%d izvora)", sources); }

opmlFileOutcome parseOPMLBytes(std::string_view bytes) {
  opmlFileOutcome out;
  if (bytes.size() > kMaxOPMLFileBytes) {
    out.kind = opmlFileOutcome::Kind::TooLarge;
    out.err = Error(tr("OPML fajl je prevelik").toStdString());
    return out;
  }
  auto parsed = config::ParseOPMLDocument(bytes);
  if (!parsed) {
    out.kind = opmlFileOutcome::Kind::ParseError;
    out.err = parsed.error();
    return out;
  }
  out.doc = std::move(*parsed);
  out.kind = out.doc.Sources.empty() && out.doc.Folders.empty() ? opmlFileOutcome::Kind::Empty
                                                                  : opmlFileOutcome::Kind::Document;
  return out;
}

opmlFileOutcome readOPMLFile(const std::string& path) {
  // ReadFile opens without waiting, refuses anything but a regular file and
  // reads one byte over the limit at most.
  auto bytes = ReadFile(path, kMaxOPMLFileBytes);
  if (!bytes) {
    opmlFileOutcome out;
    out.kind = opmlFileOutcome::Kind::ReadError;
    out.err = bytes.error();
    return out;
  }
  return parseOPMLBytes(*bytes);
}

void rebaseOPML(config::ParsedOPML& doc, std::string_view target) {
  const std::string t = config::NormalizeFolder(target);
  for (config::Source& s : doc.Sources) s.Folder = rebased(t, s.Folder);
  for (std::string& f : doc.Folders) f = rebased(t, f);
}

importCandidates chooseImportCandidates(const std::vector<config::Source>& existing,
                                        const std::vector<config::Source>& rebasedSources) {
  std::set<std::string> known;
  for (const config::Source& s : existing) known.insert(urlKey(s.URL));
  importCandidates out;
  for (const config::Source& s : rebasedSources) {
    std::string key = urlKey(s.URL);
    if (key.empty() || !known.insert(std::move(key)).second) {
      ++out.skipped;
      continue;
    }
    out.candidates.push_back(s);
  }
  return out;
}

bool forwardProgress::show(int64_t count) {
  int64_t cur = shown_.load();
  while (count > cur) {
    if (shown_.compare_exchange_weak(cur, count)) return true;
  }
  return false;
}

std::vector<feedProbe> probeCandidates(const std::vector<config::Source>& candidates, const probeFunc& probe,
                                       const std::function<void(int64_t, const std::string&)>& onProbed,
                                       int threads) {
  std::vector<feedProbe> probes(candidates.size());
  const int64_t n = static_cast<int64_t>(candidates.size());
  const int64_t pool = std::min<int64_t>(n, std::max(threads, 1));
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> finished{0};
  auto work = [&] {
    for (;;) {
      const int64_t i = next.fetch_add(1);
      if (i >= n) return;
      const std::string& url = candidates[static_cast<std::size_t>(i)].URL;
      auto title = probe(url);
      feedProbe& slot = probes[static_cast<std::size_t>(i)];
      if (title) {
        slot.title = std::move(*title);
      } else {
        slot.err = title.error();
      }
      const int64_t done = finished.fetch_add(1) + 1;
      if (onProbed) onProbed(done, url);
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(pool));
    for (int64_t t = 0; t < pool; ++t) workers.emplace_back(work);
  }  // joined here
  return probes;
}

int64_t freeSourceID(int64_t next, const std::vector<int64_t>& usedSorted) {
  if (static_cast<int64_t>(usedSorted.size()) >= config::kMaxSourceID) return 0;
  int64_t id = (next < 1 || next > config::kMaxSourceID) ? 1 : next;
  // A free ID lies within usedSorted.size() + 1 steps.
  while (std::binary_search(usedSorted.begin(), usedSorted.end(), id)) {
    id = id == config::kMaxSourceID ? 1 : id + 1;
  }
  return id;
}

opmlMerge mergeOPMLImport(config::Document& doc, const std::vector<config::Source>& candidates,
                          const std::vector<feedProbe>& probes, const std::vector<std::string>& rebasedFolders,
                          const std::function<std::string(std::string_view)>& nameFromURL) {
  opmlMerge out;
  std::set<std::string> known;
  std::vector<int64_t> used;
  for (const config::Source& s : doc.Sources) {
    known.insert(urlKey(s.URL));
    if (s.ID > 0) used.push_back(s.ID);
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  int64_t next = doc.NextSourceID();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const config::Source& c = candidates[i];
    const feedProbe& probe = probes[i];
    if (probe.err) {
      out.failures.push_back({c.URL, c.Name, *probe.err});
      continue;
    }
    std::string key = urlKey(c.URL);
    if (key.empty() || known.contains(key)) {
      ++out.skipped;
      continue;
    }
    known.insert(std::move(key));
    std::string name = c.Name;
    if (name.empty()) name = probe.title;
    if (name.empty() && nameFromURL) name = nameFromURL(c.URL);
    const int64_t id = freeSourceID(next, used);
    if (id == 0) {
      out.failures.push_back({c.URL, name, Error(tr("nema slobodnih ID-jeva izvora").toStdString())});
      break;
    }
    used.insert(std::lower_bound(used.begin(), used.end(), id), id);
    next = id + 1;
    if (name.empty()) name = "feed-" + std::to_string(id);
    config::Source s;
    s.ID = id;
    s.Name = std::move(name);
    s.URL = c.URL;
    s.Type = trimmed(c.Type).empty() ? "auto" : c.Type;
    s.Folder = c.Folder;
    s.Enabled = c.Enabled.value_or(true);
    out.added.push_back(std::move(s));
  }
  doc.Sources.insert(doc.Sources.end(), out.added.begin(), out.added.end());
  doc.Folders.insert(doc.Folders.end(), rebasedFolders.begin(), rebasedFolders.end());
  return out;
}

opmlImportOutcome runOPMLImport(const Context& ctx, const opmlImportCalls& calls, const config::ParsedOPML& rebased,
                                int threads) {
  opmlImportOutcome out;
  auto doc = calls.loadDocument();
  if (!doc) {
    out.end = opmlImportOutcome::End::SourceError;
    out.err = doc.error();
    return out;
  }
  if (calls.reconcile) calls.reconcile(ctx, *doc);
  if (ctx.Done()) return out;

  importCandidates chosen = chooseImportCandidates(doc->Sources, rebased.Sources);
  const int64_t n = static_cast<int64_t>(chosen.candidates.size());
  if (n > 0) {
    calls.toUI([p = calls.progress, n] { p(0, n, tr("Proveravam izvore..."), QString()); });
  } else {
    calls.toUI([p = calls.progress] { p(1, 1, tr("Nema novih izvora"), QString()); });
  }

  auto shown = std::make_shared<forwardProgress>();
  auto probes = probeCandidates(
      chosen.candidates, [&](const std::string& url) { return calls.probe(ctx, url); },
      [&](int64_t done, const std::string& url) {
        calls.toUI([p = calls.progress, shown, done, n, url] {
          if (shown->show(done)) p(done, n, tr("Proveravam izvore..."), QString::fromStdString(url));
        });
      },
      threads);
  shown->close(n);
  if (ctx.Done()) return out;

  if (n >= 1) calls.toUI([p = calls.progress, n] { p(n, n, tr("Čuvam izvore..."), QString()); });

  opmlMerge merged;
  auto st = calls.updateDocument([&](config::Document& fresh) -> Status {
    merged = mergeOPMLImport(fresh, chosen.candidates, probes, rebased.Folders, calls.nameFromURL);
    return {};
  });
  if (!st) {
    out.end = opmlImportOutcome::End::SaveError;
    out.err = st.error();
    return out;
  }
  out.end = opmlImportOutcome::End::Done;
  // Feeds the file itself listed twice are skipped as well.
  out.skipped = chosen.skipped + merged.skipped + rebased.Repeated;
  out.merge = std::move(merged);
  return out;
}

opmlImportReport opmlImportResult(const opmlImportOutcome& outcome, bool foldersListed) {
  opmlImportReport r;
  const auto added = static_cast<int64_t>(outcome.merge.added.size());
  const auto failed = static_cast<int64_t>(outcome.merge.failures.size());
  if (added > 0) {
    QString text = trf("Uvezeno izvora: %d.", added);
    if (outcome.skipped > 0) text += trf(" Preskočeno: %d.", outcome.skipped);
    if (failed > 0) text += trf(" Odbijeno: %d.", failed);
    r.status = text;
    r.reload = true;
    r.failureList = failed > 0;
    r.title = tr("OPML uvezen");
    r.message = text + tr(" Kliknite Osveži feedove da preuzmete vesti.");
    r.favicons = true;
    return r;
  }
  r.reload = foldersListed;
  if (failed > 0) {
    r.status = trf("Odbijeni izvori: %d.", failed);
    r.failureList = true;
    r.title = tr("Uvoz OPML");
    r.message = r.status;
    return r;
  }
  r.status = tr("Nema novih izvora");
  r.title = QStringLiteral("OPML");
  r.message = trf("Svi izvori su već u listi (preskočeno %d).", outcome.skipped);
  return r;
}

QString opmlFailureText(std::string_view url, std::string_view name, const QString& errorText) {
  QString out;
  if (!name.empty()) out += QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + u'\n';
  out += QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())) + u'\n' + errorText;
  return out;
}

}  // namespace tarvo::gui
