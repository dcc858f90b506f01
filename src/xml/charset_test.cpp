/*
 * Checks label lookup and decoding against fixed expectations. One test sends labels through
 * LookupEncoding and compares the resulting names; the others run Decode on short samples, on a
 * long Shift_JIS string and on all 256 byte values for the single-byte encodings. The tests share
 * no state and the table rows are independent, so a new label or byte sequence needs just one more
 * row.
 */
#include "xml/xml.hpp"

#include <gtest/gtest.h>

namespace tarvo::xml {
namespace {

// Comparing names instead of enum values puts LookupEncoding and EncodingName under test together.
TEST(XmlLookupEncoding, WHATWGLabels) {
  struct Case {
    std::string_view label;
    std::string_view want;  // WHATWG name, empty for unknown
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"iso-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"ascii", "windows-1252"},
      {"iso-8859-2", "ISO-8859-2"},
      {"ISO_8859-2:1987", "ISO-8859-2"},
      {"iso-8859-9", "windows-1254"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"cp1250", "windows-1250"},
      {" \tWindows-1251\n ", "windows-1251"},
      {"koi8", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"gb2312", "GBK"},
      {"gb18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"sjis", "Shift_JIS"},
      {"windows-949", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"x-user-defined", "x-user-defined"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      // Names ICU knows but the WHATWG table does not.
      {"utf-32", ""},
      {"iso-8859-1-windows-3.1-latin-1", ""},
      {"cp437", ""},
      {"utf 8", ""},
      {"", ""},
      {"   ", ""},
      {"windows-1250-and-a-very-long-tail-beyond-any-label", ""},
  };
  for (const Case& c : cases) {
    // nullopt becomes an empty view, which equals the empty `want` of the unknown labels;
    // EncodingName is not called without a value.
    auto e = LookupEncoding(c.label);
    EXPECT_EQ(e ? EncodingName(*e) : std::string_view(), c.want) << c.label;
  }
}

TEST(XmlDecode, Encodings) {
  struct Case {
    Encoding encoding;
    // Strings, not views, so that a row can hold NUL bytes: the UTF-16 rows pass an explicit
    // length, since a bare literal would end at its first NUL.
    std::string in, want;
  };
  const Case cases[] = {
      {Encoding::Windows1250, "\x8A\x9A\x8E\x9E\xC8\xE8\xC6\xE6\xD0\xF0 ok", "ŠšŽžČčĆćĐđ ok"},
      {Encoding::Windows1251, "\xC6\xE5\x80", "ЖеЂ"},
      {Encoding::Windows1252, "\x80\x81\x9F\xE9", "€\u0081Ÿé"},
      {Encoding::KOI8R, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {Encoding::ISO8859_2, "\xA9\xB9\xE8", "Ššč"},
      {Encoding::ISO8859_3, "\xA5x", "\uFFFDx"},  // unassigned
      {Encoding::ISO8859_16, "\xAA\xBA\xDE\xFE\xA4\x85", "ȘșȚț€\u0085"},
      {Encoding::IBM866, "\x80\xE0", "Ар"},
      {Encoding::Macintosh, "\x8E", "é"},
      {Encoding::XUserDefined, "a\x80\xFF", "a\uF780\uF7FF"},
      {Encoding::Replacement, "anything", "\uFFFD"},
      {Encoding::Replacement, "", ""},
      {Encoding::ShiftJIS, "\x93\xFA\x96\x7B", "日本"},
      {Encoding::EUCJP, "\xC6\xFC", "日"},
      {Encoding::ISO2022JP, "\x1B$BF|\x1B(B!", "日!"},
      {Encoding::EUCKR, "\xC7\xD1", "한"},
      {Encoding::GBK, "\xD6\xD0", "中"},
      {Encoding::GB18030, "\x81\x30\x81\x30", "\u0080"},
      {Encoding::Big5, "\xA4\xA4", "中"},
      {Encoding::ShiftJIS, "\x93", "\uFFFD"},  // cut short
      {Encoding::UTF16LE, std::string("a\0\x3D\xD8\x00\xDE", 6), "a😀"},
      {Encoding::UTF16BE, std::string("\0a\xD8\x3D\xDE\x00", 6), "a😀"},
      {Encoding::UTF16LE, std::string("\x00\xDC" "a\0" "\x00\xD8", 6), "\uFFFDa\uFFFD"},  // lone surrogates
      {Encoding::UTF16LE, std::string("a\0b", 3), "a\uFFFD"},  // odd length
      {Encoding::UTF8, "ok ž", "ok ž"},
      {Encoding::UTF8, "a\xC3(b", "a\uFFFD(b"},
      {Encoding::UTF8, "\xE2\x82", "\uFFFD"},            // maximal subpart: one U+FFFD
      {Encoding::UTF8, "\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong lead: each byte
      {Encoding::UTF8, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {Encoding::UTF8, "\xFF", "\uFFFD"},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.encoding, c.in);
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(got) << EncodingName(c.encoding) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << EncodingName(c.encoding);
  }
}

TEST(XmlDecode, LongMultiByteInput) {
  // More than one conversion buffer, with characters across its edges.
  std::string in, want;
  // Three bytes a round, 60000 in all. No power of two is a multiple of three, so the edges of a
  // buffer of such a size move through the pattern and some fall between 93 and FA. The literal is
  // split before "a" because a hex escape would take that letter as another digit.
  for (int i = 0; i < 20000; ++i) {
    in += "\x93\xFA" "a";
    want += "日a";
  }
  auto got = Decode(Encoding::ShiftJIS, in);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
}

TEST(XmlDecode, EverySingleByteEncodingDecodesEveryByte) {
  std::string all;
  // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (auto e : {Encoding::IBM866, Encoding::ISO8859_2, Encoding::ISO8859_3, Encoding::ISO8859_4,
                 Encoding::ISO8859_5, Encoding::ISO8859_6, Encoding::ISO8859_7, Encoding::ISO8859_8,
                 Encoding::ISO8859_8I, Encoding::ISO8859_10, Encoding::ISO8859_13, Encoding::ISO8859_14,
                 Encoding::ISO8859_15, Encoding::ISO8859_16, Encoding::KOI8R, Encoding::KOI8U,
                 Encoding::Macintosh, Encoding::Windows874, Encoding::Windows1250, Encoding::Windows1251,
                 Encoding::Windows1252, Encoding::Windows1253, Encoding::Windows1254, Encoding::Windows1255,
                 Encoding::Windows1256, Encoding::Windows1257, Encoding::Windows1258, Encoding::XMacCyrillic}) {
    auto got = Decode(e, all);
    ASSERT_TRUE(got) << EncodingName(e) << ": " << got.error().message();
    // ASCII bytes decode to themselves, one byte each, so the first 128 bytes of output and input
    // must match.
    EXPECT_EQ(got->substr(0, 128), all.substr(0, 128)) << EncodingName(e);
    // A loose floor, since characters beyond ASCII take two or more bytes in UTF-8: it catches
    // output that is cut off, not a wrong mapping.
    EXPECT_GE(got->size(), 256u) << EncodingName(e);
  }
}

}  // namespace
}  // namespace tarvo::xml
