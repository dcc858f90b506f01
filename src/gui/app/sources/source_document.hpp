// Changes of a "sources.yaml" document that need no file access.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "config/sources.hpp"

namespace tarvo::gui {

// Puts the first source with that ID into the canonical form of `folder`;
// "source id %d not found" when none has it (the ID 0 never matches).
Status moveSourceInDocument(config::Document& doc, int64_t sourceID, std::string_view folder);

}  // namespace tarvo::gui
