// A streaming HTML5 tokenizer (fragment mode, no context element) and the
// character-reference decoder it uses.
//
//   Tokenizer t(html);
//   while (t.next() != TokenType::Error) { ... t.tagName() ... t.text() ... }
//
// The tokenizer works on bytes and never fails: any input, however broken,
// gives a sequence of tokens ending in Error, in time linear in its size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::text {

enum class TokenType {
  Error,           // end of the input, or a tag left open at the end
  Text,            // character data
  StartTag,        // <name ...>
  EndTag,          // </name>
  SelfClosingTag,  // <name .../>
  Comment,         // <!--...-->, bogus comments (<?...>, <!x>, </ x>) and "</>"
  Doctype,         // <!DOCTYPE ...>
};

struct Attribute {
  std::string key;    // ASCII lower-case
  std::string value;  // character references decoded
  bool operator==(const Attribute&) const = default;
};

// One token with everything decoded.
struct Token {
  TokenType type = TokenType::Error;
  // Text: the decoded text; tags: the lower-case name; Comment and Doctype:
  // their contents.
  std::string data;
  std::vector<Attribute> attributes;  // start and self-closing tags only
};

class Tokenizer {
 public:
  // `input` must stay alive and unchanged while the tokenizer is used.
  explicit Tokenizer(std::string_view input);

  // Reads the next token and returns its type. After Error every call
  // returns Error again.
  TokenType next();

  TokenType type() const { return type_; }
  // The input bytes of the current token.
  std::string_view raw() const { return input_.substr(rawStart_, pos_ - rawStart_); }
  // The lower-case name of the current tag (empty for other tokens).
  std::string_view tagName() const { return name_; }
  // The data of the current Text, Comment or Doctype token: line breaks as
  // "\n"; references decoded in ordinary text and in textarea and title, not
  // in other raw text, comments or doctypes; NUL as U+FFFD except in ordinary
  // text. Empty for tags.
  std::string text() const;
  // text() appended to `out`.
  void appendText(std::string& out) const;
  // The attributes of the current start or self-closing tag, in input order
  // (a repeated key is kept each time; attr() finds the first).
  std::vector<Attribute> attributes() const;
  // How many attributes the current start or self-closing tag has, as
  // attributes() would list them; nothing is decoded.
  std::size_t attributeCount() const { return attrs_.size(); }
  // The decoded value of the first attribute named `key` (lower-case).
  std::optional<std::string> attr(std::string_view key) const;
  // The current token, all decoded.
  Token token() const;

 private:
  enum class TextMode { Plain, RcData, RawText, Markup };
  struct Span {
    std::size_t begin = 0, end = 0;
  };
  struct AttrSpan {
    Span key, value;
  };

  TokenType text(std::size_t begin, std::size_t end, TextMode mode);
  TokenType markup(TokenType type, std::size_t begin, std::size_t end, std::size_t next);
  TokenType readStartTag(std::size_t lt);
  TokenType readEndTag(std::size_t lt);
  TokenType readMarkupDeclaration(std::size_t lt);
  TokenType readComment(std::size_t begin);
  TokenType readBogusComment(std::size_t begin);
  bool readTag(std::size_t nameBegin, bool saveAttributes);
  std::string attrKey(const AttrSpan& a) const;
  std::string attrValue(const AttrSpan& a) const;

  std::string_view input_;
  std::size_t pos_ = 0;       // where the next token begins
  std::size_t rawStart_ = 0;  // where the current token began
  TokenType type_ = TokenType::Error;
  Span data_;
  TextMode mode_ = TextMode::Plain;
  std::string name_;
  std::vector<AttrSpan> attrs_;
  bool selfClosing_ = false;
  std::string rawTag_;  // element whose raw text comes next, or empty
};

// Decodes the character references of a text as HTML text content does:
// named references (legacy ones without ';' too, longest match), decimal and
// hexadecimal ones. Everything else is kept byte for byte.
std::string UnescapeString(std::string_view s);

}  // namespace tarvo::text
