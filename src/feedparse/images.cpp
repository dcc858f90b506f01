/*
 * Finds one picture address for a feed entry. rssImage and atomImage try the media elements and
 * links of the entry first, since these need no HTML parse, and only then search its HTML texts
 * through firstImageURLFromHTML. Each address is resolved against the nearest base, built up from
 * the entry, the media group and the element itself. An empty string means that nothing suitable
 * was found, and the search then moves on to the next source.
 */
#include "feedparse/internal.hpp"

#include <cstring>
#include <vector>

#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::feedparse {
namespace {

bool isImageType(std::string_view lowerType) { return lowerType.starts_with("image/"); }

// url and kind are views, so a Candidate must not outlive the strings they point into. base is
// computed for each candidate and therefore owned.
struct Candidate {
  std::string_view url;
  std::string_view kind;
  std::string base;
};

// Whether the HTML can hold an img element at all: the parser makes one
// only from a start tag "<img" (or "<image"), in any letter case.
bool mayHoldImage(std::string_view html) {
  const char* p = html.data();
  const char* end = p + html.size();
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
    // The size test comes first, so p[1] and p[2] stay inside the buffer. Matching just "im" may
    // let other tags through, which costs a needless parse but never loses an image.
    if (end - p >= 3 && text::AsciiLower(p[1]) == 'i' && text::AsciiLower(p[2]) == 'm') return true;
    ++p;
  }
  return false;
}

const html::ElementName kImg("img"), kBaseElement("base");

// Depth-first search for the first resolvable img, carrying the base.
std::string findImage(const html::Node* node, const std::string& base, const DocumentBase& start, int depth) {
  if (depth > html::kMaxWalkDepth) return {};
  std::string own;
  const std::string* current = &base;
  if (html::isElement(node)) {
    // Elements in start.applied are skipped because their xml:base is already part of the starting
    // base. From /x/, an xml:base of a/ and a base href of b/ give /x/a/b/; applying a/ again
    // would give /x/a/b/a/.
    if (const std::string xmlBase = html::attribute(node, "xml:base");
        !xmlBase.empty() && !start.applied.contains(node)) {
      own = resolveBaseURL(base, xmlBase);
      current = &own;
    }
    if (kImg.matches(node)) {
      if (const std::string src = html::attribute(node, "src"); !src.empty()) {
        if (std::string found = resolveURLString(*current, src); !found.empty()) return found;
      }
    }
  }
  for (const html::Node* child : html::childNodes(node)) {
    if (std::string found = findImage(child, *current, start, depth + 1); !found.empty()) return found;
  }
  return {};
}

// Looks for the first base element whose href gives an address, resolving xml:base attributes on
// the way down. path holds the elements from the root to the current node that carry an xml:base;
// each is popped when its subtree yields nothing, so on success path names exactly those that
// shaped the result.
bool findBase(const html::Node* node, const std::string& base, std::vector<const html::Node*>& path, int depth,
              DocumentBase& out) {
  if (depth > html::kMaxWalkDepth) return false;
  std::string own;
  const std::string* current = &base;
  bool pushed = false;
  if (html::isElement(node)) {
    if (const std::string xmlBase = html::attribute(node, "xml:base"); !xmlBase.empty()) {
      own = resolveBaseURL(base, xmlBase);
      current = &own;
      path.push_back(node);
      pushed = true;
    }
    if (kBaseElement.matches(node) && html::attributePresent(node, "href")) {
      const std::string href = html::attribute(node, "href");
      // An empty but present href stands for the current base itself. One that does not resolve
      // leaves target empty, and the search goes on to later base elements.
      std::string target = href.empty() ? *current : resolveURLString(*current, href);
      if (!target.empty()) {
        out.base = std::move(target);
        out.applied.insert(path.begin(), path.end());
        return true;
      }
    }
  }
  for (const html::Node* child : html::childNodes(node)) {
    if (findBase(child, *current, path, depth + 1, out)) return true;
  }
  if (pushed) path.pop_back();
  return false;
}

}  // namespace

// Only the path is compared, in lower case, so an ending in the query string does not count, while
// PHOTO.JPG does.
bool looksImageURL(std::string_view address) {
  auto u = url::Parse(address);
  if (!u) return false;
  const std::string path = text::AsciiLower(u->Path);
  static constexpr std::string_view kExtensions[] = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".svg", ".avif"};
  for (std::string_view ext : kExtensions) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

// With no type given, untypedCounts alone is enough to accept the address. Otherwise either an
// image type or an image ending will do, so a missing type with a .png address passes even when
// untypedCounts is false.
std::string mediaImageURL(std::string_view base, std::string_view address, std::string_view type,
                          std::string_view xmlBase, bool untypedCounts) {
  std::string resolved = resolveURLString(resolveBaseURL(base, xmlBase), address);
  if (resolved.empty()) return {};
  const std::string kind = text::AsciiLower(text::TrimSpace(type));
  if (kind.empty() && untypedCounts) return resolved;
  if (isImageType(kind) || looksImageURL(address)) return resolved;
  return {};
}

std::string atomImageSource(const atomText& construct) {
  if (atomTextIsXHTML(atomTextKind(construct.Type))) return protectCDATA(construct.Inner);
  return feedTextHTML(construct.Inner);
}

// When no base element applies, base is returned unchanged and applied stays empty, so findImage
// honours each xml:base it meets.
DocumentBase documentBaseHref(const html::Node* document, std::string_view base) {
  DocumentBase out;
  std::vector<const html::Node*> path;
  if (!findBase(document, std::string(base), path, 0, out)) out.base.assign(base);
  return out;
}

std::string firstImageURLFromHTML(std::string_view html, std::string_view base) {
  // Both tests are cheap scans that spare the parse for texts without any image tag.
  if (text::IsBlank(html) || !mayHoldImage(html)) return {};
  auto doc = html::Document::parse(html);
  if (!doc) return {};
  // The base is settled in a walk of its own before the image search, so a base element that comes
  // after an image still counts for it.
  const DocumentBase start = documentBaseHref(doc->document(), base);
  return findImage(doc->document(), start.base, start, 0);
}

// The order of candidates is the order of preference: media contents, those in groups, the
// enclosure, then thumbnails and those in groups. The first that looks like an image and resolves
// wins; after them come the description and last the content.
std::string rssImage(std::string_view itemBase, const rssItem& item) {
  std::vector<Candidate> candidates;
  candidates.reserve(item.MediaContents.size() + item.MediaThumbnails.size() + 1);
  std::vector<std::string> groupBases;
  groupBases.reserve(item.MediaGroups.size());
  // Group bases are worked out once, because contents and thumbnails of the same group are added
  // in separate loops.
  for (const rssMediaGroup& g : item.MediaGroups) groupBases.push_back(resolveBaseURL(itemBase, g.Base));

  for (const rssMedia& m : item.MediaContents) candidates.push_back({m.URL, m.Type, resolveBaseURL(itemBase, m.Base)});
  for (std::size_t i = 0; i < item.MediaGroups.size(); ++i) {
    for (const rssMedia& m : item.MediaGroups[i].Contents) {
      candidates.push_back({m.URL, m.Type, resolveBaseURL(groupBases[i], m.Base)});
    }
  }
  candidates.push_back(
      {item.Enclosure.URL, item.Enclosure.Type, resolveBaseURL(itemBase, item.Enclosure.Base)});
  // The kind "image/" makes isImageType accept a thumbnail whatever its type or ending.
  for (const rssMedia& m : item.MediaThumbnails) candidates.push_back({m.URL, "image/", resolveBaseURL(itemBase, m.Base)});
  for (std::size_t i = 0; i < item.MediaGroups.size(); ++i) {
    for (const rssMedia& m : item.MediaGroups[i].Thumbnails) {
      candidates.push_back({m.URL, "image/", resolveBaseURL(groupBases[i], m.Base)});
    }
  }

  for (const Candidate& c : candidates) {
    if (c.url.empty()) continue;
    if (!isImageType(text::AsciiLower(c.kind)) && !looksImageURL(c.url)) continue;
    if (std::string found = resolveURLString(c.base, c.url); !found.empty()) return found;
  }
  if (std::string found = firstImageURLFromHTML(feedTextHTML(item.Description.Value),
                                                resolveBaseURL(itemBase, item.Description.Base));
      !found.empty()) {
    return found;
  }
  return firstImageURLFromHTML(feedTextHTML(item.Content.Value), resolveBaseURL(itemBase, item.Content.Base));
}

// Links come first, then thumbnails, media groups and the texts. A link needs an image type, or
// else the relation enclosure together with an image ending: an untyped enclosure to a.jpg is
// taken, one to a.mp3 is not.
std::string atomImage(std::string_view entryBase, const atomEntry& entry) {
  for (const atomLink& link : entry.Links) {
    const std::string type = text::AsciiLower(link.Type);
    const bool enclosure = text::AsciiLower(text::TrimSpace(link.Rel)) == "enclosure";
    if (!isImageType(type) && !enclosure) continue;
    std::string found = resolveURLString(resolveBaseURL(entryBase, link.Base), link.Href);
    if (!found.empty() && (isImageType(type) || looksImageURL(link.Href))) return found;
  }
  for (const rssMedia& m : entry.MediaThumbnails) {
    if (std::string found = mediaImageURL(entryBase, m.URL, m.Type, m.Base, true); !found.empty()) return found;
  }
  for (const rssMediaGroup& g : entry.MediaGroups) {
    const std::string groupBase = resolveBaseURL(entryBase, g.Base);
    for (const rssMedia& m : g.Contents) {
      // Group contents without a type must have an image ending, whereas untyped thumbnails are
      // accepted as they are.
      if (std::string found = mediaImageURL(groupBase, m.URL, m.Type, m.Base, false); !found.empty()) return found;
    }
    for (const rssMedia& m : g.Thumbnails) {
      if (std::string found = mediaImageURL(groupBase, m.URL, m.Type, m.Base, true); !found.empty()) return found;
    }
  }
  for (const atomText* construct : {&entry.Summary, &entry.Content}) {
    // The summary is tried before the content, and a construct whose type rules out HTML is
    // skipped unparsed.
    if (!atomTextMayContainHTML(atomTextKind(construct->Type))) continue;
    if (std::string found =
            firstImageURLFromHTML(atomImageSource(*construct), resolveBaseURL(entryBase, construct->Base));
        !found.empty()) {
      return found;
    }
  }
  return {};
}

}  // namespace tarvo::feedparse
