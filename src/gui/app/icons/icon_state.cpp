#include "gui/app/icons/icon_state.hpp"

namespace tarvo::gui {

imageRef transparentResource() {
  // The bytes themselves: encoding a pixel at start-up would load the
  // toolkit's image writers on the UI thread.
  static constexpr char kBlankPNG[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
      "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0b\x49\x44\x41\x54\x78\xda\x63\x60\x00\x02\x00\x00\x05\x00\x01"
      "\xe9\xfa\xdc\xd8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  static const imageRef blank =
      std::make_shared<const imageResource>(imageResource{"blank.png", std::string(kBlankPNG, sizeof kBlankPNG - 1)});
  return blank;
}

}  // namespace tarvo::gui
