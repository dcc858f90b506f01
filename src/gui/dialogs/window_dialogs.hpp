// The dialogs' side of the desktop: the menus and dialogs the logic and the
// window open, over the main window. UI thread only.
//
// Its members are defined by concern: the shared parts (the composition,
// the confirm and progress boxes, the pop-up menus) in dialogs/'s root,
// adding, folders, the sources manager, editing and deleting sources in
// sources/, the filter editor in filters/, the settings dialog in settings/,
// OPML and the RSS export in transfer/.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/app/sources/source_edit.hpp"
#include "gui/app/view.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/dialog_port.hpp"

namespace tarvo::gui {

struct appSettings;
struct importFailure;
struct managerState;
struct settingsForm;
struct settingsOptions;
struct sourceEdit;

class windowDialogs final : public desktopDialogs, public windowDialogPort {
 public:
  windowDialogs(desktop& record, desktopWindow& window) : d(record), w(window) {}
  ~windowDialogs() override;
  windowDialogs(const windowDialogs&) = delete;
  windowDialogs& operator=(const windowDialogs&) = delete;

  // --- desktopDialogs ---

  void showInfo(const QString& title, const QString& text) override;
  std::function<void()> showProgress(const QString& title, const QString& text) override;
  void showDiscoveredFeeds(std::vector<ingest::DiscoveredFeed> feeds, const std::string& folder,
                           std::function<void()> completion) override;

  // --- windowDialogPort ---

  // Opens the settings dialog for the installed settings, or raises the one
  // already open.
  void showSettings() override;
  void showNewGroup() override;
  // The active filter (its group for a subfilter key); nothing when none resolves.
  void showEditGroup() override;
  // Asks, then deletes the active filter (its subfilter when a subfilter key
  // is active).
  void confirmDeleteGroup() override;
  // "Novi izvor": one address, or a list in its multi-URL mode.
  void showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) override;
  QMenu* groupMenu() override;
  QMenu* sourcesMenu() override;
  QMenu* sourceMenu(const config::Source& source) override;
  QMenu* newsMenu(int64_t itemID) override;
  QMenu* folderTreeMenu(const std::string& folder, std::function<void()> completion) override;
  void showContextMenu(QMenu* menu, const QPoint& globalPos) override;

  // --- Adding sources, the filter editor ---

  void showAddSingleSource(std::function<void()> completion);
  // "Dodaj izvore": a list of addresses.
  void showAddSourcesToFolder(const std::string& folder, std::function<void()> completion);
  void showAddSources(std::function<void()> completion);
  // Opens the editor for a copy of `group`, or for a new filter when null.
  void showGroupDialog(const rules::Group* group);

  // --- Settings ---

  // Save of the dialog for `now`: the new settings from the form (fields of
  // untouched drop-downs kept), written and installed, then the apply steps
  // 25 ms later. A failed write shows "Greška pri čuvanju", restores the
  // configuration record and installs nothing. Returns whether it saved.
  bool saveSettingsForm(const settingsOptions& options, const settingsForm& opened, const settingsForm& now);
  // The apply steps of a Save from `before` to `after`: the first one (the
  // "Šema boja" dialog and 160 ms more when the colours changed) and the main
  // one. Each does nothing once shutdown began.
  void firstApplyStep(const appSettings& before, const appSettings& after);
  void mainApplyStep(const appSettings& before, const appSettings& after);

  // --- Menus ---

  QMenu* sourcesMenuWithCallback(std::function<void()> completion);
  QMenu* sourceMenuWithCallback(std::function<void()> completion, const config::Source& source);
  QMenu* sourcesMenuForFolder(const std::string& folder, std::function<void()> completion);
  // Appends the sources menu's eight items for `folder` (normalised here);
  // the dialogs they open call `completion` (none: nothing) after a change,
  // and "Ponovo učitaj izvore" calls it after its reload.
  void appendSourcesMenuItems(QMenu* menu, const std::string& folder, std::function<void()> completion);
  QMenu* newsMenuForItem(int64_t itemID);

  // --- Folders ---

  QMenu* folderMenu(const std::string& folder, std::function<void()> completion);
  void promptNewFolder(const std::string& parent, std::function<void()> completion);
  void promptRenameFolder(const std::string& folder, std::function<void()> completion);
  void promptMoveFolder(const std::string& folder, std::function<void()> completion);
  void confirmDeleteFolder(const std::string& folder, std::function<void()> completion);

  // --- The sources manager, the source editor and the source deletion ---

  void showSourcesManager();
  // The feed-errors hook of an open manager: a rebuild now, or after the drag.
  void managerFeedErrorsDone(const std::shared_ptr<managerState>& state);
  // The drag-end step: 1 ms after a drag that asked for a rebuild, the rebuild
  // runs unless the window closed, shutdown began, the manager is no longer
  // open, a new drag began or nothing is pending any more.
  void managerDragEnded(const std::shared_ptr<managerState>& state);
  // Opens the editor of doc.Sources[index]; the completion (may be empty)
  // runs after a saved change.
  void showSourceEditor(const config::Document& doc, std::size_t index, std::function<void()> completion);
  // The editor's Save: checks, counts the stored items when the feed key
  // changed (and asks when there are any), then applies and shows the
  // outcome. `settled` runs once on the UI thread with whether the edit was
  // stored (its store step included): false after a refusal, a failure or a
  // "No", so that the editor can stay open with what was typed. Dropped
  // with the other hand-offs once shutdown began.
  void saveSourceEdit(const sourceEdit& edit, std::function<void()> completion, std::function<void(bool)> settled = {});
  // The source deletion: asks, then removes every entry with the source's ID
  // and deletes the feed's stored items. `deleted` runs after a successful
  // store step (before the status line), `failed` after a failed one, once the
  // entry was written back.
  void confirmDeleteSource(const config::Source& source, std::function<void()> deleted, std::function<void()> failed);
  // The deletion after "Yes".
  void deleteSourceConfirmed(const config::Source& source, std::function<void()> deleted,
                             std::function<void()> failed);
  // The start of a change of "sources.yaml" on the UI thread: the guard asked,
  // sourceMu taken and the file read under it. Nothing when the guard refused
  // or the read failed; a read error is shown after the lock is released.
  std::optional<lockedSources> lockSourcesForChange();

  // --- OPML and RSS ---

  void exportOPML();
  void showImportOPMLToFolder(const std::string& folder, std::function<void()> completion);
  void showImportOPML(std::function<void()> completion);
  // `repeated`: feeds the file listed again, counted as skipped.
  void importOPMLSources(std::vector<config::Source> sources, std::vector<std::string> folders,
                         const std::string& folder, std::function<void()> completion, int64_t repeated = 0);
  void showOPMLResult(const QString& title, const QString& message, const std::vector<importFailure>& failures);
  void exportRSS();
  void showRSSExportDialog(std::vector<database::FeedItem> items, std::string bytes, bool limited);

  desktop& d;
  desktopWindow& w;
};

// The dialogs over `w` (the record's window) as the record's dialogs and the
// window's; returns them.
windowDialogs& attachDialogs(desktop& d, desktopWindow& w);

// The desktop's rooms as composed.
struct desktopRooms {
  desktopWindow& window;
  windowDialogs& dialogs;
};
// The composition of the desktop's rooms: a desktopWindow as the record's
// view and the dialogs over it.
desktopRooms attachRooms(desktop& d);

}  // namespace tarvo::gui
