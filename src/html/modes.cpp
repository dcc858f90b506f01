// The insertion modes of the tree builder.
#include <algorithm>

#include "html/builder.hpp"

namespace tarvo::html {

using namespace tag;

namespace {

std::size_t spacePrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isHtmlSpace(s[i])) ++i;
  return i;
}

bool oneOf(std::uint16_t id, std::initializer_list<std::uint16_t> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TagToken made(std::uint16_t id, std::string_view name, bool end = false) {
  TagToken t;
  t.id = id;
  t.name = name;
  t.end = end;
  return t;
}

}  // namespace

// --- characters ------------------------------------------------------------

void TreeBuilder::bodyChars(Chars c) {
  // NUL is dropped in body; the rest goes in as it comes.
  std::size_t from = 0;
  while (from < c.s.size()) {
    std::size_t nul = c.s.find('\0', from);
    if (nul == std::string_view::npos) nul = c.s.size();
    if (nul > from) {
      const Chars piece = c.sub(from, nul - from);
      reconstructFormatting();
      insertCharacters(piece);
      if (framesetOk && spacePrefix(piece.s) < piece.s.size()) framesetOk = false;
    }
    from = nul + 1;
  }
}

void TreeBuilder::charsInMode(Mode m, Chars c) {
  while (!c.s.empty() && !stopped) {
    const std::size_t ws = spacePrefix(c.s);
    switch (m) {
      case Mode::Initial:
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        tree.quirks = true;
        m = mode = Mode::BeforeHtml;
        continue;
      case Mode::BeforeHtml:
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        {
          const std::uint32_t e = createElement(made(tag::html, "html"), Namespace::HTML);
          appendChild(document, e);
          push(e);
        }
        m = mode = Mode::BeforeHead;
        continue;
      case Mode::BeforeHead:
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        headElement = insertElement(made(head, "head"));
        m = mode = Mode::InHead;
        continue;
      case Mode::InHead:
      case Mode::AfterHead:
        if (ws > 0) insertCharacters(c.sub(0, ws));
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        if (m == Mode::InHead) {
          pop();
          m = mode = Mode::AfterHead;
        } else {
          insertElement(made(body, "body"));
          m = mode = Mode::InBody;
        }
        continue;
      case Mode::InHeadNoscript:
        if (ws > 0) insertCharacters(c.sub(0, ws));
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        pop();
        m = mode = Mode::InHead;
        continue;
      case Mode::InBody:
      case Mode::InCaption:
      case Mode::InCell:
      case Mode::InTemplate:
        bodyChars(c);
        return;
      case Mode::Text:
        insertCharacters(c);
        return;
      case Mode::InTable:
      case Mode::InTableBody:
      case Mode::InRow: {
        const std::uint32_t cur = current();
        if (cur != kNone && isHtmlNs(cur) && oneOf(node(cur).nameId_, {table, tbody, template_, tfoot, thead, tr})) {
          pendingText.clear();
          pendingNonSpace = false;
          originalMode = mode;
          m = mode = Mode::InTableText;
          continue;
        }
        fosterParenting = true;
        bodyChars(c);
        fosterParenting = false;
        return;
      }
      case Mode::InTableText:
        for (char ch : c.s) {
          if (ch == '\0') continue;
          pendingText.push_back(ch);
          if (!isHtmlSpace(ch)) pendingNonSpace = true;
        }
        return;
      case Mode::InColumnGroup:
        if (ws > 0) insertCharacters(c.sub(0, ws));
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        if (!isHtml(current(), colgroup)) return;  // ignored
        pop();
        m = mode = Mode::InTable;
        continue;
      case Mode::AfterBody:
      case Mode::AfterAfterBody:
        if (ws > 0) bodyChars(c.sub(0, ws));
        if (ws == c.s.size()) return;
        c = c.sub(ws);
        m = mode = Mode::InBody;
        continue;
      case Mode::InFrameset:
      case Mode::AfterFrameset:
      case Mode::AfterAfterFrameset: {
        // Only the white space counts; the rest is dropped.
        std::string spaces;
        for (char ch : c.s) {
          if (isHtmlSpace(ch)) spaces.push_back(ch);
        }
        if (spaces.empty()) return;
        if (m == Mode::AfterAfterFrameset) bodyChars({spaces, Chars::kNotInInput});
        else insertCharacters({spaces, Chars::kNotInInput});
        return;
      }
    }
    return;
  }
}

void TreeBuilder::flushTableText() {
  if (pendingText.empty()) return;
  const std::string text = std::move(pendingText);
  pendingText.clear();
  if (pendingNonSpace) {
    fosterParenting = true;
    bodyChars({text, Chars::kNotInInput});
    fosterParenting = false;
  } else {
    insertCharacters({text, Chars::kNotInInput});
  }
  pendingNonSpace = false;
}

// --- comments and the end --------------------------------------------------

void TreeBuilder::commentInMode(Mode m) {
  switch (m) {
    case Mode::Initial:
    case Mode::BeforeHtml:
    case Mode::AfterAfterBody:
    case Mode::AfterAfterFrameset:
      insertComment({}, {document, kNone});
      return;
    case Mode::AfterBody:
      insertComment({}, {stack.empty() ? document : stack.front().node, kNone});
      return;
    case Mode::InTableText:
      flushTableText();
      mode = originalMode;
      commentInMode(mode);
      return;
    default:
      insertCommentHere();
      return;
  }
}

void TreeBuilder::eofInMode(Mode m) {
  for (int guard = 0; guard < 64 && !stopped; ++guard) {
    switch (m) {
      case Mode::Initial:
        tree.quirks = true;
        [[fallthrough]];
      case Mode::BeforeHtml:
      case Mode::BeforeHead:
      case Mode::InHead:
      case Mode::InHeadNoscript:
      case Mode::AfterHead: {
        // Each mode's "anything else" leads on to the body.
        if (m == Mode::Initial || m == Mode::BeforeHtml) {
          const std::uint32_t e = createElement(made(tag::html, "html"), Namespace::HTML);
          appendChild(document, e);
          push(e);
          m = Mode::BeforeHead;
        } else if (m == Mode::BeforeHead) {
          headElement = insertElement(made(head, "head"));
          m = Mode::InHead;
        } else if (m == Mode::InHead || m == Mode::InHeadNoscript) {
          pop();
          m = m == Mode::InHead ? Mode::AfterHead : Mode::InHead;
        } else {
          insertElement(made(body, "body"));
          m = Mode::InBody;
        }
        mode = m;
        continue;
      }
      case Mode::Text:
        pop();
        m = mode = originalMode;
        continue;
      case Mode::InTableText:
        flushTableText();
        m = mode = originalMode;
        continue;
      case Mode::InColumnGroup:
      case Mode::InTable:
      case Mode::InCaption:
      case Mode::InTableBody:
      case Mode::InRow:
      case Mode::InCell:
      case Mode::InBody:
      case Mode::InTemplate:
        if (templateModes.empty() || topmost(template_) < 0) return;
        popUntil(template_);
        clearToMarker();
        templateModes.pop_back();
        resetInsertionMode();
        m = mode;
        continue;
      default:
        return;
    }
  }
}

// --- tags --------------------------------------------------------------------

void TreeBuilder::rawText(const TagToken& t, std::string_view) {
  insertElement(t);
  tok.setRawText(t.name);
  originalMode = mode;
  mode = Mode::Text;
}

void TreeBuilder::tagInMode(Mode m, TagToken& t) {
  if (stopped) return;
  const std::uint16_t id = t.id;
  switch (m) {
    case Mode::Initial:
      tree.quirks = true;
      mode = Mode::BeforeHtml;
      processTag(t);
      return;
    case Mode::BeforeHtml:
      if (!t.end && id == tag::html) {
        const std::uint32_t e = createElement(t, Namespace::HTML);
        appendChild(document, e);
        push(e);
        mode = Mode::BeforeHead;
        return;
      }
      if (t.end && !oneOf(id, {head, body, tag::html, br})) return;
      {
        const std::uint32_t e = createElement(made(tag::html, "html"), Namespace::HTML);
        appendChild(document, e);
        push(e);
      }
      mode = Mode::BeforeHead;
      processTag(t);
      return;
    case Mode::BeforeHead:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (!t.end && id == head) {
        headElement = insertElement(t);
        mode = Mode::InHead;
        return;
      }
      if (t.end && !oneOf(id, {head, body, tag::html, br})) return;
      headElement = insertElement(made(head, "head"));
      mode = Mode::InHead;
      processTag(t);
      return;
    case Mode::InHead:
      if (t.end) headEndTag(t);
      else headStartTag(t);
      return;
    case Mode::InHeadNoscript:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (t.end && id == noscript) {
        pop();
        mode = Mode::InHead;
        return;
      }
      if (!t.end && oneOf(id, {basefont, bgsound, link, meta, noframes, style})) return tagInMode(Mode::InHead, t);
      if ((!t.end && oneOf(id, {head, noscript})) || (t.end && id != br)) return;
      pop();
      mode = Mode::InHead;
      processTag(t);
      return;
    case Mode::AfterHead:
      if (!t.end) {
        if (id == tag::html) return tagInMode(Mode::InBody, t);
        if (id == body) {
          insertElement(t);
          framesetOk = false;
          mode = Mode::InBody;
          return;
        }
        if (id == frameset) {
          insertElement(t);
          mode = Mode::InFrameset;
          return;
        }
        if (oneOf(id, {base, basefont, bgsound, link, meta, noframes, script, style, template_, title})) {
          if (headElement == kNone) return;
          push(headElement);
          tagInMode(Mode::InHead, t);
          removeFromStack(headElement);
          return;
        }
        if (id == head) return;
      } else {
        if (id == template_) return tagInMode(Mode::InHead, t);
        if (!oneOf(id, {body, tag::html, br})) return;
      }
      insertElement(made(body, "body"));
      mode = Mode::InBody;
      processTag(t);
      return;
    case Mode::InBody:
      if (t.end) bodyEndTag(t);
      else bodyStartTag(t);
      return;
    case Mode::Text:
      if (t.end) {
        pop();
        mode = originalMode;
      }
      return;
    case Mode::InTable:
      if (t.end) tableEndTag(t);
      else tableStartTag(t);
      return;
    case Mode::InTableText:
      flushTableText();
      mode = originalMode;
      processTag(t);
      return;
    case Mode::InCaption:
      if (t.end && id == caption) {
        if (!inScope(caption, kTableScope)) return;
        generateImpliedEndTags();
        popUntil(caption);
        clearToMarker();
        mode = Mode::InTable;
        return;
      }
      if ((!t.end && oneOf(id, {caption, col, colgroup, tbody, td, tfoot, th, thead, tr})) ||
          (t.end && id == table)) {
        if (!inScope(caption, kTableScope)) return;
        generateImpliedEndTags();
        popUntil(caption);
        clearToMarker();
        mode = Mode::InTable;
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {body, col, colgroup, tag::html, tbody, td, tfoot, th, thead, tr})) return;
      tagInMode(Mode::InBody, t);
      return;
    case Mode::InColumnGroup:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (!t.end && id == col) {
        insertElement(t);
        pop();
        return;
      }
      if (t.end && id == colgroup) {
        if (!isHtml(current(), colgroup)) return;
        pop();
        mode = Mode::InTable;
        return;
      }
      if (t.end && id == col) return;
      if (id == template_) return tagInMode(Mode::InHead, t);
      if (!isHtml(current(), colgroup)) return;
      pop();
      mode = Mode::InTable;
      processTag(t);
      return;
    case Mode::InTableBody:
      if (!t.end && id == tr) {
        clearStackToContext({tbody, tfoot, thead, template_, tag::html});
        insertElement(t);
        mode = Mode::InRow;
        return;
      }
      if (!t.end && (id == th || id == td)) {
        clearStackToContext({tbody, tfoot, thead, template_, tag::html});
        insertElement(made(tr, "tr"));
        mode = Mode::InRow;
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {tbody, tfoot, thead})) {
        if (!inScope(id, kTableScope)) return;
        clearStackToContext({tbody, tfoot, thead, template_, tag::html});
        pop();
        mode = Mode::InTable;
        return;
      }
      if ((!t.end && oneOf(id, {caption, col, colgroup, tbody, tfoot, thead})) || (t.end && id == table)) {
        if (!tableBodyInScope()) return;
        clearStackToContext({tbody, tfoot, thead, template_, tag::html});
        pop();
        mode = Mode::InTable;
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html, td, th, tr})) return;
      tagInMode(Mode::InTable, t);
      return;
    case Mode::InRow:
      if (!t.end && (id == th || id == td)) {
        clearStackToContext({tr, template_, tag::html});
        insertElement(t);
        mode = Mode::InCell;
        pushMarker();
        return;
      }
      if (t.end && id == tr) {
        if (!inScope(tr, kTableScope)) return;
        clearStackToContext({tr, template_, tag::html});
        pop();
        mode = Mode::InTableBody;
        return;
      }
      if ((!t.end && oneOf(id, {caption, col, colgroup, tbody, tfoot, thead, tr})) || (t.end && id == table)) {
        if (!inScope(tr, kTableScope)) return;
        clearStackToContext({tr, template_, tag::html});
        pop();
        mode = Mode::InTableBody;
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {tbody, tfoot, thead})) {
        if (!inScope(id, kTableScope) || !inScope(tr, kTableScope)) return;
        clearStackToContext({tr, template_, tag::html});
        pop();
        mode = Mode::InTableBody;
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html, td, th})) return;
      tagInMode(Mode::InTable, t);
      return;
    case Mode::InCell:
      if (t.end && (id == td || id == th)) {
        if (!inScope(id, kTableScope)) return;
        generateImpliedEndTags();
        popUntil(id);
        clearToMarker();
        mode = Mode::InRow;
        return;
      }
      if (!t.end && oneOf(id, {caption, col, colgroup, tbody, td, tfoot, th, thead, tr})) {
        if (!cellInScope()) return;
        closeCell();
        processTag(t);
        return;
      }
      if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html})) return;
      if (t.end && oneOf(id, {table, tbody, tfoot, thead, tr})) {
        if (!inScope(id, kTableScope)) return;
        closeCell();
        processTag(t);
        return;
      }
      tagInMode(Mode::InBody, t);
      return;
    case Mode::InTemplate:
      templateTag(t);
      return;
    case Mode::AfterBody:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (t.end && id == tag::html) {
        mode = Mode::AfterAfterBody;
        return;
      }
      mode = Mode::InBody;
      processTag(t);
      return;
    case Mode::InFrameset:
      if (!t.end) {
        if (id == tag::html) return tagInMode(Mode::InBody, t);
        if (id == frameset) {
          insertElement(t);
        } else if (id == frame) {
          insertElement(t);
          pop();
        } else if (id == noframes) {
          tagInMode(Mode::InHead, t);
        }
        return;
      }
      if (id == frameset) {
        if (stack.size() <= 1) return;
        pop();
        if (!isHtml(current(), frameset)) mode = Mode::AfterFrameset;
      }
      return;
    case Mode::AfterFrameset:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (t.end && id == tag::html) {
        mode = Mode::AfterAfterFrameset;
        return;
      }
      if (!t.end && id == noframes) tagInMode(Mode::InHead, t);
      return;
    case Mode::AfterAfterBody:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      mode = Mode::InBody;
      processTag(t);
      return;
    case Mode::AfterAfterFrameset:
      if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
      if (!t.end && id == noframes) tagInMode(Mode::InHead, t);
      return;
  }
}

void TreeBuilder::headStartTag(TagToken& t) {
  switch (t.id) {
    case tag::html:
      tagInMode(Mode::InBody, t);
      return;
    case base: case basefont: case bgsound: case link: case meta:
      insertElement(t);
      pop();
      return;
    case title:
      rawText(t, "rcdata");
      return;
    case noscript:
      insertElement(t);
      mode = Mode::InHeadNoscript;
      return;
    case noframes: case style: case script:
      rawText(t, "rawtext");
      return;
    case template_:
      insertElement(t);
      pushMarker();
      framesetOk = false;
      mode = Mode::InTemplate;
      templateModes.push_back(Mode::InTemplate);
      return;
    case head:
      return;
    default:
      pop();
      mode = Mode::AfterHead;
      processTag(t);
      return;
  }
}

void TreeBuilder::headEndTag(TagToken& t) {
  switch (t.id) {
    case head:
      pop();
      mode = Mode::AfterHead;
      return;
    case body: case tag::html: case br:
      pop();
      mode = Mode::AfterHead;
      processTag(t);
      return;
    case template_:
      if (topmost(template_) < 0) return;
      generateAllImpliedEndTags();
      popUntil(template_);
      clearToMarker();
      if (!templateModes.empty()) templateModes.pop_back();
      resetInsertionMode();
      return;
    default:
      return;
  }
}

void TreeBuilder::bodyStartTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case tag::html:
      if (topmost(template_) >= 0 || stack.empty()) return;
      addMissingAttributes(stack.front().node);
      return;
    case base: case basefont: case bgsound: case link: case meta: case noframes: case script: case style:
    case template_: case title:
      headStartTag(t);
      return;
    case body:
      if (stack.size() < 2 || !isHtml(stack[1].node, body) || topmost(template_) >= 0) return;
      framesetOk = false;
      addMissingAttributes(stack[1].node);
      return;
    case frameset:
      if (stack.size() < 2 || !isHtml(stack[1].node, body) || !framesetOk) return;
      detach(stack[1].node);
      while (stack.size() > 1) pop();
      insertElement(t);
      mode = Mode::InFrameset;
      return;
    case address: case article: case aside: case blockquote: case center: case details: case dialog: case dir:
    case div: case dl: case fieldset: case figcaption: case figure: case footer: case header: case hgroup:
    case main: case menu: case nav: case ol: case p: case search: case section: case summary: case ul:
      if (inScope(p, kButtonScope)) closeP();
      insertElement(t);
      return;
    case h1: case h2: case h3: case h4: case h5: case h6:
      if (inScope(p, kButtonScope)) closeP();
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
      if (formElement != kNone && topmost(template_) < 0) return;
      if (inScope(p, kButtonScope)) closeP();
      {
        const std::uint32_t e = insertElement(t);
        if (topmost(template_) < 0) formElement = e;
      }
      return;
    case li: case dd: case dt: {
      framesetOk = false;
      for (std::size_t i = stack.size(); i-- > 0;) {
        const std::uint32_t n = stack[i].node;
        if (isHtmlNs(n)) {
          const std::uint16_t nid = node(n).nameId_;
          if ((id == li && nid == li) || (id != li && (nid == dd || nid == dt))) {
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
      tok.setRawText("plaintext");
      return;
    case button:
      if (inScope(button, kDefaultScope)) {
        generateImpliedEndTags();
        popUntil(button);
      }
      reconstructFormatting();
      insertElement(t);
      framesetOk = false;
      return;
    case a: {
      const int fi = lastFormatting(a);
      if (fi >= 0) {
        const std::uint32_t old = formatting[static_cast<std::size_t>(fi)].node;
        TagToken end = made(a, "a", true);
        if (!adoptionAgency(end)) anyOtherEndTag(end);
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
        reconstructFormatting();
      }
      pushFormatting(insertElement(t));
      return;
    case applet: case marquee: case object:
      reconstructFormatting();
      insertElement(t);
      pushMarker();
      framesetOk = false;
      return;
    case table:
      if (!tree.quirks && inScope(p, kButtonScope)) closeP();
      insertElement(t);
      framesetOk = false;
      mode = Mode::InTable;
      return;
    case area: case br: case embed: case img: case keygen: case wbr:
      reconstructFormatting();
      insertElement(t);
      pop();
      framesetOk = false;
      return;
    case input: {
      if (inScope(select, kDefaultScope)) popUntil(select);
      reconstructFormatting();
      insertElement(t);
      pop();
      const auto type = tok.attr("type");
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
      t.id = img;
      t.name = "img";
      bodyStartTag(t);
      return;
    case textarea:
      insertElement(t);
      tok.setRawText("textarea");
      ignoreLF = true;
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
    case thead: case tr:
      return;
    default:
      reconstructFormatting();
      insertElement(t);
      return;
  }
}

void TreeBuilder::anyOtherEndTag(const TagToken& t) {
  // The walk down the stack stops at the nearest element of that name or
  // at the nearest special element, whichever comes first.
  int named = -1;
  if (t.id != Node::kUnknownName) {
    named = topmost(t.id);
  } else {
    std::string k(1, '0');
    k.append(t.name);
    if (auto it = unknownKeys.find(k); it != unknownKeys.end() && it->second < top.size() &&
                                       top[it->second] != kNone) {
      named = static_cast<int>(top[it->second]);
    }
  }
  if (named < 0 || stack.empty() || named < stack.back().nearest[kSpecial]) return;
  const std::uint32_t n = stack[static_cast<std::size_t>(named)].node;
  generateImpliedEndTags(t.id == Node::kUnknownName ? Node::kUnknownName - 1 : t.id);
  popUntilNode(n);
}

void TreeBuilder::bodyEndTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case template_:
      headEndTag(t);
      return;
    case body:
    case tag::html:
      if (!inScope(body, kDefaultScope)) return;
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
        formElement = kNone;
        if (n == kNone || !nodeInScope(n, kDefaultScope)) return;
        generateImpliedEndTags();
        removeFromStack(n);
      } else {
        if (!inScope(form, kDefaultScope)) return;
        generateImpliedEndTags();
        popUntil(form);
      }
      return;
    case p:
      if (!inScope(p, kButtonScope)) insertElement(made(p, "p"));
      closeP();
      return;
    case li:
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

void TreeBuilder::tableStartTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case caption:
      clearStackToContext({table, template_, tag::html});
      pushMarker();
      insertElement(t);
      mode = Mode::InCaption;
      return;
    case colgroup:
      clearStackToContext({table, template_, tag::html});
      insertElement(t);
      mode = Mode::InColumnGroup;
      return;
    case col:
      clearStackToContext({table, template_, tag::html});
      insertElement(made(colgroup, "colgroup"));
      mode = Mode::InColumnGroup;
      processTag(t);
      return;
    case tbody: case tfoot: case thead:
      clearStackToContext({table, template_, tag::html});
      insertElement(t);
      mode = Mode::InTableBody;
      return;
    case td: case th: case tr:
      clearStackToContext({table, template_, tag::html});
      insertElement(made(tbody, "tbody"));
      mode = Mode::InTableBody;
      processTag(t);
      return;
    case table:
      if (!inScope(table, kTableScope)) return;
      popUntil(table);
      resetInsertionMode();
      processTag(t);
      return;
    case style: case script: case template_:
      headStartTag(t);
      return;
    case input: {
      const auto type = tok.attr("type");
      if (!type || !text::AsciiEqualFold(*type, "hidden")) break;
      insertElement(t);
      pop();
      return;
    }
    case form:
      if (topmost(template_) >= 0 || formElement != kNone) return;
      formElement = insertElement(t);
      pop();
      return;
    default:
      break;
  }
  tableAnythingElse(t);
}

void TreeBuilder::tableEndTag(TagToken& t) {
  switch (t.id) {
    case table:
      if (!inScope(table, kTableScope)) return;
      popUntil(table);
      resetInsertionMode();
      return;
    case body: case caption: case col: case colgroup: case tag::html: case tbody: case td: case tfoot: case th:
    case thead: case tr:
      return;
    case template_:
      headEndTag(t);
      return;
    default:
      tableAnythingElse(t);
      return;
  }
}

void TreeBuilder::tableAnythingElse(TagToken& t) {
  fosterParenting = true;
  tagInMode(Mode::InBody, t);
  fosterParenting = false;
}

void TreeBuilder::templateTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (t.end) {
    if (id == template_) headEndTag(t);
    return;
  }
  Mode next;
  switch (id) {
    case base: case basefont: case bgsound: case link: case meta: case noframes: case script: case style:
    case template_: case title:
      headStartTag(t);
      return;
    case caption: case colgroup: case tbody: case tfoot: case thead:
      next = Mode::InTable;
      break;
    case col:
      next = Mode::InColumnGroup;
      break;
    case tr:
      next = Mode::InTableBody;
      break;
    case td: case th:
      next = Mode::InRow;
      break;
    default:
      next = Mode::InBody;
      break;
  }
  if (!templateModes.empty()) templateModes.pop_back();
  templateModes.push_back(next);
  mode = next;
  processTag(t);
}

}  // namespace tarvo::html
