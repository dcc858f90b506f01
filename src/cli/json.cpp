/*
 * Builds indented JSON by appending to one string, with a stack of open containers deciding
 * commas, line feeds and indentation. Each value or key first asks for its separator, then writes
 * its text; a key leaves a mark so that its value stays on the same line. Nothing checks the
 * nesting, so callers must pair begin with end and follow each key with one value.
 */
#include "cli/internal.hpp"

#include "text/text.hpp"

namespace tarvo::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': appendU(out, c); break;
        default:
          if (c < 0x20) {
            appendU(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    text::Rune r = text::DecodeRune(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      appendU(out, r.cp);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

// After a key the comma and indentation are already written, so only the mark is cleared.
void jsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty()) return;
  Level& l = open_.back();
  if (l.any) out_ += ',';
  l.any = true;
  out_ += '\n';
  out_.append(2 * open_.size(), ' ');
}

// Needs an open container. The level is popped before indenting, so the bracket lines up with the
// line that opened it.
void jsonWriter::close(char bracket) {
  const bool any = open_.back().any;
  open_.pop_back();
  if (any) {
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
  }
  out_ += bracket;
}

void jsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  open_.push_back({});
}

void jsonWriter::endObject() { close('}'); }

void jsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  open_.push_back({});
}

void jsonWriter::endArray() { close(']'); }

void jsonWriter::key(std::string_view name) {
  beforeValue();
  appendJSONString(out_, name);
  out_ += ": ";
  afterKey_ = true;
}

void jsonWriter::string(std::string_view s) {
  beforeValue();
  appendJSONString(out_, s);
}

void jsonWriter::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

}  // namespace tarvo::cli
