// The filter editor: rule cards, subfilter cards and the dialog that saves
// a new or edited filter through desktop::saveGroup.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "gui/app/filter_edit.hpp"
#include "rules/rules.hpp"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tarvo::gui {

class desktop;

// A vertical box of rule cards; its inputs always match the cards on
// screen, in screen order.
class ruleEditor : public QWidget {
  Q_OBJECT

 public:
  // One card per rule; none gives one empty card.
  ruleEditor(const std::vector<ruleCardInput>& rules, QWidget* parent = nullptr);

  void add(const ruleCardInput& card);
  // "Dodaj pravilo": adds an empty card.
  QPushButton* addButton(QWidget* parent);
  // The cards as typed, in order.
  std::vector<ruleCardInput> cards() const;
  int count() const { return static_cast<int>(inputs_.size()); }

 private:
  struct ruleInput {
    QCheckBox* title;
    QCheckBox* description;
    QCheckBox* content;
    QPlainTextEdit* include;
    QPlainTextEdit* exclude;
    QWidget* root;
  };
  void remove(QWidget* root);

  QVBoxLayout* box_;
  std::vector<ruleInput> inputs_;
};

// Opens the editor for a copy of `group`, or for a new filter when null.
void showGroupDialog(desktop& d, const rules::Group* group);
void showNewGroup(desktop& d);
// The active filter (its group for a subfilter key); nothing when none resolves.
void showEditGroup(desktop& d);

}  // namespace tarvo::gui
