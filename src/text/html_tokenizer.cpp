#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace tarvo::text {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";


int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Numeric references to U+0080..U+009F name windows-1252 characters.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes the character reference at s[i] == '&' into out and returns the
// index after it; when there is none, appends "&" and returns i + 1.
std::size_t decodeReference(std::string_view s, std::size_t i, bool attribute, std::string& out) {
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  if (j < n && s[j] == '#') {
    std::size_t k = j + 1;
    bool hex = k < n && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    std::size_t digits = k;
    char32_t value = 0;
    for (; k < n; ++k) {
      int d = hex ? hexValue(s[k]) : (IsAsciiDigit(s[k]) ? s[k] - '0' : -1);
      if (d < 0) break;
      // Saturate: any value past U+10FFFF ends as U+FFFD.
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
    }
    if (k == digits) {
      out.push_back('&');
      return i + 1;
    }
    if (k < n && s[k] == ';') ++k;
    if (value >= 0x80 && value <= 0x9F) value = kWindows1252[value - 0x80];
    else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      value = kReplacementChar;
    AppendUtf8(out, value);
    return k;
  }

  std::size_t k = j;
  while (k < n && IsAsciiAlnum(s[k])) ++k;
  if (k == j) {
    out.push_back('&');
    return i + 1;
  }
  bool semicolon = k < n && s[k] == ';';
  std::size_t nameEnd = semicolon ? k + 1 : k;
  if (attribute && !semicolon && k < n && s[k] == '=') {
    out.push_back('&');
    return i + 1;
  }
  if (std::string_view v = LookupEntity(s.substr(j, nameEnd - j)); !v.empty()) {
    out.append(v);
    return nameEnd;
  }
  // In text, the longest legacy name (valid without ';') that begins the
  // run counts; in an attribute it would be followed by an alphanumeric.
  if (!attribute) {
    std::size_t run = k - j;
    std::size_t longest = std::min(semicolon ? run : run - 1, kLongestLegacyEntityName);
    for (std::size_t len = longest; len >= 2; --len) {
      if (std::string_view v = LookupEntity(s.substr(j, len)); !v.empty()) {
        out.append(v);
        return j + len;
      }
    }
  }
  out.push_back('&');
  return i + 1;
}

// What appendDecoded does at a byte.
enum Special : unsigned char { kNone = 0, kAmp, kCr, kNul };
using SpecialTable = std::array<unsigned char, 256>;

constexpr SpecialTable specials(bool amp, bool cr, bool nul) {
  SpecialTable t{};
  if (amp) t['&'] = kAmp;
  if (cr) t['\r'] = kCr;
  if (nul) t[0] = kNul;
  return t;
}

constexpr SpecialTable kTextSpecials = specials(true, true, false);
constexpr SpecialTable kRcDataSpecials = specials(true, true, true);
constexpr SpecialTable kRawSpecials = specials(false, true, true);
constexpr SpecialTable kCDataSpecials = specials(false, true, false);
constexpr SpecialTable kUnescapeSpecials = specials(true, false, false);

#if defined(__SSE2__)
// One bit per byte of the sixteen at p that is '&', CR or NUL.
unsigned maybeSpecial(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i amp = _mm_cmpeq_epi8(x, _mm_set1_epi8('&'));
  const __m128i cr = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
  const __m128i hit = _mm_or_si128(_mm_or_si128(amp, cr), _mm_cmpeq_epi8(x, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The first position from i on whose byte is '&', CR or NUL, or the end:
// sixteen bytes at a time, the last ones in a block that ends with them.
// The table decides whether that byte is special here.
std::size_t nextMaybeSpecial(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (n < 16) return i;
  for (; i + 16 <= n; i += 16) {
    if (const unsigned m = maybeSpecial(s.data() + i); m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i == n) return n;
  const unsigned m = maybeSpecial(s.data() + n - 16) >> (i - (n - 16));
  return m != 0 ? i + static_cast<std::size_t>(std::countr_zero(m)) : n;
}
#endif

// Appends s to out, handling the bytes the table marks: '&' starts a
// character reference, CR LF and CR become LF, NUL becomes U+FFFD. After
// every `every` bytes of s, asks `stop` whether to stop short.
template <class Stop>
void appendDecoded(std::string& out, std::string_view s, const unsigned char* special, bool attribute,
                   std::size_t every, Stop&& stop) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t nextStop = every;
  while (i < n) {
    if (i >= nextStop) {
      if (stop()) return;
      nextStop = i + every;
    }
    std::size_t run = i;
#if defined(__SSE2__)
    run = nextMaybeSpecial(s, run);
    while (run < n && special[static_cast<unsigned char>(s[run])] == kNone) run = nextMaybeSpecial(s, run + 1);
#else
    while (run < n && special[static_cast<unsigned char>(s[run])] == kNone) ++run;
#endif
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    switch (special[static_cast<unsigned char>(s[i])]) {
      case kAmp:
        i = decodeReference(s, i, attribute, out);
        break;
      case kCr:
        out.push_back('\n');
        ++i;
        if (i < n && s[i] == '\n') ++i;
        break;
      default:
        out.append(kReplacementUtf8);
        ++i;
        break;
    }
  }
}

void appendDecoded(std::string& out, std::string_view s, const SpecialTable& special, bool attribute) {
  appendDecoded(out, s, special.data(), attribute, static_cast<std::size_t>(-1), [] { return false; });
}

bool isRawTextElement(std::string_view name) {
  // Most tags are ruled out by their first letter.
  if (name.size() < 3 || name.size() > 9) return false;
  switch (name[0]) {
    case 's': case 'i': case 'n': case 'x': case 't': case 'p': break;
    default: return false;
  }
  static constexpr std::string_view kNames[] = {
      "script",   "style",    "iframe", "noembed",   "noframes",
      "noscript", "xmp",      "title",  "plaintext", "textarea",
  };
  return std::ranges::find(kNames, name) != std::end(kNames);
}

bool equalsIgnoreCase(std::string_view s, std::size_t at, std::string_view lower) {
  return at <= s.size() && AsciiStartsWithFold(s.substr(at), lower);
}

bool isTagEnd(std::string_view s, std::size_t at) {
  return at < s.size() && (IsAsciiSpace(s[at]) || s[at] == '/' || s[at] == '>');
}

// True when s[lt..] is "</" + name (any case) + white space, '/' or '>'.
bool endTagAt(std::string_view s, std::size_t lt, std::string_view name) {
  return lt + 1 < s.size() && s[lt + 1] == '/' && equalsIgnoreCase(s, lt + 2, name) &&
         isTagEnd(s, lt + 2 + name.size());
}

}  // namespace

// Where the raw text from `from` ends: at the element's end tag, else at the
// end of the input (kEnded when the context ended first).
std::size_t Tokenizer::rawTextEnd(std::size_t from, std::string_view name) {
  const std::string_view s = input_;
  const std::size_t n = s.size();
  std::size_t i = from;
  while (i < n) {
    const std::size_t lt = find('<', i);
    if (lt == kEnded || lt == n) return lt;
    if (endTagAt(s, lt, name)) return lt;
    i = lt + 1;
  }
  return n;
}

// Where script data from `from` ends, at the end tag `endTag`, following
// the script-data escape states: inside "<!--" ... "-->" a nested "<script>"
// hides the end tag until its own "</script>".
std::size_t Tokenizer::scriptEnd(std::size_t from, std::string_view endTag) {
  enum State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  constexpr std::string_view kScript = "script";
  const std::string_view s = input_;
  const std::size_t n = s.size();
  State st = Data;
  std::size_t i = from;
  while (i < n) {
    if (endedAt(i)) return kEnded;
    char c = s[i];
    switch (st) {
      case Data: {
        i = find('<', i);
        if (i == kEnded || i == n) return i;
        if (endTagAt(s, i, endTag)) return i;
        if (s.substr(i + 1, 3) == "!--") {
          st = EscapedDashDash;
          i += 4;
        } else {
          ++i;
        }
        break;
      }
      case Escaped:
      case EscapedDash:
      case EscapedDashDash:
        if (c == '-') {
          st = st == Escaped ? EscapedDash : EscapedDashDash;
          ++i;
        } else if (c == '<') {
          if (endTagAt(s, i, endTag)) return i;
          std::size_t k = i + 1;
          while (k < n && IsAsciiLetter(s[k])) ++k;
          st = Escaped;
          if (k - (i + 1) == kScript.size() && equalsIgnoreCase(s, i + 1, kScript) && isTagEnd(s, k)) {
            st = Double;
            i = k + 1;
          } else {
            i = k;  // the letters are plain escaped text
          }
        } else {
          st = (c == '>' && st == EscapedDashDash) ? Data : Escaped;
          ++i;
        }
        break;
      case Double:
      case DoubleDash:
      case DoubleDashDash:
        if (c == '-') {
          st = st == Double ? DoubleDash : DoubleDashDash;
          ++i;
        } else if (c == '<') {
          st = Double;
          if (i + 1 < n && s[i + 1] == '/') {
            std::size_t k = i + 2;
            while (k < n && IsAsciiLetter(s[k])) ++k;
            if (k - (i + 2) == kScript.size() && equalsIgnoreCase(s, i + 2, kScript) && isTagEnd(s, k)) {
              st = Escaped;
              i = k + 1;
            } else {
              i = k;
            }
          } else {
            ++i;
          }
        } else {
          st = (c == '>' && st == DoubleDashDash) ? Data : Double;
          ++i;
        }
        break;
    }
  }
  return n;
}

Tokenizer::Tokenizer(std::string_view input) : input_(input) {}

void Tokenizer::setContext(const Context& ctx) {
  ctx_ = &ctx;
  nextCheck_ = pos_;
}

bool Tokenizer::contextEnded() const {
  if (ended_) return true;
  if (ctx_ == nullptr) return false;
  ended_ = ctx_->Err();
  return ended_.has_value();
}

bool Tokenizer::checkAt(std::size_t at) {
  nextCheck_ = at + kContextCheckBytes;
  return contextEnded();
}

TokenType Tokenizer::stop() {
  pos_ = input_.size();
  rawTag_.clear();
  return type_ = TokenType::Error;
}

std::size_t Tokenizer::find(char c, std::size_t from) {
  const std::size_t n = input_.size();
  const char* base = input_.data();
  for (std::size_t i = from; i < n;) {
    if (endedAt(i)) return kEnded;
    // To the next check, at most.
    const std::size_t to = std::min(n, nextCheck_);
    if (const void* hit = std::memchr(base + i, c, to - i)) return static_cast<const char*>(hit) - base;
    i = to;
  }
  return n;
}

void Tokenizer::decode(std::string& out, std::string_view s, const unsigned char* special, bool attribute) const {
  if (ctx_ == nullptr) {
    appendDecoded(out, s, special, attribute, static_cast<std::size_t>(-1), [] { return false; });
    return;
  }
  appendDecoded(out, s, special, attribute, kContextCheckBytes, [this] { return contextEnded(); });
}

Tokenizer::RawKind Tokenizer::rawKindOf(std::string_view tag) {
  if (tag == "title" || tag == "textarea") return RawKind::RcData;
  if (tag == "script") return RawKind::ScriptData;
  if (tag == "plaintext") return RawKind::PlainText;
  return RawKind::RawText;
}

TokenType Tokenizer::text(std::size_t begin, std::size_t end, TextMode mode) {
  data_ = {begin, end};
  mode_ = mode;
  pos_ = end;
  return type_ = TokenType::Text;
}

TokenType Tokenizer::markup(TokenType type, std::size_t begin, std::size_t end, std::size_t next) {
  data_ = {begin, std::max(begin, end)};
  mode_ = TextMode::Markup;
  pos_ = next;
  return type_ = type;
}

TokenType Tokenizer::next() {
  if (ended_ || endedAt(pos_)) return stop();
  rawStart_ = pos_;
  data_ = {pos_, pos_};
  name_.clear();
  attrs_.clear();
  selfClosing_ = false;
  const std::size_t n = input_.size();

  if (!rawTag_.empty()) {
    std::string tag;
    tag.swap(rawTag_);
    std::size_t end = n;
    TextMode mode = TextMode::RawText;
    switch (rawKind_) {
      case RawKind::ScriptData:
        end = scriptEnd(pos_, tag);
        break;
      case RawKind::PlainText:
        break;
      case RawKind::RcData:
        mode = TextMode::RcData;
        [[fallthrough]];
      case RawKind::RawText:
        end = rawTextEnd(pos_, tag);
        break;
    }
    if (end == kEnded) return stop();
    if (end > pos_) return text(pos_, end, mode);
    // Empty raw text gives no token: go on with the end tag.
  }
  if (pos_ >= n) return type_ = TokenType::Error;

  std::size_t i = pos_;
  while (i < n) {
    const std::size_t lt = find('<', i);
    if (lt == kEnded) return stop();
    if (lt == n) break;
    // A '<' or "</" at the very end is text.
    if (lt + 1 >= n) break;
    char c = input_[lt + 1];
    if (c == '/' && lt + 2 >= n) break;
    if (!IsAsciiLetter(c) && c != '/' && c != '!' && c != '?') {
      i = lt + 1;
      continue;
    }
    // Text before the markup comes first.
    if (lt > pos_) return text(pos_, lt, TextMode::Plain);
    if (c == '/' && input_[lt + 2] == '>') {
      // "</>" is no token at all: the text after it starts here.
      pos_ = rawStart_ = i = lt + 3;
      data_ = {pos_, pos_};
      continue;
    }
    if (c == '/') return readEndTag(lt);
    if (c == '!') return readMarkupDeclaration(lt);
    if (c == '?') return readBogusComment(lt + 1);  // the '?' belongs to the comment
    return readStartTag(lt);
  }
  if (pos_ >= n) return type_ = TokenType::Error;
  return text(pos_, n, TextMode::Plain);
}

TokenType Tokenizer::readStartTag(std::size_t lt) {
  if (!readTag(lt + 1, true)) return stop();
  // Also after a self-closing tag, as browsers' tokenizers do.
  if (isRawTextElement(name_)) setRawText(name_);
  return type_ = selfClosing_ ? TokenType::SelfClosingTag : TokenType::StartTag;
}

TokenType Tokenizer::readEndTag(std::size_t lt) {
  if (!IsAsciiLetter(input_[lt + 2])) return readBogusComment(lt + 2);
  if (!readTag(lt + 2, false)) return stop();
  selfClosing_ = false;
  return type_ = TokenType::EndTag;
}

TokenType Tokenizer::readMarkupDeclaration(std::size_t lt) {
  const std::size_t n = input_.size();
  std::size_t j = lt + 2;
  if (foreign_ && input_.substr(j).starts_with("[CDATA[")) {
    const std::size_t begin = j + 7;
    std::size_t end = begin;
    while ((end = find(']', end)) != n && end != kEnded && input_.substr(end, 3) != "]]>") ++end;
    if (end == kEnded) return stop();
    if (end == n) return text(begin, n, TextMode::CData);
    text(begin, end, TextMode::CData);
    pos_ = end + 3;
    return type_;
  }
  if (n - j < 2) return readBogusComment(j);  // "<!>", or at most one byte before the end
  if (input_[j] == '-' && input_[j + 1] == '-') return readComment(j + 2);
  if (equalsIgnoreCase(input_, j, "doctype")) {
    std::size_t k = j + 7;
    while (k < n && IsAsciiSpace(input_[k])) ++k;
    const std::size_t e = find('>', k);
    if (e == kEnded) return stop();
    if (e == n) return markup(TokenType::Doctype, k, n, n);
    return markup(TokenType::Doctype, k, e, e + 1);
  }
  return readBogusComment(j);
}

TokenType Tokenizer::readComment(std::size_t begin) {
  const std::size_t n = input_.size();
  std::size_t j = begin;
  int dashes = 0;
  bool beginning = true;  // "<!-->" and "<!--->" are complete empty comments
  while (j < n) {
    if (endedAt(j)) return stop();
    char c = input_[j++];
    if (c == '-') {
      ++dashes;
      continue;
    }
    if (c == '>') {
      if (dashes >= 2 || beginning) return markup(TokenType::Comment, begin, j - 3, j);
    } else if (c == '!' && dashes >= 2) {
      if (j >= n) break;
      char d = input_[j++];
      if (d == '>') return markup(TokenType::Comment, begin, j - 4, j);
      if (d == '-') {
        dashes = 1;
        beginning = false;
        continue;
      }
    }
    dashes = 0;
    beginning = false;
  }
  // Open to the end of the input; a partial closing "--!" is not data.
  std::string_view rest = input_.substr(begin);
  std::size_t end = n;
  if (rest.ends_with("--!")) end -= 3;
  else if (rest.ends_with("--")) end -= 2;
  else if (rest.ends_with("-")) end -= 1;
  return markup(TokenType::Comment, begin, end, n);
}

TokenType Tokenizer::readBogusComment(std::size_t begin) {
  const std::size_t n = input_.size();
  const std::size_t e = find('>', begin);
  if (e == kEnded) return stop();
  if (e == n) return markup(TokenType::Comment, begin, n, n);
  return markup(TokenType::Comment, begin, e, e + 1);
}

bool Tokenizer::readTag(std::size_t nameBegin, bool saveAttributes) {
  tagStart_ = nameBegin;
  const std::size_t n = input_.size();
  const char* base = input_.data();
  std::size_t j = nameBegin + 1;
  while (j < n && !IsAsciiSpace(base[j]) && base[j] != '/' && base[j] != '>') {
    if (endedAt(j)) return false;
    ++j;
  }
  if (j >= n) return false;
  const std::string_view rawName(base + nameBegin, j - nameBegin);
  name_.resize(rawName.size());
  bool nul = false;
  for (std::size_t k = 0; k < rawName.size(); ++k) {
    nul |= rawName[k] == '\0';
    name_[k] = AsciiLower(rawName[k]);
  }
  if (nul) {  // NUL stands for U+FFFD
    name_.clear();
    for (char c : rawName) {
      if (c == '\0') name_.append(kReplacementUtf8);
      else name_.push_back(AsciiLower(c));
    }
  }
  auto skipSpace = [&] {
    while (j < n && IsAsciiSpace(base[j])) ++j;
  };
  skipSpace();
  bool slash = false;  // a '/' right before the closing '>'
  while (true) {
    if (j >= n || endedAt(j)) return false;
    if (base[j] == '>') {
      pos_ = j + 1;
      selfClosing_ = slash;
      return true;
    }
    slash = false;
    // Attribute name: a leading '=' belongs to it.
    std::size_t keyBegin = j;
    std::size_t k = j;
    while (k < n) {
      if (endedAt(k)) return false;
      char d = base[k];
      if (d == '=' && k == keyBegin) {
        ++k;
        continue;
      }
      if (d == '=' || IsAsciiSpace(d) || d == '/' || d == '>') break;
      ++k;
    }
    if (k >= n) return false;
    // Offsets from the name fit in 32 bits: a longer tag is cut short.
    if (k - nameBegin > UINT32_MAX - 1) return false;
    auto offset = [&](std::size_t at) { return static_cast<std::uint32_t>(at - nameBegin); };
    AttrSpan attr{offset(keyBegin), offset(k), offset(k), offset(k)};
    j = k;
    skipSpace();
    if (j >= n) return false;
    char c = base[j++];
    if (c == '/') {
      slash = j < n && base[j] == '>';
    } else if (c != '=') {
      --j;  // an attribute without a value
    } else {
      skipSpace();
      if (j >= n) return false;
      char q = base[j];
      if (q == '"' || q == '\'') {
        const std::size_t e = find(q, j + 1);
        if (e == kEnded || e == n) return false;
        if (e - nameBegin > UINT32_MAX) return false;
        attr.valueBegin = offset(j + 1);
        attr.valueEnd = offset(e);
        j = e + 1;
      } else if (q != '>') {
        std::size_t e = j;
        while (e < n && !IsAsciiSpace(base[e]) && base[e] != '>') {
          if (endedAt(e)) return false;
          ++e;
        }
        if (e >= n) return false;
        if (e - nameBegin > UINT32_MAX) return false;
        attr.valueBegin = offset(j);
        attr.valueEnd = offset(e);
        j = e;
      }
    }
    if (saveAttributes && attr.keyEnd > attr.keyBegin) {
      if (attrs_.size() == kManyAttributes) reserveAttributes(nameBegin, j);
      attrs_.push_back(attr);
    }
    skipSpace();
  }
}

void Tokenizer::reserveAttributes(std::size_t nameBegin, std::size_t at) {
  // As many again as the bytes up to the next '>' hold at the length of the
  // ones so far, so that a tag of a million attributes is not copied as its
  // list doubles (a '>' in a value only makes the guess short).
  // A plain search: find() would move the next look at the context past
  // the bytes still to read.
  const void* hit = std::memchr(input_.data() + at, '>', input_.size() - at);
  const std::size_t gt = hit == nullptr ? input_.size() : static_cast<const char*>(hit) - input_.data();
  const std::size_t perAttribute = std::max<std::size_t>(2, (at - nameBegin) / attrs_.size());
  attrs_.reserve(attrs_.size() + (gt - at) / perAttribute + 1);
}

std::string Tokenizer::text() const {
  std::string out;
  appendText(out);
  return out;
}

void Tokenizer::appendText(std::string& out) const {
  if (type_ != TokenType::Text && type_ != TokenType::Comment && type_ != TokenType::Doctype) return;
  std::string_view s = input_.substr(data_.begin, data_.end - data_.begin);
  switch (mode_) {
    case TextMode::Plain:
      decode(out, s, kTextSpecials.data(), false);
      break;
    case TextMode::RcData:
      decode(out, s, kRcDataSpecials.data(), false);
      break;
    case TextMode::RawText:
    case TextMode::Markup:
      decode(out, s, kRawSpecials.data(), false);
      break;
    case TextMode::CData:
      decode(out, s, kCDataSpecials.data(), false);
      break;
  }
}

std::string Tokenizer::attrKey(const AttrSpan& a) const {
  std::string key;
  const std::string_view raw = keyOf(a);
  key.reserve(raw.size());
  for (char c : raw) {
    if (c == '\0') key.append(kReplacementUtf8);
    else key.push_back(AsciiLower(c));
  }
  return key;
}

std::string Tokenizer::attrValue(const AttrSpan& a) const {
  std::string value;
  decode(value, valueOf(a), kRcDataSpecials.data(), true);
  return value;
}

std::vector<Attribute> Tokenizer::attributes() const {
  std::vector<Attribute> out;
  out.reserve(attrs_.size());
  for (const AttrSpan& a : attrs_) out.push_back({attrKey(a), attrValue(a)});
  return out;
}

std::optional<std::string> Tokenizer::attr(std::string_view key) const {
  for (const AttrSpan& a : attrs_) {
    std::string_view raw = keyOf(a);
    bool match = raw.find('\0') == std::string_view::npos
                     ? raw.size() == key.size() && equalsIgnoreCase(raw, 0, key)
                     : attrKey(a) == key;
    if (match) return attrValue(a);
  }
  return std::nullopt;
}

Token Tokenizer::token() const {
  Token t;
  t.type = type_;
  switch (type_) {
    case TokenType::StartTag:
    case TokenType::SelfClosingTag:
      t.attributes = attributes();
      [[fallthrough]];
    case TokenType::EndTag:
      t.data = name_;
      break;
    default:
      appendText(t.data);
      break;
  }
  return t;
}

bool Tokenizer::dataIsRaw() const {
  if (type_ != TokenType::Text && type_ != TokenType::Comment && type_ != TokenType::Doctype) return false;
  const std::string_view s = rawData();
  const SpecialTable& special = mode_ == TextMode::Plain    ? kTextSpecials
                                : mode_ == TextMode::RcData ? kRcDataSpecials
                                : mode_ == TextMode::CData  ? kCDataSpecials
                                                            : kRawSpecials;
  for (char c : s) {
    if (special[static_cast<unsigned char>(c)] != kNone) return false;
  }
  return true;
}

std::string_view Tokenizer::attrKeyRaw(std::size_t i) const {
  return keyOf(attrs_[i]);
}

std::string_view Tokenizer::attrValueRaw(std::size_t i) const {
  return valueOf(attrs_[i]);
}

bool Tokenizer::attrKeyIsRaw(std::size_t i) const {
  for (char c : attrKeyRaw(i)) {
    if (c == '\0' || IsAsciiUpper(c)) return false;
  }
  return true;
}

bool Tokenizer::attrValueIsRaw(std::size_t i) const {
  for (char c : attrValueRaw(i)) {
    if (kRcDataSpecials[static_cast<unsigned char>(c)] != kNone) return false;
  }
  return true;
}

void Tokenizer::appendAttrKey(std::size_t i, std::string& out) const {
  for (char c : attrKeyRaw(i)) {
    if (c == '\0') out.append(kReplacementUtf8);
    else out.push_back(AsciiLower(c));
  }
}

void Tokenizer::appendAttrValue(std::size_t i, std::string& out) const {
  decode(out, attrValueRaw(i), kRcDataSpecials.data(), true);
}

Doctype ParseDoctype(std::string_view data, bool closed) {
  Doctype d;
  const std::size_t n = data.size();
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < n && IsAsciiSpace(data[i])) ++i;
  };
  // The end of the data is the '>' when the doctype was closed, else the
  // end of the input, which always forces quirks.
  auto atEnd = [&] {
    if (i < n) return false;
    if (!closed) d.forceQuirks = true;
    return true;
  };
  auto appendLower = [](std::string& out, char c) { out.push_back(AsciiLower(c)); };
  // A quoted identifier from data[i] (the quote); false when it was cut
  // short by the end.
  auto quoted = [&](std::optional<std::string>& id) {
    const char q = data[i++];
    id.emplace();
    const std::size_t close = data.find(q, i);
    if (close == std::string_view::npos) {
      id->append(data.substr(i));
      i = n;
      d.forceQuirks = true;  // abrupt end of the identifier
      return false;
    }
    id->append(data.substr(i, close - i));
    i = close + 1;
    return true;
  };

  skipSpace();
  if (atEnd()) {
    d.forceQuirks = true;
    return d;
  }
  while (i < n && !IsAsciiSpace(data[i])) appendLower(d.name, data[i++]);
  skipSpace();
  if (atEnd()) return d;

  auto keyword = [&](std::string_view word) {
    return n - i >= word.size() && AsciiEqualFold(data.substr(i, word.size()), word);
  };
  const bool isPublic = keyword("public");
  if (!isPublic && !keyword("system")) {
    d.forceQuirks = true;  // bogus doctype
    return d;
  }
  i += 6;
  // After the keyword: white space, then a quoted identifier.
  auto identifier = [&](std::optional<std::string>& id) {
    skipSpace();
    if (atEnd()) {
      d.forceQuirks = true;
      return false;
    }
    if (data[i] != '"' && data[i] != '\'') {
      d.forceQuirks = true;  // missing quote: bogus doctype
      return false;
    }
    return quoted(id);
  };
  if (isPublic) {
    if (!identifier(d.publicId)) return d;
    skipSpace();
    if (atEnd()) return d;
    if (data[i] != '"' && data[i] != '\'') {
      d.forceQuirks = true;
      return d;
    }
    if (!quoted(d.systemId)) return d;
  } else if (!identifier(d.systemId)) {
    return d;
  }
  skipSpace();
  atEnd();  // anything else after the system identifier is ignored
  return d;
}

std::string UnescapeString(std::string_view s) {
  std::string out;
  if (s.find('&') == std::string_view::npos) {
    out.assign(s);
    return out;
  }
  out.reserve(s.size());
  appendDecoded(out, s, kUnescapeSpecials, false);
  return out;
}

}  // namespace tarvo::text
