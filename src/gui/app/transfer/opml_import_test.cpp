#include "gui/app/transfer/opml_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"

namespace tarvo::gui {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("tarvo-opml-import-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int n_ = 0;
  fs::path path_;
};

config::Source src(int64_t id, std::string url, std::string folder = "") {
  config::Source s;
  s.ID = id;
  s.Name = "s" + std::to_string(id);
  s.URL = std::move(url);
  s.Folder = std::move(folder);
  return s;
}

// An OPML document padded with white space inside the body to `size` bytes.
std::string paddedOPML(std::size_t size) {
  const std::string head =
      "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><body>"
      "<outline text=\"A\" xmlUrl=\"https://a.example/feed\"/>";
  const std::string tail = "</body></opml>\n";
  std::string doc = head;
  doc.append(size - head.size() - tail.size(), ' ');
  doc += tail;
  return doc;
}

TEST(OPMLFile, SizeLimitAndFileKinds) {
  TempDir dir;
  const fs::path exact = dir.path() / "exact.opml", over = dir.path() / "over.opml";
  testing::spit(exact, paddedOPML(16'777'216));
  testing::spit(over, paddedOPML(16'777'217));
  ASSERT_EQ(fs::file_size(exact), 16'777'216u);
  ASSERT_EQ(fs::file_size(over), 16'777'217u);

  auto ok = readOPMLFile(exact.string());
  ASSERT_EQ(ok.kind, opmlFileOutcome::Kind::Document) << messageOrNil(ok.err);
  ASSERT_EQ(ok.doc.Sources.size(), 1u);

  auto big = readOPMLFile(over.string());
  EXPECT_EQ(big.kind, opmlFileOutcome::Kind::TooLarge);
  ASSERT_TRUE(big.err);
  EXPECT_EQ(big.err->message(), "OPML fajl je prevelik");

  // A FIFO nobody writes to is refused at once instead of blocking.
  const fs::path fifo = dir.path() / "pipe.opml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto pipe = readOPMLFile(fifo.string());
  EXPECT_EQ(pipe.kind, opmlFileOutcome::Kind::ReadError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(readOPMLFile(dir.path().string()).kind, opmlFileOutcome::Kind::ReadError);
  EXPECT_EQ(readOPMLFile((dir.path() / "missing.opml").string()).kind, opmlFileOutcome::Kind::ReadError);

  EXPECT_EQ(parseOPMLBytes("<opml><body><outline").kind, opmlFileOutcome::Kind::ParseError);
  EXPECT_EQ(parseOPMLBytes("<opml version=\"2.0\"><body/></opml>").kind, opmlFileOutcome::Kind::Empty);
}

TEST(OPMLImport, RebaseIntoFolder) {
  config::ParsedOPML doc;
  doc.Sources = {src(0, "https://a.example/", ""), src(0, "https://b.example/", "B/C")};
  doc.Folders = {"B", "B/C"};
  config::ParsedOPML into = doc;
  rebaseOPML(into, " A/ ");
  EXPECT_EQ(into.Sources[0].Folder, "A");
  EXPECT_EQ(into.Sources[1].Folder, "A/B/C");
  EXPECT_EQ(into.Folders, (std::vector<std::string>{"A/B", "A/B/C"}));
  config::ParsedOPML root = doc;
  root.Sources[1].Folder = "B/./C/";
  rebaseOPML(root, "");
  EXPECT_EQ(root.Sources[0].Folder, "");
  EXPECT_EQ(root.Sources[1].Folder, "B/C");
}

TEST(OPMLImport, ForwardOnlyProgress) {
  forwardProgress p;
  EXPECT_TRUE(p.show(2));
  EXPECT_FALSE(p.show(1));  // arrived late
  EXPECT_FALSE(p.show(2));
  EXPECT_TRUE(p.show(3));
  p.close(5);
  EXPECT_FALSE(p.show(4));
  EXPECT_EQ(p.shown(), 5);
}

TEST(OPMLImport, FreeIDs) {
  EXPECT_EQ(freeSourceID(5, {}), 5);
  EXPECT_EQ(freeSourceID(0, {1, 2}), 3);
  EXPECT_EQ(freeSourceID(config::kMaxSourceID + 1, {}), 1);
  EXPECT_EQ(freeSourceID(config::kMaxSourceID, {1, config::kMaxSourceID}), 2);
}

// Drives the import worker with a scripted probe; UI steps run in order on
// the test's thread after the worker returns.
struct Harness {
  config::Document doc;
  std::map<std::string, Result<std::string>> answers;  // URL -> probe answer; absent: "Title"
  std::vector<std::string> probed;
  std::mutex mu;
  std::deque<std::move_only_function<void()>> ui;
  std::vector<std::pair<int64_t, int64_t>> steps;
  std::vector<QString> messages;
  int saves = 0;

  opmlImportCalls calls() {
    opmlImportCalls c;
    c.loadDocument = [this]() -> Result<config::Document> { return doc; };
    c.probe = [this](const Context&, const std::string& url) -> Result<std::string> {
      std::lock_guard lock(mu);
      probed.push_back(url);
      auto it = answers.find(url);
      return it == answers.end() ? Result<std::string>("Title") : it->second;
    };
    c.updateDocument = [this](const std::function<Status(config::Document&)>& change) -> Status {
      config::Document fresh = doc;
      if (auto st = change(fresh); !st) return st;
      doc = fresh;
      ++saves;
      return {};
    };
    c.nameFromURL = [](std::string_view url) {
      return url.find("nohost") != std::string_view::npos ? std::string() : std::string("host.example");
    };
    c.toUI = [this](std::move_only_function<void()> fn) {
      std::lock_guard lock(mu);
      ui.push_back(std::move(fn));
    };
    c.progress = [this](int64_t done, int64_t total, const QString& message, const QString&) {
      steps.emplace_back(done, total);
      messages.push_back(message);
    };
    return c;
  }
  void drainUI() {
    while (!ui.empty()) {
      auto fn = std::move(ui.front());
      ui.pop_front();
      fn();
    }
  }
};

TEST(OPMLImport, MergeRules) {
  Harness h;
  h.doc.Sources = {src(7, "https://known.example/feed")};
  h.doc.NextID = 8;
  config::ParsedOPML parsed;
  config::Source named = src(0, "https://a.example/feed", "X");
  named.Name = "Moje ime";
  config::Source untitled = src(0, "https://b.example/feed");
  untitled.Name.clear();
  untitled.Type = "  ";
  config::Source disabled = src(0, "https://c.example/feed");
  disabled.Enabled = false;
  config::Source bare = src(0, "https://nohost.example/feed");
  bare.Name.clear();
  h.answers["https://nohost.example/feed"] = Result<std::string>("");
  parsed.Sources = {named, src(0, "https://KNOWN.example/feed"), untitled, named, disabled, bare};
  parsed.Folders = {"X"};

  auto out = runOPMLImport(Context::Background(), h.calls(), parsed);
  h.drainUI();
  ASSERT_EQ(out.end, opmlImportOutcome::End::Done);
  // The known feed and the repeat are skipped and never probed.
  EXPECT_EQ(out.skipped, 2);
  EXPECT_EQ(h.probed.size(), 4u);
  for (const auto& url : h.probed) EXPECT_NE(url, "https://KNOWN.example/feed");
  ASSERT_EQ(out.merge.added.size(), 4u);
  const auto& a = out.merge.added;
  EXPECT_EQ(a[0].Name, "Moje ime");  // the OPML name wins over the title
  EXPECT_EQ(a[0].ID, 8);
  EXPECT_EQ(a[0].Folder, "X");
  EXPECT_EQ(a[1].Name, "Title");
  EXPECT_EQ(a[1].Type, "auto");
  EXPECT_EQ(a[2].Enabled, std::optional<bool>(false));
  EXPECT_EQ(a[0].Enabled, std::optional<bool>(true));
  EXPECT_EQ(a[3].Name, "feed-11");
  EXPECT_EQ(h.doc.Sources.size(), 5u);
  EXPECT_EQ(h.doc.Folders, (std::vector<std::string>{"X"}));
  // Progress: start, the probes in forward order only, then saving.
  ASSERT_GE(h.steps.size(), 2u);
  EXPECT_EQ(h.steps.front(), (std::pair<int64_t, int64_t>{0, 4}));
  EXPECT_EQ(h.steps.back(), (std::pair<int64_t, int64_t>{4, 4}));
  EXPECT_EQ(h.messages.back(), "Čuvam izvore...");
  for (std::size_t i = 1; i < h.steps.size(); ++i) EXPECT_LE(h.steps[i - 1].first, h.steps[i].first);

  auto report = opmlImportResult(out, true);
  EXPECT_EQ(report.status, "Uvezeno izvora: 4. Preskočeno: 2.");
  EXPECT_EQ(report.title, "OPML uvezen");
  EXPECT_FALSE(report.failureList);
  EXPECT_TRUE(report.reload);
  EXPECT_TRUE(report.favicons);
  EXPECT_EQ(report.message, "Uvezeno izvora: 4. Preskočeno: 2. Kliknite Osveži feedove da preuzmete vesti.");
}

TEST(OPMLImport, AddedMeanwhileIsSkippedInTheMerge) {
  Harness h;
  config::ParsedOPML parsed;
  parsed.Sources = {src(0, "https://a.example/feed"), src(0, "https://b.example/feed")};
  auto calls = h.calls();
  auto update = calls.updateDocument;
  calls.updateDocument = [&](const std::function<Status(config::Document&)>& change) {
    h.doc.Sources.push_back(src(3, "https://a.example/feed"));  // another dialog added it
    return update(change);
  };
  auto out = runOPMLImport(Context::Background(), calls, parsed);
  ASSERT_EQ(out.end, opmlImportOutcome::End::Done);
  EXPECT_EQ(out.skipped, 1);
  ASSERT_EQ(out.merge.added.size(), 1u);
  EXPECT_EQ(out.merge.added[0].ID, 4);
}

TEST(OPMLImport, FoldersOnlyAndAllProbesFailing) {
  {
    Harness h;
    config::ParsedOPML parsed;
    parsed.Folders = {"A/B", "A/B/C"};
    auto out = runOPMLImport(Context::Background(), h.calls(), parsed);
    h.drainUI();
    ASSERT_EQ(out.end, opmlImportOutcome::End::Done);
    EXPECT_EQ(h.saves, 1);
    EXPECT_EQ(h.doc.Folders, parsed.Folders);
    EXPECT_TRUE(h.probed.empty());
    ASSERT_EQ(h.steps.size(), 1u);
    EXPECT_EQ(h.steps[0], (std::pair<int64_t, int64_t>{1, 1}));
    EXPECT_EQ(h.messages[0], "Nema novih izvora");
    auto report = opmlImportResult(out, true);
    EXPECT_TRUE(report.reload);
    EXPECT_EQ(report.status, "Nema novih izvora");
    EXPECT_EQ(report.title, "OPML");
    EXPECT_EQ(report.message, "Svi izvori su već u listi (preskočeno 0).");
    EXPECT_FALSE(report.favicons);
  }
  {
    Harness h;
    config::ParsedOPML parsed;
    parsed.Sources = {src(0, "https://a.example/feed", "F"), src(0, "https://b.example/feed", "F")};
    parsed.Folders = {"F"};
    for (const auto& s : parsed.Sources) h.answers[s.URL] = Fail("unexpected status 404 Not Found");
    auto out = runOPMLImport(Context::Background(), h.calls(), parsed);
    ASSERT_EQ(out.end, opmlImportOutcome::End::Done);
    EXPECT_TRUE(out.merge.added.empty());
    ASSERT_EQ(out.merge.failures.size(), 2u);
    EXPECT_EQ(out.merge.failures[0].Name, "s0");
    EXPECT_EQ(h.doc.Folders, (std::vector<std::string>{"F"}));  // the folders are still written
    EXPECT_TRUE(h.doc.Sources.empty());
    auto report = opmlImportResult(out, true);
    EXPECT_TRUE(report.reload);
    EXPECT_TRUE(report.failureList);
    EXPECT_EQ(report.status, "Odbijeni izvori: 2.");
    EXPECT_EQ(report.title, "Uvoz OPML");
    EXPECT_EQ(report.message, "Odbijeni izvori: 2.");
  }
}

TEST(OPMLImport, EndedContextWritesNothing) {
  Harness h;
  auto [ctx, cancel] = WithCancel(Context::Background());
  config::ParsedOPML parsed;
  parsed.Sources = {src(0, "https://a.example/feed")};
  auto calls = h.calls();
  calls.probe = [&](const Context&, const std::string&) -> Result<std::string> {
    cancel();
    return Fail("context canceled");
  };
  auto out = runOPMLImport(ctx, calls, parsed);
  EXPECT_EQ(out.end, opmlImportOutcome::End::Canceled);
  EXPECT_EQ(h.saves, 0);

  Harness broken;
  auto bc = broken.calls();
  bc.loadDocument = []() -> Result<config::Document> { return Fail("read sources: permission denied"); };
  auto failed = runOPMLImport(Context::Background(), bc, parsed);
  EXPECT_EQ(failed.end, opmlImportOutcome::End::SourceError);
  EXPECT_TRUE(broken.probed.empty());
}

TEST(OPMLImport, ResultTexts) {
  setLanguage("en");
  opmlImportOutcome out;
  out.end = opmlImportOutcome::End::Done;
  out.merge.added.resize(2);
  out.merge.failures.push_back({"https://x.example/", "", Error("e")});
  out.skipped = 0;
  auto r = opmlImportResult(out, false);
  EXPECT_EQ(r.status, "Sources imported: 2. Rejected: 1.");
  EXPECT_TRUE(r.failureList);
  EXPECT_EQ(r.title, "OPML imported");
  EXPECT_EQ(opmlFailureText("https://x.example/", "", "not a feed"), "https://x.example/\nnot a feed");
  EXPECT_EQ(opmlFailureText("https://x.example/", "X", "not a feed"), "X\nhttps://x.example/\nnot a feed");
  EXPECT_EQ(opmlExportedText(3), "OPML exported (3 sources)");
  setLanguage("sr");
}

// An OPML file as other readers write it: folders as outlines without a
// feed address, feeds named by text only or by title only, htmlUrl beside
// xmlUrl, an outer category outline; everything comes in.
TEST(OPMLImport, FileFromOtherReaders) {
  const std::string opml = R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="1.0">
  <head><title>Subscriptions</title></head>
  <body>
    <outline text="Tech" title="Tech">
      <outline type="rss" text="Ars" xmlUrl="https://ars.example/feed" htmlUrl="https://ars.example/"/>
      <outline title="Only title" type="rss" xmlUrl="http://title.example/rss.xml"/>
      <outline text="Deep">
        <outline text="Inner &amp; more" type="atom" xmlUrl="https://inner.example/atom"/>
      </outline>
    </outline>
    <outline text="Top" xmlUrl="https://top.example/rss" htmlUrl="https://top.example"/>
    <outline text="Empty folder"><outline text="Sub"/></outline>
  </body>
</opml>)";
  auto file = parseOPMLBytes(opml);
  ASSERT_EQ(file.kind, opmlFileOutcome::Kind::Document) << messageOrNil(file.err);
  rebaseOPML(file.doc, "Uvoz");
  Harness h;
  auto out = runOPMLImport(Context::Background(), h.calls(), file.doc);
  ASSERT_EQ(out.end, opmlImportOutcome::End::Done);
  ASSERT_EQ(out.merge.added.size(), 4u);
  std::map<std::string, config::Source> byURL;
  for (const auto& s : h.doc.Sources) byURL[s.URL] = s;
  EXPECT_EQ(byURL["https://ars.example/feed"].Name, "Ars");
  EXPECT_EQ(byURL["https://ars.example/feed"].Folder, "Uvoz/Tech");
  EXPECT_EQ(byURL["http://title.example/rss.xml"].Name, "Only title");
  EXPECT_EQ(byURL["https://inner.example/atom"].Name, "Inner & more");
  EXPECT_EQ(byURL["https://inner.example/atom"].Folder, "Uvoz/Tech/Deep");
  EXPECT_EQ(byURL["https://inner.example/atom"].Type, "atom");
  EXPECT_EQ(byURL["https://top.example/rss"].Folder, "Uvoz");
  const auto folders = config::FoldersWithAncestors(h.doc.Folders, h.doc.Sources);
  for (const char* f : {"Uvoz", "Uvoz/Tech", "Uvoz/Tech/Deep"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), f), folders.end()) << f;
  }
}

TEST(OPMLExport, WholeListAsOtherReadersRead) {
  config::Document doc;
  doc.Folders = {"Posao", "Posao/Biznis", "Prazna"};
  doc.Sources = {src(1, "https://a.example/feed", "Posao/Biznis"), src(2, "https://b.example/feed")};
  doc.Sources[1].Enabled = false;
  auto out = buildOPMLExport(doc);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->sources, 2);
  EXPECT_NE(out->bytes.find("<body>"), std::string::npos);
  EXPECT_NE(out->bytes.find("xmlUrl=\"https://a.example/feed\""), std::string::npos);
  EXPECT_NE(out->bytes.find("<outline text=\"Posao\" title=\"Posao\">"), std::string::npos);
  EXPECT_NE(out->bytes.find("type=\"rss\" xmlUrl=\"https://a.example/feed\""), std::string::npos);
  // It reads back with every feed, folder and switch.
  auto back = parseOPMLBytes(out->bytes);
  ASSERT_EQ(back.kind, opmlFileOutcome::Kind::Document);
  ASSERT_EQ(back.doc.Sources.size(), 2u);
  EXPECT_EQ(back.doc.Sources[0].Folder, "Posao/Biznis");
  EXPECT_EQ(back.doc.Sources[1].Enabled, std::optional<bool>(false));
  EXPECT_NE(std::find(back.doc.Folders.begin(), back.doc.Folders.end(), "Prazna"), back.doc.Folders.end());
  EXPECT_STREQ(kOPMLExportName, "tarvo-feeds.opml");
}

}  // namespace
}  // namespace tarvo::gui
