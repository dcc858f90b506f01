// The source editor and the source deletion through their dialogs, over a
// real "sources.yaml" and store; the store steps are watched (and made to
// fail) through the record's store calls.
#include "gui/dialogs/sources/source_editor.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/testing/files.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

config::Source src(int64_t id, const std::string& name, const std::string& url, const std::string& folder = "") {
  config::Source s;
  s.ID = id;
  s.Name = name;
  s.URL = url;
  s.Folder = folder;
  return s;
}

QDialog* editorDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !qobject_cast<QMessageBox*>(w)) return d;
  }
  return nullptr;
}

QMessageBox* question() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->icon() == QMessageBox::Question) return b;
  }
  return nullptr;
}

class Editor : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
    config::Document doc;
    doc.Sources = {src(1, "One", "https://one.example/feed"), src(2, "Two", "https://two.example/rss", "News")};
    doc.Sources[1].Type = "";
    ASSERT_TRUE(doc.Save(sourcesPath()));
  }
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }

  // The desktop with watched store steps; `fail` makes the delete and
  // rename steps fail.
  desktop& watched() {
    desktop& d = makeDesktop();
    d.sourceStore.countFeedItems = [this](const Context&, int64_t) -> Result<int64_t> {
      if (failCount) return Fail(Error("database is locked"));
      return itemCount.load();
    };
    d.sourceStore.deleteFeed = [this, &d](const Context&, int64_t id) -> Status {
      record("delete " + std::to_string(id), d);
      if (fail) return Fail(Error("disk I/O error"));
      return {};
    };
    d.sourceStore.renameFeed = [this, &d](const Context&, int64_t id, std::string_view name) -> Status {
      record("rename " + std::to_string(id) + " " + std::string(name), d);
      if (fail) return Fail(Error("disk I/O error"));
      return {};
    };
    return d;
  }
  void record(std::string call, desktop& d) {
    // A reconciliation that runs during the store step changes nothing.
    auto reconciled = d.reconcileDocumentFeedsContext(Context::Background(), config::Document{});
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    pendingDuringStep.push_back(d.sourceTree.sourceMutationPending.load());
    reconcileChanged.push_back(!reconciled || *reconciled);
  }

  // Opens the editor for the source at `index`, fills it and saves.
  void edit(desktop& d, size_t index, const std::function<void(QDialog*)>& fill) {
    auto doc = d.loadSourceDocument();
    ASSERT_TRUE(doc);
    dialogs().showSourceEditor(*doc, index, [this] { ++completions; });
    QDialog* dialog = editorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Edit source");
    EXPECT_EQ(dialog->size(), QSize(620, 440));
    fill(dialog);
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == "Save") b->click();
    }
    ASSERT_TRUE(quiet(d));
  }
  // Until the count, the store step and their hand-offs all ran: a worker
  // may start the next one from its hand-off.
  bool quiet(desktop& d) {
    for (int i = 0; i < 3; ++i) {
      if (!settle()) return false;
      if (!waitFor([&] { return d.runningWorkers() == 0; })) return false;
    }
    return settle();
  }
  static QLineEdit* entry(QDialog* dialog, int i) { return dialog->findChildren<QLineEdit*>()[i]; }
  config::Document file() {
    auto doc = config::LoadDocumentWithRepair(sourcesPath());
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? doc->Doc : config::Document{};
  }

  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<int64_t> pendingDuringStep;
  std::vector<bool> reconcileChanged;
  std::atomic<int64_t> itemCount{0};
  std::atomic<bool> fail{false};
  std::atomic<bool> failCount{false};
  int completions = 0;
};

TEST_F(Editor, StoreStepFollowsWhatChanged) {
  struct change {
    const char* what;
    QString name, url, folder;
    int64_t items;
    std::vector<std::string> calls;
    std::string saved;  // the saved name
  };
  const std::vector<change> table = {
      {"nothing", "One", "https://one.example/feed", "", 0, {}, "One"},
      {"folder only", "One", "https://one.example/feed", "Work//Biz/", 0, {}, "One"},
      {"name", "Uno", "https://one.example/feed", "", 0, {"rename 1 Uno"}, "Uno"},
      {"same key, other case", "Uno", "https://ONE.example/feed", "", 0, {}, "Uno"},
      {"key, no items", "Uno", "https://uno.example/feed", "", 0, {"delete 1"}, "Uno"},
      {"key and name", "Eins", "https://eins.example/feed", "", 0, {"delete 1"}, "Eins"},
      {"name cleared", " ", "https://www.einz.example:8443/feed", "", 0, {"delete 1"}, "einz.example"},
  };
  desktop& d = watched();
  for (const change& c : table) {
    calls.clear();
    pendingDuringStep.clear();
    const int before = completions;
    edit(d, 0, [&](QDialog* dialog) {
      entry(dialog, 0)->setText(c.name);
      entry(dialog, 1)->setText(c.url);
      entry(dialog, 2)->setText(c.folder);
    });
    EXPECT_EQ(calls, c.calls) << c.what;
    for (int64_t p : pendingDuringStep) EXPECT_EQ(p, 1) << c.what;  // raised during the store step
    for (bool changed : reconcileChanged) EXPECT_FALSE(changed) << c.what;
    EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0) << c.what;
    EXPECT_EQ(completions, before + 1) << c.what;
    const config::Source saved = file().Sources[0];
    EXPECT_EQ(saved.Name, c.saved) << c.what;
    // Without a news reload (which writes its own status later) the line keeps the notice.
    if (std::string(c.what) == "nothing") {
      EXPECT_EQ(status(), "Source \"One\" saved");
    }
    EXPECT_EQ(saved.URL, c.url.trimmed().toStdString()) << c.what;
    EXPECT_EQ(saved.Type, "auto") << c.what;
    ASSERT_TRUE(saved.Enabled.has_value()) << c.what;  // always present after an edit
    EXPECT_TRUE(messages().empty()) << c.what;
  }
  EXPECT_EQ(file().Sources[0].Folder, "");
  EXPECT_EQ(file().Sources[1].Name, "Two");  // the other entry is untouched
}

TEST_F(Editor, UnknownTypeOpensAsAutoAndDisabledIsSaved) {
  desktop& d = watched();
  edit(d, 1, [](QDialog* dialog) {
    EXPECT_EQ(dialog->findChild<QComboBox*>()->currentText(), "auto");
    dialog->findChild<QComboBox*>()->setCurrentText("atom");
    dialog->findChild<QCheckBox*>()->setChecked(false);
  });
  const config::Source saved = file().Sources[1];
  EXPECT_EQ(saved.Type, "atom");
  EXPECT_EQ(saved.Enabled, std::optional<bool>(false));
  EXPECT_EQ(saved.Folder, "News");
}

// A name longer than a line entry holds (a hand-edited file, an import)
// stays whole through a save that did not touch it; one the user edited is
// the entry's text.
TEST_F(Editor, ANameLongerThanTheEntryHoldsIsKeptUnlessEdited) {
  const std::string name(40000, 'n');
  config::Document doc = file();
  doc.Sources[0].Name = name;
  ASSERT_TRUE(doc.Save(sourcesPath()));
  desktop& d = watched();
  edit(d, 0, [](QDialog* dialog) {
    EXPECT_EQ(entry(dialog, 0)->text().size(), entry(dialog, 0)->maxLength());
    entry(dialog, 2)->setText("Arhiva");
  });
  EXPECT_EQ(file().Sources[0].Name, name);
  EXPECT_EQ(file().Sources[0].Folder, "Arhiva");
  EXPECT_TRUE(calls.empty());

  edit(d, 0, [](QDialog* dialog) {
    QLineEdit* entered = entry(dialog, 0);
    entered->selectAll();
    QTest::keyClicks(entered, "Kratko");
  });
  EXPECT_EQ(file().Sources[0].Name, "Kratko");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "rename 1 Kratko");
}

TEST_F(Editor, CountedConfirmationBeforeTheKeyChanges) {
  desktop& d = watched();
  itemCount = 7;
  edit(d, 0, [](QDialog* dialog) { entry(dialog, 1)->setText("https://new.example/feed"); });
  QMessageBox* box = question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Change source URL");
  EXPECT_EQ(box->text(),
            "Changing the source URL will delete 7 saved news items for this source, including flagged ones. Continue?");
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(file().Sources[0].URL, "https://one.example/feed");
  EXPECT_TRUE(calls.empty());
  // "No" goes back to the editor with the new URL still in it.
  QDialog* kept = editorDialog();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(entry(kept, 1)->text(), "https://new.example/feed");
  closeDialogs();

  edit(d, 0, [](QDialog* dialog) { entry(dialog, 1)->setText("https://new.example/feed"); });
  box = question();
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(file().Sources[0].URL, "https://new.example/feed");
  EXPECT_EQ(calls, (std::vector<std::string>{"delete 1"}));
}

// With TARVO_SHOT_DIR set, the open message box is saved there under `name`.
void shotOfMessage(const char* name) {
  const char* dir = std::getenv("TARVO_SHOT_DIR");
  if (dir == nullptr) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
      EXPECT_TRUE(box->grab().save(QString::fromUtf8(dir) + "/" + name));
    }
  }
}

TEST_F(Editor, RefusalsChangeNothing) {
  desktop& d = watched();
  const std::string before = testing::slurp(sourcesPath());
  struct refusal {
    QString url;
    std::string message;
  };
  for (const refusal& r : std::vector<refusal>{
           {"ftp://one.example/feed", "Invalid source: enter a valid http(s) URL"},
           // Saving refuses user information: the save's title, the reason below it.
           {"https://user:secret@one.example/feed", "Error saving sources: a URL may not contain a user name or password"},
           {"https://user@one.example/feed", "Error saving sources: a URL may not contain a user name or password"},
           {"https://", "Invalid source: enter a valid http(s) URL"},
           {"https://TWO.example/rss", "Invalid source: The source is already in the list."},
       }) {
    edit(d, 0, [&](QDialog* dialog) { entry(dialog, 1)->setText(r.url); });
    EXPECT_EQ(status(), r.message) << r.url.toStdString();
    EXPECT_EQ(messages(), std::vector<std::string>{"Error|" + r.message}) << r.url.toStdString();
    if (r.url.contains("user:secret")) shotOfMessage("source-credentials-en.png");
    EXPECT_EQ(testing::slurp(sourcesPath()), before) << r.url.toStdString();
    closeDialogs();
  }
  // The same reason in Serbian, under the save's title.
  {
    setLanguage("sr");
    auto opened = d.loadSourceDocument();
    ASSERT_TRUE(opened);
    dialogs().showSourceEditor(*opened, 0, nullptr);
    QDialog* dialog = editorDialog();
    ASSERT_NE(dialog, nullptr);
    entry(dialog, 1)->setText("https://user:secret@one.example/feed");
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8("Sačuvaj")) b->click();
    }
    ASSERT_TRUE(quiet(d));
    const std::string want = "Greška pri čuvanju izvora: URL ne sme da sadrži korisničko ime ni lozinku";
    EXPECT_EQ(status(), want);
    EXPECT_EQ(messages(), std::vector<std::string>{"Greška|" + want});
    shotOfMessage("source-credentials-sr.png");
    EXPECT_EQ(testing::slurp(sourcesPath()), before);
    closeDialogs();
    setLanguage("en");
  }
  // The file's entry changed by hand while the dialog kept its URL.
  auto doc = d.loadSourceDocument();
  ASSERT_TRUE(doc);
  dialogs().showSourceEditor(*doc, 0, nullptr);
  config::Document edited = *doc;
  edited.Sources[0].URL = "https://elsewhere.example/feed";
  ASSERT_TRUE(edited.Save(sourcesPath()));
  const std::string handEdited = testing::slurp(sourcesPath());
  QDialog* dialog = editorDialog();
  ASSERT_NE(dialog, nullptr);
  entry(dialog, 0)->setText("Renamed");
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == "Save") b->click();
  }
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(status(), "Error updating source: source changed; reopen the editor");
  EXPECT_EQ(testing::slurp(sourcesPath()), handEdited);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(completions, 0);
}

// Every way a save can be refused or fail leaves the editor open with each
// entry as typed and the file as it was; the same dialog then saves once
// the cause is gone, and only that closes it.
TEST_F(Editor, ARefusedOrFailedSaveKeepsTheEditorAndEveryEntry) {
  desktop& d = watched();
  const std::string base = testing::slurp(sourcesPath());
  const std::string real = dir_ + "/real-sources.yaml";
  struct failure {
    const char* what;
    QString url, folder;
    std::function<void()> cause, mend;           // before the save; before the corrected one
    std::function<void(QDialog*)> correct;       // the entry the user corrects
    std::string message;                         // the error's start
    bool written = false;                        // the previous entry was written back
  };
  const QString longFolder(1025, 'f');
  const std::vector<failure> table = {
      {"user information", "https://user:secret@one.example/feed", "Elsewhere", nullptr, nullptr,
       [](QDialog* dl) { entry(dl, 1)->setText("https://one.example/feed"); },
       "Error saving sources: a URL may not contain a user name or password"},
      {"duplicate URL", "https://TWO.example/rss", "Elsewhere", nullptr, nullptr,
       [](QDialog* dl) { entry(dl, 1)->setText("https://one.example/feed"); },
       "Invalid source: The source is already in the list."},
      {"file changed meanwhile", "https://one.example/feed", "Elsewhere",
       [&] {
         config::Document changed = file();
         changed.Sources[0].URL = "https://elsewhere.example/feed";
         ASSERT_TRUE(changed.Save(sourcesPath()));
       },
       nullptr, [](QDialog* dl) { entry(dl, 1)->setText("https://elsewhere.example/feed"); },
       "Error updating source: source changed; reopen the editor"},
      // The write refuses a file that is a symbolic link (root can write
      // into any folder, so a read-only folder would not fail here).
      {"write refused", "https://one.example/feed", "Elsewhere",
       [&] {
         std::filesystem::rename(sourcesPath(), real);
         std::filesystem::create_symlink(real, sourcesPath());
       },
       [&] {
         std::filesystem::remove(sourcesPath());
         std::filesystem::rename(real, sourcesPath());
       },
       nullptr, "Error saving sources: write sources: "},
      {"folder refused by the save", "https://one.example/feed", longFolder, nullptr, nullptr,
       [](QDialog* dl) { entry(dl, 2)->setText("Elsewhere"); }, "Error saving sources: validate sources: "},
      {"counting the items failed", "https://uno.example/feed", "Elsewhere", [&] { failCount = true; },
       [&] { failCount = false; }, nullptr, "Error updating source: database is locked"},
      {"store step failed", "https://one.example/feed", "Elsewhere", [&] { fail = true; }, [&] { fail = false; },
       nullptr, "Error updating source: disk I/O error", true},
  };
  for (const failure& f : table) {
    SCOPED_TRACE(f.what);
    testing::spit(sourcesPath(), base);
    calls.clear();
    auto doc = d.loadSourceDocument();
    ASSERT_TRUE(doc);
    dialogs().showSourceEditor(*doc, 0, [this] { ++completions; });
    QPointer<QDialog> dialog = editorDialog();
    ASSERT_NE(dialog, nullptr);
    if (f.cause) f.cause();
    const std::string before = testing::slurp(sourcesPath());
    const std::vector<config::Source> entries = file().Sources;
    entry(dialog, 0)->setText("Renamed");
    entry(dialog, 1)->setText(f.url);
    entry(dialog, 2)->setText(f.folder);
    dialog->findChild<QComboBox*>()->setCurrentText("atom");
    dialog->findChild<QCheckBox*>()->setChecked(false);
    QPushButton* save = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == "Save") save = b;
    }
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(quiet(d));

    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(entry(dialog, 0)->text(), "Renamed");
    EXPECT_EQ(entry(dialog, 1)->text(), f.url);
    EXPECT_EQ(entry(dialog, 2)->text(), f.folder);
    EXPECT_EQ(dialog->findChild<QComboBox*>()->currentText(), "atom");
    EXPECT_FALSE(dialog->findChild<QCheckBox*>()->isChecked());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(entry(dialog, 0)->isEnabled());
    const std::vector<std::string> shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Error|" + f.message, 0), 0u) << shown[0];
    const config::Document after = file();
    ASSERT_EQ(after.Sources.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(after.Sources[i].Name, entries[i].Name);
      EXPECT_EQ(after.Sources[i].URL, entries[i].URL);
      EXPECT_EQ(after.Sources[i].Folder, entries[i].Folder);
      EXPECT_EQ(after.Sources[i].Type, entries[i].Type);
    }
    if (!f.written) {
      EXPECT_EQ(testing::slurp(sourcesPath()), before);
    }
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0);

    // The error box dismissed, the cause mended, the entry corrected.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) delete box;
    }
    if (f.mend) f.mend();
    if (f.correct) f.correct(dialog);
    const QString url = entry(dialog, 1)->text();
    save->click();
    ASSERT_TRUE(quiet(d));
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(completions, 1);
    completions = 0;
    const config::Source saved = file().Sources[0];
    EXPECT_EQ(saved.Name, "Renamed");
    EXPECT_EQ(saved.URL, url.toStdString());
    EXPECT_EQ(saved.Type, "atom");
    EXPECT_EQ(saved.Enabled, std::optional<bool>(false));
    closeDialogs();
  }
}

// Saving while a save is still out (the store step waits) sends nothing more.
TEST_F(Editor, SaveIsDisabledUntilTheOutcomeIsKnown) {
  desktop& d = watched();
  std::atomic<bool> release{false};
  d.sourceStore.renameFeed = [this, &release](const Context&, int64_t id, std::string_view name) -> Status {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(mu);
    calls.push_back("rename " + std::to_string(id) + " " + std::string(name));
    return {};
  };
  auto doc = d.loadSourceDocument();
  ASSERT_TRUE(doc);
  dialogs().showSourceEditor(*doc, 0, nullptr);
  QPointer<QDialog> dialog = editorDialog();
  ASSERT_NE(dialog, nullptr);
  entry(dialog, 0)->setText("Uno");
  QPushButton* save = nullptr;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == "Save") save = b;
  }
  ASSERT_NE(save, nullptr);
  save->click();
  QTest::qWait(50);
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(entry(dialog, 0)->isEnabled());
  dialog->accept();  // Enter, or a click that came through
  release = true;
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(calls, (std::vector<std::string>{"rename 1 Uno"}));
  EXPECT_TRUE(!dialog || !dialog->isVisible());
}

TEST_F(Editor, FailedStoreStepWritesThePreviousEntryBack) {
  desktop& d = watched();
  fail = true;
  for (const QString& url : {QString("https://one.example/feed"), QString("https://moved.example/feed")}) {
    calls.clear();
    edit(d, 0, [&](QDialog* dialog) {
      entry(dialog, 0)->setText("Renamed");
      entry(dialog, 1)->setText(url);
      entry(dialog, 2)->setText("Elsewhere");
    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(status(), "Error updating source: disk I/O error");
    const config::Source back = file().Sources[0];
    EXPECT_EQ(back.Name, "One");
    EXPECT_EQ(back.URL, "https://one.example/feed");
    EXPECT_EQ(back.Folder, "");
    EXPECT_EQ(file().Folders, (std::vector<std::string>{"News", "Elsewhere"}));  // the saved folder list stays
    EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0);
    EXPECT_EQ(completions, 0);
    closeDialogs();
  }
}

TEST_F(Editor, DeletionAsksThenRemovesAndAFailureAppendsTheEntryAgain) {
  desktop& d = watched();
  int deleted = 0, failed = 0;
  auto remove = [&](const config::Source& s) {
    dialogs().confirmDeleteSource(s, [&] { ++deleted; }, [&] { ++failed; });
    QMessageBox* box = question();
    EXPECT_NE(box, nullptr);
    return box;
  };
  const config::Source one = file().Sources[0];
  QMessageBox* box = remove(one);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Delete source");
  EXPECT_EQ(box->text(), "Delete source \"One\" and all of its saved news?");
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(file().Sources.size(), 2u);
  EXPECT_TRUE(calls.empty());

  // A failing store step: the entry comes back at the end of the list.
  fail = true;
  remove(one)->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(calls, (std::vector<std::string>{"delete 1"}));
  EXPECT_EQ(pendingDuringStep, (std::vector<int64_t>{1}));
  ASSERT_EQ(file().Sources.size(), 2u);
  EXPECT_EQ(file().Sources[0].Name, "Two");
  EXPECT_EQ(file().Sources[1].Name, "One");
  EXPECT_EQ(status(), "Error deleting source: disk I/O error");
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0);
  closeDialogs();

  // Success, through the real store.
  fail = false;
  d.sourceStore = {};
  remove(one)->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(quiet(d));
  ASSERT_EQ(file().Sources.size(), 1u);
  EXPECT_EQ(file().Sources[0].Name, "Two");
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(d.sourceTree.sourceMutationPending.load(), 0);

  // An entry already gone from the file: still saved, still deleted in the store.
  remove(one)->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(quiet(d));
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(file().Sources.size(), 1u);
}

TEST_F(Editor, PendingChangeRefusesSaveAndDeletion) {
  desktop& d = watched();
  const std::string before = testing::slurp(sourcesPath());
  writable(d).sourceTree.sourceMutationPending = 1;
  edit(d, 0, [](QDialog* dialog) { entry(dialog, 0)->setText("Renamed"); });
  dialogs().deleteSourceConfirmed(file().Sources[0], nullptr, nullptr);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Source edit in progress|Wait for the source edit to finish.",
                                                  "Source edit in progress|Wait for the source edit to finish."}));
  EXPECT_EQ(testing::slurp(sourcesPath()), before);
  writable(d).sourceTree.sourceMutationPending = 0;
}

}  // namespace
}  // namespace tarvo::gui
