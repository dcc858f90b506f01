// Character encodings by their WHATWG labels, decoded to UTF-8.
//
// The label table is ours, not ICU's alias list: "iso-8859-1", "latin1" and
// "us-ascii" name windows-1252, "utf-16" names UTF-16LE, and the ISO-2022-KR
// family names the replacement encoding. Decoding never guesses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::xml {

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

}  // namespace tarvo::xml
