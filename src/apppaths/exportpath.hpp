// The check of an export's output path against the files the program
// manages, shared by the command line and the desktop's export dialogs.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tarvo::apppaths {

// The managed files as the user named them; an empty path is not checked.
struct ManagedFiles {
  std::string DB;
  std::string Config;
  std::string Sources;
  std::string Rules;
};

// Refuses an output path without an ".xml" extension, one that is a
// managed file, and one inside the "filters" folder beside Config. Paths
// are compared as written and again with links resolved, so a folder
// reached through a link is the folder it leads to.
Status ValidateExportPath(const std::string& out, const ManagedFiles& files);

}  // namespace tarvo::apppaths
