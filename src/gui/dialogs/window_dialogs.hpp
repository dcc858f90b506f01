// The dialogs' side of the desktop: the menus and dialogs the logic and the
// window open, over the main window. UI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/app/desktop.hpp"
#include "gui/app/view.hpp"
#include "gui/window/desktop_window.hpp"

namespace tarvo::gui {

struct importFailure;

class windowDialogs final : public desktopDialogs {
 public:
  windowDialogs(desktop& record, desktopWindow& window) : d(record), w(window) {}
  windowDialogs(const windowDialogs&) = delete;
  windowDialogs& operator=(const windowDialogs&) = delete;

  void showInfo(const QString& title, const QString& text) override;
  std::function<void()> showProgress(const QString& title, const QString& text) override;
  void showDiscoveredFeeds(std::vector<ingest::DiscoveredFeed> feeds, const std::string& folder,
                           std::function<void()> completion) override;
  void showSettings() override;
  void showNewGroup() override;
  void showEditGroup() override;
  void confirmDeleteGroup() override;
  void showAddSingleSourceToFolder(const std::string& folder, std::function<void()> completion) override;
  QMenu* groupMenu() override;
  QMenu* sourcesMenu() override;
  QMenu* sourceMenu(const config::Source& source) override;
  QMenu* newsMenu(int64_t itemID) override;
  QMenu* folderTreeMenu(const std::string& folder, std::function<void()> completion) override;
  void showContextMenu(QMenu* menu, const QPoint& globalPos) override;

  // The dialogs' own steps.
  void showAddSourcesToFolder(const std::string& folder, std::function<void()> completion);
  void showSourcesManager();
  // Opens the editor of doc.Sources[index]; the completion (may be empty)
  // runs after a saved change.
  void showSourceEditor(const config::Document& doc, std::size_t index, std::function<void()> completion);
  QMenu* sourcesMenuWithCallback(std::function<void()> completion);
  QMenu* sourceMenuWithCallback(std::function<void()> completion, const config::Source& source);
  QMenu* folderMenu(const std::string& folder, std::function<void()> completion);
  void promptNewFolder(const std::string& parent, std::function<void()> completion);
  void promptRenameFolder(const std::string& folder, std::function<void()> completion);
  void promptMoveFolder(const std::string& folder, std::function<void()> completion);
  void confirmDeleteFolder(const std::string& folder, std::function<void()> completion);
  void exportOPML();
  void showImportOPMLToFolder(const std::string& folder, std::function<void()> completion);
  void showImportOPML(std::function<void()> completion);
  QMenu* sourcesMenuForFolder(const std::string& folder, std::function<void()> completion);
  QMenu* newsMenuForItem(int64_t itemID);
  void exportRSS();
  // `repeated`: feeds the file listed again, counted as skipped.
  void importOPMLSources(std::vector<config::Source> sources, std::vector<std::string> folders,
                         const std::string& folder, std::function<void()> completion, int64_t repeated = 0);
  void showOPMLResult(const QString& title, const QString& message, const std::vector<importFailure>& failures);
  void showRSSExportDialog(std::vector<database::FeedItem> items, std::string bytes, bool limited);

  desktop& d;
  desktopWindow& w;
};

// The record's dialogs. They must be windowDialogs (attachDialogs, attachRooms).
inline windowDialogs& dialogsOf(desktop& d) { return static_cast<windowDialogs&>(*d.dialogs); }

// The dialogs over the record's window (a desktopWindow) as its dialogs.
void attachDialogs(desktop& d);
// The composition of the desktop's rooms: a desktopWindow as the record's
// view and the dialogs over it. Returns the window.
desktopWindow& attachRooms(desktop& d);

}  // namespace tarvo::gui
