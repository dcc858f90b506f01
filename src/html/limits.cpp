// The pass before the parser: sizes, attribute counts and a model of the
// tree builder's stack of open elements.
//
// The model follows the HTML5 tree-construction rules closely enough that
// its depth never falls far below the parser's: an end tag closes only what
// the parser would close (not past a block element, not out of a table
// cell), a formatting end tag with a block inside it keeps the depth (the
// adoption agency re-opens the block), formatting elements a block end
// closed are re-opened at the next text, and foreign content nests by its
// own rules. Where gumbo keeps open what the standard would close (a p with
// another special element inside it, a formatting end tag whose entry left
// the list), the model keeps it open too. Every step takes amortised
// constant time, so the pass is linear.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "html/html.hpp"
#include "text/text.hpp"

namespace tarvo::html {
namespace {

// Kinds of element the rules ask about; one bit each.
enum Kind : unsigned {
  kVoid,          // never on the stack
  kSpecial,       // the "special" category: ends the search of "any other end tag"
  kScope,         // bounds "has an element in scope"
  kButtonScope,   // also bounds button scope
  kListScope,     // also bounds list-item scope (ol, ul)
  kTableScope,    // bounds table scope (html, table, template)
  kMarker,        // puts a marker in the list of active formatting elements
  kFormatting,    // a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt, u
  kClosesP,       // a start tag that closes an open p in button scope
  kHeading,       // h1 to h6
  kCell,          // td, th
  kRow,           // tr
  kSection,       // tbody, thead, tfoot
  kTable,         // table
  kListItem,      // li
  kDefinition,    // dd, dt
  kOption,        // option
  kLiStop,        // special but not address, div, p or li: ends the search for an open li
  kDefStop,       // special but not address, div, p, dd or dt
  kForeignRoot,   // svg, math
  kIntegration,   // foreign element whose children are HTML
  kBreakout,      // an HTML start tag that ends foreign content
  kIgnoredStart,  // html, head, body, frameset: merged into the implied ones
  kRawText,       // holds raw text or RCDATA
  kReopens,       // special, yet re-opens formatting elements before it
  kModeName,      // a foreign element named like one that sets the insertion mode
  kKindCount,
};
using Kinds = std::uint32_t;
constexpr Kinds bit(Kind k) { return Kinds{1} << k; }

struct NameKinds {
  std::string_view name;
  Kinds kinds;
};

constexpr Kinds kSp = bit(kSpecial), kLi = bit(kLiStop), kDd = bit(kDefStop), kP = bit(kClosesP),
                kBr = bit(kBreakout);
constexpr Kinds kStop = kSp | kLi | kDd;  // special, and ends both searches

constexpr NameKinds kHTMLKinds[] = {
    {"a", bit(kFormatting)},
    {"address", kSp | kP},
    {"applet", kStop | bit(kScope) | bit(kMarker) | bit(kReopens)},
    {"area", kStop | bit(kVoid) | bit(kReopens)},
    {"article", kStop | kP},
    {"aside", kStop | kP},
    {"b", bit(kFormatting) | kBr},
    {"base", kStop | bit(kVoid)},
    {"basefont", kStop | bit(kVoid)},
    {"bgsound", kStop | bit(kVoid)},
    {"big", bit(kFormatting) | kBr},
    {"blockquote", kStop | kP | kBr},
    {"body", kStop | bit(kIgnoredStart) | kBr},
    {"br", kStop | bit(kVoid) | kBr | bit(kReopens)},
    {"button", kStop | bit(kButtonScope) | bit(kReopens)},
    {"caption", kStop | bit(kScope) | bit(kMarker)},
    {"center", kStop | kP | kBr},
    {"code", bit(kFormatting) | kBr},
    {"col", kStop | bit(kVoid)},
    {"colgroup", kStop},
    {"dd", kSp | kLi | bit(kDefinition) | kBr},
    {"details", kStop | kP},
    {"dialog", kP},
    {"dir", kStop | kP},
    {"div", kSp | kP | kBr},
    {"dl", kStop | kP | kBr},
    {"dt", kSp | kLi | bit(kDefinition) | kBr},
    {"em", bit(kFormatting) | kBr},
    {"embed", kStop | bit(kVoid) | kBr | bit(kReopens)},
    {"fieldset", kStop | kP},
    {"figcaption", kStop | kP},
    {"figure", kStop | kP},
    {"font", bit(kFormatting) | kBr},
    {"footer", kStop | kP},
    {"form", kStop | kP},
    {"frame", kStop | bit(kVoid)},
    {"frameset", kStop | bit(kIgnoredStart)},
    {"h1", kStop | kP | bit(kHeading) | kBr},
    {"h2", kStop | kP | bit(kHeading) | kBr},
    {"h3", kStop | kP | bit(kHeading) | kBr},
    {"h4", kStop | kP | bit(kHeading) | kBr},
    {"h5", kStop | kP | bit(kHeading) | kBr},
    {"h6", kStop | kP | bit(kHeading) | kBr},
    {"head", kStop | bit(kIgnoredStart) | kBr},
    {"header", kStop | kP},
    {"hgroup", kStop | kP},
    {"hr", kStop | kP | bit(kVoid) | kBr},
    {"html", kStop | bit(kScope) | bit(kTableScope) | bit(kIgnoredStart)},
    {"i", bit(kFormatting) | kBr},
    {"iframe", kStop | bit(kRawText)},
    {"image", bit(kVoid)},  // the parser reads it as img
    {"img", kStop | bit(kVoid) | kBr | bit(kReopens)},
    {"input", kStop | bit(kVoid) | bit(kReopens)},
    {"keygen", kStop | bit(kVoid) | bit(kReopens)},
    {"li", kSp | kDd | bit(kListItem) | kBr},
    {"link", kStop | bit(kVoid)},
    {"listing", kStop | kP | kBr},
    {"main", kStop | kP},
    {"marquee", kStop | bit(kScope) | bit(kMarker) | bit(kReopens)},
    {"menu", kStop | kP | kBr},
    {"meta", kStop | bit(kVoid) | kBr},
    {"nav", kStop | kP},
    {"nobr", bit(kFormatting) | kBr},
    {"noembed", kStop | bit(kRawText)},
    {"noframes", kStop | bit(kRawText)},
    {"noscript", kStop | bit(kRawText)},
    {"object", kStop | bit(kScope) | bit(kMarker) | bit(kReopens)},
    {"ol", kStop | kP | bit(kListScope) | kBr},
    {"option", bit(kOption)},
    {"p", kSp | kP | kBr},
    {"param", kStop | bit(kVoid)},
    {"plaintext", kStop | kP | bit(kRawText)},
    {"pre", kStop | kP | kBr},
    {"ruby", kBr},
    {"s", bit(kFormatting) | kBr},
    {"script", kStop | bit(kRawText)},
    {"section", kStop | kP},
    {"select", kStop | bit(kReopens)},
    {"small", bit(kFormatting) | kBr},
    {"source", kStop | bit(kVoid)},
    {"span", kBr},
    {"strike", bit(kFormatting) | kBr},
    {"strong", bit(kFormatting) | kBr},
    {"style", kStop | bit(kRawText)},
    {"sub", kBr},
    {"summary", kStop | kP},
    {"sup", kBr},
    {"table", kStop | kP | bit(kScope) | bit(kTableScope) | bit(kTable) | kBr},
    {"tbody", kStop | bit(kSection)},
    {"td", kStop | bit(kScope) | bit(kMarker) | bit(kCell)},
    {"template", kStop | bit(kScope) | bit(kTableScope) | bit(kMarker)},
    {"textarea", kStop | bit(kRawText)},
    {"tfoot", kStop | bit(kSection)},
    {"th", kStop | bit(kScope) | bit(kMarker) | bit(kCell)},
    {"thead", kStop | bit(kSection)},
    {"title", kStop | bit(kRawText)},
    {"tr", kStop | bit(kRow)},
    {"track", kStop | bit(kVoid)},
    {"tt", bit(kFormatting) | kBr},
    {"u", bit(kFormatting) | kBr},
    {"ul", kStop | kP | bit(kListScope) | kBr},
    {"var", kBr},
    {"wbr", kStop | bit(kVoid) | bit(kReopens)},
    {"xmp", kStop | kP | bit(kRawText) | bit(kReopens)},
};

// Foreign elements that are HTML integration points or MathML text
// integration points: special, in scope and parents of HTML.
constexpr std::string_view kSVGIntegrationPoints[] = {"desc", "foreignobject", "title"};
// annotation-xml is one only with an HTML encoding (see startTag).
constexpr std::string_view kMathIntegrationPoints[] = {"mi", "mn", "mo", "ms", "mtext"};

Kinds htmlKinds(std::string_view name) {
  static const std::unordered_map<std::string_view, Kinds> table = [] {
    std::unordered_map<std::string_view, Kinds> t;
    for (const NameKinds& e : kHTMLKinds) t.emplace(e.name, e.kinds);
    t["svg"] = bit(kForeignRoot);
    t["math"] = bit(kForeignRoot);
    return t;
  }();
  const auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

// Names that decide the insertion mode when the parser resets it. Gumbo
// compares them without their namespace, so a foreign element of such a
// name below HTML content sends the reset into a table or select mode whose
// element is not open; a later tag then pops the whole stack or finds no
// body, and fails an assertion. Documents that could get there are refused.
constexpr std::string_view kModeNames[] = {"body", "caption", "colgroup", "frameset", "head",  "html",  "select",
                                           "table", "tbody",  "td",       "template", "tfoot", "th", "thead", "tr"};

Kinds foreignKinds(std::string_view name, bool math) {
  for (std::string_view p : math ? std::span<const std::string_view>(kMathIntegrationPoints)
                                 : std::span<const std::string_view>(kSVGIntegrationPoints)) {
    if (name == p) return kStop | bit(kScope) | bit(kIntegration);
  }
  return std::ranges::find(kModeNames, name) != std::end(kModeNames) ? bit(kModeName) : 0;
}

// Element names as small numbers, with what the rules know of each.
class Names {
 public:
  std::uint32_t id(std::string_view name) {
    if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
    const auto n = static_cast<std::uint32_t>(html_.size());
    ids_.emplace(std::string(name), n);
    html_.push_back(htmlKinds(name));
    svg_.push_back(foreignKinds(name, false));
    math_.push_back(foreignKinds(name, true));
    return n;
  }
  Kinds html(std::uint32_t id) const { return html_[id]; }
  Kinds foreign(std::uint32_t id, bool math) const { return math ? math_[id] : svg_[id]; }
  std::size_t size() const { return html_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::vector<Kinds> html_, svg_, math_;
};

// A model of the tree builder: the stack of open elements (with the
// positions of each name and kind, so that "the topmost X" is one look-up)
// and the list of active formatting elements (with its markers, the
// three-of-a-kind rule and the re-opening of formatting elements that a
// block end closed).
class TreeModel {
 public:
  static constexpr std::ptrdiff_t kNone = -1;

  std::size_t depth() const { return stack_.size(); }
  std::size_t reopened() const { return reopened_; }
  // What the document opens inside foreign content that gumbo cannot
  // handle (see kModeNames and cdata), or empty.
  std::string_view unresettable() const { return unresettable_; }

  // Whether the current node is foreign (integration points included):
  // the tokenizer then reads CDATA sections.
  bool currentIsForeign() const { return !stack_.empty() && stack_.back().foreign; }

  // `attributes()` gives the attributes of the tag; it is called only for
  // formatting elements (the three-of-a-kind rule) and annotation-xml. Returns
  // whether the tag was taken as an HTML element, whose raw text (script,
  // style, textarea...) the tokenizer reads next; a foreign element or a
  // dropped tag has none.
  template <class Attributes>
  bool startTag(std::string_view tagName, bool selfClosing, Attributes&& attributes) {
    const std::uint32_t name = names_.id(tagName);
    const Kinds kinds = names_.html(name);
    if (inForeignContent()) {
      if (!(kinds & bit(kBreakout))) {
        bool math = stack_.back().math;
        Kinds foreign = names_.foreign(name, math);
        if (math && name == svg_ && stack_.back().name == annotationXML_) {
          math = false;  // an svg in annotation-xml starts SVG content
          foreign = 0;
        } else if (math && name == annotationXML_) {
          foreign = kStop | bit(kScope);
          for (const auto& a : attributes()) {
            if (a.key == "encoding" &&
                (text::AsciiEqualFold(a.value, "text/html") || text::AsciiEqualFold(a.value, "application/xhtml+xml"))) {
              foreign |= bit(kIntegration);
            }
          }
        }
        if (!selfClosing) push(name, foreign, true, kNone, math);
        return false;
      }
      // Back out of the foreign content, then as HTML.
      while (inForeignContent()) pop();
    }
    if (kinds & bit(kIgnoredStart)) return false;
    // Inside a select only options and scripts are taken; a select, input,
    // keygen or textarea ends it, and so does a table part when the select
    // is inside a table.
    if (const std::ptrdiff_t select = openSelect(); select != kNone) {
      if (name == select_) {
        popTo(select);
        return false;
      }
      if (name == input_ || name == keygen_ || name == textarea_ || (isTablePart(name, kinds) && inTable(select))) {
        popTo(select);
      } else if (!(kinds & bit(kOption)) && name != optgroup_ && name != script_ && name != template_) {
        return false;
      }
    }
    // Table parts outside a table are dropped; a template takes them.
    if ((kinds & (bit(kCell) | bit(kRow) | bit(kSection)) || name == caption_ || name == colgroup_) &&
        topmost(kTable) == kNone && topmost(template_) == kNone) {
      return false;
    }
    if (kinds & bit(kClosesP)) closePInButtonScope();
    if (kinds & bit(kHeading)) {
      if (isCurrent(topmost(kHeading))) pop();
    } else if (kinds & bit(kListItem)) {
      closeAbove(topmost(kListItem), topmost(kLiStop));
    } else if (kinds & bit(kDefinition)) {
      closeAbove(topmost(kDefinition), topmost(kDefStop));
    } else if ((kinds & bit(kOption)) || name == optgroup_) {
      if (isCurrent(topmost(kOption))) pop();
    } else if (name == button_) {
      closeAbove(topmost(button_), topmost(kScope));
    } else if (name == a_ || name == nobr_) {
      // A second one ends the first through the adoption agency.
      if (const std::ptrdiff_t open = latestFormatting(name); open != kNone && !adoptionAgency(open)) {
        removeFormatting(open);
      }
    } else if (kinds & bit(kCell)) {
      closeAbove(topmost(kCell), topmost(kTableScope));
    } else if (kinds & bit(kRow)) {
      closeLowest({topmost(kRow), topmost(kCell)}, topmost(kTableScope));
    } else if (kinds & bit(kSection)) {
      closeLowest({topmost(kSection), topmost(kRow), topmost(kCell)}, topmost(kTableScope));
    } else if (kinds & bit(kTable)) {
      // A table directly inside a table (not in a cell) ends the outer one.
      const std::ptrdiff_t table = topmost(kTable);
      if (table != kNone && table > std::max({topmost(kCell), topmost(caption_), topmost(template_)})) popTo(table);
    }
    if (reconstructsBefore(kinds)) reconstruct();
    if (kinds & bit(kForeignRoot)) {
      if (!selfClosing) push(name, kinds, true, kNone, tagName == "math");
      return false;
    }
    if (kinds & bit(kVoid)) return true;
    // Closing a select, table or template resets the insertion mode, which
    // goes wrong over such a foreign element.
    if ((name == select_ || name == template_ || (kinds & bit(kTable))) && topmost(kModeName) != kNone &&
        unresettable_.empty()) {
      unresettable_ = tagName == "select" ? "select" : tagName == "template" ? "template" : "table";
    }
    // The parser supplies a missing tbody and tr around a cell.
    if (kinds & (bit(kCell) | bit(kRow))) {
      const std::ptrdiff_t table = topmost(kTable);
      if (topmost(kSection) < table) push(tbody_, names_.html(tbody_), false);
      if ((kinds & bit(kCell)) && topmost(kRow) < table) push(tr_, names_.html(tr_), false);
    }
    push(name, kinds, false);
    if (kinds & bit(kFormatting)) addFormatting(name, attributes());
    return true;
  }

  void endTag(std::string_view tagName) {
    const std::uint32_t name = names_.id(tagName);
    if (inForeignContent()) {
      // Closes the nearest foreign element of that name inside the current
      // foreign subtree; otherwise the HTML rules apply.
      const std::ptrdiff_t own = topmost(name, true);
      if (own != kNone && own >= topmost(kForeignRoot)) {
        popTo(own);
        return;
      }
    }
    const Kinds kinds = names_.html(name);
    if (kinds & (bit(kIgnoredStart) | bit(kVoid))) return;  // "</br>" is a br; "</p>" alone an empty p
    if (const std::ptrdiff_t select = openSelect(); select != kNone) {
      // A table part's end tag in a select inside a table ends the select
      // when that part is open in the table; it then closes the part.
      const bool tablePart = isTablePart(name, kinds) && inTable(select);
      if (!tablePart || topmost(name) == kNone || topmost(name) < std::max(topmost(kTable), topmost(template_))) {
        if (name == select_) {
          popTo(select);
        } else if ((kinds & bit(kOption)) || name == optgroup_ || name == script_ || name == template_) {
          closeAbove(topmost(name), top());
        }
        return;
      }
      popTo(select);
    }
    if (kinds & bit(kFormatting)) {
      // Without an entry in the list the parser leaves the element open.
      if (const std::ptrdiff_t open = latestFormatting(name); open != kNone) adoptionAgency(open);
      return;
    }
    const std::ptrdiff_t own = topmost(name);
    if (own == kNone) return;
    if (kinds & bit(kHeading)) {
      closeAbove(topmost(kHeading), topmost(kScope));
    } else if (kinds & bit(kListItem)) {
      closeAbove(own, std::max(topmost(kScope), topmost(kListScope)));
    } else if (name == p_) {
      closePInButtonScope();
    } else if (kinds & bit(kTable)) {
      closeAbove(own, topmost(template_));
    } else if (kinds & (bit(kCell) | bit(kRow) | bit(kSection))) {
      closeAbove(own, std::max(topmost(kTable), topmost(template_)));
    } else if (kinds & bit(kSpecial)) {
      closeAbove(own, topmost(kScope));
    } else {
      // Any other end tag: the search stops at a special element.
      closeAbove(own, topmost(kSpecial));
    }
  }

  // A CDATA section with content in an integration point while a table,
  // its body, a row or a column group decides the insertion mode: gumbo
  // keeps its text pending into the table's rules and fails an assertion at
  // the next text. Refused.
  void cdata(bool empty) {
    if (empty || stack_.empty() || !stack_.back().foreign || !(stack_.back().kinds & bit(kIntegration))) return;
    const std::ptrdiff_t table = std::max({topmost(kTable), topmost(kSection), topmost(kRow), topmost(colgroup_)});
    const std::ptrdiff_t other = std::max({topmost(kCell), topmost(caption_), topmost(template_), topmost(select_)});
    if (table != kNone && table > other && unresettable_.empty()) unresettable_ = "CDATA section";
  }

  // Character data re-opens the formatting elements a block end closed
  // (not inside raw text, script or style).
  void text() {
    if (inForeignContent() || (!stack_.empty() && (stack_.back().kinds & bit(kRawText)))) return;
    if (openSelect() != kNone) return;
    reconstruct();
  }

 private:
  struct Open {
    std::uint32_t name;
    Kinds kinds;
    bool foreign;
    bool math;                  // a MathML element (else SVG, when foreign)
    std::ptrdiff_t formatting;  // its entry in afl_, or kNone
  };
  struct Formatting {
    std::uint64_t identity;  // name and attributes; 0 for a marker
    std::uint32_t name;
    std::ptrdiff_t open;  // its position on the stack, or kNone
    bool alive;
  };
  // The formatting entries after one marker (the first: before any).
  struct Frame {
    explicit Frame(std::size_t first) : begin(first) {}
    std::size_t begin;  // first entry of afl_ after the marker
    std::size_t dead = 0;
    std::unordered_map<std::uint64_t, std::vector<std::ptrdiff_t>> byIdentity;  // alive ones
    std::unordered_map<std::uint32_t, std::vector<std::ptrdiff_t>> byName;     // dead ones too
  };

  bool isTablePart(std::uint32_t name, Kinds kinds) const {
    return (kinds & (bit(kCell) | bit(kRow) | bit(kSection) | bit(kTable))) || name == caption_;
  }
  // Whether the select at `select` was opened in a table mode: in a table
  // or one of its parts, also one a template holds without its table.
  bool inTable(std::ptrdiff_t select) const {
    const std::ptrdiff_t part = std::max({topmost(kTable), topmost(kCell), topmost(kRow), topmost(kSection),
                                          topmost(caption_)});
    return part != kNone && part < select && part > topmost(template_);
  }

  // Special elements do not re-open formatting elements before them, but
  // for a few.
  static bool reconstructsBefore(Kinds kinds) { return !(kinds & bit(kSpecial)) || (kinds & bit(kReopens)); }

  std::ptrdiff_t top() const { return static_cast<std::ptrdiff_t>(stack_.size()) - 1; }
  // The select whose content is being read: not one outside a template.
  std::ptrdiff_t openSelect() const {
    const std::ptrdiff_t select = topmost(select_);
    return select > topmost(template_) ? select : kNone;
  }
  bool isCurrent(std::ptrdiff_t index) const { return index != kNone && index == top(); }

  std::size_t slot(std::uint32_t name, bool foreign) const { return std::size_t{name} * 2 + (foreign ? 1 : 0); }

  std::ptrdiff_t topmost(std::uint32_t name, bool foreign = false) const {
    const std::size_t k = slot(name, foreign);
    return k < byName_.size() && !byName_[k].empty() ? byName_[k].back() : kNone;
  }
  std::ptrdiff_t topmost(Kind k) const { return byKind_[k].empty() ? kNone : byKind_[k].back(); }

  // Whether the current node is foreign and not an integration point:
  // start tags then follow the rules for foreign content.
  bool inForeignContent() const {
    return !stack_.empty() && stack_.back().foreign && !(stack_.back().kinds & bit(kIntegration));
  }

  void push(std::uint32_t name, Kinds kinds, bool foreign, std::ptrdiff_t formatting = kNone, bool math = false) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(stack_.size());
    const std::size_t k = slot(name, foreign);
    if (k >= byName_.size()) byName_.resize(std::max(k + 1, byName_.size() * 2));
    byName_[k].push_back(at);
    for (unsigned b = 0; b < kKindCount; ++b) {
      if (kinds & bit(static_cast<Kind>(b))) byKind_[b].push_back(at);
    }
    stack_.push_back({name, kinds, foreign, math, formatting});
    if (formatting != kNone) afl_[formatting].open = at;
    if (!foreign && (kinds & bit(kMarker))) {
      afl_.push_back({0, 0, kNone, false});
      frames_.emplace_back(afl_.size());
    }
  }

  void pop() {
    const Open e = stack_.back();
    byName_[slot(e.name, e.foreign)].pop_back();
    for (unsigned b = 0; b < kKindCount; ++b) {
      if (e.kinds & bit(static_cast<Kind>(b))) byKind_[b].pop_back();
    }
    if (e.formatting != kNone) afl_[e.formatting].open = kNone;
    stack_.pop_back();
    if (!e.foreign && (e.kinds & bit(kMarker))) clearToMarker();
  }

  // Pops the entry at `index` and everything above it.
  void popTo(std::ptrdiff_t index) {
    while (index != kNone && top() >= index) pop();
  }

  // Pops `target` and what is above it when nothing of the bounding kind is
  // above it (the target is then in scope).
  void closeAbove(std::ptrdiff_t target, std::ptrdiff_t bound) {
    if (target != kNone && target >= bound) popTo(target);
  }

  // Pops the lowest of the targets that are in scope, and what is above it.
  void closeLowest(std::initializer_list<std::ptrdiff_t> targets, std::ptrdiff_t bound) {
    std::ptrdiff_t lowest = kNone;
    for (std::ptrdiff_t t : targets) {
      if (t != kNone && t >= bound && (lowest == kNone || t < lowest)) lowest = t;
    }
    popTo(lowest);
  }

  // Closes an open p in button scope; as the parser does, not past another
  // special element (a dd or li inside the p stays open, and the p with it).
  void closePInButtonScope() {
    const std::ptrdiff_t p = topmost(p_);
    if (p == topmost(kSpecial)) closeAbove(p, std::max(topmost(kScope), topmost(kButtonScope)));
  }

  // The latest formatting entry of that name after the last marker.
  std::ptrdiff_t latestFormatting(std::uint32_t name) {
    Frame& f = frames_.back();
    const auto it = f.byName.find(name);
    if (it == f.byName.end()) return kNone;
    auto& v = it->second;
    while (!v.empty() && !afl_[v.back()].alive) v.pop_back();
    return v.empty() ? kNone : v.back();
  }

  template <class AttributeList>
  void addFormatting(std::uint32_t name, const AttributeList& attributes) {
    std::uint64_t identity = name;
    std::vector<std::pair<std::string_view, std::string_view>> sorted;
    for (const auto& a : attributes) sorted.emplace_back(a.key, a.value);
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [k, v] : sorted) {
      identity = identity * 1000003 ^ std::hash<std::string_view>{}(k);
      identity = identity * 1000003 ^ std::hash<std::string_view>{}(v);
    }
    identity |= std::uint64_t{1} << 63;  // never the marker's 0
    if (const auto it = frames_.back().byIdentity.find(identity);
        it != frames_.back().byIdentity.end() && it->second.size() >= 3) {
      removeFormatting(it->second.front());  // "Noah's Ark"
    }
    Frame& f = frames_.back();
    const auto at = static_cast<std::ptrdiff_t>(afl_.size());
    afl_.push_back({identity, name, top(), true});
    stack_.back().formatting = at;
    f.byIdentity[identity].push_back(at);
    f.byName[name].push_back(at);
  }

  void removeFormatting(std::ptrdiff_t index) {
    Formatting& e = afl_[index];
    e.alive = false;
    if (e.open != kNone) stack_[e.open].formatting = kNone;
    Frame& f = frames_.back();
    auto& same = f.byIdentity[e.identity];
    std::erase(same, index);
    if (same.empty()) f.byIdentity.erase(e.identity);
    ++f.dead;
    if (f.dead > (afl_.size() - f.begin - f.dead) + 32) compact();
  }

  // Drops the dead entries of the last frame.
  void compact() {
    Frame& f = frames_.back();
    std::size_t w = f.begin;
    for (std::size_t r = f.begin; r < afl_.size(); ++r) {
      if (!afl_[r].alive) continue;
      if (afl_[r].open != kNone) stack_[afl_[r].open].formatting = static_cast<std::ptrdiff_t>(w);
      afl_[w++] = afl_[r];
    }
    afl_.resize(w);
    f.dead = 0;
    f.byIdentity.clear();
    f.byName.clear();
    for (std::size_t i = f.begin; i < afl_.size(); ++i) {
      f.byIdentity[afl_[i].identity].push_back(static_cast<std::ptrdiff_t>(i));
      f.byName[afl_[i].name].push_back(static_cast<std::ptrdiff_t>(i));
    }
  }

  void clearToMarker() {
    if (frames_.size() < 2) return;
    const std::size_t marker = frames_.back().begin - 1;
    for (std::size_t i = marker + 1; i < afl_.size(); ++i) {
      if (afl_[i].alive && afl_[i].open != kNone) stack_[afl_[i].open].formatting = kNone;
    }
    afl_.resize(marker);
    frames_.pop_back();
  }

  // The adoption agency for the formatting entry `index`: an entry no longer
  // open is dropped; one out of scope stays; with a special element above
  // it, that element is re-opened in its place and the depth stays; else it
  // closes with what is above it and is dropped. Returns whether the entry
  // was dropped.
  bool adoptionAgency(std::ptrdiff_t index) {
    const std::ptrdiff_t at = afl_[index].open;
    if (at != kNone) {
      if (topmost(kScope) > at || topmost(kSpecial) > at) return false;
      popTo(at);
    }
    removeFormatting(index);
    return true;
  }

  // Re-opens the entries after the last one still open (or the last marker).
  void reconstruct() {
    const std::size_t begin = frames_.back().begin;
    std::size_t from = afl_.size();
    while (from > begin) {
      const Formatting& e = afl_[from - 1];
      if (e.alive && e.open != kNone) break;
      --from;
    }
    for (std::size_t i = from; i < afl_.size(); ++i) {
      if (!afl_[i].alive) continue;
      push(afl_[i].name, names_.html(afl_[i].name), false, static_cast<std::ptrdiff_t>(i));
      ++reopened_;
    }
  }

  Names names_;
  const std::uint32_t p_ = names_.id("p"), a_ = names_.id("a"), nobr_ = names_.id("nobr"),
                      button_ = names_.id("button"), caption_ = names_.id("caption"),
                      template_ = names_.id("template"), optgroup_ = names_.id("optgroup"),
                      colgroup_ = names_.id("colgroup"), tbody_ = names_.id("tbody"), tr_ = names_.id("tr"),
                      select_ = names_.id("select"), input_ = names_.id("input"), keygen_ = names_.id("keygen"),
                      textarea_ = names_.id("textarea"), script_ = names_.id("script"), svg_ = names_.id("svg"),
                      annotationXML_ = names_.id("annotation-xml");
  std::vector<Open> stack_;
  std::vector<std::vector<std::ptrdiff_t>> byName_;  // by slot(name, foreign)
  std::array<std::vector<std::ptrdiff_t>, kKindCount> byKind_;
  std::vector<Formatting> afl_;
  std::vector<Frame> frames_{Frame(0)};
  std::size_t reopened_ = 0;
  std::string_view unresettable_;
};

}  // namespace

Status checkLimits(std::string_view html, const Limits& limits) {
  if (html.size() > limits.maxBytes) return Fail(fmt::format("document larger than {} bytes", limits.maxBytes));
  // Elements the parser creates beyond those written, re-opened formatting
  // elements, are at most one for each byte of the document.
  const std::size_t maxReopened = std::max<std::size_t>(html.size(), 1024);
  text::Tokenizer t(html);
  TreeModel model;
  for (;;) {
    switch (t.next()) {
      case text::TokenType::Error: return {};
      case text::TokenType::StartTag:
      case text::TokenType::SelfClosingTag:
        if (t.attributeCount() > limits.maxAttributes) {
          return Fail(fmt::format("tag with more than {} attributes", limits.maxAttributes));
        }
        // The parser leaves the tokenizer in its data state after a foreign
        // or dropped tag and after noscript (it runs without scripting).
        if (!model.startTag(t.tagName(), t.type() == text::TokenType::SelfClosingTag,
                            [&] { return t.attributes(); }) ||
            t.tagName() == "noscript") {
          t.skipRawText();
        }
        break;
      case text::TokenType::EndTag: model.endTag(t.tagName()); break;
      case text::TokenType::Text:
        if (t.raw().starts_with("<![CDATA[")) {
          model.cdata(t.raw().size() == std::string_view("<![CDATA[]]>").size());
        } else {
          model.text();
        }
        break;
      default: break;
    }
    t.setForeignContent(model.currentIsForeign());
    if (model.depth() > limits.maxDepth) {
      return Fail(fmt::format("document nested deeper than {} elements", limits.maxDepth));
    }
    if (!model.unresettable().empty()) {
      return Fail(fmt::format("document opens a {} in foreign content where the parser would fail", model.unresettable()));
    }
    if (model.reopened() > maxReopened) {
      return Fail(fmt::format("document re-opens more than {} formatting elements", maxReopened));
    }
  }
}

}  // namespace tarvo::html
