// The site icons' loads: the cached files read at start-up, missing icons
// downloaded and read, and one source's icon forgotten. Workers decode; the
// UI thread merges, while the icon version has not moved, raises
// faviconVersion and tells the view (siteIconsChanged).
#pragma once

#include <cstdint>
#include <vector>

#include "config/sources.hpp"

namespace tarvo::httpx {
class Client;
}

namespace tarvo::gui {

class desktop;

// The cached icons of sourceTree.sources, read on a worker after the icon
// folder is tidied there (files of no configured site removed). UI thread.
void prewarmSiteIcons(desktop& d);
// Missing icons of `sources` downloaded on a worker (as many sites at once
// as a refresh fetches feeds), then read and shown. UI thread.
void downloadSiteIcons(desktop& d, const httpx::Client& client, std::vector<config::Source> sources);
// The cached icons of `sources` read again on a worker and shown (after a
// pass that may have replaced them). UI thread.
void loadSiteIcons(desktop& d, std::vector<config::Source> sources);
// Forgets one source's icon; loads that started before are not merged. UI thread.
void forgetSiteIcon(desktop& d, int64_t sourceID);

}  // namespace tarvo::gui
