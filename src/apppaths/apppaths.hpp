// The apppaths module: the default file locations and the check of an
// export's output path against the files the program manages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tarvo::apppaths {

// --------------------------------------------------------------------------
// Default file locations, all beside the executable unless it cannot be found.

struct Paths {
  std::string Root;
  std::string DataDir;
  std::string DBPath;
  std::string ConfigPath;
  std::string SourcesPath;
  std::string RulesPath;
};

// The default paths under `root`; pure text work.
Paths DefaultsFor(const std::string& root);

// The folder of the running executable (symbolic links resolved), else the
// "tarvo" folder in the user's configuration folder, else ".tarvo" in the
// home folder, else "tarvo" in the temporary folder.  Creates nothing.
std::string ExecutableDir();

Paths Defaults();

// Where ExecutableDir looks; each answers nothing when it has no answer.
struct Environment {
  std::function<std::optional<std::string>()> executable;
  std::function<std::optional<std::string>()> userConfigDir;
  std::function<std::optional<std::string>()> homeDir;
  std::function<std::string()> tempDir;
};
Environment SystemEnvironment();
std::string ExecutableDir(const Environment& env);

// --------------------------------------------------------------------------
// The check of an export's output path against the files the program
// manages, shared by the command line and the desktop's export dialogs.

// The managed files as the user named them; an empty path is not checked.
struct ManagedFiles {
  std::string DB;
  std::string Config;
  std::string Sources;
  std::string Rules;
};

// Refuses an output path without an ".xml" extension, one that is a
// managed file (the database's "-wal" and "-shm" included), and one inside
// the "filters" folder beside Config. Paths
// are compared as written and again with links resolved, so a folder
// reached through a link is the folder it leads to.
Status ValidateExportPath(const std::string& out, const ManagedFiles& files);

// What an output path would replace: a managed file (named as the caller
// named it) or a file inside a managed folder.
struct ExportClash {
  enum class Kind { ManagedFile, FiltersFolder, ManagedFolder } kind = Kind::ManagedFile;
  std::string path;
};

// The comparisons of ValidateExportPath without its extension rule, with
// more managed files and folders (the site-icon cache) to refuse. An error
// only when `out` cannot be made absolute.
Result<std::optional<ExportClash>> FindExportClash(const std::string& out, const ManagedFiles& files,
                                                   const std::vector<std::string>& moreFiles = {},
                                                   const std::vector<std::string>& moreFolders = {});

}  // namespace tarvo::apppaths
