/*
 * Handles slash-separated paths as plain text; only Abs asks the system for anything, namely the
 * working folder. Clean gives the normal form the others build on: Join, Dir and Abs clean what
 * they return, and Rel cleans both inputs before comparing them element by element. Since ".." is
 * resolved by text alone, symbolic links are not followed.
 */
#include "base/filepath.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo::filepath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // These views point into `path`, so no element is copied until the result is built.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." already kept cannot be cancelled by another: "a/../.." drops "a" and then keeps one
      // "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k].data(), parts[k].size());
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string Join(const std::vector<std::string_view>& elems) {
  std::string joined;
  // Tells "nothing to join" from a real path; Clean would turn the empty text into ".".
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in the cut so that "/x" gives "/" and not ".".
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return Clean(dir);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::vector<std::string> Elements(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::string wd;
  // ERANGE means the buffer is too small, so it doubles; other errors end the loop.
  for (size_t size = 256;; size *= 2) {
    wd.resize(size);
    if (::getcwd(wd.data(), wd.size()) != nullptr) break;
    if (errno != ERANGE) return Fail(std::string("getwd: ") + std::strerror(errno));
  }
  wd.resize(std::strlen(wd.c_str()));
  return Join(wd, path);
}

Result<std::string> Rel(std::string_view basePath, std::string_view targetPath) {
  std::string base = Clean(basePath);
  std::string targ = Clean(targetPath);
  if (base == targ) return std::string(".");
  // Left as ".", the base would count as one element and put a needless ".." in front.
  if (base == ".") base.clear();
  if (IsAbs(base) != IsAbs(targ)) {
    return Fail("Rel: can't make " + std::string(targetPath) + " relative to " + std::string(basePath));
  }
  auto b = Elements(base);
  auto t = Elements(targ);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A ".." left in the base would have to be undone by a folder name the text does not hold.
  for (size_t k = common; k < b.size(); ++k) {
    if (b[k] == "..") {
      return Fail("Rel: can't make " + std::string(targetPath) + " relative to " + std::string(basePath));
    }
  }
  std::string out;
  // From "/a/filters" to "/a/out.xml" one element is shared, so one ".." precedes "out.xml".
  for (size_t k = common; k < b.size(); ++k) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace tarvo::filepath
