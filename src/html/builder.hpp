// The HTML5 tree builder (whole documents, scripting off); not for other
// modules. builder.cpp holds its machinery (nodes, the stack of open
// elements with its scopes, the list of active formatting elements, the
// adoption agency), attributes.cpp the attributes of elements, dispatch.cpp
// the token loop and foreign content, and modes*.cpp the insertion modes.
//
// Every step costs amortised constant time per token: each open element
// carries the positions of the nearest scope boundaries below it and of the
// previous open element of its name, so a scope check is two lookups; the
// stack is at most kMaxNesting deep and the list of active formatting
// elements at most kMaxFormatting long; nodes made without input of their
// own (reconstructed formatting elements) come out of a budget tied to the
// input's size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/large_alloc.hpp"
#include "html/html.hpp"
#include "html/tree.hpp"
#include "text/text.hpp"

namespace tarvo::html {

// ASCII white space as HTML defines it.
inline bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// How many bytes at the start of s are white space, or are not.
inline std::size_t spacePrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isHtmlSpace(s[i])) ++i;
  return i;
}
inline std::size_t nonSpacePrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !isHtmlSpace(s[i])) ++i;
  return i;
}

inline bool oneOf(std::uint16_t id, std::initializer_list<std::uint16_t> ids) {
  for (const std::uint16_t i : ids) {
    if (i == id) return true;
  }
  return false;
}

enum class Mode : std::uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  InHeadNoscript,
  AfterHead,
  InBody,
  Text,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// The scopes of the standard, plus the special elements and the HTML ones,
// each as the set of elements that stop a search down the stack.
enum Scope : std::uint8_t { kDefaultScope, kListItemScope, kButtonScope, kTableScope, kSelectScope, kSpecial, kHtmlNs, kScopes };

// A tag token as the modes see it: from the tokenizer (with its attributes)
// or made up by the builder (without any).
struct TagToken {
  bool end = false;
  bool selfClosing = false;
  bool fromInput = false;  // the tokenizer's current tag: its attributes count
  std::uint16_t id = Node::kUnknownName;
  std::string_view name;  // lower case
};

// A tag the builder makes up, without attributes.
inline TagToken made(std::uint16_t id, std::string_view name, bool end = false) {
  TagToken t;
  t.id = id;
  t.name = name;
  t.end = end;
  return t;
}

// A run of characters; `at` is its offset in the input when the bytes are
// the input's own, else kNotInInput.
struct Chars {
  static constexpr std::uint32_t kNotInInput = 0xFFFFFFFFu;
  std::string_view s;
  std::uint32_t at = kNotInInput;
  Chars sub(std::size_t pos, std::size_t n = std::string_view::npos) const {
    Chars c{s.substr(pos, n), at};
    if (at != kNotInInput) c.at = at + static_cast<std::uint32_t>(pos);
    return c;
  }
};

// The attribute names seen on one tag, so that a repeated one is found in
// constant time however many the tag has. The set keeps only numbers: the
// caller numbers the names and gives them back by number when two hashes
// agree, so it needs no memory per name but its slot.
class NameSet {
 public:
  // Empties the set, sized for about `expected` names.
  void reset(std::size_t expected);
  static std::uint64_t hash(std::string_view name) { return std::hash<std::string_view>()(name); }
  // Adds name number `index`, whose hash is `h`; false when an equal name
  // was there already. `same(other)` tells whether name number `other`
  // equals it.
  template <class Same>
  bool insert(std::uint32_t index, std::uint64_t h, Same&& same);
  // Brings the slot of a name with hash `h` into the cache.
  void prefetch(std::uint64_t h) const {
    __builtin_prefetch(&slots_[static_cast<std::uint32_t>(h) & (slots_.size() - 1)]);
  }

 private:
  struct Slot {
    std::uint32_t index = 0;  // the name's number plus one; 0 when free
    std::uint32_t tag = 0;    // the hash's low half, which also gives the slot
  };
  void grow();
  std::vector<Slot, LargeAllocator<Slot>> slots_;  // open addressing, a power of two long, at most three quarters full
  std::size_t used_ = 0;
};

template <class Same>
bool NameSet::insert(std::uint32_t index, std::uint64_t h, Same&& same) {
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h);
  for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.index == 0) {
      slots_[at] = {index + 1, tag};
      ++used_;
      return true;
    }
    if (slot.tag == tag && same(slot.index - 1)) return false;
  }
}

struct TreeBuilder {
  static constexpr std::uint32_t kNone = Node::kNone;
  static constexpr std::size_t kMaxFormatting = 256;

  TreeBuilder(Tree& tree, const Context& ctx);
  Status run();

  // --- nodes -----------------------------------------------------------
  Node& node(std::uint32_t i) { return tree.nodes[i]; }
  std::uint32_t newNode(NodeType type, Namespace ns);
  std::uint32_t createElement(const TagToken& t, Namespace ns);
  std::uint32_t cloneElement(std::uint32_t of);
  void storeAttributes(Node& e, Namespace ns);
  void storeValue(std::size_t i, AttrRecord& r);  // the tokenizer's attribute i's value, in the input or the strings
  void addMissingAttributes(std::uint32_t element);
  // The decoded name of the tokenizer's attribute i: the input's bytes, or
  // decoded into `buffer`.
  std::string_view tokenKey(std::size_t i, std::string& buffer);
  std::uint64_t tokenKeyHash(std::size_t i);
  std::string_view attrValue(std::uint32_t element, std::string_view name);
  bool attributePresentOn(std::uint32_t element, std::string_view name);
  std::string_view nameOf(std::uint32_t n) { return node(n).name(); }
  bool isHtml(std::uint32_t n, std::uint16_t id) { return node(n).nameId_ == id && (node(n).ns_ & 3) == 0; }
  bool isHtmlNs(std::uint32_t n) { return (node(n).ns_ & 3) == 0; }
  void appendChild(std::uint32_t parent, std::uint32_t child);
  void insertBefore(std::uint32_t parent, std::uint32_t child, std::uint32_t ref);
  void detach(std::uint32_t child);
  void moveChildren(std::uint32_t from, std::uint32_t to);

  // The appropriate place for inserting a node: a parent and the child to
  // insert before (kNone: at the end).
  struct Place {
    std::uint32_t parent, before;
  };
  Place appropriatePlace(std::uint32_t target);
  Place appropriatePlace() { return appropriatePlace(current()); }
  void insertAt(Place p, std::uint32_t child);
  void insertCharacters(Chars c);
  void insertComment(std::string_view data, Place p);
  void insertCommentHere();
  std::uint32_t insertElement(const TagToken& t, Namespace ns = Namespace::HTML);
  void insertForeign(const TagToken& t, Namespace ns);
  text::Doctype insertDoctype();

  // --- the stack of open elements ---------------------------------------
  struct Open {
    std::uint32_t node;
    std::uint32_t key;       // name and namespace as one number
    std::uint32_t prevSame;  // the position of the previous open element of the same key, or kNone
    std::uint16_t nearest[kScopes];  // the nearest position at or below with a boundary of each scope
  };
  std::uint32_t current() { return stack.empty() ? kNone : stack.back().node; }
  std::uint32_t keyOf(std::uint32_t n);
  void releaseKey(std::uint32_t key);
  bool isBoundary(std::uint32_t n, Scope s);
  unsigned boundaryMask(std::uint32_t n);  // the scopes the element bounds, one bit each
  void push(std::uint32_t n);
  void pop();
  void popUntil(std::uint16_t id);  // pops until an HTML element of this name has been popped
  void popUntilNode(std::uint32_t n);
  void removeFromStack(std::uint32_t n);
  void replaceInStack(std::size_t pos, std::uint32_t n);
  void insertInStack(std::size_t pos, std::uint32_t n);
  void unlinkFrom(std::size_t pos);
  void relinkFrom(std::size_t pos);
  int stackPos(std::uint32_t n);  // -1 when not open
  void setStackPos(std::uint32_t n, int pos);
  // The topmost open HTML element of this name, or -1.
  int topmost(std::uint16_t id, Namespace ns = Namespace::HTML);
  bool inScope(std::uint16_t id, Scope s);
  bool nodeInScope(std::uint32_t n, Scope s);
  bool headingInScope();
  bool cellInScope();
  bool tableBodyInScope();
  void generateImpliedEndTags(std::uint16_t except = Node::kUnknownName);
  void generateAllImpliedEndTags();
  void closeP();
  void clearStackToContext(std::initializer_list<std::uint16_t> ids);
  void resetInsertionMode();
  void closeCell();

  // --- active formatting elements --------------------------------------
  struct Formatting {
    std::uint32_t node;  // kNone for a marker
    std::uint64_t attrHash;
  };
  void pushFormatting(std::uint32_t n);
  void pushMarker() { formatting.push_back({kNone, 0}); }
  void clearToMarker();
  int formattingIndex(std::uint32_t n);
  int lastFormatting(std::uint16_t id);  // after the last marker, or -1
  std::uint64_t attributeHash(std::uint32_t n);
  void reconstructFormatting();
  bool adoptionAgency(const TagToken& t);  // false: go on as for any other end tag

  // --- tokens ----------------------------------------------------------
  void processTag(TagToken& t);
  void processChars(Chars c);
  void processComment();
  void processDoctype();
  void processEOF();
  bool foreignRules(const TagToken* t, bool chars);
  bool htmlIntegrationPoint(std::uint32_t n);
  bool mathmlTextIntegrationPoint(std::uint32_t n);
  void foreignTag(TagToken& t);
  void foreignChars(Chars c);
  void stopParsing() { stopped = true; }
  // A select's first selectedcontent takes a copy of the content of the
  // option that is selected when that option closes.
  struct SelectedContent {
    std::uint32_t select, target;
    bool first = false, explicitly = false;
  };
  void optionClosed(std::uint32_t option);
  void selectedContentInserted(std::uint32_t element);
  std::uint32_t cloneSubtree(std::uint32_t of);
  std::vector<SelectedContent> selectedContents;

  // The modes (modes.cpp, modes_body.cpp, modes_table.cpp): for tags, one
  // function a mode.
  void tagInMode(Mode m, TagToken& t);
  void initialTag(TagToken& t);
  void beforeHtmlTag(TagToken& t);
  void beforeHeadTag(TagToken& t);
  void inHeadNoscriptTag(TagToken& t);
  void afterHeadTag(TagToken& t);
  void textTag(TagToken& t);
  void inTableTextTag(TagToken& t);
  void inCaptionTag(TagToken& t);
  void inColumnGroupTag(TagToken& t);
  void inTableBodyTag(TagToken& t);
  void inRowTag(TagToken& t);
  void inCellTag(TagToken& t);
  void inTemplateTag(TagToken& t);
  void afterBodyTag(TagToken& t);
  void inFramesetTag(TagToken& t);
  void afterFramesetTag(TagToken& t);
  void afterAfterBodyTag(TagToken& t);
  void afterAfterFramesetTag(TagToken& t);
  void charsInMode(Mode m, Chars c);
  void commentInMode(Mode m);
  void eofInMode(Mode m);
  void bodyStartTag(TagToken& t);
  void bodyEndTag(TagToken& t);
  void bodyChars(Chars c);
  void anyOtherEndTag(const TagToken& t);
  void headStartTag(TagToken& t);
  void headEndTag(TagToken& t);
  void tableStartTag(TagToken& t);
  void tableEndTag(TagToken& t);
  void tableAnythingElse(TagToken& t);
  void flushTableText();
  void rawText(const TagToken& t, std::string_view kind);

  // --- state -----------------------------------------------------------
  Tree& tree;
  const Context& ctx;
  text::Tokenizer tok;
  Mode mode = Mode::Initial;
  Mode originalMode = Mode::Initial;
  std::vector<Mode> templateModes;
  std::vector<Open> stack;
  std::vector<std::uint32_t> top;  // by key: the topmost open position, or kNone
  std::unordered_map<std::string, std::uint32_t> unknownKeys;  // open elements of unknown names
  std::vector<std::uint32_t> keyRefs, freeKeys;
  std::vector<Formatting> formatting;
  std::uint32_t document = 1;
  std::uint32_t headElement = kNone;
  std::uint32_t formElement = kNone;
  bool framesetOk = true;
  bool fosterParenting = false;
  bool ignoreLF = false;
  bool stopped = false;
  bool overBudget = false;  // the node budget ran out
  std::string pendingText;  // in table text
  bool pendingNonSpace = false;
  std::string scratch;  // decoded text
  std::string keyBuffers[2];
  NameSet names;
  std::size_t nodeBudget;      // nodes in all; past it the parse ends as at the end of the input
  std::size_t reconstructBudget;  // formatting elements reopened
};

}  // namespace tarvo::html
