// The RSS 2.0 document of an export: stored items written as one channel,
// returned as UTF-8 bytes for the caller to save.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/database.hpp"
#include "dateutil/dateutil.hpp"

// "export" is a keyword, hence the trailing underscore.
namespace tarvo::export_ {

// The declaration line and the document: a channel with the title, the
// first acceptable item link, a fixed description and the build time (now),
// then one <item> per input item, in order. Fails with "export needs at
// least one item with an http(s) link" when no item has an acceptable link.
Result<std::string> Bytes(std::string_view title, const std::vector<database::FeedItem>& items);
// The document of Bytes written piece by piece as it is produced, for a
// large export that should not be held whole: the channel link (from
// ChannelLink) and the build time given. A failure of sink ends the writing
// and is returned unchanged.
using Sink = std::function<Status(std::string_view)>;
Status WriteDocument(std::string_view title, std::string_view channelLink,
                     const std::vector<database::FeedItem>& items, dateutil::Time now, const Sink& sink);
// The channel's link: the first acceptable item link, or the error of
// Bytes when there is none.
Result<std::string> ChannelLink(const std::vector<database::FeedItem>& items);

// Bytes with the build time given.
Result<std::string> BytesAt(std::string_view title, const std::vector<database::FeedItem>& items,
                            dateutil::Time now);

// The link trimmed when it is an absolute http(s) URL with a host and
// without user information, else "".
std::string validatedHTTPURL(std::string_view link);

// A stored time in RFC 1123 form with the zone +0000, or "" when it does not parse.
std::string rssDate(std::string_view stored);

// Whether the GUID is an http(s) URL with a host, so that <guid> goes
// without isPermaLink; otherwise it carries isPermaLink="false".
bool guidPermalink(std::string_view guid);

}  // namespace tarvo::export_
