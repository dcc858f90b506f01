#include "text/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>


namespace tarvo::text {
namespace {

// The folding table: letter, replacement.
struct FoldPair {
  char32_t letter;
  std::string_view replacement;
};

constexpr FoldPair kFoldPairs[] = {
    {U'Č', "C"},  {U'č', "c"},  {U'Ć', "C"},  {U'ć', "c"},  {U'Ž', "Z"},  {U'ž', "z"},
    {U'Š', "S"},  {U'š', "s"},  {U'Đ', "Dj"}, {U'đ', "dj"}, {U'А', "A"},  {U'а', "a"},
    {U'Б', "B"},  {U'б', "b"},  {U'В', "V"},  {U'в', "v"},  {U'Г', "G"},  {U'г', "g"},
    {U'Д', "D"},  {U'д', "d"},  {U'Ђ', "Dj"}, {U'ђ', "dj"}, {U'Е', "E"},  {U'е', "e"},
    {U'Ж', "Z"},  {U'ж', "z"},  {U'З', "Z"},  {U'з', "z"},  {U'И', "I"},  {U'и', "i"},
    {U'Ј', "J"},  {U'ј', "j"},  {U'К', "K"},  {U'к', "k"},  {U'Л', "L"},  {U'л', "l"},
    {U'Љ', "Lj"}, {U'љ', "lj"}, {U'М', "M"},  {U'м', "m"},  {U'Н', "N"},  {U'н', "n"},
    {U'Њ', "Nj"}, {U'њ', "nj"}, {U'О', "O"},  {U'о', "o"},  {U'П', "P"},  {U'п', "p"},
    {U'Р', "R"},  {U'р', "r"},  {U'С', "S"},  {U'с', "s"},  {U'Т', "T"},  {U'т', "t"},
    {U'Ћ', "C"},  {U'ћ', "c"},  {U'У', "U"},  {U'у', "u"},  {U'Ф', "F"},  {U'ф', "f"},
    {U'Х', "H"},  {U'х', "h"},  {U'Ц', "C"},  {U'ц', "c"},  {U'Ч', "C"},  {U'ч', "c"},
    {U'Џ', "Dz"}, {U'џ', "dz"}, {U'Ш', "S"},  {U'ш', "s"},
};
static_assert(std::size(kFoldPairs) == 70);

// Every letter of the table lies in one of two 128-code-point blocks, both
// with a two-byte UTF-8 form: U+0100..U+017F and U+0400..U+047F.
struct FoldEntry {
  char upper[2];  // replacement as written
  char lower[2];  // replacement lower-cased
  std::uint8_t size;  // 0: no replacement
};

struct FoldTable {
  std::array<FoldEntry, 128> latin{};
  std::array<FoldEntry, 128> cyrillic{};
};

constexpr FoldTable buildFoldTable() {
  FoldTable t;
  for (const FoldPair& p : kFoldPairs) {
    FoldEntry e{};
    e.size = static_cast<std::uint8_t>(p.replacement.size());
    for (std::size_t i = 0; i < p.replacement.size(); ++i) {
      char c = p.replacement[i];
      e.upper[i] = c;
      e.lower[i] = AsciiLower(c);
    }
    if (p.letter >= 0x100 && p.letter < 0x180) t.latin[p.letter - 0x100] = e;
    else t.cyrillic[p.letter - 0x400] = e;
  }
  return t;
}

constexpr FoldTable kFold = buildFoldTable();

const FoldEntry* foldEntry(char32_t cp) {
  if (cp >= 0x100 && cp < 0x180) {
    const FoldEntry& e = kFold.latin[cp - 0x100];
    return e.size ? &e : nullptr;
  }
  if (cp >= 0x400 && cp < 0x480) {
    const FoldEntry& e = kFold.cyrillic[cp - 0x400];
    return e.size ? &e : nullptr;
  }
  return nullptr;
}

// Tables for the code points with a UTF-8 form of at most two bytes
// (U+0000..U+07FF), taken from ICU once: the simple lower-case mapping, and
// whether the code point can never take part in NFC composition or
// reordering (combining class 0 and NFC quick check Yes). A text made only of
// such code points is in NFC.
struct SmallTables {
  std::array<char32_t, 0x800> lower;
  std::array<bool, 0x800> nfcStable;
  SmallTables() {
    for (char32_t cp = 0; cp < lower.size(); ++cp) {
      auto c = static_cast<UChar32>(cp);
      lower[cp] = static_cast<char32_t>(u_tolower(c));
      nfcStable[cp] = u_getCombiningClass(c) == 0 &&
                      u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
    }
  }
};

const SmallTables& smallTables() {
  static const SmallTables tables;
  return tables;
}

// Built during start-up so that no thread ever waits on its construction.
[[maybe_unused]] const SmallTables& kTablesAtStart = smallTables();

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

[[maybe_unused]] const icu::Normalizer2* kNfcAtStart = nfc();

// The NFC form of s, or nothing when s is already in NFC (or ICU fails, in
// which case the text is used as it stands).
std::optional<std::string> toNfc(std::string_view s) {
  const icu::Normalizer2* n = nfc();
  // ICU measures strings in int32_t; a larger text is used as it stands.
  if (n == nullptr || s.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  icu::StringPiece piece(s.data(), static_cast<std::int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (n->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(s.size()));
  status = U_ZERO_ERROR;
  n->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// One pass of table replacement and lower-casing over s. When `nfcKnown` is
// false, s is not yet known to be in NFC: the pass gives up (returns false)
// at the first code point that could change under NFC, and the caller
// normalises first. Output is written through a pointer into a buffer sized
// for the worst case: a replacement is never longer than its letter, and a
// simple lower-case mapping grows a character by at most one byte (U+023A,
// two bytes, becomes U+2C65, three).
bool foldAndLower(std::string_view s, bool caseSensitive, bool distinguishScripts, bool nfcKnown,
                  std::string& out) {
  const std::size_t n = s.size();
  out.resize(n + n / 2 + 4);
  char* w = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const SmallTables& tables = smallTables();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = in[i];
    if (c < 0x80) {
      *w++ = caseSensitive ? static_cast<char>(c) : AsciiLower(static_cast<char>(c));
      ++i;
      continue;
    }
    Rune r;
    if (c >= 0xC2 && c < 0xE0 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80)
      r = {(char32_t(c & 0x1F) << 6) | (in[i + 1] & 0x3F), 2, true};
    else
      r = DecodeRune(s, i);
    if (!r.valid) {
      *w++ = static_cast<char>(c);  // kept as it was; U+FFFD is NFC-stable
      ++i;
      continue;
    }
    bool small = r.cp < tables.lower.size();
    if (!nfcKnown && !(small && tables.nfcStable[r.cp])) return false;
    if (!distinguishScripts) {
      if (const FoldEntry* e = foldEntry(r.cp)) {
        const char* rep = caseSensitive ? e->upper : e->lower;
        w[0] = rep[0];
        w[1] = rep[1];
        w += e->size;
        i += r.size;
        continue;
      }
    }
    char32_t l = r.cp;
    if (!caseSensitive)
      l = small ? tables.lower[r.cp] : static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.cp)));
    if (l == r.cp) {
      std::memcpy(w, in + i, r.size);
      w += r.size;
    } else {
      std::string enc = EncodeUtf8(l);
      std::memcpy(w, enc.data(), enc.size());
      w += enc.size();
    }
    i += r.size;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

}  // namespace

std::string Normalize(std::string_view s, bool caseSensitive, bool distinguishScripts) {
  std::string out;
  if (IsAscii(s)) {
    // ASCII is in NFC and holds no letter of the table.
    out.assign(s);
    if (!caseSensitive) AsciiLowerInPlace(out);
    return out;
  }
  if (caseSensitive && distinguishScripts) {
    if (std::optional<std::string> composed = toNfc(s)) return std::move(*composed);
    return std::string(s);
  }
  // Most texts hold only code points that NFC leaves alone: then one pass.
  if (foldAndLower(s, caseSensitive, distinguishScripts, false, out)) return out;
  std::optional<std::string> composed = toNfc(s);
  foldAndLower(composed ? std::string_view(*composed) : s, caseSensitive, distinguishScripts, true,
               out);
  return out;
}

std::string Fold(std::string_view s) { return Normalize(s, false, false); }

}  // namespace tarvo::text
