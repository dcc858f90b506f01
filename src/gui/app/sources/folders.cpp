/*
 * Edits the folder paths of a config::Document and works out hit tests and row styles for the
 * sources manager. One prefix test underlies the path helpers and the document edits. Move and
 * rename finish their checks before the first write, so a refusal leaves the document as it was. A
 * rename goes through planFolderRename first, because the document rule does not itself test for a
 * target inside the folder. After an edit, remapActiveFolder or folderAfterDelete brings the
 * selected folder in line.
 */
#include "gui/app/sources/folders.hpp"

#include <algorithm>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

Error ownSubfolder() { return Error(tr("fascikla ne može biti u sopstvenoj podfascikli").toStdString()); }

Error folderExists(std::string_view path) {
  return Error(trf("fascikla %q već postoji", std::string(path)).toStdString());
}

// `path` lies strictly under `folder` (`folder` itself not counted).
bool strictlyUnder(std::string_view folder, std::string_view path) {
  // The size test comes first because it makes the index valid. For "News" and "Newsletters",
  // path[4] is 'l', so the shared prefix does not count.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

const Error& errBadFolder() {
  static const Error err("invalid folder");
  return err;
}

Error badFolder(const Error& cause) {
  // "%w: %s": the sentinel is the wrapped error, the text follows it.
  Error wrapped(errBadFolder().message() + ": " + cause.message(), errBadFolder());
  return wrapped;
}

Error shownFolderError(const Error& err) {
  const std::string prefix = errBadFolder().message() + ": ";
  // The bare sentinel has no ": " text to cut and passes through unchanged. A stripped error is a
  // new plain Error that no longer wraps errBadFolder.
  if (!Is(err, errBadFolder()) || !err.message().starts_with(prefix)) return err;
  return Error(err.message().substr(prefix.size()));
}

bool folderContains(std::string_view folder, std::string_view path) {
  return path == folder || strictlyUnder(folder, path);
}

std::string parentFolder(std::string_view path) {
  const std::string p = config::NormalizeFolder(path);
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string movedFolderPath(std::string_view folder, std::string_view parent) {
  const std::string f = config::NormalizeFolder(folder);
  const std::string p = config::NormalizeFolder(parent);
  const auto slash = f.rfind('/');
  std::string last = slash == std::string::npos ? f : f.substr(slash + 1);
  // An empty parent is the root, where a joining "/" would give "/B" instead of "B".
  return p.empty() ? last : p + "/" + last;
}

std::string renameFolderPath(std::string_view path, std::string_view from, std::string_view to) {
  const std::string p = config::NormalizeFolder(path);
  const std::string f = config::NormalizeFolder(from);
  const std::string t = config::NormalizeFolder(to);
  if (p == f) return t;
  // The cut keeps the leading "/": "A/B/C" with from "A/B" and to "Z" gives "Z" + "/C".
  if (strictlyUnder(f, p)) return t + p.substr(f.size());
  return p;
}

int folderDepth(std::string_view folder) {
  if (folder.empty()) return 0;
  return static_cast<int>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

Status moveFolderInDocument(config::Document& doc, std::string_view folder, std::string_view parent) {
  const std::string f = config::NormalizeFolder(folder);
  const std::string p = config::NormalizeFolder(parent);
  // The root needs its own test: strictlyUnder("", "A") is false because 'A' is not a slash.
  if (f.empty() || p == f || strictlyUnder(f, p)) return Fail(ownSubfolder());
  const std::string to = movedFolderPath(f, p);
  // This exit must come before the loop, where the folder itself, being listed, would make its own
  // place look taken.
  if (to == f) return {};
  for (const std::string& listed : doc.Folders) {
    if (folderContains(to, listed)) return Fail(folderExists(to));
  }
  for (std::string& listed : doc.Folders) listed = renameFolderPath(listed, f, to);
  for (config::Source& s : doc.Sources) s.Folder = renameFolderPath(s.Folder, f, to);
  return {};
}

std::function<Status(config::Document&)> moveFolderChange(std::string folder, std::string parent) {
  // The lambda owns both strings, so it can run after the caller's have gone.
  return [folder = std::move(folder), parent = std::move(parent)](config::Document& doc) -> Status {
    if (auto st = moveFolderInDocument(doc, folder, parent); !st) return Fail(badFolder(st.error()));
    return {};
  };
}

// `from` and `to` must not view strings inside `doc`, since the loops overwrite those while still
// reading the views. Unlike the move rule, a target equal to a listed `from` is refused here, not
// ignored.
Status renameFolderInDocument(config::Document& doc, std::string_view from, std::string_view to) {
  for (const std::string& listed : doc.Folders) {
    if (folderContains(to, listed)) return Fail(badFolder(folderExists(to)));
  }
  for (const config::Source& s : doc.Sources) {
    if (folderContains(to, s.Folder)) return Fail(badFolder(folderExists(to)));
  }
  for (std::string& listed : doc.Folders) listed = renameFolderPath(listed, from, to);
  for (config::Source& s : doc.Sources) s.Folder = renameFolderPath(s.Folder, from, to);
  return {};
}

folderRenamePlan planFolderRename(std::string_view folder, std::string_view entry) {
  folderRenamePlan plan;
  plan.to = config::NormalizeFolder(entry);
  // `folder` is compared as given, so the caller passes it already normalised.
  if (plan.to.empty() || plan.to == folder) return plan;
  if (strictlyUnder(folder, plan.to)) {
    plan.step = folderRenamePlan::Step::Refuse;
    plan.error = ownSubfolder();
    return plan;
  }
  plan.step = folderRenamePlan::Step::Rename;
  return plan;
}

void deleteFolderInDocument(config::Document& doc, std::string_view folder) {
  const std::string parent = parentFolder(folder);
  std::erase_if(doc.Folders, [&](const std::string& p) { return folderContains(folder, p); });
  for (config::Source& s : doc.Sources) {
    if (folderContains(folder, s.Folder)) s.Folder = parent;
  }
}

void addFolderToDocument(config::Document& doc, std::string path) { doc.Folders.push_back(std::move(path)); }

std::string remappedFolder(std::string_view active, std::string_view from, std::string_view to) {
  // Tested before `from`, so the root selection stays even when `from` is also "".
  if (active.empty()) return {};
  if (active == from) return std::string(to);
  if (strictlyUnder(from, active)) return std::string(to) + std::string(active.substr(from.size()));
  return std::string(active);
}

void desktop::remapActiveFolder(std::string_view from, std::string_view to) {
  sourceTree_.activeFolder = remappedFolder(sourceTree_.activeFolder, from, to);
}

std::string folderAfterDelete(std::string_view active, std::string_view deleted) {
  if (!active.empty() && folderContains(deleted, active)) return parentFolder(deleted);
  return std::string(active);
}

QString folderMenuTitle(std::string_view folder) {
  // The length is passed because a string_view need not end in a null byte.
  return literalMnemonic(tr("Fascikla ") + QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())));
}

std::optional<std::string> folderAtPosition(const std::vector<folderTarget>& targets,
                                            const std::optional<screenRect>& scroll, int x, int y) {
  if (scroll && !scroll->holds(x, y)) return std::nullopt;
  // Starts below the root's depth 0, so a root row can win; the strict comparison in the loop then
  // keeps the first of equals.
  int bestDepth = -1;
  const std::string* best = nullptr;
  for (const folderTarget& t : targets) {
    if (!t.area.holds(x, y)) continue;
    const int depth = folderDepth(t.folder);
    if (depth > bestDepth) {
      bestDepth = depth;
      best = &t.folder;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

managerRowStyle sourceRowStyle(bool selected, bool enabled, std::string_view feedError) {
  managerRowStyle s;
  s.disabledIcon = !enabled;
  // The marks are set apart from the importance, so a selected row with a fetch error keeps its
  // mark although High takes the place of Danger.
  s.errorIcon = enabled && !feedError.empty();
  if (selected) {
    s.importance = rowImportance::High;
    s.bold = true;
  } else if (!enabled) {
    s.importance = rowImportance::Low;
  } else if (s.errorIcon) {
    s.importance = rowImportance::Danger;
  }
  return s;
}

}  // namespace tarvo::gui
