// The insertion modes of the tree builder, in the standard's order, each
// with its own function for tags: this file has the modes before and after
// the body and the dispatch by mode; modes_body.cpp the "in body" mode,
// modes_table.cpp the table and template modes.
#include "html/builder.hpp"

namespace tarvo::html {

using namespace tag;

// --- characters, comments and the end, by mode ----------------------------

// Characters in insertion mode m, each mode's case as the standard has it:
// a run that mixes white space with other characters is split where the
// mode treats the two apart, and the rest goes on in the mode that follows.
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
        if (!isHtml(current(), colgroup)) {
          // Each such character is ignored; white space after them is not.
          c = c.sub(nonSpacePrefix(c.s));
          continue;
        }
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

// A comment in insertion mode m.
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

// The end of the input in insertion mode m.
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

// --- tags, by mode ------------------------------------------------------------

// A tag in insertion mode m: the mode's own function.
void TreeBuilder::tagInMode(Mode m, TagToken& t) {
  if (stopped) return;
  switch (m) {
    case Mode::Initial: initialTag(t); return;
    case Mode::BeforeHtml: beforeHtmlTag(t); return;
    case Mode::BeforeHead: beforeHeadTag(t); return;
    case Mode::InHead:
      if (t.end) headEndTag(t);
      else headStartTag(t);
      return;
    case Mode::InHeadNoscript: inHeadNoscriptTag(t); return;
    case Mode::AfterHead: afterHeadTag(t); return;
    case Mode::InBody:
      if (t.end) bodyEndTag(t);
      else bodyStartTag(t);
      return;
    case Mode::Text: textTag(t); return;
    case Mode::InTable:
      if (t.end) tableEndTag(t);
      else tableStartTag(t);
      return;
    case Mode::InTableText: inTableTextTag(t); return;
    case Mode::InCaption: inCaptionTag(t); return;
    case Mode::InColumnGroup: inColumnGroupTag(t); return;
    case Mode::InTableBody: inTableBodyTag(t); return;
    case Mode::InRow: inRowTag(t); return;
    case Mode::InCell: inCellTag(t); return;
    case Mode::InTemplate: inTemplateTag(t); return;
    case Mode::AfterBody: afterBodyTag(t); return;
    case Mode::InFrameset: inFramesetTag(t); return;
    case Mode::AfterFrameset: afterFramesetTag(t); return;
    case Mode::AfterAfterBody: afterAfterBodyTag(t); return;
    case Mode::AfterAfterFrameset: afterAfterFramesetTag(t); return;
  }
}

// The "initial" insertion mode: a tag.
void TreeBuilder::initialTag(TagToken& t) {
  tree.quirks = true;
  mode = Mode::BeforeHtml;
  processTag(t);
}

// The "before html" insertion mode: a tag.
void TreeBuilder::beforeHtmlTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
}

// The "before head" insertion mode: a tag.
void TreeBuilder::beforeHeadTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
}

// The "in head" insertion mode: a start tag.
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

// The "in head" insertion mode: an end tag.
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

// The "in head noscript" insertion mode: a tag.
void TreeBuilder::inHeadNoscriptTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
}

// The "after head" insertion mode: a tag.
void TreeBuilder::afterHeadTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
}

// The "text" insertion mode: a tag.
void TreeBuilder::textTag(TagToken& t) {
  if (t.end) {
    pop();
    mode = originalMode;
  }
}

// The generic raw text and RCDATA element parsing algorithms.
void TreeBuilder::rawText(const TagToken& t, std::string_view) {
  insertElement(t);
  tok.setRawText(t.name);
  originalMode = mode;
  mode = Mode::Text;
}

// The "after body" insertion mode: a tag.
void TreeBuilder::afterBodyTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
  if (t.end && id == tag::html) {
    mode = Mode::AfterAfterBody;
    return;
  }
  mode = Mode::InBody;
  processTag(t);
}

// The "in frameset" insertion mode: a tag.
void TreeBuilder::inFramesetTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
}

// The "after frameset" insertion mode: a tag.
void TreeBuilder::afterFramesetTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
  if (t.end && id == tag::html) {
    mode = Mode::AfterAfterFrameset;
    return;
  }
  if (!t.end && id == noframes) tagInMode(Mode::InHead, t);
}

// The "after after body" insertion mode: a tag.
void TreeBuilder::afterAfterBodyTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
  mode = Mode::InBody;
  processTag(t);
}

// The "after after frameset" insertion mode: a tag.
void TreeBuilder::afterAfterFramesetTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (!t.end && id == tag::html) return tagInMode(Mode::InBody, t);
  if (!t.end && id == noframes) tagInMode(Mode::InHead, t);
}

}  // namespace tarvo::html
