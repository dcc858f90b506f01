// The comparison form of texts written in Serbian in either script.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::text {

// NFC, then (unless distinguishScripts) the Serbian script-folding table
// (Cyrillic and Latin letters with diacritics to plain ASCII Latin), then
// (unless caseSensitive) the Unicode simple lower-case mapping. Invalid UTF-8
// bytes are kept unchanged.
std::string Normalize(std::string_view s, bool caseSensitive, bool distinguishScripts);

// Normalize with both switches off: scripts folded and lower case.
std::string Fold(std::string_view s);

}  // namespace tarvo::text
