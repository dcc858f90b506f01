// The token loop, foreign content, and Document::parse.
#include <fmt/format.h>

#include <cstring>
#include <new>

#include "html/builder.hpp"
#include "html/names.hpp"

namespace tarvo::html {

using namespace tag;

namespace {

// Tokens between looks at the context; the tokenizer also looks at it by
// the bytes it reads, inside a long token too.
constexpr unsigned kContextCheckEvery = 1024;

// Builds a document tree from HTML text. Document::parse checks the size, repairs ill-formed UTF-8
// and gives a heap-held Tree to a TreeBuilder, whose run() takes one token at a time until a
// handler sets stopped or the context ends. Tags, characters, comments and doctypes each go
// through a process method, which asks foreignRules whether the current node puts the token under
// the foreign content rules or under those of the insertion mode. The open element stack, the mode
// and the tokenizer are shared by these steps, so each token must be finished before the next is
// read.
bool doctypeQuirks(const text::Doctype& d) {
  if (d.forceQuirks || d.name != "html") return true;
  static constexpr std::string_view kPrefixes[] = {
      "+//silmaril//dtd html pro v0r11 19970101//",
      "-//as//dtd html 3.0 aswedit + extensions//",
      "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
      "-//ietf//dtd html 2.0 level 1//",
      "-//ietf//dtd html 2.0 level 2//",
      "-//ietf//dtd html 2.0 strict level 1//",
      "-//ietf//dtd html 2.0 strict level 2//",
      "-//ietf//dtd html 2.0 strict//",
      "-//ietf//dtd html 2.0//",
      "-//ietf//dtd html 2.1e//",
      "-//ietf//dtd html 3.0//",
      "-//ietf//dtd html 3.2 final//",
      "-//ietf//dtd html 3.2//",
      "-//ietf//dtd html 3//",
      "-//ietf//dtd html level 0//",
      "-//ietf//dtd html level 1//",
      "-//ietf//dtd html level 2//",
      "-//ietf//dtd html level 3//",
      "-//ietf//dtd html strict level 0//",
      "-//ietf//dtd html strict level 1//",
      "-//ietf//dtd html strict level 2//",
      "-//ietf//dtd html strict level 3//",
      "-//ietf//dtd html strict//",
      "-//ietf//dtd html//",
      "-//metrius//dtd metrius presentational//",
      "-//microsoft//dtd internet explorer 2.0 html strict//",
      "-//microsoft//dtd internet explorer 2.0 html//",
      "-//microsoft//dtd internet explorer 2.0 tables//",
      "-//microsoft//dtd internet explorer 3.0 html strict//",
      "-//microsoft//dtd internet explorer 3.0 html//",
      "-//microsoft//dtd internet explorer 3.0 tables//",
      "-//netscape comm. corp.//dtd html//",
      "-//netscape comm. corp.//dtd strict html//",
      "-//o'reilly and associates//dtd html 2.0//",
      "-//o'reilly and associates//dtd html extended 1.0//",
      "-//o'reilly and associates//dtd html extended relaxed 1.0//",
      "-//sq//dtd html 2.0 hotmetal + extensions//",
      "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
      "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
      "-//spyglass//dtd html 2.0 extended//",
      "-//sun microsystems corp.//dtd hotjava html//",
      "-//sun microsystems corp.//dtd hotjava strict html//",
      "-//w3c//dtd html 3 1995-03-24//",
      "-//w3c//dtd html 3.2 draft//",
      "-//w3c//dtd html 3.2 final//",
      "-//w3c//dtd html 3.2//",
      "-//w3c//dtd html 3.2s draft//",
      "-//w3c//dtd html 4.0 frameset//",
      "-//w3c//dtd html 4.0 transitional//",
      "-//w3c//dtd html experimental 19960712//",
      "-//w3c//dtd html experimental 970421//",
      "-//w3c//dtd w3 html//",
      "-//w3o//dtd w3 html 3.0//",
      "-//webtechs//dtd mozilla html 2.0//",
      "-//webtechs//dtd mozilla html//",
  };
  // The tables hold lower-case text, so the identifier is folded first. Three identifiers must
  // match whole, the rest by their start.
  if (d.publicId) {
    // Only the start of a long identifier can match.
    const std::string pub = text::AsciiLower(std::string_view(*d.publicId).substr(0, 256));
    if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" ||
        pub == "html") {
      return true;
    }
    for (std::string_view prefix : kPrefixes) {
      if (pub.starts_with(prefix)) return true;
    }
    // These two count as quirks just when no system identifier was given. With one, the same
    // public identifier falls through to the checks below.
    if (!d.systemId && (pub.starts_with("-//w3c//dtd html 4.01 frameset//") ||
                        pub.starts_with("-//w3c//dtd html 4.01 transitional//"))) {
      return true;
    }
  }
  if (d.systemId && text::AsciiLower(*d.systemId) == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") {
    return true;
  }
  return false;
}

// The text as the Encoding Standard's UTF-8 decoder reads it: each maximal
// piece of an ill-formed sequence becomes one U+FFFD.
std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    // lo and hi bound the second byte alone, which is where overlong forms, surrogates and values
    // above U+10FFFF show. After E0 it must be at least A0, after ED at most 9F, after F0 at least
    // 90 and after F4 at most 8F.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so it is
      // replaced alone and reading resumes at the next byte.
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) break;
      // From the third byte on, the whole continuation range is allowed again.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) out.append(s.substr(i, j - i));
    else out.append("\xEF\xBF\xBD");
    // The byte that broke the sequence is not consumed and is read afresh. In E2 82 62, E2 needs
    // two more bytes, 82 is taken and 62 is refused, so the output is one U+FFFD and then "b".
    i = j;
  }
  return out;
}

}  // namespace

Status TreeBuilder::run() {
  // Node 0 points back to the tree, so that a node can find its strings.
  Node& header = *tree.nodes.grow(1);
  std::memset(static_cast<void*>(&header), 0, sizeof(Node));
  // The address is split over two 32-bit fields, which Node::tree() joins again. The Tree must
  // therefore stay at this address as long as its nodes are in use.
  const auto bits = reinterpret_cast<std::uintptr_t>(&tree);
  header.a_ = static_cast<std::uint32_t>(bits);
  header.b_ = static_cast<std::uint32_t>(bits >> 32);
  header.type_ = static_cast<std::uint8_t>(NodeType::Document);
  // This must be the first node made after the header, since Document::document() takes it from
  // index 1. It may also move the array, so header is not to be used from here on.
  document = newNode(NodeType::Document, Namespace::HTML);
  // Room for what a page of this size usually holds, so that small
  // documents grow their arrays once or not at all.
  const std::size_t bytes = tree.input.size();
  // For a page of 4800 bytes this gives room for 216 nodes, 83 attributes and 364 bytes of
  // strings.
  tree.nodes.reserve(16 + bytes / 24);
  tree.attrs.reserve(8 + bytes / 64);
  tree.strings.reserve(64 + bytes / 16);

  unsigned count = 0;
  // Kept outside the loop so that its capacity is reused. A Chars made from it is a view that
  // holds until the next decoded text token.
  std::string decoded;
  while (!stopped) {
    const std::uint32_t cur = current();
    // The tokenizer must know this before next(), since a CDATA section is read as such in foreign
    // content alone. Any earlier token may have changed the current node, so it is set anew each
    // time.
    tok.setForeignContent(cur != kNone && !isHtmlNs(cur));
    const text::TokenType type = tok.next();
    if (++count % kContextCheckEvery == 0) tok.contextEnded();
    if (tok.ended()) return Fail(*tok.ended());
    // The flag covers just the token that follows the one that set it. It is cleared before the
    // handlers run, so that one of them can set it for the next token.
    const bool dropLF = ignoreLF;
    ignoreLF = false;
    switch (type) {
      // A context that ended has already returned above, so what is left here is the end of the
      // input.
      case text::TokenType::Error:
        processEOF();
        stopped = true;
        break;
      case text::TokenType::Text: {
        Chars c;
        // Text that needs no decoding stays a view into the input, with its offset, so the raw
        // data must lie inside tree.input for the subtraction to hold. Decoded text has no such
        // place and is marked kNotInInput.
        if (tok.dataIsRaw()) {
          const std::string_view raw = tok.rawData();
          c = {raw, static_cast<std::uint32_t>(raw.data() - tree.input.data())};
        } else {
          decoded.clear();
          tok.appendText(decoded);
          c = {decoded, Chars::kNotInInput};
        }
        // At most one newline goes. If it was the whole token, nothing is passed on, so the
        // handlers get no empty text from here.
        if (dropLF && !c.s.empty() && c.s.front() == '\n') c = c.sub(1);
        if (!c.s.empty()) processChars(c);
        break;
      }
      case text::TokenType::StartTag:
      case text::TokenType::SelfClosingTag: {
        tok.skipRawText();  // the modes choose the raw text
        TagToken t;
        t.fromInput = true;
        t.name = tok.tagName();
        t.id = lookupTag(t.name);
        t.selfClosing = type == text::TokenType::SelfClosingTag;
        processTag(t);
        break;
      }
      case text::TokenType::EndTag: {
        TagToken t;
        t.end = true;
        t.name = tok.tagName();
        t.id = lookupTag(t.name);
        processTag(t);
        break;
      }
      case text::TokenType::Comment:
        processComment();
        break;
      case text::TokenType::Doctype:
        processDoctype();
        break;
    }
    // After a long token, whose steps here cost what its bytes cost.
    if (tok.raw().size() >= text::Tokenizer::kContextCheckBytes) tok.contextEnded();
    // Decoding or storing the token stopped short as the context ended.
    if (tok.ended()) return Fail(*tok.ended());
  }
  // The end: every open element closes.
  while (!stack.empty()) pop();
  return {};
}

// The namespace is in the low two bits of ns_, hence the mask. It is tested before the name,
// because name ids are shared between namespaces.
bool TreeBuilder::mathmlTextIntegrationPoint(std::uint32_t n) {
  const Node& e = node(n);
  if ((e.ns_ & 3) != static_cast<std::uint8_t>(Namespace::MathML)) return false;
  const std::uint16_t id = e.nameId_;
  return id == mi || id == mo || id == mn || id == ms || id == mtext;
}

bool TreeBuilder::htmlIntegrationPoint(std::uint32_t n) {
  const Node& e = node(n);
  const auto ns = static_cast<Namespace>(e.ns_ & 3);
  if (ns == Namespace::SVG) return e.nameId_ == foreignObject || e.nameId_ == desc || e.nameId_ == title;
  // Here the answer depends on an attribute, compared whole and in any case: "TEXT/HTML" counts,
  // "text/html; charset=utf-8" does not.
  if (ns == Namespace::MathML && e.nameId_ == annotation_xml) {
    const std::string_view enc = attrValue(n, "encoding");
    return text::AsciiEqualFold(enc, "text/html") || text::AsciiEqualFold(enc, "application/xhtml+xml");
  }
  return false;
}

// The tree construction dispatcher: whether a token goes to the rules for
// parsing tokens in foreign content rather than to the insertion mode.
bool TreeBuilder::foreignRules(const TagToken* t, bool chars) {
  const std::uint32_t cur = current();
  if (cur == kNone || isHtmlNs(cur)) return false;
  const bool start = t != nullptr && !t->end;
  // Inside mi, the text "x" and a start tag b go to the insertion mode, while a start tag mglyph,
  // the end tag of mi and a comment go on to the foreign rules.
  if (mathmlTextIntegrationPoint(cur)) {
    if (start && t->id != mglyph && t->id != malignmark) return false;
    if (chars) return false;
  }
  const Node& e = node(cur);
  // An svg start tag directly in annotation-xml goes to the insertion mode whatever the encoding
  // attribute says.
  if ((e.ns_ & 3) == static_cast<std::uint8_t>(Namespace::MathML) && e.nameId_ == annotation_xml && start &&
      t->id == svg) {
    return false;
  }
  // End tags and comments do not pass here, so the end tag of foreignObject still reaches
  // foreignTag, which can close it.
  if ((start || chars) && htmlIntegrationPoint(cur)) return false;
  return true;
}

void TreeBuilder::processTag(TagToken& t) {
  if (foreignRules(&t, false)) foreignTag(t);
  else tagInMode(mode, t);
}

void TreeBuilder::processChars(Chars c) {
  if (foreignRules(nullptr, true)) foreignChars(c);
  else charsInMode(mode, c);
}

void TreeBuilder::processComment() {
  if (foreignRules(nullptr, false)) insertCommentHere();
  else commentInMode(mode);
}

void TreeBuilder::processDoctype() {
  if (foreignRules(nullptr, false)) return;
  // A doctype ends a run of table text like other tokens do. The held text has to be flushed
  // before the saved mode is restored.
  if (mode == Mode::InTableText) {
    flushTableText();
    mode = originalMode;
  }
  if (mode != Mode::Initial) return;  // ignored everywhere else
  // Leaving Initial here is what makes a second doctype ignored.
  tree.quirks = doctypeQuirks(insertDoctype());
  mode = Mode::BeforeHtml;
}

void TreeBuilder::processEOF() { eofInMode(mode); }

// The rules for parsing tokens in foreign content: characters.
void TreeBuilder::foreignChars(Chars c) {
  // A NUL becomes U+FFFD and leaves "frameset ok" as it is.
  for (char ch : c.s) {
    if (ch != '\0' && !isHtmlSpace(ch)) {
      framesetOk = false;
      break;
    }
  }
  // The copy is made just when there is a NUL, and must live until insertCharacters returns
  // because c then views it. "a", NUL, "b" grows from three bytes to five, so the input offset no
  // longer applies.
  std::string replaced;
  if (c.s.find('\0') != std::string_view::npos) {
    for (char ch : c.s) {
      if (ch == '\0') replaced.append("\xEF\xBF\xBD");
      else replaced.push_back(ch);
    }
    c = {replaced, Chars::kNotInInput};
  }
  insertCharacters(c);
}

// The rules for parsing tokens in foreign content: a tag.
void TreeBuilder::foreignTag(TagToken& t) {
  // Closes foreign elements up to an HTML element or an integration point, then hands over the
  // tag. With html, body, svg and g open, a div start tag pops g and svg and is handled in body.
  // The root is not popped.
  auto breakOut = [&] {
    while (stack.size() > 1) {
      const std::uint32_t cur = current();
      if (isHtmlNs(cur) || mathmlTextIntegrationPoint(cur) || htmlIntegrationPoint(cur)) break;
      pop();
    }
    // Calling processTag here would not end: an end tag p at an mi element is sent to the foreign
    // rules again.
    tagInMode(mode, t);
  };
  if (!t.end) {
    bool leaves = false;
    switch (t.id) {
      case b: case big: case blockquote: case body: case br: case center: case code: case dd: case div: case dl:
      case dt: case em: case embed: case h1: case h2: case h3: case h4: case h5: case h6: case head: case hr:
      case i: case img: case li: case listing: case menu: case meta: case nobr: case ol: case p: case pre:
      case ruby: case s: case small: case span: case strong: case strike: case sub: case sup: case table:
      case tt: case u: case ul: case var:
        leaves = true;
        break;
      case font:
        // A plain font tag inside svg becomes an SVG element; with any of these three attributes
        // it is taken as HTML and leaves.
        leaves = tok.attr("color") || tok.attr("face") || tok.attr("size");
        break;
      default:
        break;
    }
    if (leaves) {
      breakOut();
      return;
    }
    insertForeign(t, static_cast<Namespace>(node(current()).ns_ & 3));
    return;
  }
  if (t.id == br || t.id == p) {
    breakOut();
    return;
  }
  // Any other end tag: the nearest open foreign element of that name (in
  // any case) above the nearest HTML element closes, else the insertion
  // mode decides.
  const int html = stack.back().nearest[kHtmlNs];
  // Positions in the stack, with -1 for no match, so that the larger number is the element nearer
  // the top.
  int match = -1;
  auto consider = [&](Namespace ns, std::string_view name) {
    const std::uint16_t id = lookupTag(name);
    int p = -1;
    if (id != Node::kUnknownName) {
      p = topmost(id, ns);
    } else {
      // Names without an id are keyed by a namespace digit and the name, so that equal names in
      // SVG and MathML stay apart. The key leads to a slot in top; a slot past its end or holding
      // kNone means that no such element is open.
      std::string k(1, static_cast<char>('0' + static_cast<int>(ns)));
      k.append(name);
      if (auto it = unknownKeys.find(k); it != unknownKeys.end() && it->second < top.size() &&
                                         top[it->second] != kNone) {
        p = static_cast<int>(top[it->second]);
      }
    }
    match = std::max(match, p);
  };
  // SVG names with capitals are stored in their adjusted form, so "foreignobject" must be looked
  // up as "foreignObject". An empty result means the name needs no change.
  const std::string_view svgName = svgTagAdjusted(t.name);
  consider(Namespace::SVG, svgName.empty() ? t.name : svgName);
  consider(Namespace::MathML, t.name);
  // With html 0, body 1, svg 2 and g 3, the end tag of svg gives match 2 above html 1 and closes
  // both. With svg 2, foreignObject 3, div 4 and svg 5, the end tag of foreignObject gives 3 below
  // 4, so the insertion mode decides.
  if (match > html) {
    popUntilNode(stack[static_cast<std::size_t>(match)].node);
    return;
  }
  tagInMode(mode, t);
}

// The tree keeps views into html and does not copy valid input, so the caller's buffer must
// outlive the returned Document.
Result<Document> Document::parse(const Context& ctx, std::string_view html, const Limits& limits) {
  if (html.size() > limits.maxBytes) return Fail(fmt::format("document larger than {} bytes", limits.maxBytes));
  if (html.size() >= (std::size_t{1} << 31)) return Fail("document larger than 2 GiB");
  auto tree = std::make_unique<Tree>();
  tree->input = html;
  tree->inputBytes = html.size();
  // The repaired copy belongs to the tree, and input is pointed at it before building so that
  // offsets refer to the repaired bytes. inputBytes keeps the size as given.
  if (!text::IsValidUtf8(html)) {
    tree->ownInput = replaceInvalidUtf8(html);
    tree->input = tree->ownInput;
  }
  // An allocation that fails while building becomes an error result, and the partly built tree is
  // freed with its unique_ptr.
  try {
    TreeBuilder builder(*tree, ctx);
    if (auto st = builder.run(); !st) return Fail(st.error());
  } catch (const std::bad_alloc&) {
    return Fail("html parser: out of memory");
  }
  return Document(std::move(tree));
}

}  // namespace tarvo::html
