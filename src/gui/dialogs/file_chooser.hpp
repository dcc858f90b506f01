// The one place the dialogs choose a file: a QFileDialog instance over the
// window, opened with open() (never a static helper, which would run a
// nested event loop). Tests answer the dialog it opens.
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
// once the user accepted. Cancelling runs nothing. The dialog deletes
// itself when it closes.
QFileDialog* openFileChooser(QWidget* parent, const fileChoice& choice, std::function<void(const QString& path)> chosen);

// Tests: choosers opened from now on use Qt's own widgets, never the
// platform's dialog, so a test can fill them in.
void useWidgetFileChoosers(bool on);

}  // namespace tarvo::gui
