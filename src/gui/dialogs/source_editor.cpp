// The source editor: its dialog, Save (checks and the counted
// confirmation), Apply (the locked read, change and save) and Finish (the
// store step's result).
#include "gui/dialogs/source_editor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <fmt/format.h>

#include <optional>

#include "database/database.hpp"
#include "feedurl/feedurl.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/source_urls.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/site_icons.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

namespace {

Error textError(const char* key) { return Error(gui::tr(key).toStdString()); }

// What Apply saved, for Finish.
struct appliedEdit {
  config::Source previous;  // the file's entry before the change
  config::Source saved;
  bool urlChangedInFile = false;
  bool nameChanged = false;
  bool folderChanged = false;
};

// The values Save read, ready for Apply.
struct editValues {
  config::Source opened;
  std::string url, name, folder, type;
  bool enabled = true;
};

void finishSourceEdit(desktop& d, const appliedEdit& a, const Status& stored, const std::function<void()>& completion) {
  if (!stored) {
    const config::Source previous = a.previous;
    auto restored = d.updateSourceDocument([&previous](config::Document& doc) {
      for (config::Source& s : doc.Sources) {
        if (s.ID == previous.ID) {
          s = previous;
          break;
        }
      }
      return Status{};
    });
    if (!restored) logError("Failed to restore source after edit failure", restored.error());
    d.reloadSources();
    d.showError(gui::tr("Greška pri izmeni izvora"), stored.error());
    return;
  }
  if (a.urlChangedInFile) d.forgetSourceIcon(a.saved.ID);
  if (a.urlChangedInFile || a.nameChanged || a.folderChanged) {
    d.refreshUnreadCounts();
    d.reloadSources();
    d.reloadItems();
    if (a.nameChanged) d.refreshPreview();
  } else {
    d.reloadSources();
  }
  if (a.urlChangedInFile) {
    d.backgroundFavicons(d.newClient(std::chrono::seconds(d.settings.fetchTimeout), d.settings.userAgent, true),
                         {a.saved});
  }
  if (completion) completion();
  d.setStatusText(gui::trf("Izvor %q sačuvan", a.saved.Name));
}

void applySourceEdit(desktop& d, const editValues& e, const std::function<void()>& completion) {
  auto held = lockSourcesForChange(d);
  if (!held) return;
  std::optional<sourceDocumentLock>& lock = held->lock;
  config::Document* doc = &held->doc;
  config::Source* entry = nullptr;
  if (e.opened.ID != 0) {
    for (config::Source& s : doc->Sources) {
      if (s.ID == e.opened.ID) {
        entry = &s;
        break;
      }
    }
  }
  if (entry == nullptr) {
    lock.reset();
    d.reloadSources();
    d.showError(gui::tr("Greška pri izmeni izvora"), textError("izvor više nije u listi"));
    return;
  }
  const std::string newKey = feedurl::Key(e.url);
  for (const config::Source& s : doc->Sources) {
    if (&s != entry && feedurl::Key(s.URL) == newKey) {
      lock.reset();
      d.showError(gui::tr("Neispravan izvor"), textError("Izvor je već u listi."));
      return;
    }
  }
  const bool urlChangedInDialog = feedurl::Key(e.opened.URL) != newKey;
  appliedEdit a;
  a.urlChangedInFile = feedurl::Key(entry->URL) != newKey;
  if (a.urlChangedInFile && !urlChangedInDialog) {
    lock.reset();
    d.showError(gui::tr("Greška pri izmeni izvora"), textError("izvor je izmenjen; otvorite editor ponovo"));
    return;
  }
  a.nameChanged = e.name != entry->Name;
  a.folderChanged = e.folder != entry->Folder;
  a.previous = *entry;
  entry->Name = e.name;
  entry->URL = e.url;
  entry->Folder = e.folder;
  entry->Type = e.type;
  entry->Enabled = e.enabled;
  a.saved = *entry;
  const bool storeStep = a.urlChangedInFile || a.nameChanged;
  // Raised under the lock of the save: a reconciliation that reads the new
  // file must already see it, or it could delete the feed's items before a
  // store step that then fails and writes the old entry back.
  if (storeStep) d.beginSourceMutation(*lock);
  if (auto st = doc->Save(d.sourcesPath); !st) {
    if (storeStep) d.endSourceMutation();
    lock.reset();
    d.showError(gui::tr("Greška pri čuvanju izvora"), st.error());
    return;
  }
  lock.reset();

  if (!storeStep) {
    finishSourceEdit(d, a, Status{}, completion);
    return;
  }
  d.background([&d, a, completion] {
    // A changed feed key deletes the feed (a rename too would be lost with it).
    const Status st = a.urlChangedInFile ? storeDeleteFeed(d, d.shutdownContext(), a.saved.ID)
                                         : storeRenameFeed(d, d.shutdownContext(), a.saved.ID, a.saved.Name);
    d.runUI([&d, a, completion, st] {
      finishSourceEdit(d, a, st, completion);
      d.endSourceMutation();
    });
  });
}

}  // namespace

std::optional<lockedSources> lockSourcesForChange(desktop& d) {
  if (!d.sourcesMutable()) return std::nullopt;
  std::optional<sourceDocumentLock> lock(d.lockSourceDocument());
  auto doc = d.readSourceDocument();
  if (!doc) {
    lock.reset();
    d.showError(gui::tr("Greška u izvorima"), doc.error());
    return std::nullopt;
  }
  return lockedSources{std::move(lock), std::move(*doc)};
}

std::string_view editorSourceType(std::string_view type) {
  for (std::string_view t : sourceTypes) {
    if (t == type) return t;
  }
  return sourceTypes[0];
}

Result<int64_t> storeCountFeedItems(desktop& d, const Context& ctx, int64_t feedID) {
  if (d.sourceStore.countFeedItems) return d.sourceStore.countFeedItems(ctx, feedID);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::CountFeedItems(ctx, *d.db, feedID);
}

Status storeDeleteFeed(desktop& d, const Context& ctx, int64_t feedID) {
  if (d.sourceStore.deleteFeed) return d.sourceStore.deleteFeed(ctx, feedID);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::DeleteFeed(ctx, *d.db, feedID);
}

Status storeRenameFeed(desktop& d, const Context& ctx, int64_t feedID, std::string_view name) {
  if (d.sourceStore.renameFeed) return d.sourceStore.renameFeed(ctx, feedID, name);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::RenameFeed(ctx, *d.db, feedID, name);
}

void saveSourceEdit(desktop& d, sourceEdit edit, std::function<void()> completion) {
  if (!d.sourcesMutable()) return;
  editValues e;
  e.opened = std::move(edit.opened);
  e.url = edit.url.trimmed().toStdString();
  if (!validSourceURL(e.url)) {
    // User information is http(s) with a host, which "sources.yaml" refuses
    // to save: refused here under the save's title, before anything is asked
    // or written, and without echoing a password the way the save's own
    // message would.
    auto u = url::Parse(e.url);
    const bool credentials = u && u->User && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty();
    d.showError(credentials ? gui::tr("Greška pri čuvanju izvora") : gui::tr("Neispravan izvor"),
                textError("unesite ispravan http(s) URL"));
    return;
  }
  e.name = edit.name.trimmed().toStdString();
  if (e.name.empty()) e.name = sourceNameFromURL(e.url);
  if (e.name.empty()) e.name = fmt::format("feed-{}", e.opened.ID);
  e.folder = config::NormalizeFolder(edit.folder.toStdString());
  e.enabled = edit.enabled;
  e.type = std::string(editorSourceType(edit.type));

  if (feedurl::Key(e.opened.URL) == feedurl::Key(e.url)) {
    applySourceEdit(d, e, completion);
    return;
  }
  d.background([&d, e, completion] {
    auto count = storeCountFeedItems(d, d.shutdownContext(), e.opened.ID);
    d.runUI([&d, e, completion, count] {
      if (!count) {
        d.showError(gui::tr("Greška pri izmeni izvora"), count.error());
        return;
      }
      if (!d.sourcesMutable()) return;
      if (*count <= 0) {
        applySourceEdit(d, e, completion);
        return;
      }
      askYesNo(
          d.window, gui::tr("Promena URL-a izvora"),
          gui::trf("Promena URL-a obrisaće %d sačuvanih vesti za ovaj izvor, uključujući označene. Nastaviti?", *count),
          [&d, e, completion] { applySourceEdit(d, e, completion); });
    });
  });
}

void desktop::showSourceEditor(const config::Document& doc, std::size_t index, std::function<void()> completion) {
  if (index >= doc.Sources.size()) return;
  const config::Source opened = doc.Sources[index];

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(content);
  const qreal ratio = window ? window->devicePixelRatioF() : content->devicePixelRatioF();
  icon->setPixmap(sourceIcon(*this, opened.ID, ratio));
  icon->setMinimumSize(kSourceIconSide, kSourceIconSide);
  auto* title = new QLabel(content);
  title->setTextFormat(Qt::PlainText);
  title->setText(QString::fromStdString(opened.Name));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(icon);
  header->addWidget(title, 1);
  column->addLayout(header);

  auto* form = new QFormLayout;
  auto* name = new QLineEdit(QString::fromStdString(opened.Name), content);
  name->setPlaceholderText(gui::tr("naziv izvora"));
  auto* url = new QLineEdit(QString::fromStdString(opened.URL), content);
  url->setPlaceholderText(QStringLiteral("https://example.com/feed.xml"));
  auto* folder = new QLineEdit(QString::fromStdString(opened.Folder), content);
  folder->setPlaceholderText(gui::tr("npr. Posao/Biznis"));
  auto* type = new QComboBox(content);
  for (std::string_view t : sourceTypes) type->addItem(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
  const std::string_view preset = editorSourceType(opened.Type);
  type->setCurrentText(QString::fromUtf8(preset.data(), static_cast<qsizetype>(preset.size())));
  auto* active = new QCheckBox(literalMnemonic(gui::tr("Aktivan")), content);
  active->setChecked(opened.IsEnabled());
  form->addRow(gui::tr("Naziv"), name);
  form->addRow(QStringLiteral("URL"), url);
  form->addRow(gui::tr("Fascikla"), folder);
  form->addRow(gui::tr("Tip"), type);
  form->addRow(QStringLiteral("Status"), active);
  column->addLayout(form);
  column->addWidget(hintText(gui::tr("Naziv se koristi u listi izvora i na vestima. Fascikla može biti prazna ili "
                                     "koristiti / za podfascikle."),
                             content));
  column->addStretch(1);

  // The entries belong to the dialog, which lives until after its signal.
  QPointer<QLineEdit> nameP = name, urlP = url, folderP = folder;
  QPointer<QComboBox> typeP = type;
  QPointer<QCheckBox> activeP = active;
  openConfirmDialog(window, gui::tr("Izmeni izvor"), dialogSurface(content), gui::tr("Sačuvaj"), gui::tr("Otkaži"),
                    QSize(620, 440), [this, opened, completion, nameP, urlP, folderP, typeP, activeP] {
                      if (!nameP || !urlP || !folderP || !typeP || !activeP) return;
                      sourceEdit edit;
                      edit.opened = opened;
                      edit.url = urlP->text();
                      edit.name = nameP->text();
                      edit.folder = folderP->text();
                      edit.type = typeP->currentText().toStdString();
                      edit.enabled = activeP->isChecked();
                      saveSourceEdit(*this, std::move(edit), completion);
                    });
}

}  // namespace tarvo::gui
