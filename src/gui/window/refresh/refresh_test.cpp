// The window's side of a refresh: the status bar's display across a
// rebuild, the outcome of a refresh or of another action kept before the
// count line until the user acts, a refresh that waits for a mark as read's
// write, and the sources menu's reload of a broken file.
#include <QMessageBox>
#include <QApplication>
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "database/database.hpp"
#include "gui/app/refresh/refresh_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/testing/store_hold.hpp"
#include "gui/window/refresh/refresh_testing.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/desktop_window.hpp"
#include "ingest/fetch_testing.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

// The status bar's widgets of one build.
struct statusBar {
  QPushButton fetch, cancel;
  QProgressBar bar;
  QLabel counter, step, version;
  void attach(desktopWindow& w) {
    w.refresh.ui.fetchButton = &fetch;
    w.refresh.ui.refreshCancelButton = &cancel;
    w.refresh.ui.refreshBar = &bar;
    w.refresh.ui.refreshCountLabel = &counter;
    w.refresh.ui.refreshLabel = &step;
    w.refresh.ui.statusVersionLabel = &version;
    w.refresh.renderRefreshDisplay();
  }
};

TEST(RefreshDisplay, ARebuildKeepsTheCancelButtonsState) {
  setLanguage("sr");
  desktop d(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  desktopWindow& w = attachWindow(d);
  auto [ctx, cancel] = WithCancel(Context::Background());
  {
    auto first = std::make_unique<statusBar>();
    first->attach(w);
    d.beginRefresh(cancel, 4, QStringLiteral("Preuzimam"));
    EXPECT_FALSE(first->fetch.isEnabled());
    EXPECT_EQ(first->counter.text(), QStringLiteral("0/4"));
    EXPECT_EQ(first->bar.maximum(), 4);
    EXPECT_TRUE(first->cancel.isEnabled());
    EXPECT_TRUE(first->version.isHidden());
    ingest::FetchProgress e;
    e.Index = 2;
    e.Total = 4;
    e.Source.Name = "<b>Dva</b>";
    d.updateRefreshProgress(e);
    EXPECT_EQ(first->step.text(), QStringLiteral("<b>Dva</b>"));
    EXPECT_EQ(first->step.textFormat(), Qt::PlainText);
    d.cancelRefresh();
    EXPECT_TRUE(ctx.Done());
    EXPECT_FALSE(first->cancel.isEnabled());
    EXPECT_EQ(first->step.text(), gui::tr("Otkazivanje..."));
  }  // the rebuild destroys the old widgets
  statusBar second;
  second.attach(w);
  EXPECT_FALSE(second.cancel.isEnabled());  // still cancelling: no second request
  EXPECT_FALSE(second.cancel.isHidden());
  EXPECT_EQ(second.bar.value(), 2);
  EXPECT_EQ(second.bar.maximum(), 4);
  EXPECT_EQ(second.counter.text(), QStringLiteral("1/4"));
  EXPECT_EQ(second.step.text(), gui::tr("Otkazivanje..."));
  EXPECT_FALSE(second.fetch.isEnabled());
  EXPECT_TRUE(second.version.isHidden());
  EXPECT_TRUE(d.refresh.refreshCancel.has_value());  // until the run's last step
  d.finishRefresh();
  EXPECT_FALSE(d.refresh.refreshCancel.has_value());
  EXPECT_TRUE(second.fetch.isEnabled());
  EXPECT_TRUE(second.bar.isHidden());
  EXPECT_TRUE(second.cancel.isHidden());
  EXPECT_FALSE(second.version.isHidden());

  // A run without a cancel (the reload of all filters) keeps it hidden across a rebuild.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  d.beginRefresh(cancel2, 0, QString());
  d.hideRefreshCancel();
  d.setStatusProgress(1, 4, QStringLiteral("korak"));
  statusBar third;
  third.attach(w);
  EXPECT_TRUE(third.cancel.isHidden());
  EXPECT_EQ(third.counter.text(), QStringLiteral("1/4"));
  EXPECT_EQ(third.step.text(), QStringLiteral("korak"));
  d.setStatusProgress(2, 0, QString());  // no steps count as one; an empty text keeps the label
  EXPECT_EQ(third.counter.text(), QStringLiteral("2/1"));
  EXPECT_EQ(third.step.text(), QStringLiteral("korak"));
  d.finishRefresh();
}

using Refresh = testing::refreshFixture<testing::storeWindowDesktop>;

// Waits for the end of the news reload a run's end starts.
bool runAndWaitForReload(desktop& d, const std::function<void()>& start) {
  auto applied = std::make_shared<std::atomic<bool>>(false);
  d.addReloadDone([applied] { *applied = true; });
  start();
  return spinUntil([&] { return applied->load() && !d.refresh.refreshCancel.has_value(); });
}

TEST_F(Refresh, TheOutcomeStaysBeforeTheCountLineUntilTheUserActs) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a") + source(2, "Gone", "/gone") +
                 source(3, "Slow", "/block", false));
  struct Case {
    const char* name;
    std::function<void()> start;
    const char* outcome;
  };
  config::Source good;
  good.ID = 1;
  const Case cases[] = {
      {"full refresh with one failing feed", [&] { t.d->fetchFeeds(); },
       "Osvežavanje završeno · novih: 2 · grešaka: 1"},
      {"one source", [&] { t.d->refreshSource(good); }, "Osveženo · 0 novih"},
      {"cancelled",
       [&] {
         config::Source slow;
         slow.ID = 3;
         t.d->refreshSource(slow);
         // Cancelled while its download runs (the site-icon pass may have read it before).
         ASSERT_TRUE(spinUntil([&] { return t.d->refresh.display.stepText == QStringLiteral("Slow"); }));
         t.d->cancelRefresh();
       },
       "Osvežavanje otkazano."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runAndWaitForReload(*t.d, c.start));
    // The reload's count line is there, and the outcome before it.
    const QString shown = t.status();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.outcome))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("2 vesti iz morvask baze"))) << shown.toStdString();
    // More reloads keep it until the user presses a key.
    ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.w->reloadItems(); }));
    EXPECT_TRUE(t.status().startsWith(QString::fromUtf8(c.outcome))) << t.status().toStdString();
    QTest::keyClick(t.window.get(), Qt::Key_Down);
    ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.w->reloadItems(); }));
    EXPECT_EQ(t.status(), QString::fromUtf8("2 vesti iz morvask baze"));
  }
}

// What the user's other actions report stays the same way: a mark as read,
// a source saved in the editor, a source deleted.
TEST_F(Refresh, AnActionsOutcomeStaysBeforeTheCountLineUntilTheUserActs) {
  windowDialogs& dialogs = attachDialogs(*t.d, *t.w);
  t.writeSources("sources:\n" + source(1, "Prvi", "/feed/a") + source(2, "Drugi", "/feed/b"));
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.d->fetchFeeds(); }));
  ASSERT_EQ(stored(), 4);
  QTest::keyClick(t.window.get(), Qt::Key_Down);  // the refresh's outcome goes

  const config::Source first = t.d->sourceTree.sources.at(0), second = t.d->sourceTree.sources.at(1);
  struct Case {
    const char* name;
    std::function<void()> start;
    QString outcome;
    const char* count;
  };
  const Case cases[] = {
      {"mark as read", [&] { markFeedsRead(*t.d, {first.ID}); }, QString::fromUtf8("Označeno 2 vesti kao pročitano"),
       "4 vesti iz morvask baze"},
      {"source saved",
       [&] {
         auto doc = t.d->loadSourceDocument();
         ASSERT_TRUE(doc);
         dialogs.showSourceEditor(*doc, 0, nullptr);
         QDialog* editor = nullptr;
         for (QWidget* top : QApplication::topLevelWidgets()) {
           if (auto* dlg = qobject_cast<QDialog*>(top); dlg && dlg->isVisible() && !qobject_cast<QMessageBox*>(top)) {
             editor = dlg;
           }
         }
         ASSERT_NE(editor, nullptr);
         // A rename: the store's step, then the reloads.
         editor->findChildren<QLineEdit*>().at(0)->setText(QStringLiteral("Prvi izvor"));
         for (QPushButton* b : editor->findChildren<QPushButton*>()) {
           if (b->text() == gui::tr("Sačuvaj")) b->click();
         }
       },
       QString::fromUtf8("Izvor \"Prvi izvor\" sačuvan"), "4 vesti iz morvask baze"},
      {"source deleted", [&] { dialogs.deleteSourceConfirmed(second, nullptr, nullptr); },
       QString::fromUtf8("Uklonjen izvor \"Drugi\""), "2 vesti iz morvask baze"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runAndWaitForReload(*t.d, c.start));
    ASSERT_TRUE(spinUntil([&] { return t.d->runningWorkers() == 0 && !t.d->sourceMutationInFlight(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.status().startsWith(c.outcome)) << t.status().toStdString();
    EXPECT_TRUE(t.status().endsWith(QString::fromUtf8(c.count))) << t.status().toStdString();
    ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.w->reloadItems(); }));
    EXPECT_TRUE(t.status().startsWith(c.outcome)) << t.status().toStdString();
    QTest::mouseClick(t.window.get(), Qt::LeftButton);
    ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.w->reloadItems(); }));
    EXPECT_EQ(t.status(), QString::fromUtf8(c.count));
  }
}

// A refresh asked for while a mark as read's write holds the store says
// that it waits for the store, with a running bar and no counter, and once
// the store is free shows its own text and total.
TEST_F(Refresh, ARefreshWhileAMarkIsWrittenSaysItWaitsForTheStore) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a") + source(3, "Slow", "/block"));
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  ASSERT_TRUE(testing::storeEightSportItems(*t.db));
  statusBar bar;
  bar.attach(*t.w);
  {
    testing::storeHold hold(*t.db);
    markFeedsRead(*t.d, {1, 3});
    t.d->fetchFeeds();
    for (int i = 0; i < 2; ++i) {  // at once, and still while the store is held
      EXPECT_EQ(t.status(), gui::tr("Čekam da baza završi upis...")) << i;
      EXPECT_FALSE(bar.bar.isHidden());
      EXPECT_EQ(bar.bar.maximum(), 0) << "a running bar";
      EXPECT_EQ(bar.counter.text(), QString());
      EXPECT_TRUE(bar.cancel.isEnabled());
      QTest::qWait(100);
    }
  }
  // The mark is written first, then the run reconciles and shows its total.
  ASSERT_TRUE(spinUntil([&] { return blocked.load() && !t.d->refresh.display.stepText.isEmpty(); }));
  // (The mark's own outcome and reload write the status line meanwhile.)
  EXPECT_NE(t.status(), gui::tr("Čekam da baza završi upis..."));
  EXPECT_EQ(bar.bar.maximum(), 2);
  EXPECT_TRUE(bar.counter.text().endsWith(QStringLiteral("/2"))) << bar.counter.text().toStdString();
  auto unread = database::CountUnreadByFeed(Context::Background(), *t.db);
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->contains(3));  // written; the run stores nothing for it (feed 1 gets new items)
  t.d->cancelRefresh();
  ASSERT_TRUE(spinUntil([&] { return idle() && t.d->runningWorkers() == 0; }));

  // In English the same.
  setLanguage("en");
  {
    testing::storeHold hold(*t.db);
    markFeedsRead(*t.d, {1});
    t.d->fetchFeeds();
    EXPECT_EQ(t.status(), QStringLiteral("Waiting for the database to finish writing..."));
    t.d->cancelRefresh();  // a cancel ends the wait while the store is still held
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_TRUE(t.status().startsWith(QStringLiteral("Refresh canceled."))) << t.status().toStdString();
    EXPECT_TRUE(bar.bar.isHidden());
  }
  ASSERT_TRUE(spinUntil([&] { return t.d->sourceTree.readMarksPending.empty() && t.d->runningWorkers() == 0; }));
  setLanguage("sr");
}

// A cancel while the run's worker still waits for a thread (every worker
// busy, as when calls queue behind a long write) ends the run at once; the
// worker, when it gets its thread, fetches nothing and ends nothing again.
TEST_F(Refresh, ACancelBeforeTheWorkerStartsEndsTheRunAtOnce) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a"));
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  ASSERT_TRUE(spinUntil([&] { return t.d->runningWorkers() == 0; }));
  QCoreApplication::processEvents();
  statusBar bar;
  bar.attach(*t.w);
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto busy = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < t.d->workerBound(); ++i) {
    ASSERT_TRUE(t.d->background([gate, busy] {
      ++*busy;
      while (!gate->load()) std::this_thread::sleep_for(1ms);
    }));
  }
  ASSERT_TRUE(spinUntil([&] { return busy->load() == t.d->workerBound(); }));
  t.d->fetchFeeds();
  EXPECT_FALSE(idle());
  t.d->cancelRefresh();
  EXPECT_TRUE(idle());
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Osvežavanje otkazano."))) << t.status().toStdString();
  EXPECT_TRUE(bar.bar.isHidden());
  EXPECT_TRUE(bar.fetch.isEnabled());
  *gate = true;
  ASSERT_TRUE(spinUntil([&] { return t.d->runningWorkers() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(stored(), 0);
  // The next refresh runs as usual.
  ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { t.d->fetchFeeds(); }));
  EXPECT_EQ(stored(), 2);
}

// A refresh whose worker waits for another reconciliation of the feeds
// (itself waiting for the store) ends at its Cancel, while the store is
// still held.
TEST_F(Refresh, ACancelEndsTheWaitBehindAnotherReconciliation) {
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a"));
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  ASSERT_TRUE(testing::storeEightSportItems(*t.db));
  ASSERT_TRUE(spinUntil([&] { return t.d->runningWorkers() == 0; }));
  auto doc = t.d->loadSourceDocument();
  ASSERT_TRUE(doc);
  {
    testing::storeHold hold(*t.db);
    t.d->reconcileDocumentFeedsAsync(*doc);  // takes the reconciliation, then waits for the store
    QTest::qWait(100);
    t.d->fetchFeeds();
    QTest::qWait(100);  // its worker waits for that reconciliation
    t.d->cancelRefresh();
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Osvežavanje otkazano."))) << t.status().toStdString();
  }
  ASSERT_TRUE(spinUntil([&] { return t.d->runningWorkers() == 0; }));
}

// Error dialogs open now, by text.
bool errorDialogShown(const QString& prefix) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->text().startsWith(prefix)) return true;
  }
  return false;
}

TEST_F(Refresh, ReloadingABrokenSourcesFileFromTheMenuSaysSo) {
  windowDialogs& dialogs = attachDialogs(*t.d, *t.w);  // the sources menu
  t.writeSources("sources:\n" + source(1, "Good", "/feed/a"));
  ASSERT_TRUE(testing::reloadSourcesAndWait(*t.d));
  ASSERT_EQ(t.d->sourceTree.sources.size(), 1u);
  t.writeSources("sources: [unclosed\n");
  QMenu* menu = dialogs.sourcesMenu();
  QAction* reload = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == gui::tr("Ponovo učitaj izvore")) reload = a;
  }
  ASSERT_NE(reload, nullptr);
  ASSERT_TRUE(runAndWaitForReload(*t.d, [&] { reload->trigger(); }));
  delete menu;
  EXPECT_TRUE(errorDialogShown(QString::fromUtf8("Greška u izvorima: parse")));
  // The status line keeps the error after the news reload wrote its count line.
  EXPECT_TRUE(t.status().startsWith(QString::fromUtf8("Greška u izvorima: parse"))) << t.status().toStdString();
  EXPECT_EQ(t.d->sourceTree.sources.size(), 1u);  // the tree it had
}

}  // namespace
}  // namespace tarvo::gui
