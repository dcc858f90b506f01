/*
 * Exercises the export from the query to the file on disk. The first two tests drive runRSSExport
 * with lambdas in place of the database search, looking at the limit and at which failures stay
 * silent. WriteAll runs the write loop against a scripted in-memory writer, and the Files fixture
 * gives the path check and the real writer a temporary directory tree with managed files in it.
 */
#include "gui/app/transfer/rss_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

// IDs count from 1, so the last ID of a cut list equals its length. Without links the items carry
// ftp addresses, which the document builder does not accept.
std::vector<database::FeedItem> items(int n, bool withLinks = true) {
  std::vector<database::FeedItem> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& it = out[static_cast<std::size_t>(i)];
    it.ID = i + 1;
    it.FeedID = 1;
    it.Title = "Vest " + std::to_string(i + 1);
    it.Link = withLinks ? "https://example.com/" + std::to_string(i + 1) : "ftp://example.com/x";
    it.PublishedAt = "2026-01-02T03:04:05Z";
  }
  return out;
}

TEST(RSSExport, LimitOfTenThousand) {
  database::SearchQuery view;
  view.Text = "x";
  view.Limit = 500;
  view.Summary = true;
  database::SearchQuery asked;
  auto search = [&](int n) {
    // n is captured by value because it is a parameter of the outer lambda and is gone by the time
    // the search runs; asked outlives both.
    return [&asked, n](const Context&, const database::SearchQuery& q) -> Result<std::vector<database::FeedItem>> {
      asked = q;
      // Honours the query's limit as a database would: 10,050 available and 10,001 asked for gives
      // 10,001.
      return items(std::min<int>(n, static_cast<int>(q.Limit)));
    };
  };
  auto over = runRSSExport(Context::Background(), search(10'050), view, nullptr);
  ASSERT_EQ(over.kind, rssExportOutcome::Kind::Ready) << messageOrNil(over.err);
  EXPECT_EQ(asked.Limit, 10'001);
  EXPECT_FALSE(asked.Summary);
  EXPECT_EQ(asked.Text, "x");
  EXPECT_TRUE(over.ready.limited);
  ASSERT_EQ(over.ready.items.size(), 10'000u);
  EXPECT_EQ(over.ready.items.back().ID, 10'000);
  // The "<" marks the end of the link, so a longer number with the same leading digits cannot
  // match.
  EXPECT_EQ(over.ready.bytes.find("https://example.com/10001<"), std::string::npos);
  EXPECT_NE(over.ready.bytes.find("https://example.com/10000<"), std::string::npos);
  EXPECT_EQ(rssReadyText(10'000, true).toStdString(), "RSS spreman za izvoz (10000 vesti, ograničeno)");

  // The boundary: 10,001 are asked for but 10,000 come back, so nothing is cut and the flag stays
  // false.
  auto exact = runRSSExport(Context::Background(), search(10'000), view, nullptr);
  ASSERT_EQ(exact.kind, rssExportOutcome::Kind::Ready);
  EXPECT_FALSE(exact.ready.limited);
  EXPECT_EQ(exact.ready.items.size(), 10'000u);
  setLanguage("en");
  EXPECT_EQ(rssReadyText(10'000, false).toStdString(), "RSS ready to export (10000 items)");
  EXPECT_EQ(rssExportedText(3).toStdString(), "RSS exported (3 items)");
  // The language outlives the test, so it is set back for those that run after it.
  setLanguage("sr");
}

TEST(RSSExport, ErrorsAndShutdown) {
  auto noLink = [](const Context&, const database::SearchQuery&) -> Result<std::vector<database::FeedItem>> {
    return items(3, false);
  };
  // The search succeeds here; the error comes from building the document, which is why it is
  // reported and not silent. The empty list below fails at the same stage.
  auto out = runRSSExport(Context::Background(), noLink, {}, nullptr);
  ASSERT_EQ(out.kind, rssExportOutcome::Kind::Error);
  EXPECT_EQ(out.err->message(), "export needs at least one item with an http(s) link");
  auto empty = [](const Context&, const database::SearchQuery&) -> Result<std::vector<database::FeedItem>> {
    return std::vector<database::FeedItem>{};
  };
  EXPECT_EQ(runRSSExport(Context::Background(), empty, {}, nullptr).kind, rssExportOutcome::Kind::Error);

  auto failing = [](const Context&, const database::SearchQuery&) -> Result<std::vector<database::FeedItem>> {
    return Fail("context canceled");
  };
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The same failing search runs three times, and only the cancelled context or the shutdown
  // callback turns its error into silence.
  EXPECT_EQ(runRSSExport(ctx, failing, {}, nullptr).kind, rssExportOutcome::Kind::Silent);
  EXPECT_EQ(runRSSExport(Context::Background(), failing, {}, [] { return true; }).kind,
            rssExportOutcome::Kind::Silent);
  EXPECT_EQ(runRSSExport(Context::Background(), failing, {}, [] { return false; }).kind,
            rssExportOutcome::Kind::Error);
}

// A writer that takes at most `chunk` bytes a call (0: nothing), can fail
// its writes or its close, and records what happened.
struct fakeWriter : exportWriter {
  int64_t chunk = 1 << 20;
  std::optional<std::string> writeError, closeError;
  std::string got;
  int writes = 0, closes = 0;
  bool abandoned = false;
  Result<int64_t> write(std::string_view b) override {
    ++writes;
    if (writeError) return Fail(*writeError);
    const auto n = std::min<int64_t>(chunk, static_cast<int64_t>(b.size()));
    // The max keeps a negative count from becoming a huge length in the cast.
    got.append(b.substr(0, static_cast<std::size_t>(std::max<int64_t>(n, 0))));
    return n;
  }
  Status close() override {
    ++closes;
    if (closeError) return Fail(*closeError);
    return {};
  }
  void abandon() override { abandoned = true; }
};

TEST(RSSExport, WriteAll) {
  fakeWriter partial;
  partial.chunk = 3;
  ASSERT_TRUE(writeExportFile(partial, "abcdefgh"));
  EXPECT_EQ(partial.got, "abcdefgh");
  // Eight bytes at three a call are taken as 3, 3 and 2.
  EXPECT_EQ(partial.writes, 3);
  EXPECT_EQ(partial.closes, 1);

  fakeWriter none;
  none.chunk = 0;
  auto st = writeExportFile(none, "abc");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "short write");
  EXPECT_EQ(none.closes, 1);
  EXPECT_TRUE(none.abandoned);

  fakeWriter broken;
  // Both steps fail, so the message shows which error wins; the single close shows that the writer
  // is still ended.
  broken.writeError = "disk full";
  broken.closeError = "close failed";
  st = writeExportFile(broken, "abc");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(broken.closes, 1);

  fakeWriter closing;
  // Every byte is taken, so the close's own error is what the caller gets.
  closing.closeError = "close failed";
  st = writeExportFile(closing, "abc");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "close failed");

  fakeWriter nothing;
  ASSERT_TRUE(writeExportFile(nothing, ""));
  // An empty view skips the loop, yet the writer is still closed.
  EXPECT_EQ(nothing.writes, 0);
  EXPECT_EQ(nothing.closes, 1);
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tarvo-rss-export-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process ID may have left.
    fs::remove_all(root);
    fs::create_directories(root / "data" / "source-icons");
    fs::create_directories(root / "filters");
    for (const char* f : {"data/morvask.db", "config.yaml", "sources.yaml", "groups.yaml"}) testing::spit(root / f, "x");
    guard = {(root / "data/morvask.db").string(), (root / "config.yaml").string(), (root / "sources.yaml").string(),
             (root / "groups.yaml").string(), (root / "data/source-icons").string()};
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  exportGuard guard;
};

TEST_F(Files, ManagedFilesRefused) {
  // Both links give managed files a second name, so comparing path strings alone would let them
  // through.
  fs::create_symlink(root / "sources.yaml", root / "link.xml");
  fs::create_directory_symlink(root / "data", root / "d2");
  // The "-wal" and "-shm" files were never created by SetUp, so a path is refused even when
  // nothing exists there. The filters folder is refused as well, although the guard has no field
  // for it.
  const char* refused[] = {"data/morvask.db",     "data/morvask.db-wal", "d2/morvask.db-shm", "config.yaml",
                           "sources.yaml",        "groups.yaml",         "link.xml",          "filters/x.yaml",
                           "d2/source-icons/a.png", "./data/../sources.yaml"};
  for (const char* p : refused) {
    auto st = validateExportTarget((root / p).string(), guard);
    EXPECT_FALSE(st) << p;
    auto w = openExportFile((root / p).string(), guard);
    EXPECT_FALSE(w) << p;
  }
  // Two of the refused paths lead to this file, so its content shows that the attempts to open
  // them left it alone.
  EXPECT_EQ(testing::slurp(root / "sources.yaml"), "x");
  auto st = validateExportTarget((root / "data/morvask.db-wal").string(), guard);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "export must not overwrite managed file " + guard.db + "-wal");
  // Near misses that must pass: a neighbour of the database in its folder, and a name that merely
  // begins like the filters folder.
  for (const char* p : {"tarvo.xml", "tarvo-feeds.opml", "data/other.xml", "filters.xml"}) {
    EXPECT_TRUE(validateExportTarget((root / p).string(), guard)) << p;
  }
}

TEST_F(Files, SaveFileReplacesOnlyWhenComplete) {
  const fs::path out = root / "tarvo.xml";
  testing::spit(out, "old");
  {
    auto w = openExportFile(out.string(), guard);
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_TRUE(writeExportFile(**w, "<rss/>"));
  }
  EXPECT_EQ(testing::slurp(out), "<rss/>");
  {
    auto w = openExportFile(out.string(), guard);
    ASSERT_TRUE(w);
    // Some bytes are taken before the writer is abandoned; close then reports success while the
    // target keeps the first export.
    ASSERT_TRUE((*w)->write("partial"));
    (*w)->abandon();
    EXPECT_TRUE((*w)->close());
  }
  EXPECT_EQ(testing::slurp(out), "<rss/>");
  // A FIFO as the target is replaced, never opened for writing.
  const fs::path fifo = root / "pipe.xml";
  // Opening a FIFO for writing normally blocks until a reader appears, so a direct open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto w = openExportFile(fifo.string(), guard);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(writeExportFile(**w, "<rss/>"));
  EXPECT_TRUE(fs::is_regular_file(fifo));
}

}  // namespace
}  // namespace tarvo::gui
