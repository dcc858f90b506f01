/*
 * Turns an OPML document into flat lists of feed sources and folder paths, and writes such lists
 * back as OPML. Import runs in two passes: decodeOPML reads the XML into a tree of opmlOutline
 * values, at most 256 levels deep, and Import::walk then flattens that tree, deciding whether an
 * outline is a feed, a folder or both. The walk stops at the first limit it meets and leaves a
 * flag, which ParseOPMLDocument turns into an error. Export checks the folder depths first, then
 * merges folders and sources into one opmlExportNode tree and prints it.
 */
#include "config/opml.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "feedurl/feedurl.hpp"
#include "text/text.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace tarvo::config {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// One outline as read. Outlines nested deeper than the import reads are
// not kept; their parent only notes that it has some.
struct opmlOutline {
  std::string Text, Title, Type, XMLURL, URL;
  std::string OwnType;  // "tarvoType": the source type behind type="rss"
  std::optional<bool> Enabled;
  // A vector of the enclosing, still incomplete type is allowed since C++17. Destroying the tree
  // recurses once per level, so the cap in readBody bounds that as well.
  std::vector<opmlOutline> Outlines;
  bool unreadOutlines = false;

  bool hasOutlines() const { return !Outlines.empty() || unreadOutlines; }
};

// The boolean forms of the reader: an empty value is false.
Result<bool> parseBool(std::string_view raw) {
  if (raw.empty()) return false;
  // Whitespace alone is not the empty case: " " passes the test above, trims to nothing, matches
  // no form and is an error, while "" is false. Letter case counts too, so "tRUE" is refused.
  const std::string_view v = text::TrimSpace(raw);
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (v == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (v == f) return false;
  }
  return Fail(fmt::format("attribute tarvoEnabled: invalid boolean {}", quote(raw)));
}

// Copies the attributes of the start tag the reader stands on. Names are compared by local part
// and exact case, and unknown ones are ignored. Values stay untrimmed here; walk trims them.
// Enabled stays unset unless "tarvoEnabled" is present, and a malformed value there fails the
// whole import.
Result<opmlOutline> readOutline(const xml::Reader& r) {
  opmlOutline o;
  for (const xml::Attr& a : r.attrs()) {
    if (a.local == "text") {
      o.Text = a.value;
    } else if (a.local == "title") {
      o.Title = a.value;
    } else if (a.local == "type") {
      o.Type = a.value;
    } else if (a.local == "xmlUrl") {
      o.XMLURL = a.value;
    } else if (a.local == "url") {
      o.URL = a.value;
    } else if (a.local == "tarvoType") {
      o.OwnType = a.value;
    } else if (a.local == "tarvoEnabled") {
      auto b = parseBool(a.value);
      if (!b) return Fail(b.error());
      o.Enabled = *b;
    }
  }
  return o;
}

// Reads one "body" element's outlines into `top`, without recursion: the
// stack holds the child list of each open outline (null below the kept
// levels).
Status readBody(xml::Reader& r, std::vector<opmlOutline>& top) {
  // Both stacks grow and shrink together, one entry per open outline above the entry for the body
  // itself. Their pointers into the vectors stay valid because a list gains a sibling only after
  // the previous outline was closed and its entries popped.
  std::vector<std::vector<opmlOutline>*> open{&top};
  std::vector<opmlOutline*> owners{nullptr};
  for (;;) {
    auto t = r.next();
    if (!t) return Fail(t.error());
    if (*t == xml::Token::EndElement) {
      // Only the body's own entry is left, so this end tag closes the body.
      if (open.size() == 1) return {};
      open.pop_back();
      owners.pop_back();
      continue;
    }
    if (*t == xml::Token::End) return {};
    if (*t != xml::Token::StartElement) continue;
    if (r.local() != "outline") {
      // Skipping the element as a whole keeps its end tag from being counted as the end of an
      // outline.
      if (auto st = r.skip(); !st) return st;
      continue;
    }
    // Attributes are read before the level is checked, so a bad boolean is reported even on an
    // outline too deep to keep.
    auto o = readOutline(r);
    if (!o) return Fail(o.error());
    const std::size_t level = open.size();  // of this outline; top level is 1
    std::vector<opmlOutline>* list = open.back();
    // An outline at level 256 is still kept. One at level 257 only marks its parent, and from
    // level 258 on the list is null and nothing is noted, but the pushes still match the end tags.
    if (list != nullptr && level <= static_cast<std::size_t>(kMaxOPMLDepth)) {
      list->push_back(std::move(*o));
      open.push_back(&list->back().Outlines);
      owners.push_back(&list->back());
    } else {
      if (list != nullptr && owners.back() != nullptr) owners.back()->unreadOutlines = true;
      open.push_back(nullptr);
      owners.push_back(nullptr);
    }
  }
}

Result<std::vector<opmlOutline>> decodeOPML(std::string_view document) {
  xml::ReaderOptions options;
  // XML itself predefines just five entities; with this option names such as &nbsp; are known too.
  options.htmlEntities = true;
  xml::Reader r(document, options);
  auto t = r.next();
  if (!t) return Fail(t.error());
  if (*t != xml::Token::StartElement) return Fail("no root element");
  if (r.local() != "opml") return Fail(fmt::format("expected element type <opml> but have <{}>", r.local()));
  std::vector<opmlOutline> outlines;
  for (;;) {
    auto c = r.next();
    if (!c) return Fail(c.error());
    // Reading stops at the end of the root element.
    if (*c == xml::Token::EndElement || *c == xml::Token::End) return outlines;
    if (*c != xml::Token::StartElement) continue;
    if (r.local() == "body") {
      // Outlines of several body elements are appended to the same list, in document order.
      if (auto st = readBody(r, outlines); !st) return Fail(st.error());
    } else if (auto st = r.skip(); !st) {
      return Fail(st.error());
    }
  }
}

// The state of one import.
struct Import {
  bool overLimit = false;  // nested too deeply
  int outlines = 0;
  bool tooMany = false;  // more than kMaxOPMLOutlines
  int64_t repeated = 0;
  std::optional<std::string> folderTooLong;  // the first folder's problem
  // Keys of the accepted feeds, shared by all folders, so a repeat is found wherever it stands.
  std::unordered_set<std::string> keys;
  std::vector<Source> sources;
  std::vector<std::string> folders;
  std::unordered_set<std::string> registered;

  bool usableFeedURL(const std::string& feedURL) const {
    if (feedURL.empty()) return false;
    auto u = url::Parse(feedURL);
    return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty() && !u->User;
  }

  // `parent` is canonical.
  void walk(const std::vector<opmlOutline>& list, const std::string& parent, int level) {
    // Level 0 is the list of top-level outlines, which the limits call level 1, so level 255
    // handles the deepest outlines kept. The limit also bounds the recursion.
    if (level >= kMaxOPMLDepth) {
      if (!list.empty()) overLimit = true;
      return;
    }
    for (const opmlOutline& o : list) {
      if (overLimit || tooMany || folderTooLong) return;
      // Counted before anything is decided about the outline, so folders, repeats and unusable
      // addresses use up the limit as well.
      if (++outlines > kMaxOPMLOutlines) {
        tooMany = true;
        return;
      }
      std::string name = trimmed(o.Text);
      if (name.empty()) name = trimmed(o.Title);
      std::string feedURL = trimmed(o.XMLURL);
      if (feedURL.empty()) {
        const std::string type = text::AsciiLower(text::TrimSpace(o.Type));
        // "url" stands in for a missing "xmlUrl" only with these types. With "link" or "auto" it
        // is ignored and the outline is treated as a folder.
        if (type.empty() || type == "rss" || type == "xml" || type == "atom" || type == "html") {
          feedURL = trimmed(o.URL);
        }
      }
      if (usableFeedURL(feedURL)) {
        // The first outline with a key wins, and later ones are only counted, even if their name
        // or folder differs.
        if (keys.insert(feedurl::Key(feedURL)).second) {
          Source s;
          s.Name = name;
          s.URL = feedURL;
          s.Type = opmlSourceType(trimmed(o.OwnType).empty() ? o.Type : o.OwnType);
          s.Folder = parent;
          s.Enabled = o.Enabled;
          sources.push_back(std::move(s));
        } else {
          ++repeated;
        }
      }
      // A feed without outlines opens no folder.
      if (!feedURL.empty() && !o.hasOutlines()) continue;
      // A nameless outline passes its parent's path on to its children. A name may itself hold
      // separators: "B\C" under "A" gives "A/B/C", so segments can outnumber outline levels.
      std::string child = NormalizeFolder(name.empty() ? parent : parent.empty() ? name : parent + "/" + name);
      if (auto why = FolderBeyondBounds(child)) {
        // Deeper folders fail as nesting, with the outline depth's message.
        if (opmlFolderDepth(child) > kMaxOPMLFolderSegments) {
          overLimit = true;
        } else {
          folderTooLong = "opml " + *why;
        }
        return;
      }
      if (!child.empty() && registered.insert(child).second) folders.push_back(child);
      walk(o.Outlines, child, level + 1);
      // The last level kept has an empty child list even if the document went on below it, so the
      // recursive call sees nothing there and the mark has to be tested.
      if (o.unreadOutlines && level + 1 >= kMaxOPMLDepth) overLimit = true;
    }
  }
};

// The export tree: folders and, as leaves, sources.
struct opmlExportNode {
  std::string name;
  bool folder = false;
  const Source* source = nullptr;
  std::vector<std::unique_ptr<opmlExportNode>> children;
  // Holds folders only. A feed may thus share its name with a folder beside it.
  std::unordered_map<std::string, opmlExportNode*> byName;

  opmlExportNode* ensureFolder(std::string_view path) {
    const std::string canonical = NormalizeFolder(path);
    opmlExportNode* node = this;
    if (canonical.empty()) return node;
    for (std::size_t begin = 0;;) {
      const std::size_t slash = canonical.find('/', begin);
      // For "News/World" the first round takes "News" and continues at 5; the second finds no
      // slash and takes the rest, "World".
      const std::string segment = canonical.substr(begin, slash == std::string::npos ? slash : slash - begin);
      auto it = node->byName.find(segment);
      if (it == node->byName.end()) {
        auto child = newOPMLExportNode(segment, true);
        // The raw pointer stays valid when `children` grows, since the node itself lives on the
        // heap.
        opmlExportNode* raw = child.get();
        node->children.push_back(std::move(child));
        it = node->byName.emplace(segment, raw).first;
      }
      node = it->second;
      if (slash == std::string::npos) break;
      begin = slash + 1;
    }
    return node;
  }

  // Writes the node's outline and its subtree. A feed is written as other
  // readers write and expect one: "text" and "title", type="rss" whatever
  // the feed's format, "xmlUrl"; the program's own type, when it is not
  // "rss", travels in "tarvoType" so that an import gets it back.
  void toOutline(xml::Writer& w) const {
    if (!folder && source != nullptr) {
      std::string type = text::AsciiLower(text::TrimSpace(source->Type));
      // An import reads a missing "tarvoType" on such an outline as "rss", so an empty type has to
      // be written out as "auto".
      if (type.empty()) type = "auto";
      // A nameless source is labelled with its URL, which an import then reads back as its name.
      const std::string_view label = source->Name.empty() ? std::string_view(source->URL) : std::string_view(source->Name);
      std::vector<xml::Writer::Attribute> attrs;
      attrs.push_back({"text", label});
      attrs.push_back({"title", label});
      attrs.push_back({"type", "rss"});
      if (!source->URL.empty()) attrs.push_back({"xmlUrl", source->URL});
      if (type != "rss") attrs.push_back({"tarvoType", type});
      // An unset switch is left out, which keeps it apart from "false" on import.
      if (source->Enabled) attrs.push_back({"tarvoEnabled", *source->Enabled ? "true" : "false"});
      w.start("outline", attrs);
      w.end();
      return;
    }
    w.start("outline", {{"text", name}, {"title", name}});
    for (const auto& c : children) c->toOutline(w);
    w.end();
  }

  static std::unique_ptr<opmlExportNode> newOPMLExportNode(std::string name, bool folder) {
    auto node = std::make_unique<opmlExportNode>();
    node->name = std::move(name);
    node->folder = folder;
    return node;
  }
};

}  // namespace

std::string opmlSourceType(std::string_view type) {
  std::string t = text::AsciiLower(text::TrimSpace(type));
  if (t == "rss" || t == "xml" || t == "atom" || t == "auto" || t == "html") return t;
  return "auto";
}

int opmlFolderDepth(std::string_view folder) {
  const std::string canonical = NormalizeFolder(folder);
  if (canonical.empty()) return 0;
  return static_cast<int>(std::count(canonical.begin(), canonical.end(), '/')) + 1;
}

Result<ParsedOPML> ParseOPMLDocument(std::string_view document) {
  auto outlines = decodeOPML(document);
  if (!outlines) return Fail(Wrap("parse opml", outlines.error()));
  Import im;
  im.walk(*outlines, "", 0);
  for (const std::string& f : im.folders) {
    // A single outline named with many slashes can exceed the segment limit without deep nesting,
    // so the collected paths are measured too.
    if (opmlFolderDepth(f) > kMaxOPMLFolderSegments) im.overLimit = true;
  }
  if (im.tooMany) return Fail(fmt::format("opml has more than {} outlines", kMaxOPMLOutlines));
  if (im.overLimit) return Fail(fmt::format("opml nesting exceeds {} levels", kMaxOPMLDepth));
  if (im.folderTooLong) return Fail(*im.folderTooLong);
  ParsedOPML out;
  // This has to come before the sources are moved out below, because it reads their folders.
  out.Folders = FoldersWithAncestors(im.folders, im.sources);
  out.Sources = std::move(im.sources);
  out.Repeated = im.repeated;
  return out;
}

Result<std::string> ExportOPML(const std::vector<Source>& sources, const std::vector<std::string>& folders) {
  // Checked on both lists before the tree is built, which also bounds the recursion in toOutline.
  auto tooDeep = [](std::string_view f) { return opmlFolderDepth(f) > kMaxOPMLFolderSegments; };
  for (const std::string& f : folders) {
    if (tooDeep(f)) return Fail(fmt::format("folder nesting exceeds {} levels", kMaxOPMLDepth));
  }
  for (const Source& s : sources) {
    if (tooDeep(s.Folder)) return Fail(fmt::format("folder nesting exceeds {} levels", kMaxOPMLDepth));
  }

  auto root = opmlExportNode::newOPMLExportNode("", true);
  for (const std::string& f : folders) root->ensureFolder(f);
  for (const Source& s : sources) {
    opmlExportNode* parent = root->ensureFolder(s.Folder);
    auto leaf = opmlExportNode::newOPMLExportNode(s.Name, false);
    // The leaf only points into `sources`, which outlives the tree.
    leaf->source = &s;
    parent->children.push_back(std::move(leaf));
  }

  xml::Writer w("", "  ");
  w.start("opml", {{"version", "2.0"}});
  w.start("head");
  w.element("title", "tarvo feeds");
  w.end();
  w.start("body");
  // The root stands for the top level and has no outline of its own, so only its children are
  // written.
  for (const auto& c : root->children) c->toOutline(w);
  w.end();
  w.end();
  auto doc = w.finish();
  if (!doc) return Fail(Wrap("encode opml", doc.error()));
  std::string out(kDeclaration);
  out += *doc;
  return out;
}

}  // namespace tarvo::config
