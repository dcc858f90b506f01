// File trees for tests: a fresh temporary folder removed afterwards, and
// whole-file reads and writes that report failures to the test.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::testing {

// A new folder under the system's temporary folder (its real path, links
// resolved), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` (a relative path) inside the folder.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// The bytes of a file; a test failure and "" when it cannot be read.
std::string readFile(const std::string& path);
// The bytes of a file, or "" when it is missing or cannot be read, without
// a test failure: for a file that may not have been written yet.
std::string readFileIfAny(const std::string& path);
// Writes the bytes to a file, creating its parent folders; a test failure
// when that fails.
void writeFile(const std::string& path, std::string_view data);

}  // namespace tarvo::testing
