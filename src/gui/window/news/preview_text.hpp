// The preview's text: body preparation, sentence reflow, the cut of long
// bodies and the test for links that may open in the browser. Pure
// functions without widgets; any thread.
#pragma once

#include <QString>
#include <QUrl>
#include <cstddef>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

// Code points of a body shown before "Prikaži ceo sadržaj".
inline constexpr std::size_t kPreviewBodyLimit = 20000;
// Sentences per reflowed paragraph.
inline constexpr int kPreviewSentencesPerParagraph = 3;

// Every "<script ...>...</script>" block removed (any case, across lines,
// shortest match). The pattern is compiled once for the process.
std::string stripScriptBlocks(std::string_view s);

// A body without line feeds reflowed into paragraphs of three sentences
// separated by an empty line; a body with a line feed comes back trimmed
// and otherwise unchanged.
std::string formatPreviewText(std::string_view s);

// Whether the full stop at c[i] does not end a sentence (an abbreviation,
// an initial, a run of dots, or a stop after a mark that is neither letter
// nor digit).
bool previewAbbreviationAt(std::u32string_view c, std::ptrdiff_t i);

// The text a preview shows for the item: its content, else its
// description, else "Nema sadržaja za ovu vest.", with script blocks
// removed when scripts are disabled, reflowed.
std::string preparePreviewBody(bool disableScripts, const database::FeedItem& item);

// A prepared body as the pane shows it, made on the worker so that the UI
// thread only places it.
struct previewBodyText {
  QString shown;      // truncate(the trimmed text, 20,000): whole, or cut and "…"
  QString full;       // the whole trimmed text when it was cut, else empty
  bool cut = false;   // more than 20,000 code points
};
previewBodyText cutPreviewBody(std::string_view body);

// A link the browser may open: trimmed, parsed, scheme "http" or "https",
// a non-empty host name. `qurl` is made from the parsed URL's printed form
// in strict mode and is valid whenever `accepted` is true.
struct externalLink {
  url::URL parsed;
  QUrl qurl;
  bool accepted = false;
};
externalLink externalHTTPURL(std::string_view text);

}  // namespace tarvo::gui
