// Test support (never linked into the program): a dialer that routes names
// under ".test" to a loopback server while the address rule still judges a
// public label address, and a loopback HTTP server on an ephemeral port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "httpx/httpx.hpp"
#include "netaddr/netaddr.hpp"

namespace tarvo::httpx::testing {

// The public-looking address that names under ".test" resolve to.
netaddr::Addr LabelAddr();

// Resolves names under ".test" to LabelAddr(), names given to Map() to
// their addresses, numeric forms and "localhost" through the system
// resolver, and nothing else.  Connections to LabelAddr() (and to addresses
// given to Route()) go to 127.0.0.1 on the same port; any other address is
// refused without touching the network.  Every attempt is recorded.
class LoopbackDialer final : public Dialer {
 public:
  void Map(std::string host, std::vector<netaddr::Addr> addrs);
  void Route(netaddr::Addr addr);
  // "ip:port" ("[ip]:port" for IPv6) of every connection attempt, in order.
  std::vector<std::string> Attempts() const;

  Result<std::vector<netaddr::Addr>> Resolve(const Context& ctx, const std::string& host) const override;
  Result<int> Connect(const Context& ctx, const netaddr::Addr& addr, std::uint16_t port) const override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<netaddr::Addr>> names_;
  std::vector<netaddr::Addr> routes_;
  mutable std::vector<std::string> attempts_;
};

// An HTTP server on 127.0.0.1.  Register handlers on Server(), then Start();
// the destructor stops it and waits for its threads.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& Server() { return server_; }
  void Start();
  int Port() const { return port_; }
  // "http://<host>:<port><path>".
  std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const;
  // Requests the server has seen.
  int Requests() const { return requests_.load(); }
  // Waits up to `d`; returns early once the server is stopping.  For slow handlers.
  void Pause(std::chrono::milliseconds d) const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::atomic<int> requests_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace tarvo::httpx::testing
