// The xml module: a strict streaming XML reader, a small indenting writer
// and character encodings by their WHATWG labels.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace tarvo::xml {

// ---- Character encodings
//
// Character encodings by their WHATWG labels, decoded to UTF-8.
//
// The label table is ours, not ICU's alias list: "iso-8859-1", "latin1" and
// "us-ascii" name windows-1252, "utf-16" names UTF-16LE, and the ISO-2022-KR
// family names the replacement encoding. Decoding never guesses.

enum class Encoding {
  UTF8,
  IBM866,
  ISO8859_2,
  ISO8859_3,
  ISO8859_4,
  ISO8859_5,
  ISO8859_6,
  ISO8859_7,
  ISO8859_8,
  ISO8859_8I,
  ISO8859_10,
  ISO8859_13,
  ISO8859_14,
  ISO8859_15,
  ISO8859_16,
  KOI8R,
  KOI8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  GBK,
  GB18030,
  Big5,
  EUCJP,
  ISO2022JP,
  ShiftJIS,
  EUCKR,
  Replacement,
  UTF16BE,
  UTF16LE,
  XUserDefined,
};

// The encoding a WHATWG label names (ASCII case-insensitive, surrounding
// ASCII white space ignored), or nullopt for an unknown label.
std::optional<Encoding> LookupEncoding(std::string_view label);

// The encoding's WHATWG name ("windows-1250", "UTF-16LE", ...).
std::string_view EncodingName(Encoding e);

// `bytes` decoded to UTF-8 as the WHATWG decoder of `e` does, without BOM
// sniffing: malformed and unmapped input becomes U+FFFD. UTF-8 input is
// returned with invalid sequences replaced. Fails only when the converter
// cannot be created.
Result<std::string> Decode(Encoding e, std::string_view bytes);

// ---- The reader
//
// A strict, streaming XML reader over one document held in memory.
//
//   xml::Reader r(bytes);
//   for (;;) {
//     auto t = r.next();
//     if (!t) return Fail(t.error());
//     if (*t == xml::Token::End) break;
//     if (*t == xml::Token::StartElement && r.local() == "item") { ... r.skip(); }
//   }
//
// What it reads:
// - UTF-8. A leading UTF-8 byte-order mark is skipped; a UTF-16 mark makes
//   the whole document UTF-16. An XML declaration naming another encoding
//   hands the rest of the document to the converter of that WHATWG label
//   (xml/charset.hpp); an unknown label is an error. A UTF-16 label in a
//   declaration that was itself readable as ASCII is taken as UTF-8.
// - Before the root element: the declaration, comments, processing
//   instructions and one DOCTYPE are passed over, its internal subset
//   skipped without defining anything; stray text there is passed over too.
// - The end of the root element ends the document: nothing after it is read.
// - Entity references: the five of XML, numeric character references and,
//   with `htmlEntities`, the 252 of HTML 4.01. Nothing else is defined, so a
//   reference to a DTD's entity is an error.
// - Namespaces are resolved: each element and attribute has its namespace
//   URI and local name. An undeclared prefix stands for itself (its text is
//   reported as the namespace). Namespace declarations are not reported as
//   attributes.
// - Character data and CDATA sections come as CharData tokens (line ends
//   normalised to "\n"); comments and processing instructions are skipped.
// - At most kMaxDepth elements may be open at once.
//
// Any well-formedness fault is an error "line L, column C: what"; after an
// error every call returns it again. Time is linear in the input.

inline constexpr std::size_t kMaxDepth = 10000;

enum class Token {
  StartElement,
  EndElement,  // also after a self-closing tag's StartElement
  CharData,
  End,  // after the root element's end; returned again on every later call
};

struct Attr {
  std::string_view space;  // namespace URI, empty for none
  std::string_view local;
  std::string_view value;  // references decoded, white space normalised
};

struct ReaderOptions {
  bool htmlEntities = true;  // know the 252 HTML 4.01 entities
  // The caller has found the document to be well-formed UTF-8 throughout
  // (xml/chars.hpp's check), so the reader need not check that again. Text
  // the reader converts is checked all the same.
  bool checkedUtf8 = false;
};

class Reader {
 public:
  // `document` must stay alive and unchanged while the reader is used.
  explicit Reader(std::string_view document, ReaderOptions options = {});
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next token.
  Result<Token> next();

  // The current element (after StartElement or EndElement).
  std::string_view space() const { return space_; }
  std::string_view local() const { return local_; }
  // Its attributes, in document order (after StartElement).
  const std::vector<Attr>& attrs() const { return attrs_; }
  // The value of the first attribute with this local name, any namespace.
  std::optional<std::string_view> attr(std::string_view local) const;
  // The text of the current CharData token.
  std::string_view text() const { return text_; }
  // The number of open elements, the current one included after StartElement.
  std::size_t depth() const { return stack_.size(); }

  // The following are called right after next() returned StartElement; each
  // reads the element to its end tag (which is consumed, not reported) and
  // checks its content as next() would.
  //
  // Passes over the element's content.
  Status skip();
  // The bytes between the start tag and the end tag exactly as written (in
  // UTF-8 after any conversion); empty for a self-closing element. The view
  // stays valid while the reader lives.
  Result<std::string_view> innerXML();
  // The character data directly inside the element (CDATA sections
  // included, references decoded); nested elements are passed over.
  Result<std::string> charData();

  // Views returned by space(), local(), attrs(), attr() and text() stay
  // valid until the next call that reads on; those of attrs() and attr()
  // survive the skip(), innerXML() or charData() of their element and last
  // until the following next().

 private:
  enum class Step { Start, End, Text, Done, Error };
  struct RawAttr {
    std::string_view qname;
    std::size_t off = 0, len = 0;  // value in attrScratch_ when inScratch
    std::string_view view;         // value in the document otherwise
    bool inScratch = false;
  };
  struct Open {
    std::string_view qname, space, local;
    std::size_t bindings = 0;  // bindings_ size before this element
  };
  struct Binding {
    std::string_view prefix, uri;
    std::string store;  // uri's storage when it was decoded
    int previous = -1;  // binding this one shadows
  };

  Step step(bool buildElement, bool buildText);
  Step prologStep();
  bool readStartTag(bool build);
  bool readEndTag();
  bool readText(bool build);
  bool readCData(bool build);
  bool readAttrValue(std::size_t& p, bool build, RawAttr& a);
  bool readReference(std::size_t& p, std::string* out);
  [[gnu::noinline]] bool readOtherReference(std::size_t& p, std::string* out);
  bool checkChars(std::size_t begin, std::size_t end);
  bool skipComment();
  bool skipPI(bool prolog);
  bool readDeclaration(std::size_t begin, std::size_t end);
  bool skipDoctype();
  std::size_t scanName(std::size_t p) const;
  void resolve(std::string_view qname, bool attribute, std::string_view& space,
               std::string_view& local) const;
  void popElement();
  Status consumeElement(std::size_t depth);
  bool fail(std::size_t at, std::string message);
  Status afterStart(std::string_view what);

  std::string owned_;  // the converted document, when it was converted
  std::string_view buf_;
  std::size_t pos_ = 0;
  ReaderOptions options_;
  enum class State { Prolog, Root, Done } state_ = State::Prolog;
  bool sawDeclaration_ = false;
  bool sawDoctype_ = false;
  bool fromBOM_ = false;  // decoded by a byte-order mark: declaration ignored
  bool validUtf8_ = false;  // buf_ is well-formed UTF-8 throughout
  std::optional<Error> err_;
  bool afterStartElement_ = false;
  bool pendingEnd_ = false;
  std::size_t innerStart_ = 0;
  std::size_t lastEndTag_ = 0;

  std::string_view space_, local_, text_;
  std::vector<Attr> attrs_;
  std::vector<RawAttr> raw_;
  std::string scratch_;
  std::string attrScratch_;
  std::vector<Open> stack_;
  std::deque<Binding> bindings_;
  std::unordered_map<std::string_view, int> prefixes_;  // prefix -> innermost binding
  int defaultNs_ = -1;                                  // innermost default binding
};

// ---- The writer
//
// A small indenting XML writer.
//
//   xml::Writer w("", "  ");
//   w.start("rss", {{"version", "2.0"}});
//   w.element("title", "News & views");
//   w.end();
//   auto bytes = w.finish();   // <rss version="2.0">\n  <title>News &amp; views</title>\n</rss>
//
// Layout: every start tag begins a new line (except the very first) holding
// the prefix and one indent per open element; text follows its start tag
// directly; an end tag stands on a line of its own at its element's
// indentation when the element has child elements, else it directly follows
// the start tag or text. An empty element is a start tag directly followed
// by its end tag, never self-closing. With an empty prefix and indent
// nothing is broken into lines. No declaration and no final line end are
// written.

// Appends `s` escaped for XML text and attribute values: & < > " ' tab LF CR
// as &amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;; a character outside the
// XML range and each byte of invalid UTF-8 as U+FFFD.
void AppendEscaped(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

class Writer {
 public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  Writer(std::string_view prefix, std::string_view indent);

  // Opens an element. Names must be XML names (a prefix with ':' allowed).
  void start(std::string_view name, std::span<const Attribute> attributes);
  void start(std::string_view name, std::initializer_list<Attribute> attributes = {}) {
    start(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
  }
  // Writes text into the open element.
  void text(std::string_view s);
  // Closes the innermost open element.
  void end();
  // start(name), text(s), end().
  void element(std::string_view name, std::string_view s);

  // The output written since the last take(), handed over and cleared, so
  // that a long document can be written out as it grows; finish() then
  // returns the rest. Errors are still reported by finish().
  std::string take();

  // The document (what take() has not handed over), or the first error: an
  // invalid name, an end() without an open element, text outside the root,
  // or an element left open.
  Result<std::string> finish();

 private:
  void newLine();
  bool setError(std::string message);

  std::string out_;
  std::string prefix_, indent_;
  std::vector<std::string> open_;
  bool putNewline_ = false;  // a line end goes before the next tag
  bool indentedIn_ = false;  // no child element since the last start tag
  bool rooted_ = false;      // the root element was started
  std::optional<Error> err_;
};

}  // namespace tarvo::xml
