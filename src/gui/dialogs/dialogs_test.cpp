// The filter editor and the add-source dialogs through their widgets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "filterstore/store.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/dialogs/filters/filter_editor.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/box_text.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "ingest/ingest.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

// A QMessageBox is a QDialog too, so it is left out; otherwise an error box over an editor could
// be returned in its place. The order of topLevelWidgets() is unspecified, so a caller should have
// just one other dialog open. Returns null when there is none.
QDialog* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !qobject_cast<QMessageBox*>(w)) return d;
  }
  return nullptr;
}

// Clicks the first button, at any depth, whose text matches exactly, so the text must be in the
// language set at the time. A missing button is recorded as a failure, but the calling test goes
// on.
void press(QDialog* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == text) {
      b->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString();
}

class Dialogs : public testing::desktopFixture {
 protected:
  // Until the recomputation a filter save starts has shown its outcome and
  // the list's count after it, so that neither lands on a later check.
  bool waitForRecomputation() {
    // The outcome is recognised by its shape: the opening word and quote, then a spaced dash
    // further on. The filter's name is not compared.
    return waitFor([this] {
      const std::string s = status();
      return s.starts_with("Filter \"") && s.find(" — ") != std::string::npos;
    });
  }
  // The tests look buttons up and compare messages by their English texts, so the language is set
  // once the base fixture is up.
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
  }
  // Puts back "sr" whatever language a test ended in, so that the next test in this process does
  // not inherit it.
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }
};

TEST_F(Dialogs, LegacyGroupOpensAsOneCardAndSavesIt) {
  rules::Group legacy;
  legacy.Key = "stari";
  legacy.Label = "Stari";
  legacy.Include = {"banka", "berza"};
  legacy.Fields = {"title"};
  desktop& d = makeDesktop();
  // A legacy group as the rule set may still hold it before its first save.
  auto rs = std::make_shared<rules::Rules>();
  // Placed straight into the rule set, past the store, so the group still has its terms and fields
  // on itself and no Rules. The save has to turn them into one rule.
  rs->Groups.push_back(legacy);
  d.ruleSet = rs;
  writable(d).navigation.active = "stari";
  dialogs().showEditGroup();
  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Edit filter");
  EXPECT_EQ(dialog->size(), QSize(800, 780));
  auto* editor = dialog->findChild<ruleEditor*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->count(), 1);
  const auto cards = editor->cards();
  EXPECT_TRUE(cards[0].title);
  EXPECT_FALSE(cards[0].content);
  // The terms are joined by line breaks, one to a line, and "title" alone in Fields ticks just
  // that box.
  EXPECT_EQ(cards[0].include, "banka\nberza");
  press(dialog, "Save");
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(settle());
  auto stored = d.ruleSet->Find("stari");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Rules.size(), 1u);
  EXPECT_EQ(stored->Rules[0].Include, (strings{"banka", "berza"}));
  // Loading the folder afresh shows that the filter reached the disk and not just the rule set in
  // memory.
  EXPECT_TRUE(filterstore::Load(filtersDir())->Find("stari"));
}

// The editor's form, read back, is the filter it opened with, every field
// and card in order; a deleted subfilter card is gone from it at once.
TEST_F(Dialogs, FilterEditorFormReadsBackWhatItOpened) {
  rules::Group g;
  g.Key = "biznis";
  g.Label = "Biznis";
  g.Description = "Privreda";
  g.CaseSensitive = true;
  // The three lists are the fields, the include terms and the exclude terms, in that order.
  g.Rules.push_back(rules::Rule{{"title", "content"}, {"banka", "berza"}, {"fudbal"}});
  g.Rules.push_back(rules::Rule{{"description"}, {"kamata"}, {}});
  rules::Subfilter s;
  s.Key = "ai";
  s.Label = "AI";
  s.Description = "mašine";
  s.RequireAll = true;
  s.Rules.push_back(rules::Rule{{"title"}, {"AI"}, {"igra"}});
  g.Subfilters.push_back(s);
  desktop& d = makeDesktop({g});

  // Flattens the whole form into one string, so that a single comparison covers each field and the
  // order of the cards, and a mismatch prints both forms in full. The letters t, d and c stand for
  // the ticked title, description and content boxes.
  auto describe = [](const groupEditorInput& in) {
    auto cards = [](const std::vector<ruleCardInput>& rules) {
      std::string out;
      for (const ruleCardInput& r : rules) {
        out += fmt::format("[{}{}{} +{} -{}]", r.title ? "t" : "", r.description ? "d" : "", r.content ? "c" : "",
                           r.include, r.exclude);
      }
      return out;
    };
    std::string out = fmt::format("{}|{}|{}|{}{}{}|{}", in.key, in.label, in.description, in.requireAll,
                                  in.caseSensitive, in.distinguishScripts, cards(in.rules));
    for (const subfilterCardInput& sub : in.subfilters) {
      out += fmt::format(" sub {}|{}|{}|{}{}{}|{}", sub.key, sub.label, sub.description, sub.requireAll,
                         sub.caseSensitive, sub.distinguishScripts, cards(sub.rules));
    }
    return out;
  };
  // Built directly instead of through dialogs(), because input() is needed from the concrete type.
  auto* dialog = new filterEditorDialog(d, &g, window().window);
  dialog->open();
  EXPECT_EQ(describe(dialog->input()), describe(editorInputFromGroup(&g)));
  // The comparison above would pass if the form and editorInputFromGroup were wrong in the same
  // way; the literal rules that out. In "falsetruefalse" the flags are requireAll, caseSensitive
  // and distinguishScripts, so the filter is case-sensitive and its subfilter, with
  // "truefalsefalse", requires all.
  EXPECT_EQ(describe(dialog->input()),
            "biznis|Biznis|Privreda|falsetruefalse|[tc +banka\nberza -fudbal][d +kamata -] "
            "sub ai|AI|mašine|truefalsefalse|[t +AI -igra]");
  press(dialog, "Delete subfilter");
  // Read without running the event loop in between, so a card that is merely waiting for its
  // deletion must already be missing from the form.
  EXPECT_EQ(describe(dialog->input()), "biznis|Biznis|Privreda|falsetruefalse|[tc +banka\nberza -fudbal][d +kamata -]");
  press(dialog, "Cancel");
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(Dialogs, NewFilterWithSubfilterAndCancel) {
  desktop& d = makeDesktop();
  dialogs().showNewGroup();
  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "New filter");
  auto edits = dialog->findChildren<QLineEdit*>();
  // The filter has three line edits, the name first. Adding a subfilter brings three more after
  // them, which puts its name at index 3.
  ASSERT_EQ(edits.size(), 3u);
  edits[0]->setText("Biznis & <b>Berza</b>");
  dialog->findChildren<QPlainTextEdit*>()[0]->setPlainText("berza, banka");
  press(dialog, "Add subfilter");
  edits = dialog->findChildren<QLineEdit*>();
  ASSERT_EQ(edits.size(), 6u);
  edits[3]->setText("AI");  // the subfilter's name
  auto terms = dialog->findChildren<QPlainTextEdit*>();
  // Each of the two rule cards has two text boxes with the include terms first, so index 0 is the
  // filter's include box and index 2 the subfilter's.
  ASSERT_EQ(terms.size(), 4u);
  terms[2]->setPlainText("ai");
  press(dialog, "Save");
  ASSERT_TRUE(settle());
  // No key was typed, so the stored one is derived from the name; in the same way the subfilter
  // "AI" ends up under "ai".
  auto stored = d.ruleSet->Find(rules::Slugify("Biznis & <b>Berza</b>"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Subfilters.size(), 1u);
  EXPECT_EQ(stored->Subfilters[0].Key, "ai");
  closeDialogs();

  // Cancel changes nothing.
  const auto before = d.ruleSet;
  dialogs().showNewGroup();
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->findChildren<QLineEdit*>()[0]->setText("Drugi");
  dialog->findChildren<QPlainTextEdit*>()[0]->setPlainText("x");
  press(dialog, "Cancel");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.ruleSet, before);
}

TEST_F(Dialogs, AFailedSaveKeepsTheEditorAndWhatWasTyped) {
  desktop& d = makeDesktop();
  struct Case {
    std::string name;
    QString label;
    QString include;
    bool noField;
    std::string want;  // the status line's start
  };
  // A name whose key the folder cannot hold as a file name is refused before
  // the save, in the interface's words, without echoing the name.
  const std::string tooLong =
      fmt::format("Invalid filter: the filter key is too long for a file name (10000 characters, at most {}); "
                  "shorten the name or the key",
                  filterstore::MaxKeyBytes(filtersDir()));
  const Case cases[] = {
      {"a name too long for a file name", QString(10000, u'n'), "berza", false, tooLong},
      {"no field ticked", "Biznis", "berza", true, "Invalid filter: each rule must have at least one field"},
      {"no include term", "Biznis", "", false, "Invalid filter: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs().showNewGroup();
    // A successful save may delete the dialog, and a QPointer turns null then where a plain
    // pointer would dangle. The later checks accept either a deleted or a hidden dialog.
    QPointer<QDialog> dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* name = dialog->findChildren<QLineEdit*>()[0];
    QPlainTextEdit* include = dialog->findChildren<QPlainTextEdit*>()[0];
    name->setText(c.label);
    include->setPlainText(c.include);
    if (c.noField) {
      // Unticks the checkboxes of the first rule editor, so its rule is left with terms but no
      // field to look in.
      for (QCheckBox* b : dialog->findChild<ruleEditor*>()->findChildren<QCheckBox*>()) b->setChecked(false);
    }
    // There may be no rule set yet, which counts as zero filters.
    const std::size_t stored = d.ruleSet ? d.ruleSet->Groups.size() : 0;
    press(dialog, "Save");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(status().starts_with(c.want)) << status();
    // Each message is the box's title and its text joined by a bar, so the same refusal is
    // expected on the status line and in exactly one box.
    const strings shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("Error|" + c.want)) << shown[0];
    // The editor is still there with everything typed.
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(name->text(), c.label);
    EXPECT_EQ(include->toPlainText(), c.include);
    EXPECT_EQ(d.ruleSet ? d.ruleSet->Groups.size() : 0, stored);

    // Mended in the same dialog, Save stores the filter and closes it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    // Subtracting the array's start from the address of c gives the case's index, so the names are
    // "Biznis 0", "Biznis 1" and "Biznis 2" and each case stores a filter of its own. This needs c
    // to be a reference; a copy would not lie in the array.
    const std::string mended = "Biznis " + std::to_string(&c - cases);
    name->setText(QString::fromStdString(mended));
    include->setPlainText("berza");
    // Ticks the boxes again, which only the case without a field needs; in the others it merely
    // widens the rule.
    for (QCheckBox* b : dialog->findChild<ruleEditor*>()->findChildren<QCheckBox*>()) b->setChecked(true);
    press(dialog, "Save");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(d.ruleSet && d.ruleSet->Find(rules::Slugify(mended)));
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(waitForRecomputation()) << status();
    closeDialogs();
  }
}

// The longest name the folder allows is saved; one letter more is refused
// in the interface language, with the editor open, and no file is written
// for it. With TARVO_SHOT_DIR set, the refusal is saved there.
TEST_F(Dialogs, AFilterNameAtTheFileNameLimitSavesAndOneMoreIsRefused) {
  desktop& d = makeDesktop();
  // The limit is asked of the folder instead of being written down, so the test follows whatever
  // the store works out for it.
  const std::size_t most = filterstore::MaxKeyBytes(filtersDir());
  ASSERT_GT(most, 100u);
  // Counts the stored filters by their .yaml files. A missing folder is zero, since a
  // directory_iterator on it would throw.
  const auto files = [this] {
    std::size_t n = 0;
    if (std::filesystem::exists(filtersDir())) {
      for (const auto& e : std::filesystem::directory_iterator(filtersDir())) n += e.path().extension() == ".yaml";
    }
    return n;
  };
  struct Case {
    const char* language;
    // A plain lowercase letter takes one byte, so the number of letters is also the key's length
    // in bytes, and the slug is the name itself. The letters differ between the cases so that each
    // longest name is a new key with a new file.
    char16_t letter;
    const char* save;
    std::string want;  // title|status line
  };
  const Case cases[] = {
      {"sr", u'n', "Sačuvaj",
       fmt::format("Greška|Neispravan filter: ključ filtera je predugačak za ime fajla ({} znakova, najviše {}); "
                   "skratite naziv ili ključ",
                   most + 1, most)},
      {"en", u'm', "Save",
       fmt::format("Error|Invalid filter: the filter key is too long for a file name ({} characters, at most {}); "
                   "shorten the name or the key",
                   most + 1, most)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    setLanguage(c.language);
    const std::size_t before = files();
    dialogs().showNewGroup();
    QPointer<QDialog> dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* name = dialog->findChildren<QLineEdit*>()[0];
    dialog->findChildren<QPlainTextEdit*>()[0]->setPlainText("berza");
    const QString over(static_cast<qsizetype>(most + 1), c.letter);
    name->setText(over);
    press(dialog, QString::fromUtf8(c.save));
    ASSERT_TRUE(settle());
    // The status line has no title, so only what follows the bar is compared with it; the box
    // below is compared with the whole.
    EXPECT_EQ(status(), c.want.substr(c.want.find('|') + 1));
    const strings shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], c.want);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(name->text(), over);
    // A refusal must come before anything is written, so the folder holds as many files as before.
    EXPECT_EQ(files(), before);
    if (const char* dir = getenv("TARVO_SHOT_DIR")) {
      const QString suffix = QString::fromUtf8(c.language) + ".png";
      EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(dir) + "/filter-name-too-long-editor-" + suffix));
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          EXPECT_TRUE(box->grab().save(QString::fromUtf8(dir) + "/filter-name-too-long-error-" + suffix));
        }
      }
    }

    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    // One letter fewer in the same open dialog is exactly the limit, so this save has to go
    // through.
    const QString longest(static_cast<qsizetype>(most), c.letter);
    name->setText(longest);
    press(dialog, QString::fromUtf8(c.save));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(messages().empty());
    ASSERT_TRUE(d.ruleSet);
    EXPECT_TRUE(d.ruleSet->Find(longest.toStdString()));
    EXPECT_TRUE(filterstore::Load(filtersDir())->Find(longest.toStdString()));
    EXPECT_EQ(files(), before + 1);
    EXPECT_TRUE(waitForRecomputation()) << status();
    closeDialogs();
  }

  // A key change to a key one byte too long is refused too; the filter keeps
  // its file and its key.
  setLanguage("en");
  // The longest name stored by the English case, which was the last to run; a change of its letter
  // has to be made here as well.
  const std::string kept(most, 'm');
  writable(d).navigation.active = kept;
  dialogs().showEditGroup();
  QPointer<QDialog> dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  QLineEdit* key = dialog->findChildren<QLineEdit*>()[1];
  // Index 1 is the key's line edit. The check stops the test if the order of the edits changes,
  // before the text goes into the wrong one.
  ASSERT_EQ(key->text().toStdString(), kept);
  const auto rulesBefore = d.ruleSet;
  // A different letter makes this a key no filter has, so its length is the only ground for the
  // refusal.
  key->setText(QString(static_cast<qsizetype>(most + 1), u'k'));
  press(dialog, "Save");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(status().starts_with("Invalid filter: the filter key is too long for a file name")) << status();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  // The same pointer means that the refused change did not even swap in an equal rule set.
  EXPECT_EQ(d.ruleSet, rulesBefore);
  EXPECT_TRUE(filterstore::Load(filtersDir())->Find(kept));
  // One file from each language's case. A rename that got halfway would have added or removed one.
  EXPECT_EQ(files(), 2u);
  closeDialogs();
}

TEST_F(Dialogs, FeedTitlesShowLiterally) {
  desktop& d = makeDesktop();
  // The first title looks like HTML and has an ampersand, the two things a Qt widget may interpret
  // instead of drawing.
  std::vector<ingest::DiscoveredFeed> feeds = {{"https://a.example/feed", "<img src=/tmp/x.png>A & B"},
                                               {"https://b.example/feed", "B"}};
  d.dialogs->showDiscoveredFeeds(feeds, "", nullptr);
  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Feeds found");
  EXPECT_NE(qobject_cast<surface*>(dialog->layout()->itemAt(0)->widget()), nullptr);
  auto options = dialog->findChildren<QRadioButton*>();
  ASSERT_EQ(options.size(), 2u);
  // Button text treats a single ampersand as the mark of a shortcut letter, so it is doubled here
  // and "A && B" is drawn as "A & B". The tag needs no escaping.
  EXPECT_EQ(options[0]->text(), "1. <img src=/tmp/x.png>A && B — https://a.example/feed");
  EXPECT_TRUE(options[0]->isChecked());
  press(dialog, "Cancel");
}

TEST_F(Dialogs, AddSourceDialogRefusals) {
  desktop& d = makeDesktop();
  struct Case {
    std::string name;
    bool multi;
    std::string text;
    std::string want;
  };
  // The cases mix the single and the list mode. The bare @ has an empty user name and is still
  // refused as credentials, and its surrounding spaces show that the typed text is kept untrimmed.
  // The commented address must not count as a source, so that list is refused as empty.
  const Case cases[] = {
      {"single: credentials", false, "https://u:p@a.example/feed",
       "Invalid source: a URL may not contain a user name or password"},
      {"single: a bare @", false, " https://@a.example/feed ",
       "Invalid source: a URL may not contain a user name or password"},
      {"multi: only a line with credentials", true, "https://u:p@a.example/feed\n",
       "No sources: a URL may not contain a user name or password"},
      {"single: another scheme", false, "ftp://a.example/feed", "Invalid source: enter a valid http(s) URL"},
      {"multi: blank and comment lines", true, "\n# https://a.example/feed\n  \n",
       "No sources: enter at least one valid http(s) URL"},
  };
  for (const Case& c : cases) {
    dialogs().showAddSingleSource(nullptr);
    QDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_EQ(dialog->size(), QSize(640, 330));
    EXPECT_NE(qobject_cast<surface*>(dialog->layout()->itemAt(0)->widget()), nullptr) << c.name;
    if (c.multi) {
      dialog->findChild<QCheckBox*>()->setChecked(true);
      // Ticking the box swaps in the taller list mode at once: the width stays 640 and the height
      // goes from 330 to 470.
      EXPECT_EQ(dialog->size(), QSize(640, 470));
      dialog->findChild<QPlainTextEdit*>()->setPlainText(QString::fromStdString(c.text));
    } else {
      dialog->findChild<QLineEdit*>()->setText(QString::fromStdString(c.text));
    }
    // Taken before the click, so that a dialog closed by mistake reads as null in the checks below
    // and not as a dangling pointer.
    QPointer<QDialog> kept = dialog;
    press(dialog, "Add");
    EXPECT_EQ(status(), c.want) << c.name;
    // The refusal keeps the dialog and what was typed in it.
    ASSERT_TRUE(kept && kept->isVisible()) << c.name;
    if (c.multi) {
      EXPECT_EQ(kept->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), c.text) << c.name;
    } else {
      EXPECT_EQ(kept->findChild<QLineEdit*>()->text().toStdString(), c.text) << c.name;
    }
    closeDialogs();
  }
  EXPECT_EQ(d.runningWorkers(), 0);
}

// The box's text as its label draws it: every line fits the label, the
// label lies inside the box, which fits the screen, and the label draws the
// box's text as given.
void expectEveryLineInside(QMessageBox* box, const std::string& what) {
  SCOPED_TRACE(what);
  // Lets the pending layout and resize events run; the sizes read below could otherwise date from
  // before the box was laid out.
  QApplication::processEvents();
  wrapLabel* label = boxTextLabel(box);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), box->text());
  const int width = label->contentsRect().width();
  ASSERT_GT(width, 0);
  // The label's rectangle moved into the box's coordinates, since its own start at zero and could
  // not be compared with the box.
  const QRect inBox(label->mapTo(box, QPoint(0, 0)), label->size());
  EXPECT_TRUE(box->rect().contains(inBox)) << inBox.width() << " in " << box->width();
  const QRect screen = box->screen()->availableGeometry();
  EXPECT_LE(box->frameGeometry().width(), screen.width());
  EXPECT_LE(box->frameGeometry().height(), screen.height());
  EXPECT_LE(label->widestLine(label->width()), width);
  // Guards the checks above: a text short enough for one line would pass them without any
  // wrapping, so at least three lines must have formed.
  EXPECT_GE(label->lines(label->width()).size(), 3);
}

// The counterpart of openDialog() for message boxes: the first visible one, or null.
QMessageBox* openQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  }
  return nullptr;
}

// Every confirmation the dialogs ask, with a name of 436 characters without
// a space (a source, a folder, a filter, a subfilter, a file), in both
// languages; with TARVO_SHOT_DIR set, the source deletion's is saved there.
TEST_F(Dialogs, EveryQuestionKeepsALongUnbrokenNameInsideItsBox) {
  const std::string name(436, 'n');
  rules::Group group;
  group.Key = "dugi";
  group.Label = name;
  group.Rules = {rules::Rule{.Include = {"a"}}};
  rules::Subfilter sub;
  sub.Key = "pod";
  sub.Label = name;
  sub.Rules = {rules::Rule{.Include = {"b"}}};
  group.Subfilters = {sub};
  desktop& d = makeDesktop({group});
  config::Source source;
  source.ID = 1;
  source.Name = name;
  source.URL = "https://a.example/feed";
  source.Folder = name + "/" + name;
  config::Document doc;
  doc.Sources = {source};
  ASSERT_TRUE(doc.Save(sourcesPath()));
  // A file name at the system's limit (255 bytes) for the chooser's question.
  const std::string fileName = std::string(250, 'n') + ".opml";
  // The chooser asks about replacing only when the file exists, so it is created first. Its name
  // is 250 letters plus the five of ".opml", 255 bytes in all.
  std::ofstream(dir_ + "/" + fileName) << "<opml/>";

  for (const char* language : {"en", "sr"}) {
    SCOPED_TRACE(language);
    setLanguage(language);
    // Pairs each question with the step that opens it. The steps capture by reference and run
    // within this pass of the loop, so their texts come out in the language set just above.
    const std::vector<std::pair<std::string, std::function<void()>>> asks = {
        {"source", [&] { dialogs().confirmDeleteSource(source, nullptr, nullptr); }},
        {"folder", [&] { dialogs().confirmDeleteFolder(source.Folder, nullptr); }},
        {"filter",
         [&] {
           writable(d).navigation.active = "dugi";
           dialogs().confirmDeleteGroup();
         }},
        {"subfilter",
         [&] {
           // The part after the slash is the subfilter's key, so the same call asks about the
           // subfilter here and about the whole filter in the entry before.
           writable(d).navigation.active = "dugi/pod";
           dialogs().confirmDeleteGroup();
         }},
        {"file",
         [&] {
           QFileDialog* chooser = openFileChooser(nullptr, {true, QString::fromStdString(fileName), {}}, nullptr);
           chooser->setDirectory(QString::fromStdString(dir_));
           chooser->selectFile(QString::fromStdString(fileName));
           // QFileDialog declares accept() protected while QDialog has it public. The call is
           // virtual, so the chooser's own version still runs and asks.
           static_cast<QDialog*>(chooser)->accept();  // asks whether to replace it
         }},
    };
    for (const auto& [what, open] : asks) {
      open();
      QMessageBox* box = openQuestion();
      ASSERT_NE(box, nullptr) << what;
      // The whole name, as it is.
      const QString whole = QString::fromStdString(what == "file" ? fileName : name);
      EXPECT_TRUE(box->text().contains(whole)) << what << ": " << box->text().toStdString();
      expectEveryLineInside(box, what);
      if (const char* dir = getenv("TARVO_SHOT_DIR"); dir != nullptr && what == "source") {
        EXPECT_TRUE(box->grab().save(QString::fromUtf8(dir) + "/delete-source-long-name-" + language + ".png"));
      }
      // Closed before the next step opens its own, since openQuestion() would otherwise be free to
      // return this box again.
      closeDialogs();
    }
  }
  EXPECT_EQ(d.runningWorkers(), 0);
}

// The English editor with two rule cards and one subfilter card; with
// TARVO_SHOT_DIR set, saved there as filter-editor.png.
TEST_F(Dialogs, EditorWithTwoRulesAndASubfilter) {
  rules::Group g;
  g.Key = "biznis";
  g.Label = "Biznis & <b>Berza</b>";
  g.Description = "Privreda i tržišta";
  g.Rules.push_back(rules::Rule{{"title", "description"}, {"banka", "berza", "inflacija"}, {"fudbal"}});
  g.Rules.push_back(rules::Rule{{}, {"kamata"}, {}});
  rules::Subfilter s;
  s.Key = "ai";
  s.Label = "AI";
  s.Rules.push_back(rules::Rule{{"title"}, {"veštačka inteligencija", "AI"}, {}});
  g.Subfilters.push_back(s);
  desktop& d = makeDesktop({g});
  // The active key names the subfilter, yet the editor has to open with the whole filter, as the
  // counts below show.
  writable(d).navigation.active = "biznis/ai";
  dialogs().showEditGroup();
  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto editors = dialog->findChildren<ruleEditor*>();
  // One rule editor belongs to the filter and one to the subfilter, with two cards and one card,
  // hence three together.
  ASSERT_EQ(editors.size(), 2u);
  EXPECT_EQ(editors[0]->count() + editors[1]->count(), 3);
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    if (e->text().startsWith("Biznis")) {
      // The name has to appear with its ampersand and tags exactly as stored, neither escaped nor
      // doubled.
      EXPECT_EQ(e->text(), "Biznis & <b>Berza</b>");
    }
  }
  // Adding is of high importance with the theme's add icon; deleting a card
  // is red like every other "Delete"; the content lies on a dialog surface.
  const QImage add = currentTheme()->Icon("contentAdd").pixmap(16, 16).toImage();
  const QImage trash = currentTheme()->Icon("delete").pixmap(16, 16).toImage();
  const QColor normalText = dialog->palette().color(QPalette::ButtonText);
  std::map<std::string, int> seen;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    const std::string text = b->text().toStdString();
    const QImage icon = b->icon().pixmap(16, 16).toImage();
    const QColor colour = b->palette().color(QPalette::ButtonText);
    if (text == "Add rule" || text == "Add subfilter") {
      EXPECT_EQ(icon, add) << text;
      EXPECT_TRUE(b->font().bold()) << text;
      EXPECT_EQ(colour, normalText) << text;
    } else if (text == "Delete rule" || text == "Delete subfilter") {
      EXPECT_EQ(icon, trash) << text;
      EXPECT_EQ(colour, themeColor(b, "error")) << text;
      // Makes the check above mean something: were the theme's error colour equal to the normal
      // text colour, a button that is not red would pass it.
      EXPECT_NE(colour, normalText) << text;
    } else {
      continue;
    }
    ++seen[text];
  }
  // Each of the two rule editors has its own "Add rule" and each of the three cards its own
  // "Delete rule". Buttons with other texts, such as Save and Cancel, were skipped, so a new one
  // does not upset these counts.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"Add rule", 2}, {"Add subfilter", 1}, {"Delete rule", 3},
                                               {"Delete subfilter", 1}}));
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  auto* body = qobject_cast<surface*>(scroll->widget());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->background()->colorName, "inputBackground");
  EXPECT_EQ(body->background()->strokeName, "separator");

  if (const char* dir = getenv("TARVO_SHOT_DIR")) {
    // Gives the dialog time to be painted before it is grabbed; an ordinary run does not pay for
    // the wait.
    QTest::qWait(300);
    EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(dir) + "/filter-editor.png"));
  }
  press(dialog, "Cancel");
}

}  // namespace
}  // namespace tarvo::gui
