// The "Novi izvor" dialog (one address, or a list in its multi-URL mode),
// the "Dodaj izvore" dialog, and the confirmations of a filter or
// subfilter deletion. Each opens over the main window and returns at once.
#pragma once

#include <functional>
#include <string>

namespace tarvo::gui {

class desktop;

void showAddSingleSourceToFolder(desktop& d, const std::string& folder, std::function<void()> completion);
void showAddSingleSource(desktop& d, std::function<void()> completion);
void showAddSourcesToFolder(desktop& d, const std::string& folder, std::function<void()> completion);
void showAddSources(desktop& d, std::function<void()> completion);

// Asks, then deletes the active filter (its subfilter when a subfilter key
// is active).
void confirmDeleteGroup(desktop& d);

}  // namespace tarvo::gui
