// Test support for fetching: a loopback site reached through the real safe
// client, and small feed documents.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::ingest::testing {

// A loopback HTTP server and a safe client that reaches it under names
// ending in ".test". Register handlers on server(), then start().
class Site {
 public:
  Site() : client_(httpx::SafeClient(std::chrono::seconds(10), "").WithDialer(dialer_)) {}

  httplib::Server& server() { return srv_.Server(); }
  httpx::testing::LoopbackServer& loopback() { return srv_; }
  void start() { srv_.Start(); }
  const httpx::Client& client() const { return client_; }
  // Routes another host name (such as a real site's) to the server.
  void route(std::string host) { dialer_->Map(std::move(host), {httpx::testing::LabelAddr()}); }
  std::string url(std::string_view path, std::string_view host = "feeds.test") const { return srv_.URL(path, host); }

  // Answers GET `path` with the body and content type.
  void serve(const std::string& path, std::string body, std::string contentType) {
    server().Get(path, [body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                                     httplib::Response& res) {
      res.set_content(body, contentType);
    });
  }

 private:
  httpx::testing::LoopbackServer srv_;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer_ = std::make_shared<httpx::testing::LoopbackDialer>();
  httpx::Client client_;
};

struct FeedEntry {
  std::string guid, title, link, description;
};

// An RSS 2.0 document.
inline std::string rssDocument(std::string_view title, const std::vector<FeedEntry>& entries) {
  std::string out = fmt::format("<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>{}</title>\n", title);
  for (const FeedEntry& e : entries) {
    out += fmt::format("<item><guid>{}</guid><title>{}</title><link>{}</link><description>{}</description></item>\n",
                       e.guid, e.title, e.link, e.description);
  }
  return out + "</channel></rss>\n";
}

// An Atom 1.0 document.
inline std::string atomDocument(std::string_view title, const std::vector<FeedEntry>& entries) {
  std::string out = "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">";
  if (!title.empty()) out += fmt::format("<title>{}</title>", title);
  out += "\n";
  for (const FeedEntry& e : entries) {
    out += fmt::format("<entry><id>{}</id><title>{}</title><link href=\"{}\"/><summary>{}</summary></entry>\n", e.guid,
                       e.title, e.link, e.description);
  }
  return out + "</feed>\n";
}

}  // namespace tarvo::ingest::testing
