// The sidebar on a small real store with a "sources.yaml" and a rule set:
// the filter rows and the subfilter selector, the source rows with their
// marks and badges, the drop target under a position, a dragged source and
// secondary taps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/layout.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/news/news_card.hpp"
#include "gui/window/sidebar_rows.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// The folder a/b brings its parent a with it, and vesti/domaće is not listed under folders but
// exists through source 2. Source 4 is the disabled one. Expected rows, indents and counts in
// several tests below follow from this text, and the drag test reads source 3 as the third entry
// of the saved list.
constexpr const char* kSources = R"(folders:
  - a/b
  - vesti
sources:
  - {id: 1, name: Politika, url: 'https://politika.example/rss', folder: vesti}
  - {id: 2, name: N1, url: 'https://n1.example/rss', folder: vesti/domaće}
  - {id: 3, name: Koren, url: 'https://koren.example/rss'}
  - {id: 4, name: Ugašen, url: 'https://off.example/rss', enabled: false}
next_id: 5
)";

rules::Subfilter sub(std::string key, std::string label) {
  rules::Subfilter s;
  s.Key = std::move(key);
  s.Label = std::move(label);
  return s;
}

rules::Group group(std::string key, std::string label, std::vector<rules::Subfilter> subs = {}) {
  rules::Group g;
  g.Key = std::move(key);
  g.Label = std::move(label);
  g.Subfilters = std::move(subs);
  return g;
}

// Subfilters a and b share the label Fudbal: the filter rows show it twice, while the selector has
// to tell them apart and adds the key to the second. Politika has no subfilters and so no
// expander.
std::shared_ptr<const rules::Rules> ruleSet() {
  auto r = std::make_shared<rules::Rules>();
  r->Groups = {group("politika", "Politika"),
               group("sport", "Sport", {sub("a", "Fudbal"), sub("b", "Fudbal"), sub("c", "Tenis")})};
  return r;
}

// Gives a test a window on a store filled by SetUp. The window's content is not built or shown
// until the test asks for it, so a test can first replace the sources document or put its own
// store calls in place.
class Sidebar : public testing::windowFixture {
 protected:
  // The order counts: the folder and its database are opened, then filled, and the desktop is made
  // on the filled store. The language is set because the expected texts are Serbian literals.
  void SetUp() override {
    setLanguage("sr");
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-sidebar", kSources));
    std::vector<database::FeedItemWithGroups> rows;
    // One item for each of feeds 1 to 3 and none for feed 4. Item 1 carries both the group key and
    // the subfilter key, so Sport and its first Fudbal count 1, the other filters of the rule set
    // 0 and all news 3.
    for (int feed = 1; feed <= 3; ++feed) {
      database::FeedItemWithGroups row;
      row.Item.FeedID = feed;
      row.Item.FeedTitle = "f";
      row.Item.GUID = "g" + std::to_string(feed);
      row.Item.Title = "t" + std::to_string(feed);
      row.Item.Link = "https://example.org/" + std::to_string(feed);
      row.Item.PublishedAt = "2024-03-05T10:00:00Z";
      row.Item.FetchedAt = "2024-03-06T00:00:00Z";
      if (feed == 1) row.GroupKeys = {"sport", "sport/a"};
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(ctx_, *db_, rows, nullptr));
    // Feeds 3 and 4 both get a failed fetch. Feed 4 is also disabled, and the row test expects its
    // disabled mark without the error mark.
    ASSERT_TRUE(database::RecordFetch(ctx_, *db_, 3, "Koren", "https://koren.example/rss", "timeout"));
    ASSERT_TRUE(database::RecordFetch(ctx_, *db_, 4, "Ugašen", "https://off.example/rss", "timeout"));
    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, ruleSet());
    w_ = &attachRooms(*d_).window;  // the rows open the dialogs' menus
    normalizeSettings(d_->settings);
    makeWindow(QSize(1220, 840));
  }

  // Registers the callback before start runs, so a reload that ends quickly is not missed. The
  // flag is shared because the callback can still be called after a timeout, when this frame is
  // gone. False means that 20 seconds passed without a finished reload.
  bool reloadAndWait(const std::function<void()>& start) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    d_->addReloadDone([done] { *done = true; });
    start();
    return QTest::qWaitFor([&] { return done->load(); }, 20000);
  }

  // Builds, shows and waits for the first reload and the unread counts.
  void buildAndShow() {
    ASSERT_NO_FATAL_FAILURE(reconcileStore());
    ASSERT_TRUE(reloadAndWait([this] { w_->build(); }));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The end of the reload does not tell that the unread counts are in, so they get a wait of
    // their own. It needs at least one feed with a count; over an empty map it would fail after 20
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !d_->sourceTree.unreadByFeed.empty(); }, 20000));
    QCoreApplication::processEvents();
  }

  // The bound filter rows in list order, as "label|indent|bold|expander".
  std::vector<std::string> filterRows() const {
    std::vector<std::string> out;
    // The expander is asked for isHidden and not isVisible, which would also depend on whether its
    // parents are on screen. An index without a filter row gives a question mark and so keeps its
    // place in the comparison.
    recycledList* list = w_->filters.ui.groupList;
    for (int i = 0; i < list->length(); ++i) {
      auto* row = qobject_cast<filterRow*>(list->rowForIndex(i));
      if (row == nullptr) {
        out.push_back("?");
        continue;
      }
      out.push_back(row->label->full().toStdString() + "|" + std::to_string(row->indent->width()) + "|" +
                    (row->label->bold() ? "b" : "-") + "|" + (row->expander->isHidden() ? "-" : "e"));
    }
    return out;
  }

  // Null when no row is bound to the node. A rebuild may bind the same widget to another node, so
  // a pointer from before it can stand for something else; look the row up again.
  sourceRow* sourceRowFor(const std::string& uid) const {
    auto it = w_->sources.ui.sourceRowWidgets.find(uid);
    return it == w_->sources.ui.sourceRowWidgets.end() ? nullptr : it->second.data();
  }

  // The window position of a point inside the source list's viewport.
  QPoint inSourceList(int x, int y) const {
    // sourceFolderTargetAtPosition takes window positions, hence the mapping. Points outside the
    // viewport are mapped just the same, which the edge cases need.
    QWidget* vp = w_->sources.ui.sourceList->viewport();
    return vp->mapTo(vp->window(), QPoint(x, y));
  }

};

// Walks one window through selecting, collapsing and folding, so each part starts from the state
// the part before it left. In the expected strings 0 and 40 are the indents of groups and
// subfilters, and Sport alone has an expander.
TEST_F(Sidebar, FilterRowsWithSubfiltersAndCollapsing) {
  buildAndShow();
  EXPECT_EQ(filterRows(), (std::vector<std::string>{
                              "Sve vesti  ·  3|0|b|-", "Za kasnije  ·  0|0|b|-", "Politika  ·  0|0|b|-",
                              "Sport  ·  1|0|b|e", "Fudbal  ·  1|40|-|-", "Fudbal  ·  0|40|-|-", "Tenis  ·  0|40|-|-"}));
  // All news is selected; edit and delete act on a filter only.
  EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("")->selected);
  EXPECT_FALSE(w_->filters.ui.editButton->isEnabled());
  EXPECT_FALSE(w_->filters.ui.deleteButton->isEnabled());

  // A tap on a subfilter row selects it: bold, the buttons on, the selector shown.
  filterRow* fudbal = w_->filters.ui.filterRowWidgets.at("sport/a");
  ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(fudbal, Qt::LeftButton, {}, QPoint(60, 5)); }));
  EXPECT_EQ(d_->navigation.active, "sport/a");
  EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("sport/a")->selected);
  EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("sport/a")->label->bold());
  EXPECT_EQ(w_->filters.ui.filterRowWidgets.at("sport/a")->label->colorName(), "primaryOnSelection");
  EXPECT_FALSE(w_->filters.ui.filterRowWidgets.at("")->selected);
  EXPECT_TRUE(w_->filters.ui.editButton->isEnabled());
  EXPECT_FALSE(w_->filters.ui.subfilterBar->isHidden());
  EXPECT_EQ(w_->filters.ui.subfilterSelect->currentText(), "Fudbal");
  EXPECT_EQ(w_->status->text(), QString::fromUtf8("1 vesti u filteru \"Sport / Fudbal\""));

  // Collapsing the active subfilter's group with its expander: all news, reloaded.
  filterRow* sport = w_->filters.ui.filterRowWidgets.at("sport");
  ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(sport->expander, Qt::LeftButton); }));
  // The active row vanishes with its group, so the selection falls back to the empty key. That is
  // a change of filter and hence reloads, unlike the collapse further down, where the active group
  // keeps its row.
  EXPECT_EQ(d_->navigation.active, "");
  EXPECT_EQ(filterRows(), (std::vector<std::string>{"Sve vesti  ·  3|0|b|-", "Za kasnije  ·  0|0|b|-",
                                                    "Politika  ·  0|0|b|-", "Sport  ·  1|0|b|e"}));
  EXPECT_TRUE(d_->navigation.collapsedFilter.contains("sport"));
  EXPECT_FALSE(w_->filters.ui.filterRowWidgets.contains("sport/a"));
  EXPECT_TRUE(w_->filters.ui.subfilterBar->isHidden());

  // With the group itself active, collapsing and expanding reload nothing.
  ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(w_->filters.ui.filterRowWidgets.at("sport"), Qt::LeftButton); }));
  const uint64_t generation = d_->reloadGeneration.load();
  d_->expandAllFilters();
  d_->collapseAllFilters();
  EXPECT_EQ(d_->navigation.active, "sport");
  EXPECT_EQ(d_->reloadGeneration.load(), generation);

  // Folding the filter section hides it and the header's three buttons and
  // keeps the split where it was.
  auto* split = qobject_cast<contentSplitter*>(w_->filters.ui.groupSplit.data());
  split->setOffset(0.4);
  w_->filters.toggleGroups();
  EXPECT_TRUE(w_->filters.ui.groupSection->isHidden());
  EXPECT_TRUE(w_->filters.ui.groupNewButton->isHidden());
  EXPECT_FALSE(w_->filters.ui.groupToggle->isHidden());
  w_->filters.toggleGroups();
  EXPECT_FALSE(w_->filters.ui.groupSection->isHidden());
  EXPECT_FALSE(w_->filters.ui.groupCollapseButton->isHidden());
  EXPECT_DOUBLE_EQ(split->offset(), 0.4);
  EXPECT_DOUBLE_EQ(w_->filters.state.groupSplitOffset, 0.4);
  // A rebuild keeps it, folded state included.
  w_->filters.toggleGroups();
  ASSERT_TRUE(reloadAndWait([this] { w_->build(); }));
  EXPECT_TRUE(w_->filters.ui.groupSection->isHidden());
  EXPECT_DOUBLE_EQ(qobject_cast<contentSplitter*>(w_->filters.ui.groupSplit.data())->offset(), 0.4);
}

// Both ways of collapsing have to end alike, with all news active and the top row lit in both
// lists. The source list is checked too, because its row for all sources is unlit while a filter
// is active and has to be re-bound when the filter goes.
TEST_F(Sidebar, CollapsingTheActiveSubfiltersGroupLightsAllNewsAndAllSources) {
  buildAndShow();
  struct Case {
    const char* name;
    std::function<void()> collapse;
  };
  const Case cases[] = {
      {"its expander",
       [this] { QTest::mouseClick(w_->filters.ui.filterRowWidgets.at("sport")->expander, Qt::LeftButton); }},
      {"collapse all", [this] { d_->collapseAllFilters(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves Sport collapsed and its subfilter rows gone; without this call the
    // second case's lookup of sport/a would throw.
    d_->expandAllFilters();
    ASSERT_TRUE(reloadAndWait(
        [&] { QTest::mouseClick(w_->filters.ui.filterRowWidgets.at("sport/a"), Qt::LeftButton, {}, QPoint(60, 5)); }));
    ASSERT_NE(sourceRowFor("all"), nullptr);
    EXPECT_FALSE(sourceRowFor("all")->selected);  // a filter key is active
    ASSERT_TRUE(reloadAndWait(c.collapse));
    QCoreApplication::processEvents();
    EXPECT_EQ(d_->navigation.active, "");
    EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("")->selected);
    ASSERT_NE(sourceRowFor("all"), nullptr);
    EXPECT_TRUE(sourceRowFor("all")->selected);
    EXPECT_EQ(sourceRowFor("all")->label->colorName(), "primaryOnSelection");
  }
}

// "Obriši" is red while it can delete and dimmed like any disabled button
// while it cannot, in a light and a dark theme.
TEST_F(Sidebar, DeleteButtonIsRedOnlyWhileEnabled) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    d_->settings.colorTheme = "windows-98";
    d_->settings.dark = dark;
    w_->applyTheme();
    ASSERT_NO_FATAL_FAILURE(buildAndShow());
    QPushButton* del = w_->filters.ui.deleteButton;
    const QColor red = themeColor(del, "error");
    // Pixels of the rendered button within a small distance of the red.
    auto redPixels = [&] {
      // A pixel counts when its three channel differences add up to less than 60: 20 + 20 + 19 is
      // in, 20 + 20 + 20 is out. The tolerance takes in slightly blended pixels of the text, which
      // an exact comparison would miss.
      const QImage shot = del->grab().toImage();
      int n = 0;
      for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          n += std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) + std::abs(c.blue() - red.blue()) < 60;
        }
      }
      return n;
    };
    ASSERT_FALSE(del->isEnabled());  // all news is active
    EXPECT_EQ(redPixels(), 0);
    EXPECT_EQ(del->palette().color(QPalette::Disabled, QPalette::ButtonText),
              QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
    ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(w_->filters.ui.filterRowWidgets.at("politika"), Qt::LeftButton); }));
    ASSERT_TRUE(del->isEnabled());
    EXPECT_GT(redPixels(), 10);
    // Back to all news, so the second pass starts with the button disabled again.
    ASSERT_TRUE(reloadAndWait([&] { d_->selectKey(""); }));
  }
  d_->settings.colorTheme = "tarvo";
  d_->settings.dark = false;
  w_->applyTheme();
}

TEST_F(Sidebar, SubfilterSelectorRepeatsAndProgrammaticFill) {
  buildAndShow();
  QComboBox* select = w_->filters.ui.subfilterSelect;
  // Filling the select emits index changes; the handler is bound to activation only.
  ASSERT_TRUE(reloadAndWait([this] {
    d_->selectGroup("sport");
  }));
  const uint64_t generation = d_->reloadGeneration.load();
  // Refills the selector by program. The active filter and the generation must stay as they are,
  // or a refill would count as a choice by the user and start another reload.
  w_->filters.refreshSubfilterSelector();
  QCoreApplication::processEvents();
  EXPECT_EQ(d_->navigation.active, "sport");
  EXPECT_EQ(d_->reloadGeneration.load(), generation);
  QStringList labels;
  for (int i = 0; i < select->count(); ++i) labels.push_back(select->itemText(i));
  // The second Fudbal gets its key in brackets, because the signal used below carries a text, and
  // two equal texts could not be told apart.
  EXPECT_EQ(labels, (QStringList{"Svi podfilteri", "Fudbal", "Fudbal (b)", "Tenis"}));
  EXPECT_EQ(select->currentText(), "Svi podfilteri");

  // Choosing a subfilter of a collapsed group expands it and selects the row.
  d_->toggleFilterGroup("sport");
  ASSERT_TRUE(d_->navigation.collapsedFilter.contains("sport"));
  // textActivated is emitted by hand in place of a user's choice in the open list; setting the
  // index by program does not send it.
  ASSERT_TRUE(reloadAndWait([&] { emit select->textActivated("Fudbal (b)"); }));
  EXPECT_EQ(d_->navigation.active, "sport/b");
  EXPECT_FALSE(d_->navigation.collapsedFilter.contains("sport"));
  EXPECT_EQ(d_->navigation.nav.size(), 7u);
  EXPECT_EQ(select->currentText(), "Fudbal (b)");
  // Choosing the active one again does nothing.
  const uint64_t again = d_->reloadGeneration.load();
  emit select->textActivated("Fudbal (b)");
  EXPECT_EQ(d_->reloadGeneration.load(), again);
}

TEST_F(Sidebar, SourceRowsMarksAndBadges) {
  buildAndShow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return d_->sourceTree.feedErrors.size() == 2; }, 20000));
  // The feeds get counts of two, four and three digits, for badge widths of 20, 30 and 26. Folders
  // sum up: vesti/domaće shows 1000 and vesti 1000 + 99 = 1099. Nothing here reaches 10000, so the
  // cells stay 30 wide.
  writable(*d_).sourceTree.unreadByFeed = {{1, 99}, {2, 1000}, {3, 100}};
  w_->sources.rebuildSourceRows();
  QCoreApplication::processEvents();
  struct Case {
    std::string uid;
    std::string label;
    int indent;
    bool expander, folder, disabled, error, bold;
    std::string colour;
    int badgeWidth;  // minimum width; 0: no badge
  };
  // Indents grow by 18 for each level: feed:2 lies under two folders and gets 36. The badge width
  // in the last column is the badge's own minimum, not its size on screen, which is checked
  // separately as 30 x 18.
  const Case cases[] = {
      {"all", "Svi izvori", 0, false, false, false, false, true, "primaryOnSelection", 0},
      {"folder:a", "a/", 0, true, true, false, false, true, "foreground", 0},
      {"folder:a/b", "b/", 18, false, true, false, false, true, "foreground", 0},
      {"folder:vesti", "vesti/", 0, true, true, false, false, true, "foreground", 30},
      {"folder:vesti/domaće", "domaće/", 18, true, true, false, false, true, "foreground", 30},
      {"feed:2", "N1", 36, false, false, false, false, false, "foreground", 30},
      {"feed:1", "Politika", 18, false, false, false, false, false, "foreground", 20},
      {"feed:3", "Koren", 0, false, false, false, true, false, "error", 26},
      {"feed:4", "Ugašen", 0, false, false, true, false, false, "foreground", 0},
  };
  std::vector<std::string> order;
  for (const sourceListEntry& e : d_->sourceTree.sourceEntries) order.push_back(e.uid);
  EXPECT_EQ(order, (std::vector<std::string>{"all", "folder:a", "folder:a/b", "folder:vesti", "folder:vesti/domaće",
                                             "feed:2", "feed:1", "feed:3", "feed:4"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    sourceRow* row = sourceRowFor(c.uid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label->full().toStdString(), c.label);
    EXPECT_EQ(row->indent->width(), c.indent);
    EXPECT_EQ(!row->expander->isHidden(), c.expander);
    EXPECT_EQ(!row->folderIcon->isHidden(), c.folder);
    EXPECT_EQ(!row->sourceIcon->isHidden(), !c.folder);
    EXPECT_EQ(!row->disabledIcon->isHidden(), c.disabled);
    EXPECT_EQ(!row->errorIcon->isHidden(), c.error);
    EXPECT_EQ(row->label->bold(), c.bold);
    EXPECT_EQ(row->label->colorName(), c.colour);
    auto* badge = qobject_cast<unreadBadge*>(row->badge);
    EXPECT_EQ(badge != nullptr, c.badgeWidth > 0);
    if (badge != nullptr) {
      EXPECT_EQ(badge->minimumSizeHint().width(), c.badgeWidth);
      EXPECT_EQ(badge->size(), QSize(30, 18));  // the badge fills its cell
    }
    EXPECT_EQ(row->trailing->size(), QSize(30, 18));
  }
  // A count of five digits or more widens its cell so no digit is cut off;
  // a smaller count gives the cell back its width.
  for (int64_t n : {int64_t{123456}, int64_t{5}}) {
    // With 123456 for feed 2 the folder vesti shows 123456 + 99 = 123555, so all three rows need a
    // wide cell. With 5 it shows 104, and the cells have to shrink back to 30.
    SCOPED_TRACE(n);
    writable(*d_).sourceTree.unreadByFeed = {{1, 99}, {2, n}, {3, 100}};
    w_->sources.rebuildSourceRows();
    QCoreApplication::processEvents();
    for (const char* uid : {"feed:2", "folder:vesti/domaće", "folder:vesti"}) {
      SCOPED_TRACE(uid);
      sourceRow* row = sourceRowFor(uid);
      ASSERT_NE(row, nullptr);
      auto* badge = qobject_cast<unreadBadge*>(row->badge);
      ASSERT_NE(badge, nullptr);
      // The count as the badge draws it: bold, at the theme's helper size.
      const auto theme = themeOf(badge);
      QFont f = theme->Font(TextStyle{true, false, false});
      if (const float size = theme->Size("helperText"); size > 0) f.setPointSizeF(size);
      const int text = static_cast<int>(QFontMetricsF(f).horizontalAdvance(QString::number(badge->count())));
      EXPECT_GE(badge->width(), text + 8) << badge->count();
      EXPECT_EQ(badge->size(), row->trailing->size());
      EXPECT_EQ(row->trailing->width(), n < 10000 ? 30 : badge->width());
      EXPECT_LE(row->trailing->geometry().right(), row->rect().right());
    }
  }
  // Every row has one height, whatever its text.
  EXPECT_EQ(sourceRowFor("feed:4")->height(), sourceRowFor("all")->height());
  EXPECT_EQ(sourceRowFor("all")->height(), w_->filters.ui.filterRowWidgets.at("")->height());

  // Tapping a collapsed folder unfolds and selects it; a secondary tap on a
  // folder selects it without unfolding.
  writable(*d_).sourceTree.collapsedFolder.insert("folder:vesti");
  w_->sources.rebuildSourceRows();
  ASSERT_EQ(d_->sourceTree.sourceEntries.size(), 6u);
  ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(sourceRowFor("folder:vesti"), Qt::LeftButton, {}, QPoint(80, 5)); }));
  EXPECT_EQ(d_->sourceTree.activeFolder, "vesti");
  EXPECT_EQ(d_->sourceTree.sourceEntries.size(), 9u);
  EXPECT_TRUE(sourceRowFor("folder:vesti")->selected);
  EXPECT_FALSE(sourceRowFor("all")->selected);
  EXPECT_FALSE(w_->filters.ui.filterRowWidgets.at("")->selected);  // "Sve vesti" unlit while a folder is selected
  writable(*d_).sourceTree.collapsedFolder.insert("folder:a");
  w_->sources.rebuildSourceRows();
  sourceRow* a = sourceRowFor("folder:a");
  // A plain tap would have unfolded folder:a; this event has to leave it collapsed and still make
  // it the active folder.
  QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(80, 5), a->mapToGlobal(QPoint(80, 5)));
  ASSERT_TRUE(reloadAndWait([&] { QApplication::sendEvent(a, &right); }));
  EXPECT_EQ(d_->sourceTree.activeFolder, "a");
  EXPECT_TRUE(d_->sourceTree.collapsedFolder.contains("folder:a"));
  // "Svi izvori" clears the source selection and lights both "all" rows.
  ASSERT_TRUE(reloadAndWait([&] { QTest::mouseClick(sourceRowFor("all"), Qt::LeftButton, {}, QPoint(80, 5)); }));
  EXPECT_EQ(d_->sourceTree.activeFolder, "");
  EXPECT_TRUE(sourceRowFor("all")->selected);
  EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("")->selected);
}

// A store call that waits until the test lets it answer.
struct countGate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  // Counts the caller before it blocks, so a test can see that the call has arrived. The predicate
  // covers a gate opened earlier and spurious wake-ups; the limit of 20 seconds keeps a worker
  // from hanging when a failed test does not reach release.
  void wait() {
    ++waiting;
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
  }
  void release() {
    {
      // The flag is set under the mutex, so a waiter cannot check it and then miss the
      // notification. The gate stays open afterwards: later calls pass at once.
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// While the counts of a start-up are still being counted, the list shows
// its rows and the sidebar no number: no filter row reads "· 0" and no
// source has a badge. The real numbers come with the counts, and a later
// recount shows the last known ones until it ends.
TEST_F(Sidebar, NoCountIsShownBeforeTheCountsAreIn) {
  auto gate = std::make_shared<countGate>();
  writable(*d_).news.calls.navCounts = [gate](const Context& ctx, database::DB& db, bool unread) {
    gate->wait();
    return database::NavCounts(ctx, db, unread);
  };
  d_->sourceStore.countUnreadByFeed = [this, gate](const Context& ctx) {
    gate->wait();
    return database::CountUnreadByFeed(ctx, *db_);
  };
  ASSERT_NO_FATAL_FAILURE(reconcileStore());
  // reloadAndWait would not do here: it blocks until the reload is over, and this reload is not
  // done while the gate is closed. The flag is kept to check just that before the gate opens.
  auto done = std::make_shared<std::atomic<bool>>(false);
  d_->addReloadDone([done] { *done = true; });
  w_->build();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  ASSERT_TRUE(QTest::qWaitFor([this] { return w_->news.ui.newsList && w_->news.ui.newsList->length() == 3; }, 20000));
  // The filter counts wait at the gate; the unread count waits there or behind them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->waiting.load() >= 1; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(d_->sourceTree.unreadByFeed.empty());
  EXPECT_EQ(filterRows(), (std::vector<std::string>{"Sve vesti|0|b|-", "Za kasnije|0|b|-", "Politika|0|b|-",
                                                    "Sport|0|b|e", "Fudbal|40|-|-", "Fudbal|40|-|-", "Tenis|40|-|-"}));
  ASSERT_FALSE(w_->sources.ui.sourceRowWidgets.empty());
  for (const auto& [uid, row] : w_->sources.ui.sourceRowWidgets) {
    EXPECT_EQ(row->badge, nullptr) << uid;
  }
  EXPECT_FALSE(done->load());

  gate->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->load() && !d_->sourceTree.unreadByFeed.empty(); }, 20000));
  QCoreApplication::processEvents();
  const std::vector<std::string> counted{"Sve vesti  ·  3|0|b|-", "Za kasnije  ·  0|0|b|-", "Politika  ·  0|0|b|-",
                                         "Sport  ·  1|0|b|e",     "Fudbal  ·  1|40|-|-",   "Fudbal  ·  0|40|-|-",
                                         "Tenis  ·  0|40|-|-"};
  EXPECT_EQ(filterRows(), counted);
  // Feeds 1 to 3 have one unread item each; vesti adds feed 1 and, through vesti/domaće, feed 2.
  const std::pair<const char*, int64_t> badges[] = {
      {"feed:1", 1}, {"feed:2", 1}, {"feed:3", 1}, {"folder:vesti", 2}, {"folder:vesti/domaće", 1}};
  for (const auto& [uid, n] : badges) {
    SCOPED_TRACE(uid);
    sourceRow* row = sourceRowFor(uid);
    ASSERT_NE(row, nullptr);
    auto* badge = qobject_cast<unreadBadge*>(row->badge);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->count(), n);
    EXPECT_TRUE(badge->isVisible());
  }

  // A recount that is held keeps the numbers shown.
  auto again = std::make_shared<countGate>();
  // A new gate, since the first one stays open. The unread count per feed still goes through that
  // open one, so just the filter counts are held back.
  writable(*d_).news.calls.navCounts = [again](const Context& ctx, database::DB& db, bool unread) {
    again->wait();
    return database::NavCounts(ctx, db, unread);
  };
  // Choosing feed 3 leaves one item in the list. Length 1 together with one waiting call therefore
  // marks the moment when the new items are shown and their counts are not in yet.
  writable(*d_).sourceTree.activeFeed = 3;
  w_->reloadItems();
  ASSERT_TRUE(QTest::qWaitFor([&] { return again->waiting.load() == 1 && w_->news.ui.newsList->length() == 1; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(filterRows(), counted);
  again->release();
}

TEST_F(Sidebar, DropTargetUnderAPosition) {
  // Enough sources at the root to scroll the list.
  std::string yaml = "folders:\n  - x\nsources:\n  - {id: 1, name: deep, url: 'https://d.example/rss', folder: x/y}\n";
  // Adding 100 keeps the names at three digits, s102 to s160, so sorting them as text gives the
  // same order as the IDs. Without it s10 would come before s9.
  for (int i = 2; i <= 60; ++i) {
    yaml += "  - {id: " + std::to_string(i) + ", name: s" + std::to_string(100 + i) + ", url: 'https://s" +
            std::to_string(i) + ".example/rss'}\n";
  }
  yaml += "next_id: 61\n";
  // Replaces the fixture's document before the window is built, so the rows come from these 60
  // sources. The store still holds the items of feeds 1 to 3, which satisfies the wait for the
  // unread counts.
  testing::spit(dir_ / "sources.yaml", yaml);
  buildAndShow();
  // Rows: all, x/, y/, deep, s102...
  const int pitch = sourceListPitch(*w_);
  ASSERT_GT(pitch, 0);
  QWidget* vp = w_->sources.ui.sourceList->viewport();
  ASSERT_GT(vp->height(), pitch * 5);
  const int w = vp->width(), h = vp->height();
  struct Case {
    std::string name;
    int scroll, x, y;
    std::optional<sourceDropTarget> want;
  };
  // The index is the scroll offset plus y, divided by the pitch. At a pitch of 22, y = 55 gives 55
  // / 22 = 2, the folder x/y, and half a row of scrolling plus half a row down gives (11 + 11) /
  // 22 = 1. The edges 0, w and h count as inside; one pixel further is outside.
  const Case cases[] = {
      {"the all row targets the root", 0, 10, 0, sourceDropTarget{"all", ""}},
      {"a folder row is its own target", 0, w, pitch, sourceDropTarget{"folder:x", "x"}},
      {"a nested folder", 0, 0, 2 * pitch + pitch / 2, sourceDropTarget{"folder:x/y", "x/y"}},
      {"a deep source targets its folder", 0, 10, 3 * pitch, sourceDropTarget{"folder:x/y", "x/y"}},
      {"a source at the root", 0, 10, 4 * pitch + 1, sourceDropTarget{"feed:2", ""}},
      {"the bottom edge counts", 0, 10, h, std::nullopt},  // checked below against the index
      {"left of the list", 0, -1, 5, std::nullopt},
      {"right of the list", 0, w + 1, 5, std::nullopt},
      {"above the list", 0, 10, -1, std::nullopt},
      {"below the list", 0, 10, h + 1, std::nullopt},
      {"scrolled by two rows", 2 * pitch, 10, 0, sourceDropTarget{"folder:x/y", "x/y"}},
      {"scrolled by a part of a row", pitch / 2, 10, pitch / 2, sourceDropTarget{"folder:x", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_->sources.ui.sourceList->setScrollOffset(c.scroll);
    ASSERT_EQ(w_->sources.ui.sourceList->scrollOffset(), c.scroll);
    const auto got = sourceFolderTargetAtPosition(*w_, inSourceList(c.x, c.y));
    if (c.name == "the bottom edge counts") {
      // The row at the bottom edge depends on the viewport's height, so its index is worked out
      // here: a height of 300 at a pitch of 22 gives row 13.
      const int index = (h + c.scroll) / pitch;
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->uid, d_->sourceTree.sourceEntries[static_cast<size_t>(index)].uid);
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
  w_->sources.ui.sourceList->setScrollOffset(0);
  // The wheel scrolls by its delta times the scroll speed.
  d_->settings.scrollSpeed = 2;
  // The pixel delta of -15 decides and not the angle of -120: 15 x 2 scrolls down by 30.
  QWheelEvent wheel(QPointF(10, 10), vp->mapToGlobal(QPointF(10, 10)), QPoint(0, -15), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(vp, &wheel);
  EXPECT_EQ(w_->sources.ui.sourceList->scrollOffset(), 30);
  // A rebuild keeps the scroll position.
  w_->sources.rebuildSourceRows();
  EXPECT_EQ(w_->sources.ui.sourceList->scrollOffset(), 30);
}

TEST_F(Sidebar, DraggingASourceOntoAFolderRewritesTheFile) {
  buildAndShow();
  sourceRow* koren = sourceRowFor("feed:3");
  ASSERT_NE(koren, nullptr);
  const QPoint start(40, koren->height() / 2);
  auto send = [](QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  // The folder row "a/" is the target: its centre in the source row's coordinates.
  auto dragTo = [&](const std::string& targetUID, bool release) {
    // The events go to the row where the press happened, as with a grabbed mouse, even when the
    // pointer is over another row. Hence the target's centre is translated through the window into
    // the dragged row's coordinates.
    sourceRow* target = sourceRowFor(targetUID);
    const QPoint at = koren->mapFrom(koren->window(), target->mapTo(target->window(), QPoint(40, target->height() / 2)));
    send(koren, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // A small step first, then the jump to the target. Leaving out the release afterwards stops in
    // the middle of a drag, with the drag state and the highlight still to be seen.
    send(koren, QEvent::MouseMove, start + QPoint(0, 3), Qt::NoButton, Qt::LeftButton);
    send(koren, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    if (release) send(koren, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  };

  // Refused while a source change is pending: the notice, nothing moves.
  const std::string before = testing::slurp(dir_ / "sources.yaml");
  // Stands for a source change under way. The drop has to refuse, yet the drag state must be
  // cleared all the same: the drop handler ends the drag on its early returns too.
  writable(*d_).sourceTree.sourceMutationPending = 1;
  dragTo("folder:a", true);
  EXPECT_EQ(testing::slurp(dir_ / "sources.yaml"), before);
  EXPECT_FALSE(w_->sources.state.sourceDragging);
  EXPECT_FALSE(sourceRowFor("folder:a")->highlighted);
  writable(*d_).sourceTree.sourceMutationPending = 0;

  // Mid-drag: the target row is highlighted, rebuilds wait for the drop.
  dragTo("folder:a", false);
  EXPECT_TRUE(w_->sources.state.sourceDragging);
  EXPECT_EQ(w_->sources.state.sourceDragFeedID, 3);
  EXPECT_TRUE(sourceRowFor("folder:a")->highlighted);
  EXPECT_FALSE(sourceRowFor("feed:3")->highlighted);
  // While a drag runs, a rebuild leaves the version number alone and just notes that it is due.
  // Re-binding rows at this point could give the dragged row to another node.
  const uint64_t version = w_->sources.state.sourceRowVersion;
  w_->sources.rebuildSourceRows();
  EXPECT_EQ(w_->sources.state.sourceRowVersion, version);
  EXPECT_TRUE(w_->sources.state.sourceRebuildPending);
  sourceRow* a = sourceRowFor("folder:a");
  const QPoint at = koren->mapFrom(koren->window(), a->mapTo(a->window(), QPoint(40, a->height() / 2)));
  // The drop saves on a worker, and the items are reloaded after a successful save. The end of
  // that reload is the signal waited for, so the document can be read back right after it.
  ASSERT_TRUE(reloadAndWait([&] { send(koren, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }));
  EXPECT_FALSE(w_->sources.state.sourceDragging);
  EXPECT_FALSE(w_->sources.state.sourceRebuildPending);
  auto doc = d_->loadSourceDocument();
  ASSERT_TRUE(doc);
  // A move changes the folder and keeps the source's place in the file, so index 2 is still source
  // 3.
  EXPECT_EQ(doc->Sources[2].ID, 3);
  EXPECT_EQ(doc->Sources[2].Folder, "a");
  EXPECT_EQ(d_->sourceTree.sourceNodes.at("folder:a").children, (std::vector<std::string>{"folder:a/b", "feed:3"}));
  for (const auto& [uid, row] : w_->sources.ui.sourceRowWidgets) EXPECT_FALSE(row->highlighted) << uid;
}

// The labels of the source rows in list order, as "depth:label".
std::vector<std::string> sourceLabels(const desktop& d) {
  // Reads the tree and not the widgets, so folders appear with their plain label, without the
  // slash that their rows add.
  std::vector<std::string> out;
  for (const sourceListEntry& e : d.sourceTree.sourceEntries) {
    out.push_back(std::to_string(e.depth) + ":" + d.sourceTree.sourceNodes.at(e.uid).label);
  }
  return out;
}

TEST_F(Sidebar, ReloadReadsOnAWorkerAndShowsTheNewDocument) {
  buildAndShow();
  // Set up after the first build, so the list of thread IDs holds the read started below and
  // nothing earlier.
  testing::readThreads threads(*d_);
  testing::spit(dir_ / "sources.yaml", R"(folders:
  - nove
sources:
  - {id: 3, name: Koren, url: 'https://koren.example/rss'}
  - {id: 7, name: Sedmi, url: 'https://sedmi.example/rss', folder: nove}
next_id: 8
)");
  reloadSources(*d_);
  // Nothing is applied before the UI thread's events run.
  EXPECT_EQ(sourceRowFor("feed:7"), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d_->sourceTree.sourceReadsInFlight == 0; }, 20000));
  QCoreApplication::processEvents();
  {
    // The list is filled from another thread, so it is read under its mutex. A single entry that
    // differs from the test's own thread means one read, and not on the UI thread.
    std::lock_guard lock(threads.mu);
    ASSERT_EQ(threads.ids.size(), 1u);
    EXPECT_NE(threads.ids[0], std::this_thread::get_id());
  }
  EXPECT_EQ(sourceLabels(*d_), (std::vector<std::string>{"0:Svi izvori", "0:nove", "1:Sedmi", "0:Koren"}));
  sourceRow* row = sourceRowFor("feed:7");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->label->full().toStdString(), "Sedmi");
  EXPECT_EQ(sourceRowFor("feed:1"), nullptr);
}

TEST_F(Sidebar, DragStateTwoSecondRule) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // A clock under the test's control replaces real waiting: 2 seconds after the first call feed 6
  // does not take over, while 2.001 seconds after the second call feed 7 does.
  w_->sources.state.dragClock = [&now] { return now; };
  w_->sources.beginSourceDrag(5);
  now += std::chrono::seconds(2);
  w_->sources.beginSourceDrag(6);  // exactly 2 s keeps the drag
  EXPECT_EQ(w_->sources.state.sourceDragFeedID, 5);
  now += std::chrono::milliseconds(2001);
  w_->sources.beginSourceDrag(7);  // more than 2 s: a new drag
  EXPECT_EQ(w_->sources.state.sourceDragFeedID, 7);
  w_->sources.finishSourceDrag();
  EXPECT_FALSE(w_->sources.state.sourceDragging);
  EXPECT_EQ(w_->sources.state.sourceDragFeedID, 0);
}

TEST_F(Sidebar, SecondaryTapOnAnUnselectedFilterRowSelectsItFirst) {
  buildAndShow();
  filterRow* politika = w_->filters.ui.filterRowWidgets.at("politika");
  ASSERT_FALSE(politika->selected);
  QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(60, 5), politika->mapToGlobal(QPoint(60, 5)));
  ASSERT_TRUE(reloadAndWait([&] { QApplication::sendEvent(politika, &right); }));
  EXPECT_EQ(d_->navigation.active, "politika");
  EXPECT_TRUE(w_->filters.ui.filterRowWidgets.at("politika")->selected);
  EXPECT_TRUE(w_->status->text().contains("Politika"));  // the status line names the filter by its label
  // A secondary tap on a row's expander opens nothing and selects nothing.
  filterRow* sport = w_->filters.ui.filterRowWidgets.at("sport");
  QContextMenuEvent onExpander(QContextMenuEvent::Mouse, QPoint(2, 2), sport->expander->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(sport->expander, &onExpander);
  EXPECT_EQ(d_->navigation.active, "politika");
}

TEST_F(Sidebar, ListsAndRowsTakeNoFocus) {
  buildAndShow();
  for (recycledList* list : {w_->filters.ui.groupList.data(), w_->sources.ui.sourceList.data()}) {
    EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
    // Goes through the pooled rows and their descendants, because a single child with a focus
    // policy would be enough to take the keyboard focus on a click.
    for (QWidget* row : list->pool()) {
      EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);
      for (QWidget* child : row->findChildren<QWidget*>()) EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
    }
  }
}

// The window's rebuild of the source rows lays the tree out as rows, and
// waits for the end of a source drag.
TEST(SourceRows, ARebuildBindsTheTreeAndWaitsForADrag) {
  // Runs without a store: the database pointer is null and the source is put into the tree
  // directly, so the rows depend on nothing but that one entry.
  desktop d(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  desktopWindow& w = attachWindow(d);
  config::Source s;
  s.ID = 3;
  s.Name = "ok";
  s.Folder = "a/b";
  writable(d).sourceTree.sources = {s};
  sourcesWindowState& v = w.sources.state;
  const uint64_t first = v.sourceRowVersion;
  w.sources.sourcesChanged();
  EXPECT_EQ(v.sourceRowVersion, first + 1);
  std::vector<std::string> uids;
  for (const sourceListEntry& e : d.sourceTree.sourceEntries) uids.push_back(e.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"all", "folder:a", "folder:a/b", "feed:3"}));

  // Set by hand in place of a real drag. The version must stay where it is, while the pending flag
  // keeps the request for later.
  v.sourceDragging = true;  // rebuilds wait for the end of a drag
  w.sources.sourcesChanged();
  EXPECT_EQ(v.sourceRowVersion, first + 1);
  EXPECT_TRUE(v.sourceRebuildPending);
}

}  // namespace
}  // namespace tarvo::gui
