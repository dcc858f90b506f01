// The source editor: its dialog, Save (checks and the counted
// confirmation), the guard and the locked read before the apply
// (app/sources), and what the window shows of its outcome.
#include "gui/dialogs/sources/source_editor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <fmt/format.h>

#include <optional>

#include "feedurl/feedurl.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_edit.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/main_window.hpp"
#include "gui/window/sources/site_icons.hpp"

namespace tarvo::gui {

namespace {

// What the window shows of an applied edit.
void finishSourceEdit(windowDialogs& dl, const sourceEditOutcome& out, const std::function<void()>& completion) {
  desktop& d = dl.d;
  desktopWindow& w = dl.w;
  using Step = sourceEditOutcome::Step;
  // Every step but Saved returns from the switch, so the completion runs for a saved edit only.
  // Gone and StoreFailed also reload the sources, while the other failures leave the list as it
  // is. Each failing step dereferences `err`, so the outcome must carry an error whenever the step
  // is not Saved.
  switch (out.step) {
    case Step::Gone:
      reloadSources(w.d);
      w.showError(gui::tr("Greška pri izmeni izvora"), *out.err);
      return;
    case Step::Duplicate:
      w.showError(gui::tr("Neispravan izvor"), *out.err);
      return;
    case Step::Stale:
      w.showError(gui::tr("Greška pri izmeni izvora"), *out.err);
      return;
    case Step::SaveFailed:
      w.showError(gui::tr("Greška pri čuvanju izvora"), *out.err);
      return;
    case Step::StoreFailed:
      reloadSources(w.d);
      w.showError(gui::tr("Greška pri izmeni izvora"), *out.err);
      return;
    case Step::Saved:
      break;
  }
  const appliedSourceEdit& a = out.applied;
  if (a.urlChangedInFile) forgetSiteIcon(w.d, a.saved.ID);
  // URL, name and folder affect the news list, so it is reloaded too, but only once the sources
  // are in. An edit of just the type or the enabled state needs the source list alone.
  if (a.urlChangedInFile || a.nameChanged || a.folderChanged) {
    refreshUnreadCounts(w.d);
    reloadSources(w.d, [&w, nameChanged = a.nameChanged] {
      w.reloadItems();
      if (nameChanged) w.news.refreshPreview();
    });
  } else {
    reloadSources(w.d);
  }
  // The old icon was forgotten above, so a new one is fetched for the saved source, with a client
  // built from the current timeout and user agent.
  if (a.urlChangedInFile) {
    downloadSiteIcons(w.d, d.newClient(std::chrono::seconds(d.settings.fetchTimeout), d.settings.userAgent, true),
                      {a.saved});
  }
  // Runs as soon as the reload has been started and does not wait for its callback, so a
  // completion must not count on the reloaded list.
  if (completion) completion();
  w.refresh.showOutcome(gui::trf("Izvor %q sačuvan", a.saved.Name));
}

// Reports through `settled`: false when the guard or the read refuses, otherwise from the outcome,
// true for Saved alone. The outcome is shown before `settled` runs, so an error appears while the
// editor is still open. `dl` is captured by reference and must outlive the apply.
void applyEdit(windowDialogs& dl, const sourceEditValues& e, const std::function<void()>& completion,
               const std::function<void(bool)>& settled) {
  auto held = dl.lockSourcesForChange();
  if (!held) {
    settled(false);
    return;
  }
  applySourceEdit(dl.d, std::move(*held), e, [&dl, completion, settled](const sourceEditOutcome& out) {
    finishSourceEdit(dl, out, completion);
    settled(out.step == sourceEditOutcome::Step::Saved);
  });
}

}  // namespace

// The document is read while the lock is held, and both are returned together, so no other holder
// of the lock can change the file between this read and the caller's save. An empty result means
// the change must not go on.
std::optional<lockedSources> windowDialogs::lockSourcesForChange() {
  if (!w.sources.sourcesMutable()) return std::nullopt;
  std::optional<sourceDocumentLock> lock(d.lockSourceDocument());
  auto doc = d.readSourceDocument();
  if (!doc) {
    // Releases the lock before the error is shown, so the message does not keep others from the
    // file.
    lock.reset();
    w.showError(gui::tr("Greška u izvorima"), doc.error());
    return std::nullopt;
  }
  return lockedSources{std::move(lock), std::move(*doc)};
}

// The result views the entry in `sourceTypes`, not the argument, so it stays valid after the
// argument is gone. An unknown or empty type becomes the first entry.
std::string_view editorSourceType(std::string_view type) {
  for (std::string_view t : sourceTypes) {
    if (t == type) return t;
  }
  return sourceTypes[0];
}

// Checks the URL, fills in the defaults, then either applies at once or first counts the stored
// news and asks. Each path that stops before the apply calls `settled(false)`, which the editor
// needs to become usable again.
void windowDialogs::saveSourceEdit(const sourceEdit& edit, std::function<void()> completion,
                                   std::function<void(bool)> settled) {
  // Calling an empty std::function throws, so a missing callback is replaced once here and the
  // paths below can call it unconditionally.
  if (!settled) settled = [](bool) {};
  if (!w.sources.sourcesMutable()) {
    settled(false);
    return;
  }
  sourceEditValues e;
  e.opened = edit.opened;
  e.url = edit.url.trimmed().toStdString();
  if (!validSourceURL(e.url)) {
    // User information is http(s) with a host, which "sources.yaml" refuses
    // to save: refused here under the save's title, before anything is asked
    // or written, with its reason and without echoing a password the way
    // the save's own message would.
    const bool credentials = sourceURLHasUserInfo(e.url);
    w.showError(credentials ? gui::tr("Greška pri čuvanju izvora") : gui::tr("Neispravan izvor"),
                Error(sourceURLRefusal(e.url).toStdString()));
    settled(false);
    return;
  }
  e.name = edit.name.trimmed().toStdString();
  // A blank name is taken from the URL, and failing that from the ID: source 7 becomes "feed-7".
  if (e.name.empty()) e.name = sourceNameFromURL(e.url);
  if (e.name.empty()) e.name = fmt::format("feed-{}", e.opened.ID);
  e.folder = config::NormalizeFolder(edit.folder.toStdString());
  e.enabled = edit.enabled;
  e.type = std::string(editorSourceType(edit.type));

  // Equal keys mean the address still names the same feed, even if its spelling differs, so no
  // news is at stake and the count and question are skipped.
  if (feedurl::Key(e.opened.URL) == feedurl::Key(e.url)) {
    applyEdit(*this, e, completion, settled);
    return;
  }
  // The count runs off the UI thread, and its result returns through `runUI` because message boxes
  // and widgets belong to that thread.
  d.background([this, e, completion, settled] {
    auto count = storeCountFeedItems(d, d.shutdownContext(), e.opened.ID);
    d.runUI([this, e, completion, settled, count] {
      if (!count) {
        w.showError(gui::tr("Greška pri izmeni izvora"), count.error());
        settled(false);
        return;
      }
      // Another source change may have begun while the count ran, so the guard is asked again
      // before any question. `applyEdit` asks once more, since the question can also stay open for
      // a while.
      if (!w.sources.sourcesMutable()) {
        settled(false);
        return;
      }
      // With 0 stored items there is nothing to lose and the edit is applied unasked; with 12 the
      // question names 12.
      if (*count <= 0) {
        applyEdit(*this, e, completion, settled);
        return;
      }
      askYesNo(
          w.window, gui::tr("Promena URL-a izvora"),
          gui::trf("Promena URL-a obrisaće %d sačuvanih vesti za ovaj izvor, uključujući označene. Nastaviti?", *count),
          [this, e, completion, settled] { applyEdit(*this, e, completion, settled); }, [settled] { settled(false); });
    });
  });
}

// Keeps its own copy of the source as opened, which `edit()` hands back next to the entries. The
// dialog deletes itself on close, so callers must not keep a plain pointer to it.
sourceEditorDialog::sourceEditorDialog(windowDialogs& dialogs, config::Source opened,
                                       std::function<void()> completion, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), opened_(std::move(opened)), completion_(std::move(completion)) {
  setWindowTitle(gui::tr("Izmeni izvor"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  form_ = buildForm();
  layout->addWidget(dialogSurface(form_), 1);
  buttons_ = addConfirmButtons(this, layout, gui::tr("Sačuvaj"), gui::tr("Otkaži"));  // accept() saves
  resize(QSize(620, 440));
}

// Confirming starts a save and leaves the dialog open; the base accept() closes it only after
// success. A second confirm during a save is ignored. The dialog can be closed and deleted before
// the answer comes, hence the guarded pointer.
void sourceEditorDialog::accept() {
  if (saving_) return;
  setSaving(true);
  QPointer<sourceEditorDialog> alive(this);
  dialogs_.saveSourceEdit(edit(), completion_, [alive](bool saved) {
    if (!alive) return;
    alive->setSaving(false);
    if (saved) alive->QDialog::accept();
  });
}

// Only the accept button and the form are disabled. Cancel stays usable, but closing the dialog
// does not stop a save already under way.
void sourceEditorDialog::setSaving(bool saving) {
  saving_ = saving;
  form_->setEnabled(!saving);
  for (QAbstractButton* b : buttons_->buttons()) {
    if (buttons_->buttonRole(b) == QDialogButtonBox::AcceptRole) b->setEnabled(!saving);
  }
}

// The icon and name over the form and its hint.
QWidget* sourceEditorDialog::buildForm() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(content);
  const QPointer<mainWindow>& window = dialogs_.w.window;
  // The main window may be gone, and then the new widget's own pixel ratio is used for the icon.
  const qreal ratio = window ? window->devicePixelRatioF() : content->devicePixelRatioF();
  icon->setPixmap(sourceIcon(dialogs_.d, opened_.ID, ratio));
  icon->setMinimumSize(kSourceIconSide, kSourceIconSide);
  auto* title = new wrapLabel(QString::fromStdString(opened_.Name), content);  // a long name wraps inside the dialog
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(icon);
  header->addWidget(title, 1);
  column->addLayout(header);

  auto* form = new QFormLayout;
  // A line entry lays out all of its text, and holds no more than
  // maxLength() characters once edited: it gets only that much, and a
  // longer name is kept as opened while the entry holds what it was given
  // (edit()).
  name_ = new QLineEdit(content);
  name_->setText(QString::fromStdString(opened_.Name).left(name_->maxLength()));
  name_->setPlaceholderText(gui::tr("naziv izvora"));
  url_ = new QLineEdit(QString::fromStdString(opened_.URL), content);
  url_->setPlaceholderText(QStringLiteral("https://example.com/feed.xml"));
  folder_ = new QLineEdit(QString::fromStdString(opened_.Folder), content);
  folder_->setPlaceholderText(gui::tr("npr. Posao/Biznis"));
  type_ = new QComboBox(content);
  for (std::string_view t : sourceTypes) type_->addItem(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
  // A type missing from the list would leave the box without a match, so it is mapped to the first
  // entry.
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

// Returns the entries untrimmed, as `saveSourceEdit` cleans them. With Qt's default limit of
// 32767, a name of 40000 characters shows its first 32767; left untouched, all 40000 are returned,
// but after an edit only the entry's text is.
sourceEdit sourceEditorDialog::edit() const {
  sourceEdit e;
  e.opened = opened_;
  e.url = url_->text();
  // The entry as it was given stands for the whole name as opened.
  const QString opened = QString::fromStdString(opened_.Name);
  e.name = name_->text() == opened.left(name_->maxLength()) ? opened : name_->text();
  e.folder = folder_->text();
  e.type = type_->currentText().toStdString();
  e.enabled = active_->isChecked();
  return e;
}

// An index past the end opens nothing. The source is copied, so the document may go away while the
// dialog is open; open() returns at once and the result arrives through the completion.
void windowDialogs::showSourceEditor(const config::Document& doc, std::size_t index, std::function<void()> completion) {
  if (index >= doc.Sources.size()) return;
  auto* dialog = new sourceEditorDialog(*this, doc.Sources[index], std::move(completion), w.window);
  dialog->open();
}

}  // namespace tarvo::gui
