// The rows of the news list: one card per row object, bound to whichever
// item scrolls into view; the five-column header above them.
#pragma once

#include <QWidget>
#include <cstdint>

namespace tarvo::gui {

class desktop;

class newsCard final : public QWidget {
  Q_OBJECT

 public:
  explicit newsCard(QWidget* parent = nullptr);

  int64_t itemID = 0;  // 0: not bound yet
  int64_t feedID = 0;
  int64_t iconFeedID = 0;
  uint64_t iconVersion = 0;
  bool selected = false;
};

// Refreshes every row of the news list (after a reload), scrolled to the top when asked.
void refreshNewsRows(desktop& d, bool toTop);

}  // namespace tarvo::gui
