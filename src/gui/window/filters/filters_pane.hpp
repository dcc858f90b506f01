// The window's filters pane: the sidebar's filter section (its header
// buttons, the filter list and its rows, edit and delete) and the subfilter
// selector of the sort bar. It owns those widgets and the section's fold
// and split; the navigation model it draws is the record's. UI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <map>
#include <string>

class QComboBox;
class QPushButton;
class QSplitter;
class QWidget;

namespace tarvo::gui {

class desktop;
class desktopWindow;
class filterRow;
class recycledList;

// The sidebar's filter section, replaced by every build.
struct navigationWidgets {
  QPointer<QWidget> groupSection;
  QPointer<QPushButton> groupToggle;
  QPointer<QPushButton> groupNewButton;
  QPointer<QPushButton> groupCollapseButton;
  QPointer<QPushButton> groupExpandButton;
  QPointer<QPushButton> editButton;
  QPointer<QPushButton> deleteButton;
  QPointer<QWidget> subfilterBar;
  QPointer<QComboBox> subfilterSelect;

  // The filter list, the split of filters over sources and the filter rows
  // bound now (key -> row).
  QPointer<recycledList> groupList;
  QPointer<QSplitter> groupSplit;
  std::map<std::string, QPointer<filterRow>> filterRowWidgets;
};

// The filter section's own layout state; it outlives every build.
struct filtersWindowState {
  bool groupsCollapsed = false;
  bool subfilterChanging = false;  // the selector is being refilled; its change signal is no choice
  double groupSplitOffset = 0.58;
};

class filtersPane {
 public:
  filtersPane(desktopWindow& frame, desktop& record) : w(frame), d(record) {}
  filtersPane(const filtersPane&) = delete;
  filtersPane& operator=(const filtersPane&) = delete;

  // The notices it takes: the counts changed; the filter list, the active
  // filter or its subfilter changed.
  void countsChanged();
  void navigationChanged();

  void rebuildGroupRows();
  // Forgets the bound filter rows whose keys left the filter list.
  void pruneFilterRows();
  void updateGroupButtons();
  void refreshSubfilterSelector();
  void onSubfilterSelected(const QString& label);
  // Folds or unfolds the filter section.
  void toggleGroups();
  void applyGroupsCollapsed();

  navigationWidgets ui;
  filtersWindowState state;

 private:
  desktopWindow& w;
  desktop& d;
};

}  // namespace tarvo::gui
