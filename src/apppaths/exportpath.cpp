/*
 * Decides whether an export would land on a managed file or inside a managed folder. The output
 * path is made absolute and also resolved through links once, then compared in both forms with the
 * managed files, the database companions, the filters folder and the extra folders, and the first
 * match is returned. ValidateExportPath puts the extension rule in front and turns a match into an
 * error message.
 */
#include "apppaths/apppaths.hpp"

#include <cstdlib>
#include <optional>

#include "base/filepath.hpp"
#include "text/text.hpp"

namespace tarvo::apppaths {

namespace {

// With a null buffer realpath allocates the result, which must be freed here. It fails when a part
// of the path does not exist.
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
  // With c2 linking to c, "/c2/filters/new/x.xml" moves "x.xml" and then "new" into the tail,
  // resolves "/c2/filters" and gives "/c/filters/new/x.xml".
  for (;;) {
    if (auto r = realPath(head)) return tail.empty() ? *r : filepath::Join(*r, tail);
    if (head == "/") return std::nullopt;
    tail = tail.empty() ? filepath::Base(head) : filepath::Join(filepath::Base(head), tail);
    head = filepath::Dir(head);
  }
}

// The folder itself counts as within. The slash in "../" matters: a child named "..x" is inside.
bool within(const std::string& folder, const std::string& path) {
  auto rel = filepath::Rel(folder, path);
  return rel && *rel != ".." && !rel->starts_with("../");
}

}  // namespace

Result<std::optional<ExportClash>> FindExportClash(const std::string& out, const ManagedFiles& files,
                                                   const std::vector<std::string>& moreFiles,
                                                   const std::vector<std::string>& moreFolders) {
  auto absOut = filepath::Abs(out);
  if (!absOut) return Fail(absOut.error());
  const auto realOut = resolved(out);
  auto sameFile = [&](const std::string& managed) {
    if (managed.empty()) return false;
    auto abs = filepath::Abs(managed);
    // realOut is tested first because two unresolved paths would otherwise compare equal.
    return (abs && *abs == *absOut) || (realOut && resolved(managed) == realOut);
  };
  auto inside = [&](const std::string& folder) {
    if (auto abs = filepath::Abs(folder); abs && within(*abs, *absOut)) return true;
    auto real = resolved(folder);
    return real && realOut && within(*real, *realOut);
  };
  for (const std::string* managed : {&files.DB, &files.Config, &files.Sources, &files.Rules}) {
    if (sameFile(*managed)) return ExportClash{ExportClash::Kind::ManagedFile, *managed};
  }
  // SQLite's companions of the database: replacing one corrupts the store.
  if (!files.DB.empty()) {
    for (const std::string& companion : {files.DB + "-wal", files.DB + "-shm"}) {
      if (sameFile(companion)) return ExportClash{ExportClash::Kind::ManagedFile, companion};
    }
  }
  for (const std::string& managed : moreFiles) {
    if (sameFile(managed)) return ExportClash{ExportClash::Kind::ManagedFile, managed};
  }
  const std::string filters = filepath::Join(filepath::Dir(files.Config), "filters");
  if (inside(filters)) return ExportClash{ExportClash::Kind::FiltersFolder, filters};
  for (const std::string& folder : moreFolders) {
    if (!folder.empty() && inside(folder)) return ExportClash{ExportClash::Kind::ManagedFolder, folder};
  }
  // An empty optional inside a successful Result means no clash, as distinct from a failure.
  return std::optional<ExportClash>();
}

Status ValidateExportPath(const std::string& out, const ManagedFiles& files) {
  if (text::AsciiLower(filepath::Ext(out)) != ".xml") return Fail("--out must use an .xml extension");
  auto clash = FindExportClash(out, files);
  if (!clash) return Fail(clash.error());
  if (!*clash) return {};
  if ((*clash)->kind == ExportClash::Kind::ManagedFile) {
    return Fail("--out must not overwrite managed file " + (*clash)->path);
  }
  return Fail("--out must not be inside the filters directory");
}

}  // namespace tarvo::apppaths
