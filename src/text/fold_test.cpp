#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::text {
namespace {

TEST(TextFold, SerbianLettersOfBothScripts) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"Đorđe Čvorović", "djordje cvorovic"},
      {"ЂОРЂЕ", "djordje"},
      {"Љубав", "ljubav"},
      {"Џак", "dzak"},
      {"ЉУБАВ ЊЕГОШ", "ljubav njegos"},
      {"Жижа Зец", "ziza zec"},             // Ж and З both become z
      {"Ћ Ц Ч Ć Č ћ ц ч ć č", "c c c c c c c c c c"},
      {"Šuma Žabljak", "suma zabljak"},
      {"Јована Хаџић", "jovana hadzic"},
      {"АБВГДЕИКЛМНОПРСТУФ", "abvgdeiklmnoprstuf"},
      {"C\xCC\x8C", "c"},                    // C + combining caron, as Č
      {"c\xCC\x81" "a", "ca"},               // c + combining acute, as ća
      {"café", "café"},                      // outside the table
      {"я", "я"},
      {"ЯЁ", "яё"},                          // other Cyrillic letters only lower-cased
      {"ÉÜ", "éü"},
      {"e\xCC\x81", "\xC3\xA9"},             // NFC also for letters outside the table
      {"Ǆ ǆ", "ǆ ǆ"},                        // single-character digraphs stay
      {"HELLO, World 123!", "hello, world 123!"},
      {"", ""},
      {"İ", "i"},                            // simple mapping: one character
      {"ΣΑΣ", "σασ"},                        // simple mapping: no final sigma
      {"ＡＢ", "ａｂ"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, four bytes
      {"ȺȾȺȾȺȾȺ", "ⱥⱦⱥⱦⱥⱦⱥ"},                    // lower case one byte longer
      {"Жар Č C\xCC\x8C", "zar c c"},          // decomposition after composed text
      {"Ж€ Š", "z€ s"},                          // beyond two-byte characters
      {"Жa\xCC\x81", "z\xC3\xA1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.in), c.want) << c.in;
}

TEST(TextNormalize, SwitchesChooseFoldingAndCase) {
  struct Case {
    std::string in;
    bool caseSensitive, distinguishScripts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Đak", false, false, "djak"},
      {"Đak", true, false, "Djak"},
      {"Đak", false, true, "đak"},
      {"Đak", true, true, "Đak"},
      {"ЉУБАВ", true, false, "LjUBAV"},  // upper-case digraphs are capital + small
      {"Њ Џ Ђ Љ", true, false, "Nj Dz Dj Lj"},
      {"ЉУБАВ", false, true, "љубав"},
      {"C\xCC\x8C", true, true, "Č"},  // with both switches: just NFC
      {"C\xCC\x8C", false, true, "č"},
      {"C\xCC\x8C", true, false, "C"},
      {"ABC", true, true, "ABC"},
      {"ABC", false, true, "abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Normalize(c.in, c.caseSensitive, c.distinguishScripts), c.want)
        << c.in << " " << c.caseSensitive << c.distinguishScripts;
}

TEST(TextNormalize, KeepsInvalidBytes) {
  EXPECT_EQ(Fold("A\xFF" "B"), "a\xFF" "b");
  EXPECT_EQ(Fold("Ж\xC3" "Ж"), "z\xC3" "z");
  EXPECT_EQ(Fold("\xED\xA0\x80Š"), "\xED\xA0\x80s");
  EXPECT_EQ(Normalize("e\xCC\x81\xFF", true, true), "\xC3\xA9\xFF");
  EXPECT_EQ(Normalize("\xFF" "C\xCC\x8C", false, false), "\xFF" "c");
}

}  // namespace
}  // namespace tarvo::text
