/*
 * Checks the translation table, the language switch and the formatter. The table is compared row
 * by row with a tab-separated golden file, so an edit to one needs the same edit to the other.
 * Tests that switch the language share one process-wide setting and use a fixture that resets it,
 * while the formatter tests need no fixture because formatting does not read the language. The
 * last test reads texts while another thread keeps switching.
 */
#include "gui/app/settings/language.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::gui {
namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// Sets a language for one test and puts "sr" back afterwards.
class Language : public ::testing::Test {
 protected:
  // Runs after failed assertions too, so a test that stops early does not leave English behind for
  // the next one.
  void TearDown() override { setLanguage("sr"); }
};

// One quoted field of the golden file, with \n turned into a line break.
std::string unquote(std::string s) {
  EXPECT_GE(s.size(), 2u);
  EXPECT_EQ(s.front(), '"');
  EXPECT_EQ(s.back(), '"');
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only the pair backslash and n is decoded; any other backslash stays as it is. The break
    // becomes one byte and the extra ++i skips the n.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> goldenTable() {
  // The macro has to expand to a string literal, since it is joined with the file name at compile
  // time.
  std::ifstream in(TARVO_TESTDATA "/translations.tsv");
  EXPECT_TRUE(in.good());
  std::vector<std::pair<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are not rows and do not count towards the total.
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // Splits at the first tab, so the key is everything before it and the English text everything
    // after it.
    rows.emplace_back(unquote(line.substr(0, tab)), unquote(line.substr(tab + 1)));
  }
  return rows;
}

TEST_F(Language, CurrentLanguage) {
  // First test of the binary: nothing stored yet in this process.
  EXPECT_EQ(currentLanguage(), "sr");
  setLanguage("en");
  EXPECT_EQ(currentLanguage(), "en");
  // An empty text is stored like any other but reads back as "sr"; "de" below comes back unchanged
  // although it has no translation.
  setLanguage("");
  EXPECT_EQ(currentLanguage(), "sr");
  setLanguage("de");
  EXPECT_EQ(currentLanguage(), "de");
}

TEST_F(Language, TableMatchesGoldenFileInOrder) {
  auto golden = goldenTable();
  auto table = translationTable();
  // The count is fixed here, so adding or removing a row means changing this number as well. Both
  // size checks are ASSERTs because the loop below indexes the two lists together.
  ASSERT_EQ(golden.size(), 277u);
  ASSERT_EQ(table.size(), golden.size());
  std::set<std::string> keys;
  for (std::size_t i = 0; i < golden.size(); ++i) {
    EXPECT_EQ(table[i].key, golden[i].first) << "row " << i + 1;
    EXPECT_EQ(table[i].english, golden[i].second) << "row " << i + 1;
    // A repeated key would hide its second English text, as the index keeps the first row only.
    EXPECT_TRUE(keys.insert(golden[i].first).second) << "repeated key " << golden[i].first;
  }
  // Every row through tr, in both languages.
  setLanguage("en");
  for (const auto& [key, english] : golden) EXPECT_EQ(utf8(tr(key)), english) << key;
  setLanguage("sr");
  for (const auto& [key, english] : golden) EXPECT_EQ(utf8(tr(key)), key);
}

TEST_F(Language, Translation) {
  struct Case {
    const char* language;
    const char* key;
    const char* want;
  };
  // Each row sets its own language, so the order of the rows does not matter.
  const Case cases[] = {
      {"sr", "Sve vesti", "Sve vesti"},
      {"sr", "nije ključ", "nije ključ"},
      {"en", "Sve vesti", "All news"},
      {"en", "nije ključ", "nije ključ"},
      {"en", "", ""},
      // Blanks and case are part of a key.
      {"en", "Greška: ", "Error: "},
      {"en", "Greška:", "Greška:"},
      {"en", "Greška", "Error"},
      {"en", "greška", "greška"},
      {"en", " · izvor: %s", " · source: %s"},
      {"en", "Fascikla ", "Folder "},
      {"en", "Fascikla", "Folder"},
      {"en", "banka, berza, inflacija\nzapeta ili novi red = OR",
       "bank, stock market, inflation\ncomma or new line = OR"},
      // Only exactly "en" switches.
      {"EN", "Sve vesti", "Sve vesti"},
      {"en ", "Sve vesti", "Sve vesti"},
      {"de", "Sve vesti", "Sve vesti"},
      {"", "Sve vesti", "Sve vesti"},
  };
  for (const Case& c : cases) {
    setLanguage(c.language);
    EXPECT_EQ(utf8(tr(c.key)), c.want) << "[" << c.language << "] " << c.key;
  }
}

TEST_F(Language, KeysWithoutTextInPartsGetTheirDays) {
  setLanguage("en");
  EXPECT_EQ(utf8(tr("14 dana")), "14 days");
  EXPECT_EQ(utf8(tr("180 dana")), "180 days");
}

TEST_F(Language, FormattedKeyTranslatesBeforeFormatting) {
  setLanguage("en");
  EXPECT_EQ(utf8(tr("%d vesti u filteru %q")), "%d news items in filter %q");
  // The quotes inside the name come out escaped, within the pair that %q itself adds.
  EXPECT_EQ(utf8(trf("%d vesti u filteru %q", 12, std::string("Biznis \"A\""))),
            "12 news items in filter \"Biznis \\\"A\\\"\"");
  // A formatted key is no key.
  EXPECT_EQ(utf8(tr("12 vesti u filteru \"Biznis\"")), "12 vesti u filteru \"Biznis\"");
  setLanguage("sr");
  EXPECT_EQ(utf8(trf("%d vesti u filteru %q", 3, "Sport")), "3 vesti u filteru \"Sport\"");
}

TEST(Format, Verbs) {
  struct Case {
    QString format;
    std::vector<FormatArg> args;
    const char* want;
  };
  // The rows cover fitting values, then missing, mismatched, unknown, surplus and cut-off verbs,
  // and last the largest unsigned 64-bit number, which would come out wrong if it passed through a
  // signed type.
  const Case cases[] = {
      {"%s · uklonjeno %d starih vesti", {"Gotovo", 7}, "Gotovo · uklonjeno 7 starih vesti"},
      {"Osvežavanje završeno · novih: %d · grešaka: %d", {0, -2}, "Osvežavanje završeno · novih: 0 · grešaka: -2"},
      {"%q", {"a\nb"}, "\"a\\nb\""},
      {"%q", {QString::fromUtf8("ćir")}, "\"ćir\""},
      {"100%% %s", {"done"}, "100% done"},
      {"no verbs", {}, "no verbs"},
      {"%d and %d", {1}, "1 and %!d(MISSING)"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%x", {5}, "%!x(int=5)"},
      {"%d", {1, "y", 2}, "1%!(EXTRA string=y, int=2)"},
      {"end %", {}, "end %!(NOVERB)"},
      {"%d", {std::uint64_t{18446744073709551615u}}, "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(formatArgs(c.format, c.args)), c.want) << utf8(c.format);
}

TEST_F(Language, AnyThreadWhileLanguageChanges) {
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    // Even steps store "sr" and odd ones "en", so the reader meets both languages in no fixed
    // order.
    for (int i = 0; !stop; ++i) setLanguage(i % 2 ? "en" : "sr");
  });
  for (int i = 0; i < 20000; ++i) {
    std::string got = utf8(tr("Sve vesti"));
    // Either full text is right at any moment; a mixture or an empty text is not.
    ASSERT_TRUE(got == "Sve vesti" || got == "All news") << got;
  }
  stop = true;
}

}  // namespace
}  // namespace tarvo::gui
