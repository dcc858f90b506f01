// The "in body" insertion mode.
#include "html/builder.hpp"

namespace tarvo::html {

using namespace tag;

// The "in body" insertion mode: characters.
void TreeBuilder::bodyChars(Chars c) {
  // NUL is dropped in body; the rest goes in as it comes.
  std::size_t from = 0;
  // An embedded NUL splits the run into pieces. For "a", NUL, "b" the first pass takes "a" and
  // sets from to 2, and the second finds no NUL, so nul becomes the size 3, "b" goes in and from
  // ends at 4. Two NULs in a row give an empty piece, which the length test skips, so a run of
  // nothing but NULs does not touch the formatting elements.
  while (from < c.s.size()) {
    std::size_t nul = c.s.find('\0', from);
    if (nul == std::string_view::npos) nul = c.s.size();
    if (nul > from) {
      const Chars piece = c.sub(from, nul - from);
      // Formatting elements are reopened before the text goes in, because the characters must land
      // inside them and not beside them.
      reconstructFormatting();
      insertCharacters(piece);
      // White space alone leaves framesetOk as it is, so a later frameset tag can still replace
      // the body. The first other character clears it.
      if (framesetOk && spacePrefix(piece.s) < piece.s.size()) framesetOk = false;
    }
    from = nul + 1;
  }
}

// The "in body" insertion mode: a start tag.
void TreeBuilder::bodyStartTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case tag::html:
      // A second html tag makes no element. It can add missing attributes to the root, but not
      // while a template is open, and the empty test guards the front() below.
      if (topmost(template_) >= 0 || stack.empty()) return;
      addMissingAttributes(stack.front().node);
      return;
    case base: case basefont: case bgsound: case link: case meta: case noframes: case script: case style:
    case template_: case title:
      headStartTag(t);
      return;
    case body:
      // The body, where there is one, sits at index 1, right above the root. The size test has to
      // come first, since a stack holding just the root has no stack[1].
      if (stack.size() < 2 || !isHtml(stack[1].node, body) || topmost(template_) >= 0) return;
      framesetOk = false;
      addMissingAttributes(stack[1].node);
      return;
    case frameset:
      // framesetOk is still true when nothing seen so far rules a frameset out. Once text, a
      // button, a table or the like has cleared it, the tag is ignored.
      if (stack.size() < 2 || !isHtml(stack[1].node, body) || !framesetOk) return;
      // The body leaves the tree first, then the stack is cut down to the root, so that the
      // frameset becomes a child of html in the body's place.
      detach(stack[1].node);
      while (stack.size() > 1) pop();
      insertElement(t);
      mode = Mode::InFrameset;
      return;
    case address: case article: case aside: case blockquote: case center: case details: case dialog: case dir:
    case div: case dl: case fieldset: case figcaption: case figure: case footer: case header: case hgroup:
    case main: case menu: case nav: case ol: case p: case search: case section: case summary: case ul:
      // A block element ends an open p. Button scope ends the search at a button, so a p that lies
      // outside an open button stays open.
      if (inScope(p, kButtonScope)) closeP();
      insertElement(t);
      return;
    case h1: case h2: case h3: case h4: case h5: case h6:
      if (inScope(p, kButtonScope)) closeP();
      // Just the current node is tested: an h2 right inside an h1 closes the h1 and becomes its
      // sibling, but with a b open between them the h2 nests.
      if (isHtmlNs(current()) && oneOf(node(current()).nameId_, {h1, h2, h3, h4, h5, h6})) pop();
      insertElement(t);
      return;
    case pre: case listing:
      if (inScope(p, kButtonScope)) closeP();
      insertElement(t);
      ignoreLF = true;
      framesetOk = false;
      return;
    case form:
      // Forms do not nest, so a second form is dropped while formElement is set. Inside a template
      // the pointer is neither consulted nor changed, here or at the end tag.
      if (formElement != kNone && topmost(template_) < 0) return;
      if (inScope(p, kButtonScope)) closeP();
      {
        const std::uint32_t e = insertElement(t);
        if (topmost(template_) < 0) formElement = e;
      }
      return;
    case li: case dd: case dt: {
      framesetOk = false;
      // Walks from the top of the stack for an item to close. A new li after an li holding an open
      // p skips the p and closes the old li; with a ul in between, the walk stops at the ul and
      // the new item nests. A dd closes a dt and the other way round. The i-- in the condition
      // lets the unsigned index reach 0 without wrapping.
      for (std::size_t i = stack.size(); i-- > 0;) {
        const std::uint32_t n = stack[i].node;
        if (isHtmlNs(n)) {
          const std::uint16_t nid = node(n).nameId_;
          if ((id == li && nid == li) || (id != li && (nid == dd || nid == dt))) {
            // The name passed in is exempt from the implied end tags, so the item itself is still
            // there for popUntil to take.
            generateImpliedEndTags(nid);
            popUntil(nid);
            break;
          }
          if (isBoundary(n, kSpecial) && nid != address && nid != div && nid != p) break;
        } else if (isBoundary(n, kSpecial)) {
          break;
        }
      }
      if (inScope(p, kButtonScope)) closeP();
      insertElement(t);
      return;
    }
    case plaintext:
      if (inScope(p, kButtonScope)) closeP();
      insertElement(t);
      // The mode stays as it is, since the tokenizer treats everything that follows as text and no
      // further tag arrives.
      tok.setRawText("plaintext");
      return;
    case button:
      // Buttons do not nest: an open one is closed, with its contents, before the new one is
      // inserted.
      if (inScope(button, kDefaultScope)) {
        generateImpliedEndTags();
        popUntil(button);
      }
      reconstructFormatting();
      insertElement(t);
      framesetOk = false;
      return;
    case a: {
      // An a element still in the formatting list is ended as if its end tag had come, so links do
      // not nest.
      const int fi = lastFormatting(a);
      if (fi >= 0) {
        const std::uint32_t old = formatting[static_cast<std::size_t>(fi)].node;
        // The end tag is made up here and takes the same route as a real one in bodyEndTag,
        // including the fallback when adoptionAgency returns false.
        TagToken end = made(a, "a", true);
        if (!adoptionAgency(end)) anyOtherEndTag(end);
        // The adoption agency can leave the old link in either list, so it is taken out of both.
        // The index is looked up afresh because fi may no longer be right after the calls above.
        if (const int i = formattingIndex(old); i >= 0) formatting.erase(formatting.begin() + i);
        removeFromStack(old);
      }
      reconstructFormatting();
      pushFormatting(insertElement(t));
      return;
    }
    case b: case big: case code: case em: case font: case i: case s: case small: case strike: case strong:
    case tt: case u:
      reconstructFormatting();
      pushFormatting(insertElement(t));
      return;
    case nobr:
      reconstructFormatting();
      if (inScope(nobr, kDefaultScope)) {
        TagToken end = made(nobr, "nobr", true);
        if (!adoptionAgency(end)) anyOtherEndTag(end);
        // Closing the old nobr can leave other formatting elements closed but still listed, so
        // they are reopened a second time before the new one goes in.
        reconstructFormatting();
      }
      pushFormatting(insertElement(t));
      return;
    case applet: case marquee: case object:
      reconstructFormatting();
      insertElement(t);
      // The marker keeps formatting from outside from being reopened within this element. The end
      // tag removes it again through clearToMarker.
      pushMarker();
      framesetOk = false;
      return;
    case table:
      // In quirks mode a table may stay inside an open p; otherwise it ends the p like other
      // blocks.
      if (!tree.quirks && inScope(p, kButtonScope)) closeP();
      insertElement(t);
      framesetOk = false;
      mode = Mode::InTable;
      return;
    case area: case br: case embed: case img: case keygen: case wbr:
      reconstructFormatting();
      insertElement(t);
      // These elements have no content, so each leaves the stack as soon as it is in the tree.
      pop();
      framesetOk = false;
      return;
    case input: {
      // An input cannot sit in a select, so an open select is closed first and the input lands
      // after it.
      if (inScope(select, kDefaultScope)) popUntil(select);
      reconstructFormatting();
      insertElement(t);
      pop();
      const auto type = tok.attr("type");
      // A hidden input shows nothing and therefore still allows a frameset. A missing type counts
      // as visible, and the value is compared without regard to ASCII case.
      if (!type || !text::AsciiEqualFold(*type, "hidden")) framesetOk = false;
      return;
    }
    case param: case source: case track:
      insertElement(t);
      pop();
      return;
    case hr:
      if (inScope(p, kButtonScope)) closeP();
      if (inScope(select, kDefaultScope)) generateImpliedEndTags();
      insertElement(t);
      pop();
      framesetOk = false;
      return;
    case image:
      // Both id and name have to change, as the element is made from the token. The call then
      // lands in the img case, so it recurses just once.
      t.id = img;
      t.name = "img";
      bodyStartTag(t);
      return;
    case textarea:
      insertElement(t);
      tok.setRawText("textarea");
      ignoreLF = true;
      // The mode to return to must be saved before Text overwrites it.
      originalMode = mode;
      framesetOk = false;
      mode = Mode::Text;
      return;
    case xmp:
      if (inScope(p, kButtonScope)) closeP();
      reconstructFormatting();
      framesetOk = false;
      rawText(t, "rawtext");
      return;
    case iframe:
      framesetOk = false;
      rawText(t, "rawtext");
      return;
    case noembed:
      rawText(t, "rawtext");
      return;
    case select:
      // A select inside a select closes it and goes no further.
      if (inScope(select, kDefaultScope)) {
        popUntil(select);
        return;
      }
      reconstructFormatting();
      insertElement(t);
      framesetOk = false;
      return;
    case option:
      // Within a select an open option is closed but its optgroup is kept, so the new option joins
      // the same group. An optgroup tag below exempts nothing and closes both.
      if (inScope(select, kDefaultScope)) generateImpliedEndTags(optgroup);
      else if (isHtml(current(), option)) pop();
      reconstructFormatting();
      insertElement(t);
      return;
    case optgroup:
      if (inScope(select, kDefaultScope)) generateImpliedEndTags();
      else if (isHtml(current(), option)) pop();
      reconstructFormatting();
      insertElement(t);
      return;
    case rb: case rtc:
      if (inScope(ruby, kDefaultScope)) generateImpliedEndTags();
      insertElement(t);
      return;
    case rp: case rt:
      // An open rtc is exempt, so that rt and rp can be its children, whereas rb and rtc above
      // close it.
      if (inScope(ruby, kDefaultScope)) generateImpliedEndTags(rtc);
      insertElement(t);
      return;
    case math:
      reconstructFormatting();
      insertForeign(t, Namespace::MathML);
      return;
    case svg:
      reconstructFormatting();
      insertForeign(t, Namespace::SVG);
      return;
    case caption: case col: case colgroup: case frame: case head: case tbody: case td: case tfoot: case th:
    // Table parts have no meaning outside a table. The tag vanishes, while the text that follows
    // it is still inserted.
    case thead: case tr:
      return;
    default:
      reconstructFormatting();
      insertElement(t);
      return;
  }
}

// The "in body" insertion mode: "any other end tag".
void TreeBuilder::anyOtherEndTag(const TagToken& t) {
  // The walk down the stack stops at the nearest element of that name or
  // at the nearest special element, whichever comes first.
  int named = -1;
  if (t.id != Node::kUnknownName) {
    named = topmost(t.id);
  } else {
    // Names without an id of their own are found through a string key. The bounds test is needed
    // because top can be shorter than the index stored for the name.
    std::string k(1, '0');
    k.append(t.name);
    if (auto it = unknownKeys.find(k); it != unknownKeys.end() && it->second < top.size() &&
                                       top[it->second] != kNone) {
      named = static_cast<int>(top[it->second]);
    }
  }
  // Both values are stack positions. With html 0, body 1, span 2 and div 3, an end tag for span
  // gives 2 against the special div at 3 and is ignored. With div 2, span 3 and b 4 it gives 3
  // against 2, so b and span are popped.
  if (named < 0 || stack.empty() || named < stack.back().nearest[kSpecial]) return;
  const std::uint32_t n = stack[static_cast<std::size_t>(named)].node;
  generateImpliedEndTags(t.id == Node::kUnknownName ? Node::kUnknownName - 1 : t.id);
  popUntilNode(n);
}

// The "in body" insertion mode: an end tag.
void TreeBuilder::bodyEndTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case template_:
      headEndTag(t);
      return;
    case body:
    case tag::html:
      if (!inScope(body, kDefaultScope)) return;
      // The body element stays on the stack; just the mode changes. An html end tag is then handed
      // on to the after body mode.
      mode = Mode::AfterBody;
      if (id == tag::html) processTag(t);
      return;
    case address: case article: case aside: case blockquote: case button: case center: case details:
    case dialog: case dir: case div: case dl: case fieldset: case figcaption: case figure: case footer:
    case header: case hgroup: case listing: case main: case menu: case nav: case ol: case pre: case search:
    case section: case summary: case ul:
      if (!inScope(id, kDefaultScope)) return;
      generateImpliedEndTags();
      popUntil(id);
      return;
    case form:
      if (topmost(template_) < 0) {
        const std::uint32_t n = formElement;
        // The pointer is cleared even if the form turns out not to be in scope, so a new form can
        // start afterwards.
        formElement = kNone;
        if (n == kNone || !nodeInScope(n, kDefaultScope)) return;
        generateImpliedEndTags();
        // Removes the form alone from the stack. A div opened inside it and not yet closed stays
        // open, which popUntil would not allow.
        removeFromStack(n);
      } else {
        if (!inScope(form, kDefaultScope)) return;
        generateImpliedEndTags();
        popUntil(form);
      }
      return;
    case p:
      // An end tag with no p to close yields an empty p element, which closeP then takes off the
      // stack.
      if (!inScope(p, kButtonScope)) insertElement(made(p, "p"));
      closeP();
      return;
    case li:
      // List item scope ends at an inner ol or ul, so a stray end tag in a nested list does not
      // close the outer item.
      if (!inScope(li, kListItemScope)) return;
      generateImpliedEndTags(li);
      popUntil(li);
      return;
    case dd: case dt:
      if (!inScope(id, kDefaultScope)) return;
      generateImpliedEndTags(id);
      popUntil(id);
      return;
    case h1: case h2: case h3: case h4: case h5: case h6: {
      // Any heading end tag closes the nearest open heading, whatever its level: an h2 end tag
      // ends an h1.
      if (!headingInScope()) return;
      generateImpliedEndTags();
      while (!stack.empty()) {
        const std::uint32_t n = current();
        const bool heading = isHtmlNs(n) && oneOf(node(n).nameId_, {h1, h2, h3, h4, h5, h6});
        pop();
        if (heading) return;
      }
      return;
    }
    case a: case b: case big: case code: case em: case font: case i: case nobr: case s: case small:
    case strike: case strong: case tt: case u:
      if (!adoptionAgency(t)) anyOtherEndTag(t);
      return;
    case applet: case marquee: case object:
      if (!inScope(id, kDefaultScope)) return;
      generateImpliedEndTags();
      popUntil(id);
      clearToMarker();
      return;
    case br: {
      // A br end tag acts as a br start tag. The made-up token is inserted, so attributes written
      // on the end tag are lost.
      TagToken start = made(br, "br");
      reconstructFormatting();
      insertElement(start);
      pop();
      framesetOk = false;
      return;
    }
    default:
      anyOtherEndTag(t);
      return;
  }
}

}  // namespace tarvo::html
