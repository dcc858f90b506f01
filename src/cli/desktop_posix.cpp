// The desktop's library, opened beside the executable on first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "cli/internal.hpp"

namespace tarvo::cli {

namespace {

constexpr std::string_view kNotInstalled = "the desktop is not installed";
constexpr std::string_view kBroken = "the desktop library cannot be used";

// Only the executable's own folder: never the working folder, a search path
// or anything else the environment could point elsewhere.
Result<std::string> libraryPath() {
  char* exe = ::realpath("/proc/self/exe", nullptr);
  if (exe == nullptr) return Fail(Wrap(kNotInstalled, SysError("resolve", "/proc/self/exe", errno)));
  std::string path = filepath::Join(filepath::Dir(exe), TARVO_DESKTOP_LIBRARY);
  std::free(exe);
  return path;
}

Result<const desktoplib::Library*> open() {
  auto path = libraryPath();
  if (!path) return Fail(path.error());
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    const std::string_view what = ::access(path->c_str(), F_OK) == 0 ? kBroken : kNotInstalled;
    return Fail(fmt::format("{}: {}", what, why != nullptr ? why : *path));
  }
  // Never closed: the library's code may be referred to until the process ends.
  void* entry = ::dlsym(handle, desktoplib::kEntry);
  if (entry == nullptr) return Fail(fmt::format("{}: {} has no entry {}", kBroken, *path, desktoplib::kEntry));
  const desktoplib::Library* lib = reinterpret_cast<desktoplib::EntryFunction>(entry)();
  if (lib == nullptr || lib->abi != desktoplib::kABI) {
    return Fail(fmt::format("{}: {} was built for another version of tarvo", kBroken, *path));
  }
  return lib;
}

}  // namespace

Result<const desktoplib::Library*> desktopLibrary() {
  static const Result<const desktoplib::Library*> lib = open();
  return lib;
}

}  // namespace tarvo::cli
