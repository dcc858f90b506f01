/*
 * Builds the node tree and maintains the stack of open elements and the list of active formatting
 * elements that steer it. An element usually passes through createElement, appropriatePlace,
 * insertAt and push. Nodes refer to each other by index. Each stack entry caches the nearest
 * boundary for every scope, and `top` holds the highest position of each element key, so scope
 * tests need no walk. An edit below the end of the stack therefore has to be framed by unlinkFrom
 * and relinkFrom. Reaching the node budget sets `stopped`.
 */
#include "html/builder.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "html/names.hpp"

namespace tarvo::html {
namespace {

using namespace tag;

constexpr std::uint8_t bit(Scope s) { return static_cast<std::uint8_t>(1u << s); }

// For each HTML tag, the scopes it bounds.
struct ScopeTable {
  // One byte per tag, with one bit per Scope value. boundaryMask reads it for known HTML names;
  // unknown names and foreign elements get their masks there instead.
  std::uint8_t html[tag::kCount] = {};
  constexpr ScopeTable() {
    for (std::uint16_t id : {applet, caption, tag::html, table, td, th, marquee, object, template_}) {
      html[id] |= bit(kDefaultScope) | bit(kListItemScope) | bit(kButtonScope);
    }
    html[ol] |= bit(kListItemScope);
    html[ul] |= bit(kListItemScope);
    html[button] |= bit(kButtonScope);
    for (std::uint16_t id : {tag::html, table, template_}) html[id] |= bit(kTableScope);
    for (std::uint16_t i = 0; i < tag::kCount; ++i) {
      // Select scope works the other way round from the rest: every element ends it except
      // optgroup and option.
      if (i != optgroup && i != option) html[i] |= bit(kSelectScope);
      // Set for every HTML tag, so nearest[kHtmlNs] gives the closest open HTML element below any
      // foreign content.
      html[i] |= bit(kHtmlNs);
    }
    for (std::uint16_t id :
         {address, applet, area, article, aside, base, basefont, bgsound, blockquote, body, br, button, caption,
          center, col, colgroup, dd, details, dir, div, dl, dt, embed, fieldset, figcaption, figure, footer, form,
          frame, frameset, h1, h2, h3, h4, h5, h6, head, header, hgroup, hr, tag::html, iframe, img, input, keygen,
          li, link, listing, main, marquee, menu, meta, nav, noembed, noframes, noscript, object, ol, p, param,
          plaintext, pre, script, search, section, source, style, summary, table, tbody, td, template_,
          textarea, tfoot, th, thead, title, tr, track, ul, wbr, xmp}) {
      html[id] |= bit(kSpecial);
    }
  }
};
constexpr ScopeTable kScopeTable;

}  // namespace

TreeBuilder::TreeBuilder(Tree& t, const Context& c) : tree(t), ctx(c), tok(t.input) {
  tok.setContext(ctx);
  // Nodes made by the builder alone (implied, cloned and reopened
  // elements) never take a document past one node per two bytes of input;
  // reopened formatting elements stop at one per eight bytes.
  const std::size_t bytes = std::min(t.input.size(), t.inputBytes);
  // For 100,000 bytes this allows 4096 + 50,000 = 54,096 nodes, and the reconstruction budget
  // below comes to 1024 + 12,500 = 13,524. The constants leave room for tiny inputs, whose implied
  // elements can outnumber their bytes.
  nodeBudget = 4096 + bytes / 2;
  // The first 3 * kCount slots belong to known names, one range per namespace. Unknown names are
  // numbered after them, and relinkFrom enlarges the table once the 64 spare slots are used up.
  top.assign(3 * tag::kCount + 64, kNone);
  reconstructBudget = 1024 + bytes / 8;
  stack.reserve(64);
}

// --- nodes -------------------------------------------------------------

std::uint32_t TreeBuilder::newNode(NodeType type, Namespace ns) {
  const auto i = static_cast<std::uint32_t>(tree.nodes.size());
  // The node is still created, so callers get a usable index even at the limit. The flags are what
  // end further work: loops that clone test them between nodes.
  if (i >= nodeBudget) overBudget = stopped = true;
  Node& n = *tree.nodes.grow(1);
  n.self_ = i;
  n.parent_ = kNone;
  n.firstChild_ = kNone;
  // A node without siblings is its own prev_. This fits the rule the child lists follow: a first
  // child's prev_ names the last child, while the last child's next_ is kNone.
  n.prev_ = i;
  n.next_ = kNone;
  n.type_ = static_cast<std::uint8_t>(type);
  n.ns_ = static_cast<std::uint8_t>(ns);
  n.nameId_ = Node::kUnknownName;
  n.a_ = 0;
  n.b_ = 0;
  return i;
}

std::uint32_t TreeBuilder::createElement(const TagToken& t, Namespace ns) {
  std::uint16_t id = t.id;
  std::string_view name = t.name;
  if (ns == Namespace::SVG) {
    if (std::string_view adjusted = svgTagAdjusted(name); !adjusted.empty()) {
      name = adjusted;
      // The adjusted spelling may have an ID of its own, so the lookup is repeated for it.
      id = lookupTag(adjusted);
    }
  }
  const std::uint32_t e = newNode(NodeType::Element, ns);
  Node& n = node(e);
  n.nameId_ = id;
  if (id == Node::kUnknownName) {
    // With an unknown name, a_ is taken by the name itself, so the attributes are reached through
    // a header record in b_. It stays kNone until storeAttributes finds attributes to store.
    n.a_ = tree.addCounted(name);
    n.b_ = kNone;
  }
  // Attributes are read from the tokenizer's current tag, so a tag made up by the builder must
  // skip this or it would pick up those of an unrelated tag.
  if (t.fromInput) storeAttributes(node(e), ns);
  return e;
}

std::uint32_t TreeBuilder::cloneElement(std::uint32_t of) {
  const std::uint32_t e = newNode(NodeType::Element, Namespace::HTML);
  Node& n = node(e);
  const Node& o = node(of);
  // The clone shares the original's name and attribute records by offset, so cloning costs one
  // node and no string data. addMissingAttributes writes a new block rather than changing a shared
  // one.
  n.nameId_ = o.nameId_;
  n.a_ = o.a_;
  n.b_ = o.b_;
  return e;
}

void TreeBuilder::appendChild(std::uint32_t parent, std::uint32_t child) {
  Node& c = node(child);
  c.parent_ = parent;
  c.next_ = kNone;
  Node& p = node(parent);
  if (p.firstChild_ == kNone) {
    p.firstChild_ = child;
    c.prev_ = child;
    return;
  }
  // The first child's prev_ leads straight to the last child, so appending takes constant time
  // however many children there are.
  const std::uint32_t last = node(p.firstChild_).prev_;
  node(last).next_ = child;
  c.prev_ = last;
  node(p.firstChild_).prev_ = child;
}

void TreeBuilder::insertBefore(std::uint32_t parent, std::uint32_t child, std::uint32_t ref) {
  // Without a usable reference the child goes last. This also covers a reference that has since
  // moved to another parent.
  if (ref == kNone || node(ref).parent_ != parent) {
    appendChild(parent, child);
    return;
  }
  Node& c = node(child);
  Node& r = node(ref);
  c.parent_ = parent;
  c.next_ = ref;
  // When ref is the first child, its prev_ is the last child, and the new first child inherits
  // exactly that. Otherwise it is the ordinary left neighbour.
  c.prev_ = r.prev_;
  if (node(parent).firstChild_ == ref) {
    node(parent).firstChild_ = child;
  } else {
    node(r.prev_).next_ = child;
  }
  r.prev_ = child;
}

void TreeBuilder::detach(std::uint32_t child) {
  Node& c = node(child);
  const std::uint32_t parent = c.parent_;
  if (parent == kNone) return;
  Node& p = node(parent);
  if (p.firstChild_ == child) {
    // The next sibling becomes first and takes over the link to the last child. Removing the last
    // child instead has to update that link in the first one, as the other branch does.
    p.firstChild_ = c.next_;
    if (c.next_ != kNone) node(c.next_).prev_ = c.prev_;
  } else {
    node(c.prev_).next_ = c.next_;
    if (c.next_ != kNone) node(c.next_).prev_ = c.prev_;
    else node(p.firstChild_).prev_ = c.prev_;
  }
  c.parent_ = kNone;
  c.next_ = kNone;
  // Restores the self link a lone node has, so the node can be appended or inserted again.
  c.prev_ = child;
}

void TreeBuilder::moveChildren(std::uint32_t from, std::uint32_t to) {
  while (node(from).firstChild_ != kNone) {
    const std::uint32_t c = node(from).firstChild_;
    detach(c);
    appendChild(to, c);
  }
}

// The appropriate place for inserting a node, with foster parenting: while
// it is on, content for a table goes before the table instead.
TreeBuilder::Place TreeBuilder::appropriatePlace(std::uint32_t target) {
  if (target == kNone) return {document, kNone};
  if (fosterParenting && isHtmlNs(target)) {
    const std::uint16_t id = node(target).nameId_;
    if (id == table || id == tbody || id == tfoot || id == thead || id == tr) {
      // The higher of the innermost template and table decides. With html, body, table open,
      // foster content goes into body before the table; with a template opened inside that table,
      // it is appended to the template.
      const int lastTemplate = topmost(template_);
      const int lastTable = topmost(table);
      if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
        return {stack[static_cast<std::size_t>(lastTemplate)].node, kNone};
      }
      if (lastTable < 0) return {stack.front().node, kNone};
      const std::uint32_t t = stack[static_cast<std::size_t>(lastTable)].node;
      if (node(t).parent_ != kNone) return {node(t).parent_, t};
      // A table that has been detached has no parent to insert into, so the element just below it
      // on the stack takes the content.
      return {stack[static_cast<std::size_t>(lastTable) - 1].node, kNone};
    }
  }
  return {target, kNone};
}

void TreeBuilder::insertAt(Place p, std::uint32_t child) { insertBefore(p.parent, child, p.before); }

void TreeBuilder::insertCharacters(Chars c) {
  if (c.s.empty()) return;
  const Place p = appropriatePlace();
  // Text directly under the document is dropped.
  if (p.parent == document) return;
  // The node right before the insertion point, when it is text, takes the
  // characters.
  std::uint32_t before = kNone;
  // Finds the left neighbour of the insertion point. A first child needs the separate test because
  // its prev_ is the last child, not a node before it.
  const Node& parent = node(p.parent);
  if (p.before == kNone) {
    if (parent.firstChild_ != kNone) before = node(parent.firstChild_).prev_;
  } else if (parent.firstChild_ != p.before) {
    before = node(p.before).prev_;
  }
  const auto n = static_cast<std::uint32_t>(c.s.size());
  if (before != kNone && node(before).type() == NodeType::Text) {
    Node& t = node(before);
    const std::uint32_t length = t.b_ & ~kInStrings;
    // Text taken from the input is only an offset and a length, so adjoining bytes just lengthen
    // it: offset 10 with length 5 absorbs characters that start at 15. Text split by a removed or
    // decoded part fails this test and is copied below.
    if (!(t.b_ & kInStrings) && c.at != Chars::kNotInInput && t.a_ + length == c.at) {
      t.b_ += n;  // the input's next bytes
      return;
    }
    if (t.b_ & kInStrings) {
      std::uint32_t capacity;
      // Text held in `strings` is preceded by four bytes with its capacity. memcpy is used because
      // that number need not be aligned.
      std::memcpy(&capacity, tree.strings.data() + t.a_ - 4, 4);
      if (length + n <= capacity) {
        std::memcpy(tree.strings.data() + t.a_ + length, c.s.data(), n);
        t.b_ += n;
        return;
      }
    }
    // Move the text to the end of the strings with room to grow.
    const std::uint32_t capacity = 2 * (length + n);
    const bool inStrings = t.b_ & kInStrings;
    const std::uint32_t oldAt = t.a_;
    const auto header = static_cast<std::uint32_t>(tree.strings.size());
    tree.strings.grow(4 + capacity);
    // The base pointer is taken only after grow(), which may have moved the buffer; offsets such
    // as oldAt stay valid.
    char* base = tree.strings.data();
    std::memcpy(base + header, &capacity, 4);
    if (inStrings) std::memmove(base + header + 4, base + oldAt, length);
    else std::memcpy(base + header + 4, tree.input.data() + oldAt, length);
    std::memcpy(base + header + 4 + length, c.s.data(), n);
    Node& moved = node(before);
    moved.a_ = header + 4;
    moved.b_ = (length + n) | kInStrings;
    return;
  }
  const std::uint32_t t = newNode(NodeType::Text, Namespace::HTML);
  if (c.at != Chars::kNotInInput) {
    node(t).a_ = c.at;
    node(t).b_ = n;
  } else {
    const auto header = static_cast<std::uint32_t>(tree.strings.size());
    // A new text node reserves only its own length, since most are never extended; the first
    // append that does not fit moves it to a roomier place.
    tree.strings.grow(4 + n);
    std::memcpy(tree.strings.data() + header, &n, 4);
    std::memcpy(tree.strings.data() + header + 4, c.s.data(), n);
    node(t).a_ = header + 4;
    node(t).b_ = n | kInStrings;
  }
  insertAt(p, t);
}

void TreeBuilder::insertComment(std::string_view, Place p) {
  const std::uint32_t c = newNode(NodeType::Comment, Namespace::HTML);
  // Data the tokenizer left unchanged is referenced in the input. Decoded data has to be copied,
  // and kInStrings in the length tells readers which buffer the offset refers to.
  if (tok.dataIsRaw()) {
    const std::string_view raw = tok.rawData();
    node(c).a_ = static_cast<std::uint32_t>(raw.data() - tree.input.data());
    node(c).b_ = static_cast<std::uint32_t>(raw.size());
  } else {
    scratch.clear();
    tok.appendText(scratch);
    node(c).a_ = static_cast<std::uint32_t>(tree.strings.size());
    node(c).b_ = static_cast<std::uint32_t>(scratch.size()) | kInStrings;
    tree.strings.append(scratch.data(), scratch.size());
  }
  insertAt(p, c);
}

void TreeBuilder::insertCommentHere() { insertComment({}, appropriatePlace()); }

text::Doctype TreeBuilder::insertDoctype() {
  std::string_view data = tok.rawData();
  if (!tok.dataIsRaw()) {
    scratch.clear();
    tok.appendText(scratch);
    data = scratch;
  }
  const text::Doctype d = text::ParseDoctype(data, tok.raw().ends_with('>'));
  const std::uint32_t n = newNode(NodeType::Doctype, Namespace::HTML);
  // Only the offset of the name is kept. The two identifiers follow it directly in `strings`, so
  // nothing else may be appended in between.
  node(n).a_ = tree.addCounted(d.name);
  // Stands in for the length of an absent identifier, which keeps it distinct from one that is
  // present but empty.
  const std::uint32_t missing = 0xFFFFFFFFu;
  for (const auto* id : {&d.publicId, &d.systemId}) {
    if (*id) tree.addCounted(**id);
    else tree.strings.append(reinterpret_cast<const char*>(&missing), 4);
  }
  appendChild(document, n);
  return d;
}

std::uint32_t TreeBuilder::insertElement(const TagToken& t, Namespace ns) {
  // At the nesting limit the new element goes beside the deepest one.
  if (stack.size() >= kMaxNesting) pop();
  const std::uint32_t e = createElement(t, ns);
  insertAt(appropriatePlace(), e);
  push(e);
  if (t.id == selectedcontent && ns == Namespace::HTML) selectedContentInserted(e);
  return e;
}

void TreeBuilder::insertForeign(const TagToken& t, Namespace ns) {
  insertElement(t, ns);
  // The element is pushed even when self-closing and popped at once, so both cases share one
  // insertion path.
  if (t.selfClosing) pop();
}

// --- the stack of open elements -----------------------------------------

std::uint32_t TreeBuilder::keyOf(std::uint32_t n) {
  const Node& e = node(n);
  // The two low bits hold the namespace; the upper ones hold part of the stack position.
  const std::uint32_t ns = e.ns_ & 3;
  if (e.nameId_ != Node::kUnknownName) return ns * tag::kCount + e.nameId_;
  // The namespace digit keeps equal unknown names in different namespaces apart.
  std::string k(1, static_cast<char>('0' + ns));
  k.append(e.name());
  auto it = unknownKeys.find(k);
  if (it == unknownKeys.end()) {
    std::uint32_t key;
    if (!freeKeys.empty()) {
      key = freeKeys.back();
      freeKeys.pop_back();
    } else {
      key = static_cast<std::uint32_t>(3 * tag::kCount + keyRefs.size());
      keyRefs.push_back(0);
    }
    it = unknownKeys.emplace(std::move(k), key).first;
  }
  // Each call takes a reference that one releaseKey has to return, so keyOf is called only when an
  // element enters a stack slot.
  ++keyRefs[it->second - 3 * tag::kCount];
  return it->second;
}

void TreeBuilder::releaseKey(std::uint32_t key) {
  if (key < 3 * tag::kCount) return;
  // A key is reused only when no stack entry holds it. By then its slot in `top` has to be back at
  // kNone, which is why entries are unlinked before their key is released.
  if (--keyRefs[key - 3 * tag::kCount] != 0) return;
  for (auto it = unknownKeys.begin(); it != unknownKeys.end(); ++it) {
    if (it->second == key) {
      unknownKeys.erase(it);
      break;
    }
  }
  freeKeys.push_back(key);
}

unsigned TreeBuilder::boundaryMask(std::uint32_t n) {
  const Node& e = node(n);
  const auto ns = static_cast<Namespace>(e.ns_ & 3);
  if (ns == Namespace::HTML) {
    // An unknown HTML element bounds select scope alone; it is transparent to the other scopes and
    // is not special.
    if (e.nameId_ == Node::kUnknownName) return bit(kSelectScope) | bit(kHtmlNs);
    return kScopeTable.html[e.nameId_];
  }
  const std::uint16_t id = e.nameId_;
  // These foreign elements can hold HTML content, so they stop the default, list item and button
  // scopes and count as special. Other foreign elements bound only select scope.
  const bool point = ns == Namespace::MathML
                         ? (id == mi || id == mo || id == mn || id == ms || id == mtext || id == annotation_xml)
                         : (id == foreignObject || id == desc || id == title);
  unsigned mask = bit(kSelectScope);
  if (point) mask |= bit(kDefaultScope) | bit(kListItemScope) | bit(kButtonScope) | bit(kSpecial);
  return mask;
}

bool TreeBuilder::isBoundary(std::uint32_t n, Scope s) { return boundaryMask(n) >> s & 1; }

int TreeBuilder::stackPos(std::uint32_t n) {
  const Node& e = node(n);
  // The position is stored plus one, so zero means not on the stack. Its low five bits sit above
  // the type and the next six above the namespace. Position 40 is 41, stored as 9 and 1, and read
  // back as 9 + 32 - 1.
  const int v = (e.type_ >> 3) | ((e.ns_ >> 2) << 5);
  return v - 1;
}

void TreeBuilder::setStackPos(std::uint32_t n, int pos) {
  Node& e = node(n);
  const auto v = static_cast<unsigned>(pos + 1);
  e.type_ = static_cast<std::uint8_t>((e.type_ & 7) | ((v & 31) << 3));
  e.ns_ = static_cast<std::uint8_t>((e.ns_ & 3) | ((v >> 5) << 2));
}

void TreeBuilder::relinkFrom(std::size_t pos) {
  for (std::size_t i = pos; i < stack.size(); ++i) {
    Open& o = stack[i];
    if (o.key >= top.size()) top.resize(o.key + 1, kNone);
    // Entries with the same key form a chain downwards through prevSame. It has to be built from
    // the bottom up, so that `top` ends at the highest entry.
    o.prevSame = top[o.key];
    top[o.key] = static_cast<std::uint32_t>(i);
    // The bottom entry bounds every scope, so each nearest value is a valid position and never
    // needs a test for none.
    const unsigned bounds = i == 0 ? 0xFFu : boundaryMask(o.node);
    const auto here = static_cast<std::uint16_t>(i);
    const std::uint16_t* below = i == 0 ? o.nearest : stack[i - 1].nearest;
    // The seven lines below are the loop over the scopes written out; a new scope needs a line and
    // a mask here.
    static_assert(kScopes == 7);
    o.nearest[0] = (bounds & 1u) ? here : below[0];
    o.nearest[1] = (bounds & 2u) ? here : below[1];
    o.nearest[2] = (bounds & 4u) ? here : below[2];
    o.nearest[3] = (bounds & 8u) ? here : below[3];
    o.nearest[4] = (bounds & 16u) ? here : below[4];
    o.nearest[5] = (bounds & 32u) ? here : below[5];
    o.nearest[6] = (bounds & 64u) ? here : below[6];
    setStackPos(o.node, static_cast<int>(i));
  }
}

void TreeBuilder::unlinkFrom(std::size_t pos) {
  // Goes from the end downwards so that each step restores `top` to what it was before that entry
  // was linked. Running upwards would leave it pointing at removed entries.
  for (std::size_t i = stack.size(); i-- > pos;) {
    top[stack[i].key] = stack[i].prevSame;
    setStackPos(stack[i].node, -1);
  }
}

void TreeBuilder::push(std::uint32_t n) {
  stack.push_back({n, keyOf(n), kNone, {}});
  relinkFrom(stack.size() - 1);
}

void TreeBuilder::pop() {
  if (stack.empty()) return;
  const Open& o = stack.back();
  const std::uint32_t n = o.node;
  top[o.key] = o.prevSame;
  setStackPos(n, -1);
  releaseKey(o.key);
  stack.pop_back();
  // Done after the removal, when the option is complete and the stack shows the select around it.
  if (!selectedContents.empty() && isHtml(n, option)) optionClosed(n);
}

void TreeBuilder::selectedContentInserted(std::uint32_t element) {
  const int s = topmost(select);
  if (s < 0) return;
  const std::uint32_t sel = stack[static_cast<std::size_t>(s)].node;
  for (const SelectedContent& c : selectedContents) {
    if (c.select == sel) return;  // only the first one counts
  }
  selectedContents.push_back({sel, element});
}

void TreeBuilder::optionClosed(std::uint32_t option) {
  const int s = topmost(select);
  if (s < 0) return;
  const std::uint32_t sel = stack[static_cast<std::size_t>(s)].node;
  for (SelectedContent& c : selectedContents) {
    if (c.select != sel) continue;
    // The option with a selected attribute, else the first option.
    const bool chosen = attributePresentOn(option, "selected");
    // For options A, B with `selected`, and C, A is copied first, B replaces it, and C is ignored.
    // A later option with `selected` would replace B.
    if (!chosen && (c.first || c.explicitly)) return;
    if (chosen) c.explicitly = true;
    c.first = true;
    while (node(c.target).firstChild_ != kNone) detach(node(c.target).firstChild_);
    for (std::uint32_t child = node(option).firstChild_; child != kNone && !overBudget; child = node(child).next_) {
      appendChild(c.target, cloneSubtree(child));
    }
    return;
  }
}

std::uint32_t TreeBuilder::cloneSubtree(std::uint32_t of) {
  auto copy = [&](std::uint32_t from) {
    // newNode may move the node storage, so the references to both nodes are taken only after it
    // returns.
    const std::uint32_t n = newNode(node(from).type(), node(from).ns());
    Node& to = node(n);
    const Node& f = node(from);
    to.nameId_ = f.nameId_;
    to.a_ = f.a_;
    to.b_ = f.b_;
    return n;
  };
  const std::uint32_t root = copy(of);
  // Iterative: pairs of an original and its copy whose children are next.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{of, root}};
  // The order in which pairs are handled does not matter, because the children of one node are
  // always appended together and in order. Running out of budget leaves a partial copy with valid
  // links.
  while (!todo.empty() && !overBudget) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    for (std::uint32_t c = node(from).firstChild_; c != kNone && !overBudget; c = node(c).next_) {
      const std::uint32_t n = copy(c);
      appendChild(to, n);
      if (node(c).firstChild_ != kNone) todo.emplace_back(c, n);
    }
  }
  return root;
}

void TreeBuilder::popUntil(std::uint16_t id) {
  // Without this check a name that is not open would empty the whole stack.
  if (topmost(id) < 0) return;
  while (!stack.empty()) {
    const bool done = isHtml(current(), id);
    pop();
    if (done) return;
  }
}

void TreeBuilder::popUntilNode(std::uint32_t n) {
  if (stackPos(n) < 0) return;
  while (!stack.empty()) {
    const bool done = current() == n;
    pop();
    if (done) return;
  }
}

void TreeBuilder::removeFromStack(std::uint32_t n) {
  const int pos = stackPos(n);
  if (pos < 0) return;
  const auto p = static_cast<std::size_t>(pos);
  // The entries above move down by one, so their cached positions and boundaries have to be
  // rebuilt too.
  unlinkFrom(p);
  releaseKey(stack[p].key);
  stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(p));
  relinkFrom(p);
}

void TreeBuilder::replaceInStack(std::size_t pos, std::uint32_t n) {
  unlinkFrom(pos);
  releaseKey(stack[pos].key);
  stack[pos].node = n;
  stack[pos].key = keyOf(n);
  relinkFrom(pos);
}

void TreeBuilder::insertInStack(std::size_t pos, std::uint32_t n) {
  pos = std::min(pos, stack.size());
  unlinkFrom(pos);
  stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(pos), Open{n, keyOf(n), kNone, {}});
  relinkFrom(pos);
}

int TreeBuilder::topmost(std::uint16_t id, Namespace ns) {
  const std::uint32_t key = static_cast<std::uint32_t>(ns) * tag::kCount + id;
  if (key >= top.size() || top[key] == kNone) return -1;
  return static_cast<int>(top[key]);
}

bool TreeBuilder::inScope(std::uint16_t id, Scope s) {
  const int p = topmost(id);
  // An element that is itself the boundary is still in scope. With html, body, table, tr, td, p at
  // positions 0 to 5, the default boundary is 4: p and td are in scope, body at 1 is not. An empty
  // stack ends at the first test.
  return p >= 0 && p >= stack.back().nearest[s];
}

bool TreeBuilder::nodeInScope(std::uint32_t n, Scope s) {
  const int p = stackPos(n);
  return p >= 0 && p >= stack.back().nearest[s];
}

bool TreeBuilder::headingInScope() {
  for (std::uint16_t id : {h1, h2, h3, h4, h5, h6}) {
    if (inScope(id, kDefaultScope)) return true;
  }
  return false;
}

bool TreeBuilder::cellInScope() { return inScope(td, kTableScope) || inScope(th, kTableScope); }

bool TreeBuilder::tableBodyInScope() {
  return inScope(tbody, kTableScope) || inScope(thead, kTableScope) || inScope(tfoot, kTableScope);
}

// Generate implied end tags (but not for `except`).
void TreeBuilder::generateImpliedEndTags(std::uint16_t except) {
  while (!stack.empty() && isHtmlNs(current())) {
    const std::uint16_t id = node(current()).nameId_;
    if (id == except) return;
    switch (id) {
      case dd: case dt: case li: case optgroup: case option: case p: case rb: case rp: case rt: case rtc:
        pop();
        continue;
      default:
        return;
    }
  }
}

// Generate all implied end tags thoroughly.
void TreeBuilder::generateAllImpliedEndTags() {
  while (!stack.empty() && isHtmlNs(current())) {
    switch (node(current()).nameId_) {
      case caption: case colgroup: case dd: case dt: case li: case optgroup: case option: case p: case rb:
      case rp: case rt: case rtc: case tbody: case td: case tfoot: case th: case thead: case tr:
        pop();
        continue;
      default:
        return;
    }
  }
}

// Close a p element.
void TreeBuilder::closeP() {
  generateImpliedEndTags(p);
  popUntil(p);
}

// Clear the stack back to a table, table body or table row context.
void TreeBuilder::clearStackToContext(std::initializer_list<std::uint16_t> ids) {
  // The bottom element always stays, even when none of the wanted names is open.
  while (stack.size() > 1) {
    const std::uint32_t c = current();
    if (isHtmlNs(c) && std::find(ids.begin(), ids.end(), node(c).nameId_) != ids.end()) return;
    pop();
  }
}

// Reset the insertion mode appropriately.
void TreeBuilder::resetInsertionMode() {
  // The topmost open element that decides the mode.
  static constexpr std::uint16_t kDeciders[] = {td, th, tr, tbody, thead, tfoot, caption, colgroup,
                                                table, template_, head, body, frameset};
  int best = -1;
  std::uint16_t id = Node::kUnknownName;
  for (std::uint16_t d : kDeciders) {
    // Comparing positions replaces a walk down the stack. With a table at 2, a td at 5 and another
    // table at 6, the table at 6 wins and the mode is InTable, not InCell.
    const int p = topmost(d);
    if (p > best) {
      best = p;
      id = d;
    }
  }
  const bool last = best <= 0;
  switch (id) {
    case td: case th: mode = last ? Mode::InBody : Mode::InCell; return;
    case tr: mode = Mode::InRow; return;
    case tbody: case thead: case tfoot: mode = Mode::InTableBody; return;
    case caption: mode = Mode::InCaption; return;
    case colgroup: mode = Mode::InColumnGroup; return;
    case table: mode = Mode::InTable; return;
    case template_: mode = templateModes.empty() ? Mode::InBody : templateModes.back(); return;
    case head: mode = last ? Mode::InBody : Mode::InHead; return;
    case body: mode = Mode::InBody; return;
    case frameset: mode = Mode::InFrameset; return;
    default: mode = headElement == kNone ? Mode::BeforeHead : Mode::AfterHead; return;
  }
}

// Close the cell.
void TreeBuilder::closeCell() {
  generateImpliedEndTags();
  // When both kinds of cell are in scope, the one opened last is closed.
  if (inScope(td, kTableScope) && (!inScope(th, kTableScope) || topmost(td) > topmost(th))) popUntil(td);
  else popUntil(th);
  clearToMarker();
  mode = Mode::InRow;
}

// --- active formatting elements -----------------------------------------

std::uint64_t TreeBuilder::attributeHash(std::uint32_t n) {
  const Node& e = node(n);
  std::uint64_t h = e.attributeCount();
  for (std::size_t i = 0, c = e.attributeCount(); i < c; ++i) {
    const Attribute a = e.attributeAt(i);
    const std::uint64_t one =
        std::hash<std::string_view>()(a.name) * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>()(a.value);
    // Adding the mixed hashes makes the sum independent of attribute order, so two tags with the
    // same attributes written in different order compare as equal.
    h += one * 0xC2B2AE3D27D4EB4Full + (one >> 29);
  }
  return h;
}

// Push onto the list of active formatting elements, with the three-entry
// ("Noah's Ark") rule: no more than three equal elements after the last marker.
void TreeBuilder::pushFormatting(std::uint32_t n) {
  const std::uint64_t h = attributeHash(n);
  int equal = 0, earliest = -1;
  for (std::size_t i = formatting.size(); i-- > 0;) {
    const Formatting& f = formatting[i];
    // An entry without a node is a marker; equal elements before it do not count.
    if (f.node == kNone) break;
    if (f.attrHash == h && node(f.node).nameId_ == node(n).nameId_ &&
        node(f.node).attributeCount() == node(n).attributeCount()) {
      ++equal;
      // The walk goes backwards, so this ends at the oldest equal entry, which is the one given up
      // for the new element.
      earliest = static_cast<int>(i);
    }
  }
  if (equal >= 3) formatting.erase(formatting.begin() + earliest);
  formatting.push_back({n, h});
  if (formatting.size() > kMaxFormatting) formatting.erase(formatting.begin());
}

void TreeBuilder::clearToMarker() {
  while (!formatting.empty()) {
    const bool marker = formatting.back().node == kNone;
    formatting.pop_back();
    if (marker) return;
  }
}

int TreeBuilder::formattingIndex(std::uint32_t n) {
  for (std::size_t i = formatting.size(); i-- > 0;) {
    if (formatting[i].node == n) return static_cast<int>(i);
  }
  return -1;
}

int TreeBuilder::lastFormatting(std::uint16_t id) {
  for (std::size_t i = formatting.size(); i-- > 0;) {
    const std::uint32_t n = formatting[i].node;
    if (n == kNone) return -1;
    if (isHtml(n, id)) return static_cast<int>(i);
  }
  return -1;
}

// Reconstruct the active formatting elements.
void TreeBuilder::reconstructFormatting() {
  if (formatting.empty()) return;
  // A marker counts as open here, so the search for entries to reopen stops at it just as it does
  // at an element still on the stack.
  auto open = [&](std::size_t i) { return formatting[i].node == kNone || stackPos(formatting[i].node) >= 0; };
  if (open(formatting.size() - 1)) return;
  std::size_t i = formatting.size() - 1;
  while (i > 0) {
    if (open(i - 1)) break;
    --i;
  }
  for (; i < formatting.size() && !stopped; ++i) {
    if (reconstructBudget == 0) {
      // Out of budget: the elements not reopened are forgotten.
      formatting.erase(formatting.begin() + static_cast<std::ptrdiff_t>(i), formatting.end());
      return;
    }
    --reconstructBudget;
    // With a marker, b and i listed and both elements closed, the rewind stops at b, and b then i
    // are cloned so that i nests inside b. The clone takes over the list entry, which therefore
    // counts as open next time.
    const std::uint32_t e = cloneElement(formatting[i].node);
    if (stack.size() >= kMaxNesting) pop();
    insertAt(appropriatePlace(), e);
    push(e);
    formatting[i].node = e;
  }
}

// The adoption agency algorithm, for the end tag of a formatting element.
bool TreeBuilder::adoptionAgency(const TagToken& t) {
  // For <b><p>x</b>y, b is the formatting element and p the block. p moves out next to b, a clone
  // of b wraps x inside p, and that clone goes on the stack above p. The second round finds no
  // block above the clone and pops it, so y lands in p outside any b.
  const std::uint16_t subject = t.id;
  if (isHtml(current(), subject) && formattingIndex(current()) < 0) {
    pop();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    const int fi = lastFormatting(subject);
    // False means that no formatting element of this name is listed after the last marker, which
    // leaves the end tag to the caller.
    if (fi < 0) return false;
    const std::uint32_t fe = formatting[static_cast<std::size_t>(fi)].node;
    const int fePos = stackPos(fe);
    if (fePos < 0) {
      formatting.erase(formatting.begin() + fi);
      return true;
    }
    if (!nodeInScope(fe, kDefaultScope)) return true;
    int fbPos = -1;
    for (std::size_t i = static_cast<std::size_t>(fePos) + 1; i < stack.size(); ++i) {
      if (isBoundary(stack[i].node, kSpecial)) {
        fbPos = static_cast<int>(i);
        break;
      }
    }
    if (fbPos < 0) {
      popUntilNode(fe);
      formatting.erase(formatting.begin() + fi);
      return true;
    }
    if (fePos == 0) return true;  // the html element is never a formatting element
    const std::uint32_t common = stack[static_cast<std::size_t>(fePos) - 1].node;
    const std::uint32_t fb = stack[static_cast<std::size_t>(fbPos)].node;
    int bookmark = fi;
    std::uint32_t lastNode = fb;
    // The inner loop walks from the furthest block down to the formatting
    // element; the stack's links are rebuilt once after it.
    unlinkFrom(static_cast<std::size_t>(fePos));
    std::size_t nodePos = static_cast<std::size_t>(fbPos);
    for (int inner = 1;; ++inner) {
      // From here until relinkFrom, stackPos answers -1 for this part of the stack, so the loop
      // keeps its own position. Erasing an entry shifts only those above it, so the next decrement
      // still reaches the right one.
      --nodePos;
      std::uint32_t n = stack[nodePos].node;
      if (n == fe) break;
      int li = formattingIndex(n);
      if (inner > 3 && li >= 0) {
        formatting.erase(formatting.begin() + li);
        // Removing an entry before the bookmark moves the place it marks down by one.
        if (li < bookmark) --bookmark;
        li = -1;
      }
      if (li < 0) {
        releaseKey(stack[nodePos].key);
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(nodePos));
        continue;
      }
      const std::uint32_t clone = cloneElement(n);
      formatting[static_cast<std::size_t>(li)].node = clone;
      releaseKey(stack[nodePos].key);
      stack[nodePos].node = clone;
      stack[nodePos].key = keyOf(clone);
      n = clone;
      // On the first clone the bookmark moves to just after it, so the new formatting element is
      // later listed inside the inner ones.
      if (lastNode == fb) bookmark = li + 1;
      detach(lastNode);
      appendChild(n, lastNode);
      lastNode = n;
    }
    relinkFrom(static_cast<std::size_t>(fePos));

    // Put the last node in its place, unless that place lies inside it
    // (possible only through template contents, which are children here).
    const Place place = appropriatePlace(common);
    bool cycle = false;
    int steps = 0;
    for (std::uint32_t a = place.parent; a != kNone; a = node(a).parent_) {
      if (a == lastNode || ++steps > (1 << 20)) {
        cycle = true;
        break;
      }
    }
    if (!cycle) {
      detach(lastNode);
      insertAt(place, lastNode);
    }
    const std::uint32_t ne = cloneElement(fe);
    moveChildren(fb, ne);
    appendChild(fb, ne);
    bookmark = std::clamp(bookmark, 0, static_cast<int>(formatting.size()));
    // The new entry goes in while the old one is still listed, since the bookmark counts it. The
    // hash is reused because the clone shares the same attributes.
    formatting.insert(formatting.begin() + bookmark, {ne, formatting[static_cast<std::size_t>(fi)].attrHash});
    if (const int old = formattingIndex(fe); old >= 0) formatting.erase(formatting.begin() + old);
    removeFromStack(fe);
    // Looked up only now, since removing the old element has moved the block down by one. The
    // clone goes directly above the block, matching its place as the block's child.
    const int at = stackPos(fb);
    insertInStack(at < 0 ? stack.size() : static_cast<std::size_t>(at) + 1, ne);
  }
  return true;
}

}  // namespace tarvo::html
