// Screenshots of what a refused edit, a long name and a long word look like
// in the real window (under an X server), in the language given:
//   DIR/editor-refused-<lang>.png    the source editor and the refusal of a
//                                    URL with a user name and password
//   DIR/editor-kept-<lang>.png       the editor after OK, every entry kept
//   DIR/delete-long-name-<lang>.png  the deletion's question for a source
//                                    named by 436 characters without a space
//   DIR/preview-long-word-<lang>.png the preview of an item whose title and
//                                    body hold a 436-character word (and
//                                    ...-body-<lang>.png scrolled to the body)
//   DIR/chooser-<lang>.png           the OPML file chooser at its default size
#include "edit_shots.hpp"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <fstream>

#include "config/sources.hpp"
#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/settings/toolkit_texts.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/desktop_window.hpp"
#include "rules/rules.hpp"
#include "shot.hpp"

namespace tarvo::bench::shot {

namespace {

void closeTopLevels(bool messagesOnly) {
  QList<QPointer<QWidget>> open;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (qobject_cast<QMessageBox*>(w) || (!messagesOnly && qobject_cast<QDialog*>(w))) open << w;
  }
  for (const QPointer<QWidget>& w : open) {
    if (auto* dialog = qobject_cast<QDialog*>(w.data())) dialog->reject();
  }
  QApplication::processEvents();
}

QDialog* visibleEditor() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && !qobject_cast<QMessageBox*>(w) && !qobject_cast<QFileDialog*>(w)) return d;
  }
  return nullptr;
}

}  // namespace

int editShots(const fs::path& outDir, const std::string& lang, int argc, char** argv) {
  const fs::path root = privateRuntime("edits");
  QApplication app(argc, argv);
  gui::installToolkitTexts();  // as the program's start-up: Qt's own buttons and chooser in the language
  const fs::path store = root / "store";
  seedStore(store);
  fs::create_directories(outDir);
  const std::string word(436, 'W');
  {
    auto db = database::OpenContext(Context::Background(), (store / "data" / "morvask.db").string());
    if (!db) die(db.error(), "open");
    database::FeedItem item;
    item.FeedID = 1;
    item.GUID = "long-word";
    item.Title = "Naslov " + word;
    item.Content = "Pre reči " + word + " i posle nje.";
    item.PublishedAt = "2026-12-17T08:00:00Z";
    item.FetchedAt = item.PublishedAt;
    auto n = database::InsertItemsWithGroupsWithRules(Context::Background(), *db, {{item, {}}}, nullptr);
    if (!n) die(n.error(), "insert");
  }
  const fs::path files = root / "files";
  fs::create_directories(files);
  std::ofstream(files / "tarvo-feeds.opml") << "<opml version=\"2.0\"><body/></opml>\n";

  auto db = database::OpenContext(Context::Background(), (store / "data" / "morvask.db").string());
  if (!db) die(db.error(), "open");
  auto loaded = rules::Load((store / "rules" / "groups.yaml").string());
  if (!loaded) die(loaded.error(), "rules");
  const fs::path sourcesPath = store / "sources.yaml";
  {
    gui::desktop d(&*db, gui::desktopFiles{(root / "config.yaml").string(), "", sourcesPath.string(), root.string()},
                   appconfig::Config{}, std::make_shared<const rules::Rules>(std::move(*loaded)));
    const gui::desktopRooms rooms = gui::attachRooms(d);
    gui::desktopWindow& win = rooms.window;
    auto window = openWindow(win, app, shotSettings(lang));
    settle(d);
    auto png = [&](const std::string& name) { saveScreen((outDir / (name + "-" + lang + ".png")).string()); };

    // The editor: a new name and a URL with a user name and password.
    auto doc = d.loadSourceDocument();
    if (!doc) die(doc.error(), "sources");
    rooms.dialogs.showSourceEditor(*doc, 0, nullptr);
    QDialog* editor = visibleEditor();
    if (editor == nullptr) die(Error("no editor"), "editor");
    const auto entries = editor->findChildren<QLineEdit*>();
    entries[0]->setText(QStringLiteral("Politika danas"));
    entries[1]->setText(QStringLiteral("https://korisnik:tajna@www.politika.rs/rss"));
    entries[2]->setText(QStringLiteral("Vesti/Jutro"));
    for (QPushButton* b : editor->findChildren<QPushButton*>()) {
      if (b->text() == gui::tr("Sačuvaj")) b->click();
    }
    settle(d);
    pause(std::chrono::milliseconds(400));
    png("editor-refused");
    closeTopLevels(true);
    pause(std::chrono::milliseconds(300));
    png("editor-kept");
    closeTopLevels(false);

    // The deletion's question for a very long name.
    config::Source named = doc->Sources[0];
    named.Name = std::string(436, 'N');
    rooms.dialogs.confirmDeleteSource(named, nullptr, nullptr);
    pause(std::chrono::milliseconds(400));
    png("delete-long-name");
    closeTopLevels(false);

    // The preview of the item with the long word.
    database::SearchQuery q;
    q.Limit = -1;
    auto items = database::Search(Context::Background(), *db, q);
    if (!items) die(items.error(), "search");
    for (const auto& it : *items) {
      if (it.GUID != "long-word") continue;
      win.news.state.selectedItemID = it.ID;
      win.news.loadPreview(it.ID);
    }
    settle(d);
    pause(std::chrono::milliseconds(400));
    png("preview-long-word");
    if (win.news.ui.previewScroll) {
      QScrollBar* bar = win.news.ui.previewScroll->verticalScrollBar();
      bar->setValue(bar->maximum());
      pause(std::chrono::milliseconds(300));
      png("preview-long-word-body");
    }

    // The OPML file chooser as it opens, in the folder holding a file.
    rooms.dialogs.showImportOPML(nullptr);
    pause(std::chrono::milliseconds(200));
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* chooser = qobject_cast<QFileDialog*>(w); chooser && chooser->isVisible()) {
        chooser->setDirectory(QString::fromStdString(files.string()));
      }
    }
    pause(std::chrono::milliseconds(600));
    png("chooser");
    closeTopLevels(false);

    d.shutdown();
    d.joinThreads();
  }
  fs::remove_all(root);
  return 0;
}

}  // namespace tarvo::bench::shot
