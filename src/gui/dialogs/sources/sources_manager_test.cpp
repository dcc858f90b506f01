// The sources manager through its real widgets: rows, rebuilds, drags with
// synthesized mouse events, the delayed rebuild after a drag.
#include "gui/dialogs/sources/sources_manager.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/wrappers.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sources/site_icons.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

config::Source src(int64_t id, const std::string& name, const std::string& folder, bool enabled = true) {
  config::Source s;
  s.ID = id;
  s.Name = name;
  s.URL = "https://s" + std::to_string(id) + ".example/feed";
  s.Folder = folder;
  if (!enabled) s.Enabled = false;
  return s;
}

class Manager : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
  }
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }

  void writeSources(const config::Document& doc) { ASSERT_TRUE(doc.Save(sourcesPath())); }
  config::Document readSources() {
    auto doc = config::LoadDocumentWithRepair(sourcesPath());
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? doc->Doc : config::Document{};
  }

  // Opens the manager over the written document and waits for the first
  // feed-error reload, which may rebuild.
  sourcesManager* open() {
    dialogs().showSourcesManager();
    auto* m = qobject_cast<sourcesManager*>(window().sourcesManagerDialog.data());
    if (m == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m));
    settle();
    return m;
  }

  static std::vector<std::string> labels(const sourcesManager* m) {
    std::vector<std::string> out;
    for (const managerRow& r : m->model()->rows()) out.push_back(std::to_string(r.depth) + ":" + r.label.toStdString());
    return out;
  }
  static int rowOf(const sourcesManager* m, const QString& label) {
    const auto& rows = m->model()->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].label == label) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no row " << label.toStdString();
    return -1;
  }
  static QPoint centreOf(const sourcesManager* m, int row) {
    return m->list()->visualRect(m->model()->index(row, 0)).center();
  }

  static void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Press on one row, move in steps to `to` (viewport coordinates), then
  // either release there or leave the drag open.
  static void drag(const sourcesManager* m, QPoint from, QPoint to, bool release = true) {
    QWidget* vp = m->list()->viewport();
    mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) {
      mouse(vp, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    }
    if (release) mouse(vp, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  static void tap(const sourcesManager* m, int row) {
    QWidget* vp = m->list()->viewport();
    mouse(vp, QEvent::MouseButtonPress, centreOf(m, row), Qt::LeftButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, centreOf(m, row), Qt::LeftButton, Qt::NoButton);
  }
};

TEST_F(Manager, RowsInOrderWithTheirStyles) {
  config::Document doc;
  doc.Folders = {"A", "A/B", "Z"};
  doc.Sources = {src(1, "beta", "A"), src(2, "alpha", "", false), src(3, "gamma", "A/B"), src(4, "Delta & <b>x</b>", "A", false),
                 src(5, "epsilon", "Z")};
  writeSources(doc);
  desktop& d = makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->windowTitle(), "Manage sources");
  EXPECT_EQ(m->size(), QSize(760, 620));
  EXPECT_FALSE(m->isModal());
  EXPECT_GE(m->list()->minimumWidth(), 600);
  EXPECT_GE(m->list()->minimumHeight(), 380);
  EXPECT_TRUE(window().sources.state.sourcesManagerOpen);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder", "0:A/", "1:B/", "2:gamma", "1:beta",
                                                  "1:Delta & <b>x</b>", "0:Z/", "1:epsilon", "0:alpha"}));

  // Errors arrive through the feed-errors hook; a tap selects.
  writable(d).sourceTree.feedErrors = {{2, "timeout"}, {3, "HTTP 500"}, {4, "gone"}};
  ASSERT_TRUE(window().sources.state.feedErrorsDone);
  window().sources.state.feedErrorsDone();
  tap(m, rowOf(m, "Delta & <b>x</b>"));
  EXPECT_EQ(m->state()->selectedID, 4);
  const auto& rows = m->model()->rows();
  struct want {
    QString label;
    rowImportance importance;
    bool bold, disabledIcon, errorIcon, selected;
  };
  for (const want& w : std::vector<want>{{"alpha", rowImportance::Low, false, true, false, false},
                                         {"gamma", rowImportance::Danger, false, false, true, false},
                                         {"Delta & <b>x</b>", rowImportance::High, true, true, false, true},
                                         {"beta", rowImportance::Medium, false, false, false, false}}) {
    const managerRow& r = rows[static_cast<size_t>(rowOf(m, w.label))];
    EXPECT_EQ(r.style.importance, w.importance) << w.label.toStdString();
    EXPECT_EQ(r.style.bold, w.bold) << w.label.toStdString();
    EXPECT_EQ(r.style.disabledIcon, w.disabledIcon) << w.label.toStdString();
    EXPECT_EQ(r.style.errorIcon, w.errorIcon) << w.label.toStdString();
    EXPECT_EQ(r.selected, w.selected) << w.label.toStdString();
  }
  // Rows are drawn with their indent; the selected row on the selection colour.
  const QImage shot = m->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (const char* dir = std::getenv("TARVO_SHOT_DIR")) {
    m->grab().save(QString::fromUtf8(dir) + "/sources-manager-en.png");
    setLanguage("sr");
    m->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().sources.state.sourcesManagerOpen; }));
    writable(d).sourceTree.feedErrors = {{2, "timeout"}, {3, "HTTP 500"}, {4, "gone"}};
    sourcesManager* sr = open();
    ASSERT_NE(sr, nullptr);
    writable(d).sourceTree.feedErrors = {{2, "timeout"}, {3, "HTTP 500"}, {4, "gone"}};
    window().sources.state.feedErrorsDone();
    tap(sr, rowOf(sr, "beta"));
    sr->grab().save(QString::fromUtf8(dir) + "/sources-manager-sr.png");
  }
}

TEST_F(Manager, OpeningAgainKeepsTheWindowAndNothingSelectedRefusesEdit) {
  writeSources({});
  makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder"}));
  dialogs().showSourcesManager();
  EXPECT_EQ(window().sourcesManagerDialog.data(), m);
  for (const char* button : {"Edit", "Delete"}) {
    for (QPushButton* b : m->findChildren<QPushButton*>()) {
      if (b->text() == button) b->click();
    }
  }
  QCoreApplication::processEvents();
  auto shown = messages();
  std::sort(shown.begin(), shown.end());  // the order of top-level windows is not the order they opened
  EXPECT_EQ(shown, (std::vector<std::string>{"Delete source|Select a source from the list.",
                                             "Edit source|Select a source from the list."}));
  closeDialogs();
  EXPECT_FALSE(window().sources.state.sourcesManagerOpen);
  EXPECT_FALSE(window().sources.state.feedErrorsDone);
}

TEST_F(Manager, UnreadableFileOpensNoWindow) {
  testing::spit(sourcesPath(), "sources: [\n  - {id: 1, url: \"https://a.example/\"\n");
  makeDesktop();
  dialogs().showSourcesManager();
  EXPECT_FALSE(window().sourcesManagerDialog);
  EXPECT_FALSE(window().sources.state.sourcesManagerOpen);
  const auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].find("Source error: ") != std::string::npos) << shown[0];
}

TEST_F(Manager, DeleteButtonRemovesTheSelectedSource) {
  config::Document doc;
  doc.Sources = {src(1, "one", ""), src(2, "two", "")};
  writeSources(doc);
  desktop& d = makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  tap(m, rowOf(m, "two"));
  ASSERT_EQ(m->state()->selectedID, 2);
  for (QPushButton* b : m->findChildren<QPushButton*>()) {
    if (b->text() == "Delete") b->click();
  }
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete source \"two\" and all of its saved news?");
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(waitFor([&] { return m->model()->rows().size() == 2; }));
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder", "0:one"}));
  EXPECT_EQ(m->state()->selectedID, 0);
  ASSERT_EQ(readSources().Sources.size(), 1u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0);
}

TEST_F(Manager, RebuildKeepsTheVerticalOffset) {
  config::Document doc;
  for (int i = 1; i <= 120; ++i) doc.Sources.push_back(src(i, "source " + std::to_string(1000 + i), ""));
  writeSources(doc);
  makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  QScrollBar* bar = m->list()->verticalScrollBar();
  m->rebuild();
  EXPECT_EQ(bar->value(), 0);  // a list at the top stays there
  ASSERT_GT(bar->maximum(), 300);
  bar->setValue(300);
  m->rebuild();
  EXPECT_EQ(bar->value(), 300);
  tap(m, m->list()->indexAt(QPoint(20, 40)).row());  // a selection rebuilds too
  EXPECT_NE(m->state()->selectedID, 0);
  EXPECT_EQ(bar->value(), 300);
}

TEST_F(Manager, DragMovesSourcesAndFolders) {
  config::Document doc;
  doc.Folders = {"A", "A/B", "Z"};
  doc.Sources = {src(1, "one", ""), src(2, "two", "A/B"), src(3, "three", "Z")};
  writeSources(doc);
  makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);

  // A source onto a folder row: moved there and selected.
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "B/")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  EXPECT_EQ(readSources().Sources[0].Folder, "A/B");
  EXPECT_EQ(m->state()->selectedID, 1);
  EXPECT_FALSE(m->state()->dragging);
  EXPECT_EQ(labels(m)[3], "2:one");

  // Onto a source row: into that source's folder. Onto the root: no folder.
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "three")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  EXPECT_EQ(readSources().Sources[0].Folder, "Z");
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "No folder")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  EXPECT_EQ(readSources().Sources[0].Folder, "");

  // A folder onto its own subfolder, onto itself, or outside the list: nothing.
  const std::string before = testing::slurp(sourcesPath());
  drag(m, centreOf(m, rowOf(m, "A/")), centreOf(m, rowOf(m, "B/")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  drag(m, centreOf(m, rowOf(m, "A/")), centreOf(m, rowOf(m, "two")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  drag(m, centreOf(m, rowOf(m, "one")), QPoint(10, -60));  // over the toolbar
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  EXPECT_EQ(testing::slurp(sourcesPath()), before);
  EXPECT_TRUE(messages().empty());

  // A folder onto another: it moves with its subfolders and sources.
  drag(m, centreOf(m, rowOf(m, "A/")), centreOf(m, rowOf(m, "Z/")));
  ASSERT_TRUE(settle());  // the save and its reload run on a worker
  const config::Document after = readSources();
  EXPECT_EQ(after.Folders, (std::vector<std::string>{"Z", "Z/A", "Z/A/B"}));
  EXPECT_EQ(after.Sources[1].Folder, "Z/A/B");
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder", "0:Z/", "1:A/", "2:B/", "3:two", "1:three", "0:one"}));
}

TEST_F(Manager, DropSavesOnAWorkerAndTheWindowShowsTheMove) {
  config::Document doc;
  doc.Folders = {"A"};
  doc.Sources = {src(1, "one", ""), src(2, "two", "A")};
  doc.NextID = 3;
  writeSources(doc);
  desktop& d = makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(testing::reloadSourcesAndWait(d));
  testing::readThreads threads(d);

  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "A/")));
  ASSERT_TRUE(waitFor([&] { return m->state()->selectedID == 1; }));
  ASSERT_TRUE(settle());
  {
    std::lock_guard lock(threads.mu);
    ASSERT_FALSE(threads.ids.empty());
    for (std::thread::id id : threads.ids) EXPECT_NE(id, std::this_thread::get_id());
  }
  // The file holds the moved source, byte for byte as the document saves it.
  config::Document want = doc;
  want.Sources[0].Folder = "A";
  const std::string wantPath = sourcesPath() + ".want";
  ASSERT_TRUE(want.Save(wantPath));
  EXPECT_EQ(testing::slurp(sourcesPath()), testing::slurp(wantPath));
  // The manager and the sidebar show it.
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder", "0:A/", "1:one", "1:two"}));
  EXPECT_EQ(d.sourceTree.sourceNodes.at("folder:A").children, (std::vector<std::string>{"feed:1", "feed:2"}));
  EXPECT_TRUE(messages().empty());

  // A source that left the file meanwhile: the error, the file unchanged.
  config::Document gone = want;
  gone.Sources.erase(gone.Sources.begin());
  writeSources(gone);
  const std::string before = testing::slurp(sourcesPath());
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "No folder")));
  ASSERT_TRUE(waitFor([] { return !messages().empty(); }));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Error|Invalid source: source id 1 not found"}));
  EXPECT_EQ(testing::slurp(sourcesPath()), before);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"0:No folder", "0:A/", "1:one", "1:two"}));
}

TEST_F(Manager, DropRefusedWhileASourceChangeIsPending) {
  config::Document doc;
  doc.Folders = {"A"};
  doc.Sources = {src(1, "one", "")};
  writeSources(doc);
  desktop& d = makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  const std::string before = testing::slurp(sourcesPath());
  writable(d).sourceTree.sourceMutationPending = 1;
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "A/")));
  EXPECT_EQ(testing::slurp(sourcesPath()), before);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Source edit in progress|Wait for the source edit to finish."}));
  writable(d).sourceTree.sourceMutationPending = 0;
}

TEST_F(Manager, FeedErrorsDuringADragRebuildAfterIt) {
  config::Document doc;
  doc.Folders = {"A"};
  doc.Sources = {src(1, "one", ""), src(2, "two", "A")};
  writeSources(doc);
  desktop& d = makeDesktop();
  sourcesManager* m = open();
  ASSERT_NE(m, nullptr);
  auto styleOf = [](const sourcesManager* w, int64_t id) {
    for (const managerRow& r : w->model()->rows()) {
      if (r.sourceID == id) return r.style.importance;
    }
    return rowImportance::Medium;
  };

  // During the drag the hook only marks the rebuild; it runs after the end.
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "two")), false);
  EXPECT_TRUE(m->state()->dragging);
  writable(d).sourceTree.feedErrors = {{2, "HTTP 404"}};
  window().sources.state.feedErrorsDone();
  EXPECT_TRUE(m->state()->rebuildPending);
  EXPECT_EQ(styleOf(m, 2), rowImportance::Medium);
  mouse(m->list()->viewport(), QEvent::MouseButtonRelease, QPoint(-500, -500), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(m->state()->dragging);
  ASSERT_TRUE(waitFor([&] { return styleOf(m, 2) == rowImportance::Danger; }));
  EXPECT_FALSE(m->state()->rebuildPending);

  // Closed before the timer fired: nothing runs.
  drag(m, centreOf(m, rowOf(m, "one")), centreOf(m, rowOf(m, "two")), false);
  writable(d).sourceTree.feedErrors = {};
  window().sources.state.feedErrorsDone();
  const std::shared_ptr<managerState> state = m->state();
  mouse(m->list()->viewport(), QEvent::MouseButtonRelease, QPoint(-500, -500), Qt::LeftButton, Qt::NoButton);
  m->reject();
  EXPECT_TRUE(state->closed);
  EXPECT_FALSE(window().sources.state.sourcesManagerOpen);
  EXPECT_FALSE(window().sourcesManagerDialog);
  QTest::qWait(30);
  EXPECT_TRUE(state->rebuildPending);  // the step saw the closed window and did nothing

  // The other tests of the step, each changed after the drag ended.
  auto pendingAfter = [&](const std::function<void(managerState&)>& after) {
    auto st = std::make_shared<managerState>();
    st->rebuildPending = true;
    window().sources.state.sourcesManagerOpen = true;
    dialogs().managerDragEnded(st);
    after(*st);
    QTest::qWait(30);
    window().sources.state.sourcesManagerOpen = false;
    return st->rebuildPending;
  };
  EXPECT_FALSE(pendingAfter([](managerState&) {}));  // runs (no window to rebuild)
  EXPECT_TRUE(pendingAfter([&](managerState&) { window().sources.state.sourcesManagerOpen = false; }));
  EXPECT_TRUE(pendingAfter([](managerState& s) { s.dragging = true; }));  // a new drag began
  EXPECT_TRUE(pendingAfter([&](managerState&) { d.shutdown(); }));
}

TEST_F(Manager, SourceIconsFitTheirBox) {
  desktop& d = makeDesktop();
  auto icon = [](int w, int h) {
    auto i = std::make_shared<siteIcon>();
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    i->image = img;
    return siteIconRef(i);
  };
  writable(d).icons.faviconCache = {{1, icon(32, 8)}, {2, icon(8, 8)}, {3, icon(10, 40)}};
  struct want {
    int64_t id;
    qreal ratio;
    QSize pixels;
  };
  for (const want& w : std::vector<want>{{1, 1.0, {16, 4}},
                                         {1, 2.0, {32, 8}},
                                         {2, 1.0, {16, 16}},
                                         {3, 1.0, {4, 16}},
                                         {9, 1.0, {16, 16}},
                                         {9, 2.0, {32, 32}}}) {
    const QPixmap pm = sourceIcon(d, w.id, w.ratio);
    EXPECT_EQ(pm.size(), w.pixels) << w.id << " at " << w.ratio;
    EXPECT_EQ(pm.devicePixelRatio(), w.ratio) << w.id;
  }
  EXPECT_EQ(sourceIcon(d, 1).cacheKey(), sourceIcon(d, 1).cacheKey());  // made once per site
  // A source without an icon shows the theme's "document" icon.
  EXPECT_EQ(sourceIcon(d, 9).toImage(), iconPixmap(currentTheme()->Icon("document"), 16, 1.0).toImage());
}

// A refresh of the icons makes the visible news rows and the source list
// read them again; while a source is dragged the list waits for the drag.
TEST_F(Manager, IconRefreshReReadsTheViews) {
  desktop& d = makeDesktop();
  std::unique_ptr<newsCard> card(window().news.newNewsCard());
  card->itemID = 5;
  card->feedID = 1;
  window().news.ui.visibleCards[5] = card.get();
  int hooks = 0;
  window().sources.state.sourcesManagerOpen = true;
  window().sources.state.feedErrorsDone = [&] { ++hooks; };
  const uint64_t rowsBefore = window().sources.state.sourceRowVersion;
  d.faviconVersion.fetch_add(1);  // new icons merged, as a load raises it
  window().siteIconsChanged();
  EXPECT_EQ(card->iconVersion, d.faviconVersion.load());
  EXPECT_EQ(card->iconFeedID, 1);
  EXPECT_GT(window().sources.state.sourceRowVersion, rowsBefore);
  EXPECT_EQ(hooks, 1);

  window().sources.state.sourceDragging = true;
  const uint64_t rowsDuring = window().sources.state.sourceRowVersion;
  d.faviconVersion.fetch_add(1);  // new icons merged, as a load raises it
  window().siteIconsChanged();
  EXPECT_EQ(window().sources.state.sourceRowVersion, rowsDuring);
  EXPECT_TRUE(window().sources.state.sourceRebuildPending);
  EXPECT_EQ(card->iconVersion, d.faviconVersion.load());
  window().sources.state.sourceDragging = false;
  window().news.ui.visibleCards.clear();
  window().sources.state.sourcesManagerOpen = false;
}

}  // namespace
}  // namespace tarvo::gui
