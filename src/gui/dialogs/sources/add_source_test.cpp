// Adding sources against a loopback server with the real safe client.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "config/sources.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/dialogs/dialogs_testing.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/testing/files.hpp"
#include "gui/window/desktop_window.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

class AddSource : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
    server_.Server().Get(R"(/feed/(\w+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Pause(std::chrono::milliseconds(delayMS_.load()));
      const std::string name = req.matches[1];
      {
        std::lock_guard lock(feedsMu_);
        feedsRequested_.push_back(name);
      }
      const std::string title = name == "untitled" ? "" : "<title>Feed " + name + "</title>";
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + title + "</channel></rss>",
                      "application/rss+xml");
    });
    server_.Server().Get("/markup", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>"
                      "<title>&lt;img src=/tmp/x.png&gt;A &amp; B</title></channel></rss>",
                      "application/rss+xml");
    });
    server_.Server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>no feed</body></html>", "text/html");
    });
    server_.Server().Get("/watch", [](const httplib::Request& req, httplib::Response& res) {
      const std::string body = req.has_param("c") ? R"(<script>{"channelId":"UCabcdefghijklmnopqrstuv"}</script>)" : "<p/>";
      res.set_content("<html>" + body + "</html>", "text/html");
    });
    server_.Start();
    dialer_->Map("www.youtube.com", {httpx::testing::LabelAddr()});
  }
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }
  desktop& open(const std::string& sourcesYAML = "") {
    if (!sourcesYAML.empty()) gui::testing::spit(sourcesPath(), sourcesYAML);
    desktop& d = makeDesktop();
    d.testDialer = dialer_;
    d.settings.fetchTimeout = 20;
    return d;
  }
  std::string url(const std::string& path) { return server_.URL(path, "feeds.test"); }
  std::vector<config::Source> stored() {
    if (!std::filesystem::exists(sourcesPath())) return {};
    auto doc = config::LoadDocumentWithRepair(sourcesPath());
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? doc->Doc.Sources : std::vector<config::Source>{};
  }
  bool waitMessages(std::size_t n) {
    return waitFor([&] { return messages().size() >= n; }) && settle();
  }

  httpx::testing::LoopbackServer server_;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer_ = std::make_shared<httpx::testing::LoopbackDialer>();
  std::atomic<int> delayMS_{0};
  std::mutex feedsMu_;
  strings feedsRequested_;  // the names of the feeds the server was asked for
};

TEST_F(AddSource, AddsOneFeedNamedByItsTitleOrHost) {
  desktop& d = open();
  int completions = 0;
  d.addSource("  " + url("/feed/a") + " ", "Vesti//Svet/", [&] { ++completions; });
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(messages(), (strings{"New source|Source \"Feed a\" saved"}));
  EXPECT_EQ(status(), "Source \"Feed a\" saved");
  EXPECT_EQ(completions, 1);
  closeDialogs();

  d.addSource(url("/feed/untitled"), "", nullptr);
  ASSERT_TRUE(waitMessages(1));
  auto s = stored();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].URL, url("/feed/a"));
  EXPECT_EQ(s[0].Folder, "Vesti/Svet");
  EXPECT_EQ(s[0].Type, "auto");
  EXPECT_EQ(s[0].Enabled, std::optional<bool>(true));
  EXPECT_EQ(s[1].Name, "feeds.test");  // untitled: the host, without the port
  EXPECT_NE(s[0].ID, s[1].ID);
}

TEST_F(AddSource, AFeedTitleWithMarkupIsSavedAndShownLiterally) {
  desktop& d = open();
  d.addSource(url("/markup"), "", nullptr);
  ASSERT_TRUE(waitMessages(1));
  // messages() also checks that every box shows plain text.
  EXPECT_EQ(messages(), (strings{"New source|Source \"<img src=/tmp/x.png>A & B\" saved"}));
  EXPECT_EQ(status(), "Source \"<img src=/tmp/x.png>A & B\" saved");
  auto s = stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Name, "<img src=/tmp/x.png>A & B");
}

TEST_F(AddSource, DuplicateMakesNoRequest) {
  desktop& d = open("sources:\n  - id: 4\n    name: A\n    url: " + url("/feed/a") + "\n");
  d.addSource(server_.URL("/feed/a/", "FEEDS.test"), "", nullptr);
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(messages(), (strings{"New source|The source is already in the list."}));
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AddSource, TwoConcurrentAddsOfOneKeyStoreItOnce) {
  desktop& d = open();
  delayMS_ = 300;  // both probes run before either update
  d.addSource(url("/feed/a"), "", nullptr);
  d.addSource(url("/feed/a/"), "", nullptr);  // the same key, written differently
  ASSERT_TRUE(waitMessages(2));
  auto m = messages();
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (strings{"New source|Source \"Feed a\" saved", "New source|The source is already in the list."}));
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AddSource, CredentialsInAURLMakeZeroRequests) {
  desktop& d = open();
  const std::string withUser = "http://user:secret@feeds.test:" + std::to_string(server_.Port()) + "/feed/a";
  d.addSource(withUser, "", nullptr);
  EXPECT_EQ(status(), "Invalid source: a URL may not contain a user name or password");
  closeDialogs();

  // In a batch it is one failure, with the same reason; the other addresses are added.
  d.addSourcesWithFolder({withUser, url("/feed/b")}, "", nullptr);
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(messages(), (strings{"Sources added|Sources added: 1. Rejected: 1.\na URL may not contain a user name or "
                                 "password Click Refresh feeds to download news."}));
  {
    // The address with credentials is never asked for; the new source's
    // site-icon download may read its feed again.
    std::lock_guard lock(feedsMu_);
    EXPECT_EQ(std::count(feedsRequested_.begin(), feedsRequested_.end(), "a"), 0);
    EXPECT_GE(std::count(feedsRequested_.begin(), feedsRequested_.end(), "b"), 1);
  }
  auto s = stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].URL, url("/feed/b"));
  EXPECT_EQ(gui::testing::slurp(sourcesPath()).find("secret"), std::string::npos);
}

TEST_F(AddSource, VideoPagesAndNotFeeds) {
  desktop& d = open();
  const std::string video = "http://www.youtube.com:" + std::to_string(server_.Port()) + "/watch?v=x";
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {video + "&c=1",
       "Invalid source: YouTube video URL is not a feed. Use the channel feed: "
       "https://www.youtube.com/feeds/videos.xml?channel_id=UCabcdefghijklmnopqrstuv"},
      {video, "Invalid source: YouTube video URL is not a feed. Use the channel's RSS feed."},
      {url("/page"), "Invalid source: URL is not an RSS/Atom feed."},
  };
  for (const Case& c : cases) {
    d.addSource(c.url, "", nullptr);
    ASSERT_TRUE(waitFor([&] { return status().starts_with("Invalid source"); })) << c.url;
    ASSERT_TRUE(settle());
    EXPECT_EQ(status(), c.want);
    window().setStatusLine("");
    closeDialogs();
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(AddSource, BatchNotices) {
  desktop& d = open("sources:\n  - id: 1\n    name: A\n    url: " + url("/feed/a") + "\n");
  struct Case {
    std::string name;
    strings urls;
    std::string want;
    std::size_t storedAfter;
  };
  const Case cases[] = {
      {"added, skipped and rejected", {url("/feed/a"), url("/feed/b"), server_.URL("/feed/b/", "FEEDS.test"), url("/page"), url("/nowhere")},
       "Sources added|Sources added: 1. Skipped duplicates: 2. Rejected: 2.\nURL is not an RSS/Atom feed. Click Refresh "
       "feeds to download news.",
       2},
      {"only rejected", {url("/page")}, "Sources|Rejected sources: 1.\nURL is not an RSS/Atom feed.", 2},
      {"all known", {url("/feed/a"), url("/feed/b")}, "Sources|All entered sources are already in the list.", 2},
  };
  for (const Case& c : cases) {
    int completions = 0;
    d.addSourcesWithFolder(c.urls, "", [&] { ++completions; });
    ASSERT_TRUE(waitMessages(1)) << c.name;
    EXPECT_EQ(messages(), strings{c.want}) << c.name;
    EXPECT_EQ(completions, c.storedAfter > 1 && c.name == "added, skipped and rejected" ? 1 : 0) << c.name;
    EXPECT_EQ(stored().size(), c.storedAfter) << c.name;
    closeDialogs();
  }
  EXPECT_EQ(status(), "No new sources");
}

// The add dialogs stay open, with what was typed, until an add is known to
// have succeeded: a list whose every address is refused, a page without
// feeds, a discovered feed that is already listed; the corrected entry is
// then added and the dialog closes.
TEST_F(AddSource, TheDialogsStayOpenUntilAnAddSucceeds) {
  open();
  {
    config::Document doc;
    config::Source a;
    a.ID = 1;
    a.Name = "Feed a";
    a.URL = url("/feed/a");
    doc.Sources = {a};
    ASSERT_TRUE(doc.Save(sourcesPath()));
  }
  auto press = [](QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == text) return b->click();
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  };
  auto dismissMessages = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) delete box;
    }
  };

  // "Add sources": every address refused, then a good one.
  dialogs().showAddSources(nullptr);
  QPointer<QDialog> list = testing::visibleDialog("Add sources");
  ASSERT_NE(list, nullptr);
  auto* entry = list->findChild<QPlainTextEdit*>();
  const QString refused = QString::fromStdString(url("/page"));
  entry->setPlainText(refused);
  press(list, "Add");
  ASSERT_TRUE(waitMessages(1));
  ASSERT_TRUE(list && list->isVisible());
  EXPECT_EQ(entry->toPlainText(), refused);
  EXPECT_TRUE(entry->isEnabled());
  dismissMessages();
  entry->setPlainText(QString::fromStdString(url("/feed/b")));
  press(list, "Add");
  ASSERT_TRUE(waitMessages(1));
  EXPECT_TRUE(!list || !list->isVisible());
  dismissMessages();
  ASSERT_EQ(stored().size(), 2u);

  // "New source": a page without feeds keeps it; a listed feed is found,
  // offered, and refused in the offer, which stays.
  dialogs().showAddSingleSource(nullptr);
  QPointer<QDialog> single = testing::visibleDialog("New source");
  ASSERT_NE(single, nullptr);
  auto* address = single->findChild<QLineEdit*>();
  address->setText(refused);
  press(single, "Add");
  ASSERT_TRUE(waitMessages(1));
  ASSERT_TRUE(single && single->isVisible());
  EXPECT_EQ(address->text(), refused);
  dismissMessages();
  address->setText(QString::fromStdString(url("/feed/a")));
  press(single, "Add");
  ASSERT_TRUE(waitFor([] { return testing::visibleDialog("Feed found") != nullptr; }));
  EXPECT_TRUE(!single || !single->isVisible());
  QPointer<QDialog> found = testing::visibleDialog("Feed found");
  press(found, "Add");
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(messages(), (strings{"New source|The source is already in the list."}));
  ASSERT_TRUE(found && found->isVisible());
  dismissMessages();
  found->findChild<QLineEdit*>()->setText(QString::fromStdString(url("/feed/c")));
  press(found, "Add");
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(messages(), (strings{"New source|Source \"Feed c\" saved"}));
  EXPECT_TRUE(!found || !found->isVisible());
  EXPECT_EQ(stored().size(), 3u);
}

}  // namespace
}  // namespace tarvo::gui
