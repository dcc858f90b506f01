// The "Novi izvor" dialog (one address, or a list in its multi-URL mode),
// the "Dodaj izvore" dialog, and the confirmations of a filter or
// subfilter deletion. Each opens over the main window and returns at once;
// the two add dialogs stay open until their add is known to have
// succeeded, so a refused address can be corrected in place.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string_view>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

namespace {

// Builds the dialogs that add sources and the questions before a filter or subfilter goes. The add
// dialogs pass a save handler to openSavingDialog; it reads the fields when run, checks the
// addresses and either refuses with settled(false) or passes `settled` on to the desktop call that
// does the adding. A single address goes through discovery, a list straight to the add. The
// deletion question works from the active navigation key and hands the resolved group or subfilter
// to the desktop after a yes.
const char* kExampleFeeds = "https://example.com/feed.xml\nhttps://example.org/rss\nhttps://example.net/atom.xml";

// The height is fixed to a number of text lines plus the frame and 8 pixels: 6 rows at a line
// spacing of 17 with a frame of 1 give 102 + 2 + 8 = 112. Wrapping is off so that each address
// stays on one visible line.
QPlainTextEdit* urlListEntry(QWidget* parent, int rows) {
  auto* entry = new QPlainTextEdit(parent);
  entry->setPlaceholderText(QString::fromUtf8(kExampleFeeds));
  entry->setLineWrapMode(QPlainTextEdit::NoWrap);
  const int line = entry->fontMetrics().lineSpacing();
  entry->setFixedHeight(line * rows + 2 * entry->frameWidth() + 8);
  return entry;
}

// A list without a valid URL; one whose only refused lines carry user
// information says that, as the single address does.
void refuseEmptyList(desktopView& view, std::string_view text, const saveSettled& settled) {
  std::string_view credentials;  // the first line refused for its user information
  bool other = false;
  std::size_t start = 0;
  // The bound is inclusive so that empty text still ends cleanly after one pass. On the last line
  // find gives npos, min cuts it to the size, and start becomes size + 1, which stops the loop.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // Blank lines and lines starting with # do not count as refused addresses, so they cannot
    // bring up the general message.
    if (line.empty() || line.front() == '#') continue;
    if (!sourceURLHasUserInfo(line)) {
      other = true;
    } else if (credentials.empty()) {
      credentials = line;
    }
  }
  // One line refused for another reason is enough for the general message. Two lines that both
  // carry user information get the reason for the first of them.
  const QString reason = !credentials.empty() && !other ? sourceURLRefusal(credentials)
                                                        : gui::tr("unesite bar jedan ispravan http(s) URL");
  view.showError(gui::tr("Nema izvora"), Error(reason.toStdString()));
  // Reports the failed attempt back to the dialog's save, as each refusal in the handlers here
  // must.
  settled(false);
}

}  // namespace

void windowDialogs::showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) {
  // Read just for the folder choices; when that fails the error is shown and no dialog opens.
  auto doc = d.loadSourceDocument();
  if (!doc) {
    w.showError(gui::tr("Greška u izvorima"), doc.error());
    return;
  }
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* hint = hintText(gui::tr("Unesite URL feeda ili obične strane; pronađeni feedovi biće ponuđeni za dodavanje."),
                        content);
  column->addWidget(hint);
  auto* urlRow = new QWidget(content);
  auto* urlForm = new QFormLayout(urlRow);
  urlForm->setContentsMargins(0, 0, 0, 0);
  auto* entry = new QLineEdit(urlRow);
  entry->setPlaceholderText(QStringLiteral("https://example.com/feed.xml"));
  urlForm->addRow(QStringLiteral("URL"), entry);
  column->addWidget(urlRow);
  auto* multi = new QCheckBox(gui::tr("Dodaj više izvora (jedan URL po liniji)"), content);
  column->addWidget(multi);

  const folderChoices choices = folderChoiceOptions(doc->Folders, gui::tr("Bez fascikle").toStdString());
  auto* folderForm = new QFormLayout;
  auto* select = new QComboBox(content);
  for (const std::string& label : choices.labels) select->addItem(QString::fromStdString(label));
  const std::string preset = config::NormalizeFolder(folder);
  if (!preset.empty()) {
    const std::string label = folderChoiceLabel(choices, preset);
    // An empty label means the folder is not among the choices; the select then stays on its first
    // item.
    if (!label.empty()) select->setCurrentText(QString::fromStdString(label));
  }
  folderForm->addRow(gui::tr("Fascikla"), select);
  column->addLayout(folderForm);

  auto* multiBox = new QWidget(content);
  auto* multiColumn = new QVBoxLayout(multiBox);
  multiColumn->setContentsMargins(0, 0, 0, 0);
  multiColumn->addWidget(
      hintText(gui::tr("Unesite jedan URL po liniji. Naziv svakog izvora se preuzima sa samog feeda."), multiBox));
  auto* list = urlListEntry(multiBox, 6);
  multiColumn->addWidget(list);
  // Hidden at first to match the unticked box; the toggle handler below swaps it with the URL row.
  multiBox->hide();
  column->addWidget(multiBox);
  column->addStretch(1);

  // Guarded pointers, since the handler is stored and must not touch a widget that was destroyed.
  // A missing field reads as empty text, a missing select as no folder.
  QPointer<QLineEdit> entryRef = entry;
  QPointer<QPlainTextEdit> listRef = list;
  QPointer<QCheckBox> multiRef = multi;
  QPointer<QComboBox> selectRef = select;
  // Maps the shown label back to the folder it stands for. Shared, so copies of the handler use
  // one map instead of each copying it.
  auto folderOf = std::make_shared<std::map<std::string, std::string>>(choices.folderOf);
  QDialog* dialog = openSavingDialog(
      w.window, gui::tr("Novi izvor"), dialogSurface(content), gui::tr("Dodaj"), gui::tr("Otkaži"), QSize(640, 330),
      [this, entryRef, listRef, multiRef, selectRef, folderOf, completion](const saveSettled& settled) {
        std::string chosen;
        if (selectRef) {
          auto it = folderOf->find(selectRef->currentText().toStdString());
          if (it != folderOf->end()) chosen = it->second;
        }
        // The tick box decides which field counts; text left in the hidden one is ignored.
        if (multiRef && multiRef->isChecked()) {
          const std::string text = listRef ? listRef->toPlainText().toStdString() : "";
          const auto urls = parseSourceURLs(text);
          if (urls.empty()) return refuseEmptyList(w, text, settled);
          d.addSourcesWithFolder(urls, chosen, completion, settled);
          return;
        }
        // Copied into a string within the same expression, because the text being trimmed is a
        // temporary.
        const std::string url(text::TrimSpace(entryRef ? entryRef->text().toStdString() : ""));
        if (!validSourceURL(url)) {
          w.showError(gui::tr("Neispravan izvor"), Error(sourceURLRefusal(url).toStdString()));
          return settled(false);
        }
        // `settled` travels with the call, as the outcome is not known when this handler returns.
        d.discoverSource(url, chosen, completion, settled);
      });
  QPointer<QDialog> dialogRef = dialog;
  QPointer<QWidget> hintRef = hint, urlRowRef = urlRow, multiBoxRef = multiBox;
  // With the dialog as context, the connection ends when the dialog is destroyed.
  QObject::connect(multi, &QCheckBox::toggled, dialog, [=](bool on) {
    if (!dialogRef) return;
    hintRef->setVisible(!on);
    urlRowRef->setVisible(!on);
    multiBoxRef->setVisible(on);
    // The list needs more height: 470 with it, and back to the opening 330 without.
    dialogRef->resize(640, on ? 470 : 330);
  });
}

void windowDialogs::showAddSingleSource(std::function<void()> completion) {
  showAddSingleSourceToFolder("", std::move(completion));
}

// There is no folder select here: the given folder is used as it stands, copied into the handler
// because the reference may end before the user confirms.
void windowDialogs::showAddSourcesToFolder(const std::string& folder, std::function<void()> completion) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->addWidget(
      hintText(gui::tr("Unesite jedan URL po liniji. Naziv svakog izvora se preuzima sa samog feeda."), content));
  auto* list = urlListEntry(content, 7);
  column->addWidget(list);
  column->addStretch(1);
  QPointer<QPlainTextEdit> listRef = list;
  openSavingDialog(w.window, gui::tr("Dodaj izvore"), dialogSurface(content), gui::tr("Dodaj"), gui::tr("Otkaži"),
                   QSize(600, 440), [this, listRef, folder, completion](const saveSettled& settled) {
                     const std::string text = listRef ? listRef->toPlainText().toStdString() : "";
                     const auto urls = parseSourceURLs(text);
                     // The list counts as refused only when no line gave a usable address.
                     if (urls.empty()) return refuseEmptyList(w, text, settled);
                     d.addSourcesWithFolder(urls, folder, completion, settled);
                   });
}

void windowDialogs::showAddSources(std::function<void()> completion) {
  showAddSourcesToFolder("", std::move(completion));
}

// Does nothing without an active key, without a rule set, or when the key no longer resolves to a
// filter.
void windowDialogs::confirmDeleteGroup() {
  const std::string active = d.navigation.active;
  if (active.empty() || !d.ruleSet) return;
  auto ref = d.ruleSet->ResolveFilterKey(active);
  if (!ref) return;
  if (ref->subfilter) {
    // Copies, so the answer applies to the filter named in the question even if the selection or
    // the rule set changes while it is open.
    const rules::Group group = ref->group;
    const rules::Subfilter sub = *ref->subfilter;
    askYesNo(w.window, gui::tr("Obriši podfilter"), gui::trf("Obrisati podfilter %q iz filtera %q?", sub.Label, group.Label),
             [this, group, sub] { d.deleteSubfilterConfirmed(group, sub); });
    return;
  }
  // For a whole filter the key is enough, and the lookup is left to the deletion itself.
  const std::string key = ref->group.Key;
  askYesNo(w.window, gui::tr("Obriši filter"), gui::trf("Obrisati filter %q iz fascikle filtera?", ref->group.Label),
           [this, key] { d.deleteGroupConfirmed(key); });
}

}  // namespace tarvo::gui
