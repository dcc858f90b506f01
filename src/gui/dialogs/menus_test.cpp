// The pop-up menus through real QMenus: items, order, enabled states and
// what their actions do.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>

#include "database/database.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

// "-" for a separator, "(off) " before a disabled item.
strings items(QMenu* menu) {
  strings out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("-");
    } else {
      out.push_back((a->isEnabled() ? "" : "(off) ") + a->text().toStdString());
    }
  }
  return out;
}

// First action whose shown text equals `text`. Menu texts are already translated, so the lookup
// depends on the language in force when the menu was built; a miss is recorded as a test failure
// before null comes back.
QAction* item(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  ADD_FAILURE() << "no item " << text.toStdString();
  return nullptr;
}

// The id goes into the URL as well, so sources with different ids never share one.
config::Source source(int64_t id, const std::string& name, const std::string& folder) {
  config::Source s;
  s.ID = id;
  s.Name = name;
  s.URL = "https://s" + std::to_string(id) + ".example/feed";
  s.Folder = folder;
  s.Enabled = true;
  return s;
}

// A filter with one subfilter, so that both a plain key, "biznis", and a path of group key, slash
// and subfilter key, "biznis/ai", resolve as the active filter.
rules::Group business() {
  rules::Group g;
  g.Key = "biznis";
  g.Label = "Biznis";
  g.Rules = {rules::Rule{{}, {"berza"}, {}}};
  rules::Subfilter ai;
  ai.Key = "ai";
  ai.Label = "AI";
  ai.Rules = {rules::Rule{{}, {"ai"}, {}}};
  g.Subfilters = {ai};
  return g;
}

// A test may switch to English and end there, or leave early at a failed ASSERT. TearDown
// therefore puts Serbian back itself, since the tests look items up by their Serbian texts.
class Menus : public testing::desktopFixture {
 protected:
  void TearDown() override {
    setLanguage("sr");
    desktopFixture::TearDown();
  }
};

// groupMenu reads the active key while it builds, so each row sets the key first and then takes a
// fresh menu. A key that resolves to no filter disables three items but removes none; "biznis/ai"
// resolves with a subfilter, which turns the delete item into "Obriši podfilter".
TEST_F(Menus, FilterMenuPerActiveKey) {
  desktop& d = makeDesktop({business()});
  struct row {
    std::string active;
    strings want;
  };
  const strings off = {"Novi filter",
                       "(off) Izmeni filter",
                       "(off) Ponovo primeni filter",
                       "(off) Obriši filter",
                       "-",
                       "Ponovo učitaj filtere"};
  const row table[] = {
      {"", off},
      {"__saved__", off},
      {"nestao", off},  // a key that no longer resolves
      {"biznis",
       {"Novi filter", "Izmeni filter", "Ponovo primeni filter", "Obriši filter", "-", "Ponovo učitaj filtere"}},
      {"biznis/ai",
       {"Novi filter", "Izmeni filter", "Ponovo primeni filter", "Obriši podfilter", "-", "Ponovo učitaj filtere"}},
  };
  for (const row& r : table) {
    writable(d).navigation.active = r.active;
    // There is no window here, so the menu has no parent, and as it is never shown,
    // Qt::WA_DeleteOnClose does not get to act. The unique_ptr is what frees it.
    std::unique_ptr<QMenu> menu(dialogs().groupMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().toStdString(), "Filteri");
    EXPECT_EQ(items(menu.get()), r.want) << "active " << r.active;
    EXPECT_TRUE(menu->testAttribute(Qt::WA_DeleteOnClose));
  }

  // Texts are translated while the menu is built, so the language has to be set before groupMenu
  // is called; the menus from the loop would have kept their Serbian items.
  setLanguage("en");
  writable(d).navigation.active = "biznis/ai";
  std::unique_ptr<QMenu> menu(dialogs().groupMenu());
  EXPECT_EQ(menu->title().toStdString(), "Filters");
  EXPECT_EQ(items(menu.get()),
            (strings{"New filter", "Edit filter", "Reapply filter", "Delete subfilter", "-", "Reload filters"}));
}

// With "biznis/ai" active the menu captures the key of the group, "biznis", and hands that to
// refilterGroup. The first status is checked straight after trigger(), so it must be set within
// the call; the second comes when the work is done and has to be waited for.
TEST_F(Menus, ReapplyOnASubfilterRecomputesItsGroup) {
  desktop& d = makeDesktop({business()});
  writable(d).navigation.active = "biznis/ai";
  std::unique_ptr<QMenu> menu(dialogs().groupMenu());
  item(menu.get(), "Ponovo primeni filter")->trigger();
  // The status line names the group, not the subfilter.
  EXPECT_EQ(status(), "Ponovo primenjujem filter \"Biznis\"...");
  ASSERT_TRUE(waitFor([&] { return status() == "Filter \"Biznis\" osvežen"; })) << status();
}

TEST_F(Menus, SourcesMenusInBothLanguages) {
  makeDesktop();
  const strings sr = {"Upravljaj izvorima...", "Novi izvor...", "Dodaj izvore...", "Uvezi OPML...",
                      "Izvezi OPML...",        "Ponovo učitaj izvore", "-", "Svi izvori"};
  std::unique_ptr<QMenu> root(dialogs().sourcesMenu());
  EXPECT_EQ(root->title().toStdString(), "Izvori");
  EXPECT_EQ(items(root.get()), sr);

  // The name carries an ampersand and tags to check that the title takes it over unchanged, with
  // nothing escaped or stripped.
  const config::Source s = source(7, "A & <b>B</b>", "a/b");
  std::unique_ptr<QMenu> one(dialogs().sourceMenu(s));
  EXPECT_EQ(one->title().toStdString(), s.Name);
  // A source menu is two items of its own, a separator, and then the whole sources menu: 3 + 8 =
  // 11 entries, in that order.
  strings want = {"Osveži ovaj izvor", "Označi sve kao pročitano", "-"};
  want.insert(want.end(), sr.begin(), sr.end());
  EXPECT_EQ(items(one.get()), want);

  setLanguage("en");
  std::unique_ptr<QMenu> en(dialogs().sourceMenuWithCallback(nullptr, s));
  EXPECT_EQ(items(en.get()), (strings{"Refresh this source", "Mark all as read", "-", "Manage sources...",
                                      "New source...", "Add sources...", "Import OPML...", "Export OPML...",
                                      "Reload sources", "-", "All sources"}));
  // newsMenuForItem ignores its item id, so id 3 here and id 0 below must give the same five
  // entries, apart from the language.
  std::unique_ptr<QMenu> news(dialogs().newsMenuForItem(3));
  EXPECT_EQ(news->title().toStdString(), "News");
  EXPECT_EQ(items(news.get()),
            (strings{"Refresh feeds", "Reload filters", "Export as RSS...", "-", "Settings..."}));
  setLanguage("sr");
  std::unique_ptr<QMenu> vesti(dialogs().newsMenu(0));
  EXPECT_EQ(vesti->title().toStdString(), "Vesti");
  EXPECT_EQ(items(vesti.get()),
            (strings{"Osveži feedove", "Ponovo učitaj filtere", "Izvezi kao RSS...", "-", "Podešavanja..."}));
}

TEST_F(Menus, SourceMenuNewSourceIsPresetToItsFolder) {
  config::Document doc;
  doc.Sources = {source(1, "prvi", "a/b"), source(2, "drugi", "c")};
  doc.Folders = {"a", "a/b", "c"};
  // Saved ahead of makeDesktop, so that the sources and folders are on disk when the desktop
  // starts.
  ASSERT_TRUE(doc.Save(sourcesPath()));
  makeDesktop();
  std::unique_ptr<QMenu> menu(dialogs().sourceMenu(doc.Sources[0]));
  item(menu.get(), "Novi izvor...")->trigger();
  // The action returns nothing, so its dialog is looked for among the visible top-level windows.
  // findChild then takes the first combo box it meets, which has to be the folder choice for the
  // last check to mean anything.
  QDialog* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dl = qobject_cast<QDialog*>(w); dl && dl->isVisible()) dialog = dl;
  }
  ASSERT_NE(dialog, nullptr);
  auto* folder = dialog->findChild<QComboBox*>();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->currentText().toStdString(), "a/b");
}

TEST_F(Menus, ReloadRunsTheCallerCallbackAndAllSourcesClearsTheSelection) {
  desktop& d = makeDesktop({business()});
  int called = 0;
  std::unique_ptr<QMenu> withCallback(dialogs().sourcesMenuWithCallback([&] { ++called; }));
  item(withCallback.get(), "Ponovo učitaj izvore")->trigger();
  // The reload and the callback both run inside trigger(), so the count is right without any
  // waiting.
  EXPECT_EQ(called, 1);
  // The sidebar's root menu has none to run.
  std::unique_ptr<QMenu> plain(dialogs().sourcesMenu());
  item(plain.get(), "Ponovo učitaj izvore")->trigger();
  EXPECT_EQ(called, 1);

  writable(d).navigation.active = "biznis";
  writable(d).sourceTree.activeFeed = 4;
  writable(d).sourceTree.activeFolder = "a";
  // A default source has an empty folder; only the callback matters here. "Ponovo učitaj izvore"
  // raises the count from 1 to 2, while "Svi izvori" clears filter, feed and folder without
  // calling it, so the count stays at 2.
  std::unique_ptr<QMenu> source(dialogs().sourceMenuWithCallback([&] { ++called; }, config::Source{}));
  item(source.get(), "Ponovo učitaj izvore")->trigger();
  EXPECT_EQ(called, 2);
  item(source.get(), "Svi izvori")->trigger();
  EXPECT_EQ(d.navigation.active, "");
  EXPECT_EQ(d.sourceTree.activeFeed, 0);
  EXPECT_EQ(d.sourceTree.activeFolder, "");
  EXPECT_EQ(called, 2);
  ASSERT_TRUE(settle());
}

// One unread item is stored for each of feeds 5 and 6, and the menu is built for 5. Had the action
// followed the later change of `s` to 6, the item left unread would be that of feed 5; the
// expected map {6: 1} rules this out.
TEST_F(Menus, MarkAllReadActsOnTheSourceAsBuilt) {
  std::vector<database::FeedItemWithGroups> stored;
  for (int64_t feed : {5, 6}) {
    database::FeedItemWithGroups it;
    it.Item.FeedID = feed;
    it.Item.GUID = "g" + std::to_string(feed);
    it.Item.Title = "t";
    it.Item.FetchedAt = "2026-01-01T00:00:00Z";
    stored.push_back(std::move(it));
  }
  ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), db(), stored, nullptr));
  desktop& d = makeDesktop();
  config::Source s = source(5, "pet", "");
  std::unique_ptr<QMenu> menu(dialogs().sourceMenu(s));
  s.ID = 6;  // the menu keeps its own copy
  const uint64_t before = d.unreadGeneration.load();
  item(menu.get(), "Označi sve kao pročitano")->trigger();
  EXPECT_EQ(d.unreadGeneration.load(), before + 1);  // raised before the worker starts
  ASSERT_TRUE(settle());
  auto unread = database::CountUnreadByFeed(Context::Background(), db());
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, (std::map<int64_t, int64_t>{{6, 1}}));
}

TEST_F(Menus, ShowContextMenuPopsUpAndReturnsAtOnce) {
  makeDesktop();
  dialogs().showContextMenu(nullptr, QPoint(10, 10));  // nothing to show

  // Without a window the menu is not shown and not kept.
  QPointer<QMenu> orphan = dialogs().newsMenu(0);
  dialogs().showContextMenu(orphan, QPoint(10, 10));
  EXPECT_TRUE(orphan.isNull());

  auto top = std::make_unique<mainWindow>();
  top->resize(400, 300);
  top->show();
  // Set before sourcesMenu() is called, because a menu takes its parent from the window of that
  // moment.
  window().window = top.get();
  QPointer<QMenu> menu = dialogs().sourcesMenu();
  EXPECT_EQ(menu->parentWidget(), top.get());
  QElapsedTimer timer;
  timer.start();
  dialogs().showContextMenu(menu, top->mapToGlobal(QPoint(20, 20)));
  // exec() would hold the call until the menu closed, and nothing closes it here. The limit is
  // wide so that a slow machine does not fail the test.
  EXPECT_LT(timer.elapsed(), 5000);  // popup, no loop of its own
  ASSERT_FALSE(menu.isNull());
  EXPECT_TRUE(menu->isVisible());
  menu->close();
  // Qt::WA_DeleteOnClose deletes through the event loop, not inside close(), so the pointer only
  // turns null after events have run.
  ASSERT_TRUE(waitFor([&] { return menu.isNull(); }));  // deleted on close
  window().window = nullptr;
}

}  // namespace
}  // namespace tarvo::gui
