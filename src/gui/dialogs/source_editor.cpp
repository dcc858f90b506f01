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
#include <QVBoxLayout>
#include <fmt/format.h>

#include <optional>

#include "database/database.hpp"
#include "feedurl/feedurl.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/site_icons.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

namespace {

// Carries one edit of a source from the form to the file and the store. The dialog hands its field
// texts to Save, which cleans them and, when the feed key changes, counts the stored items on a
// worker and asks before going on. Apply then reads the file afresh under the lock, compares it
// with both the new values and the entry as opened, and saves. A changed key or name also needs a
// store step on a worker, whose status reaches Finish on the UI thread; other edits go to Finish
// directly.
Error textError(const char* key) { return Error(gui::tr(key).toStdString()); }

// What Apply saved, for Finish.
struct appliedEdit {
  config::Source previous;  // the file's entry before the change
  config::Source saved;
  // Judged against the file rather than the dialog; true makes the store step a deletion of the
  // feed.
  bool urlChangedInFile = false;
  bool nameChanged = false;
  bool folderChanged = false;
};

// The values Save read, ready for Apply.
struct editValues {
  // Kept beside the new values so Apply can find the entry by ID and tell whether the user changed
  // the URL.
  config::Source opened;
  std::string url, name, folder, type;
  bool enabled = true;
};

// Runs on the UI thread with the source lock already released, so the write-back goes through
// updateSourceDocument. The completion is skipped when the store step failed.
void finishSourceEdit(desktop& d, const appliedEdit& a, const Status& stored, const std::function<void()>& completion) {
  if (!stored) {
    const config::Source previous = a.previous;
    // Replaces the entry in place, which keeps its position in the list. If the ID has left the
    // file meanwhile, nothing is added back.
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
    windowOf(d).reloadSources();
    windowOf(d).showError(gui::tr("Greška pri izmeni izvora"), stored.error());
    return;
  }
  if (a.urlChangedInFile) windowOf(d).forgetSourceIcon(a.saved.ID);
  if (a.urlChangedInFile || a.nameChanged || a.folderChanged) {
    windowOf(d).refreshUnreadCounts();
    // The items are reloaded from the callback, so they follow the reload of the sources. The
    // preview is refreshed only for a new name.
    windowOf(d).reloadSourcesThen([&d, nameChanged = a.nameChanged] {
      windowOf(d).reloadItems();
      if (nameChanged) windowOf(d).refreshPreview();
    });
  } else {
    windowOf(d).reloadSources();
  }
  if (a.urlChangedInFile) {
    windowOf(d).backgroundFavicons(d.newClient(std::chrono::seconds(d.settings.fetchTimeout), d.settings.userAgent, true),
                         {a.saved});
  }
  if (completion) completion();
  windowOf(d).setStatusLine(gui::trf("Izvor %q sačuvan", a.saved.Name));
}

// Works on a fresh read of the file, since the dialog's copy may be old by now. Each refusal
// releases the lock before it shows its error.
void applySourceEdit(desktop& d, const editValues& e, const std::function<void()>& completion) {
  auto held = lockSourcesForChange(d);
  if (!held) return;
  std::optional<sourceDocumentLock>& lock = held->lock;
  config::Document* doc = &held->doc;
  config::Source* entry = nullptr;
  // An ID of 0 is not looked up and ends in the same error as an entry that has gone.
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
    windowOf(d).reloadSources();
    windowOf(d).showError(gui::tr("Greška pri izmeni izvora"), textError("izvor više nije u listi"));
    return;
  }
  const std::string newKey = feedurl::Key(e.url);
  for (const config::Source& s : doc->Sources) {
    // The entry itself is skipped by address, so saving it with an unchanged URL is no duplicate.
    // URLs are compared by feed key, not by their text.
    if (&s != entry && feedurl::Key(s.URL) == newKey) {
      lock.reset();
      windowOf(d).showError(gui::tr("Neispravan izvor"), textError("Izvor je već u listi."));
      return;
    }
  }
  // Two comparisons with the new key: one with the URL the dialog opened with, one with the URL
  // now in the file. They differ when the file was changed while the editor was open.
  const bool urlChangedInDialog = feedurl::Key(e.opened.URL) != newKey;
  appliedEdit a;
  a.urlChangedInFile = feedurl::Key(entry->URL) != newKey;
  // Opened with A, left at A, but the file now says B: saving would put A back and delete the
  // feed's items without the question Save asks for a changed URL. If the user typed C instead,
  // the edit goes on; if the file already holds C, the URL counts as unchanged.
  if (a.urlChangedInFile && !urlChangedInDialog) {
    lock.reset();
    windowOf(d).showError(gui::tr("Greška pri izmeni izvora"), textError("izvor je izmenjen; otvorite editor ponovo"));
    return;
  }
  a.nameChanged = e.name != entry->Name;
  a.folderChanged = e.folder != entry->Folder;
  // Must be copied before the assignments below: this is what a failed store step writes back.
  a.previous = *entry;
  entry->Name = e.name;
  entry->URL = e.url;
  entry->Folder = e.folder;
  entry->Type = e.type;
  entry->Enabled = e.enabled;
  a.saved = *entry;
  // Folder, type and enabled live in the file alone as far as this edit goes, so changing just
  // those needs no worker and no mutation mark.
  const bool storeStep = a.urlChangedInFile || a.nameChanged;
  // Raised under the lock of the save: a reconciliation that reads the new
  // file must already see it, or it could delete the feed's items before a
  // store step that then fails and writes the old entry back.
  if (storeStep) d.beginSourceMutation(*lock);
  if (auto st = doc->Save(d.sourcesPath); !st) {
    // Pairs with the conditional begin above; without a store step no mark was raised, so none may
    // be dropped.
    if (storeStep) d.endSourceMutation();
    lock.reset();
    windowOf(d).showError(gui::tr("Greška pri čuvanju izvora"), st.error());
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
      // After Finish, so the mark still covers a write-back of the old entry.
      d.endSourceMutation();
    });
  });
}

}  // namespace

// The lock is taken before the read and handed over with the document, so no other holder of it
// can change the file between this read and the caller's save. Callers reset it themselves once
// the save is done.
std::optional<lockedSources> lockSourcesForChange(desktop& d) {
  if (!windowOf(d).sourcesMutable()) return std::nullopt;
  std::optional<sourceDocumentLock> lock(d.lockSourceDocument());
  auto doc = d.readSourceDocument();
  if (!doc) {
    lock.reset();
    windowOf(d).showError(gui::tr("Greška u izvorima"), doc.error());
    return std::nullopt;
  }
  return lockedSources{std::move(lock), std::move(*doc)};
}

// The match is exact, so "RSS" gives "auto". The returned view points into sourceTypes, not at the
// argument, and stays valid after the caller's string is gone.
std::string_view editorSourceType(std::string_view type) {
  for (std::string_view t : sourceTypes) {
    if (t == type) return t;
  }
  return sourceTypes[0];
}

Result<int64_t> storeCountFeedItems(desktop& d, const Context& ctx, int64_t feedID) {
  // A callback set in sourceStore takes precedence, and the database pointer is then not looked
  // at. Without either, the result is an error rather than a count of 0, which Save would take as
  // nothing to lose.
  if (d.sourceStore.countFeedItems) return d.sourceStore.countFeedItems(ctx, feedID);
  if (d.db == nullptr) return Fail(Error("no database"));
  return database::CountFeedItems(ctx, *d.db, feedID);
}

// Same choice as the count: callback, then database, else an error, which makes the callers write
// the old entry back.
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

// The values are copied into each later step, because the worker and the question may finish long
// after the dialog is gone. Nothing is written before Apply.
void saveSourceEdit(desktop& d, sourceEdit edit, std::function<void()> completion) {
  if (!windowOf(d).sourcesMutable()) return;
  editValues e;
  e.opened = std::move(edit.opened);
  e.url = edit.url.trimmed().toStdString();
  if (!validSourceURL(e.url)) {
    // User information is http(s) with a host, which "sources.yaml" refuses
    // to save: refused here under the save's title, before anything is asked
    // or written, and without echoing a password the way the save's own
    // message would.
    auto u = url::Parse(e.url);
    // Only picks the title; the message below stays the same and does not contain the typed URL.
    const bool credentials = u && u->User && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty();
    windowOf(d).showError(credentials ? gui::tr("Greška pri čuvanju izvora") : gui::tr("Neispravan izvor"),
                textError("unesite ispravan http(s) URL"));
    return;
  }
  e.name = edit.name.trimmed().toStdString();
  // A name of spaces is empty after the trim and is taken from the URL; if that gives nothing
  // either, ID 12 becomes "feed-12".
  if (e.name.empty()) e.name = sourceNameFromURL(e.url);
  if (e.name.empty()) e.name = fmt::format("feed-{}", e.opened.ID);
  e.folder = config::NormalizeFolder(edit.folder.toStdString());
  e.enabled = edit.enabled;
  e.type = std::string(editorSourceType(edit.type));

  // With the same key no stored items are at stake, so the count and the question are skipped.
  if (feedurl::Key(e.opened.URL) == feedurl::Key(e.url)) {
    applySourceEdit(d, e, completion);
    return;
  }
  d.background([&d, e, completion] {
    auto count = storeCountFeedItems(d, d.shutdownContext(), e.opened.ID);
    d.runUI([&d, e, completion, count] {
      if (!count) {
        windowOf(d).showError(gui::tr("Greška pri izmeni izvora"), count.error());
        return;
      }
      // Asked again because the state may have changed while the worker counted.
      if (!windowOf(d).sourcesMutable()) return;
      if (*count <= 0) {
        applySourceEdit(d, e, completion);
        return;
      }
      askYesNo(
          windowOf(d).window, gui::tr("Promena URL-a izvora"),
          gui::trf("Promena URL-a obrisaće %d sačuvanih vesti za ovaj izvor, uključujući označene. Nastaviti?", *count),
          [&d, e, completion] { applySourceEdit(d, e, completion); });
    });
  });
}

// The entry is held by value, so a reload of the source list cannot change it under the open form.
sourceEditorDialog::sourceEditorDialog(desktop& d, config::Source opened, std::function<void()> completion,
                                       QWidget* parent)
    : QDialog(parent), d_(d), opened_(std::move(opened)), completion_(std::move(completion)) {
  setWindowTitle(gui::tr("Izmeni izvor"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dialogSurface(buildForm()), 1);
  addConfirmButtons(this, layout, gui::tr("Sačuvaj"), gui::tr("Otkaži"));
  // QDialog::done hides the dialog before this signal: the save runs closed.
  connect(this, &QDialog::accepted, this, [this] { saveSourceEdit(d_, edit(), completion_); });
  resize(QSize(620, 440));
}

// The icon and name over the form and its hint.
QWidget* sourceEditorDialog::buildForm() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(content);
  // The content has no window of its own yet, so the main window's pixel ratio is preferred for a
  // sharp icon.
  const qreal ratio = windowOf(d_).window ? windowOf(d_).window->devicePixelRatioF() : content->devicePixelRatioF();
  icon->setPixmap(sourceIcon(d_, opened_.ID, ratio));
  icon->setMinimumSize(kSourceIconSide, kSourceIconSide);
  auto* title = new QLabel(content);
  // Plain text, as QLabel would otherwise guess the format and could render markup in a source's
  // name.
  title->setTextFormat(Qt::PlainText);
  title->setText(QString::fromStdString(opened_.Name));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(icon);
  header->addWidget(title, 1);
  column->addLayout(header);

  auto* form = new QFormLayout;
  name_ = new QLineEdit(QString::fromStdString(opened_.Name), content);
  name_->setPlaceholderText(gui::tr("naziv izvora"));
  url_ = new QLineEdit(QString::fromStdString(opened_.URL), content);
  url_->setPlaceholderText(QStringLiteral("https://example.com/feed.xml"));
  folder_ = new QLineEdit(QString::fromStdString(opened_.Folder), content);
  folder_->setPlaceholderText(gui::tr("npr. Posao/Biznis"));
  type_ = new QComboBox(content);
  for (std::string_view t : sourceTypes) type_->addItem(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
  // An entry whose type is not in the list shows "auto", and saving the form then writes "auto" to
  // the file.
  const std::string_view preset = editorSourceType(opened_.Type);
  type_->setCurrentText(QString::fromUtf8(preset.data(), static_cast<qsizetype>(preset.size())));
  active_ = new QCheckBox(literalMnemonic(gui::tr("Aktivan")), content);
  active_->setChecked(opened_.IsEnabled());
  form->addRow(gui::tr("Naziv"), name_);
  form->addRow(QStringLiteral("URL"), url_);
  form->addRow(gui::tr("Fascikla"), folder_);
  form->addRow(gui::tr("Tip"), type_);
  form->addRow(QStringLiteral("Status"), active_);
  column->addLayout(form);
  column->addWidget(hintText(gui::tr("Naziv se koristi u listi izvora i na vestima. Fascikla može biti prazna ili "
                                     "koristiti / za podfascikle."),
                             content));
  column->addStretch(1);
  return content;
}

// Texts are passed on raw; Save does the trimming and the folder's normalizing.
sourceEdit sourceEditorDialog::edit() const {
  sourceEdit e;
  e.opened = opened_;
  e.url = url_->text();
  e.name = name_->text();
  e.folder = folder_->text();
  e.type = type_->currentText().toStdString();
  e.enabled = active_->isChecked();
  return e;
}

// An index past the end, as from a list that has since shrunk, opens nothing. The dialog copies
// its entry, so the document need not outlive this call, and open() returns without waiting.
void windowDialogs::showSourceEditor(const config::Document& doc, std::size_t index, std::function<void()> completion) {
  if (index >= doc.Sources.size()) return;
  auto* dialog = new sourceEditorDialog(d, doc.Sources[index], std::move(completion), w.window);
  dialog->open();
}

}  // namespace tarvo::gui
