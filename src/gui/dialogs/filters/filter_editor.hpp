// The filter editor: rule cards, subfilter cards and the dialog that saves
// a new or edited filter through desktop::saveGroup.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/filters/filter_edit.hpp"
#include "rules/rules.hpp"

class QCheckBox;
class QLineEdit;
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

// "Novi filter" / "Izmeni filter": the form of one filter over its rule
// cards and subfilter cards. "Sačuvaj" saves through desktop::saveGroup
// while the dialog is still open: a failed save (which reports why) keeps
// everything typed in place, only a stored filter closes it. Deletes itself
// when closed.
class filterEditorDialog : public QDialog {
  Q_OBJECT

 public:
  // The form of a copy of `group`, or of a new filter when null; not shown.
  filterEditorDialog(desktop& d, const rules::Group* group, QWidget* parent);
  ~filterEditorDialog() override;

  // What the form holds now.
  groupEditorInput input() const;
  // "Sačuvaj": closes only after a stored save.
  void accept() override;

 // The subfilter cards (the source file's own).
  struct subfilterCards;

 private:
  QWidget* buildForm(const groupEditorInput& start);

  desktop& d_;
  std::string oldKey_;  // the edited filter's key; empty for a new one
  QLineEdit* name_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLineEdit* description_ = nullptr;
  QCheckBox* requireAll_ = nullptr;
  QCheckBox* caseSensitive_ = nullptr;
  QCheckBox* distinguishScripts_ = nullptr;
  ruleEditor* rules_ = nullptr;
  std::shared_ptr<subfilterCards> subfilters_;  // shared with the cards' buttons
};

}  // namespace tarvo::gui
