/*
 * Seeds a data folder for a desktop window, opens that window with fixed settings and saves the
 * screen as a picture. Seeding takes its items, its source list and its fetch errors from one
 * table, so the three agree on ids and names. Nothing here runs QApplication::exec(): after
 * seeding, progress comes from a polling loop that drives Qt events until a condition holds, and
 * the waits for reloads, workers and plain delays are built on it. Opening the window stores
 * settings, language and theme first, then builds the content and returns once the reload and
 * workers are done or their time limits have passed.
 */
#include "shot.hpp"

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/window/desktop_window.hpp"
#include "rules/rules.hpp"

namespace tarvo::bench::shot {

namespace {

constexpr const char* kGroups = R"(groups:
    - key: politika
      label: Politika
      rules:
          - include: [vlada, skupština]
      subfilters:
          - key: beograd
            label: Beograd
            rules:
                - include: [Beograd]
          - key: novi-sad
            label: Novi Sad
            rules:
                - include: [Novi Sad]
    - key: sport
      label: Sport
      rules:
          - include: [utakmica, turnir]
      subfilters:
          - key: fudbal
            label: Fudbal
            rules:
                - include: [fudbal]
          - key: tenis
            label: Tenis
            rules:
                - include: [tenis]
    - key: tehnologija
      label: Tehnologija & nauka
      rules:
          - include: [program]
)";

}  // namespace

const seedSource kSeedSources[7] = {
    {1, "Politika", "Vesti", 12, false, ""},
    {2, "N1 Info", "Vesti/Domaće", 345, false, ""},
    {3, "Radio Beograd", "Vesti/Domaće", 1234, false, ""},
    {4, "Sportski žurnal", "Sport", 7, false, ""},
    {5, "Тениски портал", "Sport", 0, true, "dial tcp: timeout"},
    {6, "Tehnologija danas", "", 58, false, "HTTP 503"},
    {7, "Nauka <b>&</b> društvo", "", 3, false, ""},
};

void seedStore(const fs::path& dir, const std::function<std::string(int64_t)>& sourceURL) {
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "rules");
  auto db = database::OpenContext(Context::Background(), (dir / "data" / "morvask.db").string());
  if (!db) die(db.error(), "open");
  const fs::path groupsPath = dir / "rules" / "groups.yaml";
  {
    // The inner block closes the file before the rules are loaded from the same path; until then
    // the text could still sit in the stdio buffer.
    FILE* f = std::fopen(groupsPath.c_str(), "w");
    if (f == nullptr) die(Error("write groups.yaml"), "rules");
    std::fputs(kGroups, f);
    std::fclose(f);
  }
  auto loaded = rules::Load(groupsPath.string());
  if (!loaded) die(loaded.error(), "rules");
  std::vector<database::FeedItemWithGroups> items;
  const char* titles[] = {"Vlada usvojila budžet u Beogradu", "Utakmica: fudbal u Novom Sadu",
                          "Влада и скупштина о закону", "Nova verzija programa", "Turnir u tenisu"};
  for (const seedSource& s : kSeedSources) {
    for (int i = 0; i < std::max(2, s.unread); ++i) {
      database::FeedItemWithGroups it;
      it.Item.FeedID = s.id;
      it.Item.FeedTitle = s.name;
      it.Item.GUID = fmt::format("seed-{}-{}", s.id, i);
      // Ids shift the starting title, so neighbouring sources don't open alike: source 1 starts
      // with titles[1], giving "Utakmica: fudbal u Novom Sadu (1)", and source 5 with titles[0].
      it.Item.Title = fmt::format("{} ({})", titles[(s.id + i) % 5], i + 1);
      it.Item.Link = fmt::format("https://example.rs/{}/{}", s.id, i);
      // The remainders keep each part valid for any i: days 15 down to 2, hours 8 to 19, minutes 0
      // to 59. For i = 13 this gives 2026-12-02T09:13:00Z; the times repeat after 420 items.
      it.Item.PublishedAt = fmt::format("2026-12-{:02d}T{:02d}:{:02d}:00Z", 15 - i % 14, 8 + i % 12, i % 60);
      it.Item.FetchedAt = "2026-12-15T09:00:00Z";
      // Only the title is filled in, so group keys depend on the title words alone.
      for (const rules::Match& m : loaded->Evaluate(rules::Item{it.Item.Title, "", ""})) it.GroupKeys.push_back(m.Key);
      items.push_back(std::move(it));
    }
  }
  if (auto r = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, items, &*loaded); !r) {
    die(r.error(), "insert");
  }
  config::Document doc;
  for (const seedSource& s : kSeedSources) {
    config::Source src;
    src.ID = s.id;
    src.Name = s.name;
    src.URL = sourceURL ? sourceURL(s.id) : fmt::format("https://source{}.example.rs/rss", s.id);
    src.Type = "rss";
    src.Folder = s.folder;
    if (s.disabled) src.Enabled = false;
    doc.Sources.push_back(src);
    // An empty error string means that no fetch is recorded for the source.
    if (*s.error != 0) (void)database::RecordFetch(Context::Background(), *db, s.id, s.name, src.URL, s.error);
  }
  doc.Folders = {"Arhiva"};
  // Items beyond the unread counts are read (each source keeps at least two items).
  database::SearchQuery all;
  all.Limit = -1;
  if (auto stored = database::Search(Context::Background(), *db, all)) {
    std::map<int64_t, int> seen;
    for (const auto& it : *stored) {
      for (const seedSource& s : kSeedSources) {
        // The id test comes first, so the count rises only for the item's own source. The old
        // count is compared: source 5, with 0 unread, has both its items marked read (0 >= 0, 1 >=
        // 0), while source 1 keeps all 12 unread (the last test is 11 >= 12).
        if (s.id == it.FeedID && seen[s.id]++ >= s.unread) (void)database::SetItemRead(Context::Background(), *db, it.ID, true);
      }
    }
  }
  if (auto st = doc.Save((dir / "sources.yaml").string()); !st) die(st.error(), "sources");
  if (auto c = db->Close(); !c) die(c.error(), "close");
  fmt::print("seeded {} items, {} sources in {}\n", items.size(), std::size(kSeedSources), dir.string());
}

fs::path privateRuntime(std::string_view name) { return desktopBenchRoot("", fmt::format("tarvo-{}-shot", name)); }

// Reaching the limit looks the same to the caller as success, so a caller that must know has to
// check its condition again. A condition that already holds returns without handling any event.
void spin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents outside exec() leaves deleteLater undone: a rebuilt
    // window would keep its old content on screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void pause(std::chrono::milliseconds d) {
  // The limit is 10 ms longer than the pause so that the condition normally ends the loop, for
  // example at 50 ms with a limit of 60.
  const auto until = Clock::now() + d;
  spin([until] { return Clock::now() > until; }, d + std::chrono::milliseconds(10));
}

void waitReload(gui::desktop& d, const std::function<void()>& start) {
  // The flag is shared because the callback may still fire after the wait has timed out and this
  // function has returned. It is registered before the start so that a reload finishing at once is
  // not missed.
  auto done = std::make_shared<bool>(false);
  d.addReloadDone([done] { *done = true; });
  start();
  spin([done] { return *done; });
}

void settle(gui::desktop& d) {
  spin([&d] { return d.runningWorkers() == 0; });
  pause(std::chrono::milliseconds(50));
}

gui::appSettings shotSettings(const std::string& lang) {
  gui::appSettings s = gui::settingsFromConfig(appconfig::Config{}.Settings);
  // Normalising comes before the fixed values below, so these are used exactly as written.
  gui::normalizeSettings(s);
  s.feedDensity = "medium";
  s.colorTheme = "tarvo";
  s.dark = true;
  s.fontScale = 1;
  s.language = lang;
  return s;
}

std::unique_ptr<gui::mainWindow> openWindow(gui::desktopWindow& w, QApplication& app, const gui::appSettings& s) {
  gui::desktop& d = w.d;
  w.app = &app;
  d.settings = s;
  d.config.Settings = gui::configSettings(d.settings);
  d.imageClient = d.newImageClient();
  d.makeShutdownContext();
  gui::setLanguage(s.language);
  w.applyTheme();
  auto window = std::make_unique<gui::mainWindow>();
  window->setWindowTitle(QStringLiteral("tarvo"));
  window->resize(1220, 840);
  // The desktop window gets a plain pointer while ownership goes to the caller, who must keep the
  // returned window alive as long as it is in use.
  w.window = window.get();
  window->show();
  waitReload(d, [&] { w.build(); });
  settle(d);
  return window;
}

void saveScreen(const std::string& out) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) die(Error("no screen"), "shot");
  QPixmap shot = screen->grabWindow(0);
  if (!shot.save(QString::fromStdString(out), "PNG")) die(Error("save " + out), "shot");
  fmt::print("screen saved to {}\n", out);
}

}  // namespace tarvo::bench::shot
