// Qt's own texts in the interface language: the standard buttons of the
// confirm and message boxes, the file chooser and its questions, and open
// boxes that follow a language change.
#include "gui/app/settings/toolkit_texts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QScrollBar>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "gui/app/settings/language.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/dialogs_testing.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/window/error_dialog.hpp"

namespace tarvo::gui {
namespace {

// Comparing as std::string makes gtest print a mismatch as readable text.
std::string utf8(const QString& s) { return s.toStdString(); }

// Each test gets its own temporary folder in dir_. The interface language is state of the whole
// process, so a test may leave it changed and TearDown puts it back to "sr" for the next one.
class ToolkitTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    installToolkitTexts();
    // mkdtemp overwrites the six X's in place and creates the directory, so it needs a writable
    // buffer. Afterwards tmpl holds the real path, and two runs at the same time do not share a
    // folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-toolkit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    setLanguage("sr");
    announceLanguageChange();
    std::filesystem::remove_all(dir_);
  }

  // Switches the language and drains the event queue, so the caller can check texts on the next
  // line. Without the drain, boxes that are already open would still show the old language.
  static void use(const char* language) {
    setLanguage(language);
    announceLanguageChange();
    QCoreApplication::processEvents();  // the change reaches the windows as posted events
  }
  // The visible message box other than `except`.
  static QMessageBox* visibleBox(const QMessageBox* except = nullptr) {
    // The visibility check matters as well as the type: a box that was just answered is hidden but
    // may not be destroyed yet, and it must not be taken for the next question.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b != except && b->isVisible()) return b;
    }
    return nullptr;
  }
  // Collects the visible push buttons as a set, so the platform's button order does not matter.
  // The texts keep their "&" mnemonic marks, which is why the expected values carry them. Buttons
  // that a dialog owns but hides are left out.
  static std::set<std::string> buttonTexts(const QWidget* w) {
    std::set<std::string> out;
    for (const QPushButton* b : w->findChildren<QPushButton*>()) {
      if (b->isVisible()) out.insert(utf8(b->text()));
    }
    return out;
  }
  static QString labelText(const QFileDialog* chooser, const char* name) {
    const auto* label = chooser->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }

  std::filesystem::path dir_;
};

// Opens two boxes at once and switches the language under them, then clicks Yes through its
// standard button id, which does not depend on the text shown.
TEST_F(ToolkitTexts, StandardButtonsSpeakTheLanguageAndFollowAChange) {
  use("sr");
  bool yes = false;
  // The call returns while the box is still open, and the answer arrives later through the
  // callback. The box is therefore looked up among the top-level windows.
  askYesNo(nullptr, "Obriši fasciklu", "Obrisati fasciklu \"Posao\" i njene podfascikle? Izvori će biti premešteni u koren liste.",
           [&] { yes = true; });
  QMessageBox* confirm = visibleBox();
  ASSERT_NE(confirm, nullptr);
  auto* error = new errorDialog(nullptr, Error("x"));
  error->open();
  EXPECT_EQ(buttonTexts(confirm), (std::set<std::string>{"&Da", "&Ne"}));
  EXPECT_EQ(buttonTexts(error), (std::set<std::string>{"U redu"}));
  // With TARVO_SHOT_DIR set, the Serbian confirm box is saved there.
  if (const char* shots = getenv("TARVO_SHOT_DIR")) {
    QTest::qWait(200);
    EXPECT_TRUE(confirm->grab().save(QString::fromUtf8(shots) + "/confirm-sr.png"));
  }

  // Open boxes follow a change of language, both ways.
  use("en");
  // The sets are compared whole, so a leftover Serbian button or an extra one fails as well as a
  // missing translation.
  EXPECT_EQ(buttonTexts(confirm), (std::set<std::string>{"&Yes", "&No"}));
  EXPECT_EQ(buttonTexts(error), (std::set<std::string>{"OK"}));
  use("sr");
  EXPECT_EQ(buttonTexts(confirm), (std::set<std::string>{"&Da", "&Ne"}));

  // The translated button is still the Yes button.
  confirm->button(QMessageBox::Yes)->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(yes);
}

TEST_F(ToolkitTexts, FileChooserAndItsQuestionsInBothLanguages) {
  // One row holds what a single language must show. The two label texts are checked on the save
  // chooser alone; replace and missing are the full texts of the questions, with the file's name
  // already filled in.
  struct Case {
    const char* language;
    const char* saveTitle;
    const char* openTitle;
    const char* nameLabel;
    const char* lookIn;
    std::set<std::string> saveButtons, openButtons;
    const char* replace;
    std::set<std::string> replaceButtons;
    const char* missing;
    std::set<std::string> missingButtons;
  };
  const Case cases[] = {
      {"en", "Save As", "Open", "File &name:", "Look in:", {"&Save", "Cancel"}, {"&Open", "Cancel"},
       "tarvo.xml already exists.\nDo you want to replace it?", {"&Yes", "&No"},
       "nope.opml\nFile not found.\nPlease verify the correct file name was given.", {"OK"}},
      {"sr", "Sačuvaj kao", "Otvori", "&Naziv fajla:", "Traži u:", {"&Sačuvaj", "Otkaži"}, {"&Otvori", "Otkaži"},
       "tarvo.xml već postoji.\nDa li želite da ga zamenite?", {"&Da", "&Ne"},
       "nope.opml\nFajl nije pronađen.\nProverite da li je naziv fajla ispravan.", {"U redu"}},
  };
  const QString existing = QString::fromStdString((dir_ / "tarvo.xml").string());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
  // file. It therefore exists on disk before a chooser checks for it.
  std::ofstream(existing.toStdString()) << "old";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    use(c.language);

    // Saving over an existing file asks first; No keeps the chooser open.
    std::optional<QString> saved;
    // The braces fill the choice in order: save mode, proposed name, name filters. The callback
    // runs on fileSelected, so an empty saved means that the chooser has not accepted anything.
    QFileDialog* chooser = openFileChooser(nullptr, {true, "tarvo.xml", {}}, [&](const QString& p) { saved = p; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    EXPECT_EQ(utf8(chooser->windowTitle()), c.saveTitle);
    EXPECT_EQ(utf8(labelText(chooser, "fileNameLabel")), c.nameLabel);
    EXPECT_EQ(utf8(labelText(chooser, "lookInLabel")), c.lookIn);
    EXPECT_EQ(buttonTexts(chooser), c.saveButtons);
    // In save mode, accept() finds that the file exists, opens the question and returns without
    // accepting. The chooser stays open beneath the box, and the test can go on at once because no
    // nested event loop runs.
    testing::acceptChooser(chooser, existing);
    QMessageBox* ask = visibleBox();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(utf8(ask->text()), c.replace);
    // The question takes its title from the chooser, so it must carry the translated save title
    // too.
    EXPECT_EQ(utf8(ask->windowTitle()), c.saveTitle);
    EXPECT_EQ(buttonTexts(ask), c.replaceButtons);
    // The box's finished handler goes on only if the clicked button is Yes. No ends there: the
    // callback is not called and the chooser stays as it was.
    ask->button(QMessageBox::No)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(chooser->isVisible());
    // The earlier No is not remembered, so accepting the same file must ask again.
    testing::acceptChooser(chooser, existing);
    ask = visibleBox();
    ASSERT_NE(ask, nullptr);
    ask->button(QMessageBox::Yes)->click();
    QCoreApplication::processEvents();
    // Yes leads through finish() to Qt's accept, which emits fileSelected with the path. An empty
    // optional does not equal a path, so this also fails if the callback never ran.
    EXPECT_EQ(saved, existing);

    // Opening a file that is not there says so and chooses nothing.
    std::optional<QString> opened;
    chooser = openFileChooser(nullptr, {false, {}, {"OPML (*.opml *.xml)"}}, [&](const QString& p) { opened = p; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    EXPECT_EQ(utf8(chooser->windowTitle()), c.openTitle);
    EXPECT_EQ(buttonTexts(chooser), c.openButtons);
    // The bare name given next is resolved against this folder, which holds just tarvo.xml, so
    // nope.opml is certain to be missing.
    chooser->setDirectory(QString::fromStdString(dir_.string()));
    testing::acceptChooser(chooser, "nope.opml");
    QMessageBox* missing = visibleBox();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(utf8(missing->text()), c.missing);
    EXPECT_EQ(buttonTexts(missing), c.missingButtons);
    // This box has no Yes button, so closing it with OK cannot continue the accept, and the user
    // can correct the name.
    missing->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(chooser->isVisible());
    // With TARVO_SHOT_DIR set, the Serbian save chooser is saved there.
    if (const char* shots = getenv("TARVO_SHOT_DIR"); shots && std::string_view(c.language) == "sr") {
      QFileDialog* shot = openFileChooser(nullptr, {true, "tarvo.xml", {}}, nullptr);
      shot->setDirectory(QString::fromStdString(dir_.string()));
      shot->selectFile("tarvo.xml");
      QTest::qWait(300);
      EXPECT_TRUE(shot->grab().save(QString::fromUtf8(shots) + "/save-chooser-sr.png"));
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
  }
}


// Gives one file a known size and time, then reads the cells through the view's model in both
// languages, so the texts checked are those the user sees. The column widths are measured
// afterwards against the same texts.
TEST_F(ToolkitTexts, FileChooserSizesAndDatesInTheLanguageInColumnsThatHoldThem) {
  const std::string file = (dir_ / "tarvo-feeds.opml").string();
  // The content is exactly 7 bytes long. In Serbian 7 ends in neither 1 nor 2 to 4, so it takes
  // the form "bajtova".
  std::ofstream(file) << "<opml/>";
  // Late in a December evening: a long month name and a two-digit hour.
  const QDateTime when(QDate(2026, 12, 16), QTime(21, 57, 29));
  {
    // setFileTime works on an open file only, hence the QFile. The time is set before any chooser
    // exists, so no model can have read the old one.
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  const char* englishMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const char* language : {"sr", "en"}) {
    SCOPED_TRACE(language);
    use(language);
    QFileDialog* chooser = openFileChooser(nullptr, {false, {}, {"OPML (*.opml *.xml)"}}, nullptr);
    chooser->setDirectory(QString::fromStdString(dir_.string()));
    // Sizes, types and dates are columns of the detail view; the plain list shows names alone.
    chooser->setViewMode(QFileDialog::Detail);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QModelIndex row;
    // The file model reads folders in the background, so the row appears some time after
    // setDirectory. Each poll looks it up afresh under the current root, for up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QModelIndex root = view->rootIndex();
          for (int i = 0; i < view->model()->rowCount(root); ++i) {
            const QModelIndex name = view->model()->index(i, 0, root);
            if (name.data().toString() == "tarvo-feeds.opml") row = name;
          }
          return row.isValid();
        },
        10000));
    QHeaderView* header = view->header();
    const QString heading = header->model()->headerData(3, Qt::Horizontal).toString();
    EXPECT_EQ(utf8(heading), std::string_view(language) == "sr" ? "Datum izmene" : "Date Modified");
    const QString date = row.siblingAtColumn(3).data().toString();
    // Column 1 is the size, 2 the type and 3 the date, the same numbers that localFormats uses to
    // choose what it rewrites.
    EXPECT_EQ(utf8(row.siblingAtColumn(1).data().toString()),
              std::string_view(language) == "sr" ? "7 bajtova" : "7 bytes");
    if (std::string_view(language) == "sr") {
      EXPECT_EQ(utf8(row.siblingAtColumn(2).data().toString()), "OPML fajl");
    }
    if (std::string_view(language) == "sr") {
      for (const char* month : englishMonths) EXPECT_FALSE(date.contains(month)) << utf8(date);
      EXPECT_TRUE(date.contains("16.12.")) << utf8(date);
      EXPECT_TRUE(date.contains("21:57")) << utf8(date);
    } else {
      // The English format puts the month first and uses a 12-hour clock, so 21:57 shows as 9:57.
      // The year is left out of the check, so its number of digits does not matter.
      EXPECT_TRUE(date.contains("12/16/")) << utf8(date);
      EXPECT_TRUE(date.contains("9:57")) << utf8(date);
    }
    // The columns hold the whole date, the type and their headings, without eliding.
    const auto* items = static_cast<const QAbstractItemView*>(view);
    // The columns are fitted through a queued connection once the folder has loaded, so the width
    // may lag behind the row's arrival and has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(2) >= items->sizeHintForColumn(2); }, 5000))
        << utf8(row.siblingAtColumn(2).data().toString());
    // The hint is asked through the base class because QTreeView makes sizeHintForColumn
    // protected.
    const int needed = items->sizeHintForColumn(3);
    EXPECT_GE(header->sectionSize(3), needed) << utf8(date);
    EXPECT_GE(header->sectionSize(3), view->fontMetrics().horizontalAdvance(date));
    EXPECT_GE(header->sectionSize(3), header->sectionSizeHint(3)) << utf8(heading);
    // The places beside the list ("Computer") are whole too.
    auto* places = chooser->findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(places, nullptr);
    EXPECT_GE(places->viewport()->width(), places->sizeHintForColumn(0));
    if (const char* shots = getenv("TARVO_SHOT_DIR")) {
      chooser->resize(760, 460);
      QTest::qWait(300);
      EXPECT_TRUE(chooser->grab().save(QString::fromUtf8(shots) + "/chooser-dates-" + language + ".png"));
    }
    delete chooser;
  }
}

// At the size it opens with, the chooser shows every column whole, its
// heading inside the list's visible width, in both languages ("Datum
// izmene" is the widest heading).
TEST_F(ToolkitTexts, FileChooserOpensWideEnoughForEveryColumn) {
  // The file gives the folder one row; with an empty folder the wait for rows below would time
  // out.
  std::ofstream(dir_ / "tarvo-feeds.opml") << "<opml/>";
  for (const char* language : {"sr", "en"}) {
    SCOPED_TRACE(language);
    use(language);
    for (bool save : {false, true}) {
      SCOPED_TRACE(save ? "save" : "open");
      // An empty proposed name is skipped by openFileChooser, so the open chooser starts with
      // nothing selected.
      QFileDialog* chooser = openFileChooser(nullptr, {save, save ? "tarvo.xml" : "", {}}, nullptr);
      chooser->setDirectory(QString::fromStdString(dir_.string()));
      chooser->setViewMode(QFileDialog::Detail);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
      auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
      ASSERT_NE(view, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }, 10000));
      QTest::qWait(100);  // the fit after the folder loaded
      QHeaderView* header = view->header();
      const int visible = view->viewport()->width();
      ASSERT_EQ(header->count(), 4);
      for (int column = 0; column < header->count(); ++column) {
        const QString heading = header->model()->headerData(column, Qt::Horizontal).toString();
        SCOPED_TRACE(utf8(heading));
        EXPECT_FALSE(header->isSectionHidden(column));
        // The position is relative to the visible area and includes scrolling, so a negative value
        // means cut off on the left. On the right, a column at 500 that is 140 wide needs a view
        // of at least 640.
        const int left = header->sectionViewportPosition(column);
        EXPECT_GE(left, 0);
        EXPECT_LE(left + header->sectionSize(column), visible);
        EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(heading));
      }
      EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
      if (const char* shots = getenv("TARVO_SHOT_DIR")) {
        EXPECT_TRUE(chooser->grab().save(QString::fromUtf8(shots) + "/chooser-default-" + language +
                                         (save ? "-save" : "-open") + ".png"));
      }
      delete chooser;
    }
  }
}

// Sizes of files in bytes take their counted forms; larger ones are the
// locale's. Types are Serbian in "sr".
TEST_F(ToolkitTexts, FileChooserCountsBytesAndNamesTypesInSerbian) {
  struct Case {
    const char* name;
    int bytes;
    const char* sr;
    const char* en;
    const char* type;  // in "sr"
  };
  // The rows cover each branch of the counting rule. 21 ends in 1 and takes "bajt", but 11 is
  // excepted; 104 ends in 4 and takes "bajta", but 114 falls in the 12 to 14 exception and takes
  // "bajtova". From 1024 bytes on the locale formats the size, so 2048 gives 2,00 KiB with a
  // decimal comma. The name "d" has no suffix and is plain "Fajl".
  const Case cases[] = {
      {"a.xml", 1, "1 bajt", "1 byte", "XML fajl"},      {"b.xml", 3, "3 bajta", "3 bytes", "XML fajl"},
      {"c.opml", 11, "11 bajtova", "11 bytes", "OPML fajl"}, {"d", 12, "12 bajtova", "12 bytes", "Fajl"},
      {"e.yaml", 21, "21 bajt", "21 bytes", "YAML fajl"},  {"f.yaml", 104, "104 bajta", "104 bytes", "YAML fajl"},
      {"g.txt", 114, "114 bajtova", "114 bytes", "TXT fajl"}, {"h.txt", 2048, "2,00 KiB", "2.00 KiB", "TXT fajl"},
  };
  for (const Case& c : cases) std::ofstream(dir_ / c.name) << std::string(static_cast<size_t>(c.bytes), 'x');
  std::filesystem::create_directory(dir_ / "fascikla");
  for (const char* language : {"sr", "en"}) {
    SCOPED_TRACE(language);
    use(language);
    // No name filters are passed, so files of every suffix in the table are listed.
    QFileDialog* chooser = openFileChooser(nullptr, {false, {}, {}}, nullptr);
    chooser->setDirectory(QString::fromStdString(dir_.string()));
    chooser->setViewMode(QFileDialog::Detail);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // Keyed by name, so repeated polls overwrite a row's entry and do not count it twice.
    std::map<std::string, QModelIndex> rows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QModelIndex root = view->rootIndex();
          for (int i = 0; i < view->model()->rowCount(root); ++i) {
            const QModelIndex name = view->model()->index(i, 0, root);
            rows[utf8(name.data().toString())] = name;
          }
          // Eight files plus the folder make nine names. Adding a file to the test folder outside
          // the table would make this wait time out.
          return rows.size() == std::size(cases) + 1;
        },
        10000));
    const bool sr = std::string_view(language) == "sr";
    for (const Case& c : cases) {
      const QModelIndex row = rows.at(c.name);
      EXPECT_EQ(utf8(row.siblingAtColumn(1).data().toString()), sr ? c.sr : c.en) << c.name;
      // In English the type column is passed through from the system's own names, which differ
      // between machines, so it is checked in Serbian alone.
      if (sr) {
        EXPECT_EQ(utf8(row.siblingAtColumn(2).data().toString()), c.type) << c.name;
      }
    }
    if (sr) {
      // A folder is recognised before its suffix is looked at, so it gets its own word and not a
      // form of "fajl".
      EXPECT_EQ(utf8(rows.at("fascikla").siblingAtColumn(2).data().toString()), "Fascikla");
    }
    delete chooser;
  }
}

}  // namespace
}  // namespace tarvo::gui
