#include "httpx/httpx.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "httpx/loopback_testing.hpp"

namespace tarvo::httpx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LoopbackDialer;
using testing::LoopbackServer;

std::string gzipOf(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A body whose bytes show where it was cut.
std::string patterned(std::size_t n) {
  std::string body(n, 'a');
  for (std::size_t i = 0; i < n; i += 7) body[i] = static_cast<char>('a' + (i / 7) % 26);
  return body;
}

Request get(std::string url) {
  Request r;
  r.URL = std::move(url);
  return r;
}

std::string errorOf(const Result<Response>& r) { return r ? std::string("<no error>") : r.error().message(); }

class HttpxClient : public ::testing::Test {
 protected:
  LoopbackServer srv;
  std::shared_ptr<LoopbackDialer> dialer = std::make_shared<LoopbackDialer>();

  Client safe(Client::Duration timeout = {}, std::string_view agent = "") const {
    return SafeClient(timeout, agent).WithDialer(dialer);
  }
  // A URL of the test server under a name the loopback dialer routes.
  std::string at(std::string_view path, std::string_view host = "feed.test") const { return srv.URL(path, host); }

  // "/hop/N" redirects to "/hop/N-1" (relative Location); "/hop/0" answers "done".
  void serveHops(std::chrono::milliseconds delay = 0ms) {
    srv.Server().Get(R"(/hop/(\d+))", [this, delay](const httplib::Request& req, httplib::Response& res) {
      if (delay > 0ms) srv.Pause(delay);
      int n = std::stoi(req.matches[1]);
      {
        std::lock_guard lock(mu);
        agents.push_back(req.get_header_value("User-Agent"));
        accepts.push_back(req.has_header("Accept") ? req.get_header_value("Accept") : "<none>");
      }
      if (n == 0) {
        res.set_content("done", "application/octet-stream");
        return;
      }
      res.status = 302;
      res.set_header("Location", fmt::format("/hop/{}", n - 1));
    });
  }

  std::mutex mu;
  std::vector<std::string> agents;
  std::vector<std::string> accepts;
};

TEST_F(HttpxClient, UserAgentOnEveryHop) {
  serveHops();
  srv.Start();
  struct Case {
    const char* name;
    Client client;
    const char* requestAgent;  // nullptr: the request carries none
    std::string want;
  };
  const Case cases[] = {
      {"plain, trimmed", Client(0s, "  reader/1.0 \t"), "caller/9", "reader/1.0"},
      {"plain, blank", Client(0s, " \u00a0 "), nullptr, DefaultUserAgent},
      {"no agent, request's own", Client(), "caller/9", "caller/9"},
      {"no agent, none", Client(), nullptr, DefaultUserAgent},
      {"safe", safe(0s, "safe/2"), "caller/9", "safe/2"},
      {"safe from no agent", SafeClientFrom(Client().WithDialer(dialer)), nullptr, DefaultUserAgent},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      agents.clear();
      accepts.clear();
    }
    Request req = get(c.client.Safe() ? at("/hop/3") : srv.URL("/hop/3"));
    if (c.requestAgent != nullptr) req.Header.Set("User-Agent", c.requestAgent);
    req.Header.Set("Accept", "text/xml");
    auto r = c.client.Get(Context::Background(), req, 100);
    ASSERT_TRUE(r) << c.name << ": " << errorOf(r);
    EXPECT_EQ(r->Body, "done") << c.name;
    std::lock_guard lock(mu);
    EXPECT_EQ(agents, std::vector<std::string>(4, c.want)) << c.name;
    EXPECT_EQ(accepts, std::vector<std::string>(4, "text/xml")) << c.name;
  }
  // Without an "Accept" of the caller's, none is sent.
  auto r = Client(0s, "").Get(Context::Background(), get(srv.URL("/hop/0")), 100);
  ASSERT_TRUE(r) << errorOf(r);
  std::lock_guard lock(mu);
  EXPECT_EQ(accepts.back(), "<none>");
}

TEST_F(HttpxClient, RedirectLimits) {
  serveHops();
  srv.Start();
  const auto bg = Context::Background();

  Client plain(0s, "");
  // At most ten requests: nine redirects are followed, the tenth is refused.
  auto ten = plain.Get(bg, get(srv.URL("/hop/9")), 100);
  ASSERT_TRUE(ten) << errorOf(ten);
  EXPECT_EQ(ten->URL, srv.URL("/hop/0"));
  EXPECT_EQ(ten->Status, "200 OK");
  auto eleven = plain.Get(bg, get(srv.URL("/hop/10")), 100);
  EXPECT_EQ(errorOf(eleven), fmt::format("Get \"{}\": stopped after 10 redirects", srv.URL("/hop/0")));

  const int before = srv.Requests();
  auto three = safe().Get(bg, get(at("/hop/3")), 100);
  ASSERT_TRUE(three) << errorOf(three);
  EXPECT_EQ(three->URL, at("/hop/0"));
  EXPECT_EQ(srv.Requests() - before, 4);

  // The fourth redirect is refused without being followed; a safe client of
  // a safe client is as strict.
  for (const Client& c : {safe(), SafeClientFrom(safe())}) {
    const int start = srv.Requests();
    auto four = c.Get(bg, get(at("/hop/4")), 100);
    EXPECT_EQ(errorOf(four), fmt::format("Get \"{}\": too many redirects", at("/hop/0")));
    EXPECT_EQ(srv.Requests() - start, 4);
  }
}

TEST_F(HttpxClient, RedirectTargets) {
  srv.Server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", req.get_param_value("u"));
  });
  srv.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  const auto bg = Context::Background();
  auto via = [&](std::string_view host, const std::string& target) {
    return fmt::format("http://{}:{}/to?u={}", host, srv.Port(), url::QueryEscape(target));
  };
  const std::string loop = srv.URL("/ok");
  const std::string kRefused = "redirect to a URL that is not http(s) or has no host";
  struct Case {
    std::string target;
    std::string safeErr;   // "" : followed
    std::string plainErr;  // "" : followed
  };
  const Case cases[] = {
      {"ftp://feed.test/x", kRefused, "unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", kRefused, "unsupported protocol scheme \"file\""},
      {"http:///nohost", kRefused, "no host in request URL"},
      {loop, "host has no public addresses", ""},
      {fmt::format("http://10.0.0.1:{}/ok", srv.Port()), "host has no public addresses", "-"},
      {fmt::format("http://[::ffff:127.0.0.1]:{}/ok", srv.Port()), "host has no public addresses", ""},
      {at("/ok", "other.test"), "", "-"},
  };
  for (const auto& c : cases) {
    const int start = srv.Requests();
    auto r = safe(5s).Get(bg, get(via("feed.test", c.target)), 100);
    if (c.safeErr.empty()) {
      EXPECT_TRUE(r) << c.target << ": " << errorOf(r);
      EXPECT_EQ(srv.Requests() - start, 2) << c.target;
    } else {
      auto u = url::Parse(c.target);
      EXPECT_EQ(errorOf(r), fmt::format("Get \"{}\": {}", u ? u->String() : c.target, c.safeErr)) << c.target;
      EXPECT_EQ(srv.Requests() - start, 1) << c.target << ": the target must not be contacted";
    }
    if (c.plainErr == "-") continue;  // a plain client would leave the loopback
    auto p = Client(5s, "").Get(bg, get(via("127.0.0.1", c.target)), 100);
    if (c.plainErr.empty()) {
      EXPECT_TRUE(p) << c.target << ": " << errorOf(p);
    } else {
      EXPECT_NE(errorOf(p).find(c.plainErr), std::string::npos) << c.target << ": " << errorOf(p);
    }
  }
  EXPECT_TRUE(dialer->Attempts().size() > 0);
  for (const auto& a : dialer->Attempts()) EXPECT_EQ(a, fmt::format("1.2.3.4:{}", srv.Port()));
}

TEST_F(HttpxClient, StatusAndHeaders) {
  srv.Server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("X-Served", "yes");
    if (res.status != 304) res.set_content("body", "text/html; charset=utf-8");
  });
  srv.Start();
  struct Case {
    int code;
    const char* status;
  };
  const Case cases[] = {{200, "200 OK"},          {201, "201 Created"},   {203, "203 Non-Authoritative Information"},
                        {302, "302 Found"},       {304, "304 Not Modified"}, {404, "404 Not Found"},
                        {500, "500 Internal Server Error"}};
  for (const auto& c : cases) {
    auto r = safe().Get(Context::Background(), get(at(fmt::format("/status/{}", c.code))), 100);
    ASSERT_TRUE(r) << c.code << ": " << errorOf(r);
    EXPECT_EQ(r->StatusCode, c.code);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Header.Get("x-served"), "yes");
    if (c.code != 304) {
      EXPECT_EQ(r->Header.Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r->Body, "body");
    }
  }
}

TEST_F(HttpxClient, BodyLimitAtTheBoundary) {
  constexpr std::size_t kLimit = 64 * 1024;
  srv.Server().Get(R"(/bytes/(\d+)/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::string body = patterned(std::stoul(req.matches[1]));
    const std::string mode = req.matches[2];
    if (mode == "gzip") {
      res.set_content(gzipOf(body), "application/octet-stream");
      res.set_header("Content-Encoding", "gzip");
    } else {
      // "text" is compressed by the server itself; "raw" is sent as it is.
      res.set_content(body, mode == "text" ? "text/plain" : "application/octet-stream");
    }
  });
  srv.Start();
  struct Case {
    std::size_t size;
    std::size_t want;
  };
  const Case cases[] = {{0, 0}, {kLimit - 1, kLimit - 1}, {kLimit, kLimit}, {kLimit + 1, kLimit + 1}, {10 * kLimit, kLimit + 1}};
  for (const char* mode : {"raw", "text", "gzip"}) {
    for (const auto& c : cases) {
      auto r = safe().Get(Context::Background(), get(at(fmt::format("/bytes/{}/{}", c.size, mode))), kLimit);
      ASSERT_TRUE(r) << mode << " " << c.size << ": " << errorOf(r);
      EXPECT_EQ(r->Body.size(), c.want) << mode << " " << c.size;
      EXPECT_TRUE(r->Body == patterned(c.size).substr(0, c.want)) << mode << " " << c.size;
      if (std::string_view(mode) != "raw") {
        EXPECT_FALSE(r->Header.Has("Content-Encoding")) << mode;
      }
    }
  }
}

TEST_F(HttpxClient, GzipDecoding) {
  const std::string zeros(32 * 1024 * 1024, '\0');
  const std::string bomb = gzipOf(zeros);
  const std::string hello = gzipOf("hello, ");
  const std::string world = gzipOf("world");
  const std::string good = gzipOf(std::string(100000, 'x'));
  std::string corrupt = good;
  corrupt[corrupt.size() - 6] ^= 0x55;  // in the CRC of the trailer
  std::string badHeader = good;
  badHeader[1] ^= 0x55;
  const std::string truncated = good.substr(0, good.size() - 12);
  srv.Server().Get(R"(/gz/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string which = req.matches[1];
    const std::string& body = which == "bomb"        ? bomb
                              : which == "corrupt"   ? corrupt
                              : which == "badheader" ? badHeader
                              : which == "truncated" ? truncated
                              : which == "empty"     ? std::string()
                                                     : hello + world;
    res.set_content(body, "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
  });
  srv.Server().Get("/other-encoding", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("as sent", "application/octet-stream");
    res.set_header("Content-Encoding", "x-custom");
  });
  srv.Start();
  const auto bg = Context::Background();
  constexpr std::size_t kLimit = 1024 * 1024;

  // The limit counts decoded bytes: a small compressed body that inflates
  // far beyond it is cut at limit + 1.
  auto start = Clock::now();
  auto r = safe().Get(bg, get(at("/gz/bomb")), kLimit);
  ASSERT_TRUE(r) << errorOf(r);
  EXPECT_LT(bomb.size(), 100 * 1024u);
  EXPECT_EQ(r->Body.size(), kLimit + 1);
  EXPECT_LT(Clock::now() - start, 5s);

  auto members = safe().Get(bg, get(at("/gz/members")), kLimit);
  ASSERT_TRUE(members) << errorOf(members);
  EXPECT_EQ(members->Body, "hello, world");

  auto empty = safe().Get(bg, get(at("/gz/empty")), kLimit);
  ASSERT_TRUE(empty) << errorOf(empty);
  EXPECT_EQ(empty->Body, "");

  EXPECT_EQ(errorOf(safe().Get(bg, get(at("/gz/corrupt")), kLimit)),
            fmt::format("Get \"{}\": gzip: incorrect data check", at("/gz/corrupt")));
  EXPECT_EQ(errorOf(safe().Get(bg, get(at("/gz/badheader")), kLimit)),
            fmt::format("Get \"{}\": gzip: incorrect header check", at("/gz/badheader")));
  EXPECT_EQ(errorOf(safe().Get(bg, get(at("/gz/truncated")), kLimit)),
            fmt::format("Get \"{}\": unexpected EOF", at("/gz/truncated")));

  // Other encodings are passed on as they came.
  auto other = safe().Get(bg, get(at("/other-encoding")), kLimit);
  ASSERT_TRUE(other) << errorOf(other);
  EXPECT_EQ(other->Body, "as sent");
  EXPECT_EQ(other->Header.Get("Content-Encoding"), "x-custom");
}

TEST_F(HttpxClient, OneTimeoutOverHopsAndBody) {
  serveHops(250ms);
  srv.Server().Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
    srv.Pause(10s);
    res.set_content("late", "text/plain");
  });
  srv.Server().Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
      sink.write("tick", 4);
      srv.Pause(150ms);
      return true;
    });
  });
  srv.Start();
  const auto bg = Context::Background();
  struct Case {
    const char* path;
    Client::Duration timeout;
  };
  const Case cases[] = {
      {"/slow-head", 300ms},
      {"/hop/3", 700ms},  // each hop takes 250 ms, all four together more than 700
      {"/slow-body", 700ms},
  };
  for (const auto& c : cases) {
    for (const Client& client : {safe(c.timeout), Client(c.timeout, "")}) {
      const std::string u = client.Safe() ? at(c.path) : srv.URL(c.path);
      auto start = Clock::now();
      auto r = client.Get(bg, get(u), 1 << 20);
      auto took = Clock::now() - start;
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded())) << r.error().message();
      EXPECT_NE(r.error().message().find("context deadline exceeded (client timeout)"), std::string::npos)
          << r.error().message();
      EXPECT_GE(took, c.timeout - 10ms) << c.path;
      EXPECT_LT(took, c.timeout + 1500ms) << c.path;
    }
  }
  // Each hop alone is well within the time-out.
  auto one = safe(700ms).Get(bg, get(at("/hop/1")), 100);
  EXPECT_TRUE(one) << errorOf(one);
}

TEST_F(HttpxClient, ContextEndsTheRequest) {
  srv.Server().Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
    srv.Pause(10s);
    res.set_content("late", "text/plain");
  });
  srv.Server().Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
      sink.write("tick", 4);
      srv.Pause(100ms);
      return true;
    });
  });
  srv.Start();
  for (const char* path : {"/slow-head", "/slow-body"}) {
    for (const Client& client : {safe(30s), Client(30s, "")}) {
      const std::string u = client.Safe() ? at(path) : srv.URL(path);
      auto [ctx, cancel] = WithCancel(Context::Background());
      std::jthread canceller([cancel = cancel] {
        std::this_thread::sleep_for(300ms);
        cancel();
      });
      auto start = Clock::now();
      auto r = client.Get(ctx, get(u), 1 << 20);
      auto took = Clock::now() - start;
      EXPECT_EQ(errorOf(r), fmt::format("Get \"{}\": context canceled", u));
      EXPECT_TRUE(!r && Is(r.error(), ErrCanceled()));
      // Noticed within a turn of the transfer's wait, even while nothing arrives.
      EXPECT_LT(took, 800ms) << path;
    }
  }
  // The caller's own deadline reads as such.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto r = safe(30s).Get(ctx, get(at("/slow-head")), 100);
  EXPECT_EQ(errorOf(r), fmt::format("Get \"{}\": context deadline exceeded", at("/slow-head")));
  EXPECT_TRUE(!r && Is(r.error(), ErrDeadlineExceeded()));

  // An ended context sends nothing.
  auto [done, stop] = WithCancel(Context::Background());
  stop();
  const int before = srv.Requests();
  const auto attempts = dialer->Attempts().size();
  EXPECT_EQ(errorOf(safe().Get(done, get(at("/slow-head")), 100)),
            fmt::format("Get \"{}\": context canceled", at("/slow-head")));
  EXPECT_EQ(srv.Requests(), before);
  EXPECT_EQ(dialer->Attempts().size(), attempts);
}

// Requests of one client in turn to one host share a connection.
TEST_F(HttpxClient, RequestsInTurnReuseTheConnection) {
  srv.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  const Client client = safe(5s);
  const auto before = dialer->Attempts().size();
  for (int i = 0; i < 3; ++i) {
    auto r = client.Get(Context::Background(), get(at("/ok")), 100);
    ASSERT_TRUE(r) << errorOf(r);
    EXPECT_EQ(r->Body, "ok");
  }
  EXPECT_EQ(dialer->Attempts().size() - before, 1u);
}

TEST_F(HttpxClient, StreamStopsWhenTheSinkHasEnough) {
  srv.Server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      std::string block(4096, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  srv.Start();
  std::size_t got = 0;
  BodySink sink;
  sink.data = [&got](std::string_view chunk) {
    got += chunk.size();
    return got < 10000;
  };
  auto r = safe(10s).Stream(Context::Background(), get(at("/endless")), sink);
  ASSERT_TRUE(r) << errorOf(r);
  EXPECT_GE(got, 10000u);
  EXPECT_LT(got, 200000u);

  // Skipping the body at the head.
  int heads = 0;
  int chunks = 0;
  BodySink skip;
  skip.head = [&heads](const Response& head) {
    ++heads;
    return head.StatusCode != 200;
  };
  skip.data = [&chunks](std::string_view) {
    ++chunks;
    return true;
  };
  auto s = safe(10s).Stream(Context::Background(), get(at("/endless")), skip);
  ASSERT_TRUE(s) << errorOf(s);
  EXPECT_EQ(s->Status, "200 OK");
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(chunks, 0);
}

TEST_F(HttpxClient, RefusesNonPublicHostsWithoutConnecting) {
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  srv.Start();
  dialer->Map("cgn.test", {*netaddr::ParseAddr("100.64.0.1")});
  dialer->Map("doc.test", {*netaddr::ParseAddr("192.0.2.1")});
  dialer->Map("doc6.test", {*netaddr::ParseAddr("2001:db8::1")});
  dialer->Map("private.test", {*netaddr::ParseAddr("10.9.8.7"), *netaddr::ParseAddr("fd00::1")});
  const char* hosts[] = {
      "127.0.0.1",  "localhost",  "[::1]",     "[::ffff:127.0.0.1]", "0x7f.1",       "127.1", "2130706433",
      "10.1.2.3",   "[::ffff:0:10.0.0.1]",    "[64:ff9b::808:808]", "[fe80::1%25lo]", "0.0.0.0",
      "cgn.test",   "doc.test",   "doc6.test", "private.test",
  };
  for (const char* host : hosts) {
    const std::string u = srv.URL("/", host);
    // The loopback dialer, and the system's for hosts that need no DNS.
    const bool needsDNS = std::string_view(host).ends_with(".test");
    for (const Client& client : {safe(), needsDNS ? safe() : SafeClient(5s, "")}) {
      auto r = client.Get(Context::Background(), get(u), 100);
      auto parsed = url::Parse(u);
      EXPECT_EQ(errorOf(r), fmt::format("Get \"{}\": host has no public addresses", parsed->String())) << host;
    }
  }
  EXPECT_EQ(srv.Requests(), 0);
  EXPECT_TRUE(dialer->Attempts().empty());

  // A plain client may go anywhere.
  auto plain = Client(5s, "").Get(Context::Background(), get(srv.URL("/")), 100);
  EXPECT_TRUE(plain) << errorOf(plain);
}

TEST_F(HttpxClient, ConnectsOnlyToPublicAddressesInResolverOrder) {
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  srv.Start();
  const auto label = testing::LabelAddr();
  const auto p = srv.Port();
  const auto v6 = *netaddr::ParseAddr("2a00:1450::1");
  auto makeDialer = [&] {
    auto d = std::make_shared<LoopbackDialer>();
    d->Route(v6);
    d->Map("private-first.test", {*netaddr::ParseAddr("10.0.0.1"), label});
    d->Map("private-last.test", {label, *netaddr::ParseAddr("::ffff:192.168.1.1")});
    d->Map("fallback.test", {*netaddr::ParseAddr("5.6.7.8"), label});
    d->Map("v6.test", {*netaddr::ParseAddr("::1"), v6});
    d->Map("down.test", {*netaddr::ParseAddr("5.6.7.8"), *netaddr::ParseAddr("9.9.9.9")});
    return d;
  };
  struct Case {
    const char* host;
    std::vector<std::string> attempts;
    std::string err;  // "" : success
  };
  const std::vector<Case> cases = {
      {"private-first.test", {fmt::format("1.2.3.4:{}", p)}, ""},
      {"private-last.test", {fmt::format("1.2.3.4:{}", p)}, ""},
      {"fallback.test", {fmt::format("5.6.7.8:{}", p), fmt::format("1.2.3.4:{}", p)}, ""},
      {"v6.test", {fmt::format("[2a00:1450::1]:{}", p)}, ""},
      {"down.test",
       {fmt::format("5.6.7.8:{}", p), fmt::format("9.9.9.9:{}", p)},
       fmt::format("dial tcp 9.9.9.9:{}: connect: connection refused", p)},
      // Judged as 8.8.8.8, dialled as resolved.
      {"[::8.8.8.8]", {fmt::format("[::808:808]:{}", p)}, fmt::format("dial tcp [::808:808]:{}: connect: connection refused", p)},
  };
  for (const auto& c : cases) {
    auto d = makeDialer();
    auto r = SafeClient(5s, "").WithDialer(d).Get(Context::Background(), get(srv.URL("/", c.host)), 100);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.host << ": " << errorOf(r);
    } else {
      EXPECT_EQ(errorOf(r), fmt::format("Get \"{}\": {}", srv.URL("/", c.host), c.err));
    }
    EXPECT_EQ(d->Attempts(), c.attempts) << c.host;
  }
}

TEST_F(HttpxClient, SafeClientFromKeepsSettings) {
  serveHops();
  srv.Start();
  const Client plain(2s, " mine ");
  const Client s = SafeClientFrom(plain);
  EXPECT_TRUE(s.Safe());
  EXPECT_FALSE(plain.Safe());
  EXPECT_EQ(s.Timeout(), 2s);
  EXPECT_EQ(s.UserAgent(), "mine");
  const Client none = SafeClientFrom(Client());
  EXPECT_TRUE(none.Safe());
  EXPECT_EQ(none.Timeout(), Client::Duration::zero());
  EXPECT_EQ(none.UserAgent(), "");
  EXPECT_EQ(Client(0s, "").UserAgent(), DefaultUserAgent);

  // The plain original still follows more than three redirects; its safe copy does not.
  auto viaPlain = plain.Get(Context::Background(), get(srv.URL("/hop/5")), 100);
  EXPECT_TRUE(viaPlain) << errorOf(viaPlain);
  auto viaSafe = SafeClientFrom(plain.WithDialer(dialer)).Get(Context::Background(), get(at("/hop/5")), 100);
  EXPECT_EQ(errorOf(viaSafe), fmt::format("Get \"{}\": too many redirects", at("/hop/1")));
}

TEST_F(HttpxClient, PasswordsAreMaskedInErrors) {
  srv.Server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "ftp://bob:hunter2@feed.test/file");
  });
  srv.Server().Get("/bad-location", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://bob:hunter2@feed.test/%zz");
  });
  srv.Start();
  const auto bg = Context::Background();
  const int p = srv.Port();
  struct Case {
    Client client;
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {safe(), fmt::format("http://bob:hunter2@127.0.0.1:{}/", p),
       fmt::format("Get \"http://bob:xxxxx@127.0.0.1:{}/\": host has no public addresses", p)},
      {safe(), fmt::format("http://bob:hunter2@feed.test:{}/to-ftp", p),
       "Get \"ftp://bob:xxxxx@feed.test/file\": redirect to a URL that is not http(s) or has no host"},
      {safe(), fmt::format("http://bob:hunter2@feed.test:{}/bad-location", p),
       fmt::format("Get \"http://bob:xxxxx@feed.test:{}/bad-location\": failed to parse Location header "
                   "\"http://bob:xxxxx@feed.test/%zz\": invalid URL escape \"%zz\"",
                   p)},
      {Client(), "http://bob:hunter2@feed.test/%zz", "parse \"http://bob:xxxxx@feed.test/%zz\": invalid URL escape \"%zz\""},
      {Client(), "http://bob:hunter2@127.0.0.1:1/", "Get \"http://bob:xxxxx@127.0.0.1:1/\": "},
  };
  for (const auto& c : cases) {
    auto r = c.client.Get(bg, get(c.url), 100);
    const std::string msg = errorOf(r);
    EXPECT_EQ(msg.substr(0, c.want.size()), c.want);
    EXPECT_EQ(msg.find("hunter2"), std::string::npos) << msg;
  }
}

TEST_F(HttpxClient, RefusesBadRequestsBeforeSending) {
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  srv.Start();
  const auto bg = Context::Background();
  const std::string u = srv.URL("/");
  Request badValue = get(u);
  badValue.Header.Set("Accept", "text/xml\r\nX-Injected: 1");
  Request badName = get(u);
  badName.Header.Set("Bad Name", "v");
  struct Case {
    Client client;
    Request req;
    std::string want;
  };
  const Case cases[] = {
      {Client(0s, "agent\r\nX-Injected: 1"), get(u), fmt::format("Get \"{}\": invalid header field value for \"User-Agent\"", u)},
      {Client(0s, "agent\nX: 1"), get(u), fmt::format("Get \"{}\": invalid header field value for \"User-Agent\"", u)},
      {Client(0s, ""), badValue, fmt::format("Get \"{}\": invalid header field value for \"Accept\"", u)},
      {Client(0s, ""), badName, fmt::format("Get \"{}\": invalid header field name \"Bad Name\"", u)},
      {Client(0s, ""), get("file:///etc/passwd"), "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {safe(), get("ftp://feed.test/x"), "Get \"ftp://feed.test/x\": unsupported protocol scheme \"ftp\""},
      {Client(0s, ""), get("http:///x"), "Get \"http:///x\": no host in request URL"},
      {Client(0s, ""), get("http://feed.test:99999/"), "Get \"http://feed.test:99999/\": invalid port \"99999\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.client.Get(bg, c.req, 100)), c.want);
  }
  EXPECT_EQ(srv.Requests(), 0);
}

TEST_F(HttpxClient, SafeClientIgnoresProxies) {
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  srv.Start();
  const char* vars[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"};
  for (const char* v : vars) setenv(v, "http://127.0.0.1:9", 1);
  auto r = safe(5s).Get(Context::Background(), get(at("/")), 100);
  for (const char* v : vars) unsetenv(v);
  ASSERT_TRUE(r) << errorOf(r);
  EXPECT_EQ(r->Body, "direct");
}

TEST_F(HttpxClient, SharedByManyThreads) {
  srv.Server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(req.matches[1]), "text/plain");
  });
  srv.Start();
  const Client clients[] = {safe(20s), Client(20s, "")};
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < 20; ++i) {
          const Client& c = clients[(w + i) % 2];
          const std::string n = std::to_string(w * 100 + i);
          auto r = c.Get(Context::Background(), get(c.Safe() ? at("/n/" + n) : srv.URL("/n/" + n)), 100);
          if (r && r->Body == n) ok.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 160);
}

}  // namespace
}  // namespace tarvo::httpx
