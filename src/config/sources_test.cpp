#include "config/sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/syserror.hpp"
#include "testing/files_testing.hpp"

namespace tarvo::config {
namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "# tarvo feed sources.\n"
    "# Add sources in the app (Izvori -> Dodaj izvore...) or edit by hand.\n"
    "# Each source has a folder path (uses \"/\" for nesting, e.g. Posao/Biznis).\n"
    "# The folders list keeps empty folders visible in the GUI tree.\n"
    "# type: auto (default), rss, atom, xml or html.\n";

class ConfigSources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = (dir_ / "sources.yaml").string();
  }

  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void put(const std::string& s) { std::ofstream(path_, std::ios::binary) << s; }

  LoadedDocument load(const std::string& yaml) {
    put(yaml);
    auto got = LoadDocumentWithRepair(path_);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : LoadedDocument{};
  }

  fs::path dir_;
  tarvo::testing::TempDir tmp_;
  std::string path_;
};

TEST_F(ConfigSources, HeaderIsExactly279Bytes) { EXPECT_EQ(kHeader.size(), 279u); }

TEST_F(ConfigSources, EmptyFileLoadsRepairedAndSavesEmptyDocument) {
  LoadedDocument got = load("");
  EXPECT_TRUE(got.Repaired);
  EXPECT_TRUE(got.Doc.Sources.empty());
  EXPECT_EQ(got.Doc.NextID, 1);
  ASSERT_TRUE(got.Doc.Save(path_));
  EXPECT_EQ(read(path_), kHeader + "sources: []\nnext_id: 1\n");
}

TEST_F(ConfigSources, SaveWritesTheNormalisedDocument) {
  Document doc;
  doc.Folders = {"Empty"};
  doc.Sources.push_back({.ID = 4, .Name = " Blog ", .URL = " https://example.com/feed ", .Type = " RSS ",
                         .Folder = "News \\ Tech", .Enabled = std::nullopt});
  doc.Sources.push_back({.ID = 0, .Name = "", .URL = "http://other.example/a.xml", .Type = "", .Folder = "",
                         .Enabled = false});
  ASSERT_TRUE(doc.Save(path_));
  EXPECT_EQ(read(path_), kHeader +
                             "folders:\n"
                             "    - Empty\n"
                             "    - News\n"
                             "    - News/Tech\n"
                             "sources:\n"
                             "    - id: 4\n"
                             "      name: Blog\n"
                             "      url: https://example.com/feed\n"
                             "      type: rss\n"
                             "      folder: News/Tech\n"
                             "      enabled: null\n"
                             "    - id: 5\n"
                             "      name: feed-2\n"
                             "      url: http://other.example/a.xml\n"
                             "      type: auto\n"
                             "      enabled: false\n"
                             "next_id: 6\n");
  // The caller's document is untouched: the ID went to the file only.
  EXPECT_EQ(doc.Sources[1].ID, 0);
  EXPECT_EQ(doc.Sources[0].Name, " Blog ");
  EXPECT_EQ(doc.Folders, std::vector<std::string>{"Empty"});
  EXPECT_EQ(doc.NextID, 0);

  // What was written loads back unchanged and needs no repair.
  auto back = LoadDocumentWithRepair(path_);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Repaired);
  EXPECT_EQ(back->Doc.Sources[1].ID, 5);
  EXPECT_FALSE(back->Doc.Sources[1].IsEnabled());
  EXPECT_TRUE(back->Doc.Sources[0].IsEnabled());
  ASSERT_TRUE(back->Doc.Save(path_ + ".2"));
  EXPECT_EQ(read(path_ + ".2"), read(path_));
}

// Thousands of sources whose texts need every scalar style the writer has:
// what is saved loads back as it was, needs no repair and saves to the
// same bytes.
TEST_F(ConfigSources, LargeDocumentRoundTrips) {
  const std::vector<std::string> names = {
      "Plain name", "key: value", "# not a comment", "- dash", "yes", "123", "null", "0x1F", "'quoted'",
      "\"double\"", "Vesti — ćirilica: Вести", "tab\tinside", "two\nlines", "ends with colon:", "a #b", "~",
      "[flow]", "{map}", "*alias", "&anchor", "!tag", "%directive", "@at", "`tick`", "1e5", ".inf", "2001-12-14",
      "line\nbreaks\n\nand blank", "\x7f control", "emoji \xF0\x9F\x93\xB0"};
  const std::vector<std::string> folders = {"", "News", "News/Tech", "Ćirilica/Вести", "a: b/c # d", "yes/no",
                                            "x/\"y\"/z"};
  const std::vector<std::string> types = {"auto", "rss", "atom", "xml", "html"};
  Document doc;
  doc.Folders = {"Empty", "Empty/Deeper: yes"};
  for (int i = 1; i <= 3000; ++i) {
    Source s;
    s.ID = i * 3;
    s.Name = names[i % names.size()] + " " + std::to_string(i);
    s.URL = fmt::format("https://host{}.example.com/feed/{}?q=a%20b&lang=sr#frag", i, names.size() - i % 7);
    s.Type = types[i % types.size()];
    s.Folder = folders[i % folders.size()];
    if (i % 3 == 1) s.Enabled = i % 2 == 0;
    doc.Sources.push_back(std::move(s));
  }
  ASSERT_TRUE(doc.Save(path_));
  const std::string saved = read(path_);

  auto back = LoadDocumentWithRepair(path_);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->Repaired);
  ASSERT_EQ(back->Doc.Sources.size(), doc.Sources.size());
  for (std::size_t i = 0; i < doc.Sources.size(); ++i) {
    const Source& want = doc.Sources[i];
    const Source& got = back->Doc.Sources[i];
    ASSERT_EQ(got.ID, want.ID) << i;
    ASSERT_EQ(got.Name, want.Name) << i;
    ASSERT_EQ(got.URL, want.URL) << i;
    ASSERT_EQ(got.Type, want.Type) << i;
    ASSERT_EQ(got.Folder, want.Folder) << i;
    ASSERT_EQ(got.Enabled, want.Enabled) << i;
  }
  EXPECT_EQ(back->Doc.Folders, FoldersWithAncestors(doc.Folders, doc.Sources));
  EXPECT_EQ(back->Doc.NextID, 9001);

  ASSERT_TRUE(back->Doc.Save(path_ + ".2"));
  EXPECT_EQ(read(path_ + ".2"), saved);
}

struct IDCase {
  const char* name;
  const char* yaml;  // the sources list and next_id
  std::vector<std::int64_t> ids;
  std::int64_t next;
  bool repaired;
};

TEST_F(ConfigSources, IDRepair) {
  const IDCase cases[] = {
      {"missing id", "sources:\n  - {id: 1, url: 'http://a/'}\n  - {url: 'http://b/'}\nnext_id: 2\n", {1, 2}, 3, true},
      {"zero id", "sources:\n  - {id: 0, url: 'http://a/'}\nnext_id: 4\n", {4}, 5, true},
      {"negative id", "sources:\n  - {id: -3, url: 'http://a/'}\nnext_id: 1\n", {1}, 2, true},
      {"next below largest",
       "sources:\n  - {id: 1, url: 'http://a/'}\n  - {id: 2, url: 'http://b/'}\n  - {id: 7, url: 'http://c/'}\n"
       "next_id: 3\n",
       {1, 2, 7},
       8,
       true},
      {"next above largest",
       "sources:\n  - {id: 1, url: 'http://a/'}\n  - {id: 2, url: 'http://b/'}\n  - {id: 7, url: 'http://c/'}\n"
       "next_id: 9\n",
       {1, 2, 7},
       9,
       false},
      {"deleted highest keeps next", "sources:\n  - {id: 1, url: 'http://a/'}\nnext_id: 8\n", {1}, 8, false},
      {"duplicate id", "sources:\n  - {id: 3, url: 'http://a/'}\n  - {id: 3, url: 'http://b/'}\nnext_id: 4\n",
       {3, 4},
       5,
       true},
      {"id too large", "sources:\n  - {id: 1000000000, url: 'http://a/'}\nnext_id: 2\n", {2}, 3, true},
      {"next missing", "sources:\n  - {id: 5, url: 'http://a/'}\n", {5}, 6, true},
      {"next out of range", "sources:\n  - {id: 5, url: 'http://a/'}\nnext_id: 1000000000\n", {5}, 6, true},
      {"top id in use", "sources:\n  - {id: 999999999, url: 'http://a/'}\n  - {url: 'http://b/'}\nnext_id: 5\n",
       {999999999, 1},
       2,
       true},
      {"next taken at the top",
       "sources:\n  - {id: 999999999, url: 'http://a/'}\n  - {id: 1, url: 'http://b/'}\nnext_id: 1\n",
       {999999999, 1},
       2,
       true},
  };
  for (const IDCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedDocument got = load(c.yaml);
    std::vector<std::int64_t> ids;
    for (const Source& s : got.Doc.Sources) ids.push_back(s.ID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(got.Doc.NextID, c.next);
    EXPECT_EQ(got.Repaired, c.repaired);
    // Whatever the load repaired, a save accepts it.
    EXPECT_TRUE(got.Doc.Save(path_));
  }
}

TEST_F(ConfigSources, TolerantLoadDropsUnusableSourcesAndSaysSo) {
  ::testing::internal::CaptureStderr();
  LoadedDocument got = load(
      "sources:\n"
      "  - {id: 1, name: ok, url: 'https://Example.com/feed'}\n"
      "  - {id: 2, name: same, url: 'https://EXAMPLE.com:443/feed'}\n"
      "  - {id: 3, name: ftp, url: 'ftp://example.org/feed'}\n"
      "  - {id: 4, name: creds, url: 'http://user:secret@example.net/feed'}\n"
      "  - {id: 5, name: nohost, url: 'http:///feed'}\n"
      "  - {id: 6, name: typed, url: 'http://example.edu/', type: json}\n"
      "  - {id: 7, name: blank, url: '   '}\n"
      "  - {id: 8, name: '', url: 'http://kept.example/'}\n"
      "next_id: 9\n");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.Repaired);
  ASSERT_EQ(got.Doc.Sources.size(), 2u);
  EXPECT_EQ(got.Doc.Sources[0].Name, "ok");
  // Named by its position among the sources that remain.
  EXPECT_EQ(got.Doc.Sources[1].Name, "feed-2");
  EXPECT_EQ(got.Doc.Sources[1].ID, 8);

  for (const char* want : {"dropped source 2 (\"same\"): same url as source 1 (\"ok\")",
                           "dropped source 3 (\"ftp\"): invalid http(s) url \"ftp://example.org/feed\"",
                           "dropped source 4 (\"creds\"): url carries user information",
                           "dropped source 5 (\"nohost\"): invalid http(s) url",
                           "dropped source 6 (\"typed\"): unknown type \"json\"",
                           "dropped source 7 (\"blank\"): invalid http(s) url"}) {
    EXPECT_NE(log.find(want), std::string::npos) << want << "\nlog:\n" << log;
  }
  EXPECT_EQ(log.find("secret"), std::string::npos) << "a password reached the log";
  EXPECT_NE(log.find("tarvo: " + path_ + ": "), std::string::npos) << log;
}

TEST_F(ConfigSources, WarningsQuoteAShortPrefix) {
  const std::string name = "\u00e9" + std::string(100000, 'n');
  const std::string url = "ftp://" + std::string(100000, 'u');
  ::testing::internal::CaptureStderr();
  LoadedDocument got = load("sources:\n  - {name: '" + name + "', url: '" + url + "'}\n  - {name: '" + name +
                            "', url: 'http://a.example/'}\n  - {name: x, url: 'http://a.example/'}\n");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.Doc.Sources.size(), 1u);
  EXPECT_LT(log.size(), 1000u) << log.substr(0, 2000);
  const std::string prefix = "\"\u00e9" + std::string(118, 'n') + "\"...";
  EXPECT_NE(log.find("dropped source 1 (" + prefix + "): invalid http(s) url \"ftp://" + std::string(114, 'u') +
                     "\"...\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped source 3 (\"x\"): same url as source 2 (" + prefix + ")\n"), std::string::npos) << log;
}

TEST_F(ConfigSources, FolderPathsBeyondTheBoundsAreDropped) {
  auto path = [](int segments, const std::string& seg) {
    std::string p = seg;
    for (int i = 1; i < segments; ++i) p += "/" + seg;
    return p;
  };
  const std::string deepest = path(255, "a"), longName(1024, 'n');
  const std::string longest = path(4, std::string(1023, 'p'));  // 4095 bytes
  const std::string huge = path(32000, "a");                     // 64 KB, 32,000 segments
  std::string yaml = "folders:\n";
  for (const std::string& f : {deepest, path(256, "a"), longName, longName + "n", longest, longest + "pp", huge}) {
    yaml += "  - '" + f + "'\n";
  }
  yaml += "sources:\n";
  int n = 0;
  for (const std::string& f : {deepest, huge, longest + "/q", longName}) {
    yaml += fmt::format("  - {{name: s{}, url: 'http://s{}.example/', folder: '{}'}}\n", n, n, f);
    ++n;
  }
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  LoadedDocument got = load(yaml);
  const auto took = std::chrono::steady_clock::now() - started;
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_LT(log.size(), 2000u) << log.substr(0, 3000);
  EXPECT_TRUE(got.Repaired);
  for (const char* want : {"dropped folder 2 (\"a/a/", "): folder has more than 255 levels\n",
                           "dropped folder 4 (\"nnn", "): folder name longer than 1024 bytes\n",
                           "dropped folder 6 (\"ppp", "): folder path longer than 4096 bytes\n",
                           "dropped folder 7 (\"a/a/", "dropped source 2 (\"s1\"): folder path longer than 4096 bytes\n",
                           "dropped source 3 (\"s2\"): folder path longer than 4096 bytes\n"}) {
    EXPECT_NE(log.find(want), std::string::npos) << want << "\nlog:\n" << log;
  }
  ASSERT_EQ(got.Doc.Sources.size(), 2u);
  EXPECT_EQ(got.Doc.Sources[0].Folder, deepest);
  EXPECT_EQ(got.Doc.Sources[1].Folder, longName);
  EXPECT_EQ(got.Doc.Folders.size(), 255u + 1 + 4);  // each ancestor once
  ASSERT_TRUE(got.Doc.Save(path_));
  EXPECT_LT(fs::file_size(path_), 200000u);  // the 255 ancestors of the deepest take 65 KB

  Document tooDeep;
  tooDeep.Sources = {Source{.ID = 1, .Name = "a", .URL = "http://a/", .Type = {}, .Folder = path(256, "b"), .Enabled = {}}};
  auto st = tooDeep.Save(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validate sources: source 1 (\"a\"): folder has more than 255 levels");
  Document tooLong;
  tooLong.Folders = {"x/" + longName + "n"};
  st = tooLong.Save(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validate sources: folder 1 (\"x/" + std::string(118, 'n') +
                                      "\"...): folder name longer than 1024 bytes");
}

TEST_F(ConfigSources, CosmeticFixesAreNoRepair) {
  LoadedDocument got = load(
      "folders: [A/B]\n"
      "sources:\n"
      "  - {id: 1, name: ' One ', url: ' http://a.example/ ', type: ' RSS ', folder: 'X\\Y'}\n"
      "  - {id: 2, name: Two, url: 'http://b.example/', enabled: null}\n"
      "  - {id: 3, name: Three, url: 'http://c.example/', enabled: false}\n"
      "next_id: 4\n");
  EXPECT_FALSE(got.Repaired);
  EXPECT_EQ(got.Doc.Folders, (std::vector<std::string>{"A", "A/B", "X", "X/Y"}));
  const Source& one = got.Doc.Sources[0];
  EXPECT_EQ(one.Name, "One");
  EXPECT_EQ(one.URL, "http://a.example/");
  EXPECT_EQ(one.Type, "rss");
  EXPECT_EQ(one.Folder, "X/Y");
  EXPECT_EQ(got.Doc.Sources[1].Type, "auto");
  EXPECT_TRUE(got.Doc.Sources[1].IsEnabled());
  EXPECT_FALSE(got.Doc.Sources[1].Enabled.has_value());
  EXPECT_FALSE(got.Doc.Sources[2].IsEnabled());
}

TEST_F(ConfigSources, SaveRefusesWhatItWouldHaveToRepair) {
  auto src = [](std::int64_t id, std::string name, std::string u, std::string type = "") {
    return Source{.ID = id, .Name = std::move(name), .URL = std::move(u), .Type = std::move(type), .Folder = {}, .Enabled = {}};
  };
  struct Case {
    std::vector<Source> sources;
    std::string message;
  } cases[] = {
      {{src(1, "a", "http://a/"), src(2, "nameless", "  ")}, "source 2 (nameless) has no url"},
      {{src(1, "", "")}, "source 1 (feed-1) has no url"},
      {{src(1, "f", "ftp://a/")}, "source \"f\" has an invalid http(s) url: ftp://a/"},
      {{src(1, "u", "http://me@a/")}, "source \"u\" has an invalid http(s) url: http://me@a/"},
      {{src(1, "h", "http://:80/")}, "source \"h\" has an invalid http(s) url: http://:80/"},
      {{src(1, "bad url", "http://a b/")}, "source \"bad url\" has an invalid http(s) url: http://a b/"},
      {{src(1, "t", "http://a/", " JSON ")}, "source \"t\" has an unknown type \"json\" (use auto, rss, atom, xml or html)"},
      {{src(1, "x", "http://A/feed"), src(2, "y", "http://a:80/feed")}, "sources 1 (\"x\") and 2 (\"y\") have the same url"},
      {{src(1000000000, "big", "http://a/")}, "source id 1000000000 is too large"},
      {{src(3, "a", "http://a/"), src(3, "b", "http://b/")}, "duplicate source id 3"},
  };
  for (const Case& c : cases) {
    Document doc;
    doc.Sources = c.sources;
    auto st = doc.Save(path_);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message(), "validate sources: " + c.message);
    EXPECT_FALSE(fs::exists(path_)) << "a refused save wrote the file";
  }
}

TEST_F(ConfigSources, NormalizeFolderExamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"  News \\ Tech  ", "News/Tech"}, {"A/./B//C/", "A/B/C"}, {"A/B/../C", "A/C"}, {"../A", "A"},
      {"/", ""},   {".", ""},    {"", ""},   {" a / b ", "a/b"}, {"A/B/../../..", ""}, {"Posao/Biznis", "Posao/Biznis"},
      {"\u00a0Vesti\u2003/Sport", "Vesti/Sport"},  // Unicode white space
      {"case/Case", "case/Case"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NormalizeFolder(in), want) << in;
}

TEST_F(ConfigSources, FoldersWithAncestorsInOrderOfFirstAppearance) {
  std::vector<Source> sources(2);
  sources[0].Folder = "a/b/c/d/e";
  sources[1].Folder = " x \\ y ";
  EXPECT_EQ(FoldersWithAncestors({"a/b", "a/b/c/d", "x", "a/f", "a//b/./c", ""}, sources),
            (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/d", "x", "a/f", "a/b/c/d/e", "x/y"}));
}

TEST_F(ConfigSources, NextSourceIDFunctions) {
  auto withIDs = [](std::initializer_list<std::int64_t> ids) {
    std::vector<Source> v;
    for (auto id : ids) {
      Source s;
      s.ID = id;
      v.push_back(s);
    }
    return v;
  };
  EXPECT_EQ(NextSourceID({}), 1);
  EXPECT_EQ(NextSourceID(withIDs({3, 1})), 4);
  EXPECT_EQ(NextSourceID(withIDs({0, -4, 1000000000})), 1);  // out-of-range IDs do not count
  // The top ID in use: the smallest free ID, never a wrap past the top.
  EXPECT_EQ(NextSourceID(withIDs({999999999, 1, 2, 4})), 3);

  Document doc;
  doc.Sources = withIDs({1, 2});
  doc.NextID = 9;
  EXPECT_EQ(doc.NextSourceID(), 9);  // the deleted IDs 3..8 are not reused
  doc.NextID = 2;
  EXPECT_EQ(doc.NextSourceID(), 3);
  doc.NextID = 0;
  EXPECT_EQ(doc.NextSourceID(), 3);
  doc.NextID = 1000000000;
  EXPECT_EQ(doc.NextSourceID(), 3);
  doc.Sources = withIDs({999999999});
  doc.NextID = 5;
  EXPECT_EQ(doc.NextSourceID(), 1);
  EXPECT_EQ(doc.NextID, 5);  // nothing changed
}

TEST_F(ConfigSources, LoadErrorsNameTheFile) {
  auto missing = LoadDocumentWithRepair(path_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "read sources: open " + path_ + ": no such file or directory");

  const std::pair<const char*, const char*> cases[] = {
      {"sources:\n  - {id: 1, url: 'http://a/', colour: red}\n",
       "yaml: unmarshal errors:\n  line 2: field colour not found in type config::Source"},
      {"extra: 1\n", "yaml: unmarshal errors:\n  line 1: field extra not found in type config::Document"},
      {"sources:\n  - {id: one, url: 'http://a/'}\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `one` into int64"},
      {"sources: [\n", nullptr},
      {"sources: []\n---\nsources: []\n", "unexpected additional YAML document"},
  };
  for (auto [yaml, cause] : cases) {
    put(yaml);
    auto got = LoadDocumentWithRepair(path_);
    ASSERT_FALSE(got) << yaml;
    std::string prefix = "parse " + path_ + ": ";
    EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
    if (cause) {
      EXPECT_EQ(got.error().message(), prefix + cause);
    }
  }
}

TEST_F(ConfigSources, SaveKeepsPermissionBitsAndRefusesLinks) {
  Document doc;
  ASSERT_TRUE(doc.Save(path_));
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(path_.c_str(), 0640);
  ASSERT_TRUE(doc.Save(path_));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::string other = (dir_ / "elsewhere.yaml").string();
  std::ofstream(other) << "keep";
  fs::remove(path_);
  fs::create_symlink(other, path_);
  auto saved = doc.Save(path_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("write sources: refuse to write through symlink: "))
      << saved.error().message();
  EXPECT_EQ(read(other), "keep");
}

}  // namespace
}  // namespace tarvo::config
