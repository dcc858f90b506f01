/*
 * Makes and removes a temporary folder and reads and writes whole files, reporting failures as
 * non-fatal so that the test body goes on. An empty path_ means no folder was made, and the
 * destructor then touches nothing.
 */
#include "testing/files_testing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarvo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(pattern, ec);
  path_ = ec ? pattern : real.string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Runs before the iterator steps into the folder, since listing and emptying it both need the
    // owner's permissions.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string readFileIfAny(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string readFile(const std::string& path) {
  if (!std::ifstream(path, std::ios::binary)) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return readFileIfAny(path);
}

void writeFile(const std::string& path, std::string_view data) {
  std::error_code ec;
  if (const fs::path parent = fs::path(path).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Flushing brings out write errors here; the destructor would swallow them.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace tarvo::testing
