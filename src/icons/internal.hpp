// Pieces of the icon cache and icon discovery shared by their sources and tests.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "httpx/httpx.hpp"
#include "icons/icons.hpp"
#include "url/url.hpp"

namespace tarvo::icons {

inline constexpr std::size_t kPageLimit = 8 << 20;  // a feed or page read for icon links
inline constexpr std::size_t kIconLimit = 2 << 20;  // one icon, also as converted PNG
inline constexpr std::size_t kMaxCandidates = 16;
inline constexpr std::size_t kMaxPageLinks = 16;

// --- discovery and download

// A safe copy of `client`; with none, a safe client of 15 seconds with the
// default user agent.
httpx::Client safeClient(const httpx::Client* client);

struct Download {
  std::string body;
  std::string finalURL;  // after redirects; the given text when the client names none
};
// One GET of an http(s) URL, refused with "status ..." outside 200 to 299
// and with "response larger than N bytes" above `limit`. With no client, a
// safeClient of none.
Result<Download> downloadLimited(const Context& ctx, const httpx::Client* client, std::string_view urlText,
                                 std::size_t limit);
// The bytes of one icon (at most kIconLimit).
Result<std::string> download(const Context& ctx, const httpx::Client* client, std::string_view urlText);

// "png", "ico", "jpg", "gif", "webp" or "svg" from the content; "" for anything else.
std::string detectExtension(std::string_view data);
// The data to store and its extension: ICO becomes a PNG of its widest
// frame; {"", ""} when that fails or would exceed kIconLimit.
std::pair<std::string, std::string> normalizeIconData(std::string_view data);

bool looksLikeFeed(std::string_view data);
// The site page a feed names: its channel's link, else the first root
// "link" with an href and a rel of "" or "alternate"; "" when none or when
// the document does not read.
std::string siteURLFromFeed(std::string_view data, const url::URL& base);
// The icon links of an HTML page (at most kMaxPageLinks), resolved against
// its first "base" element when that is usable, else `base`.
// The parse stops when the context ends.
std::vector<std::string> iconLinksFromHTML(std::string_view data, const url::URL& base);
std::vector<std::string> iconLinksFromHTML(const Context& ctx, std::string_view data, const url::URL& base);
std::vector<std::string> pageIconLinks(const Context& ctx, const httpx::Client* client, const url::URL& page);
// `ref` (trimmed) resolved against `base` when the result is an http(s)
// URL with a host; "" otherwise.
std::string resolveURL(const url::URL& base, std::string_view ref);
// Where a source's own document says the site's icons are: the base of the
// fixed paths, and either the icon links of the document (a web page) or
// the site page to read them from (a feed naming a page other than itself).
struct SiteHint {
  url::URL base;
  std::vector<std::string> links;
  std::optional<url::URL> page;
};
// The hint of the source's document; with none (the download failed), or
// one above kPageLimit, the fixed paths on the source's own host.
SiteHint hintFromDocument(const url::URL& source, const Document* fetched);
// The URLs to try, at most kMaxCandidates: the hint's links (the page's,
// downloaded here, when it names one), then the fixed paths on its base.
std::vector<std::string> candidatesFromHint(const Context& ctx, const httpx::Client* client, const SiteHint& hint);
// The URLs to try for a source's icon, at most kMaxCandidates: the icon
// links of the site's page, then the fixed paths on its host. Downloads
// the source's document itself.
std::vector<std::string> iconCandidates(const Context& ctx, const httpx::Client* client, const url::URL& source);

// --- the cache

// "domain-v4-" and 12 hex digits of the SHA-256 of Domain (or of
// "source-<ID>" when the source has no host).
std::string iconKey(const config::Source& source);
bool cachedIcon(const Context& ctx, const std::string& dataDir, const config::Source& source);
bool validCachedIcon(const Context& ctx, const std::string& path);
void forgetIconValidation(const std::string& path);
// With a hint, the candidates come from it; without, from iconCandidates.
Status ensureDownload(const Context& ctx, const httpx::Client& client, const std::string& dataDir,
                      const config::Source& source, const SiteHint* hint = nullptr);
// Ensure, with the candidates taken from `hint` when given.
Status ensureWith(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                  const config::Source& source, const SiteHint* hint);

// --- remembered misses: "<stem>.miss" beside the icon files holds the
// time (seconds since 1970) a site last gave no usable icon, then one line
// per source URL it was asked for (the first 16 bytes of its SHA-256 in
// hexadecimal). Written like an icon file, so a crash leaves either the old
// record or the new one; a lost record only means the site is asked again.

struct MissRecord {
  std::int64_t checked = 0;
  std::set<std::string> urls;
};
std::string missName(const config::Source& source);
std::string urlDigest(std::string_view url);
// The site's record; none when there is none or it does not read.
std::optional<MissRecord> readMiss(const std::string& dataDir, const config::Source& source);
Status writeMiss(const std::string& dataDir, const config::Source& source, const MissRecord& record);
// Writes `data` as `name` in the icon folder through a temporary file and a rename.
Status writeIconFolderFile(const std::string& dataDir, const std::string& name, std::string_view data);
void removeOtherIconFiles(const std::string& dataDir, std::string_view keep, const config::Source& source);
void removeLegacySourceIconFiles(const std::string& dataDir, std::int64_t sourceID);
void removeOldIconVersions(const std::string& dataDir);

}  // namespace tarvo::icons
