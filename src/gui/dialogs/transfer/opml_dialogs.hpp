// The progress dialog of an OPML import: a message, a bar, a "done/total"
// counter and the address just probed. It has no buttons and ignores
// Escape and close requests; only the import hides it.
#pragma once

#include <QDialog>
#include <cstdint>

class QCloseEvent;
class QLabel;
class QProgressBar;

namespace tarvo::gui {

class opmlProgressDialog : public QDialog {
 public:
  explicit opmlProgressDialog(QWidget* parent);

  // A total of 0 or less counts as 1.
  void step(int64_t done, int64_t total, const QString& message, const QString& detail);
  // Hides and deletes the dialog.
  void finish();

  void reject() override {}  // Escape

  // For tests: what the labels hold.
  QProgressBar* bar() const { return bar_; }
  QLabel* messageLabel() const { return message_; }
  QLabel* counterLabel() const { return counter_; }
  QString detailText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* message_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel* detail_ = nullptr;
  bool finishing_ = false;
};

}  // namespace tarvo::gui
