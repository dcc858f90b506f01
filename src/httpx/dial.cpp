/*
 * Turns a host name into addresses and addresses into a connected TCP socket. lookupHost answers
 * literals itself and passes names to a Dialer's Resolve; dialAddresses then walks the resulting
 * list through the same Dialer's Connect until one attempt succeeds. The system implementation
 * keeps no state, so its one shared instance can serve concurrent calls. Blocking work is tied to
 * the Context by checks around the lookup and between short polls during a connect.
 */
#include "httpx/httpx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/syserror.hpp"

namespace tarvo::httpx {
namespace {

using Clock = Context::Clock;

// Copies the address bytes unchanged, as both sides hold them in network order. A nonzero IPv6
// scope id becomes a numeric zone, so 2 gives "2". Other families yield a default Addr, which
// Resolve screens out with IsValid.
netaddr::Addr fromSockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &in->sin_addr, 4);
    return netaddr::Addr::From4(b);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), &in6->sin6_addr, 16);
    auto a = netaddr::Addr::From16(b);
    if (in6->sin6_scope_id != 0) a = a.WithZone(std::to_string(in6->sin6_scope_id));
    return a;
  }
  return {};
}

std::string dialError(const netaddr::Addr& addr, std::uint16_t port, std::string_view why) {
  return fmt::format("dial tcp {}: {}", hostPort(addr, port), why);
}

class System final : public Dialer {
 public:
  Result<std::vector<netaddr::Addr>> Resolve(const Context& ctx, const std::string& host) const override {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_IDN;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // getaddrinfo blocks and can't be interrupted, so a context that ended meanwhile is noticed
    // only here and outranks the lookup's own result. The list exists only when rc is 0, hence the
    // conditional free.
    if (auto st = ctx.Check(); !st) {
      if (rc == 0) freeaddrinfo(res);
      return Fail(st.error());
    }
    if (rc != 0) {
      std::string why;
      if (rc == EAI_NONAME || rc == EAI_NODATA) {
        why = "no such host";
      } else if (rc == EAI_SYSTEM) {
        why = errnoText(errno);
      } else {
        why = gai_strerror(rc);
      }
      return Fail(fmt::format("lookup {}: {}", host, why));
    }
    std::vector<netaddr::Addr> out;
    for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      auto a = fromSockaddr(ai->ai_addr);
      // Drops repeats but keeps the resolver's order, which is the order dialAddresses tries.
      if (a.IsValid() && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
    }
    freeaddrinfo(res);
    if (out.empty()) return Fail(fmt::format("lookup {}: no such host", host));
    return out;
  }

  Result<int> Connect(const Context& ctx, const netaddr::Addr& addr, std::uint16_t port) const override {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    const netaddr::Addr a = addr.Unmap();
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (a.Is4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      auto b = a.As4();
      std::memcpy(&in->sin_addr, b.data(), 4);
      len = sizeof(sockaddr_in);
    } else if (a.Is6()) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      std::memcpy(&in6->sin6_addr, a.As16().data(), 16);
      len = sizeof(sockaddr_in6);
    } else {
      return Fail(dialError(a, port, "invalid address"));
    }
    // Non-blocking, so connect() returns at once and the wait below can watch the context. The
    // descriptor handed to the caller is still non-blocking.
    UniqueFd sock(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return Fail(dialError(a, port, "socket: " + errnoText(errno)));
    const int fd = sock.get();
    // A failure closes the socket as it returns.
    auto fail = [&](std::string why) { return Fail(dialError(a, port, why)); };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
      if (errno != EINPROGRESS) return fail("connect: " + errnoText(errno));
      // Wait in short slices so that cancellation is noticed promptly.
      for (;;) {
        if (auto e = ctx.Err()) {
          return fail(Is(*e, ErrCanceled()) ? "operation was canceled" : "i/o timeout");
        }
        auto slice = std::chrono::milliseconds(50);
        if (auto d = ctx.Deadline()) {
          // Rounding up keeps a remaining 0.4 ms from becoming a zero time-out that would spin.
          // With 300 ms left the slice is 50, with 20 left it is 20, and a passed deadline gives
          // 0, so poll returns immediately.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
          slice = std::clamp(left, std::chrono::milliseconds(0), slice);
        }
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(slice.count()));
        // A time-out (0) or an interrupting signal goes round again, back to the context check.
        if (n < 0 && errno != EINTR) return fail("poll: " + errnoText(errno));
        if (n > 0) break;
      }
      // poll also wakes when the connect has failed; SO_ERROR tells the outcome, with 0 meaning
      // connected.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
      if (soerr != 0) return fail("connect: " + errnoText(soerr));
    }
    // Gives up ownership; otherwise the destructor would close the socket being returned.
    return sock.release();
  }
};

}  // namespace

std::shared_ptr<const Dialer> SystemDialer() {
  static const std::shared_ptr<const Dialer> d = std::make_shared<System>();
  return d;
}

std::string hostPort(const netaddr::Addr& addr, std::uint16_t port) {
  const std::string ip = addr.WithZone("").String();
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

Result<std::vector<netaddr::Addr>> lookupHost(const Context& ctx, const Dialer& dialer, std::string_view host) {
  // "[::1]" is parsed as "::1", while "[]" becomes empty and ends in the empty-name error. The
  // size test also guards front() and back() on empty input.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto a = netaddr::ParseAddr(host)) return std::vector<netaddr::Addr>{*a};
  if (host.empty()) return Fail("lookup: empty host name");
  return dialer.Resolve(ctx, std::string(host));
}

Result<int> dialAddresses(const Context& ctx, const Dialer& dialer, const std::vector<netaddr::Addr>& addrs,
                          std::uint16_t port) {
  std::optional<Error> last;
  for (const auto& a : addrs) {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    // Each address gets a fresh allowance, so three silent ones can take about 30 seconds unless
    // ctx ends sooner.
    auto [attempt, cancel] = WithTimeout(ctx, kDialAttemptTimeout);
    auto fd = dialer.Connect(attempt, a, port);
    cancel();
    if (fd) return *fd;
    // Tells the two time-outs apart: if ctx itself has ended, its error is returned, whereas an
    // expired attempt alone just moves on to the next address.
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    last = fd.error();
  }
  if (last) return Fail(*last);
  return Fail("no addresses to dial");
}

}  // namespace tarvo::httpx
