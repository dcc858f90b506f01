#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "database/database.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/sources/source_document.hpp"
#include "gui/app/view_testing.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class SourceDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-gui-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    d_ = std::make_unique<desktop>(nullptr, desktopFiles{"", "", path().string(), ""}, appconfig::Config{}, nullptr);
    d_->attach(std::make_unique<testing::recordingView>());
  }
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
  auto again = config::LoadDocumentWithRepair(path().string());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Repaired);
  auto reread = d_->loadSourceDocument();
  ASSERT_TRUE(reread);
  EXPECT_EQ(slurp(path()), saved);
}

TEST_F(SourceDocument, AnEmptyFileReadsAsEmptyAndIsNotWrittenBack) {
  // An editor rewriting the file in place leaves it empty for a moment; a
  // repair written then would replace what it writes next.
  write("");
  auto doc = d_->loadSourceDocument();
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->Sources.empty());
  d_->repairSourceIDs();
  EXPECT_EQ(fs::file_size(path()), 0u);
}

TEST_F(SourceDocument, StartupRepairRewritesOnlyWhatNeedsIt) {
  const std::string clean = "sources:\n  - {id: 1, url: 'https://a.example/feed'}\nnext_id: 2\n";
  write(clean);
  d_->repairSourceIDs();
  EXPECT_EQ(slurp(path()), clean);  // nothing to repair: the file is left as it is
  write("sources:\n  - {url: 'https://a.example/feed'}\n");
  d_->repairSourceIDs();
  auto doc = config::LoadDocumentWithRepair(path().string());
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->Repaired);
  EXPECT_EQ(doc->Doc.Sources.at(0).ID, 1);
}

TEST_F(SourceDocument, ABrokenFileGivesItsErrorAndIsKept) {
  write("sources: [unclosed\n");
  auto doc = d_->loadSourceDocument();
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().message().starts_with("parse " + path().string() + ": ")) << doc.error().message();
  d_->repairSourceIDs();
  EXPECT_EQ(slurp(path()), "sources: [unclosed\n");
}

TEST_F(SourceDocument, ChangesReReadTheFileAndAFailingChangeSavesNothing) {
  // A missing file: the change gets an empty document and creates the file.
  auto made = d_->updateSourceDocument([](config::Document& doc) -> Status {
    EXPECT_TRUE(doc.Sources.empty());
    config::Source s;
    s.Name = "A";
    s.URL = "https://a.example/feed";
    doc.Sources.push_back(s);
    return {};
  });
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(fs::exists(path()));

  // An outside edit between two changes survives the second one.
  write("sources:\n  - {id: 1, name: A, url: 'https://a.example/feed'}\n  - {id: 2, name: B, url: 'https://b.example/feed'}\nnext_id: 3\n");
  ASSERT_TRUE(d_->moveSourceToFolder(2, " Posao\\Biznis//vesti/ "));
  auto doc = d_->loadSourceDocument();
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Sources.size(), 2u);
  EXPECT_EQ(doc->Sources[1].Folder, "Posao/Biznis/vesti");

  // Failing changes leave the file byte for byte.
  const std::string before = slurp(path());
  for (int64_t id : {int64_t{0}, int64_t{99}}) {
    auto st = d_->moveSourceToFolder(id, "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "source id " + std::to_string(id) + " not found");
  }
  auto refused = d_->updateSourceDocument([](config::Document& doc) -> Status {
    doc.Sources.clear();
    return Fail("refused");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refused");
  auto invalid = d_->updateSourceDocument([](config::Document& doc) -> Status {
    doc.Sources[0].URL = "not a url";  // Save validates and refuses
    return {};
  });
  EXPECT_FALSE(invalid);
  EXPECT_EQ(slurp(path()), before);

  // A broken file: the change function never runs.
  write("sources: [unclosed\n");
  bool called = false;
  EXPECT_FALSE(d_->updateSourceDocument([&called](config::Document&) -> Status {
    called = true;
    return {};
  }));
  EXPECT_FALSE(called);
  EXPECT_EQ(slurp(path()), "sources: [unclosed\n");
}

TEST(MoveSourceInDocument, FirstMatchOnly) {
  config::Document doc;
  doc.Sources.resize(2);
  doc.Sources[0].ID = 4;
  doc.Sources[1].ID = 4;
  ASSERT_TRUE(moveSourceInDocument(doc, 4, "a/./b/../c"));
  EXPECT_EQ(doc.Sources[0].Folder, "a/c");
  EXPECT_EQ(doc.Sources[1].Folder, "");
}

}  // namespace
}  // namespace tarvo::gui
