// The settings dialog without widgets: the option tables and their label
// functions, the settings a Save produces from what the dialog shows, and
// which apply steps a change needs.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/context.hpp"
#include "gui/app/settings/settings.hpp"

namespace tarvo::gui {

class desktop;

// The labels of a drop-down and the value of each, the current value's
// label appended when the table lacks it.
template <class T>
struct labelOptions {
  std::vector<QString> labels;
  std::map<QString, T> values;
};

std::vector<QString> retentionLabels();
QString retentionLabel(int64_t days);
labelOptions<int64_t> retentionLabelsFor(int64_t days);

std::vector<QString> maxItemsLabels();
QString maxItemsLabel(int64_t items);
labelOptions<int64_t> maxItemsLabelsFor(int64_t items);

std::vector<QString> timeoutLabels();
QString timeoutLabel(int64_t seconds);
labelOptions<int64_t> timeoutLabelsFor(int64_t seconds);

QString parallelFeedsLabel(int64_t feeds);
labelOptions<int64_t> parallelFeedsLabelsFor(int64_t feeds);

std::vector<QString> fontLabels();
QString fontLabel(float scale);
labelOptions<float> fontLabelsFor(float scale);

std::vector<QString> scrollSpeedLabels();
QString scrollSpeedLabel(float speed);
labelOptions<float> scrollSpeedLabelsFor(float speed);

QString retentionBasisLabel(std::string_view basis);
std::string retentionBasisKey(const QString& label);

std::vector<QString> feedDensityLabels();
QString feedDensityLabelForKey(std::string_view key);
std::string feedDensityKeyForLabel(const QString& label);

std::vector<QString> languageLabels();
QString languageLabelForKey(std::string_view key);
std::string languageKeyForLabel(const QString& label);

std::vector<QString> themeLabels();  // "Svetla", "Tamna"
QString themeLabel(bool dark);

// What the dialog's widgets show. The colour scheme is held as its key (the
// dialog converts its label through the theme registry).
struct settingsForm {
  bool retentionDaysEnabled = false;
  QString retentionDays;
  QString retentionBasis;  // the selected radio label; empty: none
  bool maxItemsEnabled = false;
  QString maxItems;
  QString timeout;
  QString parallelFeeds;
  QString userAgent;
  QString theme;
  QString language;
  std::string colorTheme;
  QString fontSize;
  QString feedDensity;
  QString scrollSpeed;
  bool loadImages = false;
  bool hideRead = false;
  bool disableScripts = false;
};

// The six numeric drop-downs' options at opening.
struct settingsOptions {
  labelOptions<int64_t> retentionDays, maxItems, timeout, parallelFeeds;
  labelOptions<float> fontSize, scrollSpeed;
};
settingsOptions settingsOptionsFor(const appSettings& s);
// The form as the dialog opens for `s`.
settingsForm settingsFormFor(const appSettings& s);

// The new settings of Save, normalised: a numeric drop-down whose label is
// the one it showed at opening keeps the installed value; the rest comes
// from the form. stickySearch is carried over.
appSettings settingsFromForm(const appSettings& installed, const settingsOptions& options,
                             const settingsForm& opened, const settingsForm& now);

// What the apply steps compare.
struct settingsChange {
  bool theme = false;     // dark, font scale or colour scheme
  bool colours = false;   // dark or colour scheme
  bool language = false;
  bool density = false;
  bool fontScale = false;
  bool preview = false;   // images or scripts
  bool hideRead = false;
  bool userAgent = false;
  bool retention = false;  // days, basis, the two switches, the cap
};
settingsChange compareSettings(const appSettings& before, const appSettings& after);

// The main apply step's actions, in order.
enum class applyAction {
  ApplyTheme,
  SetLanguage,
  Rebuild,          // keeps the search text, reloads and refreshes the preview
  RebindNewsList,  // only without a rebuild
  RefreshPreview,   // only without a rebuild
  ToggleUnreadOnly, // only without a rebuild; then a reload in place
  NewImageClient,
  Prune,
};
std::vector<applyAction> mainApplyActions(const settingsChange& c);

// The delays of the apply sequence: 25 ms after Save; 160 ms more behind the
// "Šema boja" dialog when the colours changed.
inline constexpr int kApplyDelayMs = 25;
inline constexpr int kThemeLoadingDelayMs = 160;

// Save's write: on a failed write the configuration record gets `before`
// again and the error comes back; nothing is installed.
Status saveSettingsOrRestore(desktop& d, const appSettings& before, const appSettings& after);

// The end of the dialog's prune, on the UI thread. A result whose context
// ended (shutdown) is dropped; an error is shown; a count above 0 reloads.
struct pruneReport {
  enum class Kind { Nothing, Error, Reload } kind = Kind::Nothing;
  std::optional<Error> err;
  int64_t removed = 0;
};
pruneReport reportPrune(const pruneResult& r, const Context& ctx);
// "%s · uklonjeno %d starih vesti".
QString prunedStatusText(const QString& current, int64_t removed);

}  // namespace tarvo::gui
