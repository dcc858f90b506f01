// Canonical comparison keys of feed URLs: two ways of writing the same
// address give one key. A key is for comparing and for naming a site by its
// host; it is never fetched.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::feedurl {

// The key of a URL text. Never fails: a text that does not parse as a URL
// with a host gives its trimmed, lower-cased self.
std::string Key(std::string_view raw);

// Whether two URL texts have the same key.
bool Same(std::string_view a, std::string_view b);

}  // namespace tarvo::feedurl
