// The filter set on disk: one YAML file per filter in the filters folder,
// so that a filter can be edited by hand or handed to another user.
//
// Every operation holds the store lock (a lock file in the temporary
// folder) for its whole run, so that two processes, or two operations of
// one process, never read or write the folder at the same time. A change
// of a filter's key goes through a journal, and every load first finishes
// or undoes a change that a crash interrupted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "rules/rules.hpp"

namespace tarvo::filterstore {

// The validated filter set of `dir`. A missing folder gives an empty set
// and creates nothing. Invalid filter files are passed over; a file that
// does not decode fails the load unless another file carries its key.
Result<rules::Rules> LoadContext(const Context& ctx, const std::string& dir);
Result<rules::Rules> Load(const std::string& dir);

// Whether Load gives at least one filter.
Result<bool> HasFilters(const std::string& dir);

// Creates the folder and stores each legacy group whose key is not stored
// yet (the first of a key wins); returns the set loaded afterwards.
Result<rules::Rules> EnsureContext(const Context& ctx, const std::string& dir,
                                   const std::vector<rules::Group>& legacy);

// Writes the normalised group into the file of its key (a new "<key>.yaml",
// or "<key>-2.yaml" and so on when that name is taken) and removes the
// key's other files.
Status SaveContext(const Context& ctx, const std::string& dir, rules::Group group);
Status Save(const std::string& dir, rules::Group group);

// The longest key, in bytes, whose filter file the folder can hold: the
// folder's limit on a name (that of its nearest existing ancestor while it
// does not exist yet) less ".yaml" and the prefix of the hidden backup a
// later key change moves the file to. A longer key cannot be saved.
std::size_t MaxKeyBytes(const std::string& dir);

// Removes every file of the key; no file is no error. The context bounds
// the wait for the store lock; an ended one changes nothing.
Status DeleteContext(const Context& ctx, const std::string& dir, const std::string& key);
Status Delete(const std::string& dir, const std::string& key);

// Moves the filter stored under `oldKey` to the file of the group's key,
// crash-safely: after a crash at any point the next load or rename leaves
// either the old files or the new one.
// The context bounds the wait for the store lock; an ended one changes
// nothing.
Status RenameContext(const Context& ctx, const std::string& dir, const std::string& oldKey, rules::Group group);
Status Rename(const std::string& dir, const std::string& oldKey, rules::Group group);

}  // namespace tarvo::filterstore
