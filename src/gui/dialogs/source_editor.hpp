// The source editor's steps after its dialog closed, and the source
// deletion. Each writes "sources.yaml" under sourceMu, raising the pending
// source change inside that lock before the save, then runs the store step
// on a worker and writes the previous entry back when the step fails.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "gui/app/desktop.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tarvo::gui {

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
// closes it and then saves the entries' texts (saveSourceEdit); the dialog
// deletes itself when closed.
class sourceEditorDialog : public QDialog {
  Q_OBJECT

 public:
  // The form of `opened`; not shown. `completion` runs after a stored save.
  sourceEditorDialog(desktop& d, config::Source opened, std::function<void()> completion, QWidget* parent);

  // What the entries hold now, for the entry as it opened.
  sourceEdit edit() const;

 private:
  QWidget* buildForm();

  desktop& d_;
  config::Source opened_;
  std::function<void()> completion_;
  QLineEdit* name_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QComboBox* type_ = nullptr;
  QCheckBox* active_ = nullptr;
};

// Save: checks, counts the stored items when the feed key changed (and asks
// when there are any), then applies. UI thread.
void saveSourceEdit(desktop& d, sourceEdit edit, std::function<void()> completion);

// The source deletion: asks, then removes every entry with the source's ID
// and deletes the feed's stored items. `deleted` runs after a successful
// store step (before the status line), `failed` after a failed one, once the
// entry was written back. UI thread.
void confirmDeleteSource(desktop& d, const config::Source& source, std::function<void()> deleted,
                         std::function<void()> failed);
// The deletion after "Yes".
void deleteSourceConfirmed(desktop& d, const config::Source& source, std::function<void()> deleted,
                           std::function<void()> failed);

// The start of a change of "sources.yaml" on the UI thread: the guard asked,
// sourceMu taken and the file read under it. Nothing when the guard refused
// or the read failed; a read error is shown after the lock is released.
struct lockedSources {
  std::optional<sourceDocumentLock> lock;
  config::Document doc;
};
std::optional<lockedSources> lockSourcesForChange(desktop& d);

// The store steps through desktop::sourceStore, else the database.
Result<int64_t> storeCountFeedItems(desktop& d, const Context& ctx, int64_t feedID);
Status storeDeleteFeed(desktop& d, const Context& ctx, int64_t feedID);
Status storeRenameFeed(desktop& d, const Context& ctx, int64_t feedID, std::string_view name);

}  // namespace tarvo::gui
