// The desktop program's entry, called by the command "gui" on its own thread.
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

// Runs the desktop until its window has closed. `ctx` ends the desktop when
// it ends; `db` stays open and owned by the caller, which closes it after
// the return. An empty config path means "config.yaml" in the working folder.
Status RunContext(const Context& ctx, database::DB& db, const std::string& configPath, const std::string& rulesPath,
                  const std::string& sourcesPath, const std::string& dataDir);

}  // namespace tarvo::gui
