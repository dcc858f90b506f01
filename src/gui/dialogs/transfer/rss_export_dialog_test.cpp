// The RSS export of the view through the save dialog.
#include <gtest/gtest.h>

#include <QFileDialog>

#include "database/database.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/dialogs_testing.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

// The stored items, the desktop and the save dialog are real here, and the tests follow the export
// through its status line. Those texts are compared literally in English.
class RSSExportDialog : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
  }
  void TearDown() override {
    desktopFixture::TearDown();
    // The language outlives the fixture, so it is put back for whatever test runs next in the
    // process.
    setLanguage("sr");
  }
  // Stores n items in feed 1. GUIDs and links differ by index (the first is "g0"), so no two are
  // duplicates, and the http(s) links make the items exportable.
  void insertItems(int n) {
    std::vector<database::FeedItemWithGroups> items(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      database::FeedItem& it = items[static_cast<std::size_t>(i)].Item;
      it.FeedID = 1;
      it.GUID = "g" + std::to_string(i);
      it.Title = "Item " + std::to_string(i);
      it.Link = "https://x.example/" + std::to_string(i);
      it.Description = "text " + std::to_string(i);
    }
    ASSERT_TRUE(database::InsertItemsWithGroupsWithRules(Context::Background(), db(), items, nullptr));
  }
  // Counts matches, stepping one character past each hit, so overlapping ones count too: "aa" is
  // found twice in "aaa".
  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(RSSExportDialog, MoreThanTenThousandIsLimitedAndWritten) {
  // One more than the 10,000 the export takes, the smallest store that shows the limit.
  insertItems(10'001);
  desktop& d = makeDesktop();
  d.dbPath = dir_ + "/store.db";
  dialogs().exportRSS();
  // exportRSS sets this text before its worker starts, and the worker's result needs the event
  // loop, so it cannot have been replaced yet.
  EXPECT_EQ(status(), "Preparing export...");
  ASSERT_TRUE(waitFor([] { return testing::visibleFileChooser() != nullptr; }));
  EXPECT_EQ(status(), "RSS ready to export (10000 items, limited)");
  QFileDialog* chooser = testing::visibleFileChooser();
  EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(chooser->selectedFiles().value(0).endsWith("/tarvo.xml"));
  const std::string out = dir_ + "/view.xml";
  testing::acceptChooser(chooser, QString::fromStdString(out));
  ASSERT_TRUE(waitFor([this] { return status() != "Exporting RSS..."; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), "RSS exported (10000 items)");
  const std::string written = gui::testing::slurp(out);
  // Counting in the file shows that the limit holds for the document itself, not only for the
  // status text.
  EXPECT_EQ(count(written, "<item>"), 10'000u);
}

TEST_F(RSSExportDialog, CancelKeepsTheReadyTextAndManagedFilesAreRefused) {
  insertItems(3);
  desktop& d = makeDesktop();
  d.dbPath = dir_ + "/store.db";
  dialogs().exportRSS();
  ASSERT_TRUE(waitFor([] { return testing::visibleFileChooser() != nullptr; }));
  // A rejected chooser never runs the export's callback, so the ready text stays.
  testing::visibleFileChooser()->reject();
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), "RSS ready to export (3 items)");

  dialogs().exportRSS();
  ASSERT_TRUE(waitFor([] { return testing::visibleFileChooser() != nullptr; }));
  QFileDialog* chooser = testing::visibleFileChooser();
  // Emitting the signal hands the path straight to the callback. It is dbPath plus "-wal", which
  // validateExportTarget refuses before a write worker starts.
  emit chooser->fileSelected(QString::fromStdString(dir_ + "/store.db-wal"));
  chooser->close();
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), "Export error: export must not overwrite managed file " + dir_ + "/store.db-wal");
  EXPECT_EQ(d.runningWorkers(), 0);
}

TEST_F(RSSExportDialog, AnEmptyViewOpensNoDialog) {
  // No items are inserted, so the search finds nothing and the worker reports an error instead of
  // a document.
  makeDesktop();
  dialogs().exportRSS();
  ASSERT_TRUE(waitFor([this] { return status() != "Preparing export..."; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), "Export error: export needs at least one item with an http(s) link");
  EXPECT_EQ(testing::visibleFileChooser(), nullptr);
}

}  // namespace
}  // namespace tarvo::gui
