/*
 * Turns a stored item's body into the text the preview shows and decides which links may open in a
 * browser. The body goes through preparePreviewBody first, which picks a source, strips script
 * blocks if asked and reflows one-line text into paragraphs; cutPreviewBody then limits the
 * result. Stripping comes before the reflow so that sentences inside a script don't count towards
 * a paragraph. No call changes shared state: the compiled pattern is the only object kept between
 * calls.
 */
#include "gui/window/news/preview_text.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "text/text.hpp"

namespace tarvo::gui {
namespace {

// Lower-case words after which a full stop does not end a sentence.
constexpr std::array<std::u32string_view, 64> kAbbreviations = {
    U"mr",    U"mrs",  U"ms",   U"dr",    U"prof", U"sr",   U"jr",  U"st",   U"vs",   U"etc", U"no",
    U"fig",   U"inc",  U"ltd",  U"co",    U"corp", U"dept", U"est", U"approx", U"ave", U"blvd", U"rd",
    U"gov",   U"sen",  U"rep",  U"capt",  U"col",  U"gen",  U"lt",  U"sgt",  U"mt",   U"ft",  U"hr",
    U"min",   U"sec",  U"jan",  U"feb",   U"mar",  U"apr",  U"jun", U"jul",  U"aug",  U"sep", U"sept",
    U"oct",   U"nov",  U"dec",  U"mon",   U"tue",  U"tues", U"wed", U"thu",  U"thur", U"thurs", U"fri",
    U"sat",   U"sun",  U"god",  U"itd",   U"npr",  U"tj",   U"br",  U"str",  U"ul",
};

// One-letter words after which a full stop does end a sentence (case kept).
constexpr std::array<char32_t, 8> kOneLetterWords = {U'I', U'a', U'i', U'u', U'o', U's', U'k', U'z'};

// Marks that may stand between a sentence's end mark and the white space after it.
bool previewClosingRune(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'}':
    case U'\u00BB':
    case U'\u2019':
    case U'\u201D':
      return true;
    default:
      return false;
  }
}

const RE2& scriptBlockPattern() {
  // Held by a pointer that is never deleted, so no destructor runs at exit while a thread may
  // still be matching.
  static const RE2* pattern = [] {
    RE2::Options options;
    options.set_max_mem(64 << 20);  // keeps the DFA on bodies of many MiB
    // The s flag lets a block span lines; the lazy .*? stops at the first closing tag, which keeps
    // the text between two blocks.
    return new RE2("(?is)<script[^>]*>.*?</script>", options);
  }();
  return *pattern;
}

// Initialised with the module, before any window exists.
[[maybe_unused]] const RE2& kScriptBlockPatternInit = scriptBlockPattern();

// One element per code point, so the sentence scan can look at neighbours on both sides by index.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const text::Rune r = text::DecodeRune(s, pos);
    out.push_back(r.cp);
    pos += r.size;
  }
  return out;
}

void appendRange(std::string& out, std::u32string_view c) {
  for (char32_t cp : c) text::AppendUtf8(out, cp);
}

bool isWordRune(char32_t c) { return c == U'.' || text::IsLetter(c) || text::IsDigit(c); }

}  // namespace

std::string stripScriptBlocks(std::string_view s) {
  std::string out(s);
  RE2::GlobalReplace(&out, scriptBlockPattern(), "");
  return out;
}

// Tells whether the full stop at i belongs to an abbreviation, an initial or an ellipsis and so
// ends no sentence. Any other character, or an index outside the text, gives false.
bool previewAbbreviationAt(std::u32string_view c, std::ptrdiff_t i) {
  if (i <= 0 || static_cast<std::size_t>(i) >= c.size() || c[i] != U'.') return false;
  if (c[i - 1] == U'.') return true;
  // Full stops count as part of the word, so for "(e.g." the walk stops after the bracket and
  // yields "e.g".
  std::ptrdiff_t j = i;
  while (j > 0 && isWordRune(c[j - 1])) --j;
  std::u32string_view word = c.substr(j, i - j);
  while (!word.empty() && word.front() == U'.') word.remove_prefix(1);
  while (!word.empty() && word.back() == U'.') word.remove_suffix(1);
  if (word.empty()) return true;
  // A capital is taken as an initial, as in "J. Smith", unless it is listed as a word of its own,
  // like "I".
  if (word.size() == 1 && text::IsLetter(word[0])) {
    if (std::ranges::find(kOneLetterWords, word[0]) != kOneLetterWords.end()) return false;
    return u_isupper(static_cast<UChar32>(word[0]));
  }
  std::u32string lower(word);
  for (char32_t& cp : lower) cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
  if (std::ranges::find(kAbbreviations, std::u32string_view(lower)) != kAbbreviations.end()) return true;
  if (lower.find(U'.') == std::u32string::npos) return false;
  // Dotted words pass only if no piece is longer than one character: "e.g" splits into "e" and "g"
  // and passes, "example.com" fails at "example".
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = lower.find(U'.', start);
    const std::size_t end = dot == std::u32string::npos ? lower.size() : dot;
    if (end - start > 1) return false;
    if (dot == std::u32string::npos) return true;
    start = dot + 1;
  }
}

// Text that still has a line break after trimming keeps its own layout; only one-line text is
// reflowed.
std::string formatPreviewText(std::string_view s) {
  s = text::TrimSpace(s);
  if (s.empty()) return {};
  if (s.find('\n') != std::string_view::npos) return std::string(s);

  const std::u32string c = decode(s);
  const std::size_t n = c.size();
  std::string out;
  out.reserve(s.size() + s.size() / 64);
  int sentences = 0;
  std::size_t i = 0;
  while (i < n) {
    text::AppendUtf8(out, c[i]);
    if (c[i] == U'.' || c[i] == U'!' || c[i] == U'?') {
      std::size_t k = i + 1;
      while (k < n && previewClosingRune(c[k])) ++k;
      std::size_t l = k;
      while (l < n && text::IsSpace(c[l])) ++l;
      // White space must follow, so "3.5" isn't split, and more text after it, so the last
      // sentence gets no break.
      const bool ends = l > k && l < n &&
                        !(c[i] == U'.' && previewAbbreviationAt(c, static_cast<std::ptrdiff_t>(i)));
      if (ends) {
        // For `"Go." Then` the closing quote is copied before the break, and the jump to l
        // replaces the whole run of white space.
        appendRange(out, std::u32string_view(c).substr(i + 1, k - i - 1));
        if (++sentences < kPreviewSentencesPerParagraph) {
          out += ' ';
        } else {
          out += "\n\n";
          sentences = 0;
        }
        i = l;
        continue;
      }
    }
    ++i;
  }
  return std::string(text::TrimSpace(out));
}

std::string preparePreviewBody(bool disableScripts, const database::FeedItem& item) {
  std::string body(text::TrimSpace(item.Content));
  if (body.empty()) body = std::string(text::TrimSpace(item.Description));
  if (body.empty()) body = gui::tr("Nema sadržaja za ovu vest.").toStdString();
  if (disableScripts) body = stripScriptBlocks(body);
  return formatPreviewText(body);
}

previewBodyText cutPreviewBody(std::string_view body) {
  const std::string_view t = text::TrimSpace(body);
  previewBodyText out;
  QString full = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
  out.shown = truncate(full, static_cast<int>(kPreviewBodyLimit));
  // Equal sizes don't prove the text whole: 20,001 characters cut to 20,000 plus the ellipsis are
  // 20,001 again, so the contents are compared too.
  out.cut = out.shown.size() != full.size() || out.shown != full;
  // Moved only after the comparison above, which still reads it.
  if (out.cut) out.full = std::move(full);
  return out;
}

externalLink externalHTTPURL(std::string_view raw) {
  externalLink out;
  auto parsed = url::Parse(text::TrimSpace(raw));
  if (!parsed) return out;
  out.parsed = std::move(*parsed);
  if (out.parsed.Hostname().empty()) return out;
  if (out.parsed.Scheme != "http" && out.parsed.Scheme != "https") return out;
  // Built from the parsed form, not the raw text; StrictMode makes Qt reject a malformed link
  // instead of repairing it.
  out.qurl = QUrl(QString::fromStdString(out.parsed.String()), QUrl::StrictMode);
  out.accepted = out.qurl.isValid() && !out.qurl.host().isEmpty();
  return out;
}

}  // namespace tarvo::gui
