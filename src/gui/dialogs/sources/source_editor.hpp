// The source editor's dialog and what its Save reads; the editor's and the
// deletion's steps are windowDialogs' (the dialogs) over app/sources'
// (the file and the store).
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "config/sources.hpp"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

namespace tarvo::gui {

class windowDialogs;

// The types a source can have, as the editor's select offers them.
inline constexpr std::array<std::string_view, 5> sourceTypes = {"auto", "rss", "atom", "xml", "html"};
// The type the select shows for an entry: its own when one of the five, else "auto".
std::string_view editorSourceType(std::string_view type);

// What the editor's entries held when "Sačuvaj" closed it.
struct sourceEdit {
  config::Source opened;  // the entry as the dialog opened it
  QString url;            // untrimmed entry texts
  QString name;
  QString folder;
  std::string type;
  bool enabled = true;
};

// "Izmeni izvor": the form of one entry under its icon and name. "Sačuvaj"
// saves the entries' texts (windowDialogs::saveSourceEdit) while the dialog
// stays open, the form and "Sačuvaj" disabled until the outcome is known:
// only a stored edit closes it, a refused or failed one leaves every entry
// as typed. The dialog deletes itself when closed.
class sourceEditorDialog : public QDialog {
  Q_OBJECT

 public:
  // The form of `opened`; not shown. `completion` runs after a stored save.
  sourceEditorDialog(windowDialogs& dialogs, config::Source opened, std::function<void()> completion,
                     QWidget* parent);

  // What the entries hold now, for the entry as it opened.
  sourceEdit edit() const;
  // "Sačuvaj": closes only after a stored save.
  void accept() override;

 private:
  QWidget* buildForm();
  void setSaving(bool saving);

  windowDialogs& dialogs_;
  config::Source opened_;
  std::function<void()> completion_;
  QLineEdit* name_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QComboBox* type_ = nullptr;
  QCheckBox* active_ = nullptr;
  QWidget* form_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  bool saving_ = false;
};

}  // namespace tarvo::gui
