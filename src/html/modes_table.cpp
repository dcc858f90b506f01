// The table insertion modes ("in table" to "in cell") and "in template".
#include "html/builder.hpp"

namespace tarvo::html {

using namespace tag;

// The "in table" insertion mode: a start tag.
void TreeBuilder::tableStartTag(TagToken& t) {
  const std::uint16_t id = t.id;
  switch (id) {
    case caption:
      // Pops whatever is open above the table so that the new part becomes its direct child. The
      // template and html entries stop the popping where no table is on the stack.
      clearStackToContext({table, template_, tag::html});
      // The marker keeps formatting begun outside the caption from being reopened in it.
      // inCaptionTag clears back to it when the caption ends.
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
      // A col needs a colgroup around it, so one is made and the same tag is processed again in
      // the new mode.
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
      // Missing levels are filled in one per mode. For a td right after table, this makes the
      // tbody, inTableBodyTag makes the tr, and inRowTag at last inserts the td.
      insertElement(made(tbody, "tbody"));
      mode = Mode::InTableBody;
      processTag(t);
      return;
    case table:
      // A table directly inside a table ends the first one. The mode is worked out again from what
      // is left on the stack before the new tag runs.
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
      // Just a hidden input may stay in the table. The break leaves the switch and sends others to
      // the foster parenting below.
      if (!type || !text::AsciiEqualFold(*type, "hidden")) break;
      insertElement(t);
      pop();
      return;
    }
    case form:
      if (topmost(template_) >= 0 || formElement != kNone) return;
      // The form goes in empty and is popped at once, as it cannot wrap table parts. formElement
      // still points to it, and that also blocks a second form.
      formElement = insertElement(t);
      pop();
      return;
    default:
      break;
  }
  tableAnythingElse(t);
}

// The "in table" insertion mode: an end tag.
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

// The "in table" insertion mode: "anything else", in body with foster parenting.
void TreeBuilder::tableAnythingElse(TagToken& t) {
  // The flag holds for this one call: nodes that would land directly in the table are placed
  // before it instead. The tag runs by the body rules without mode being set to InBody first.
  fosterParenting = true;
  tagInMode(Mode::InBody, t);
  fosterParenting = false;
}

// The "in table text" insertion mode: the pending characters, at its end.
void TreeBuilder::flushTableText() {
  if (pendingText.empty()) return;
  // The text moves into a local string that outlives the insertion, and the member is cleared for
  // the next run.
  const std::string text = std::move(pendingText);
  pendingText.clear();
  // One character that is not white space moves the whole run out of the table, its spaces
  // included. A run of white space alone stays where it is.
  if (pendingNonSpace) {
    fosterParenting = true;
    bodyChars({text, Chars::kNotInInput});
    fosterParenting = false;
  } else {
    insertCharacters({text, Chars::kNotInInput});
  }
  pendingNonSpace = false;
}

// The "in table text" insertion mode: a tag.
void TreeBuilder::inTableTextTag(TagToken& t) {
  flushTableText();
  // The text has to be flushed and the old mode restored before the tag runs, or it would come
  // straight back here.
  mode = originalMode;
  processTag(t);
}

// The "in caption" insertion mode: a tag.
void TreeBuilder::inCaptionTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
    // The tag implies the end of the caption. With no caption in scope it is dropped, since there
    // is nothing to close.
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
}

// The "in column group" insertion mode: a tag.
void TreeBuilder::inColumnGroupTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
  // The current node can be something other than a colgroup, such as a template; the tag is then
  // ignored. Otherwise the colgroup ends and the tag is tried again as table content.
  if (!isHtml(current(), colgroup)) return;
  pop();
  mode = Mode::InTable;
  processTag(t);
}

// The "in table body" insertion mode: a tag.
void TreeBuilder::inTableBodyTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
    // Whatever is open above the section goes first, so that the pop below takes the section
    // itself.
    clearStackToContext({tbody, tfoot, thead, template_, tag::html});
    pop();
    mode = Mode::InTable;
    return;
  }
  if ((!t.end && oneOf(id, {caption, col, colgroup, tbody, tfoot, thead})) || (t.end && id == table)) {
    // Any of the three section kinds will do here, because the tag does not say which one it ends.
    if (!tableBodyInScope()) return;
    clearStackToContext({tbody, tfoot, thead, template_, tag::html});
    pop();
    mode = Mode::InTable;
    processTag(t);
    return;
  }
  if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html, td, th, tr})) return;
  tagInMode(Mode::InTable, t);
}

// The "in row" insertion mode: a tag.
void TreeBuilder::inRowTag(TagToken& t) {
  const std::uint16_t id = t.id;
  if (!t.end && (id == th || id == td)) {
    clearStackToContext({tr, template_, tag::html});
    insertElement(t);
    mode = Mode::InCell;
    // Isolates the cell's formatting from the rest of the table. The marker is pushed after the
    // cell is inserted and cleared when the cell ends.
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
    // Each mode closes its own level and passes the tag on. A table end tag in a row closes the tr
    // here, the tbody in inTableBodyTag and the table in tableEndTag.
    processTag(t);
    return;
  }
  if (t.end && oneOf(id, {tbody, tfoot, thead})) {
    // Both must be open: the section the tag names and the row that has to close first. An end tag
    // for a tfoot is ignored inside a tbody.
    if (!inScope(id, kTableScope) || !inScope(tr, kTableScope)) return;
    clearStackToContext({tr, template_, tag::html});
    pop();
    mode = Mode::InTableBody;
    processTag(t);
    return;
  }
  if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html, td, th})) return;
  tagInMode(Mode::InTable, t);
}

// The "in cell" insertion mode: a tag.
void TreeBuilder::inCellTag(TagToken& t) {
  const std::uint16_t id = t.id;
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
    // A new cell, row or section ends the open cell, so a td after an unclosed td becomes its
    // sibling. The cell has to be closed before the tag is processed again.
    closeCell();
    processTag(t);
    return;
  }
  if (t.end && oneOf(id, {body, caption, col, colgroup, tag::html})) return;
  if (t.end && oneOf(id, {table, tbody, tfoot, thead, tr})) {
    // An end tag for something that is not open must not close the cell, so the scope test comes
    // first.
    if (!inScope(id, kTableScope)) return;
    closeCell();
    processTag(t);
    return;
  }
  tagInMode(Mode::InBody, t);
}

// The "in template" insertion mode: a tag.
void TreeBuilder::inTemplateTag(TagToken& t) {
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
  // The first telling tag decides what the template holds: a tr selects the table body mode, a td
  // the row mode. The top entry is replaced and not added to, so the number of entries stays in
  // step with the open templates.
  if (!templateModes.empty()) templateModes.pop_back();
  templateModes.push_back(next);
  mode = next;
  processTag(t);
}

}  // namespace tarvo::html
