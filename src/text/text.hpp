// The text module: UTF-8 and Unicode character classes, ASCII helpers for
// protocol text, the comparison form of Serbian texts in either script, the
// plain text of feed markup, and the HTML5 tokenizer with its table of named
// character references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/large_alloc.hpp"

namespace tarvo::text {

// --------------------------------------------------------------------------
// UTF-8 decoding and encoding, Unicode character classes and white-space
// trimming/collapsing. Invalid UTF-8 never fails: each invalid byte counts as
// U+FFFD for classification and is kept unchanged in outputs.

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point: `cp` is U+FFFD and `size` 1 for an invalid byte
// (stray continuation byte, overlong form, surrogate, value above U+10FFFF or
// a sequence cut short).
struct Rune {
  char32_t cp;
  std::size_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point that starts at s[pos]; pos must be < s.size().
Rune DecodeRune(std::string_view s, std::size_t pos);

// The decoded code point that ends at s[end-1]; end must be > 0. Used for
// scanning backwards; an invalid byte gives U+FFFD of size 1.
Rune DecodeLastRune(std::string_view s, std::size_t end);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
std::string EncodeUtf8(char32_t cp);

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// The number of code points in s, each invalid byte counted as one.
std::size_t CountCodePoints(std::string_view s);

// The Unicode simple lower-case mapping of each code point; invalid bytes
// are kept unchanged.
std::string SimpleLower(std::string_view s);
// SimpleLower, but each invalid byte becomes U+FFFD.
std::string SimpleLowerReplacingInvalid(std::string_view s);

// Unicode White_Space.
bool IsSpace(char32_t cp);
// General category L (Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t cp);
// General category Nd.
bool IsDigit(char32_t cp);
// General category Mn.
bool IsMark(char32_t cp);

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Whether s is empty or only Unicode white space.
bool IsBlank(std::string_view s);

// s split at runs of Unicode white space, empty pieces dropped, joined with
// one ASCII space.
std::string CollapseSpace(std::string_view s);

// CollapseSpace done in place.
void CollapseSpaceInPlace(std::string& s);

// --------------------------------------------------------------------------
// ASCII character classes, case mapping and comparison, for keywords,
// tag names, media types and other protocol text whose letters are ASCII.
// Bytes of 0x80 and above are never letters, digits or space and pass
// through unchanged; for Unicode white space see above.

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// ASCII white space as HTML and the WHATWG standards define it: tab, line
// feed, form feed, carriage return and space (not vertical tab).
constexpr bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr char AsciiLower(char c) {
  return static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 'a' - 'A' : 0));
}
std::string AsciiLower(std::string_view s);
void AsciiLowerInPlace(std::string& s);

// Whether a and b are equal, ASCII letters compared ignoring case.
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Whether s begins with prefix, ASCII letters compared ignoring case.
bool AsciiStartsWithFold(std::string_view s, std::string_view prefix);

// s without leading and trailing ASCII white space (IsAsciiSpace).
std::string_view TrimAsciiSpace(std::string_view s);

// Whether every byte of s is below 0x80.
bool IsAscii(std::string_view s);

// --------------------------------------------------------------------------
// The comparison form of texts written in Serbian in either script.

// NFC, then (unless distinguishScripts) the Serbian script-folding table
// (Cyrillic and Latin letters with diacritics to plain ASCII Latin), then
// (unless caseSensitive) the Unicode simple lower-case mapping. Invalid UTF-8
// bytes are kept unchanged.
std::string Normalize(std::string_view s, bool caseSensitive, bool distinguishScripts);

// Normalize with both switches off: scripts folded and lower case.
std::string Fold(std::string_view s);

// --------------------------------------------------------------------------
// Plain text from feed markup.

// The plain text of an HTML (or XHTML) fragment on one line: the text of the
// fragment with character references decoded, every piece of text followed by
// a space, the contents of svg, style, title, iframe, script, noscript and
// template left out, white space collapsed.
std::string Plain(std::string_view html);

// The text with its character references decoded and white space collapsed;
// markup stays in place.
std::string PlainText(std::string_view s);

// --------------------------------------------------------------------------
// A streaming HTML5 tokenizer (fragment mode, no context element) and the
// character-reference decoder it uses.
//
//   Tokenizer t(html);
//   while (t.next() != TokenType::Error) { ... t.tagName() ... t.text() ... }
//
// The tokenizer works on bytes and never fails: any input, however broken,
// gives a sequence of tokens ending in Error, in time linear in its size.

enum class TokenType {
  Error,           // end of the input, or a tag left open at the end
  Text,            // character data
  StartTag,        // <name ...>
  EndTag,          // </name>
  SelfClosingTag,  // <name .../>
  Comment,         // <!--...--> and bogus comments (<?...>, <!x>, </ x>); "</>" gives no token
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
  // text and CDATA sections. Empty for tags.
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

  // For a tree builder that follows the tokenizer: the current start tag
  // opens no raw text after all (a foreign element, or a tag the builder
  // drops).
  void skipRawText() { rawTag_.clear(); }
  // For a tree builder: the text that follows is the raw text of element
  // `tag` ("title" and "textarea": RCDATA; "script": script data;
  // "plaintext": to the end; any other name: RAWTEXT), read to its end tag.
  void setRawText(std::string_view tag) { setRawText(tag, rawKindOf(tag)); }
  // The kinds of raw text, and the one element `tag` opens.
  enum class RawKind { RcData, RawText, ScriptData, PlainText };
  static RawKind rawKindOf(std::string_view tag);
  // setRawText with the kind given: the text that follows is raw text of
  // that kind, ended by the end tag `tag` (not empty).
  void setRawText(std::string_view tag, RawKind kind) {
    rawTag_.assign(tag);
    rawKind_ = kind;
  }
  // The undecoded data of the current Text, Comment or Doctype token.
  std::string_view rawData() const { return input_.substr(data_.begin, data_.end - data_.begin); }
  // Whether text() equals rawData(), so that nothing needs decoding.
  bool dataIsRaw() const;
  // The current tag's attribute `i` (below attributeCount()), undecoded,
  // and whether the key and the value are already in their decoded form.
  std::string_view attrKeyRaw(std::size_t i) const;
  std::string_view attrValueRaw(std::size_t i) const;
  bool attrKeyIsRaw(std::size_t i) const;
  bool attrValueIsRaw(std::size_t i) const;
  // The decoded key and value of attribute `i`, appended to `out`.
  void appendAttrKey(std::size_t i, std::string& out) const;
  void appendAttrValue(std::size_t i, std::string& out) const;
  // Whether the current start tag ended in "/>".
  bool selfClosing() const { return selfClosing_; }
  // Whether the current node is foreign, where "<![CDATA[" opens a CDATA
  // section, read to "]]>" as text, instead of a bogus comment.
  void setForeignContent(bool foreign) { foreign_ = foreign; }

  // Reads under `ctx`, which must outlive the tokenizer: the context is
  // looked at after each kContextCheckBytes of input read, inside a token
  // as between tokens, and as often while a long text or value is decoded.
  // Once it has ended, next() returns Error, decoding stops short and
  // ended() says why.
  void setContext(const Context& ctx);
  static constexpr std::size_t kContextCheckBytes = 64 * 1024;
  // The context's error once reading or decoding stopped for it.
  const std::optional<Error>& ended() const { return ended_; }
  // Looks at the context now, for a caller's own long steps on the current
  // token; true when it has ended (ended() then says why).
  bool contextEnded() const;

 private:
  // CData: a CDATA section, where NUL stays as it is.
  enum class TextMode { Plain, RcData, RawText, CData, Markup };
  struct Span {
    std::size_t begin = 0, end = 0;
  };
  // An attribute's key and value as offsets from the start of its tag's
  // name: 16 bytes however long the input.
  struct AttrSpan {
    std::uint32_t keyBegin, keyEnd, valueBegin, valueEnd;
  };
  std::string_view keyOf(const AttrSpan& a) const { return input_.substr(tagStart_ + a.keyBegin, a.keyEnd - a.keyBegin); }
  std::string_view valueOf(const AttrSpan& a) const {
    return input_.substr(tagStart_ + a.valueBegin, a.valueEnd - a.valueBegin);
  }

  TokenType text(std::size_t begin, std::size_t end, TextMode mode);
  TokenType markup(TokenType type, std::size_t begin, std::size_t end, std::size_t next);
  // The position of the first byte c from `from` on, the end of the input
  // when there is none, or kEnded when the context ended on the way.
  static constexpr std::size_t kEnded = static_cast<std::size_t>(-1);
  std::size_t find(char c, std::size_t from);
  // At position `at`: looks at the context when a check is due; true when
  // it has ended.
  bool endedAt(std::size_t at) { return at >= nextCheck_ && checkAt(at); }
  bool checkAt(std::size_t at);
  // The end of the input as the context ends: Error from here on.
  TokenType stop();
  std::size_t rawTextEnd(std::size_t from, std::string_view name);
  std::size_t scriptEnd(std::size_t from, std::string_view endTag);
  void decode(std::string& out, std::string_view s, const unsigned char* special, bool attribute) const;
  TokenType readStartTag(std::size_t lt);
  TokenType readEndTag(std::size_t lt);
  TokenType readMarkupDeclaration(std::size_t lt);
  TokenType readComment(std::size_t begin);
  TokenType readBogusComment(std::size_t begin);
  bool readTag(std::size_t nameBegin, bool saveAttributes);
  static constexpr std::size_t kManyAttributes = 4096;  // past this many, reserveAttributes guesses the rest
  void reserveAttributes(std::size_t nameBegin, std::size_t at);
  std::string attrKey(const AttrSpan& a) const;
  std::string attrValue(const AttrSpan& a) const;

  std::string_view input_;
  std::size_t pos_ = 0;       // where the next token begins
  std::size_t rawStart_ = 0;  // where the current token began
  TokenType type_ = TokenType::Error;
  Span data_;
  TextMode mode_ = TextMode::Plain;
  std::string name_;
  std::vector<AttrSpan, LargeAllocator<AttrSpan>> attrs_;
  std::size_t tagStart_ = 0;  // where the current tag's name begins
  bool selfClosing_ = false;
  std::string rawTag_;  // element whose raw text comes next, or empty
  RawKind rawKind_ = RawKind::RawText;
  bool foreign_ = false;
  const Context* ctx_ = nullptr;
  std::size_t nextCheck_ = static_cast<std::size_t>(-1);  // the position of the next look at ctx_
  mutable std::optional<Error> ended_;
};

// A doctype token as the HTML5 tokenizer reads it from the text between
// "<!DOCTYPE" and ">" (`closed`: whether the '>' was there, not the end of
// the input).
struct Doctype {
  std::string name;  // lower case
  std::optional<std::string> publicId, systemId;
  bool forceQuirks = false;
};
Doctype ParseDoctype(std::string_view data, bool closed);

// Decodes the character references of a text as HTML text content does:
// named references (legacy ones without ';' too, longest match), decimal and
// hexadecimal ones. Everything else is kept byte for byte.
std::string UnescapeString(std::string_view s);

// --------------------------------------------------------------------------
// The WHATWG named character references (generated into html_entities.cpp).

// Longest name in the table, ';' included.
inline constexpr std::size_t kLongestEntityName = 32;
// Longest legacy name, one that also counts without a closing ';'.
inline constexpr std::size_t kLongestLegacyEntityName = 6;

// The UTF-8 replacement of a named reference (one or two code points), or an
// empty view when the name is not in the table. `name` is written without the
// leading '&' and with its ';' when it has one ("amp;", "amp").
std::string_view LookupEntity(std::string_view name);

}  // namespace tarvo::text
