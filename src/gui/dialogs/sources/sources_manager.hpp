// The sources manager: one window showing every folder and source of
// "sources.yaml" as an indented list, where a source or folder is dragged
// onto another folder, and whose toolbar adds, imports, edits and deletes.
//
// The rows come from the window's private copy of the document; a rebuild
// is a reset of the flat row model that keeps the list's vertical offset.
// A drag is the press, moves and release on the list's viewport (no drag
// object, no nested event loop); the drop target is found in screen
// coordinates by folderAtPosition.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/sources.hpp"
#include "gui/app/sources/folders.hpp"

class QLabel;
class QListView;
class QPushButton;

namespace tarvo::gui {

class desktop;
class sourcesManager;
class windowDialogs;

enum class managerRowKind { Root, Folder, Source };

// One row of the list. Its drop target is `folder`.
struct managerRow {
  managerRowKind kind = managerRowKind::Root;
  int depth = 0;
  std::string folder;  // the root's "", a folder's path, a source's normalised folder
  int64_t sourceID = 0;
  QString label;       // a folder's last segment and "/", a source's name
  bool selected = false;
  managerRowStyle style;  // source rows
};

// The rows of a document, top to bottom: the root row, then the source
// tree depth first (folders before sources, each by lower-cased label).
// A source node whose ID no source of the document has gives no row.
std::vector<managerRow> buildManagerRows(const config::Document& doc, const std::map<int64_t, std::string>& feedErrors,
                                         int64_t selectedID);

class managerRowModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Replaces every row (one model reset).
  void setRows(std::vector<managerRow> rows);
  const std::vector<managerRow>& rows() const { return rows_; }

 private:
  std::vector<managerRow> rows_;
};

// Draws a row: indent, icon, marks and label in its style; the selected
// source on the selection colour.
class managerRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  managerRowDelegate(windowDialogs& dialogs, const managerRowModel* model, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The height of every row.
  static int rowHeight(const QFontMetrics& fm);

 private:
  windowDialogs& dialogs_;
  const managerRowModel* model_;
};

// State of one open manager; it outlives the window while a callback holds
// it, and `closed` tells such a callback that the window is gone.
struct managerState {
  config::Document doc;  // the private document
  int64_t selectedID = 0;
  bool dragging = false;
  bool rebuildPending = false;
  bool closed = false;
  QPointer<sourcesManager> window;
};

class sourcesManager : public QDialog {
  Q_OBJECT
 public:
  sourcesManager(windowDialogs& dialogs, std::shared_ptr<managerState> state, QWidget* parent);

  // Rebuilds the rows from the private document, keeping the vertical offset.
  void rebuild();
  // The reload step: the private document and the desktop's lists from
  // "sources.yaml"; false (after the error dialog) when it cannot be read.
  bool reload();
  // The private document from the desktop's lists.
  void takeDesktopLists();
  // reloadSources, the desktop's lists, a rebuild.
  void reloadFromDesktop();

  // The drop targets of every row in row order, in screen coordinates.
  std::vector<folderTarget> targets() const;
  // The visible area of the list in screen coordinates.
  std::optional<screenRect> scrollArea() const;

  QListView* list() const { return list_; }
  const managerRowModel* model() const { return model_; }
  const std::shared_ptr<managerState>& state() const { return state_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A language change re-applies the texts; a new palette or style (a
  // theme change) re-renders the icons and colours set at construction.
  void changeEvent(QEvent* event) override;

 private:
  void applyTexts();
  void applyLook();
  void onDragEnd();
  void dropSource(int64_t sourceID, QPoint global);
  void dropFolder(const std::string& folder, QPoint global);
  void onTap(const managerRow& row);
  void onSecondary(const managerRow& row, QPoint global);
  void editSelected();
  void deleteSelected();
  const config::Source* selectedSource() const;

  windowDialogs& dialogs_;
  desktop& d_;
  std::shared_ptr<managerState> state_;
  QListView* list_ = nullptr;
  managerRowModel* model_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* newFolder_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* close_ = nullptr;

  // The press on the viewport: the row it hit (-1: none) and where.
  int pressRow_ = -1;
  QPoint pressAt_;
  QPoint lastGlobal_;
};

}  // namespace tarvo::gui
