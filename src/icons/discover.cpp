// Where a site's icon may be, and how one is downloaded and recognised.
#include <gumbo.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <new>

#include <fmt/format.h>

#include "base/version.hpp"
#include "httpx/safe.hpp"
#include "icons/internal.hpp"
#include "imageutil/imageutil.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "xml/reader.hpp"

namespace tarvo::icons {

namespace {

constexpr std::string_view kFixedPaths[] = {"/favicon.ico", "/favicon.png", "/apple-touch-icon.png",
                                            "/apple-touch-icon-precomposed.png", "/favicon.svg"};

// The lower-cased first 512 bytes of the data without its surrounding
// white space.
std::string lowerHead(std::string_view data) { return text::AsciiLower(text::TrimSpace(data).substr(0, 512)); }

std::optional<url::URL> parseURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto u = url::Parse(text);
  if (!u) return std::nullopt;
  return *u;
}

// An HTML document tree. Gumbo frees its trees recursively, which a deeply
// nested page would turn into a stack overflow, so every allocation of the
// parse is tracked here and released at once, without walking the tree.
// Parse errors are not recorded: gumbo keeps a copy of the open-element
// stack with each, which makes a deeply nested page cost memory quadratic
// in its depth.
class HTMLTree {
 public:
  explicit HTMLTree(std::string_view data) : options_(kGumboDefaultOptions) {
    options_.max_errors = 0;
    options_.allocator = &HTMLTree::allocate;
    options_.deallocator = &HTMLTree::deallocate;
    options_.userdata = &live_;
    output_ = gumbo_parse_with_options(&options_, data.data(), data.size());
  }
  ~HTMLTree() { freeAll(live_); }
  HTMLTree(const HTMLTree&) = delete;
  HTMLTree& operator=(const HTMLTree&) = delete;

  const GumboNode* document() const { return output_ ? output_->document : nullptr; }

  // Calls `visit` on each element down to kMaxWalkDepth, each before its
  // children, children in document order, until `visit` returns false.
  template <class F>
  void walk(F&& visit) const {
    if (!document()) return;
    std::vector<std::pair<const GumboNode*, int>> stack{{document(), 0}};
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      const GumboVector* children = nullptr;
      if (node->type == GUMBO_NODE_DOCUMENT) {
        children = &node->v.document.children;
      } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        if (!visit(node->v.element)) return;
        children = &node->v.element.children;
      }
      if (!children || depth >= kMaxWalkDepth) continue;
      for (unsigned i = children->length; i-- > 0;) {
        stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
      }
    }
  }

 private:
  // Each allocation is preceded by its link in the list of live blocks
  // (16 bytes, so the caller's memory keeps malloc's alignment).
  struct alignas(16) Block {
    Block* prev = nullptr;
    Block* next = nullptr;
  };
  struct Live {
    Block head;  // the list's sentinel
    Live() { head.prev = head.next = &head; }
  };

  static void* allocate(void* userdata, size_t size) {
    auto* live = static_cast<Live*>(userdata);
    void* raw = std::malloc(sizeof(Block) + size);
    if (!raw) return nullptr;
    auto* b = ::new (raw) Block{&live->head, live->head.next};
    live->head.next->prev = b;
    live->head.next = b;
    return b + 1;
  }
  static void deallocate(void*, void* p) {
    if (!p) return;
    Block* b = static_cast<Block*>(p) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    std::free(b);
  }
  static void freeAll(Live& live) {
    for (Block* b = live.head.next; b != &live.head;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
    live.head.prev = live.head.next = &live.head;
  }

  Live live_;
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
};

// The value of the element's first attribute of that name (any case),
// without surrounding white space.
std::string attribute(const GumboElement& element, std::string_view name) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (text::AsciiEqualFold(a->name, name)) return std::string(text::TrimSpace(a->value));
  }
  return "";
}

}  // namespace

httpx::Client safeClient(const httpx::Client* client) {
  if (client) return httpx::SafeClientFrom(*client);
  return httpx::SafeClientFrom(httpx::SafeClient(std::chrono::seconds(15), DefaultUserAgent));
}

Result<Download> downloadLimited(const Context& ctx, const httpx::Client* client, std::string_view urlText,
                                 std::size_t limit) {
  auto u = url::Parse(urlText);
  if (!u) return Fail(u.error());
  if (auto st = httpx::ValidateURL(*u); !st) return Fail(st.error());
  httpx::Request req{std::string(urlText), {}};
  if (!req.Header.Has("User-Agent")) req.Header.Set("User-Agent", DefaultUserAgent);
  std::optional<httpx::Client> own;
  if (!client) client = &own.emplace(safeClient(nullptr));
  auto resp = client->Get(ctx, req, limit);
  if (!resp) return Fail(resp.error());
  if (resp->StatusCode < 200 || resp->StatusCode > 299) return Fail(fmt::format("status {}", resp->Status));
  if (resp->Body.size() > limit) return Fail(fmt::format("response larger than {} bytes", limit));
  std::string final = resp->URL.empty() ? std::string(urlText) : resp->URL;
  return Download{std::move(resp->Body), std::move(final)};
}

Result<std::string> download(const Context& ctx, const httpx::Client* client, std::string_view urlText) {
  auto d = downloadLimited(ctx, client, urlText, kIconLimit);
  if (!d) return Fail(d.error());
  return std::move(d->body);
}

std::string detectExtension(std::string_view d) {
  auto at = [&](std::size_t off, std::string_view sig) {
    return d.size() >= off + sig.size() && d.substr(off, sig.size()) == sig;
  };
  if (at(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (d.size() >= 6 && at(0, std::string_view("\0\0\1\0", 4))) return "ico";
  if (at(0, "\xff\xd8\xff")) return "jpg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "gif";
  if (d.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (lowerHead(d).find("<svg") != std::string::npos) return "svg";
  return "";
}

std::pair<std::string, std::string> normalizeIconData(std::string_view data) {
  std::string ext = detectExtension(data);
  if (ext != "ico") return {std::string(data), ext};
  auto img = imageutil::Decode(data);
  if (!img) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(img->Image) || static_cast<std::size_t>(png.size()) > kIconLimit) return {};
  return {png.toStdString(), "png"};
}

bool looksLikeFeed(std::string_view data) {
  std::string head = lowerHead(data);
  return head.starts_with("<?xml") || head.find("<rss") != std::string::npos ||
         head.find("<feed") != std::string::npos || head.find("<rdf") != std::string::npos;
}

std::string siteURLFromFeed(std::string_view data, const url::URL& base) {
  xml::Reader reader(data);
  std::string channelLink;
  struct RootLink {
    std::string href, rel;
  };
  std::vector<RootLink> rootLinks;
  bool inRoot = false;
  for (;;) {
    auto tok = reader.next();
    if (!tok) return "";
    if (*tok == xml::Token::End) break;
    if (*tok != xml::Token::StartElement) continue;
    if (!inRoot) {
      inRoot = true;
      continue;
    }
    // A child of the root (deeper content is skipped whole).
    if (reader.local() == "channel") {
      for (;;) {
        auto t = reader.next();
        if (!t) return "";
        if (*t == xml::Token::EndElement) break;  // the channel's own: its children are read whole
        if (*t != xml::Token::StartElement) continue;
        if (reader.local() == "link") {
          auto text = reader.charData();
          if (!text) return "";
          channelLink = std::move(*text);  // the last one read decides
        } else if (auto st = reader.skip(); !st) {
          return "";
        }
      }
      continue;
    }
    if (reader.local() == "link") {
      rootLinks.push_back({std::string(reader.attr("href").value_or("")), std::string(reader.attr("rel").value_or(""))});
    }
    if (auto st = reader.skip(); !st) return "";
  }
  if (std::string_view link = text::TrimSpace(channelLink); !link.empty()) return resolveURL(base, link);
  for (const auto& l : rootLinks) {
    if (l.href.empty()) continue;
    std::string rel = text::AsciiLower(text::TrimSpace(l.rel));
    if (rel.empty() || rel == "alternate") return resolveURL(base, l.href);
  }
  return "";
}

std::string resolveURL(const url::URL& base, std::string_view ref) {
  auto r = url::Parse(text::TrimSpace(ref));
  if (!r) return "";
  url::URL u = base.ResolveReference(*r);
  if ((u.Scheme != "http" && u.Scheme != "https") || u.Host.empty()) return "";
  return u.String();
}

std::vector<std::string> iconLinksFromHTML(std::string_view data, const url::URL& base) {
  HTMLTree tree(data);
  if (!tree.document()) return {};
  url::URL effective = base;
  tree.walk([&](const GumboElement& e) {
    if (e.tag != GUMBO_TAG_BASE) return true;
    std::string href = attribute(e, "href");
    if (!href.empty()) {
      if (auto u = parseURL(resolveURL(base, href))) effective = *u;
    }
    return false;  // only the first base element counts
  });
  std::vector<std::string> links;
  tree.walk([&](const GumboElement& e) {
    if (e.tag == GUMBO_TAG_LINK) {
      std::string href = attribute(e, "href");
      if (!href.empty() && text::AsciiLower(attribute(e, "rel")).find("icon") != std::string::npos) {
        if (std::string u = resolveURL(effective, href); !u.empty()) links.push_back(std::move(u));
      }
    }
    return links.size() < kMaxPageLinks;
  });
  return links;
}

std::vector<std::string> pageIconLinks(const Context& ctx, const httpx::Client* client, const url::URL& page) {
  auto d = downloadLimited(ctx, client, page.String(), kPageLimit);
  if (!d) return {};
  auto final = parseURL(d->finalURL);
  return iconLinksFromHTML(d->body, final ? *final : page);
}

std::vector<std::string> iconCandidates(const Context& ctx, const httpx::Client* client, const url::URL& source) {
  std::vector<std::string> links;
  url::URL base = source;
  const std::string sourceText = source.String();
  if (auto d = downloadLimited(ctx, client, sourceText, kPageLimit)) {
    auto final = parseURL(d->finalURL);
    url::URL doc = final ? *final : source;
    base = doc;
    if (looksLikeFeed(d->body)) {
      std::string site = siteURLFromFeed(d->body, doc);
      if (auto siteURL = parseURL(site)) {
        base = *siteURL;
        if (site != sourceText) links = pageIconLinks(ctx, client, *siteURL);
      }
    } else {
      links = iconLinksFromHTML(d->body, doc);  // a base element does not move the fixed paths
    }
  }

  std::vector<std::string> out;
  auto add = [&](std::string u) {
    if (!u.empty() && out.size() < kMaxCandidates && std::find(out.begin(), out.end(), u) == out.end()) {
      out.push_back(std::move(u));
    }
  };
  for (auto& l : links) add(std::move(l));
  for (std::string_view path : kFixedPaths) {
    url::URL ref;
    ref.Path = std::string(path);
    add(base.ResolveReference(ref).String());
  }
  return out;
}

}  // namespace tarvo::icons
