// The folder prompts and menus through their widgets, over a real
// "sources.yaml".
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QPushButton>

#include "config/sources.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/sources_testing.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

QDialog* promptNamed(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && !qobject_cast<QMessageBox*>(w) && d->windowTitle() == title) return d;
  }
  return nullptr;
}

QMessageBox* questionBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->icon() == QMessageBox::Question) return b;
  }
  return nullptr;
}

bool press(QDialog* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == text) {
      b->click();
      return true;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return false;
}

class FolderDialogs : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
  }
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }

  // A fresh folder and no desktop, for the next case of a table.
  void restart() {
    desktopFixture::TearDown();
    statusLine_ = nullptr;
    desktopFixture::SetUp();
  }
  // A desktop over a document with these folders and one source in each
  // of `sourceFolders` (IDs from 1).
  desktop& open(const strings& folders, const strings& sourceFolders = {}) {
    config::Document doc;
    doc.Folders = folders;
    int64_t id = 0;
    for (const std::string& f : sourceFolders) {
      config::Source s;
      s.ID = ++id;
      s.Name = "S" + std::to_string(id);
      s.URL = "https://s" + std::to_string(id) + ".example/feed";
      s.Type = "auto";
      s.Folder = f;
      doc.Sources.push_back(s);
    }
    EXPECT_TRUE(doc.Save(sourcesPath()));
    desktop& d = makeDesktop();
    EXPECT_TRUE(testing::reloadSourcesAndWait(d));
    // The reload's reconciliation reads the file on a worker; a test that
    // rewrites the file must not race it.
    EXPECT_TRUE(QTest::qWaitFor([&d] { return d.runningWorkers() == 0; }, 20000));
    return d;
  }
  config::Document stored() {
    auto doc = config::LoadDocumentWithRepair(sourcesPath());
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? doc->Doc : config::Document{};
  }
  strings storedFolders() { return stored().Folders; }
  strings storedSourceFolders() {
    strings out;
    for (const auto& s : stored().Sources) out.push_back(s.Folder);
    return out;
  }
  // Fills the prompt's entry and presses its confirm button. `leftOpen`
  // then says whether the prompt stayed (a refused or failed change keeps
  // it, with the entry as typed, which is checked here).
  void answer(const QString& title, const QString& entry, const QString& button) {
    QPointer<QDialog> dialog = promptNamed(title);
    ASSERT_NE(dialog, nullptr) << title.toStdString();
    EXPECT_EQ(dialog->size(), QSize(520, 220));
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(entry);
    press(dialog, button);
    QCoreApplication::processEvents();
    leftOpen = dialog && dialog->isVisible();
    if (leftOpen) {
      EXPECT_EQ(edit->text(), entry);
      EXPECT_TRUE(edit->isEnabled());
    }
  }
  bool leftOpen = false;
};

TEST_F(FolderDialogs, NewFolderFromTheMenuKeepsAncestorsAndRefusesAnEmptyName) {
  open({"Posao"});
  int completions = 0;
  auto done = [&] { ++completions; };

  dialogs().promptNewFolder("Posao", done);
  QDialog* dialog = promptNamed("New folder");
  ASSERT_NE(dialog, nullptr);
  auto* edit = dialog->findChild<QLineEdit*>();
  EXPECT_EQ(edit->text(), "Posao/");
  EXPECT_EQ(edit->placeholderText(), "e.g. Work/Business");
  answer("New folder", "Posao\\Biznis/./Novo/ ", "Add");
  EXPECT_FALSE(leftOpen);
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(storedFolders(), (strings{"Posao", "Posao/Biznis", "Posao/Biznis/Novo"}));
  EXPECT_EQ(completions, 1);

  // A path that exists changes nothing, yet reloads and completes.
  dialogs().promptNewFolder("", done);
  EXPECT_EQ(promptNamed("New folder")->findChild<QLineEdit*>()->text(), "");
  answer("New folder", "Posao/Biznis", "Add");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(storedFolders(), (strings{"Posao", "Posao/Biznis", "Posao/Biznis/Novo"}));
  EXPECT_EQ(completions, 2);

  for (const QString& empty : {QString(" / ./ "), QString()}) {
    dialogs().promptNewFolder("", done);
    answer("New folder", empty, "Add");
    EXPECT_TRUE(leftOpen);
    ASSERT_TRUE(settle());  // the change's reload and what follows it
    EXPECT_EQ(status(), "Invalid folder: enter a folder name");
    EXPECT_EQ(messages().size(), 1u);
    closeDialogs();
  }
  dialogs().promptNewFolder("", done);
  promptNamed("New folder")->findChild<QLineEdit*>()->setText("Drugo");
  press(promptNamed("New folder"), "Cancel");
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(storedFolders(), (strings{"Posao", "Posao/Biznis", "Posao/Biznis/Novo"}));
}

TEST_F(FolderDialogs, RenameRulesAndTheActiveFolder) {
  struct Case {
    std::string name, folder, entry;
    std::string wantStatus;  // empty: no error
    strings wantFolders, wantSourceFolders;
    std::string wantActive;
    int wantCompletions;
  };
  const strings folders = {"News", "News/Local", "Newsletters", "A", "A/B", "A/B/C"};
  const strings sources = {"News/Local", "Newsletters", "A/B/C"};
  const Case cases[] = {
      {"prefix is no parent", "News", "News2", "",
       {"News2", "News2/Local", "Newsletters", "A", "A/B", "A/B/C"}, {"News2/Local", "Newsletters", "A/B/C"}, "A/B/C", 1},
      {"active follows", "A", " Z ", "", {"News", "News/Local", "Newsletters", "Z", "Z/B", "Z/B/C"},
       {"News/Local", "Newsletters", "Z/B/C"}, "Z/B/C", 1},
      {"onto a parent", "A/B", "A", "Invalid folder: folder \"A\" already exists", folders, sources,
       "A/B/C", 0},
      {"onto a deeper listed folder", "News", "A/B/C/D/..", "Invalid folder: folder \"A/B/C\" already exists",
       folders, sources, "A/B/C", 0},
      {"into itself", "A", "A/X", "Invalid folder: a folder cannot be inside its own subfolder", folders, sources,
       "A/B/C", 0},
      {"unchanged", "A/B", "A//B/", "", folders, sources, "A/B/C", 0},
      {"empty", "A/B", "  ", "", folders, sources, "A/B/C", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop& d = open(folders, sources);
    writable(d).sourceTree.activeFolder = "A/B/C";
    int completions = 0;
    dialogs().promptRenameFolder(c.folder, [&] { ++completions; });
    EXPECT_EQ(promptNamed("Rename folder")->findChild<QLineEdit*>()->text().toStdString(), c.folder);
    answer("Rename folder", QString::fromStdString(c.entry), "Save");
    EXPECT_EQ(leftOpen, !c.wantStatus.empty());  // a refusal keeps the prompt; "unchanged" and "empty" close it
    ASSERT_TRUE(settle());  // the change's reload and what follows it
    // A rename reloads the news list, which may write the status line later.
    if (c.wantStatus.empty()) {
      EXPECT_FALSE(status().starts_with("Invalid")) << status();
    } else {
      EXPECT_EQ(status(), c.wantStatus);
    }
    EXPECT_EQ(messages().size(), c.wantStatus.empty() ? 0u : 1u);
    EXPECT_EQ(storedFolders(), c.wantFolders);
    EXPECT_EQ(storedSourceFolders(), c.wantSourceFolders);
    EXPECT_EQ(d.sourceTree.activeFolder, c.wantActive);
    EXPECT_EQ(completions, c.wantCompletions);
    restart();
  }
}

TEST_F(FolderDialogs, MoveRulesAndTheActiveFolder) {
  struct Case {
    std::string name, folder, entry;
    std::string wantStatus;
    strings wantFolders;
    std::string wantActive;
  };
  const strings folders = {"A", "A/B", "A/B/C", "B2", "X", "X/B"};
  const Case cases[] = {
      {"to the root", "A/B", "", "", {"A", "B", "B/C", "B2", "X", "X/B"}, "B/C"},
      {"already at the root", "X", " ", "", folders, "A/B/C"},
      {"into its subfolder", "A", "A/C", "Invalid folder: a folder cannot be inside its own subfolder",
       folders, "A/B/C"},
      {"into itself", "A", "A", "Invalid folder: a folder cannot be inside its own subfolder", folders,
       "A/B/C"},
      {"onto a listed folder", "A/B", "X", "Invalid folder: folder \"X/B\" already exists", folders,
       "A/B/C"},
      {"under another", "B2", "X\\B", "", {"A", "A/B", "A/B/C", "X", "X/B", "X/B/B2"}, "A/B/C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop& d = open(folders, {"A/B/C"});
    writable(d).sourceTree.activeFolder = "A/B/C";
    int completions = 0;
    dialogs().promptMoveFolder(c.folder, [&] { ++completions; });
    QDialog* dialog = promptNamed("Move folder");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), "");
    answer("Move folder", QString::fromStdString(c.entry), "Move");
    EXPECT_EQ(leftOpen, !c.wantStatus.empty());
    ASSERT_TRUE(settle());  // the change's reload and what follows it
    if (c.wantStatus.empty()) {
      // A move reloads the news list, which may write the status line later.
      EXPECT_TRUE(messages().empty());
      EXPECT_FALSE(status().starts_with("Invalid")) << status();
    } else {
      EXPECT_EQ(status(), c.wantStatus);
      EXPECT_EQ(messages().size(), 1u);
    }
    EXPECT_EQ(storedFolders(), c.wantFolders);
    EXPECT_EQ(d.sourceTree.activeFolder, c.wantActive);
    EXPECT_EQ(completions, c.wantStatus.empty() ? 1 : 0);
    restart();
  }
}

TEST_F(FolderDialogs, DeleteMovesSourcesToTheParent) {
  desktop& d = open({"A", "A/B", "A/B/C", "Other"}, {"A", "A/B/C", "Other"});
  writable(d).sourceTree.activeFolder = "A/B/C";
  int completions = 0;

  dialogs().confirmDeleteFolder("A/B", [&] { ++completions; });
  QMessageBox* box = questionBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Delete folder");
  EXPECT_EQ(box->text(), "Delete folder \"A/B\" and its subfolders? Sources will be moved to A.");
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  QCoreApplication::processEvents();
  EXPECT_EQ(storedFolders(), (strings{"A", "A/B", "A/B/C", "Other"}));

  dialogs().confirmDeleteFolder("A/B", [&] { ++completions; });
  questionBox()->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  QCoreApplication::processEvents();
  EXPECT_EQ(storedFolders(), (strings{"A", "Other"}));
  EXPECT_EQ(storedSourceFolders(), (strings{"A", "A", "Other"}));
  EXPECT_EQ(d.sourceTree.activeFolder, "A");
  EXPECT_EQ(completions, 1);

  dialogs().confirmDeleteFolder("A", [&] { ++completions; });
  EXPECT_EQ(questionBox()->text(), "Delete folder \"A\" and its subfolders? Sources will be moved to root.");
  questionBox()->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  QCoreApplication::processEvents();
  EXPECT_EQ(storedFolders(), (strings{"Other"}));
  EXPECT_EQ(storedSourceFolders(), (strings{"", "", "Other"}));
  EXPECT_EQ(d.sourceTree.activeFolder, "");
  EXPECT_EQ(completions, 2);
}

TEST_F(FolderDialogs, PendingSourceChangeRefusesAfterTheConfirm) {
  desktop& d = open({"A", "B"});
  writable(d).sourceTree.sourceMutationPending = 1;
  dialogs().promptRenameFolder("A", nullptr);
  answer("Rename folder", "Z", "Save");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  dialogs().promptMoveFolder("A", nullptr);
  answer("Move folder", "B", "Move");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  dialogs().confirmDeleteFolder("A", nullptr);
  questionBox()->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  QCoreApplication::processEvents();
  EXPECT_EQ(storedFolders(), (strings{"A", "B"}));
  int notices = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->windowTitle() == "Source edit in progress") {
      ++notices;
    }
  }
  EXPECT_EQ(notices, 3);
  writable(d).sourceTree.sourceMutationPending = 0;
}

// The error is the dialog's: a news reload may write the status line after it.
int saveErrorBoxes() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->text().startsWith("Error saving sources: ")) ++n;
  return n;
}

TEST_F(FolderDialogs, UnreadableSourcesFileIsASaveError) {
  open({"A"});
  gui::testing::spit(sourcesPath(), "sources: [\n");
  dialogs().promptNewFolder("", nullptr);
  answer("New folder", "B", "Add");
  EXPECT_TRUE(leftOpen);
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(saveErrorBoxes(), 1) << status();
  dialogs().promptRenameFolder("A", nullptr);
  answer("Rename folder", "B", "Save");
  EXPECT_TRUE(leftOpen);
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(saveErrorBoxes(), 2) << status();
  EXPECT_EQ(gui::testing::slurp(sourcesPath()), "sources: [\n");
  // Once the file reads again, the same prompt saves and closes.
  gui::testing::spit(sourcesPath(), "sources: []\n");
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) delete box;
  }
  QPointer<QDialog> kept = promptNamed("New folder");
  ASSERT_NE(kept, nullptr);
  press(kept, "Add");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(!kept || !kept->isVisible());
  EXPECT_EQ(storedFolders(), (strings{"B"}));
}

std::vector<std::string> actionTexts(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

TEST_F(FolderDialogs, MenusShowTheFolderLiterallyAndOpenThePrompts) {
  open({"R&D", "R&D/Q"});
  const strings items = {"New subfolder...", "Mark all as read", "-", "Move to folder...", "Rename folder...",
                         "Delete folder"};
  for (bool tree : {false, true}) {
    QMenu* menu = tree ? dialogs().folderTreeMenu("R&D", nullptr) : dialogs().folderMenu("R&D", nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Folder R&&D");
    strings expected = items;
    // The tree's menu ends with the sources menu of the folder.
    if (tree)
      expected.insert(expected.end(), {"-", "Manage sources...", "New source...", "Add sources...", "Import OPML...",
                                       "Export OPML...", "Reload sources", "-", "All sources"});
    EXPECT_EQ(actionTexts(menu), expected);
    delete menu;
  }
  int completions = 0;
  QMenu* menu = dialogs().folderTreeMenu("R&D", [&] { ++completions; });
  menu->actions()[0]->trigger();
  QDialog* dialog = promptNamed("New folder");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), "R&D/");
  answer("New folder", "R&D/Novo", "Add");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(storedFolders(), (strings{"R&D", "R&D/Q", "R&D/Novo"}));

  menu->actions()[4]->trigger();
  EXPECT_EQ(promptNamed("Rename folder")->findChild<QLineEdit*>()->text(), "R&D");
  closeDialogs();
  menu->actions()[3]->trigger();
  EXPECT_EQ(promptNamed("Move folder")->findChild<QLabel*>()->text(),
            "Move folder \"R&D\" into another folder. Leave empty to move it back to the root.");
  closeDialogs();
  delete menu;
}

// A refusal names its cause once, in the interface language: the title
// already says the folder is invalid.
TEST_F(FolderDialogs, RefusalsInSerbianSayInvalidFolderOnce) {
  setLanguage("sr");
  open({"A", "A/B", "X", "X/B"});
  dialogs().promptMoveFolder("A/B", nullptr);
  answer("Premesti fasciklu", "X", "Premesti");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(status(), "Neispravna fascikla: fascikla \"X/B\" već postoji");
  EXPECT_EQ(messages(), (strings{"Greška|Neispravna fascikla: fascikla \"X/B\" već postoji"}));
  closeDialogs();
  dialogs().promptRenameFolder("A/B", nullptr);
  answer("Preimenuj fasciklu", "A", "Sačuvaj");
  ASSERT_TRUE(settle());  // the change's reload and what follows it
  EXPECT_EQ(status(), "Neispravna fascikla: fascikla \"A\" već postoji");
  EXPECT_EQ(storedFolders(), (strings{"A", "A/B", "X", "X/B"}));
}

// The rename prompt in both languages; with TARVO_SHOT_DIR set, saved
// there as folder-rename-<language>.png.
TEST_F(FolderDialogs, RenamePromptInBothLanguages) {
  open({"Posao", "Posao/R&D"});
  for (const char* lang : {"en", "sr"}) {
    setLanguage(lang);
    dialogs().promptRenameFolder("Posao/R&D", nullptr);
    const QString title = std::string_view(lang) == "en" ? "Rename folder" : "Preimenuj fasciklu";
    QDialog* dialog = promptNamed(title);
    ASSERT_NE(dialog, nullptr) << lang;
    EXPECT_EQ(dialog->size(), QSize(520, 220));
    if (const char* dir = getenv("TARVO_SHOT_DIR")) {
      dialog->show();
      QTest::qWait(200);
      EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(dir) + "/folder-rename-" + lang + ".png"));
    }
    closeDialogs();
  }
}

}  // namespace
}  // namespace tarvo::gui
