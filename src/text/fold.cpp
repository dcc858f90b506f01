#include "text/fold.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text/unicode.hpp"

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
      e.lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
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

// Simple lower-case mapping of every code point with a two-byte UTF-8 form
// or less (U+0000..U+07FF), taken from ICU once.
struct LowerTable {
  std::array<char32_t, 0x800> map;
  LowerTable() {
    for (char32_t cp = 0; cp < map.size(); ++cp)
      map[cp] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
  }
};

const LowerTable& lowerTable() {
  static const LowerTable table;
  return table;
}

// Built during start-up so that no thread ever waits on its construction.
[[maybe_unused]] const LowerTable& kLowerAtStart = lowerTable();

constexpr std::array<char, 256> buildAsciiLower() {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<char>((i >= 'A' && i <= 'Z') ? i + 32 : i);
  return t;
}
constexpr std::array<char, 256> kAsciiLower = buildAsciiLower();

bool isAscii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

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
  if (n == nullptr) return std::nullopt;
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

void foldAndLower(std::string_view s, bool caseSensitive, bool distinguishScripts,
                  std::string& out) {
  out.reserve(s.size());
  const LowerTable& lower = lowerTable();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(caseSensitive ? static_cast<char>(c) : kAsciiLower[c]);
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.valid) {
      out.push_back(static_cast<char>(c));  // kept as it was
      ++i;
      continue;
    }
    if (!distinguishScripts) {
      if (const FoldEntry* e = foldEntry(r.cp)) {
        out.append(caseSensitive ? e->upper : e->lower, e->size);
        i += r.size;
        continue;
      }
    }
    if (caseSensitive) {
      out.append(s.data() + i, r.size);
    } else {
      char32_t l = r.cp < lower.map.size() ? lower.map[r.cp]
                                           : static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.cp)));
      if (l == r.cp) out.append(s.data() + i, r.size);
      else AppendUtf8(out, l);
    }
    i += r.size;
  }
}

}  // namespace

std::string Normalize(std::string_view s, bool caseSensitive, bool distinguishScripts) {
  if (isAscii(s)) {
    // ASCII is in NFC and holds no letter of the table.
    std::string out(s);
    if (!caseSensitive)
      for (char& c : out) c = kAsciiLower[static_cast<unsigned char>(c)];
    return out;
  }
  std::optional<std::string> composed = toNfc(s);
  std::string_view text = composed ? std::string_view(*composed) : s;
  if (caseSensitive && distinguishScripts) {
    if (composed) return std::move(*composed);
    return std::string(text);
  }
  std::string out;
  foldAndLower(text, caseSensitive, distinguishScripts, out);
  return out;
}

std::string Fold(std::string_view s) { return Normalize(s, false, false); }

}  // namespace tarvo::text
