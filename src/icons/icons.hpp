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

#include <optional>
#include <string>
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

// Ensure for each source in order (enabled or not), one after another, all
// within 30 seconds; stops when that time or the context ends. Returns one
// "<source name>: <error>" per failed source, in source order.
std::vector<Error> EnsureAll(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                             const std::vector<config::Source>& sources);

}  // namespace tarvo::icons
