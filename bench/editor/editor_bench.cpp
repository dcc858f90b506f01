// The filter editor and the locked update of "sources.yaml", over a window
// listing a small generated store (offscreen, in this process), printing
// the median (and p95) of each figure:
//   - opening the editor for a filter of 20 rule cards and 10 subfilters
//     (2 rule cards each): UI-thread time from showEditGroup until the
//     dialog is shown and its first paint has run, split into the call
//     itself and the layout and paint after it;
//   - Save of that filter (its description changed) with 100 filters in
//     the filters folder: UI-thread time of the click on Save, that is the
//     whole synchronous handler (hide, cards read, rules copied, the file
//     written, the rules installed, the sidebar and the reloads started),
//     not the recomputation and reload that run on workers afterwards; with
//     the rule-set copy and the filter-file write timed alone beside it;
//   - desktop::updateSourceDocument of a 2,000-source "sources.yaml" with
//     one source renamed, called on a std::thread as a worker does; with
//     the read and the save timed alone beside it.
//
//   editor_bench [--runs=R] [--dir=PATH]
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "appconfig/config.hpp"
#include "bench_support.hpp"
#include "config/sources.hpp"
#include "filterstore/store.hpp"
#include "generator.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/filters/filter_edit.hpp"
#include "gui/dialogs/filters/filter_editor.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "gui/app/record_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using bench::Clock;
using bench::cpuMs;
using bench::die;
using bench::median;
using bench::ms;
using bench::percentile;

// Runs the event loop until `done` or 30 s; the loop sleeps between
// events, woken at least every 2 ms.
bool spin(const std::function<bool()>& done) {
  QTimer waker;
  waker.start(2);
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void settle(gui::desktop& d) {
  spin([&] { return d.runningWorkers() == 0 && !d.navigation.navCountRunning; });
  QCoreApplication::processEvents();
}

rules::Rule rule(std::vector<std::string> include, std::vector<std::string> exclude = {}) {
  rules::Rule r;
  r.Include = std::move(include);
  r.Exclude = std::move(exclude);
  return r;
}

// The large filter: 20 rules of four terms (every third with two excluded
// terms), and 10 subfilters of 2 rules each.
rules::Group bigGroup() {
  rules::Group g;
  g.Key = "veliki";
  g.Label = "Veliki filter";
  g.Description = "dvadeset pravila i deset podfiltera";
  for (int i = 0; i < 20; ++i) {
    g.Rules.push_back(rule({fmt::format("pojam{}a", i), fmt::format("pojam{}b", i), fmt::format("појам{}в", i),
                            fmt::format("izraz {} sa razmakom", i)},
                           i % 3 == 0 ? std::vector<std::string>{fmt::format("odbij{}", i), "rijaliti"}
                                      : std::vector<std::string>{}));
    if (i % 4 == 1) g.Rules.back().Fields = {"title"};
  }
  for (int s = 0; s < 10; ++s) {
    rules::Subfilter sub;
    sub.Key = fmt::format("pod{}", s);
    sub.Label = fmt::format("Podfilter {}", s);
    sub.Description = "kratak opis";
    sub.Rules = {rule({fmt::format("uži{}", s), "tema"}), rule({fmt::format("drugi{}", s)}, {"ne"})};
    g.Subfilters.push_back(std::move(sub));
  }
  return g;
}

// The filters folder: the large filter and 99 small ones of 1 to 3 rules.
std::shared_ptr<const rules::Rules> writeFilters(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (auto st = filterstore::Save(dir.string(), bigGroup()); !st) die(st.error(), "save filter");
  for (int i = 0; i < 99; ++i) {
    rules::Group g;
    g.Key = fmt::format("filter-{}", i);
    g.Label = fmt::format("Filter {}", i);
    for (int r = 0; r <= i % 3; ++r) g.Rules.push_back(rule({fmt::format("reč{}x{}", i, r), fmt::format("drugo{}", r)}));
    if (i % 10 == 0) {
      rules::Subfilter sub;
      sub.Key = "uze";
      sub.Label = "Uže";
      sub.Rules = {rule({"uže"})};
      g.Subfilters = {sub};
    }
    if (auto st = filterstore::Save(dir.string(), g); !st) die(st.error(), "save filter");
  }
  auto loaded = filterstore::Load(dir.string());
  if (!loaded) die(loaded.error(), "load filters");
  if (loaded->Groups.size() != 100) die(Error(fmt::format("{} filters loaded", loaded->Groups.size())), "load filters");
  return std::make_shared<const rules::Rules>(std::move(*loaded));
}

// 2,000 sources in 20 folders; the generated store's feeds are the first.
config::Document sourceDocument(const bench::StoreShape& shape) {
  bench::ItemGenerator names(shape);
  config::Document doc;
  for (int id = 1; id <= 2000; ++id) {
    const std::string folder = id % 3 == 0 ? "" : fmt::format("Fascikla {}/Pod {}", id % 20, id % 2);
    doc.Sources.push_back({.ID = id,
                           .Name = id <= shape.feeds ? names.feedTitle(id) : fmt::format("Izvor broj {}", id),
                           .URL = fmt::format("https://feed{}.example.rs/rss", id),
                           .Type = id % 5 == 0 ? "atom" : "rss",
                           .Folder = folder,
                           .Enabled = id % 50 == 0 ? std::optional<bool>(false) : std::nullopt});
  }
  return doc;
}

QDialog* openEditor() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dlg = qobject_cast<QDialog*>(w); dlg && dlg->isVisible() && dlg->objectName() == "filterEditor") return dlg;
  }
  return nullptr;
}

// Notes the first paint that reaches the open editor or any of its children.
class paintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->window()->objectName() == "filterEditor") painted = true;
    }
    return false;
  }
};

void closeEditor(QDialog* dialog) {
  dialog->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

QPushButton* saveButton(QDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  if (box == nullptr) return nullptr;
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  std::string dirArg;
  if (!bench::parseFlags(argc, argv, {bench::intFlag("--runs=", runs), bench::textFlag("--dir=", dirArg)})) return 2;
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path root = bench::desktopBenchRoot(dirArg, "tarvo-editor-bench");

  bench::StoreShape shape;
  shape.items = 2000;
  shape.feeds = 40;
  const fs::path dbPath = root / "store-editor.db";
  bench::ensureStore(dbPath, shape, "store");
  auto db = database::OpenContext(Context::Background(), dbPath.string());
  if (!db) die(db.error(), "open");

  const fs::path filtersDir = root / "filters";
  const auto ruleSet = writeFilters(filtersDir);
  const config::Document doc = sourceDocument(shape);
  const fs::path sourcesPath = root / "sources.yaml";
  if (auto st = doc.Save(sourcesPath.string()); !st) die(st.error(), "sources");

  QApplication app(argc, argv);
  gui::desktop d(&*db,
                 gui::desktopFiles{(root / "config.yaml").string(), filtersDir.string(), sourcesPath.string(), root.string()},
                 appconfig::Config{}, ruleSet);
  const gui::desktopRooms rooms = attachRooms(d);
  gui::desktopWindow& w = rooms.window;
  d.settings.feedDensity = "medium";
  d.settings.colorTheme = "tarvo";
  d.settings.fontScale = 1;
  d.makeShutdownContext();
  w.applyTheme();
  gui::mainWindow window;
  window.resize(1220, 840);
  w.window = &window;
  window.show();
  {
    auto done = std::make_shared<bool>(false);
    d.addReloadDone([done] { *done = true; });
    w.build();
    spin([done] { return *done; });
  }
  settle(d);
  fmt::print("listed: {} items; {} filters in {}; {} sources\n", d.news.newsItems.size(), d.ruleSet->Groups.size(),
             filtersDir.string(), d.sourceTree.sources.size());

  // Opening the editor for the large filter, selected in the sidebar.
  writable(d).navigation.active = "veliki";
  paintWatch watch;
  app.installEventFilter(&watch);
  std::vector<double> openCall, openPaint, openTotal, openCPU;
  for (int r = -1; r < runs; ++r) {  // the first round warms up and is not counted
    watch.painted = false;
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    rooms.dialogs.showEditGroup();
    const auto t1 = Clock::now();
    spin([&] { return watch.painted; });  // the pass of the loop that painted has ended
    const auto t2 = Clock::now();
    const double c2 = cpuMs();
    QDialog* dialog = openEditor();
    if (dialog == nullptr) die(Error("no filter editor open"), "open");
    if (r >= 0) {
      openCall.push_back(ms(t1 - t0));
      openPaint.push_back(ms(t2 - t1));
      openTotal.push_back(ms(t2 - t0));
      openCPU.push_back(c2 - c0);
    }
    closeEditor(dialog);
  }
  app.removeEventFilter(&watch);
  int cards = 0;
  {
    rooms.dialogs.showEditGroup();
    QDialog* dialog = openEditor();
    cards = static_cast<int>(dialog->findChildren<gui::ruleEditor*>().size());
    closeEditor(dialog);
  }

  // Save of the large filter with a changed description.
  std::vector<double> save, saveCPU;
  for (int r = -1; r < runs; ++r) {
    rooms.dialogs.showEditGroup();
    QDialog* dialog = openEditor();
    if (dialog == nullptr) die(Error("no filter editor open"), "save");
    spin([] { return true; });
    auto edits = dialog->findChildren<QLineEdit*>();
    edits[2]->setText(QString::fromStdString(fmt::format("opis broj {}", r)));  // the filter's description
    QPushButton* button = saveButton(dialog);
    if (button == nullptr) die(Error("no Save button"), "save");
    const std::string before = d.ruleSet->Find("veliki")->Description;
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    button->click();
    const auto t1 = Clock::now();
    const double c1 = cpuMs();
    if (d.ruleSet->Find("veliki")->Description == before) die(Error("the filter was not saved"), "save");
    if (r >= 0) save.push_back(ms(t1 - t0));
    if (r >= 0) saveCPU.push_back(c1 - c0);
    settle(d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Its two largest steps alone: the rule-set copy and the filter-file write.
  std::vector<double> cloneOnly, fileOnly, fileCPU;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto clone = rules::Clone(d.ruleSet);
    cloneOnly.push_back(ms(Clock::now() - t0));
    rules::Group g = *clone->Find("veliki");
    g.Description = fmt::format("samo fajl {}", r);
    const double c0 = cpuMs();
    t0 = Clock::now();
    if (auto st = d.saveFilterFile(g); !st) die(st.error(), "save filter file");
    fileOnly.push_back(ms(Clock::now() - t0));
    fileCPU.push_back(cpuMs() - c0);
  }

  // The locked update of "sources.yaml", on a thread of its own.
  std::vector<double> update, updateCPU, readOnly, saveOnly;
  std::thread worker([&] {
    for (int r = -1; r < runs; ++r) {
      const double c0 = cpuMs();
      const auto t0 = Clock::now();
      auto updated = d.updateSourceDocument([r](config::Document& doc) {
        doc.Sources[7].Name = fmt::format("Preimenovan {}", r);
        return Status{};
      });
      const auto t1 = Clock::now();
      const double c1 = cpuMs();
      if (!updated) die(updated.error(), "update");
      if (r >= 0) update.push_back(ms(t1 - t0));
      if (r >= 0) updateCPU.push_back(c1 - c0);
    }
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      auto loaded = config::LoadDocumentWithRepair(sourcesPath.string());
      readOnly.push_back(ms(Clock::now() - t0));
      if (!loaded) die(loaded.error(), "read");
      t0 = Clock::now();
      if (auto st = loaded->Doc.Save(sourcesPath.string()); !st) die(st.error(), "save");
      saveOnly.push_back(ms(Clock::now() - t0));
    }
  });
  worker.join();

  fmt::print("\nfilter editor, {} runs, ms:\n", runs);
  fmt::print("  open (20 rule cards, 10 subfilters; {} rule editors)  median {:7.2f}  p95 {:7.2f}   (limit 100)\n", cards,
             median(openTotal), percentile(openTotal, .95));
  fmt::print("    of which the call {:7.2f}, layout and first paint {:7.2f}; UI-thread CPU {:7.2f} (medians)\n",
             median(openCall), median(openPaint), median(openCPU));
  fmt::print("  Save, 100 filters in the folder (UI-thread handler)  median {:7.2f}  p95 {:7.2f}   (limit 30)\n",
             median(save), percentile(save, .95));
  fmt::print("    UI-thread CPU {:7.2f}; alone: rule-set copy {:7.2f}, filter-file write {:7.2f} (CPU {:.2f}) (medians)\n",
             median(saveCPU), median(cloneOnly), median(fileOnly), median(fileCPU));
  fmt::print("  updateSourceDocument, 2,000 sources (std::thread)    median {:7.2f}  p95 {:7.2f}   (limit 50)\n",
             median(update), percentile(update, .95));
  fmt::print("    the thread's CPU {:7.2f}; alone: read with repair {:7.2f}, save {:7.2f} (medians); file {:.0f} KB\n",
             median(updateCPU), median(readOnly), median(saveOnly), static_cast<double>(fs::file_size(sourcesPath)) / 1024);
  d.shutdown();
  d.joinThreads();
  if (dirArg.empty()) fs::remove_all(root);
  return 0;
}
