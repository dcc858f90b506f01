// Character-set detection of a downloaded body, in a fixed order of
// evidence and without statistical guessing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "xml/charset.hpp"

namespace tarvo::feedparse {

// How many leading bytes the detection looks at.
inline constexpr std::size_t kDetectionWindow = 1024;

struct DetectedEncoding {
  xml::Encoding encoding;
  std::size_t bomSize = 0;  // length of the byte-order mark that decided, else 0
};

// The encoding of a body judged from its first 1024 bytes and the
// Content-Type header, first match wins: a byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE); the content type's charset parameter when it is a
// known label; an HTML meta element found by the WHATWG prescan; UTF-8 when
// the window has a byte of 0x80 or more and is valid UTF-8 (a character cut
// off at its end ignored); otherwise windows-1252.
DetectedEncoding detectEncoding(std::string_view body, std::string_view contentType);

// The encoding named by the charset parameter of a Content-Type value.
std::optional<xml::Encoding> contentTypeCharset(std::string_view contentType);

// The encoding declared by a meta element, found by the WHATWG "prescan a
// byte stream to determine its encoding" over `bytes`; UTF-16 labels give
// UTF-8 and x-user-defined gives windows-1252.
std::optional<xml::Encoding> prescanMetaCharset(std::string_view bytes);

// The body read through the converting reader of detectEncoding.
struct Converted {
  enum class Kind {
    Unchanged,  // detected as UTF-8: the bytes pass as they are
    Decoded,    // `bytes` holds the UTF-8 text (a decided byte-order mark dropped)
    Failed,     // the reader could not be created (an empty body) or failed
  };
  Kind kind = Kind::Failed;
  std::string bytes;
};
Converted readConverted(std::string_view body, std::string_view contentType);

}  // namespace tarvo::feedparse
