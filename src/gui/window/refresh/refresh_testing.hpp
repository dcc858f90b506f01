// Test support for the logic over a real window: the store desktop of
// gui/app/store_testing.hpp with a desktopWindow as its view, a main
// window for its dialogs and a status line.
#pragma once

#include <QLabel>
#include <memory>

#include "gui/app/store_testing.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui::testing {

class storeWindowDesktop : public storeDesktop {
 public:
  storeWindowDesktop() : storeDesktop(false), w(&attachWindow(*d)) {
    window = std::make_unique<mainWindow>();  // parent of the error dialogs
    w->window = window.get();
    statusLine = std::make_unique<QLabel>();
    w->status = statusLine.get();
  }
  ~storeWindowDesktop() {
    d->shutdown();
    d->joinThreads();
    d.reset();
    window.reset();
  }

  QString status() const { return statusLine->text(); }

  desktopWindow* w = nullptr;
  std::unique_ptr<mainWindow> window;
  std::unique_ptr<QLabel> statusLine;
};

}  // namespace tarvo::gui::testing
