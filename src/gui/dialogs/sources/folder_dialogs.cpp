// The folder prompts (new, rename, move, delete) and the two folder menus.
// Each change is one locked read-modify-write of "sources.yaml" on the UI
// thread while its prompt is still open (a refused or failed change keeps
// the prompt and its entry); the document rules are in app/folders.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "gui/app/desktop.hpp"
#include "gui/app/sources/folders.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

const QSize kFolderPromptSize(520, 220);

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A prompt's content: a low-importance text over one line entry.
struct folderPrompt {
  QWidget* content = nullptr;
  QPointer<QLineEdit> entry;
};

folderPrompt folderPromptContent(const QString& hint, const QString& text, const QString& placeholder) {
  folderPrompt p;
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(hintText(hint, inner));  // the move's hint holds the folder's name
  auto* entry = new QLineEdit(inner);
  entry->setText(text);
  entry->setPlaceholderText(placeholder);
  column->addWidget(entry);
  column->addStretch(1);
  p.entry = entry;
  p.content = dialogSurface(inner);
  return p;
}

std::string entryText(const QPointer<QLineEdit>& entry) { return entry ? entry->text().toStdString() : std::string(); }

// A rename or move refusal of the document rules, or a read or save error.
void showFolderChangeError(desktopView& view, const Error& err) {
  if (Is(err, errBadFolder())) {
    view.showError(gui::tr("Neispravna fascikla"), shownFolderError(err));
  } else {
    view.showError(gui::tr("Greška pri čuvanju izvora"), err);
  }
}

void addFolderItems(windowDialogs& dl, QMenu* menu, const std::string& folder, const std::function<void()>& completion) {
  QObject::connect(menu->addAction(gui::tr("Nova podfascikla...")), &QAction::triggered, menu,
                   [&dl, folder, completion] { dl.promptNewFolder(folder, completion); });
  QObject::connect(menu->addAction(gui::tr("Označi sve kao pročitano")), &QAction::triggered, menu,
                   [&dl, folder] { markFolderRead(dl.w.d, folder); });
  menu->addSeparator();
  QObject::connect(menu->addAction(gui::tr("Premesti u fasciklu...")), &QAction::triggered, menu,
                   [&dl, folder, completion] { dl.promptMoveFolder(folder, completion); });
  QObject::connect(menu->addAction(gui::tr("Preimenuj fasciklu...")), &QAction::triggered, menu,
                   [&dl, folder, completion] { dl.promptRenameFolder(folder, completion); });
  QObject::connect(menu->addAction(gui::tr("Obriši fasciklu")), &QAction::triggered, menu,
                   [&dl, folder, completion] { dl.confirmDeleteFolder(folder, completion); });
}

QMenu* newFolderMenu(QWidget* window, const std::string& folder) {
  auto* menu = new QMenu(window);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setTitle(folderMenuTitle(folder));
  return menu;
}

}  // namespace

void windowDialogs::promptNewFolder(const std::string& parent, std::function<void()> completion) {
  folderPrompt p = folderPromptContent(
      gui::tr("Koristite / za podfascikle. Fascikla se čuva i kada u njoj nema izvora."),
      parent.empty() ? QString() : fromUtf8(parent) + u'/', gui::tr("npr. Posao/Biznis"));
  openSavingDialog(w.window, gui::tr("Nova fascikla"), p.content, gui::tr("Dodaj"), gui::tr("Otkaži"), kFolderPromptSize,
                   [this, entry = p.entry, completion](const saveSettled& settled) {
                     const std::string path = config::NormalizeFolder(entryText(entry));
                     if (path.empty()) {
                       w.showError(gui::tr("Neispravna fascikla"),
                                   Error(gui::tr("unesite naziv fascikle").toStdString()));
                       return settled(false);
                     }
                     auto saved = d.updateSourceDocument([&path](config::Document& doc) -> Status {
                       addFolderToDocument(doc, path);
                       return {};
                     });
                     if (!saved) {
                       w.showError(gui::tr("Greška pri čuvanju izvora"), saved.error());
                       return settled(false);
                     }
                     settled(true);
                     reloadSources(w.d, completion);
                   });
}

void windowDialogs::promptRenameFolder(const std::string& folder, std::function<void()> completion) {
  folderPrompt p = folderPromptContent(gui::tr("Preimenovanje menja i sve podfascikle i putanje izvora."),
                                       fromUtf8(folder), gui::tr("novi naziv fascikle"));
  openSavingDialog(w.window, gui::tr("Preimenuj fasciklu"), p.content, gui::tr("Sačuvaj"), gui::tr("Otkaži"),
                   kFolderPromptSize, [this, entry = p.entry, folder, completion](const saveSettled& settled) {
                     if (w.sources.sourceMutationBlocked()) return settled(false);
                     const std::string from = config::NormalizeFolder(folder);
                     const folderRenamePlan plan = planFolderRename(from, entryText(entry));
                     switch (plan.step) {
                       case folderRenamePlan::Step::Nothing:
                         return settled(true);
                       case folderRenamePlan::Step::Refuse:
                         w.showError(gui::tr("Neispravna fascikla"), *plan.error);
                         return settled(false);
                       case folderRenamePlan::Step::Rename:
                         break;
                     }
                     auto saved = d.updateSourceDocument([&](config::Document& doc) {
                       return renameFolderInDocument(doc, from, plan.to);
                     });
                     if (!saved) {
                       showFolderChangeError(w, saved.error());
                       return settled(false);
                     }
                     settled(true);
                     d.remapActiveFolder(from, plan.to);
                     reloadSources(w.d, [this, completion] {
                       w.reloadItems();
                       if (completion) completion();
                     });
                   });
}

void windowDialogs::promptMoveFolder(const std::string& folder, std::function<void()> completion) {
  folderPrompt p = folderPromptContent(
      gui::trf("Premesti fasciklu %q u drugu fasciklu. Ostavite prazno da je vratite u koren liste.", folder),
      QString(), gui::tr("npr. Posao (prazno = koren)"));
  openSavingDialog(w.window, gui::tr("Premesti fasciklu"), p.content, gui::tr("Premesti"), gui::tr("Otkaži"),
                   kFolderPromptSize, [this, entry = p.entry, folder, completion](const saveSettled& settled) {
                     if (w.sources.sourceMutationBlocked()) return settled(false);
                     const std::string from = config::NormalizeFolder(folder);
                     const std::string parent = config::NormalizeFolder(entryText(entry));
                     auto saved = d.updateSourceDocument(moveFolderChange(from, parent));
                     if (!saved) {
                       showFolderChangeError(w, saved.error());
                       return settled(false);
                     }
                     settled(true);
                     d.remapActiveFolder(from, movedFolderPath(from, parent));
                     reloadSources(w.d, [this, completion] {
                       w.reloadItems();
                       if (completion) completion();
                     });
                   });
}

void windowDialogs::confirmDeleteFolder(const std::string& folder, std::function<void()> completion) {
  const std::string parent = parentFolder(folder);
  const QString target = parent.empty() ? gui::tr("koren liste") : fromUtf8(parent);
  askYesNo(
      w.window, gui::tr("Obriši fasciklu"),
      gui::trf("Obrisati fasciklu %q i njene podfascikle? Izvori će biti premešteni u %s.", folder, target),
      [this, folder, completion] {
        if (w.sources.sourceMutationBlocked()) return;
        const std::string path = config::NormalizeFolder(folder);
        auto saved = d.updateSourceDocument([&path](config::Document& doc) -> Status {
          deleteFolderInDocument(doc, path);
          return {};
        });
        if (!saved) {
          w.showError(gui::tr("Greška pri čuvanju izvora"), saved.error());
          return;
        }
        d.forgetDeletedFolder(path);
        reloadSources(w.d, [this, completion] {
          w.reloadItems();
          if (completion) completion();
        });
      });
}

QMenu* windowDialogs::folderMenu(const std::string& folder, std::function<void()> completion) {
  QMenu* menu = newFolderMenu(w.window, folder);
  addFolderItems(*this, menu, folder, completion);
  return menu;
}

QMenu* windowDialogs::folderTreeMenu(const std::string& folder, std::function<void()> completion) {
  QMenu* menu = newFolderMenu(w.window, folder);
  addFolderItems(*this, menu, folder, completion);
  menu->addSeparator();
  appendSourcesMenuItems(menu, folder, std::move(completion));
  return menu;
}

}  // namespace tarvo::gui
