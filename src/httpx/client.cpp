/*
 * Fetches http and https URLs over libcurl, following redirects itself and decoding gzip itself.
 * Stream turns the request into header lines, leases an easy and a multi handle from the client's
 * pool, and runs one transfer per hop; curl's callbacks reach the hop's state through an Exchange
 * and pass the head and decoded body to the caller's sink. Get is Stream with a sink that collects
 * a bounded body. A callback stops curl by returning a short count, and the Exchange's stopped and
 * err tell an intended stop from a failure.
 */
#include "httpx/httpx.hpp"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::httpx {
namespace {

using Clock = Context::Clock;

// Counts requests, the first included, so a tenth answer that still redirects ends the fetch. It
// applies to plain clients; safe ones go by safeRedirect.
constexpr int kMaxRedirectsPlain = 10;
// Bounds what the pool keeps, not how many requests run at once: a seventeenth handle returned to
// a full pool is destroyed.
constexpr std::size_t kMaxIdleHandles = 16;
constexpr int kCancelPoll = 50;  // ms: how soon an idle request sees its end
// Has a fixed length, so an error text doesn't show how long the password was.
constexpr std::string_view kMask = "xxxxx";

// Called at the start of Stream, before any handle exists. call_once makes concurrent first
// requests wait until the one initialisation is over.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns a view into s, so the result lives no longer than the caller's buffer. CR and LF go from
// the end alone, which also clears what is left of a line ending.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters.
bool validHeaderName(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The cast to unsigned char above matters here: isalnum is undefined for a negative char,
    // which bytes from 0x80 up can be.
    if (std::isalnum(c) != 0) continue;
    // strchr also finds the terminating NUL of its set, so without the test for 0 a NUL byte would
    // pass as a token character.
    if (std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0) continue;
    return false;
  }
  return true;
}

// No control characters but horizontal tab: a CR or LF would start a new field.
bool validHeaderValue(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, and so does an empty value, which headerLines writes in curl's
    // special form.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// ---- passwords in error texts ----

std::string redactURL(const url::URL& u) {
  // A user name without a password is shown as it is; there is nothing to mask.
  if (!u.User || !u.User->passwordSet) return u.String();
  url::URL c = u;
  c.User->password = std::string(kMask);
  return c.String();
}

// For a text that may not parse: the password between "scheme://user:" and
// the last "@" of the authority is masked.
std::string redactText(std::string_view raw) {
  if (auto u = url::Parse(raw)) {
    if (!u->User || !u->User->passwordSet) return std::string(raw);
    return redactURL(*u);
  }
  std::string s(raw);
  auto start = s.find("://");
  if (start == std::string::npos) return s;
  start += 3;
  // The authority ends at the first of these characters, so an "@" in a path or query is not taken
  // for the end of the user information.
  auto end = s.find_first_of("/?#", start);
  if (end == std::string::npos) end = s.size();
  auto at = s.rfind('@', end);
  if (at == std::string::npos || at < start) return s;
  auto colon = s.find(':', start);
  if (colon == std::string::npos || colon > at) return s;
  s.replace(colon + 1, at - colon - 1, kMask);
  return s;
}

// shownURL is printed as given, so callers pass it through redactURL first. The cause is kept
// inside the new error as well as in its text, so it can still be examined by callers.
Error getError(std::string_view shownURL, const Error& cause) {
  return Error(fmt::format("Get {}: {}", quote(shownURL), cause.message()), cause);
}

// ---- gzip ----

class Gunzip {
 public:
  // Window bits of 15 allow the largest window, and the added 16 makes zlib expect a gzip header
  // and trailer, not a zlib one. A failure is remembered in ok_ and reported by the first feed, as
  // a constructor can't return it.
  Gunzip() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes `in`, handing each decoded piece to `out`; false when `out`
  // stopped.  Concatenated members are read one after another.
  template <class Out>
  Result<bool> feed(std::string_view in, Out&& out) {
    if (!ok_) return Fail("gzip: cannot initialise decoder");
    // Returns before started_ is set, so a response with no body at all doesn't count as
    // truncated.
    if (in.empty()) return true;
    started_ = true;
    // zlib declares next_in without const, but inflate doesn't write to its input.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (z_.avail_in > 0) {
      // The reset waits until more input is there. Done right at the end of a member, it would
      // clear ended_ and make a body that stops exactly there look truncated. Bytes that follow a
      // member but don't begin another fail in inflate as invalid data.
      if (ended_) {
        if (inflateReset(&z_) != Z_OK) return Fail("gzip: cannot reset decoder");
        ended_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      z_.avail_out = static_cast<uInt>(buf_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      std::size_t produced = buf_.size() - z_.avail_out;
      // Z_BUF_ERROR means that no progress was possible with the present buffers, not that the
      // data is bad, so it is not a failure here.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return Fail(fmt::format("gzip: {}", z_.msg != nullptr ? z_.msg : "invalid data"));
      }
      if (produced > 0 && !out(std::string_view(buf_.data(), produced))) return false;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      // Nothing was produced and nothing more can be, so another turn would loop forever.
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    // Output may still be pending inside the decoder after the input ran out.
    while (!ended_) {
      // A small input can decode to far more than the 16,384 bytes of buf_: 50,000 bytes take four
      // rounds, and input may be used up before the last. Without this loop the remainder would
      // wait for the next chunk, and after the last chunk it would be lost.
      z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      z_.avail_out = static_cast<uInt>(buf_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      std::size_t produced = buf_.size() - z_.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return Fail(fmt::format("gzip: {}", z_.msg != nullptr ? z_.msg : "invalid data"));
      }
      if (produced > 0 && !out(std::string_view(buf_.data(), produced))) return false;
      if (rc == Z_STREAM_END) ended_ = true;
      if (produced == 0 || rc != Z_OK) break;
    }
    return true;
  }

  // Whether the body ended inside a member.
  bool truncated() const { return started_ && !ended_; }

 private:
  // Zeroed before the constructor body runs, because inflateInit2 reads the allocator fields and
  // takes null as a request for zlib's own.
  z_stream z_{};
  bool ok_ = false;
  bool started_ = false;
  // True between the end of one member and the first byte of the next, so it must be read together
  // with started_.
  bool ended_ = false;
  std::array<char, 16384> buf_{};
};

// ---- curl handles ----

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append copies the string, so lines may die after the call. On failure it leaves the
// old list intact, which is why that list is freed here before returning null. An empty input
// gives null too.
Slist slistOf(const std::vector<std::string>& lines) {
  curl_slist* l = nullptr;
  for (const auto& s : lines) {
    curl_slist* n = curl_slist_append(l, s.c_str());
    if (n == nullptr) {
      curl_slist_free_all(l);
      return nullptr;
    }
    l = n;
  }
  return Slist(l);
}

}  // namespace

// One transfer's handles: the easy handle and the multi handle it runs on,
// which keeps its live connections between requests.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Takes half-made pairs as well, which acquire relies on when one of the two inits fails. The easy
// handle must already be off the multi handle; perform sees to that.
void cleanup(Handle h) {
  if (h.easy != nullptr) curl_easy_cleanup(h.easy);
  if (h.multi != nullptr) curl_multi_cleanup(h.multi);
}

// Idle handles of one client.
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  // Takes no lock, so no Lease may still be using the pool when it dies.
  ~HandlePool() {
    for (Handle h : idle_) cleanup(h);
  }
  // Both handles, or neither.
  Handle acquire() {
    {
      // The lock covers the vector alone; creating and destroying curl handles happens outside it,
      // so a slow cleanup doesn't hold up other requests.
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        // The handle returned last is reused first, as its connections have been idle for the
        // shortest time and are the likeliest to be still open.
        Handle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    Handle h{curl_easy_init(), curl_multi_init()};
    if (h.easy == nullptr || h.multi == nullptr) {
      cleanup(h);
      return {};
    }
    return h;
  }
  void release(Handle h) {
    // The reset clears options, not connections: those belong to the multi handle and remain for
    // the next request. It comes before the push, since another thread may take the handle as soon
    // as it is in idle_.
    curl_easy_reset(h.easy);  // drops every pointer into the finished request
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(h);
        return;
      }
    }
    cleanup(h);
  }

 private:
  std::mutex mu_;
  std::vector<Handle> idle_;
};

// Held by clients as a shared pointer to const, so copies of a Client share one pool. Changing a
// setting means building a new Impl through copy().
struct Client::Impl {
  Duration timeout{0};
  std::string agent;  // "" : the request's own, else DefaultUserAgent
  bool safe = false;
  std::shared_ptr<const Dialer> dialer;  // null: libcurl connects (plain clients only)
  std::shared_ptr<HandlePool> pool = std::make_shared<HandlePool>();

  // The pool is left out on purpose. A reused connection never passes through onOpenSocket, so
  // with a shared pool a client with a dialer or address checks could be handed a connection
  // opened without them.
  Impl copy() const {
    Impl c;
    c.timeout = timeout;
    c.agent = agent;
    c.safe = safe;
    c.dialer = dialer;
    return c;  // with a pool of its own
  }
};

namespace {

// Ties a pair of handles to a scope, so each return from Stream gives them back. When acquire
// failed both are null and nothing is released. The pool is held by reference and must outlive the
// lease.
class Lease {
 public:
  explicit Lease(HandlePool& pool) : pool_(pool), h_(pool.acquire()) {}
  ~Lease() {
    if (h_.easy != nullptr) pool_.release(h_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return h_.easy; }
  CURLM* multi() const { return h_.multi; }

 private:
  HandlePool& pool_;
  Handle h_;
};

// Runs the transfer set up on `h` to its end on `m`. The wait between two
// turns is bounded by kCancelPoll, so the progress callback, which ends a
// cancelled request, runs at least that often while nothing arrives
// (curl_easy_perform waits up to a second then).
CURLcode perform(CURLM* m, CURL* h) {
  if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    // The queue is read before polling: once the transfer is done there is nothing left to wait
    // for. The result is copied at once because the message belongs to curl and doesn't survive
    // the removal of the handle.
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (const CURLMcode mc = curl_multi_poll(m, nullptr, 0, kCancelPoll, nullptr); mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  // Reached from each break, errors included. The easy handle must be detached before it can run
  // again for the next hop or go back to the pool.
  curl_multi_remove_handle(m, h);
  return result;
}

// One exchange: the request and the state of its current hop, reached by
// curl's callbacks.
struct Exchange {
  // Keeps references, not copies, so the client data, both contexts and the sink must outlive it.
  // Stream holds it as a local for the whole request.
  Exchange(const Client::Impl& c, const Context& ctx, const Context& rctx, const BodySink& sink)
      : c(c), ctx(ctx), rctx(rctx), sink(sink) {}

  const Client::Impl& c;
  const Context& ctx;   // the caller's
  const Context& rctx;  // the caller's bounded by the client's time-out
  const BodySink& sink;
  // Set once by headerLines for the whole request, so startHop leaves it alone.
  bool gzipAsked = false;

  // The current hop.
  std::string url;
  std::vector<netaddr::Addr> addrs;
  // Passed to the dialer with addrs; both are filled by Stream before the transfer starts, when
  // the client has a dialer.
  std::uint16_t port = 0;
  int code = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;  // as received
  Header header;                                            // made when the block is complete
  bool headDone = false;
  bool redirect = false;
  bool stopped = false;  // ended on purpose: a redirect, or the sink had enough
  std::optional<Error> err;
  std::unique_ptr<Gunzip> gz;
  Response head;

  // Must run before each transfer. A headDone left over from the last hop would make onHeader take
  // the new response for trailers, and an old gz would go on decoding with a finished stream.
  void startHop(std::string u) {
    url = std::move(u);
    addrs.clear();
    code = 0;
    reason.clear();
    fields.clear();
    header = Header();
    headDone = false;
    redirect = false;
    stopped = false;
    err.reset();
    gz.reset();
    head = Response();
  }

  // Why the bounded context ended.
  Error endedError() const {
    // The caller's own cancellation or deadline is reported as it is. Otherwise the client's
    // time-out was the cause; its text is marked, with ErrDeadlineExceeded kept as the cause.
    if (auto e = ctx.Err()) return *e;
    return Error(fmt::format("{} (client timeout)", ErrDeadlineExceeded().message()), ErrDeadlineExceeded());
  }

  // Hands decoded body bytes to the sink; false stops the transfer.
  bool deliver(std::string_view chunk) {
    // The sink is the caller's code and runs below libcurl's C frames, which an exception must not
    // cross. It is turned into err, which Stream returns after the transfer.
    try {
      if (sink.data && !sink.data(chunk)) {
        stopped = true;
        return false;
      }
    } catch (const std::exception& e) {
      err = Error(fmt::format("read body: {}", e.what()));
      return false;
    }
    return true;
  }

  // The header block of the hop's response is complete.
  bool onHeadersDone() {
    headDone = true;
    // Moves the strings out of fields, which is then cleared so that no emptied entries remain.
    for (auto& [name, value] : fields) header.Add(std::move(name), std::move(value));
    fields.clear();
    // A redirect status without a Location can't be followed, so it goes to the sink as an
    // ordinary response. 304 is not in the list for the same reason: it names no new target.
    if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !header.Get("Location").empty()) {
      redirect = true;
      stopped = true;  // the body of a redirect is not read
      return false;
    }
    if (gzipAsked && text::AsciiEqualFold(trimOWS(header.Get("Content-Encoding")), "gzip")) {
      // Both fields describe the compressed bytes, while the sink gets decoded ones, so they are
      // removed before the caller sees the header. If the caller set Accept-Encoding, this is
      // skipped and the body arrives as sent.
      gz = std::make_unique<Gunzip>();
      header.Del("Content-Encoding");
      header.Del("Content-Length");
    }
    head.StatusCode = code;
    // The standard phrase wins over the server's: 200 with "Fine" gives "200 OK". An unlisted code
    // keeps the server's words, so 299 with "Odd" gives "299 Odd", or just "299" when there are
    // none.
    std::string_view phrase = StatusText(code);
    if (phrase.empty()) phrase = reason;
    head.Status = phrase.empty() ? std::to_string(code) : fmt::format("{} {}", code, phrase);
    head.Header = header;
    head.URL = url;
    try {
      if (sink.head && !sink.head(head)) {
        stopped = true;
        return false;
      }
    } catch (const std::exception& e) {
      err = Error(fmt::format("read body: {}", e.what()));
      return false;
    }
    return true;
  }
};

// curl calls this once per header line, with the line ending and without a terminating NUL. Any
// return other than len aborts the transfer, which is how a redirect or a sink that has had enough
// ends it.
size_t onHeader(char* buf, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const size_t len = size * n;
  if (x->headDone) return len;  // trailers
  std::string_view line(buf, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A status line begins a header block (an interim 1xx comes first sometimes).
    x->fields.clear();
    // from_chars leaves its target alone on failure, so clearing it here makes an unreadable
    // status 0 instead of the previous block's code.
    x->code = 0;
    x->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto end = rest.find(' ');
      // "HTTP/1.1 404 Not Found" gives digits "404" and reason "Not Found". "HTTP/2 200" has no
      // second space: substr then takes the whole rest and the reason stays empty.
      std::string_view digits = rest.substr(0, end);
      std::from_chars(digits.data(), digits.data() + digits.size(), x->code);
      if (end != std::string_view::npos) x->reason = std::string(trimOWS(rest.substr(end + 1)));
    }
    return len;
  }
  if (line.empty()) {
    // After an interim status curl delivers another header block, whose status line clears these
    // fields. 101 is excepted because no further HTTP status follows it, so it counts as the final
    // one.
    if (x->code >= 100 && x->code < 200 && x->code != 101) return len;  // wait for the real status
    return x->onHeadersDone() ? len : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !x->fields.empty()) {
    // An obsolete continuation line extends the previous field.
    x->fields.back().second += " ";
    // The line break and surrounding blanks become one space: "a" followed by a line "   b" gives
    // "a b".
    x->fields.back().second += trimOWS(line);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  x->fields.emplace_back(trimOWS(line.substr(0, colon)), trimOWS(line.substr(colon + 1)));
  return len;
}

// A count below len makes curl end the transfer with a write error. Stream ignores that error when
// stopped is set and err is not.
size_t onBody(char* buf, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const size_t len = size * n;
  if (!x->headDone || x->redirect) return 0;
  std::string_view chunk(buf, len);
  if (x->gz) {
    auto more = x->gz->feed(chunk, [x](std::string_view piece) { return x->deliver(piece); });
    // A decoding error and a false result both end the transfer, but only the first sets err here.
    // On false, deliver has already recorded whether the sink stopped or threw.
    if (!more) {
      x->err = more.error();
      return 0;
    }
    return *more ? len : 0;
  }
  return x->deliver(chunk) ? len : 0;
}

// A non-zero return aborts the transfer. Stream then finds rctx done and reports endedError in
// place of curl's text about a callback.
int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(p);
  return x->rctx.Done() ? 1 : 0;
}

// Every connection of a client with a dialer is opened here, to the
// addresses resolved (and, for a safe client, checked) for this hop; curl's
// own address is only a stand-in.
curl_socket_t onOpenSocket(void* p, curlsocktype purpose, curl_sockaddr*) {
  auto* x = static_cast<Exchange*>(p);
  // With no resolved addresses there is nothing to dial, so the connection is refused rather than
  // left to the address curl offers.
  if (purpose != CURLSOCKTYPE_IPCXN || x->addrs.empty()) return CURL_SOCKET_BAD;
  auto fd = dialAddresses(x->rctx, *x->c.dialer, x->addrs, x->port);
  if (!fd) {
    // curl would report just a failed connection; Stream prefers err, so the dialer's own reason
    // reaches the caller.
    x->err = fd.error();
    return CURL_SOCKET_BAD;
  }
  // From here curl owns the socket and closes it with the connection.
  return *fd;
}

int onSockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// Runs for each hop, so a redirect can't lead to another scheme or to a URL without a host.
Status checkTarget(const url::URL& u) {
  if (u.Scheme != "http" && u.Scheme != "https") {
    return Fail(fmt::format("unsupported protocol scheme {}", quote(u.Scheme)));
  }
  if (u.Hostname().empty()) return Fail("no host in request URL");
  return {};
}

Result<std::uint16_t> portOf(const url::URL& u) {
  std::string p = u.Port();
  if (p.empty()) return static_cast<std::uint16_t>(u.Scheme == "https" ? 443 : 80);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // The whole text must be a number: for "80a" from_chars stops at the "a", short of the end, and
  // "99999" parses but is above 65535. Both are refused.
  if (ec != std::errc() || end != p.data() + p.size() || v > 65535) {
    return Fail(fmt::format("invalid port {}", quote(p)));
  }
  return static_cast<std::uint16_t>(v);
}

// The header lines of every hop, in curl's syntax.
Result<std::vector<std::string>> headerLines(const Client::Impl& c, const Request& req, bool& gzipAsked) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string_view name, std::string_view value) {
    // "Name;" is how curl sends a field with an empty value.
    lines.push_back(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value));
  };
  for (const auto& [name, value] : req.Header.Fields()) {
    if (!validHeaderName(name)) return Fail(fmt::format("invalid header field name {}", quote(name)));
    if (!validHeaderValue(value)) return Fail(fmt::format("invalid header field value for {}", quote(name)));
    // User-Agent is added once below, after the choice between client and request. Host is left to
    // curl, which derives it from each hop's URL; a fixed one would be wrong after a redirect to
    // another host. Both were still validated above.
    if (text::AsciiEqualFold(name, "User-Agent") || text::AsciiEqualFold(name, "Host")) continue;
    add(name, value);
  }
  std::string agent = c.agent;
  // The client's agent comes first, then the request's field, then the default.
  if (agent.empty()) agent = req.Header.Get("User-Agent");
  if (agent.empty()) agent = DefaultUserAgent;
  if (!validHeaderValue(agent)) return Fail("invalid header field value for \"User-Agent\"");
  add("User-Agent", agent);
  // gzip is offered, and later decoded, only when the caller has not named encodings; a caller who
  // has gets the body undecoded.
  gzipAsked = !req.Header.Has("Accept-Encoding");
  if (gzipAsked) add("Accept-Encoding", "gzip");
  // A name with a colon and no value is curl's way to drop a field it would add by itself, unlike
  // "Name;", which sends it empty.
  if (!req.Header.Has("Accept")) lines.emplace_back("Accept:");  // curl would send "*/*"
  return lines;
}

}  // namespace

// ---- Header ----

std::string Header::Get(std::string_view name) const {
  // Returns the first match, ignoring case. A missing field and an empty one look alike; Has tells
  // them apart.
  for (const auto& [n, v] : fields_) {
    if (text::AsciiEqualFold(n, name)) return v;
  }
  return {};
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return text::AsciiEqualFold(f.first, name); });
}

void Header::Set(std::string name, std::string value) {
  // Removes all fields of that name, whatever their case, so exactly one remains. It moves to the
  // end of the order.
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return text::AsciiEqualFold(f.first, name); });
}

// An unlisted code gives an empty view, which onHeadersDone takes as a sign to use the server's
// own phrase.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// ---- Client ----

Client::Client() : impl_(std::make_shared<const Impl>()) {}

Client::Client(Duration timeout, std::string_view userAgent) {
  auto impl = std::make_shared<Impl>();
  impl->timeout = timeout;
  impl->agent = std::string(text::TrimSpace(userAgent));
  // The agent is never empty for a client made this way, so a User-Agent in the request is
  // overridden, unlike with the default constructor.
  if (impl->agent.empty()) impl->agent = DefaultUserAgent;
  impl_ = std::move(impl);
}

// Leaves this client unchanged. The new one starts with an empty pool, so no connection opened
// without the dialer is carried over.
Client Client::WithDialer(std::shared_ptr<const Dialer> dialer) const {
  auto impl = std::make_shared<Impl>(impl_->copy());
  impl->dialer = std::move(dialer);
  return Client(std::shared_ptr<const Impl>(std::move(impl)));
}

Client::Duration Client::Timeout() const { return impl_->timeout; }
const std::string& Client::UserAgent() const { return impl_->agent; }
bool Client::Safe() const { return impl_->safe; }

Client SafeClientFrom(const Client& client) {
  auto impl = std::make_shared<Client::Impl>(client.impl_->copy());
  impl->safe = true;
  // A dialer is needed because Stream resolves and checks addresses only for clients that have
  // one; without it libcurl would connect by itself.
  if (!impl->dialer) impl->dialer = SystemDialer();
  return Client(std::shared_ptr<const Client::Impl>(std::move(impl)));
}

Result<Response> Client::Get(const Context& ctx, const Request& req, std::size_t limit) const {
  // One byte beyond the limit is kept so the caller can tell a full body from an oversized one.
  // With limit 10 cap is 11: a body of 10 bytes ends normally, a longer one gives 11. The largest
  // value means no limit and is kept, as adding 1 would wrap to 0.
  const std::size_t cap = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
  std::string body;
  BodySink sink;
  sink.data = [&body, cap](std::string_view chunk) {
    body.append(chunk.substr(0, cap - body.size()));
    // False at cap stops the transfer, which Stream treats as success, so an oversized body is cut
    // and not an error.
    return body.size() < cap;
  };
  auto resp = Stream(ctx, req, sink);
  if (resp) resp->Body = std::move(body);
  return resp;
}

Result<Response> Client::Stream(const Context& ctx, const Request& req, const BodySink& sink) const {
  globalInit();
  const Impl& c = *impl_;

  Context rctx = ctx;
  CancelFunc cancel;
  // Made once, before the loop, so the time-out covers all hops together and not each one. Zero or
  // less leaves just the caller's context.
  if (c.timeout > Duration::zero()) std::tie(rctx, cancel) = WithTimeout(ctx, c.timeout);
  struct CancelAtEnd {
    CancelFunc& f;
    ~CancelAtEnd() { f(); }
  } cancelAtEnd{cancel};

  auto parsed = url::Parse(req.URL);
  if (!parsed) {
    const Error* why = parsed.error().cause();
    return Fail(Error(fmt::format("parse {}: {}", quote(redactText(req.URL)),
                                  why != nullptr ? why->message() : parsed.error().message()),
                      why != nullptr ? *why : parsed.error()));
  }
  url::URL cur = std::move(*parsed);

  Exchange x{c, ctx, rctx, sink};
  auto lines = headerLines(c, req, x.gzipAsked);
  if (!lines) return Fail(getError(redactURL(cur), lines.error()));
  // curl keeps a pointer to the list and doesn't copy it. Declared before the lease, it is freed
  // after the lease has reset the handle.
  Slist headers = slistOf(*lines);

  Lease lease(*c.pool);
  CURL* h = lease.get();
  if (h == nullptr) return Fail(getError(redactURL(cur), Error("cannot create a curl handle")));

  for (int made = 1;; ++made) {
    const std::string shown = redactURL(cur);
    if (auto st = checkTarget(cur); !st) return Fail(getError(shown, st.error()));
    auto port = portOf(cur);
    if (!port) return Fail(getError(shown, port.error()));
    // Checked before each hop, so a request already over its time doesn't start another transfer.
    if (rctx.Done()) return Fail(getError(shown, x.endedError()));
    x.startHop(cur.String());

    std::array<char, CURL_ERROR_SIZE> errbuf{};
    // Drops the pointers to the previous hop's error buffer and connect list, which died with its
    // turn of the loop.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, x.url.c_str());
    // Keeps curl from using signals for time-outs, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Redirects are followed by this loop instead, so each target passes checkTarget, the address
    // lookup and the redirect rule.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Sends "/../" and "/./" in a path as written; curl would otherwise remove them.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is decoded here, counted decoded
    // Without this the answer of a proxy to CONNECT would reach onHeader first, set headDone, and
    // the real response's header would be taken for trailers.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    if (auto d = rctx.Deadline()) {
      // Rounded up with one more millisecond, so curl's limit falls just after the context's: 1.2
      // ms left gives 3. The minimum is 1 because curl reads 0 as no time-out at all.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now()).count() + 1;
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }

    Slist connectTo;
    if (c.dialer) {
      // Resolve once, here; curl is pointed at a literal stand-in address so
      // it never resolves, and the socket comes from onOpenSocket.
      auto addrs = c.safe ? publicAddresses(rctx, *c.dialer, cur.Hostname())
                          : lookupHost(rctx, *c.dialer, cur.Hostname());
      if (!addrs) return Fail(getError(shown, rctx.Done() ? x.endedError() : addrs.error()));
      x.addrs = std::move(*addrs);
      x.port = *port;
      // The form is HOST:PORT:CONNECT-HOST:CONNECT-PORT. With the first two empty, as the leading
      // "::" makes them, it applies to whatever host and port the URL has. The URL itself is
      // unchanged, so the Host field and TLS still use its name.
      connectTo = slistOf({fmt::format("::{}", hostPort(x.addrs.front(), *port))});
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
      curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSockopt);
    }

    CURLcode rc = perform(lease.multi(), h);
    // curl's clock can run out a moment before the context's. The short wait comes before
    // rctx.Done() is asked again below, which decides between the time-out error and curl's own
    // text.
    if (rc == CURLE_OPERATION_TIMEDOUT && !rctx.Done()) rctx.WaitFor(std::chrono::milliseconds(20));

    // A deliberate stop makes curl report a write error, and may leave a gzip member half read;
    // neither is a failure then.
    if (!x.stopped || x.err) {
      if (rc != CURLE_OK || x.err) {
        // The context's end comes first, since it usually caused the other errors; then the
        // callbacks' own error, then curl's detailed text, and its general one if the buffer is
        // empty.
        Error cause = rctx.Done() ? x.endedError()
                      : x.err     ? *x.err
                      : Error(errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc)));
        return Fail(getError(shown, cause));
      }
      if (!x.headDone) return Fail(getError(shown, Error("malformed HTTP response")));
      // curl may see a complete transfer whose gzip data still ends too early, so this needs a
      // check of its own.
      if (x.gz && x.gz->truncated()) return Fail(getError(shown, Error("unexpected EOF")));
    }

    // Body is empty here, as the data went to the sink; Get fills it in afterwards.
    if (!x.redirect) return std::move(x.head);

    const std::string loc = x.header.Get("Location");
    auto ref = url::Parse(loc);
    if (!ref) {
      const Error* why = ref.error().cause();
      return Fail(getError(shown, Error(fmt::format("failed to parse Location header {}: {}", quote(redactText(loc)),
                                                    why != nullptr ? why->message() : ref.error().message()))));
    }
    // Resolved against the current hop's URL, not the first one, so a relative Location follows
    // the latest redirect.
    url::URL next = cur.ResolveReference(*ref);
    // made is the number of requests sent so far. For a plain client the ninth redirect is
    // followed with a tenth request, and a redirect in answer to that one fails.
    Status rule = c.safe ? safeRedirect(made, next)
                  : made >= kMaxRedirectsPlain
                      ? Status(Fail(fmt::format("stopped after {} redirects", kMaxRedirectsPlain)))
                      : Status();
    // Names the refused target rather than the URL that redirected to it.
    if (!rule) return Fail(getError(redactURL(next), rule.error()));
    cur = std::move(next);
  }
}

}  // namespace tarvo::httpx
