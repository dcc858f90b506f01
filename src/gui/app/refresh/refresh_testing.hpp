// Test support for a refresh over a loopback server: feeds under /feed/<n>
// with two items each, a missing feed (/gone), a counted one (/off) and one
// that blocks until the test ends (/block); every prune is counted. Desktop
// is the store desktop of gui/app/store_testing.hpp or one with a window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "database/database.hpp"
#include "gui/app/settings/language.hpp"
#include "ingest/fetch_testing.hpp"

namespace tarvo::gui::testing {

template <class Desktop>
class refreshFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::setLanguage("sr");
    auto& srv = t.server.Server();
    srv.Get(R"(/feed/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string n = req.matches[1];
      res.set_content(ingest::testing::rssDocument("Feed " + n, {{n + "-1", "One " + n, "/1", "x"},
                                                                 {n + "-2", "Two " + n, "/2", "y"}}),
                      "application/rss+xml");
    });
    srv.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    srv.Get("/off", [this](const httplib::Request&, httplib::Response& res) {
      offRequests += 1;
      res.set_content(ingest::testing::rssDocument("Off", {{"off-1", "Off one", "/1", "z"}}), "application/rss+xml");
    });
    srv.Get("/block", [this](const httplib::Request&, httplib::Response& res) {
      blocked = true;
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.status = 503;
    });
    t.server.Start();
    // Every prune is counted; the policy makes one call when it runs.
    t.d->settings.retentionDaysEnabled = true;
    t.d->settings.retentionDays = 30;
    t.d->settings.retentionBasis = "fetched";
    t.d->prune.pruneOldBy = [this](const Context&, int64_t, std::string_view) -> Result<int64_t> {
      prunes += 1;
      return 0;
    };
  }
  void TearDown() override { release = true; }

  std::string source(int id, std::string_view name, std::string_view path, bool enabled = true) {
    return fmt::format("  - {{id: {}, name: {}, url: '{}'{}}}\n", id, name, t.url(path),
                       enabled ? "" : ", enabled: false");
  }
  bool idle() { return !t.d->refresh.refreshCancel.has_value(); }
  int64_t stored() { return *database::CountItems(Context::Background(), *t.db); }

  Desktop t;
  std::atomic<int> offRequests{0};
  std::atomic<int> prunes{0};
  std::atomic<bool> blocked{false};
  std::atomic<bool> release{false};
};

}  // namespace tarvo::gui::testing
