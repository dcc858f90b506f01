#include "gui/app/sources/source_urls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/app/settings/language.hpp"
#include "ingest/ingest.hpp"
#include "feedparse/feedparse.hpp"

namespace tarvo::gui {
namespace {

TEST(SourceURLs, ValidSourceTest) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"https://example.com/feed", true},
      {"  HTTP://Example.com/rss.xml \t", true},
      {"ftp://example.com/feed", false},
      {"http:///feed", false},
      {"http://:8080/feed", false},
      {"example.com/feed", false},
      {"", false},
      {"http://user:secret@example.com/feed", false},  // user information is refused
      {"http://user@example.com/feed", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validSourceURL(c.url), c.valid) << c.url;
}

// The reason of a refusal: a URL with user information, also an empty one
// ("@" alone before the host), is told apart from one that is no http(s)
// URL with a host; in both languages.
TEST(SourceURLs, RefusalReason) {
  struct Case {
    const char* url;
    const char* sr;
    const char* en;
  };
  const char* credentialsSr = "URL ne sme da sadrži korisničko ime ni lozinku";
  const char* credentialsEn = "a URL may not contain a user name or password";
  const char* invalidSr = "unesite ispravan http(s) URL";
  const char* invalidEn = "enter a valid http(s) URL";
  const Case cases[] = {
      {"https://example.com/feed", "", ""},
      {"http://user:secret@example.com/feed", credentialsSr, credentialsEn},
      {" HTTPS://user@Example.com/feed ", credentialsSr, credentialsEn},
      {"https://:secret@example.com/feed", credentialsSr, credentialsEn},
      {"https://@example.com/feed", credentialsSr, credentialsEn},
      {"ftp://user:secret@example.com/feed", invalidSr, invalidEn},  // not http(s) in the first place
      {"https://user:secret@/feed", invalidSr, invalidEn},           // no host
      {"ftp://example.com/feed", invalidSr, invalidEn},
      {"", invalidSr, invalidEn},
  };
  for (const Case& c : cases) {
    setLanguage("sr");
    EXPECT_EQ(sourceURLRefusal(c.url).toStdString(), c.sr) << c.url;
    setLanguage("en");
    EXPECT_EQ(sourceURLRefusal(c.url).toStdString(), c.en) << c.url;
  }
  setLanguage("sr");
}

TEST(SourceURLs, ParseSourceURLs) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"blank and comment lines", "\n   \n# https://a.example/feed\r\n\t\n", {}},
      {"trimmed, CR removed, input order", " https://b.example/feed \r\nhttp://a.example/rss\n",
       {"https://b.example/feed", "http://a.example/rss"}},
      {"same key kept once, the first form", "https://Example.com/feed\nhttps://example.com/feed/\n",
       {"https://Example.com/feed"}},
      {"invalid and credential lines dropped",
       "ftp://x.example/\nhttps://u:p@y.example/feed\nnot a url\nhttps://z.example/f",
       {"https://z.example/f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSourceURLs(c.text), c.want) << c.name;
}

TEST(SourceURLs, ParseTenThousandLinesIsFast) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "https://site" + std::to_string(i % 7000) + ".example/feed/" + std::to_string(i) + "\n";
  const auto start = std::chrono::steady_clock::now();
  const auto urls = parseSourceURLs(text);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(urls.size(), 10000u);
  // A bound that a loaded sanitizer build keeps and a quadratic walk breaks.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(SourceURLs, SourceNameFromURL) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://WWW.Example.COM:8443/feed", "example.com"},
      {" http://news.example.org/rss ", "news.example.org"},
      {"http://www./feed", ""},
      {"http://www.www.example/", "www.example"},
      {"%zz", ""},
      {"/relative/path", ""},
      {"http://[2001:db8::1]:80/feed", "2001:db8::1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceNameFromURL(c.url), c.want) << c.url;
}

TEST(SourceURLs, FolderChoiceOptions) {
  const std::string none = "Bez fascikle";
  {
    auto c = folderChoiceOptions({"Vesti", "", "Bez fascikle", "Vesti", "Tech/AI"}, none);
    EXPECT_EQ(c.labels, (std::vector<std::string>{"Bez fascikle", "Vesti", "Bez fascikle (2)", "Tech/AI"}));
    EXPECT_EQ(c.folderOf.at("Bez fascikle"), "");
    EXPECT_EQ(c.folderOf.at("Bez fascikle (2)"), "Bez fascikle");
    EXPECT_EQ(folderChoiceLabel(c, "Bez fascikle"), "Bez fascikle (2)");
    EXPECT_EQ(folderChoiceLabel(c, "Tech/AI"), "Tech/AI");
    EXPECT_EQ(folderChoiceLabel(c, "missing"), "");
  }
  {
    // "(2)" is itself a listed path, so the no-folder-named folder takes 3.
    auto c = folderChoiceOptions({"Bez fascikle", "Bez fascikle (2)"}, none);
    EXPECT_EQ(c.labels, (std::vector<std::string>{"Bez fascikle", "Bez fascikle (3)", "Bez fascikle (2)"}));
    EXPECT_EQ(c.folderOf.at("Bez fascikle (3)"), "Bez fascikle");
    EXPECT_EQ(c.folderOf.at("Bez fascikle (2)"), "Bez fascikle (2)");
  }
}

TEST(SourceURLs, DiscoveredFeedLabel) {
  const std::string longTitle(70, 'a');
  const std::string longURL = "https://example.com/" + std::string(100, 'p');
  struct Case {
    std::string name, url, title, want;
  };
  const Case cases[] = {
      {"title and URL", "https://e.example/f", "  Vesti  ", "Vesti — https://e.example/f"},
      {"no title: the URL alone", "https://e.example/f", "", "https://e.example/f"},
      {"title equal to the URL", "https://e.example/f", "https://e.example/f", "https://e.example/f"},
      {"long title cut to 60", "https://e.example/f", longTitle, std::string(60, 'a') + "… — https://e.example/f"},
      {"long URL cut to 90", longURL, "", longURL.substr(0, 90) + "…"},
      {"cut counts code points", "https://e.example/f", std::string(59, 'a') + "čćx",
       std::string(59, 'a') + "č… — https://e.example/f"},
      {"cut then trimmed", "https://e.example/f", std::string(59, 'a') + " bc", std::string(59, 'a') + "… — https://e.example/f"},
  };
  for (const Case& c : cases) EXPECT_EQ(discoveredFeedLabel(c.url, c.title), c.want) << c.name;
}

TEST(SourceURLs, FeedValidationErrorText) {
  setLanguage("en");
  // As ingest gives it: "<ErrNotFeed>: <url>", wrapping ErrNotFeed.
  const Error notFeed(feedparse::ErrNotFeed().message() + ": https://e.example/", feedparse::ErrNotFeed());
  const Error videoWith = ingest::YouTubeVideoError{"https://www.youtube.com/feeds/videos.xml?channel_id=X"}.AsError();
  const Error videoWithout = ingest::YouTubeVideoError{""}.AsError();
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"not a feed, wrapped", Wrap("probe", notFeed), "URL is not an RSS/Atom feed."},
      {"video page with channel, wrapped twice", Wrap("a", Wrap("b", videoWith)),
       "YouTube video URL is not a feed. Use the channel feed: https://www.youtube.com/feeds/videos.xml?channel_id=X"},
      {"video page without channel", videoWithout, "YouTube video URL is not a feed. Use the channel's RSS feed."},
      {"other errors as they are", Wrap("Get \"https://e.example/\"", Error("unexpected status 404 Not Found")),
       "Get \"https://e.example/\": unexpected status 404 Not Found"},
  };
  for (const Case& c : cases) EXPECT_EQ(feedValidationErrorText(c.err).toStdString(), c.want) << c.name;
  setLanguage("sr");
  EXPECT_EQ(feedValidationErrorText(notFeed).toStdString(), "URL nije RSS/Atom feed.");
}

}  // namespace
}  // namespace tarvo::gui
