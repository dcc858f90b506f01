// State of a running feed refresh or reload of all filters, and the status
// bar that shows its progress. UI thread only.
#pragma once

#include <QPointer>
#include <optional>

#include "base/context.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tarvo::gui {

struct refreshState {
  // Present exactly while a refresh or a reload of all filters runs.
  std::optional<CancelFunc> refreshCancel;

  // Widgets, replaced by every build.
  QPointer<QPushButton> fetchButton;
  QPointer<QPushButton> refreshCancelButton;
  QPointer<QProgressBar> refreshBar;
  QPointer<QLabel> refreshCountLabel;
  QPointer<QLabel> refreshLabel;
  QPointer<QWidget> statusHoverIconBox;
  QPointer<QWidget> statusHoverIcon;
  QPointer<QLabel> statusHoverLabel;
  QPointer<QLabel> statusVersionLabel;
};

}  // namespace tarvo::gui
