#include "httpx/loopback_testing.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include <fmt/format.h>

namespace tarvo::httpx::testing {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

netaddr::Addr LabelAddr() { return netaddr::Addr::From4({1, 2, 3, 4}); }

void LoopbackDialer::Map(std::string host, std::vector<netaddr::Addr> addrs) {
  std::lock_guard lock(mu_);
  names_[std::move(host)] = std::move(addrs);
}

void LoopbackDialer::Route(netaddr::Addr addr) {
  std::lock_guard lock(mu_);
  routes_.push_back(std::move(addr));
}

std::vector<std::string> LoopbackDialer::Attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

Result<std::vector<netaddr::Addr>> LoopbackDialer::Resolve(const Context& ctx, const std::string& host) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = names_.find(host); it != names_.end()) return it->second;
  }
  if (endsWith(host, ".test")) return std::vector<netaddr::Addr>{LabelAddr()};
  // Numeric forms the system resolver accepts (such as "0x7f.1") and
  // "localhost" are resolved as in production; other names would need DNS.
  in_addr v4{};
  if (host == "localhost" || inet_aton(host.c_str(), &v4) != 0) return SystemDialer()->Resolve(ctx, host);
  return Fail(fmt::format("lookup {}: no such host", host));
}

Result<int> LoopbackDialer::Connect(const Context& ctx, const netaddr::Addr& addr, std::uint16_t port) const {
  bool routed = addr == LabelAddr();
  {
    std::lock_guard lock(mu_);
    attempts_.push_back(hostPort(addr, port));
    for (const auto& r : routes_) routed = routed || r == addr;
  }
  if (!routed) return Fail(fmt::format("dial tcp {}: connect: connection refused", hostPort(addr, port)));
  return SystemDialer()->Connect(ctx, netaddr::Addr::From4({127, 0, 0, 1}), port);
}

LoopbackServer::LoopbackServer() {
  // Enough workers that kept-alive client connections never starve new ones.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_timeout(1);
  // Before the bind: the option is set on the listening socket, and the
  // accepted ones inherit it. Without it a response's header and body
  // writes meet the client's delayed ACK (Nagle), tens of milliseconds per
  // answer on a kept-alive connection that no production server adds.
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    requests_.fetch_add(1);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
}

void LoopbackServer::Start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string LoopbackServer::URL(std::string_view path, std::string_view host) const {
  return fmt::format("http://{}:{}{}", host, port_, path);
}

void LoopbackServer::Pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [this] { return stopping_; });
}

}  // namespace tarvo::httpx::testing
