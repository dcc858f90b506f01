/*
 * Turns the bytes of a document in a legacy or Unicode encoding into UTF-8, and maps encoding
 * labels to Encoding values. LookupEncoding searches a sorted label table; Decode then picks one
 * of several paths by the encoding: hand-written loops for UTF-8, UTF-16 and a few special cases,
 * a table of UTF-8 forms for single-byte encodings, and a streaming ICU converter for the rest.
 * Malformed input becomes U+FFFD rather than an error, so a failed Result comes from the
 * converter, not from bad bytes. The byte tables are the only state kept between calls, and each
 * is built once, on first use.
 */
#include "xml/xml.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "text/text.hpp"

namespace tarvo::xml {
namespace {

// One row of the label table. Many labels share an encoding, and some resolve to a wider one than
// they name: "ascii" and "iso-8859-1" both give Windows1252. Labels are stored in lower case
// because LookupEncoding lowers its key before it compares.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The WHATWG Encoding Standard's labels, sorted bytewise.
constexpr Label kLabels[] = {
    {"866", Encoding::IBM866},
    {"ansi_x3.4-1968", Encoding::Windows1252},
    {"arabic", Encoding::ISO8859_6},
    {"ascii", Encoding::Windows1252},
    {"asmo-708", Encoding::ISO8859_6},
    {"big5", Encoding::Big5},
    {"big5-hkscs", Encoding::Big5},
    {"chinese", Encoding::GBK},
    {"cn-big5", Encoding::Big5},
    {"cp1250", Encoding::Windows1250},
    {"cp1251", Encoding::Windows1251},
    {"cp1252", Encoding::Windows1252},
    {"cp1253", Encoding::Windows1253},
    {"cp1254", Encoding::Windows1254},
    {"cp1255", Encoding::Windows1255},
    {"cp1256", Encoding::Windows1256},
    {"cp1257", Encoding::Windows1257},
    {"cp1258", Encoding::Windows1258},
    {"cp819", Encoding::Windows1252},
    {"cp866", Encoding::IBM866},
    {"csbig5", Encoding::Big5},
    {"cseuckr", Encoding::EUCKR},
    {"cseucpkdfmtjapanese", Encoding::EUCJP},
    {"csgb2312", Encoding::GBK},
    {"csibm866", Encoding::IBM866},
    {"csiso2022jp", Encoding::ISO2022JP},
    {"csiso2022kr", Encoding::Replacement},
    {"csiso58gb231280", Encoding::GBK},
    {"csiso88596e", Encoding::ISO8859_6},
    {"csiso88596i", Encoding::ISO8859_6},
    {"csiso88598e", Encoding::ISO8859_8},
    {"csiso88598i", Encoding::ISO8859_8I},
    {"csisolatin1", Encoding::Windows1252},
    {"csisolatin2", Encoding::ISO8859_2},
    {"csisolatin3", Encoding::ISO8859_3},
    {"csisolatin4", Encoding::ISO8859_4},
    {"csisolatin5", Encoding::Windows1254},
    {"csisolatin6", Encoding::ISO8859_10},
    {"csisolatin9", Encoding::ISO8859_15},
    {"csisolatinarabic", Encoding::ISO8859_6},
    {"csisolatincyrillic", Encoding::ISO8859_5},
    {"csisolatingreek", Encoding::ISO8859_7},
    {"csisolatinhebrew", Encoding::ISO8859_8},
    {"cskoi8r", Encoding::KOI8R},
    {"csksc56011987", Encoding::EUCKR},
    {"csmacintosh", Encoding::Macintosh},
    {"csshiftjis", Encoding::ShiftJIS},
    {"csunicode", Encoding::UTF16LE},
    {"cyrillic", Encoding::ISO8859_5},
    {"dos-874", Encoding::Windows874},
    {"ecma-114", Encoding::ISO8859_6},
    {"ecma-118", Encoding::ISO8859_7},
    {"elot_928", Encoding::ISO8859_7},
    {"euc-jp", Encoding::EUCJP},
    {"euc-kr", Encoding::EUCKR},
    {"gb18030", Encoding::GB18030},
    {"gb2312", Encoding::GBK},
    {"gb_2312", Encoding::GBK},
    {"gb_2312-80", Encoding::GBK},
    {"gbk", Encoding::GBK},
    {"greek", Encoding::ISO8859_7},
    {"greek8", Encoding::ISO8859_7},
    {"hebrew", Encoding::ISO8859_8},
    {"hz-gb-2312", Encoding::Replacement},
    {"ibm819", Encoding::Windows1252},
    {"ibm866", Encoding::IBM866},
    {"iso-10646-ucs-2", Encoding::UTF16LE},
    {"iso-2022-cn", Encoding::Replacement},
    {"iso-2022-cn-ext", Encoding::Replacement},
    {"iso-2022-jp", Encoding::ISO2022JP},
    {"iso-2022-kr", Encoding::Replacement},
    {"iso-8859-1", Encoding::Windows1252},
    {"iso-8859-10", Encoding::ISO8859_10},
    {"iso-8859-11", Encoding::Windows874},
    {"iso-8859-13", Encoding::ISO8859_13},
    {"iso-8859-14", Encoding::ISO8859_14},
    {"iso-8859-15", Encoding::ISO8859_15},
    {"iso-8859-16", Encoding::ISO8859_16},
    {"iso-8859-2", Encoding::ISO8859_2},
    {"iso-8859-3", Encoding::ISO8859_3},
    {"iso-8859-4", Encoding::ISO8859_4},
    {"iso-8859-5", Encoding::ISO8859_5},
    {"iso-8859-6", Encoding::ISO8859_6},
    {"iso-8859-6-e", Encoding::ISO8859_6},
    {"iso-8859-6-i", Encoding::ISO8859_6},
    {"iso-8859-7", Encoding::ISO8859_7},
    {"iso-8859-8", Encoding::ISO8859_8},
    {"iso-8859-8-e", Encoding::ISO8859_8},
    {"iso-8859-8-i", Encoding::ISO8859_8I},
    {"iso-8859-9", Encoding::Windows1254},
    {"iso-ir-100", Encoding::Windows1252},
    {"iso-ir-101", Encoding::ISO8859_2},
    {"iso-ir-109", Encoding::ISO8859_3},
    {"iso-ir-110", Encoding::ISO8859_4},
    {"iso-ir-126", Encoding::ISO8859_7},
    {"iso-ir-127", Encoding::ISO8859_6},
    {"iso-ir-138", Encoding::ISO8859_8},
    {"iso-ir-144", Encoding::ISO8859_5},
    {"iso-ir-148", Encoding::Windows1254},
    {"iso-ir-149", Encoding::EUCKR},
    {"iso-ir-157", Encoding::ISO8859_10},
    {"iso-ir-58", Encoding::GBK},
    {"iso8859-1", Encoding::Windows1252},
    {"iso8859-10", Encoding::ISO8859_10},
    {"iso8859-11", Encoding::Windows874},
    {"iso8859-13", Encoding::ISO8859_13},
    {"iso8859-14", Encoding::ISO8859_14},
    {"iso8859-15", Encoding::ISO8859_15},
    {"iso8859-2", Encoding::ISO8859_2},
    {"iso8859-3", Encoding::ISO8859_3},
    {"iso8859-4", Encoding::ISO8859_4},
    {"iso8859-5", Encoding::ISO8859_5},
    {"iso8859-6", Encoding::ISO8859_6},
    {"iso8859-7", Encoding::ISO8859_7},
    {"iso8859-8", Encoding::ISO8859_8},
    {"iso8859-9", Encoding::Windows1254},
    {"iso88591", Encoding::Windows1252},
    {"iso885910", Encoding::ISO8859_10},
    {"iso885911", Encoding::Windows874},
    {"iso885913", Encoding::ISO8859_13},
    {"iso885914", Encoding::ISO8859_14},
    {"iso885915", Encoding::ISO8859_15},
    {"iso88592", Encoding::ISO8859_2},
    {"iso88593", Encoding::ISO8859_3},
    {"iso88594", Encoding::ISO8859_4},
    {"iso88595", Encoding::ISO8859_5},
    {"iso88596", Encoding::ISO8859_6},
    {"iso88597", Encoding::ISO8859_7},
    {"iso88598", Encoding::ISO8859_8},
    {"iso88599", Encoding::Windows1254},
    {"iso_8859-1", Encoding::Windows1252},
    {"iso_8859-15", Encoding::ISO8859_15},
    {"iso_8859-1:1987", Encoding::Windows1252},
    {"iso_8859-2", Encoding::ISO8859_2},
    {"iso_8859-2:1987", Encoding::ISO8859_2},
    {"iso_8859-3", Encoding::ISO8859_3},
    {"iso_8859-3:1988", Encoding::ISO8859_3},
    {"iso_8859-4", Encoding::ISO8859_4},
    {"iso_8859-4:1988", Encoding::ISO8859_4},
    {"iso_8859-5", Encoding::ISO8859_5},
    {"iso_8859-5:1988", Encoding::ISO8859_5},
    {"iso_8859-6", Encoding::ISO8859_6},
    {"iso_8859-6:1987", Encoding::ISO8859_6},
    {"iso_8859-7", Encoding::ISO8859_7},
    {"iso_8859-7:1987", Encoding::ISO8859_7},
    {"iso_8859-8", Encoding::ISO8859_8},
    {"iso_8859-8:1988", Encoding::ISO8859_8},
    {"iso_8859-9", Encoding::Windows1254},
    {"iso_8859-9:1989", Encoding::Windows1254},
    {"koi", Encoding::KOI8R},
    {"koi8", Encoding::KOI8R},
    {"koi8-r", Encoding::KOI8R},
    {"koi8-ru", Encoding::KOI8U},
    {"koi8-u", Encoding::KOI8U},
    {"koi8_r", Encoding::KOI8R},
    {"korean", Encoding::EUCKR},
    {"ks_c_5601-1987", Encoding::EUCKR},
    {"ks_c_5601-1989", Encoding::EUCKR},
    {"ksc5601", Encoding::EUCKR},
    {"ksc_5601", Encoding::EUCKR},
    {"l1", Encoding::Windows1252},
    {"l2", Encoding::ISO8859_2},
    {"l3", Encoding::ISO8859_3},
    {"l4", Encoding::ISO8859_4},
    {"l5", Encoding::Windows1254},
    {"l6", Encoding::ISO8859_10},
    {"l9", Encoding::ISO8859_15},
    {"latin1", Encoding::Windows1252},
    {"latin2", Encoding::ISO8859_2},
    {"latin3", Encoding::ISO8859_3},
    {"latin4", Encoding::ISO8859_4},
    {"latin5", Encoding::Windows1254},
    {"latin6", Encoding::ISO8859_10},
    {"logical", Encoding::ISO8859_8I},
    {"mac", Encoding::Macintosh},
    {"macintosh", Encoding::Macintosh},
    {"ms932", Encoding::ShiftJIS},
    {"ms_kanji", Encoding::ShiftJIS},
    {"replacement", Encoding::Replacement},
    {"shift-jis", Encoding::ShiftJIS},
    {"shift_jis", Encoding::ShiftJIS},
    {"sjis", Encoding::ShiftJIS},
    {"sun_eu_greek", Encoding::ISO8859_7},
    {"tis-620", Encoding::Windows874},
    {"ucs-2", Encoding::UTF16LE},
    {"unicode", Encoding::UTF16LE},
    {"unicode-1-1-utf-8", Encoding::UTF8},
    {"unicode11utf8", Encoding::UTF8},
    {"unicode20utf8", Encoding::UTF8},
    {"unicodefeff", Encoding::UTF16LE},
    {"unicodefffe", Encoding::UTF16BE},
    {"us-ascii", Encoding::Windows1252},
    {"utf-16", Encoding::UTF16LE},
    {"utf-16be", Encoding::UTF16BE},
    {"utf-16le", Encoding::UTF16LE},
    {"utf-8", Encoding::UTF8},
    {"utf8", Encoding::UTF8},
    {"visual", Encoding::ISO8859_8},
    {"windows-1250", Encoding::Windows1250},
    {"windows-1251", Encoding::Windows1251},
    {"windows-1252", Encoding::Windows1252},
    {"windows-1253", Encoding::Windows1253},
    {"windows-1254", Encoding::Windows1254},
    {"windows-1255", Encoding::Windows1255},
    {"windows-1256", Encoding::Windows1256},
    {"windows-1257", Encoding::Windows1257},
    {"windows-1258", Encoding::Windows1258},
    {"windows-31j", Encoding::ShiftJIS},
    {"windows-874", Encoding::Windows874},
    {"windows-949", Encoding::EUCKR},
    {"x-cp1250", Encoding::Windows1250},
    {"x-cp1251", Encoding::Windows1251},
    {"x-cp1252", Encoding::Windows1252},
    {"x-cp1253", Encoding::Windows1253},
    {"x-cp1254", Encoding::Windows1254},
    {"x-cp1255", Encoding::Windows1255},
    {"x-cp1256", Encoding::Windows1256},
    {"x-cp1257", Encoding::Windows1257},
    {"x-cp1258", Encoding::Windows1258},
    {"x-euc-jp", Encoding::EUCJP},
    {"x-gbk", Encoding::GBK},
    {"x-mac-cyrillic", Encoding::XMacCyrillic},
    {"x-mac-roman", Encoding::Macintosh},
    {"x-mac-ukrainian", Encoding::XMacCyrillic},
    {"x-sjis", Encoding::ShiftJIS},
    {"x-unicode20utf8", Encoding::UTF8},
    {"x-user-defined", Encoding::XUserDefined},
    {"x-x-big5", Encoding::Big5},
};
// LookupEncoding does a binary search, so a row out of order could make valid labels impossible to
// find. This stops the build instead. The order is by byte, which puts '-' before digits, digits
// before '_', and '_' before letters: "gb2312" comes before "gb_2312". Two equal labels side by
// side would still pass.
static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const Label& a, const Label& b) { return a.label < b.label; }));

// What the decoders need to know about an encoding. The strings are literals, so a copied Info and
// its name stay valid for the whole run.
struct Info {
  std::string_view name;  // WHATWG name
  const char* icu;        // ICU converter, or nullptr when decoded here
  // Sends Decode to the byte table. It is false for XUserDefined although that maps byte by byte
  // too, since Decode handles that one itself.
  bool singleByte;
};

// A new encoding needs a case here with either an ICU name or singleByte set, or else its own case
// in Decode. The public name and the converter may differ: ISO-8859-8-I shares the converter of
// ISO-8859-8 and keeps its own name.
Info info(Encoding e) {
  switch (e) {
    case Encoding::UTF8: return {"UTF-8", nullptr, false};
    case Encoding::IBM866: return {"IBM866", "ibm-866", true};
    case Encoding::ISO8859_2: return {"ISO-8859-2", "ISO-8859-2", true};
    case Encoding::ISO8859_3: return {"ISO-8859-3", "ISO-8859-3", true};
    case Encoding::ISO8859_4: return {"ISO-8859-4", "ISO-8859-4", true};
    case Encoding::ISO8859_5: return {"ISO-8859-5", "ISO-8859-5", true};
    case Encoding::ISO8859_6: return {"ISO-8859-6", "ISO-8859-6", true};
    case Encoding::ISO8859_7: return {"ISO-8859-7", "ISO-8859-7", true};
    case Encoding::ISO8859_8: return {"ISO-8859-8", "ISO-8859-8", true};
    case Encoding::ISO8859_8I: return {"ISO-8859-8-I", "ISO-8859-8", true};
    case Encoding::ISO8859_10: return {"ISO-8859-10", "ISO-8859-10", true};
    case Encoding::ISO8859_13: return {"ISO-8859-13", "ISO-8859-13", true};
    case Encoding::ISO8859_14: return {"ISO-8859-14", "ISO-8859-14", true};
    case Encoding::ISO8859_15: return {"ISO-8859-15", "ISO-8859-15", true};
    // Has no converter name yet is marked single-byte, so buildTable has to fill its table from
    // kISO8859_16 before it gets to ICU.
    case Encoding::ISO8859_16: return {"ISO-8859-16", nullptr, true};  // not in ICU's data
    case Encoding::KOI8R: return {"KOI8-R", "KOI8-R", true};
    case Encoding::KOI8U: return {"KOI8-U", "KOI8-U", true};
    case Encoding::Macintosh: return {"macintosh", "macintosh", true};
    case Encoding::Windows874: return {"windows-874", "windows-874", true};
    case Encoding::Windows1250: return {"windows-1250", "windows-1250", true};
    case Encoding::Windows1251: return {"windows-1251", "windows-1251", true};
    case Encoding::Windows1252: return {"windows-1252", "windows-1252", true};
    case Encoding::Windows1253: return {"windows-1253", "windows-1253", true};
    case Encoding::Windows1254: return {"windows-1254", "windows-1254", true};
    case Encoding::Windows1255: return {"windows-1255", "windows-1255", true};
    case Encoding::Windows1256: return {"windows-1256", "windows-1256", true};
    case Encoding::Windows1257: return {"windows-1257", "windows-1257", true};
    case Encoding::Windows1258: return {"windows-1258", "windows-1258", true};
    case Encoding::XMacCyrillic: return {"x-mac-cyrillic", "x-mac-cyrillic", true};
    case Encoding::GBK: return {"GBK", "gb18030", false};  // the GBK decoder is gb18030's
    case Encoding::GB18030: return {"gb18030", "gb18030", false};
    case Encoding::Big5: return {"Big5", "Big5-HKSCS", false};
    case Encoding::EUCJP: return {"EUC-JP", "EUC-JP", false};
    case Encoding::ISO2022JP: return {"ISO-2022-JP", "ISO_2022,locale=ja,version=0", false};
    case Encoding::ShiftJIS: return {"Shift_JIS", "windows-31j", false};
    case Encoding::EUCKR: return {"EUC-KR", "windows-949", false};
    case Encoding::Replacement: return {"replacement", nullptr, false};
    case Encoding::UTF16BE: return {"UTF-16BE", nullptr, false};
    case Encoding::UTF16LE: return {"UTF-16LE", nullptr, false};
    case Encoding::XUserDefined: return {"x-user-defined", nullptr, false};
  }
  // Reached only for a value that has no case above; EncodingName then returns an empty string.
  return {"", nullptr, false};
}

// U+FFFD in UTF-8, three bytes long, so replacing a single bad byte makes the output longer than
// the input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Sizes the arrays in table(), which are indexed by the enum value. It holds only while
// XUserDefined is the last enumerator and the values count up from zero; an enumerator added after
// it would index past the end.
constexpr int kEncodingCount = static_cast<int>(Encoding::XUserDefined) + 1;

// ISO-8859-16 from 0xA0 up; 0x80 to 0x9F are the C1 controls.
constexpr char16_t kISO8859_16[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The UTF-8 form of each byte 0x80..0xFF of a single-byte encoding.
struct ByteTable {
  // Three bytes are enough because buildTable passes only code points that fit in one UTF-16 unit,
  // and those take at most three bytes in UTF-8. A code point above U+FFFF would need four and
  // overrun the array.
  struct Entry {
    std::uint8_t size = 0;
    char bytes[3] = {};
  };
  // Stays false when the ICU converter can't be opened. decodeSingleByte checks it before reading
  // the entries, which would otherwise all have size zero and drop bytes silently.
  bool ok = false;
  // Indexed by byte minus 0x80. Bytes below 0x80 have no entry, as decodeSingleByte copies them as
  // ASCII.
  std::array<Entry, 128> high;
};

// Precondition: cp is at most U+FFFF, so that its UTF-8 form fits in the entry.
void setEntry(ByteTable::Entry& e, char32_t cp) {
  std::string s;
  text::AppendUtf8(s, cp);
  e.size = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), e.bytes);
}

// Works out the table by converting each high byte alone, so later decoding needs no ICU calls. A
// byte the converter rejects, or turns into more than one unit, is stored as U+FFFD.
ByteTable buildTable(Encoding enc) {
  ByteTable t;
  if (enc == Encoding::ISO8859_16) {
    // Byte 0xA4, for example, reads kISO8859_16[4], which is U+20AC, and stores E2 82 AC in
    // high[0x24].
    for (int b = 0x80; b < 0x100; ++b) setEntry(t.high[b - 0x80], b < 0xA0 ? char32_t(b) : kISO8859_16[b - 0xA0]);
    t.ok = true;
    return t;
  }
  // ICU takes a null name to mean the default converter, not an error, so an encoding without an
  // ICU name must have returned above.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(info(enc).icu, &err);
  if (U_FAILURE(err) || cnv == nullptr) return t;
  for (int b = 0x80; b < 0x100; ++b) {
    UErrorCode e = U_ZERO_ERROR;
    // Drops whatever state the byte before left behind, for instance after an error, so that each
    // byte is converted on its own.
    ucnv_reset(cnv);
    // ICU's default callback would put in a substitute character and report success. With the stop
    // callback an unmapped byte comes back as an error, which leaves cp at U+FFFD below.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    const char byte = static_cast<char>(b);
    const char* src = &byte;
    UChar out[4];
    UChar* dst = out;
    ucnv_toUnicode(cnv, &dst, out + 4, &src, src + 1, nullptr, true, &e);
    char32_t cp = 0xFFFD;
    if (U_SUCCESS(e) && dst - out == 1) cp = out[0];
    setEntry(t.high[b - 0x80], cp);
  }
  ucnv_close(cnv);
  t.ok = true;
  return t;
}

// Builds the table on the first request for an encoding and returns the same one afterwards.
// call_once lets concurrent callers wait for one build, and the flag per encoding means that
// building one table doesn't hold up another. A failed build is kept too: later calls see ok as
// false and don't try again. The reference stays valid because the array is static.
const ByteTable& table(Encoding enc) {
  static std::array<std::once_flag, kEncodingCount> once;
  static std::array<ByteTable, kEncodingCount> tables;
  const auto i = static_cast<std::size_t>(enc);
  std::call_once(once[i], [&] { tables[i] = buildTable(enc); });
  return tables[i];
}

// Goes over the input twice, first to add up the exact output size and then to write, so the
// string is allocated once. In ISO-8859-16 the bytes 41 A4 count 1 + 3 and give the four bytes 41
// E2 82 AC.
Result<std::string> decodeSingleByte(Encoding enc, std::string_view in) {
  const ByteTable& t = table(enc);
  if (!t.ok) return Fail(fmt::format("no converter for {}", info(enc).name));
  std::size_t size = 0;
  for (unsigned char c : in) size += c < 0x80 ? 1 : t.high[c - 0x80].size;
  std::string out;
  // Gives uninitialised storage of the counted size, which avoids zeroing it first. The loop must
  // write exactly that many bytes, so its size rule has to match the counting loop above.
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    for (unsigned char c : in) {
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
      } else {
        const auto& e = t.high[c - 0x80];
        for (int k = 0; k < e.size; ++k) *o++ = e.bytes[k];
      }
    }
    return size;
  });
  return out;
}

// WHATWG UTF-8 decoding: each maximal invalid subpart becomes one U+FFFD.
std::string decodeUtf8(std::string_view in) {
  // A first guess that fits valid input exactly; append grows the string if replacements make it
  // longer.
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    // Copies a whole stretch of ASCII at once, the common case in markup, and leaves i on a byte
    // of 0x80 or more.
    std::size_t run = i;
    while (run < n && s[run] < 0x80) ++run;
    out.append(in.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned char b = s[i];
    int need = 0;
    // The range allowed for the next continuation byte. Some leads narrow it for the second byte
    // only, and the loop below widens it again after that byte.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // A second byte below 0xA0 would be an overlong form of a character under U+0800.
      if (b == 0xE0) lower = 0xA0;
      // Leaves out the surrogates U+D800 to U+DFFF. ED A0 80 therefore fails at A0, and then A0
      // and 80 are each read as stray bytes, which gives three U+FFFD in all.
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      // Below 0x90 the form would be overlong, for a character under U+10000; for F4 the upper
      // limit keeps out values above U+10FFFF.
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // Stray continuation bytes, C0 and C1, and F5 to FF can't start a character, so each is
      // replaced on its own.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(in.data() + i, j - i);
    } else {
      out.append(kReplacement);  // the offending byte is read again
    }
    // On success j is past the sequence; on failure it is at the byte that didn't fit. For E2 82
    // 78 that is 78, so the first two bytes become one U+FFFD and the 'x' is kept. Since j is at
    // least i + 1, the loop always moves on.
    i = j;
  }
  return out;
}

// Joins surrogate pairs and replaces each unpaired surrogate with U+FFFD. A byte order mark is not
// treated specially here: it is decoded like any other character.
std::string decodeUtf16(std::string_view in, bool bigEndian) {
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte pair becomes four, so
  // half as much again covers all the whole units.
  out.reserve(in.size() + in.size() / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t units = in.size() / 2;
  auto unit = [&](std::size_t k) -> char16_t {
    const unsigned a = s[2 * k], b = s[2 * k + 1];
    return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units) {
        const char16_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. The extra step of k
          // below passes over the low half just used.
          text::AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
          ++k;
          continue;
        }
      }
      // Only the high surrogate is used up. The unit after it, if there is one, is read afresh in
      // the next round, so a normal character there is not lost.
      out.append(kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      text::AppendUtf8(out, u);
    }
  }
  // A last odd byte is half a unit and was left out of the count above.
  if (in.size() % 2 != 0) out.append(kReplacement);
  return out;
}

// ICU calls this for unmapped or malformed bytes. The error has to be cleared before the write,
// both because ICU functions do nothing when passed a failure and because conversion would stop at
// this point if it stayed set.
void substituteFFFD(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  static const UChar fffd = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// Converts through a fixed buffer of UTF-16 units and encodes each full buffer as UTF-8. The
// converter is opened for each call, so calls share no conversion state, and the unique_ptr closes
// it on every return. The encoding must have an ICU name in info().
Result<std::string> decodeICU(Encoding enc, std::string_view in) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(info(enc).icu, &err), ucnv_close);
  if (U_FAILURE(err) || !cnv) {
    return Fail(fmt::format("no converter for {}: {}", info(enc).name, u_errorName(err)));
  }
  ucnv_setToUCallBack(cnv.get(), substituteFFFD, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  std::array<UChar, 16384> buf;
  const char* src = in.data();
  const char* srcEnd = in.data() + in.size();
  // A high surrogate waiting for its low half. It lives outside the loop because a pair can be
  // split when the buffer fills, with the high half last in one round and the low half first in
  // the next.
  char16_t pendingHigh = 0;
  for (;;) {
    UChar* dst = buf.data();
    // The overflow error of the last round must be cleared, or ucnv_toUnicode would return without
    // converting anything.
    err = U_ZERO_ERROR;
    // The flush flag is true each time because the whole input is already at hand. A sequence cut
    // off at the end is then reported to the callback and replaced rather than held back. src
    // moves forward, so the next round carries on from where this one stopped.
    ucnv_toUnicode(cnv.get(), &dst, buf.data() + buf.size(), &src, srcEnd, nullptr, true, &err);
    for (UChar* p = buf.data(); p < dst; ++p) {
      const char16_t u = *p;
      if (pendingHigh != 0) {
        const char16_t h = pendingHigh;
        pendingHigh = 0;
        if (u >= 0xDC00 && u <= 0xDFFF) {
          text::AppendUtf8(out, 0x10000 + ((char32_t(h) - 0xD800) << 10) + (char32_t(u) - 0xDC00));
          continue;
        }
        // The waiting high surrogate had no partner. The current unit still goes on to the code
        // below, as it may be a character or a new high surrogate.
        out.append(kReplacement);
      }
      if (u >= 0xD800 && u <= 0xDBFF) {
        pendingHigh = u;
      } else {
        text::AppendUtf8(out, u);  // a lone low surrogate becomes U+FFFD there
      }
    }
    // Not a failure: the buffer is full and more output is waiting. It must be tested before
    // U_FAILURE, which counts it as an error.
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) return Fail(fmt::format("decode {}: {}", info(enc).name, u_errorName(err)));
    break;
  }
  // The output ended right after a high surrogate, so no low half can follow.
  if (pendingHigh != 0) out.append(kReplacement);
  return out;
}

}  // namespace

// Ignores case and surrounding ASCII space, so " Latin1 " gives Windows1252. An empty or unknown
// label gives nullopt, and the choice of a fallback is left to the caller.
std::optional<Encoding> LookupEncoding(std::string_view label) {
  label = text::TrimAsciiSpace(label);
  // Keeps the copy below within its 32-byte buffer. No label in the table is that long, so a
  // longer one can't match anyway.
  if (label.empty() || label.size() > 32) return std::nullopt;
  char lower[32];
  for (std::size_t i = 0; i < label.size(); ++i) lower[i] = text::AsciiLower(label[i]);
  const std::string_view key(lower, label.size());
  const auto* end = std::end(kLabels);
  const auto* it = std::lower_bound(std::begin(kLabels), end, key,
                                    [](const Label& l, std::string_view k) { return l.label < k; });
  // lower_bound finds the first label not less than the key, which need not be equal to it.
  // "utf-9" lands on "utf8" and has to be turned down here.
  if (it == end || it->label != key) return std::nullopt;
  return it->encoding;
}

std::string_view EncodingName(Encoding e) { return info(e).name; }

// The switch takes the encodings that have neither an ICU converter nor a byte table; they have to
// be dealt with before the last two lines, which rely on one or the other. These cases don't fail
// on malformed input.
Result<std::string> Decode(Encoding e, std::string_view bytes) {
  switch (e) {
    case Encoding::UTF8: return decodeUtf8(bytes);
    case Encoding::UTF16BE: return decodeUtf16(bytes, true);
    case Encoding::UTF16LE: return decodeUtf16(bytes, false);
    // The input is not looked at beyond whether it is empty: any other length gives a single
    // U+FFFD.
    case Encoding::Replacement: return bytes.empty() ? std::string() : std::string(kReplacement);
    case Encoding::XUserDefined: {
      std::string out;
      out.reserve(bytes.size());
      for (unsigned char c : bytes) {
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else {
          // High bytes go to a private-use range and keep their order: 0x80 becomes U+F780 and
          // 0xFF becomes U+F7FF, so the byte can be recovered from the character.
          text::AppendUtf8(out, 0xF780 + (c - 0x80));
        }
      }
      return out;
    }
    default: break;
  }
  // Has to come before the ICU path, since ISO-8859-16 has a table but no converter name.
  if (info(e).singleByte) return decodeSingleByte(e, bytes);
  return decodeICU(e, bytes);
}

}  // namespace tarvo::xml
