// Folder paths of "sources.yaml" and the document rules of the folder
// operations (new, rename, move, delete), the drop-target hit test and the
// row styles of the sources manager. Pure functions over values: the
// locked read-modify-write of the file and every dialog stay with callers.
//
// Paths are in the form config::NormalizeFolder gives; "" is the root. A
// folder contains a path when the path equals it or begins with it and "/"
// (News does not contain Newsletters). Paths compare byte for byte.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"

namespace tarvo::gui {

// "invalid folder": the document rules' refusals of a rename or move wrap
// it as "invalid folder: <text>", so they can be told from read and write
// errors.
const Error& errBadFolder();
// "invalid folder: <text>", wrapping errBadFolder.
Error badFolder(const Error& cause);
// The error as a user reads it under the title "Neispravna fascikla": a
// refusal of badFolder without its "invalid folder: " (the title already
// says so), any other error unchanged.
Error shownFolderError(const Error& err);

// Whether `folder` contains `path` (both canonical).
bool folderContains(std::string_view folder, std::string_view path);

// The normalised path up to its last "/", or "" when it has none.
std::string parentFolder(std::string_view path);

// The normalised folder's last segment under the normalised parent.
std::string movedFolderPath(std::string_view folder, std::string_view parent);

// All three normalised first: `to` for `from` itself, `to` and the rest for
// a path under `from`, any other path unchanged.
std::string renameFolderPath(std::string_view path, std::string_view from, std::string_view to);

// 0 for the root, else the number of "/" plus 1.
int folderDepth(std::string_view folder);

// The move rule. Refuses (plain errors, not wrapped) moving the root, a
// folder into itself or into its own subfolder ("fascikla ne može biti u
// sopstvenoj podfascikli"), and a move onto a listed folder or one under it
// ("fascikla %q već postoji"; sources' folders are not looked at). A move
// to where the folder already is changes nothing.
Status moveFolderInDocument(config::Document& doc, std::string_view folder, std::string_view parent);

// The change of the move prompt and of a manager drop: the move rule with
// every refusal wrapped by badFolder.
std::function<Status(config::Document&)> moveFolderChange(std::string folder, std::string parent);

// The rename rule (both canonical): refuses with badFolder("fascikla %q
// već postoji") when a listed folder, or a source's folder, is `to` or lies
// under it; else renames every listed folder and source folder.
Status renameFolderInDocument(config::Document& doc, std::string_view from, std::string_view to);

// What the rename prompt does with its entry before any write.
struct folderRenamePlan {
  enum class Step { Nothing, Refuse, Rename } step = Step::Nothing;
  std::string to;              // the normalised entry
  std::optional<Error> error;  // Refuse: "fascikla ne može biti u sopstvenoj podfascikli"
};
// Nothing for an empty entry or the unchanged path; Refuse for a path under
// the folder itself; else Rename to the normalised entry.
folderRenamePlan planFolderRename(std::string_view folder, std::string_view entry);

// The delete rule: the folder list keeps only the paths `folder` does not
// contain; every source in it or below goes to parentFolder(folder).
void deleteFolderInDocument(config::Document& doc, std::string_view folder);

// The new-folder rule: appends the path (the save's normalisation drops a
// repeat and adds the ancestors).
void addFolderToDocument(config::Document& doc, std::string path);

// The selected folder after `from` became `to` (not normalised): "" stays
// "", `from` becomes `to`, a path under `from` moves along, others stay.
std::string remappedFolder(std::string_view active, std::string_view from, std::string_view to);
// The selected folder after `deleted` was deleted: its parent when the
// deleted folder contained it, else unchanged.
std::string folderAfterDelete(std::string_view active, std::string_view deleted);

// The folder label of a context menu, "Fascikla " and the path, with "&"
// doubled so the menu shows it literally.
QString folderMenuTitle(std::string_view folder);

// --- Sources manager ---

// A rectangle in global (screen) coordinates; both edges count as inside
// (x <= px <= x + w).
struct screenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool holds(int px, int py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
};

// A drop target: a canonical folder ("" for the root) and its row's area.
struct folderTarget {
  std::string folder;
  screenRect area;
};

// The folder under the point: nothing outside `scroll` (when given) or
// outside every target; of targets that hold it the deepest, and of equally
// deep ones the earliest.
std::optional<std::string> folderAtPosition(const std::vector<folderTarget>& targets,
                                            const std::optional<screenRect>& scroll, int x, int y);

// How a source row of the manager shows its name, first match wins:
// selected, disabled, enabled with a fetch error, otherwise normal.
enum class rowImportance { Medium, High, Low, Danger };
struct managerRowStyle {
  rowImportance importance = rowImportance::Medium;
  bool bold = false;
  bool disabledIcon = false;  // the "visibilityOff" mark
  bool errorIcon = false;     // the "error" mark: enabled and a fetch error
};
managerRowStyle sourceRowStyle(bool selected, bool enabled, std::string_view feedError);

// The indent of a row at `depth`.
inline constexpr int kManagerIndentStep = 18;
inline int managerRowIndent(int depth) { return kManagerIndentStep * depth; }

}  // namespace tarvo::gui
