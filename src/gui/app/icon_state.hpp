// Preview images and site icons held in memory.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvo::gui {

// A named in-memory image: the name carries the format's extension
// ("feed-image.png", "blank.png"); the bytes are the encoded image.
struct imageResource {
  std::string name;
  std::string bytes;
};
using imageRef = std::shared_ptr<const imageResource>;

// A fully transparent 1 x 1 PNG named "blank.png".
imageRef transparentResource();

struct iconState {
  imageRef blankImage;

  // The preview images' cache is previewImageState (preview_images.hpp).

  std::map<int64_t, imageRef> faviconCache;  // source ID -> shown icon; UI thread only
  std::mutex faviconDiskMu;                  // guards faviconDiskCache
  std::map<std::string, imageRef> faviconDiskCache;  // icon key -> decoded icon file
};

}  // namespace tarvo::gui
