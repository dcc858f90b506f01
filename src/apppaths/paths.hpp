// Default file locations, all beside the executable unless it cannot be found.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarvo::apppaths {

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

}  // namespace tarvo::apppaths
