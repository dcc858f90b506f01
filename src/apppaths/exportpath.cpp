#include "apppaths/exportpath.hpp"

#include <cstdlib>
#include <optional>

#include "base/filepath.hpp"
#include "text/ascii.hpp"

namespace tarvo::apppaths {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// The absolute path with links resolved: the file itself when it exists,
// else its nearest existing folder resolved with the rest appended.
std::optional<std::string> resolved(const std::string& path) {
  auto abs = filepath::Abs(path);
  if (!abs) return std::nullopt;
  std::string head = *abs;
  std::string tail;
  for (;;) {
    if (auto r = realPath(head)) return tail.empty() ? *r : filepath::Join(*r, tail);
    if (head == "/") return std::nullopt;
    tail = tail.empty() ? filepath::Base(head) : filepath::Join(filepath::Base(head), tail);
    head = filepath::Dir(head);
  }
}

bool within(const std::string& folder, const std::string& path) {
  auto rel = filepath::Rel(folder, path);
  return rel && *rel != ".." && !rel->starts_with("../");
}

}  // namespace

Status ValidateExportPath(const std::string& out, const ManagedFiles& files) {
  if (text::AsciiLower(filepath::Ext(out)) != ".xml") return Fail("--out must use an .xml extension");
  auto absOut = filepath::Abs(out);
  if (!absOut) return Fail(absOut.error());
  const auto realOut = resolved(out);
  for (const std::string* managed : {&files.DB, &files.Config, &files.Sources, &files.Rules}) {
    if (managed->empty()) continue;
    auto abs = filepath::Abs(*managed);
    const bool same = (abs && *abs == *absOut) || (realOut && resolved(*managed) == realOut);
    if (same) return Fail("--out must not overwrite managed file " + *managed);
  }
  const std::string filters = filepath::Join(filepath::Dir(files.Config), "filters");
  if (auto abs = filepath::Abs(filters); abs && within(*abs, *absOut)) {
    return Fail("--out must not be inside the filters directory");
  }
  if (auto real = resolved(filters); real && realOut && within(*real, *realOut)) {
    return Fail("--out must not be inside the filters directory");
  }
  return {};
}

}  // namespace tarvo::apppaths
