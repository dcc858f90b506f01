/*
 * Checks the folder rules on plain values and small in-memory documents, with no window or file.
 * Path helpers come first, then the document edits, the selected folder, the menu title, the hit
 * test and the row styles. Many cases set a folder beside a neighbour whose name merely starts the
 * same, such as "News" and "Newsletters", to pin down the "/" boundary. Several refusals are also
 * checked for leaving the folder list untouched.
 */
#include "gui/app/sources/folders.hpp"

#include <gtest/gtest.h>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {
namespace {

config::Source src(int64_t id, std::string folder) {
  config::Source s;
  s.ID = id;
  s.Name = "s" + std::to_string(id);
  s.URL = "https://example.com/" + std::to_string(id);
  s.Folder = std::move(folder);
  return s;
}

std::vector<std::string> sourceFolders(const config::Document& d) {
  std::vector<std::string> out;
  for (const auto& s : d.Sources) out.push_back(s.Folder);
  return out;
}

TEST(FolderPaths, Functions) {
  EXPECT_EQ(config::NormalizeFolder("Posao\\Biznis/./"), "Posao/Biznis");
  EXPECT_EQ(config::NormalizeFolder("a/../b"), "b");
  // A ".." at the root is dropped, and the last ".." removes the " & y " segment, which leaves
  // "x".
  EXPECT_EQ(config::NormalizeFolder("../../x/ & y /.."), "x");

  EXPECT_EQ(parentFolder("A/B/C"), "A/B");
  EXPECT_EQ(parentFolder("A"), "");
  // The input normalises to "A/B" before the cut; cutting the raw text at its last "/" would give
  // " A\B".
  EXPECT_EQ(parentFolder(" A\\B/ "), "A");

  EXPECT_EQ(movedFolderPath("A/B", ""), "B");
  EXPECT_EQ(movedFolderPath("A/B", "X/"), "X/B");
  EXPECT_EQ(movedFolderPath("B", ".."), "B");

  // The "Newsletters" rows fail the "/" test and come back unchanged. The last row matches only
  // because both of its paths are normalised first.
  struct {
    const char *path, *from, *to, *want;
  } renames[] = {
      {"News", "News", "News2", "News2"},
      {"News/Local", "News", "News2", "News2/Local"},
      {"Newsletters", "News", "News2", "Newsletters"},
      {"Newsletters/x", "News", "News2", "Newsletters/x"},
      {"A/B/C", "A/B", "Z", "Z/C"},
      {" News\\Local ", "News/", "N", "N/Local"},
  };
  for (const auto& c : renames) EXPECT_EQ(renameFolderPath(c.path, c.from, c.to), c.want) << c.path;

  EXPECT_TRUE(folderContains("News", "News"));
  EXPECT_TRUE(folderContains("News", "News/Local"));
  EXPECT_FALSE(folderContains("News", "Newsletters"));
  EXPECT_TRUE(folderContains("", ""));
  // By this rule the root contains only itself, so folderContains cannot tell whether a path lies
  // anywhere in the tree.
  EXPECT_FALSE(folderContains("", "A"));

  EXPECT_EQ(folderDepth(""), 0);
  EXPECT_EQ(folderDepth("A"), 1);
  EXPECT_EQ(folderDepth("A/B/C"), 3);
}

TEST(FolderRules, Rename) {
  config::Document doc;
  doc.Folders = {"News", "News/Local", "Newsletters"};
  doc.Sources = {src(1, "News"), src(2, "News/Local"), src(3, "Newsletters")};
  ASSERT_TRUE(renameFolderInDocument(doc, "News", "News2"));
  EXPECT_EQ(doc.Folders, (std::vector<std::string>{"News2", "News2/Local", "Newsletters"}));
  EXPECT_EQ(sourceFolders(doc), (std::vector<std::string>{"News2", "News2/Local", "Newsletters"}));

  // A/B to A: A/B lies under A, so A counts as taken.
  config::Document ab;
  ab.Folders = {"A", "A/B"};
  // Kept to show that the refusal comes before the first write.
  const config::Document before = ab;
  auto st = renameFolderInDocument(ab, "A/B", "A");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), errBadFolder()));
  EXPECT_EQ(st.error().message(), "invalid folder: fascikla \"A\" već postoji");
  EXPECT_EQ(ab.Folders, before.Folders);

  // A source's folder counts too, though the list lacks it.
  config::Document bySource;
  bySource.Folders = {"A"};
  bySource.Sources = {src(1, "X/Y")};
  st = renameFolderInDocument(bySource, "A", "X");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), errBadFolder()));

  // " / " and "A/" show that the entry is normalised before it is compared. "AB" shares only a
  // letter with "A", so it is a rename and not a move into itself.
  struct {
    const char *folder, *entry;
    folderRenamePlan::Step step;
    const char* to;
  } plans[] = {
      {"A", "", folderRenamePlan::Step::Nothing, ""},
      {"A", " / ", folderRenamePlan::Step::Nothing, ""},
      {"A", "A/", folderRenamePlan::Step::Nothing, "A"},
      {"A", "A/C", folderRenamePlan::Step::Refuse, "A/C"},
      {"A", "AB", folderRenamePlan::Step::Rename, "AB"},
      {"A/B", "X\\B", folderRenamePlan::Step::Rename, "X/B"},
  };
  for (const auto& c : plans) {
    auto p = planFolderRename(c.folder, c.entry);
    EXPECT_EQ(p.step, c.step) << c.entry;
    EXPECT_EQ(p.to, c.to) << c.entry;
    if (c.step == folderRenamePlan::Step::Refuse) {
      ASSERT_TRUE(p.error);
      EXPECT_EQ(p.error->message(), "fascikla ne može biti u sopstvenoj podfascikli");
      // The plan gives the bare error, unlike moveFolderChange, which wraps the same text.
      EXPECT_FALSE(Is(*p.error, errBadFolder()));
    }
  }
}

TEST(FolderRules, Move) {
  // The second case moves "B" to where it already is and passes, though "B" is listed. "X/B/Y"
  // blocks the target "X/B" even where "X/B" itself is not listed, since the moved folder would
  // merge with what lies there.
  struct Case {
    std::vector<std::string> folders;
    const char *folder, *parent;
    const char* err;  // "" accepted
    std::vector<std::string> want;
  } cases[] = {
      {{"A", "A/B"}, "A/B", "", "", {"A", "B"}},
      {{"A", "B"}, "B", "", "", {"A", "B"}},
      {{"A", "A/C"}, "A", "A/C", "invalid folder: fascikla ne može biti u sopstvenoj podfascikli", {}},
      {{"A"}, "A", "A", "invalid folder: fascikla ne može biti u sopstvenoj podfascikli", {}},
      {{"A"}, "", "A", "invalid folder: fascikla ne može biti u sopstvenoj podfascikli", {}},
      {{"A", "A/B", "X", "X/B"}, "A/B", "X", "invalid folder: fascikla \"X/B\" već postoji", {}},
      {{"A", "A/B", "X", "X/B/Y"}, "A/B", "X", "invalid folder: fascikla \"X/B\" već postoji", {}},
      {{"A", "A/B", "A/B/C", "X"}, "A/B", "X", "", {"A", "X/B", "X/B/C", "X"}},
      // Only listed folders are looked at.
      {{"A", "A/B", "X"}, "A/B", "X/", "", {"A", "X/B", "X"}},
  };
  for (const Case& c : cases) {
    config::Document doc;
    doc.Folders = c.folders;
    // Each case gets the same two sources; after a refusal the first must still be in "A/B/C".
    doc.Sources = {src(1, "A/B/C"), src(2, "Xa")};
    auto st = moveFolderChange(c.folder, c.parent)(doc);
    if (*c.err == 0) {
      ASSERT_TRUE(st) << c.folder << " -> " << c.parent << ": " << st.error().message();
      EXPECT_EQ(doc.Folders, c.want) << c.folder;
    } else {
      ASSERT_FALSE(st) << c.folder << " -> " << c.parent;
      EXPECT_EQ(st.error().message(), c.err);
      EXPECT_TRUE(Is(st.error(), errBadFolder()));
      EXPECT_EQ(doc.Folders, c.folders);
      EXPECT_EQ(doc.Sources[0].Folder, "A/B/C");
    }
  }
  config::Document doc;
  doc.Folders = {"A", "A/B", "X"};
  // "A/Bx" lies beside "A/B" and "A" above it, so only the first source moves, to "X/B" + "/C".
  doc.Sources = {src(1, "A/B/C"), src(2, "A/Bx"), src(3, "A")};
  ASSERT_TRUE(moveFolderInDocument(doc, "A/B", "X"));
  EXPECT_EQ(sourceFolders(doc), (std::vector<std::string>{"X/B/C", "A/Bx", "A"}));
}

TEST(FolderRules, Delete) {
  config::Document doc;
  doc.Folders = {"A", "A/B", "A/B/C", "Ab"};
  doc.Sources = {src(1, "A"), src(2, "A/B/C"), src(3, "Ab")};
  config::Document a = doc;
  // Source 2 goes to the root, the parent of the deleted "A", and not to "A/B", its own folder's
  // parent.
  deleteFolderInDocument(a, "A");
  EXPECT_EQ(a.Folders, (std::vector<std::string>{"Ab"}));
  EXPECT_EQ(sourceFolders(a), (std::vector<std::string>{"", "", "Ab"}));

  config::Document ab = doc;
  deleteFolderInDocument(ab, "A/B");
  EXPECT_EQ(ab.Folders, (std::vector<std::string>{"A", "Ab"}));
  EXPECT_EQ(sourceFolders(ab), (std::vector<std::string>{"A", "A", "Ab"}));
}

TEST(FolderRules, ActiveFolderFollows) {
  EXPECT_EQ(remappedFolder("A/B/C", "A", "Z"), "Z/B/C");
  // The whole old prefix "A/B" is cut off, which leaves "/C" to join to "B".
  EXPECT_EQ(remappedFolder("A/B/C", "A/B", "B"), "B/C");
  EXPECT_EQ(remappedFolder("Ab", "A", "Z"), "Ab");
  // The empty selection is tested before the equally empty `from`; the other order would give "Z".
  EXPECT_EQ(remappedFolder("", "", "Z"), "");
  EXPECT_EQ(remappedFolder("A", "A", "Z"), "Z");
  EXPECT_EQ(folderAfterDelete("A/B/C", "A/B"), "A");
  EXPECT_EQ(folderAfterDelete("A/B", "A/B"), "A");
  EXPECT_EQ(folderAfterDelete("A/Bx", "A/B"), "A/Bx");
  EXPECT_EQ(folderAfterDelete("A", "A"), "");
  EXPECT_EQ(folderAfterDelete("", "A"), "");
}

TEST(FolderRules, NewFolderKeepsRepeatsForTheSave) {
  config::Document doc;
  doc.Folders = {"A"};
  addFolderToDocument(doc, config::NormalizeFolder(" A/B/C "));
  // The repeat is appended unchecked. It stays in the list until FoldersWithAncestors drops it and
  // adds the missing "A/B".
  addFolderToDocument(doc, "A");
  EXPECT_EQ(doc.Folders, (std::vector<std::string>{"A", "A/B/C", "A"}));
  EXPECT_EQ(config::FoldersWithAncestors(doc.Folders, doc.Sources),
            (std::vector<std::string>{"A", "A/B", "A/B/C"}));
}

TEST(FolderRules, MenuTitleShowsAmpersandLiterally) {
  // The language outlasts this test, so it ends on "sr"; left on "en", the Serbian texts expected
  // by other tests would not match if those ran later.
  setLanguage("en");
  // Each "&" is doubled on its own, so two become four.
  EXPECT_EQ(folderMenuTitle("R&D/Q&&A").toStdString(), "Folder R&&D/Q&&&&A");
  setLanguage("sr");
  EXPECT_EQ(folderMenuTitle("Posao").toStdString(), "Fascikla Posao");
}

TEST(FolderTargets, HitTest) {
  // Neighbouring rows share an edge: y = 20 lies both in the root row (0 to 20) and in the first
  // "A" row (20 to 40), so depth has to decide.
  const std::vector<folderTarget> targets = {
      {"", {0, 0, 100, 20}},        // root row
      {"A", {0, 20, 100, 20}},      // A
      {"A/B", {0, 40, 100, 20}},    // A/B
      {"A", {0, 60, 100, 20}},      // a source row in A
      {"C", {0, 40, 100, 20}},      // overlaps A/B, less deep
      {"X/Y", {0, 80, 100, 20}},
      {"Z/W", {0, 80, 100, 20}},    // as deep as X/Y, later
  };
  const screenRect scroll{0, 0, 100, 100};
  struct {
    int x, y;
    std::optional<std::string> want;
  } cases[] = {
      {50, 10, ""},
      {0, 0, ""},        // the corner counts
      {100, 20, "A"},    // shared edge: A is deeper than the root
      {50, 50, "A/B"},   // deeper wins over C
      {50, 40, "A/B"},   // shared edge of A and A/B
      {50, 90, "X/Y"},   // equal depth: earlier wins
      {100, 100, "X/Y"}, // the scroll area's edge is inside
      {101, 50, std::nullopt},
      {50, 101, std::nullopt},
      {-1, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderAtPosition(targets, scroll, c.x, c.y), c.want) << c.x << "," << c.y;
  }
  // Outside the scroll area nothing is found, whatever lies under the point.
  EXPECT_EQ(folderAtPosition(targets, screenRect{0, 30, 100, 10}, 50, 10), std::nullopt);
  // The result is an optional that holds "", a hit on the root, which differs from nullopt.
  EXPECT_EQ(folderAtPosition(targets, std::nullopt, 50, 10), "");
  EXPECT_EQ(folderAtPosition({}, scroll, 50, 10), std::nullopt);
}

TEST(FolderTargets, RowStyles) {
  // Importance and marks are checked apart: a selected, disabled row is High and bold yet keeps
  // its disabled mark, and its fetch error shows no mark while the source is off.
  struct {
    bool selected, enabled;
    const char* err;
    rowImportance importance;
    bool bold, disabledIcon, errorIcon;
  } cases[] = {
      {true, false, "timeout", rowImportance::High, true, true, false},
      {false, false, "timeout", rowImportance::Low, false, true, false},
      {false, true, "timeout", rowImportance::Danger, false, false, true},
      {true, true, "timeout", rowImportance::High, true, false, true},
      {false, true, "", rowImportance::Medium, false, false, false},
  };
  for (const auto& c : cases) {
    auto s = sourceRowStyle(c.selected, c.enabled, c.err);
    EXPECT_EQ(s.importance, c.importance);
    EXPECT_EQ(s.bold, c.bold);
    EXPECT_EQ(s.disabledIcon, c.disabledIcon);
    EXPECT_EQ(s.errorIcon, c.errorIcon);
  }
  EXPECT_EQ(managerRowIndent(0), 0);
  EXPECT_EQ(managerRowIndent(3), 54);
}

}  // namespace
}  // namespace tarvo::gui
