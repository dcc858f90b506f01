// The one place the dialogs choose a file: a QFileDialog drawn by Qt's own
// widgets (a platform dialog would speak the system's language, not the
// interface language), over the window, opened with open() (never a static
// helper, which would run a nested event loop). Its questions ("... already
// exists", "File not found") are message boxes opened the same way.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QFileDialog;
class QWidget;

namespace tarvo::gui {

struct fileChoice {
  bool save = false;
  QString proposedName;     // save: the file name offered
  QStringList nameFilters;  // empty: no extension filter
};

// Opens the chooser; `chosen` runs on the UI thread with the selected path
// once the user accepted (for a save over an existing file, after confirming
// the replacement). Cancelling runs nothing. The dialog deletes itself when
// it closes.
// `take`, when set, runs with the chosen path while the chooser is still
// open (after any replacement was confirmed); only true closes it, so a
// write that failed (and said why) leaves the chooser where the user was.
QFileDialog* openFileChooser(QWidget* parent, const fileChoice& choice, std::function<void(const QString& path)> chosen,
                             std::function<bool(const QString& path)> take = {});

}  // namespace tarvo::gui
