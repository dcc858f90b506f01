/*
 * Table-driven tests that pin down the order in which encoding evidence is weighed, the details of
 * the meta prescan and the outcomes of the conversion. Encodings are compared by their printed
 * names, so a failed case shows readable text together with its description. The cases at the edge
 * of the detection window depend on exact byte counts, and a change to kDetectionWindow needs them
 * recalculated.
 */
#include "feedparse/internal.hpp"

#include <gtest/gtest.h>

namespace tarvo::feedparse {
namespace {

using namespace std::string_literals;

std::string_view name(const DetectedEncoding& d) { return xml::EncodingName(d.encoding); }

TEST(DetectEncoding, OrderOfEvidence) {
  struct Case {
    const char* what;
    std::string body;
    std::string contentType;
    std::string_view want;
    // Zero unless a byte-order mark decides, so the cases without one leave it out.
    std::size_t bom = 0;
  };
  // Used as the body where other evidence should win: had that evidence been ignored, the answer
  // would be windows-1251 and the case would fail.
  const std::string meta1251 = "<html><head><meta charset=\"windows-1251\"></head>";
  // The strings with a zero byte need the s suffix, because a plain literal would end at it. "ž"
  // takes two bytes: 2 + 1021 + 4 makes 1027, and the window of 1024 ends after the first byte of
  // the second "ž". With 1022 letters before it, "ž" fills the window exactly. In the last case
  // the 0xFF is at index 1102, beyond the window, and is not seen.
  const Case cases[] = {
      {"UTF-8 mark beats everything", "\xEF\xBB\xBF" + meta1251, "text/html; charset=koi8-r", "UTF-8", 3},
      {"UTF-16BE mark", "\xFE\xFF\0<"s, "text/html; charset=koi8-r", "UTF-16BE", 2},
      {"UTF-16LE mark", "\xFF\xFE<\0"s, "", "UTF-16LE", 2},
      {"content type beats meta", meta1251, "text/html; charset=koi8-r", "KOI8-R"},
      {"quoted, upper-case parameter", meta1251, "text/html;CHARSET=\"ISO-8859-2\"", "ISO-8859-2"},
      {"charset among other parameters", meta1251, "text/html; q=\"a;b\"; charset=cp1250; x=y", "windows-1250"},
      {"unknown content-type charset falls through to meta", meta1251, "text/html; charset=klingon",
       "windows-1251"},
      {"content type may name UTF-16", "abc", "text/plain; charset=utf-16", "UTF-16LE"},
      {"meta charset", meta1251, "text/html", "windows-1251"},
      {"valid UTF-8 with high bytes", "<p>čćž</p>", "", "UTF-8"},
      {"pure ASCII is windows-1252", "<p>plain</p>", "", "windows-1252"},
      {"invalid UTF-8 is windows-1252", "<p>\xE8\x9A</p>", "", "windows-1252"},
      {"a character cut off at the window's end is ignored", "ž" + std::string(1021, 'a') + "žž", "", "UTF-8"},
      {"a whole character at the window's end counts", std::string(1022, 'a') + "ž", "", "UTF-8"},
      {"as does a cut-off one that is invalid anyway", "ž" + std::string(1021, 'a') + "\xBE\xBE", "",
       "windows-1252"},
      {"UTF-8 is judged on the window only", std::string(1000, 'a') + "ž" + std::string(100, 'b') + "\xFF", "",
       "UTF-8"},
  };
  for (const Case& c : cases) {
    const DetectedEncoding d = detectEncoding(c.body, c.contentType);
    EXPECT_EQ(name(d), c.want) << c.what;
    EXPECT_EQ(d.bomSize, c.bom) << c.what;
  }
}

TEST(PrescanMetaCharset, Table) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view want;  // empty: nothing found
  };
  // Many cases hold a decoy label, mostly koi8-r, in a place that must be passed over, followed by
  // the real one; a scan that looks in the wrong place returns the decoy's name.
  const Case cases[] = {
      {"charset attribute", "<meta charset=koi8-r>", "KOI8-R"},
      {"quoted, spaced, upper case", "<META  CHARSET = 'Windows-1250' >", "windows-1250"},
      {"self-closing", "<meta charset=\"windows-1251\"/>", "windows-1251"},
      {"pragma with content", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">",
       "ISO-8859-2"},
      {"pragma after content", "<meta content='text/html;charset=\"koi8-u\"' http-equiv=content-type>",
       "KOI8-U"},
      {"content without the pragma does not count", "<meta content=\"text/html; charset=koi8-r\">", ""},
      {"first of a repeated attribute counts", "<meta charset=koi8-r charset=windows-1250>", "KOI8-R"},
      {"unknown label, then a later meta", "<meta charset=klingon><meta charset=cp1251>", "windows-1251"},
      {"UTF-16 means UTF-8", "<meta charset=utf-16le>", "UTF-8"},
      {"x-user-defined means windows-1252", "<meta charset=x-user-defined>", "windows-1252"},
      {"inside a comment", "<!-- <meta charset=koi8-r> --><meta charset=cp1250>", "windows-1250"},
      {"the shortest comment", "<!--><meta charset=cp1250>", "windows-1250"},
      {"attribute values of other tags are passed over", "<a title='<meta charset=koi8-r>'><meta charset=cp1250>",
       "windows-1250"},
      {"end tags and processing instructions", "</x a='<meta charset=koi8-r>'><?php <meta charset=koi8-r>",
       ""},
      {"<metadata> is not meta", "<metadata charset=koi8-r>", ""},
      {"cut off", "<meta charset=\"koi8-r", ""},
      {"charset= in content needs an equals sign", "<meta http-equiv=content-type content='charset;charset=cp1250'>",
       "windows-1250"},
  };
  for (const Case& c : cases) {
    // No result is turned into an empty view, which lets one comparison cover both found and not
    // found.
    auto got = prescanMetaCharset(c.bytes);
    EXPECT_EQ(got ? xml::EncodingName(*got) : std::string_view(), c.want) << c.what;
  }
}

TEST(ReadConverted, Kinds) {
  EXPECT_EQ(readConverted("", "").kind, Converted::Kind::Failed);
  EXPECT_EQ(readConverted("<p>ž</p>", "").kind, Converted::Kind::Unchanged);
  // After the mark come two little-endian units, 3C 00 for "<" and 16 04 for U+0416.
  const Converted c = readConverted("\xFF\xFE<\0\x16\x04"s, "");
  EXPECT_EQ(c.kind, Converted::Kind::Decoded);
  EXPECT_EQ(c.bytes, "<Ж");  // the mark is dropped
  // 0xE9 looks like the start of a three-byte character cut off at the end, so it is dropped from
  // the judgement. "caf" has no high byte left, which gives windows-1252, where 0xE9 is "é".
  const Converted w = readConverted("caf\xE9", "");
  EXPECT_EQ(w.kind, Converted::Kind::Decoded);
  EXPECT_EQ(w.bytes, "café");
}

}  // namespace
}  // namespace tarvo::feedparse
