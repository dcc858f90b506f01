// The desktop as a library that the executable opens only when it needs the
// toolkit: for the window, for a start-up error box and for the site-icon
// pass of "fetch" (its image checks are the toolkit's). Every other command
// starts without loading a toolkit library.
//
// The library's one C entry, tarvo_desktoplib_entry, returns the table below.
// Both sides are built from one tree and pass C++ objects; the table's abi
// is checked on opening. The library is never closed: errors and objects
// made in it may outlive the call that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"
#include "httpx/httpx.hpp"
#include "icons/icons.hpp"

namespace tarvo::desktoplib {

// Raised whenever Library, or a type it passes, changes shape.
inline constexpr std::uint32_t kABI = 2;

inline constexpr char kEntry[] = "tarvo_desktoplib_entry";

struct IconPass;

struct Library {
  std::uint32_t abi;
  // gui::RunContext: the desktop until its window has closed.
  Status (*run)(const Context& ctx, database::DB& db, const std::string& configPath, const std::string& rulesPath,
                const std::string& sourcesPath, const std::string& dataDir);
  // gui::ShowStartupError: the reason in a message box, when there is a display.
  void (*showStartupError)(const std::string& message);
  // icons::Pass beside a fetch run: begun before the run, offered each
  // source's document as it comes in (any thread), finished after the run
  // (one error per source whose site has no icon), then ended. End alone
  // cancels what is left; every begun pass is ended once.
  IconPass* (*beginIconPass)(const Context& ctx, const httpx::Client* client, const std::string& dataDir,
                             int workers);
  void (*offerIcon)(IconPass* pass, const config::Source& source, const icons::Document* fetched);
  std::vector<Error> (*finishIconPass)(IconPass* pass, const std::vector<config::Source>& sources);
  void (*endIconPass)(IconPass* pass);
};

using EntryFunction = const Library* (*)();

}  // namespace tarvo::desktoplib
