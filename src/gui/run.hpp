// The desktop program's entry, called by the command "gui" on the main thread,
// which becomes the UI thread.
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

// Runs the desktop until its window has closed and every worker has ended.
// `ctx` closes the window when it ends; `db` stays open and owned by the
// caller, which closes it after the return. An empty config path means
// "config.yaml" in the working folder. Fails only while preparing the
// settings and filters, before any window exists.
Status RunContext(const Context& ctx, database::DB& db, const std::string& configPath, const std::string& rulesPath,
                  const std::string& sourcesPath, const std::string& dataDir);

// Shows why the desktop could not start in a message box and returns when
// the user closes it; does nothing without a display to show it on (no
// DISPLAY or WAYLAND_DISPLAY, or an offscreen or minimal platform).
void ShowStartupError(const std::string& message);

struct runObserver;

// RunContext with an observer of its start-up points (may be null).
Status runDesktop(const Context& ctx, database::DB& db, const std::string& configPath, const std::string& rulesPath,
                  const std::string& sourcesPath, const std::string& dataDir, const runObserver* observer);

}  // namespace tarvo::gui
