/*
 * Downloads one source over HTTP and turns its body into parsed items. FetchSource settles which
 * client to use, download gets the body, and ParseSource picks a parser from the source's type and
 * the bytes themselves. downloadWith wraps the client's streaming call as a ByteStream, so that
 * readLimitedBody can enforce the size limit while data arrives. A failed step ends the call with
 * its error.
 */
#include "ingest/internal.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/version.hpp"
#include "feedparse/feedparse.hpp"
#include "httpx/httpx.hpp"
#include "text/text.hpp"

namespace tarvo::ingest {

httpx::Client defaultClient() { return httpx::SafeClient(kDefaultFetchTimeout, DefaultUserAgent); }

Result<std::string> readLimitedBody(const ByteStream& stream, std::size_t limit) {
  // The extra byte tells a body of exactly the limit from a longer one: with limit 5, five bytes
  // pass, while a sixth brings the size to 6 and fails below.
  const std::size_t cap = limit + 1;
  std::string body;
  auto st = stream([&body, cap](std::string_view piece) {
    // body never grows past cap, so the subtraction cannot wrap, and a huge piece adds only the
    // part that still fits.
    body.append(piece.substr(0, cap - body.size()));
    return body.size() < cap;
  });
  if (!st) return Fail(st.error());
  if (body.size() > limit) return Fail(fmt::format("response larger than {} bytes", limit));
  return body;
}

Result<Download> downloadWith(const Context& ctx, const httpx::Client& client, std::string_view url,
                                     std::string_view accept) {
  httpx::Request req;
  req.URL = std::string(url);
  // A client with an agent of its own puts it in place of this one.
  req.Header.Set("User-Agent", DefaultUserAgent);
  req.Header.Set("Accept", std::string(accept));

  // The final response's head; a body with a status outside 2xx is not read.
  std::optional<httpx::Response> head;
  const ByteStream stream = [&](const std::function<bool(std::string_view)>& consume) -> Status {
    httpx::BodySink sink;
    sink.head = [&head](const httpx::Response& h) {
      head = h;
      // Refusing here leaves the body empty, so a large error page is reported by its status and
      // not by its size.
      return h.StatusCode >= 200 && h.StatusCode <= 299;
    };
    sink.data = consume;
    auto resp = client.Stream(ctx, req, sink);
    if (!resp) return Fail(resp.error());
    head = std::move(*resp);
    return {};
  };
  auto body = readLimitedBody(stream, kMaxBodyBytes);
  if (!body) return Fail(body.error());
  // head is set by now: the stream returns success only after storing the response.
  if (head->StatusCode < 200 || head->StatusCode > 299) return Fail("unexpected status " + head->Status);

  Download d;
  d.Body = std::move(*body);
  d.ContentType = head->Header.Get("Content-Type");
  d.FinalURL = head->URL.empty() ? std::string(url) : head->URL;
  return d;
}

Result<Download> download(const Context& ctx, const httpx::Client& client, std::string_view url) {
  return downloadWith(ctx, client, url, kFeedAccept);
}

Error notFeedError(std::string_view url) {
  return Error(fmt::format("{}: {}", feedparse::ErrNotFeed().message(), url), feedparse::ErrNotFeed());
}

Result<std::vector<feedparse::ParsedItem>> FetchSource(const Context& ctx, const httpx::Client* client,
                                                   const config::Source& source) {
  std::optional<httpx::Client> own;
  // own lives until the function returns, so the pointer into it stays valid for the download.
  if (client == nullptr) client = &own.emplace(defaultClient());

  auto d = download(ctx, *client, source.URL);
  if (!d) return Fail(d.error());
  return ParseSource(ctx, source, *d);
}

Result<std::vector<feedparse::ParsedItem>> ParseSource(const Context& ctx, const config::Source& source,
                                                       const Download& download) {
  const Download* d = &download;
  const std::string type = text::AsciiLower(text::TrimSpace(source.Type));
  if (type == "html") return feedparse::parseHTML(ctx, d->Body, d->FinalURL, d->ContentType);

  const feedparse::PreparedBody xmlBody = feedparse::prepareXMLBody(d->Body, d->ContentType);
  if (isFeedDocument(xmlBody.bytes())) return feedparse::parseWithBase(xmlBody.bytes(), d->FinalURL, d->ContentType);
  // A declared feed type stops here, so a web page is not read in its place; other types go on to
  // the HTML check.
  if (type == "rss" || type == "xml" || type == "atom") return Fail(notFeedError(source.URL));

  const feedparse::PreparedBody htmlBody = feedparse::prepareHTMLBody(d->Body, d->ContentType);
  if (feedparse::looksHTML(htmlBody.bytes(), d->ContentType)) {
    return feedparse::parseHTML(ctx, htmlBody.bytes(), d->FinalURL, d->ContentType);
  }
  return Fail(notFeedError(source.URL));
}

}  // namespace tarvo::ingest
