// The real window (under an X server) on texts of 200,000 characters
// without a space, for the UI-stall probe outside (window_stalls.py): a
// source of that name, an item of that body and one of that link. In turn,
// each a phase written to the phases file (name, start and end in
// CLOCK_MONOTONIC ms): the source editor opened on it and resized, the
// deletion's question, the error box of its link, and its preview with the
// window resized. The screen is saved after each phase, outside it.
//
//   long_text_window --lang=en|sr --out=DIR [--length=N]
//   DIR/phases, DIR/<phase>-<lang>.png
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <chrono>
#include <fstream>
#include <string>

#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/settings/toolkit_texts.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_pane.hpp"
#include "rules/rules.hpp"
#include "shot.hpp"

namespace {

using namespace tarvo;
using namespace tarvo::bench::shot;
using std::chrono::milliseconds;

double monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The visible dialogs and boxes, newest last.
QList<QPointer<QDialog>> openDialogs() {
  QList<QPointer<QDialog>> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) out << d;
  }
  return out;
}

void rejectAll() {
  for (const QPointer<QDialog>& d : openDialogs()) {
    if (d) d->reject();
  }
  pause(milliseconds(200));
}

// Resizes the dialog or window through a few widths, the events handled
// after each as the user's drag would have them.
void drag(QWidget* w) {
  if (w == nullptr) return;
  const QSize start = w->size();
  for (int k = 1; k <= 6; ++k) {
    w->resize(start.width() - 23 * k, start.height());
    pause(milliseconds(120));
  }
  w->resize(start);
}

database::FeedItem longItem(const std::string& guid, const std::string& title) {
  database::FeedItem item;
  item.FeedID = 1;
  item.GUID = guid;
  item.Title = title;
  item.PublishedAt = "2026-12-18T06:00:00Z";
  item.FetchedAt = item.PublishedAt;
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lang = "en";
  fs::path out = "long-text-window";
  std::size_t length = 200000;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a.rfind("--lang=", 0) == 0) lang = a.substr(7);
    if (a.rfind("--out=", 0) == 0) out = a.substr(6);
    if (a.rfind("--length=", 0) == 0) length = std::stoul(a.substr(9));
  }
  const fs::path root = privateRuntime("long-text");
  QApplication app(argc, argv);
  gui::installToolkitTexts();
  const fs::path store = root / "store";
  seedStore(store);
  fs::create_directories(out);
  std::string letters(length, 'a');
  for (std::size_t k = 0; k < length; ++k) letters[k] = static_cast<char>('a' + k % 26);

  // The first source takes the long name, in the file the window reads.
  const fs::path sourcesPath = store / "sources.yaml";
  {
    auto loaded = config::LoadDocumentWithRepair(sourcesPath.string());
    if (!loaded) die(loaded.error(), "sources");
    config::Document doc = loaded->Doc;
    doc.Sources[0].Name = letters;
    if (auto st = doc.Save(sourcesPath.string()); !st) die(st.error(), "save sources");
  }
  auto db = database::OpenContext(Context::Background(), (store / "data" / "morvask.db").string());
  if (!db) die(db.error(), "open");
  {
    database::FeedItem body = longItem("long-body", "Vest bez razmaka");
    body.Content = letters;
    database::FeedItem link = longItem("long-link", "Vest s dugim linkom");
    link.Content = "Kratak sadržaj.";
    link.Link = "https://vesti.example.rs/" + letters;
    auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, {{body, {}}, {link, {}}}, nullptr);
    if (!n) die(n.error(), "insert");
  }
  auto rules = rules::Load((store / "rules" / "groups.yaml").string());
  if (!rules) die(rules.error(), "rules");

  std::ofstream phases(out / "phases");
  {
    gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", sourcesPath.string(), root.string()},
                   appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*rules)));
    const gui::desktopRooms rooms = gui::attachRooms(d);
    gui::desktopWindow& win = rooms.window;
    auto window = openWindow(win, app, shotSettings(lang));
    settle(d);
    pause(milliseconds(1500));  // the probe finds the window
    auto phase = [&](const std::string& name, const std::function<void()>& act) {
      const double began = monotonicMs();
      act();
      phases << fmt::format("{} {:.3f} {:.3f}\n", name, began, monotonicMs());
      phases.flush();
      pause(milliseconds(50));  // the pings sent in the phase answered before the grab holds the server
      saveScreen((out / (name + "-" + lang + ".png")).string());
    };
    auto doc = d.loadSourceDocument();
    if (!doc) die(doc.error(), "sources");
    phase("idle", [] { pause(milliseconds(1000)); });
    phase("source-editor", [&] {
      rooms.dialogs.showSourceEditor(*doc, 0, nullptr);
      pause(milliseconds(400));
      drag(openDialogs().value(0));
      pause(milliseconds(300));
    });
    rejectAll();
    phase("delete-confirmation", [&] {
      rooms.dialogs.confirmDeleteSource(doc->Sources[0], nullptr, nullptr);
      pause(milliseconds(400));
      drag(openDialogs().value(0));
      pause(milliseconds(300));
    });
    rejectAll();
    database::SearchQuery q;
    q.Limit = -1;
    auto items = database::Search(Context::Background(), *db, q);
    if (!items) die(items.error(), "search");
    for (const database::FeedItem& it : *items) {
      if (it.GUID == "long-link") {
        phase("error-box", [&] {
          win.news.openItemLink(it);  // no browser here: the error box names the link
          pause(milliseconds(400));
          drag(openDialogs().value(0));
          pause(milliseconds(300));
        });
        rejectAll();
      }
    }
    for (const database::FeedItem& it : *items) {
      if (it.GUID == "long-body") {
        phase("preview", [&] {
          win.news.state.selectedItemID = it.ID;
          win.news.loadPreview(it.ID);
          settle(d);
          pause(milliseconds(400));
          drag(window.get());
          pause(milliseconds(300));
        });
      }
    }
    d.shutdown();
    d.joinThreads();
  }
  fs::remove_all(root);
  return 0;
}
