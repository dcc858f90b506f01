/*
 * Checks reading and repairing sources.yaml through a desktop placed on a temporary folder. The
 * tests write a file, read it or run the startup repair, and compare the bytes on disk, because
 * the main rule is when the file may be rewritten: after a repair, but not when it is missing,
 * already in order or unreadable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/app/desktop.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A missing file gives an empty text.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SourceDocument : public ::testing::Test {
 protected:
  // The desktop is created while sources.yaml does not exist yet; a test writes the file
  // afterwards, so the call under test is what reads it.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-gui-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    d_ = std::make_unique<desktop>(nullptr, desktopFiles{"", "", path().string(), ""}, appconfig::Config{}, nullptr);
  }
  // The desktop goes first, so it no longer exists when its folder is removed.
  void TearDown() override {
    d_.reset();
    fs::remove_all(dir_);
  }
  fs::path path() const { return dir_ / "sources.yaml"; }
  void write(std::string_view text) {
    std::ofstream f(path(), std::ios::binary | std::ios::trunc);
    f << text;
  }
  fs::path dir_;
  std::unique_ptr<desktop> d_;
};

// The read turns "not found" into an empty document, and the startup repair returns as soon as
// stat fails. Neither path saves.
TEST_F(SourceDocument, AMissingFileReadsAsEmptyAndStaysMissing) {
  auto doc = d_->loadSourceDocument();
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->Sources.empty());
  EXPECT_TRUE(doc->Folders.empty());
  EXPECT_EQ(doc->NextID, 0);
  d_->repairSourceIDs();
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SourceDocument, ARepairedDocumentIsSavedBackOnTheFirstRead) {
  write("sources:\n  - {id: 3, url: 'https://a.example/feed'}\n  - {id: 3, url: 'https://b.example/feed'}\n");
  auto doc = d_->loadSourceDocument();
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->Sources.size(), 2u);
  EXPECT_NE(doc->Sources[0].ID, doc->Sources[1].ID);
  const std::string saved = slurp(path());
  // Loads the file directly, past the desktop: Repaired being false shows that the corrected IDs
  // reached the disk and not just the returned document.
  auto again = config::LoadDocumentWithRepair(path().string());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Repaired);
  auto reread = d_->loadSourceDocument();
  ASSERT_TRUE(reread);
  EXPECT_EQ(slurp(path()), saved);
}

TEST_F(SourceDocument, StartupRepairRewritesOnlyWhatNeedsIt) {
  const std::string clean = "sources:\n  - {id: 1, url: 'https://a.example/feed'}\nnext_id: 2\n";
  write(clean);
  d_->repairSourceIDs();
  EXPECT_EQ(slurp(path()), clean);  // nothing to repair: the file is left as it is
  // A source without an ID needs repair; in a file with no other source it is given 1.
  write("sources:\n  - {url: 'https://a.example/feed'}\n");
  d_->repairSourceIDs();
  auto doc = config::LoadDocumentWithRepair(path().string());
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->Repaired);
  EXPECT_EQ(doc->Doc.Sources.at(0).ID, 1);
}

// A file that cannot be parsed must not be replaced, or the user's list would be lost. The repair
// saves only after a successful load, so the text stays as written.
TEST_F(SourceDocument, ABrokenFileGivesItsErrorAndIsKept) {
  write("sources: [unclosed\n");
  auto doc = d_->loadSourceDocument();
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().message().starts_with("parse " + path().string() + ": ")) << doc.error().message();
  d_->repairSourceIDs();
  EXPECT_EQ(slurp(path()), "sources: [unclosed\n");
}

}  // namespace
}  // namespace tarvo::gui
