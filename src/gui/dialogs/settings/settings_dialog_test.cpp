// The settings dialog through its widgets over a built window: what it
// shows, Save (the file, the installed settings, the apply steps), refusals,
// Cancel and a second opening.
#include "gui/dialogs/settings/settings_dialog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QListView>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>

#include "appconfig/config.hpp"
#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/settings/toolkit_texts.hpp"
#include "gui/dialogs/sources/sources_manager.hpp"
#include "gui/testing/files.hpp"
#include "gui/testing/window_testing.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// The one source has id 1, which the stored items name as their FeedID, and next_id stands one
// above it.
constexpr const char* kSources = R"(sources:
  - {id: 1, name: Politika, url: 'https://politika.example/rss'}
next_id: 2
)";

std::string utf8(const QString& s) { return s.toStdString(); }

// Texts come back in index order, so comparing with a literal list checks the order and the number
// of options as well as the wording.
std::vector<std::string> itemsOf(const QComboBox* box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i) out.push_back(utf8(box->itemText(i)));
  return out;
}

// Each test runs on a store of three items, a desktop with known settings and a built window. The
// tests drive the dialog through its widgets and then look at the installed settings, the file on
// disk and the window. Most of them need settle() between a Save and those checks, because the
// apply steps run from timers and the prune on a worker.
class SettingsDialog : public testing::windowFixture {
 protected:
  void SetUp() override {
    // The language and the current theme live outside the fixture, so a test that ended in Serbian
    // or dark would leak into the next one. SetUp sets the language here and the theme further
    // down.
    setLanguage("en");
    // A fatal assertion inside a helper only returns from that helper. The wrapper makes SetUp
    // stop too, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(openFolder("tarvo-settings", kSources, "store.db"));
    std::vector<database::FeedItemWithGroups> rows;
    for (int i = 0; i < 3; ++i) {
      database::FeedItemWithGroups row;
      row.Item.FeedID = 1;
      row.Item.FeedTitle = "Politika";
      row.Item.GUID = "g" + std::to_string(i);
      // The number makes each title unique: a search for "Vest 1" finds the item with GUID "g1"
      // and not its two neighbours.
      row.Item.Title = "Vest " + std::to_string(i);
      row.Item.Link = "https://politika.example/" + std::to_string(i);
      // Both the published and the fetched date lie far more than 7 days back, so a 7-day
      // retention removes all three items whichever date it goes by.
      row.Item.PublishedAt = "2024-03-05T10:00:00Z";
      row.Item.FetchedAt = "2024-03-06T00:00:00Z";
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), *db_, rows, nullptr));

    d_ = std::make_unique<desktop>(&*db_, files(), appconfig::Config{}, nullptr);
    const desktopRooms rooms = attachRooms(*d_);
    w_ = &rooms.window;
    dialogs_ = &rooms.dialogs;
    // The prune worker that a Save can start takes its context from the desktop's shutdown
    // context, so that is made before any test can save.
    d_->makeShutdownContext();
    appSettings s = settingsFromConfig(appconfig::DefaultSettings());
    normalizeSettings(s);
    // 45 is not among 7, 14, 30, 60, 90, 180 and 365, so the drop-down has to add it as an eighth
    // option. It is set after normalizeSettings, which therefore has no say in the values from
    // here on.
    s.retentionDays = 45;  // off the table
    s.retentionDaysEnabled = false;
    s.fontScale = 1.05f;
    s.scrollSpeed = 1.25f;
    s.userAgent = "mine/1.0";
    // Light, "tarvo", English and compact are fixed here rather than left to the defaults.
    // Choosing Dark, Srpski or Velika in a test is then a real difference, and the apply steps act
    // on differences between the old and new settings.
    s.dark = false;
    s.colorTheme = "tarvo";
    s.language = "en";
    s.hideRead = false;
    s.feedDensity = "compact";
    d_->settings = s;
    // The configuration record is brought in line with the installed settings. The failed-write
    // test later expects exactly this pair to agree again once the record is restored.
    d_->config.Settings = configSettings(s);
    // Runs before build(), so that the window is made under the light theme with the 1.05 font
    // scale and not under what an earlier test left behind.
    w_->applyTheme();
    auto doc = d_->loadSourceDocument();
    ASSERT_TRUE(doc) << doc.error().message();
    writable(*d_).sourceTree.sources = doc->Sources;
    makeWindow(QSize(1100, 760));
    w_->build();
    // Work set off by the build is finished here, so a test does not mistake it for an effect of
    // its own Save.
    ASSERT_TRUE(settle());
  }

  // Nothing in SetUp leaves a file here. Tests rely on that: while it does not exist, no Save has
  // been written.
  std::string configPath() const { return (dir_ / "config.yaml").string(); }

  // 30000 ms is a ceiling, not a delay: the wait ends as soon as done() holds and handles events
  // meanwhile. False means that the time ran out.
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
  // Until the apply steps and every worker have run.
  bool settle() {
    // The fixed wait, 25 + 160 + 100 = 285 ms, has to come first. Until the timers have fired no
    // prune worker exists, and the count below would be zero too early.
    QTest::qWait(kApplyDelayMs + kThemeLoadingDelayMs + 100);
    const bool ok = waitFor([this] { return d_->runningWorkers() == 0; });
    // A worker hands its result to the interface thread through runUI, so that result may still be
    // queued when the count reaches zero. This wait lets it run.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    return ok;
  }

  // The dialogs SetUp composed (w_ holds the window).
  windowDialogs* dialogs_ = nullptr;

  // Goes through showSettings() as the window does and then searches the top-level widgets. A
  // dialog that is closed but not yet deleted is skipped because it is not visible. Gives nullptr
  // when none is shown.
  settingsDialog* open() {
    dialogs_->showSettings();
    settingsDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* s = qobject_cast<settingsDialog*>(w); s && s->isVisible()) found = s;
    }
    return found;
  }

  // The text must match exactly, in the language the dialog was built in. A missing button is
  // recorded as a failure but does not end the test.
  static void press(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == text) {
        // The click may close the dialog, so the loop over its buttons ends here.
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << utf8(text);
  }

  // Titles are compared as shown, so the caller passes the wording of the current language. Hidden
  // dialogs do not count.
  static QDialog* visibleDialogTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
    }
    return nullptr;
  }

  // Presses Save and watches for the "Šema boja" dialog until the apply
  // steps have run.
  bool saveWatchingLoading(settingsDialog* dialog) {
    // Remembers a single sighting, since the loading dialog stands for about 160 ms and is gone
    // again before the wait ends.
    bool seen = false;
    press(dialog, gui::tr("Sačuvaj"));
    (void)QTest::qWaitFor(
        [&] {
          seen = seen || visibleDialogTitled(gui::tr("Šema boja")) != nullptr;
          // Returning false keeps the poll going for the full 25 + 160 + 150 = 335 ms, even after
          // a sighting, so the apply steps get their time as well.
          return false;
        },
        kApplyDelayMs + kThemeLoadingDelayMs + 150);
    EXPECT_TRUE(settle());
    // After a successful Save the settings dialog has deleted itself, so the caller's plain
    // pointer must not be used again. After a failed one it is still open and valid.
    return seen;
  }
};

TEST_F(SettingsDialog, ShowsTheInstalledSettingsInOrder) {
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Settings");
  // These are lower bounds, not exact sizes, because the opening size may grow with the content.
  EXPECT_GE(dialog->width(), 560);
  EXPECT_GE(dialog->height(), 500);
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GE(scroll->minimumWidth(), 540);
  EXPECT_GE(scroll->minimumHeight(), 420);
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  auto* form = dialog->findChild<QFormLayout*>();
  ASSERT_NE(form, nullptr);
  std::vector<std::string> rows;
  for (int i = 0; i < form->rowCount(); ++i) {
    auto* label = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
    ASSERT_NE(label, nullptr);
    // Labels left on Qt's automatic format would treat text that looks like markup as rich text,
    // so the format is pinned to plain.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    rows.push_back(utf8(label->text()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Delete by age", "Retention date", "Per-source limit", "Source timeout",
                                            "Parallel refresh", "User agent", "Theme", "Language", "Color theme",
                                            "Font size", "Feed list size", "Scroll speed", "Images", "Read news",
                                            "Security"}));

  // Off-table values are appended and shown.
  EXPECT_EQ(itemsOf(dialog->retentionDays),
            (std::vector<std::string>{"7 days", "14 days", "30 days", "60 days", "90 days", "180 days", "365 days",
                                      "45 days"}));
  EXPECT_EQ(utf8(dialog->retentionDays->currentText()), "45 days");
  EXPECT_EQ(utf8(dialog->fontSize->currentText()), "105%");
  EXPECT_EQ(dialog->fontSize->count(), 5);
  EXPECT_EQ(utf8(dialog->scrollSpeed->currentText()), "1.25×");
  EXPECT_EQ(utf8(dialog->timeout->currentText()), "15 s");
  EXPECT_EQ(utf8(dialog->parallelFeeds->currentText()), "5");
  EXPECT_EQ(dialog->userAgent->text(), "mine/1.0");
  // The grey text in the empty field is the agent that a blank entry is saved as;
  // PartialUpdatesWithoutRebuild checks that half.
  EXPECT_EQ(dialog->userAgent->placeholderText().toStdString(), DefaultUserAgent);
  EXPECT_EQ(itemsOf(dialog->theme), (std::vector<std::string>{"Light", "Dark"}));
  EXPECT_EQ(utf8(dialog->theme->currentText()), "Light");
  EXPECT_EQ(itemsOf(dialog->language), (std::vector<std::string>{"Srpski", "English"}));
  EXPECT_EQ(utf8(dialog->language->currentText()), "English");
  EXPECT_EQ(dialog->colorTheme->itemText(dialog->colorTheme->count() - 1), "Season");
  EXPECT_EQ(dialog->colorTheme->currentText(), colorThemeLabelForKey("tarvo"));
  EXPECT_EQ(utf8(dialog->feedDensity->currentText()), "Compact");
  EXPECT_EQ(utf8(dialog->loadImages->text()), "Load images in news preview");
  EXPECT_EQ(dialog->loadImages->isChecked(), d_->settings.loadImages);
  EXPECT_FALSE(dialog->hideRead->isChecked());
  EXPECT_EQ(dialog->disableScripts->isChecked(), d_->settings.disableScripts);
  auto radios = dialog->retentionBasis->buttons();
  ASSERT_EQ(radios.size(), 2);
  EXPECT_EQ(utf8(radios[0]->text()), "Date added");
  EXPECT_TRUE(radios[0]->isChecked());

  // Enabling follows the two check boxes at once.
  EXPECT_FALSE(dialog->retentionDays->isEnabled());
  // Retention by age is off in SetUp, which disables the choice of date along with the number of
  // days.
  EXPECT_FALSE(radios[1]->isEnabled());
  dialog->retentionCheck->setChecked(true);
  EXPECT_TRUE(dialog->retentionDays->isEnabled());
  EXPECT_TRUE(radios[1]->isEnabled());
  EXPECT_EQ(dialog->maxItems->isEnabled(), d_->settings.maxItemsEnabled);
  // Flips whatever state the default settings gave, so the check holds whether the limit starts on
  // or off.
  dialog->maxItemsCheck->setChecked(!d_->settings.maxItemsEnabled);
  EXPECT_EQ(dialog->maxItems->isEnabled(), !d_->settings.maxItemsEnabled);

  // The swatch: the scheme's primary colour of the variant the theme drop-down shows.
  const Schema tarvo = colorThemeForKey("tarvo");
  auto rgb = [](Rgba c) { return QColor(c.r, c.g, c.b, c.a); };
  // The swatch depends on two drop-downs: the scheme and the light or dark variant. Each is
  // changed in turn below without a Save, so the colour has to follow the widgets and not the
  // installed settings.
  EXPECT_EQ(dialog->swatch->color(), rgb(tarvo.Light.Primary));
  EXPECT_GE(dialog->swatch->minimumWidth(), 80);
  EXPECT_GE(dialog->swatch->minimumHeight(), 24);
  dialog->theme->setCurrentText("Dark");
  EXPECT_EQ(dialog->swatch->color(), rgb(tarvo.Dark.Primary));
  dialog->colorTheme->setCurrentText("Season");
  // The theme drop-down still shows Dark from the step before, hence the dark variant of the
  // season scheme.
  EXPECT_EQ(dialog->swatch->color(), rgb(colorThemeForKey("season").Dark.Primary));

  // Every text in Serbian when the language is "sr".
  press(dialog, "Cancel");
  // The English dialog had to be closed first: a second opening raises the one already open, and
  // the new language would not be seen in a fresh form.
  setLanguage("sr");
  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(utf8(dialog->windowTitle()), "Podešavanja");
  // The option added for the off-table value is worded in the interface language too, like the
  // regular ones.
  EXPECT_EQ(utf8(dialog->retentionDays->currentText()), "45 dana");
  EXPECT_EQ(utf8(dialog->theme->currentText()), "Svetla");
  press(dialog, "Otkaži");
}

TEST_F(SettingsDialog, OpensWithEveryRowInsideItsViewport) {
  // The fixture's 1.05 scale would make the rows taller. The setting alone changes nothing on
  // screen until applyTheme() runs.
  d_->settings.fontScale = 1;  // the default font
  w_->applyTheme();
  for (const char* lang : {"sr", "en"}) {
    SCOPED_TRACE(lang);
    setLanguage(lang);
    settingsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Positions are read below, and they are settled only once the window is on screen and its
    // pending layout events are handled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QCoreApplication::processEvents();
    EXPECT_GE(dialog->width(), 560);
    EXPECT_GE(dialog->height(), 500);
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // At the top position, whatever lies inside the viewport is visible without scrolling.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    const QWidget* viewport = scroll->viewport();
    // The last row of the form, and the preview's last row below it.
    QLabel* colour = nullptr;
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
      if (l->text() == gui::tr("Boja")) colour = l;
    }
    ASSERT_NE(colour, nullptr);
    for (const QWidget* w : std::initializer_list<const QWidget*>{dialog->disableScripts, colour, dialog->swatch}) {
      // The widget's rectangle is moved into viewport coordinates. In a viewport 420 high, a
      // widget 24 high at y 410 would cover 410 to 433, past the last row 419, and the check would
      // fail.
      const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
      EXPECT_TRUE(viewport->rect().contains(shown))
          << w->metaObject()->className() << " at y " << shown.top() << "-" << shown.bottom() << " of a viewport "
          << viewport->height() << " high";
    }
    // With TARVO_SHOT_DIR set, the dialog as it opened is saved there.
    if (const char* shots = getenv("TARVO_SHOT_DIR")) {
      EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(shots) + "/settings-" + lang + ".png"));
    }
    // Closed before the next round, since open() would otherwise return this dialog, still in the
    // old language.
    press(dialog, gui::tr("Otkaži"));
  }
  setLanguage("en");
}

// A font change must reach the theme without replacing the window's content, so the content
// widget's address is kept as the mark of a rebuild.
TEST_F(SettingsDialog, FontOnlyAppliesTheThemeWithoutRebuildOrLoadingDialog) {
  QWidget* content = window_->content();
  // A guarded pointer, because the dialog deletes itself on closing and the test then asks whether
  // it is gone.
  QPointer<settingsDialog> dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->fontSize->setCurrentText("Large");
  EXPECT_FALSE(saveWatchingLoading(dialog));
  EXPECT_FALSE(dialog);  // closed and deleted
  EXPECT_EQ(d_->settings.fontScale, 1.15f);
  EXPECT_EQ(d_->settings.retentionDays, 45);  // untouched drop-down keeps its off-table value
  EXPECT_EQ(d_->settings.scrollSpeed, 1.25f);
  // Reading the file back through the loader shows that the scale survives the trip through text
  // as exactly the same float.
  auto saved = appconfig::Load(configPath());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Settings.FontScale, 1.15f);
  EXPECT_EQ(saved->Settings.RetentionDays, 45);
  EXPECT_EQ(saved->Settings.UserAgent, "mine/1.0");
  EXPECT_EQ(currentAppTheme()->fontScale(), 1.15f);
  EXPECT_EQ(window_->content(), content);  // no rebuild
}

// Changed colours take the longer path: firstApplyStep opens the loading dialog, and 160 ms later
// mainApplyStep applies the theme and rebuilds the window.
TEST_F(SettingsDialog, ColoursShowTheLoadingDialogThenRebuild) {
  QWidget* content = window_->content();
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->theme->setCurrentText("Dark");
  EXPECT_TRUE(saveWatchingLoading(dialog));
  EXPECT_EQ(visibleDialogTitled("Color theme"), nullptr);  // hidden again
  EXPECT_TRUE(d_->settings.dark);
  EXPECT_TRUE(currentAppTheme()->dark());
  EXPECT_NE(window_->content(), content);
  auto saved = appconfig::Load(configPath());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->Settings.Dark);
}

TEST_F(SettingsDialog, LanguageAndDensityRebuildKeepingTheSearchText) {
  ASSERT_TRUE(w_->news.ui.search);
  // Leaves one of the three items matching. The rebuild makes a new search field, so rebuildWindow
  // has to carry this text over and reload with it.
  w_->news.ui.search->setText("Vest 1");
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->language->setCurrentText("Srpski");
  // Language is not one of the colour settings, so the steps run without the loading dialog.
  EXPECT_FALSE(saveWatchingLoading(dialog));
  EXPECT_EQ(currentLanguage(), "sr");
  EXPECT_EQ(d_->settings.language, "sr");
  // Read again through w_, because the rebuild replaced the field that was used above.
  ASSERT_TRUE(w_->news.ui.search);
  EXPECT_EQ(w_->news.ui.search->text(), "Vest 1");
  EXPECT_EQ(utf8(w_->news.ui.search->placeholderText()), "Pretraži naslove, opise i sadržaj...");
  ASSERT_EQ(d_->news.newsItems.size(), 1u);  // the kept text reached the reload
  EXPECT_EQ(d_->news.newsItems[0].GUID, "g1");

  // The language change has already replaced the content, so the density step needs its own
  // starting point.
  QWidget* content = window_->content();
  dialog = open();
  ASSERT_NE(dialog, nullptr);
  // The interface is Serbian by now, and so are the option texts.
  dialog->feedDensity->setCurrentText("Velika");
  EXPECT_FALSE(saveWatchingLoading(dialog));
  EXPECT_EQ(d_->settings.feedDensity, "large");
  EXPECT_NE(window_->content(), content);
  EXPECT_EQ(w_->news.ui.search->text(), "Vest 1");
}

// Two settings with an action of their own are saved together: hiding read news toggles the
// unread-only box, and the user agent renews the image client. Neither may rebuild the window.
TEST_F(SettingsDialog, PartialUpdatesWithoutRebuild) {
  QWidget* content = window_->content();
  ASSERT_TRUE(w_->news.ui.unreadOnlyCheck);
  // Asks for the widget's own hidden flag, which setHidden() changes. Visibility would also depend
  // on its parents being shown.
  EXPECT_FALSE(w_->news.ui.unreadOnlyCheck->isHidden());
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->hideRead->setChecked(true);
  dialog->userAgent->setText("   ");  // cleared: the default agent after normalisation
  press(dialog, "Save");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(d_->settings.hideRead);
  EXPECT_TRUE(w_->news.ui.unreadOnlyCheck->isHidden());
  EXPECT_EQ(window_->content(), content);
  EXPECT_EQ(d_->settings.userAgent, DefaultUserAgent);
  ASSERT_TRUE(d_->imageClient);
  // The client was made anew with the normalised agent, not with the three blanks typed into the
  // field.
  EXPECT_EQ(d_->imageClient->UserAgent(), DefaultUserAgent);

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->hideRead->setChecked(false);
  press(dialog, "Save");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(w_->news.ui.unreadOnlyCheck->isHidden());
}

// The Save starts a worker that prunes the store, and its result is brought back to the interface
// thread. That reloads the list, and a callback after the reload adds the removed count to the
// status line.
TEST_F(SettingsDialog, ARetentionChangePrunesAndReportsTheCount) {
  // A known earlier line, which must not survive: the final text begins with the count from the
  // reload.
  w_->refresh.setStatusLine("3 news items");
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->retentionCheck->setChecked(true);
  dialog->retentionDays->setCurrentText("7 days");
  press(dialog, "Save");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(d_->settings.retentionDaysEnabled);
  EXPECT_EQ(d_->settings.retentionDays, 7);
  database::SearchQuery q;
  q.Limit = -1;
  auto left = database::Search(Context::Background(), *db_, q);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  ASSERT_TRUE(w_->status);
  // The reload's own count first, then what the prune removed.
  EXPECT_EQ(utf8(w_->status->text()), "0 news items from morvask database · removed 3 old news items");
}

// There are two ways for a Save to fail, before writing and during it. In both the installed
// settings stay as they were and the dialog stays open.
TEST_F(SettingsDialog, RefusalsAndFailuresWriteAndInstallNothing) {
  const appSettings before = d_->settings;
  // A user agent no request could carry: refused, the form stays open.
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  // A valid change beside the bad one: the refusal must hold back the whole form, not just the
  // user agent.
  dialog->fontSize->setCurrentText("Large");
  dialog->userAgent->setText("mine\r\nX-Evil: 1");
  press(dialog, "Save");
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());
  // The message box is looked up as a child of the settings dialog, which has to be still alive to
  // own it.
  auto* box = dialog->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(utf8(box->windowTitle()), "Error saving");
  EXPECT_NE(utf8(box->text()).find("user agent"), std::string::npos);
  box->close();
  press(dialog, "Cancel");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(configPath()));
  EXPECT_EQ(d_->settings, before);

  // A failed write: the error, the configuration record back, nothing installed.
  fs::create_directories(dir_ / "config.yaml" / "x");  // a folder where the file goes
  dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->theme->setCurrentText("Dark");
  // saveSettingsForm returns before it starts the timer when the write fails, so no apply step
  // runs and no loading dialog can appear. The dialog pointer stays usable for the checks below.
  bool loading = saveWatchingLoading(dialog);
  EXPECT_FALSE(loading);
  EXPECT_EQ(d_->settings, before);
  EXPECT_EQ(d_->config.Settings, configSettings(before));
  EXPECT_FALSE(currentAppTheme()->dark());
  EXPECT_NE(visibleDialogTitled("Error"), nullptr);
  ASSERT_TRUE(w_->status);
  // With a start position of 0, rfind can match only at the very beginning, so this tests for a
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(utf8(w_->status->text()).rfind("Error saving: ", 0), 0u);
  // The form stays open with the choice made in it; the installed settings
  // are what a new form shows.
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(utf8(dialog->theme->currentText()), "Dark");
  press(dialog, "Cancel");
  ASSERT_TRUE(settle());
  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(utf8(dialog->theme->currentText()), "Light");
  press(dialog, "Cancel");
}

TEST_F(SettingsDialog, AUserAgentWithALineBreakIsRefusedInTheInterfaceLanguage) {
  // One language per case: the button texts needed to drive the dialog, then the exact title and
  // text the refusal must show.
  struct Case {
    const char* language;
    const char* save;
    const char* cancel;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {"en", "Save", "Cancel", "Error saving", "the user agent must not contain line breaks or other control characters"},
      {"sr", "Sačuvaj", "Otkaži", "Greška pri čuvanju",
       "korisnički agent ne sme da sadrži prelome redova ni druge kontrolne znakove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    setLanguage(c.language);
    settingsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // A lone line feed is enough for a refusal; the test above uses a carriage return with it.
    dialog->userAgent->setText("mine/1.0\nX-Evil: 1");
    press(dialog, c.save);
    QCoreApplication::processEvents();
    auto* box = dialog->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(utf8(box->windowTitle()), c.title);
    EXPECT_EQ(utf8(box->text()), c.text);
    // Removed at once rather than closed, because press() searches all descendants of the dialog
    // and would also go through the box's buttons.
    delete box;
    press(dialog, c.cancel);
    ASSERT_TRUE(settle());
    EXPECT_EQ(d_->settings.userAgent, "mine/1.0");
  }
}

// A non-modal window open over the main window (the sources manager)
// follows a change of language and colours made in the settings: its texts
// are re-applied and its icons and colours drawn for the new theme.
TEST_F(SettingsDialog, AnOpenSourcesManagerFollowsALanguageAndThemeChange) {
  installToolkitTexts();
  dialogs_->showSourcesManager();
  auto* manager = qobject_cast<sourcesManager*>(w_->sourcesManagerDialog.data());
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(manager));
  // Finds by the current text, so it serves only before the language changes. The two pointers it
  // yields are kept for the checks afterwards.
  auto buttonNamed = [manager](const QString& text) -> QPushButton* {
    for (QPushButton* b : manager->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  };
  QPushButton* add = buttonNamed("Add sources...");
  QPushButton* remove = buttonNamed("Delete");
  ASSERT_TRUE(add && remove);
  const QSize iconSize(16, 16);
  // Icons have no comparison of their own, so they are drawn to images and compared by pixel.
  const QImage lightIcon = add->icon().pixmap(iconSize).toImage();
  const QColor lightDanger = remove->palette().color(QPalette::ButtonText);

  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->theme->setCurrentText("Dark");
  dialog->language->setCurrentText("Srpski");
  EXPECT_TRUE(saveWatchingLoading(dialog));
  // The manager must be the same object after the window's rebuild: it is updated in place, and
  // the button pointers taken earlier depend on that.
  ASSERT_EQ(w_->sourcesManagerDialog.data(), manager);
  ASSERT_TRUE(currentAppTheme()->dark());

  EXPECT_EQ(utf8(manager->windowTitle()), "Upravljaj izvorima");
  std::set<std::string> texts;
  for (const QPushButton* b : manager->findChildren<QPushButton*>()) texts.insert(utf8(b->text()));
  // A set ignores the order of the buttons, but one left in English or an extra one would still
  // show up as a difference.
  EXPECT_EQ(texts, (std::set<std::string>{"Dodaj izvore...", "Uvezi OPML...", "Nova fascikla", "Izmeni", "Obriši",
                                          "Zatvori"}));
  bool hint = false;
  for (const QLabel* l : manager->findChildren<QLabel*>()) hint = hint || l->text().startsWith("Prevuci izvor");
  EXPECT_TRUE(hint);

  // Icons drawn for the dark theme, the danger colour and the list's
  // scroll bar from the dark palette.
  const QImage darkIcon = add->icon().pixmap(iconSize).toImage();
  EXPECT_NE(darkIcon, lightIcon);
  // Being different from the light icon would not prove much, so it must also equal what the
  // current theme draws.
  EXPECT_EQ(darkIcon, currentTheme()->Icon("contentAdd").pixmap(iconSize).toImage());
  EXPECT_NE(remove->palette().color(QPalette::ButtonText), lightDanger);
  EXPECT_EQ(remove->palette().color(QPalette::ButtonText), themeColor(remove, "error"));
  const QPalette app = QApplication::palette();
  for (const QWidget* w : {static_cast<const QWidget*>(manager->list()->verticalScrollBar()),
                           static_cast<const QWidget*>(remove)}) {
    // The Delete button has its own ButtonText colour, checked above. These three roles must match
    // the application's palette, so no light colours may linger on either widget.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base}) {
      EXPECT_EQ(w->palette().color(role), app.color(role)) << w->metaObject()->className() << " role " << role;
    }
  }
}

TEST_F(SettingsDialog, CancelChangesNothingAndASecondOpeningRaisesTheFirst) {
  const appSettings before = d_->settings;
  QWidget* content = window_->content();
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->theme->setCurrentText("Dark");
  dialog->language->setCurrentText("Srpski");
  dialog->retentionCheck->setChecked(true);
  settingsDialog* again = open();
  EXPECT_EQ(again, dialog);
  int dialogs = 0;
  // Counts hidden dialogs as well, which open() would pass over; each match adds 1.
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += qobject_cast<settingsDialog*>(w) != nullptr;
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(utf8(dialog->theme->currentText()), "Dark");  // the open form is kept
  press(dialog, "Cancel");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d_->settings, before);
  EXPECT_FALSE(fs::exists(configPath()));
  EXPECT_EQ(window_->content(), content);
  // Choosing a language in the form has no effect until a Save.
  EXPECT_EQ(currentLanguage(), "en");
}

TEST_F(SettingsDialog, TheLoadingDialogIsAButtonlessBarAboveItsText) {
  // The dialog has a parent and is also owned here. Deleting it first is fine, since a QObject
  // takes itself off its parent's list of children.
  std::unique_ptr<QDialog> loading(themeLoadingDialog(window_.get()));
  EXPECT_FALSE(loading->isVisible());
  EXPECT_EQ(loading->parentWidget(), window_.get());
  EXPECT_EQ(utf8(loading->windowTitle()), "Color theme");
  EXPECT_EQ(loading->size(), QSize(380, 170));
  EXPECT_TRUE(loading->findChildren<QPushButton*>().isEmpty());
  auto* bar = loading->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // With minimum and maximum both 0, Qt draws a moving busy bar instead of a percentage.
  EXPECT_EQ(bar->maximum(), 0);
  auto labels = loading->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(utf8(labels[0]->text()), "Applying color theme...");
  EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
  EXPECT_TRUE(labels[0]->alignment() & Qt::AlignHCenter);
  QLayout* column = bar->parentWidget()->layout();
  EXPECT_LT(column->indexOf(bar), column->indexOf(labels[0]));
}

TEST_F(SettingsDialog, ShutdownBeforeTheApplyStepSkipsIt) {
  settingsDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  dialog->theme->setCurrentText("Dark");
  press(dialog, "Save");
  // No events are handled between the click and this call, so the 25 ms timer cannot have fired
  // yet. When it does, firstApplyStep sees the shutdown and returns before the loading dialog is
  // made.
  d_->shutdown();
  QTest::qWait(kApplyDelayMs + kThemeLoadingDelayMs + 150);
  EXPECT_TRUE(d_->settings.dark);  // saved and installed
  EXPECT_FALSE(currentAppTheme()->dark());
  EXPECT_EQ(visibleDialogTitled("Color theme"), nullptr);
}

}  // namespace
}  // namespace tarvo::gui
