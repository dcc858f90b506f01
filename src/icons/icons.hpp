// The site-icon cache: one small image file per site of a feed source, in
// the folder "source-icons" of the data folder, so the source list can show
// icons without touching the network. `Ensure` and `EnsureAll` download a
// missing icon (the site's page's icon links, then five conventional paths
// on its host), always through a safe client; the rest only reads and
// tidies the folder.
//
// All sources of one site share one file, named "domain-v4-" and 12
// hexadecimal digits of the SHA-256 of the site's host, plus the extension
// of its content ("png", "svg", "gif", "jpg" or "webp"; ICO icons are
// stored as PNG). Every operation may run on several threads at once; at
// most one download per site and data folder runs at a time in the
// process, and callers arriving meanwhile share its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "httpx/httpx.hpp"

namespace tarvo::icons {

// "no usable icon found".
const Error& ErrNoIcon();

// The icon folder of a data folder.
std::string Dir(const std::string& dataDir);

// The site key of a source: the lower-case host of its URL's feed key
// without one leading "www.", or "" when it has none.
std::string Domain(const config::Source& source);

// The path of the source's icon file, the most recently modified one when
// several extensions stand; nothing when there is none, the folder cannot
// be read or the context has ended.
std::optional<std::string> Lookup(const Context& ctx, const std::string& dataDir, const config::Source& source);

// Removes the icon files of sites none of `sources` belongs to, and those of
// earlier naming schemes ("domain-v" and another version). Other files
// stay. Stops early when the context ends; failures are ignored.
void PruneCache(const Context& ctx, const std::string& dataDir, const std::vector<config::Source>& sources);

// Makes sure a valid icon file exists for the source's site, downloading
// one through a safe copy of `client` (nullptr: a safe client of 15 seconds)
// when there is none. A cached file that is empty, above 2 MiB, of no known
// format or not decodable is removed first. Fails with ErrNoIcon when no
// candidate gave a valid icon, with the context's error when the context
// ended, with the URL parser's error for a source URL that does not parse,
// and with the file errors of storing the icon.
Status Ensure(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
              const config::Source& source);

// --- The icon pass: Ensure for many sources, several sites at once, each
// site asked at most once per pass. Disabled sources are skipped: they get
// no request and keep whatever icon the cache holds. A site that gave no
// usable icon is remembered beside its icon file and not asked again until
// `RetryAfter` has passed, or until it is asked for a source URL it was not
// asked for before.

struct PassOptions {
  int Workers = 1;  // sites looked after at once; below 1 counts as 1
  bool RetryMisses = false;  // ask again sites whose miss is remembered
  std::chrono::seconds RetryAfter = std::chrono::hours(24 * 7);
  // The clock misses are stamped and judged with; none: the system's.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// What the fetch run downloaded for a source: the body as it came and the
// URL that produced it.
struct Document {
  std::string_view Body;
  std::string_view FinalURL;
};

// A pass that runs beside a fetch run: the run offers each source's
// document as soon as it is in, and the pass looks for that site's icon
// meanwhile, from the document rather than a second download of the feed.
// Finish then looks after the sources never offered and waits, at most 30
// seconds. Offer may be called from any thread.
class Pass {
 public:
  // `client` (nullptr: a safe client of 15 seconds) is made safe for every
  // site; it must outlive the pass.
  Pass(const Context& ctx, const httpx::Client* client, std::string dataDir, PassOptions options = {});
  ~Pass();  // cancels what is left and waits for the workers
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // The source's feed is in (`fetched` null: its download failed, so only
  // the fixed paths on its host are tried). Needs no copy of the body
  // beyond the call.
  void Offer(const config::Source& source, const Document* fetched);
  // Looks after each enabled source of `sources` that was not offered
  // (downloading its document itself), waits until every site is done,
  // for at most 30 seconds from now or until the context ends, and
  // returns one "<source name>: <error>" per source of `sources` whose
  // site failed in this pass, in source order. Sources whose icon is
  // cached or whose miss is remembered have none. Call once.
  std::vector<Error> Finish(const std::vector<config::Source>& sources);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A pass over `sources` with nothing offered: Pass(...).Finish(sources).
std::vector<Error> EnsureAll(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                             const std::vector<config::Source>& sources, PassOptions options = {});

}  // namespace tarvo::icons
