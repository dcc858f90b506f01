// Preview images and site icons held in memory.
#pragma once

#include <QImage>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvo::gui {

// A named in-memory image: the name carries the format's extension
// ("feed-image.png"); the bytes are the encoded image.
struct imageResource {
  std::string name;
  std::string bytes;
};
using imageRef = std::shared_ptr<const imageResource>;

// One decoded site-icon file, shared by every source of its site. Made on
// a worker, never changed; the window turns it into a pixmap once.
struct siteIcon {
  std::string key;  // the icon key: the site's domain, or "source-<id>"
  QImage image;
};
using siteIconRef = std::shared_ptr<const siteIcon>;
using siteIconMap = std::map<int64_t, siteIconRef>;  // source ID -> icon

struct iconState {

  // The preview images' cache is previewImageState (preview_images.hpp).

  siteIconMap faviconCache;   // source ID -> shown icon; UI thread only
  std::mutex faviconDiskMu;  // guards faviconDiskCache
  std::map<std::string, siteIconRef> faviconDiskCache;  // icon key -> decoded icon file
};

}  // namespace tarvo::gui
