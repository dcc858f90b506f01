// Runs the html5lib tokenizer cases (../shared/html5lib/tokenizer/*.test)
// through text::Tokenizer, each in every initial state it lists, and
// compares the tokens. Parse errors are not compared.
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::text {
namespace {

// --------------------------------------------------------------------------
// A small JSON reader, enough for the test files: strings are decoded to
// UTF-8, a lone surrogate becoming U+FFFD (UTF-8 input cannot hold one).

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  // Set only for a JSON true. It stays false for the other kinds, so reading it without checking
  // the kind gives false.
  bool boolean = false;
  std::string str;  // String; Number: its source text
  std::vector<Json> items;
  // Kept in source order with repeated keys left in; find returns the first of them.
  std::vector<std::pair<std::string, Json>> members;

  // Returns null when the key is absent, and also for a value that is not an object, since its
  // members are empty. The pointer leads into this Json and is good only while that lives
  // unchanged.
  const Json* find(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hexDigit(s[k]);
    if (d < 0) return -1;
    // For "20AC" v runs 2, 32, 522, 8364, which is 0x20AC.
    v = v * 16 + d;
  }
  return v;
}

// Decodes the "\uXXXX" escape at s[i] == '\\' (surrogate pairs joined) into
// out; returns the index after it, or i when there is none.
std::size_t decodeUnicodeEscape(std::string_view s, std::size_t i, std::string& out) {
  if (i + 1 >= s.size() || s[i + 1] != 'u') return i;
  const int hi = hex4(s, i + 2);
  if (hi < 0) return i;
  std::size_t end = i + 6;
  char32_t cp = static_cast<char32_t>(hi);
  // A high surrogate is joined only with an escape that follows it directly. D83D then DE00 gives
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both escapes, twelve characters, are consumed.
  if (hi >= 0xD800 && hi <= 0xDBFF && end + 1 < s.size() && s[end] == '\\' && s[end + 1] == 'u') {
    const int lo = hex4(s, end + 2);
    // When the second escape is malformed (-1) or no low surrogate, end stays behind the first
    // one, so the next call decodes the second on its own.
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
      end += 6;
    }
  }
  AppendUtf8(out, cp);  // a lone surrogate is written as U+FFFD
  return end;
}

// A recursive-descent parser with one shared cursor, i_. Each method starts at the cursor and
// leaves it just behind what it read. After a failure the cursor may stand anywhere, so a reader
// serves for one document() call.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  std::optional<Json> document() {
    std::optional<Json> v = value();
    skipSpace();
    // Anything but white space after the value makes the whole text invalid, as in "[1] x".
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Moves the cursor only on a match, so value() can try one word after another. What follows the
  // word is not looked at: in "nullx" the x is left for the caller to reject.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<Json> value() {
    skipSpace();
    if (i_ >= s_.size()) return std::nullopt;
    Json v;
    const char c = s_[i_];
    if (c == '"') {
      v.kind = Json::Kind::String;
      if (!string(v.str)) return std::nullopt;
    } else if (c == '[') {
      v.kind = Json::Kind::Array;
      ++i_;
      skipSpace();
      // The empty array is settled before the loop because the loop demands a value first. That is
      // also what rejects "[1,]": after the comma value() meets the ']' and returns nothing.
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      while (true) {
        std::optional<Json> item = value();
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
        skipSpace();
        if (i_ >= s_.size()) return std::nullopt;
        // The separator is consumed by this test, so the comma check has to look one character
        // back.
        if (s_[i_++] == ']') break;
        if (s_[i_ - 1] != ',') return std::nullopt;
      }
    } else if (c == '{') {
      v.kind = Json::Kind::Object;
      ++i_;
      skipSpace();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      while (true) {
        skipSpace();
        std::string key;
        // The quote is tested before string() is called, because string() skips its first
        // character unseen.
        if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return std::nullopt;
        skipSpace();
        if (i_ >= s_.size() || s_[i_++] != ':') return std::nullopt;
        std::optional<Json> member = value();
        if (!member) return std::nullopt;
        v.members.emplace_back(std::move(key), std::move(*member));
        skipSpace();
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_++] == '}') break;
        if (s_[i_ - 1] != ',') return std::nullopt;
      }
    } else if (literal("null")) {
      v.kind = Json::Kind::Null;
    } else if (literal("true")) {
      v.kind = Json::Kind::Bool;
      v.boolean = true;
    } else if (literal("false")) {
      v.kind = Json::Kind::Bool;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The run of number characters is kept as text, without a check of its grammar; nothing here
      // converts it to a value.
      v.kind = Json::Kind::Number;
      const std::size_t begin = i_;
      while (i_ < s_.size() && std::string_view("+-.eE0123456789").find(s_[i_]) != std::string_view::npos) ++i_;
      v.str.assign(s_.substr(begin, i_ - begin));
    } else {
      return std::nullopt;
    }
    return v;
  }

  // A string from s_[i_] == '"'.
  bool string(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') {
        out.push_back(c);
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      if (e == 'u') {
        const std::size_t next = decodeUnicodeEscape(s_, i_, out);
        if (next == i_) return false;
        i_ = next;
        continue;
      }
      // Two parallel strings: the character at position k of kFrom stands for the one at position
      // k of kTo. 'n' is at 5 in the first, and the line feed is at 5 in the second. A new escape
      // must be added at the same place in both.
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      const std::size_t k = kFrom.find(e);
      if (k == std::string_view::npos) return false;
      out.push_back(kTo[k]);
      i_ += 2;
    }
    // The input ended before the closing quote.
    return false;
  }

  // Only a view: the text must outlive the reader. The Json values hold their own copies and do
  // not depend on it.
  std::string_view s_;
  std::size_t i_ = 0;
};

// The second round of unescaping of doubleEscaped cases: "\uXXXX" only.
std::string unescapeTwice(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      const std::size_t next = decodeUnicodeEscape(s, i, out);
      if (next != i) {
        i = next;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// --------------------------------------------------------------------------
// Tokens in one printed form for both sides, so that a mismatch shows as a
// readable diff: one token a line, strings quoted with control characters
// and '"' escaped.

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, bytes of 0x80 and above are negative and would pass the test for
    // control characters. As unsigned values they reach the last branch, which keeps UTF-8 text
    // readable.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The bare word null keeps an absent value apart from an empty string, printed "", and from the
// text null, which is printed in quotes.
std::string quoteOrNull(const std::optional<std::string>& s) { return s ? quote(*s) : "null"; }

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool selfClosing = false;
};

// Takes the tag by value because it sorts the attributes. Both sides are printed through here, so
// a mere difference in attribute order is no mismatch. A self-closing br with one attribute prints
// as StartTag "br" "id"="x" /.
std::string printStartTag(Tag tag) {
  std::ranges::sort(tag.attributes);
  std::string out = "StartTag " + quote(tag.name);
  for (const auto& [k, v] : tag.attributes) out += " " + quote(k) + "=" + quote(v);
  if (tag.selfClosing) out += " /";
  return out;
}

std::string printDoctype(const std::optional<std::string>& name, const std::optional<std::string>& publicId,
                         const std::optional<std::string>& systemId, bool correct) {
  return "DOCTYPE " + quoteOrNull(name) + " " + quoteOrNull(publicId) + " " + quoteOrNull(systemId) +
         (correct ? " correct" : " quirks");
}

// Turns the text gathered so far into a single Character line. Both token builders call it before
// they add any other token and once more at the end; without the last call trailing text would be
// lost.
void flushCharacters(std::vector<std::string>& out, std::string& pending) {
  if (pending.empty()) return;
  out.push_back("Character " + quote(pending));
  pending.clear();
}

// The expected tokens of a case, or an error message.
std::optional<std::vector<std::string>> expectedTokens(const Json& output, bool doubleEscaped, std::string& error) {
  // Null stays distinct from the empty string here because a DOCTYPE prints the two differently;
  // the other token kinds turn null into "".
  auto str = [&](const Json& j) -> std::optional<std::string> {
    if (j.kind == Json::Kind::Null) return std::nullopt;
    return doubleEscaped ? unescapeTwice(j.str) : j.str;
  };
  std::vector<std::string> out;
  std::string pending;
  for (const Json& t : output.items) {
    if (t.kind != Json::Kind::Array || t.items.empty()) {
      error = "malformed token";
      return std::nullopt;
    }
    const std::string& kind = t.items[0].str;
    const std::size_t n = t.items.size();
    if (kind == "Character" && n == 2) {
      pending += str(t.items[1]).value_or("");
      // Skips the flush, so that neighbouring Character tokens merge however the case file splits
      // them.
      continue;
    }
    flushCharacters(out, pending);
    if (kind == "StartTag" && n >= 3) {
      // The fourth item, the self-closing flag, is optional and counts as false when left out.
      Tag tag{str(t.items[1]).value_or(""), {}, n >= 4 && t.items[3].boolean};
      for (const auto& [k, v] : t.items[2].members)
        tag.attributes.emplace_back(doubleEscaped ? unescapeTwice(k) : k, str(v).value_or(""));
      out.push_back(printStartTag(std::move(tag)));
    } else if (kind == "EndTag" && n >= 2) {
      out.push_back("EndTag " + quote(str(t.items[1]).value_or("")));
    } else if (kind == "Comment" && n == 2) {
      out.push_back("Comment " + quote(str(t.items[1]).value_or("")));
    } else if (kind == "DOCTYPE" && n == 5) {
      out.push_back(printDoctype(str(t.items[1]), str(t.items[2]), str(t.items[3]), t.items[4].boolean));
    } else {
      // Also reached when a known kind has an unexpected number of items.
      error = "unknown token " + kind;
      return std::nullopt;
    }
  }
  flushCharacters(out, pending);
  return out;
}

// How a case's initial state is set up on the tokenizer.
struct InitialState {
  // Must equal the text in a case's initialStates list exactly; a state without an entry in
  // kStates is counted as skipped, not failed.
  std::string_view name;
  std::optional<Tokenizer::RawKind> kind;  // none: the data state, or a CDATA section
  std::string_view defaultTag;             // the end tag when the case names no last start tag
  bool cdata = false;
};

constexpr InitialState kStates[] = {
    {"Data state", std::nullopt, ""},
    {"RCDATA state", Tokenizer::RawKind::RcData, "title"},
    {"RAWTEXT state", Tokenizer::RawKind::RawText, "style"},
    {"Script data state", Tokenizer::RawKind::ScriptData, "script"},
    {"PLAINTEXT state", Tokenizer::RawKind::PlainText, "plaintext"},
    // The tokenizer opens a CDATA section only at "<![CDATA[" in foreign
    // content: the case's input follows one, and the data state after it.
    {"CDATA section state", std::nullopt, "", true},
};

constexpr std::string_view kCDataOpen = "<![CDATA[";

// The tokens the tokenizer gives for `input` from `state`, in the printed
// form; `problems` collects breaches of the tokenizer's own promises (the
// raw accessors against the decoded ones).
std::vector<std::string> actualTokens(std::string_view input, const InitialState& state, std::string_view lastStartTag,
                                      std::vector<std::string>& problems) {
  std::vector<std::string> out;
  std::string pending;
  // Declared at function level because input becomes a view of it and the tokenizer reads that
  // text until the end.
  const std::string cdataInput = state.cdata ? std::string(kCDataOpen) + std::string(input) : std::string();
  if (state.cdata) input = cdataInput;
  Tokenizer t(input);
  // The raw kinds are given a tag name whose end tag closes them. A case's own last start tag
  // takes precedence over the default.
  if (state.kind) t.setRawText(lastStartTag.empty() ? state.defaultTag : lastStartTag, *state.kind);
  t.setForeignContent(state.cdata);
  // Every token but an empty raw text consumes input, so this bounds a
  // tokenizer that stopped moving.
  const std::size_t guard = 2 * input.size() + 8;
  // For a 10-byte input guard is 28, so after 29 calls of next() without an end the loop stops and
  // reports a problem instead of hanging the test.
  for (std::size_t step = 0;; ++step) {
    if (step > guard) {
      problems.push_back("no end of tokens");
      break;
    }
    const TokenType type = t.next();
    if (type == TokenType::Error) break;
    // Checks that the added opener really led into a CDATA section: the first token must be text
    // whose raw form begins with it. Otherwise the case would be tested in the wrong state.
    if (state.cdata && step == 0 && (type != TokenType::Text || t.raw().substr(0, kCDataOpen.size()) != kCDataOpen))
      problems.push_back("no CDATA section at the start");
    // Foreign content is needed for the first token only; everything after it is read as ordinary
    // content.
    t.setForeignContent(false);
    switch (type) {
      case TokenType::Text:
      case TokenType::Comment:
      case TokenType::Doctype: {
        const std::string data = t.text();
        // dataIsRaw() promises that decoding changes nothing, so the decoded and the raw text must
        // then be equal.
        if (t.dataIsRaw() && data != t.rawData()) problems.push_back("dataIsRaw but text() differs: " + quote(data));
        if (type == TokenType::Text) {
          pending += data;  // adjacent character tokens merge
          break;
        }
        flushCharacters(out, pending);
        if (type == TokenType::Comment) {
          out.push_back("Comment " + quote(data));
          break;
        }
        // A DOCTYPE cut off by the end of input has no final '>', and ParseDoctype cannot tell
        // that from data alone.
        const bool closed = t.raw().ends_with('>');
        const Doctype d = ParseDoctype(data, closed);
        // The parsed name is a plain string with no absent state, so an empty one is printed as
        // null. The two identifiers are optional already and pass through as they are.
        out.push_back(printDoctype(d.name.empty() ? std::nullopt : std::optional<std::string>(d.name), d.publicId,
                                   d.systemId, !d.forceQuirks));
        break;
      }
      case TokenType::StartTag:
      case TokenType::SelfClosingTag: {
        flushCharacters(out, pending);
        if (t.selfClosing() != (type == TokenType::SelfClosingTag)) problems.push_back("selfClosing() disagrees");
        Tag tag{std::string(t.tagName()), {}, t.selfClosing()};
        const std::vector<Attribute> all = t.attributes();
        if (all.size() != t.attributeCount()) problems.push_back("attributeCount() disagrees");
        // Bounded by both counts, so that a disagreement, already recorded as a problem, does not
        // lead to an index out of range.
        for (std::size_t i = 0; i < t.attributeCount() && i < all.size(); ++i) {
          std::string key, value;
          t.appendAttrKey(i, key);
          t.appendAttrValue(i, value);
          if (key != all[i].key || value != all[i].value) problems.push_back("appendAttr* disagrees with attributes()");
          if (t.attrKeyIsRaw(i) && key != t.attrKeyRaw(i)) problems.push_back("attrKeyIsRaw but decoded " + quote(key));
          if (t.attrValueIsRaw(i) && value != t.attrValueRaw(i))
            problems.push_back("attrValueIsRaw but decoded " + quote(value));
          // The first of a repeated name counts.
          const bool repeated = std::ranges::any_of(tag.attributes, [&](const auto& a) { return a.first == key; });
          // Moves key and value away, so the comparisons with the raw and listed forms have to
          // come before it.
          if (!repeated) tag.attributes.emplace_back(std::move(key), std::move(value));
        }
        out.push_back(printStartTag(std::move(tag)));
        // The cases expect the tokenizer to stay in the data state; the tree
        // builder is what switches it.
        t.skipRawText();
        break;
      }
      case TokenType::EndTag:
        flushCharacters(out, pending);
        out.push_back("EndTag " + quote(t.tagName()));
        break;
      // Never reached, as the loop has already ended on Error.
      case TokenType::Error:
        break;
    }
  }
  flushCharacters(out, pending);
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "    " + l + "\n";
  return out.empty() ? "    (no tokens)\n" : out;
}

// Cases allowed to give other tokens than the file says, each with the
// reason. A case is named by its file, description and initial state.
struct AllowedDifference {
  std::string_view file, description, state, reason;
};
// While this is empty, every mismatch counts as a failure. An entry excuses one case in one state,
// and the Conformance test reports it once that case matches again.
const std::vector<AllowedDifference> kAllowedDifferences = {};

const AllowedDifference* allowedDifference(std::string_view file, std::string_view description,
                                           std::string_view state) {
  for (const AllowedDifference& a : kAllowedDifferences) {
    // All three names must match exactly, so a case run in several states needs an entry for each
    // state that differs.
    if (a.file == file && a.description == description && a.state == state) return &a;
  }
  return nullptr;
}

std::filesystem::path testDataDir() {
  // TARVO_TESTDATA is <root>/src/text/testdata; the shared data sits beside
  // the root.
  return std::filesystem::path(TARVO_TESTDATA).parent_path().parent_path().parent_path().parent_path() / "shared" /
         "html5lib" / "tokenizer";
}

// The reader the cases go through: a fault here would hide tokenizer faults
// behind equal mistakes on both sides.
TEST(TextHtml5libTokenizer, JsonStrings) {
  struct Row {
    std::string json;
    std::optional<std::string> want;  // none: not JSON
  };
  const std::vector<Row> rows = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uDFFF\uD800x")", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // lone surrogates
      {"\"\xD0\x96\"", "\xD0\x96"},                             // UTF-8 kept
      {R"("\u12")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("open)", std::nullopt},
  };
  for (const Row& r : rows) {
    const std::optional<Json> v = JsonReader(r.json).document();
    if (!r.want) {
      EXPECT_FALSE(v.has_value()) << r.json;
      continue;
    }
    // An assertion rather than an expectation, because the next lines dereference v.
    ASSERT_TRUE(v.has_value()) << r.json;
    EXPECT_EQ(v->kind, Json::Kind::String) << r.json;
    EXPECT_EQ(v->str, *r.want) << r.json;
  }

  const std::optional<Json> doc =
      JsonReader(R"( {"tests": [{"a": [null, true, false, -1.5e3, {}, []]}], "b": "\\u0041"} )").document();
  ASSERT_TRUE(doc.has_value());
  const Json* a = doc->find("tests")->items.at(0).find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].kind, Json::Kind::Null);
  EXPECT_TRUE(a->items[1].boolean);
  EXPECT_EQ(a->items[2].kind, Json::Kind::Bool);
  EXPECT_FALSE(a->items[2].boolean);
  EXPECT_EQ(a->items[3].str, "-1.5e3");
  EXPECT_EQ(a->items[4].kind, Json::Kind::Object);
  EXPECT_EQ(a->items[5].kind, Json::Kind::Array);
  EXPECT_EQ(doc->find("b")->str, "\\u0041");
  EXPECT_FALSE(JsonReader("[1,]").document().has_value());
  EXPECT_FALSE(JsonReader("{\"a\" 1}").document().has_value());
  EXPECT_FALSE(JsonReader("[1] x").document().has_value());

  // doubleEscaped: a second round of "\uXXXX" only.
  EXPECT_EQ(unescapeTwice("\\u0041\\uD83D\\uDE00\\uDC00\\n\\u12"),
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD\\n\\u12");
}

TEST(TextHtml5libTokenizer, Conformance) {
  const std::filesystem::path dir = testDataDir();
  // Absent data skips the test, whereas a directory without .test files fails it below.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no html5lib tokenizer cases at " << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps the reports, and which failures fall
  // under the print limit, the same from run to run.
  std::ranges::sort(files);
  ASSERT_FALSE(files.empty()) << dir;

  constexpr int kMaxPrinted = 30;
  // Each case counts once per initial state, and ran is the sum of the other three.
  int ran = 0, matched = 0, allowed = 0, failed = 0;
  std::vector<std::pair<std::string, int>> skipped;  // reason, count
  // Counts skipped cases by reason, in the order in which the reasons first appear.
  auto skip = [&](std::string reason) {
    for (auto& [r, count] : skipped) {
      if (r == reason) {
        ++count;
        return;
      }
    }
    skipped.emplace_back(std::move(reason), 1);
  };

  for (const std::filesystem::path& path : files) {
    const std::string file = path.filename().string();
    // Binary mode keeps line endings as they are in the file on every platform.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The temporary string lives until the end of this statement, which is long enough because the
    // parsed values own their text.
    const std::optional<Json> root = JsonReader(buffer.str()).document();
    ASSERT_TRUE(root.has_value()) << "cannot read " << path;
    if (root->find("xmlViolationTests") != nullptr) {
      // These expect the input coerced into an XML infoset first.
      for (std::size_t k = 0; k < root->find("xmlViolationTests")->items.size(); ++k) skip("XML infoset coercion");
      continue;
    }
    const Json* tests = root->find("tests");
    ASSERT_NE(tests, nullptr) << "no tests in " << path;
    for (std::size_t index = 0; index < tests->items.size(); ++index) {
      const Json& test = tests->items[index];
      const Json* description = test.find("description");
      const Json* input = test.find("input");
      const Json* output = test.find("output");
      // Ends the whole test, since a case lacking one of these means the file was misread, and the
      // pointers are dereferenced below.
      ASSERT_TRUE(description && input && output) << file << " case " << index;
      const Json* doubleEscapedJson = test.find("doubleEscaped");
      const bool doubleEscaped = doubleEscapedJson != nullptr && doubleEscapedJson->boolean;
      // Input and expected tokens must go through the second unescaping together, or the case
      // would compare different texts.
      const std::string source = doubleEscaped ? unescapeTwice(input->str) : input->str;
      const Json* lastStartTagJson = test.find("lastStartTag");
      const std::string lastStartTag = lastStartTagJson != nullptr ? lastStartTagJson->str : "";
      std::vector<std::string> states;
      if (const Json* s = test.find("initialStates")) {
        for (const Json& state : s->items) states.push_back(state.str);
      } else {
        states.emplace_back("Data state");
      }
      std::string error;
      const std::optional<std::vector<std::string>> want = expectedTokens(*output, doubleEscaped, error);
      ASSERT_TRUE(want.has_value()) << file << " case " << index << ": " << error;

      for (const std::string& stateName : states) {
        const auto state = std::ranges::find(kStates, stateName, &InitialState::name);
        if (state == std::end(kStates)) {
          skip("unknown state " + stateName);
          continue;
        }
        ++ran;
        std::vector<std::string> problems;
        const std::vector<std::string> got = actualTokens(source, *state, lastStartTag, problems);
        // Looked up before the comparison so that an entry whose case now matches is noticed too.
        const AllowedDifference* allowance = allowedDifference(file, description->str, stateName);
        if (got == *want && problems.empty()) {
          ++matched;
          if (allowance != nullptr)
            ADD_FAILURE() << "allowed difference no longer differs, remove it: " << file << " "
                          << quote(description->str) << " (" << stateName << ")";
          continue;
        }
        // An allowance covers different tokens only. A case with entries in problems fails even
        // when it is listed.
        if (allowance != nullptr && problems.empty()) {
          ++allowed;
          continue;
        }
        // The count goes up before the limit is tested, so failures beyond the thirtieth are still
        // included in the totals and in the closing message.
        if (++failed > kMaxPrinted) continue;
        std::string problemText;
        for (const std::string& p : problems) problemText += "    " + p + "\n";
        ADD_FAILURE() << file << " case " << index << " " << quote(description->str) << " (" << stateName
                      << (lastStartTag.empty() ? "" : ", last start tag " + lastStartTag) << ")\n  input: "
                      << quote(source) << "\n  expected:\n"
                      << joinLines(*want) << "  actual:\n"
                      << joinLines(got) << (problems.empty() ? "" : "  problems:\n" + problemText);
      }
    }
  }

  int skippedTotal = 0;
  std::string skippedText;
  for (const auto& [reason, count] : skipped) {
    skippedTotal += count;
    skippedText += "\n  " + std::to_string(count) + " skipped: " + reason;
  }
  std::cout << "html5lib tokenizer: " << ran << " cases ran, " << matched << " matched, " << allowed
            << " allowed to differ, " << failed << " failed, " << skippedTotal << " skipped" << skippedText << "\n";
  if (failed > kMaxPrinted) ADD_FAILURE() << failed - kMaxPrinted << " more failures not printed";
  // Guards against a run that passes because every case was skipped.
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace tarvo::text
