// The settings dialog: a form over the installed settings, its Save (write
// "config.yaml", install) and the timed steps that bring the running window
// up to date afterwards.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gui/app/settings/settings.hpp"
#include "gui/app/settings/settings_labels.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QScrollArea;

namespace tarvo::gui {

class windowDialogs;

// The colour-theme registry's labels ("Season" last), the label of a key and
// the key of a label.
std::vector<QString> colorThemeLabels();
QString colorThemeLabelForKey(std::string_view key);
std::string colorThemeKeyForLabel(const QString& label);

// A rounded swatch of one colour with a stroke in the theme's "separator".
class colorSwatch : public QWidget {
  Q_OBJECT

 public:
  explicit colorSwatch(QWidget* parent = nullptr);
  void setColor(const QColor& c);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// "Podešavanja": the form of the settings installed when it opened. Save
// refuses a user agent that no request could send (the dialog stays open);
// otherwise it closes the dialog and saves. Deletes itself when closed.
class settingsDialog : public QDialog {
  Q_OBJECT

 public:
  settingsDialog(windowDialogs& dialogs, QWidget* parent);

  windowDialogs& owner() const { return dialogs_; }
  // What the widgets show now.
  settingsForm form() const;

  void accept() override;

  // The widgets, for tests.
  QCheckBox* retentionCheck = nullptr;
  QComboBox* retentionDays = nullptr;
  QButtonGroup* retentionBasis = nullptr;
  QCheckBox* maxItemsCheck = nullptr;
  QComboBox* maxItems = nullptr;
  QComboBox* timeout = nullptr;
  QComboBox* parallelFeeds = nullptr;
  QLineEdit* userAgent = nullptr;
  QComboBox* theme = nullptr;
  QComboBox* language = nullptr;
  QComboBox* colorTheme = nullptr;
  QComboBox* fontSize = nullptr;
  QComboBox* feedDensity = nullptr;
  QComboBox* scrollSpeed = nullptr;
  QCheckBox* loadImages = nullptr;
  QCheckBox* hideRead = nullptr;
  QCheckBox* disableScripts = nullptr;
  colorSwatch* swatch = nullptr;

 private:
  QWidget* buildForm();
  QSize openingSize(QScrollArea* scroll, QWidget* content);
  void updateEnabled();
  void updateSwatch();

  windowDialogs& dialogs_;
  settingsOptions options_;  // the numeric drop-downs' options at opening
  settingsForm opened_;      // what the widgets showed at opening
};

// The "Šema boja" dialog over `parent`, not shown: no buttons, an
// indeterminate bar above "Primenjujem šemu boja...", 380 x 170.
QDialog* themeLoadingDialog(QWidget* parent);

// Why no request could carry this user agent (a control character other
// than tab); nothing when it is fine.
std::optional<Error> userAgentProblem(const QString& agent);

}  // namespace tarvo::gui
