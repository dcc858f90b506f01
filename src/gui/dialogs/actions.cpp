// The composition of the rooms: the window as the record's view, the
// dialogs over it as the record's dialogs and as the window's.
#include <memory>

#include "gui/dialogs/window_dialogs.hpp"

namespace tarvo::gui {

windowDialogs::~windowDialogs() {
  if (w.dialogs == this) w.dialogs = nullptr;
}

windowDialogs& attachDialogs(desktop& d, desktopWindow& w) {
  auto dialogs = std::make_unique<windowDialogs>(d, w);
  windowDialogs& out = *dialogs;
  d.attach(std::unique_ptr<desktopDialogs>(std::move(dialogs)));
  w.dialogs = &out;
  return out;
}

desktopRooms attachRooms(desktop& d) {
  desktopWindow& w = attachWindow(d);
  return {w, attachDialogs(d, w)};
}

}  // namespace tarvo::gui
