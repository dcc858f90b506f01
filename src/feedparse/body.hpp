// Turning a downloaded body into UTF-8 before it is parsed as a feed or as
// an HTML page. Pure functions: they never fail; when no decision applies
// the body comes back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::feedparse {

// A prepared body: a view of the input (nothing converted; perhaps a leading
// UTF-8 byte-order mark cut off) or a new UTF-8 buffer. A view refers to the
// caller's bytes, which must outlive it.
class PreparedBody {
 public:
  PreparedBody() = default;
  static PreparedBody view(std::string_view bytes);
  static PreparedBody owned(std::string bytes);

  std::string_view bytes() const { return owns_ ? std::string_view(owned_) : view_; }
  // Whether this is a new buffer rather than a view of the input.
  bool converted() const { return owns_; }
  // Whether the bytes were found to be well-formed UTF-8 on the way (the XML
  // reader then need not check them again).
  bool checkedUtf8() const { return checkedUtf8_; }
  void setCheckedUtf8() { checkedUtf8_ = true; }
  // The bytes as a string of their own (moved out when owned).
  std::string str() &&;

 private:
  std::string owned_;
  std::string_view view_;
  bool owns_ = false;
  bool checkedUtf8_ = false;
};

// A body to be read as an XML feed. Whenever it is decided how to read the
// body as UTF-8, the encoding named in its XML declaration is rewritten to
// "UTF-8" so that the XML reader does not convert it again.
PreparedBody prepareXMLBody(std::string_view body, std::string_view contentType);

// A body to be read as an HTML page: the same decisions without the
// declared-encoding step; an XML declaration is never touched.
PreparedBody prepareHTMLBody(std::string_view body, std::string_view contentType);

// The steps of the two, each a pure function.

// The body without a leading EF BB BF.
std::string_view trimUtf8BOM(std::string_view body);
// Whether the body begins with a UTF-32 or UTF-16 byte-order mark.
bool hasUnicodeBOM(std::string_view body);
// Whether none of the first 512 bytes is zero.
bool isASCIICompatible(std::string_view body);
// The body converted by the character-set detection (ingest/charset.hpp);
// unchanged when detection says UTF-8 or the conversion fails.
PreparedBody transcodeBody(std::string_view body, std::string_view contentType);
// The body decoded from UTF-32 or UTF-16 without a byte-order mark, or
// nullopt.
std::optional<std::string> decodeBOMlessUnicode(std::string_view body);
// Guesses over the first 128 bytes: at least half of the units look like
// ASCII characters in that form.
bool looksLikeUTF32(std::string_view body, bool littleEndian);
bool looksLikeUTF16(std::string_view body, bool littleEndian);
// The rest of the body after a UTF-32 byte-order mark, decoded, or nullopt
// when the body does not begin with one.
std::optional<std::string> decodeUTF32BOM(std::string_view body);
// UTF-32 to UTF-8 (values above U+10FFFF and surrogates become U+FFFD), or
// nullopt when the length is not a multiple of 4.
std::optional<std::string> decodeUTF32Bytes(std::string_view bytes, bool littleEndian);
// The body decoded from the encoding a WHATWG label names, or nullopt for an
// unknown label.
std::optional<std::string> transcodeWithLabel(std::string_view label, std::string_view body);
// The encoding named in an XML declaration within the first 512 bytes, or
// empty.
std::string_view declaredXMLEncoding(std::string_view body);
// The body with every encoding attribute of its XML declaration set to
// encoding="UTF-8"; unchanged (no copy) when there is nothing to change.
PreparedBody rewriteXMLDeclarationEncoding(PreparedBody body);

}  // namespace tarvo::feedparse
