// A loopback web of several sites for the icon tests: every host under
// ".test" reaches one server through the HTTP client's test dialer, and
// each (host, path) serves what the test registered.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "httpx/httpx.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::icons::testing {

class Sites {
 public:
  struct Route {
    std::string body;
    int status = 200;
    std::string contentType = "text/html";
    std::string location;  // a redirect target
    std::chrono::milliseconds delay{0};
  };

  Sites() : dialer_(std::make_shared<httpx::testing::LoopbackDialer>()) {
    server_.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      host = host.substr(0, host.find(':'));
      Route route;
      {
        std::lock_guard lock(mu_);
        ++hits_[{host, req.path}];
        auto it = routes_.find({host, req.path});
        if (it == routes_.end()) {
          res.status = 404;
          res.set_content("not found", "text/plain");
          return;
        }
        route = it->second;
      }
      if (route.delay.count() > 0) server_.Pause(route.delay);
      res.status = route.status;
      if (!route.location.empty()) res.set_header("Location", route.location);
      res.set_content(route.body, route.contentType);
    });
    server_.Start();
    client_ = httpx::Client(std::chrono::seconds(10), "").WithDialer(dialer_);
  }

  void Serve(const std::string& host, const std::string& path, Route route) {
    std::lock_guard lock(mu_);
    routes_[{host, path}] = std::move(route);
  }
  void Serve(const std::string& host, const std::string& path, std::string body,
             std::string contentType = "text/html") {
    Serve(host, path, Route{std::move(body), 200, std::move(contentType), "", std::chrono::milliseconds(0)});
  }
  void Redirect(const std::string& host, const std::string& path, const std::string& location) {
    Serve(host, path, Route{"", 302, "text/plain", location, std::chrono::milliseconds(0)});
  }

  // "http://<host>:<port><path>".
  std::string URL(const std::string& host, const std::string& path = "/") const { return server_.URL(path, host); }
  int Hits(const std::string& host, const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find({host, path});
    return it == hits_.end() ? 0 : it->second;
  }
  int Requests() const { return server_.Requests(); }
  httpx::testing::LoopbackDialer& Dialer() { return *dialer_; }
  // A plain client that reaches the loopback sites; the code under test
  // makes its own safe copy.
  const httpx::Client* Client() const { return &client_; }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::pair<std::string, std::string>, int> hits_;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer_;
  httpx::testing::LoopbackServer server_;  // stopped before the routes go
  httpx::Client client_;                   // closed before the server stops
};

}  // namespace tarvo::icons::testing
