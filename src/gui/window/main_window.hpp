// The main window: one content widget that build() replaces, and a close
// intercept that decides whether a close request goes through.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class QCloseEvent;
class QPaintEvent;

namespace tarvo::gui {

class mainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit mainWindow(QWidget* parent = nullptr);

  // Replaces the content; the old content is deleted.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Called instead of closing on every close request. An intercept that
  // removes itself (sets none) lets that request close the window; while
  // one is set, the request, and Qt's quit with it, is refused.
  void setCloseIntercept(std::function<void()> intercept);
  bool hasCloseIntercept() const { return static_cast<bool>(intercept_); }

  // Closes the window whatever the intercept says.
  void forceClose();

  // Sizes the window and centres it on its screen.
  void centreOnScreen(QSize size);

 signals:
  // The window accepted a close.
  void closed();
  // The window's first paint has begun; a queued receiver runs once that
  // frame is on the screen.
  void firstPainted();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_ = nullptr;
  std::function<void()> intercept_;
  bool force_ = false;
  bool painted_ = false;
};

// The loading screen shown until start-up has built the window: the icon
// (at least 72 x 72, proportions kept), the bold name "tarvo", the loading
// text and an endless progress bar, padded and centred. A null icon leaves
// the icon's place empty.
QWidget* loadingContent(const QPixmap& icon);

}  // namespace tarvo::gui
