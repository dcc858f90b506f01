// Source addresses as the add-source dialogs read them: the valid-source
// test, the pasted URL list, the default name, the duplicate key, the
// folder choices, the label of a discovered feed and the user text of a
// feed-validation error. Pure functions; any thread.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::gui {

// The duplicate-detection key of a feed URL; sources are compared by it,
// never by their text.
std::string sourceURLKey(std::string_view url);

// Whether the trimmed text is an http(s) URL (scheme in any case) with a
// host name and without user information. A URL that carries a user name
// or password is refused as "sources.yaml" refuses it: it is never
// downloaded and never reaches the file.
bool validSourceURL(std::string_view text);

// Whether the trimmed text is an http(s) URL with a host name that carries
// user information (a user name, a password, or a bare "@").
bool sourceURLHasUserInfo(std::string_view text);

// Why validSourceURL refuses the text, translated: that a URL may not hold
// a user name or password, or else "unesite ispravan http(s) URL". Empty
// for a valid source URL.
QString sourceURLRefusal(std::string_view text);

// The distinct valid source URLs of a multi-line text, trimmed, in input
// order: blank lines and lines beginning with "#" are skipped, a line whose
// key was kept before is dropped. Linear in the text.
std::vector<std::string> parseSourceURLs(std::string_view text);

// The URL's host in lower case without port and one leading "www.", or ""
// when the trimmed text does not parse or has no host.
std::string sourceNameFromURL(std::string_view url);

// The folder choices of a document: labels in order (the no-folder label
// first) and each label's folder path.
struct folderChoices {
  std::vector<std::string> labels;
  std::map<std::string, std::string> folderOf;
};
// The no-folder label maps to ""; every other non-empty path of `folders`,
// first occurrence kept, is labelled by itself, or by "%s (%d)" with the
// first n = 2, 3, ... that is neither a used label nor a listed path when
// its own text is taken.
folderChoices folderChoiceOptions(const std::vector<std::string>& folders, const std::string& noFolderLabel);
// The label of the folder, "" when no choice maps to it.
std::string folderChoiceLabel(const folderChoices& choices, std::string_view folder);

// The trimmed text, cut to n code points (trimmed again and "…" appended)
// when it is longer.
std::string truncateText(std::string_view s, std::size_t n);

// The choice-list text of one discovered feed: its title cut to 60 code
// points (its URL cut to 90 when that is empty), then " — " and the URL cut
// to 90, or that URL alone when the label is the same text.
std::string discoveredFeedLabel(std::string_view url, std::string_view title);

// The user text of a probe or discovery error: the video-page texts, the
// not-a-feed text, else the error's own text. Translated.
QString feedValidationErrorText(const Error& err);

}  // namespace tarvo::gui
