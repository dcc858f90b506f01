/*
 * Checks colour parsing, the theme registry, the seasonal theme and the loading of theme folders,
 * mostly through the public functions and comparing results as text: colours as hex strings,
 * refusals by their messages. Built-in and seasonal palettes are held against tab-separated tables
 * under TARVO_TESTDATA. The registry is shared by the whole process, so expectations such as nine
 * labels hold only while no other case leaves a theme behind; the ThemeFolder fixture therefore
 * empties the custom themes after each of its tests. The Seasons fixture pins the process time
 * zone in the same way and puts it back.
 */
#include "gui/theme/theme.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "gui/theme/theme_internal.hpp"

namespace tarvo::gui {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Clock = std::chrono::system_clock;

// Alpha is always printed, so an opaque colour ends in "ff" and a lost alpha shows up in a
// comparison: {1, 2, 3, 255} gives "#010203ff".
std::string hex(Rgba c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.r, c.g, c.b, c.a); }

// Splits a tab-separated test table into rows of cells, leaving out blank lines and lines that
// start with "#". An empty cell at the end of a line is dropped, because getline finds nothing
// after the last tab; the callers' checks on the row size catch that.
std::vector<std::vector<std::string>> readTable(const std::string& name) {
  std::ifstream in(std::string(TARVO_TESTDATA) + "/" + name);
  // Not fatal, since a function returning a value cannot use ASSERT: an unreadable table is
  // reported here and then yields no rows.
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The seven colours of a palette as "#rrggbbaa".
std::vector<std::string> colours(const Palette& p) {
  // This order is the column order of the palette tables; changing one without the other makes the
  // comparisons fail.
  return {hex(p.Primary),   hex(p.Background), hex(p.InputBackground), hex(p.MenuBackground),
          hex(p.Separator), hex(p.Foreground), hex(p.Placeholder)};
}

// Table colours are #rrggbb with alpha 255.
std::vector<std::string> tableColours(const std::vector<std::string>& row, std::size_t from) {
  // `from` is the first colour column: 3 after key, label and variant in the built-in table, 2
  // after season and variant in the seasonal one.
  std::vector<std::string> out;
  for (std::size_t i = from; i < row.size(); ++i) out.push_back(row[i] + "ff");
  return out;
}

// The error texts show the order of the steps. Blanks around the text and one "#" go first, so
// "##abc" is reported as "#abc". Three digits are doubled before they are checked, so "#ggg" is
// reported as "gggggg". With eight digits the first six are judged before the alpha pair:
// "112233zz" fails on alpha, "aa bb cc" on the colour. Signs and "0x" are refused even where the
// length is six.
TEST(ParseColor, Table) {
  struct Case {
    const char* text;
    const char* want;  // "#rrggbbaa" or the error
  };
  const Case cases[] = {
      {"#ABC", "#aabbccff"},
      {"abc", "#aabbccff"},
      {"  #aabbcc\t", "#aabbccff"},
      {"#AaBbCc", "#aabbccff"},
      {"#11223344", "#11223344"},
      {"000000", "#000000ff"},
      {"#12345", "invalid colour \"12345\""},
      {"#ggg", "invalid colour \"gggggg\""},
      {"#112233zz", "invalid alpha in \"112233zz\""},
      {"#", "invalid colour \"\""},
      {"##abc", "invalid colour \"#abc\""},
      {"#+12345", "invalid colour \"+12345\""},
      {"0x1234", "invalid colour \"0x1234\""},
      {"#aa bb cc", "invalid colour \"aa bb cc\""},
      {"   ", "missing colour"},
      {"", "missing colour"},
  };
  for (const Case& c : cases) {
    auto got = parseColor(c.text);
    // Success and failure share one column: the colour as hex or the message. A case that should
    // fail but parses shows the colour it produced.
    EXPECT_EQ(got ? hex(*got) : got.error().message(), c.want) << "\"" << c.text << "\"";
  }
}

TEST(Builtins, PalettesMatchTable) {
  auto rows = readTable("builtin_palettes.tsv");
  // Eight built-in themes with a light and a dark row each.
  ASSERT_EQ(rows.size(), 16u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 10u);
    auto s = Get(row[0]);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(s) << row[0];
    EXPECT_EQ(s->Key, row[0]);
    EXPECT_EQ(s->Label, row[1]);
    EXPECT_EQ(colours(row[2] == "light" ? s->Light : s->Dark), tableColours(row, 3)) << row[0] << " " << row[2];
  }
}

// A row is either a key and "absent", or a key with radius, padding, inner padding and "yes" or
// "no" for the bevel. The two are kept apart so that a theme without a style differs from one that
// spells out the default values.
TEST(Builtins, StylesMatchTable) {
  for (const auto& row : readTable("builtin_styles.tsv")) {
    ASSERT_GE(row.size(), 2u);
    auto s = Get(row[0]);
    ASSERT_TRUE(s) << row[0];
    if (row[1] == "absent") {
      EXPECT_FALSE(s->Style) << row[0];
      EXPECT_EQ(EffectiveStyle(*s), (Style{8, 3, 4, false})) << row[0];
      continue;
    }
    ASSERT_TRUE(s->Style) << row[0];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(*s->Style, (Style{std::stof(row[1]), std::stof(row[2]), std::stof(row[3]), row[4] == "yes"})) << row[0];
    EXPECT_EQ(EffectiveStyle(*s), *s->Style);
  }
}

// Order matters here beyond display: customLabels() below counts on eight built-ins at the front
// and "Season" at the end.
TEST(Builtins, LabelsInRegistrationOrder) {
  EXPECT_THAT(Labels(), ElementsAreArray({"Tarvo", "Windows XP", "Windows 98", "macOS", "Dracula", "Nord", "Gruvbox",
                                          "Solarized", "Season"}));
}

// Only the label "Season" is matched loosely, trimmed and in any case. Other labels and all keys
// compare exactly, so " Nord" and "nord" fall back to "tarvo", and the key " nord" falls back to
// "Tarvo".
TEST(Registry, LabelAndKeyLookups) {
  struct Case {
    const char* label;
    const char* key;
  };
  const Case byLabel[] = {
      {"Season", "season"}, {" season\t", "season"}, {"SEASON", "season"},         {"Nord", "nord"},
      {" Nord", "tarvo"},   {"nord", "tarvo"},       {"Windows 98", "windows-98"}, {"", "tarvo"},
  };
  for (const Case& c : byLabel) EXPECT_EQ(KeyForLabel(c.label), c.key) << "\"" << c.label << "\"";
  // Same column order as above, but here the key is the input and the label the expected result.
  const Case byKey[] = {
      {"Season", "season"}, {"Nord", "nord"},    {"macOS", "macos"}, {"Tarvo", "missing"},
      {"Tarvo", " nord"},   {"Tarvo", "Season"}, {"Tarvo", ""},
  };
  for (const Case& c : byKey) EXPECT_EQ(LabelForKey(c.key), c.label) << "\"" << c.key << "\"";
  EXPECT_FALSE(Get("missing"));
  EXPECT_FALSE(Get("Nord"));
}

Palette someColours() {
  Palette p;
  // One colour that is not transparent black is enough for isZero() to be false, so the palette
  // counts as present.
  p.Primary = {1, 2, 3, 255};
  return p;
}

TEST(Registry, RegisterRefusals) {
  // Builds a theme that passes the palette checks, so each case below fails for the one thing it
  // changes.
  auto theme = [](std::string key, std::string label) {
    Schema s;
    s.Key = std::move(key);
    s.Label = std::move(label);
    s.Light = someColours();
    s.Dark = someColours();
    return s;
  };
  struct Case {
    Schema schema;
    const char* want;
  };
  Schema noLight = theme("x-1", "X 1");
  noLight.Light = {};
  Schema noDark = theme("x-2", "X 2");
  noDark.Dark = {};
  Schema badStyle = theme("x-3", "X 3");
  badStyle.Style = Style{1, -1, 1, false};
  // Blank key, empty label and no light palette at once: the key check has to report first.
  Schema blankBeatsAll = theme(" ", "");
  blankBeatsAll.Light = {};
  // Keys and labels are trimmed before the reserved and duplicate checks, hence " nord\n" clashes
  // with "nord" and is quoted without its blanks. The duplicate cases pair a taken key with a free
  // label and the other way round, so each check is reached on its own.
  const Case cases[] = {
      {theme(" \t", "X"), "theme key is required"},
      {theme("x", "  "), "theme label is required"},
      {blankBeatsAll, "theme key is required"},
      {noLight, "light palette is required"},
      {noDark, "dark palette is required"},
      {badStyle, "style padding must be a finite non-negative number"},
      {theme("season", "Something"), "theme key or label is reserved for the seasonal theme"},
      {theme(" season ", "Something"), "theme key or label is reserved for the seasonal theme"},
      {theme("x", "sEaSoN "), "theme key or label is reserved for the seasonal theme"},
      {theme("nord", "Other"), "duplicate theme key \"nord\""},
      {theme(" nord\n", "Other"), "duplicate theme key \"nord\""},
      {theme("x", "Nord"), "duplicate theme label \"Nord\""},
      {theme("x", " Nord "), "duplicate theme label \"Nord\""},
  };
  for (const Case& c : cases) {
    auto st = Register(c.schema);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
  }
  // Eight built-ins plus "Season": a refused theme must leave nothing in the registry.
  EXPECT_EQ(Labels().size(), 9u);
}

// --- seasons, in a pinned time zone ---------------------------------------

class Seasons : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    hadTZ_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (hadTZ_) oldTZ_ = old;
    // Central European time without the zone database: +1, summer +2.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library read the changed TZ; without it local time conversions could keep using
    // the previous zone.
    tzset();
  }
  void TearDown() override {
    // A variable that was not set is removed again instead of being set to some value, so later
    // tests see the environment they started with.
    if (hadTZ_) {
      setenv("TZ", oldTZ_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool hadTZ_ = false;
  std::string oldTZ_;
};

// An instant given in UTC.
Clock::time_point utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Counts years from 1900 and months from 0. timegm reads the fields as UTC whatever TZ says,
  // where mktime would apply the pinned zone. For example, utc(2025, 2, 28, 23) is 1 March 00:00
  // local at +1.
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return Clock::from_time_t(timegm(&t));
}

TEST_F(Seasons, NamesByLocalMonth) {
  struct Case {
    Clock::time_point t;
    const char* want;
  };
  // Boundaries are tested on both sides in local time. 31 May 21:59:59 UTC is 23:59:59 in summer
  // time (+2) and still spring; one second later it is 1 June and summer.
  const Case cases[] = {
      {utc(2025, 2, 28, 11), "winter"},  {utc(2025, 2, 28, 22, 59, 59), "winter"},  // 23:59:59 local
      {utc(2025, 2, 28, 23), "spring"},                                             // 1 March 00:00 local
      {utc(2024, 2, 29, 12), "winter"},  {utc(2025, 5, 31, 21, 59, 59), "spring"},
      {utc(2025, 5, 31, 22), "summer"},  // 1 June 00:00 summer time
      {utc(2025, 8, 31, 22), "autumn"},  {utc(2025, 11, 30, 12), "autumn"},
      {utc(2025, 11, 30, 23), "winter"},  // 1 December 00:00 local
      {utc(2026, 1, 15), "winter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeasonName(c.t), c.want) << Clock::to_time_t(c.t);
    auto s = GetAt("season", c.t);
    ASSERT_TRUE(s);
    // Key and label stay the same in every season; only the content follows the date.
    EXPECT_EQ(s->Key, "season");
    EXPECT_EQ(s->Label, "Season");
    EXPECT_EQ(s->Light, seasonForDate(c.t).Light);
  }
}

TEST_F(Seasons, NextChange) {
  struct Case {
    Clock::time_point t, want;
  };
  // The offset that counts is the one at the boundary, not at the starting time: from 10 September
  // (+2) the next change is 1 December 00:00 at +1, which is 30 November 23:00 UTC. A time exactly
  // on a boundary moves on to the following one.
  const Case cases[] = {
      {utc(2025, 12, 15, 11), utc(2026, 2, 28, 23)},          // 15 December -> 1 March next year
      {utc(2025, 5, 31, 22), utc(2025, 8, 31, 22)},           // exactly 1 June -> 1 September
      {utc(2025, 1, 1), utc(2025, 2, 28, 23)},                // -> 1 March 00:00 CET
      {utc(2024, 1, 1), utc(2024, 2, 29, 23)},                // leap year
      {utc(2025, 9, 10), utc(2025, 11, 30, 23)},              // -> 1 December
      {utc(2025, 12, 31, 22, 59, 59), utc(2026, 2, 28, 23)},  // last second of the year
      {utc(2025, 11, 30, 23), utc(2026, 2, 28, 23)},          // exactly 1 December
      {utc(2025, 2, 28, 22, 59, 59), utc(2025, 2, 28, 23)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clock::to_time_t(NextSeasonChange(c.t)), Clock::to_time_t(c.want)) << Clock::to_time_t(c.t);
  }
  // Strictly after, at sub-second precision.
  auto boundary = utc(2025, 2, 28, 23);
  // Compared as time points, because time_t would drop the milliseconds. One millisecond before
  // the boundary still yields that boundary, one after it yields 1 June local midnight, 31 May
  // 22:00 UTC.
  EXPECT_EQ(NextSeasonChange(boundary - std::chrono::milliseconds(1)), boundary);
  EXPECT_EQ(NextSeasonChange(boundary + std::chrono::milliseconds(1)), utc(2025, 5, 31, 22));
}

TEST_F(Seasons, PalettesMatchTable) {
  // Each date lies in the middle month of its season, well away from the boundaries.
  const std::map<std::string, Clock::time_point> when = {{"spring", utc(2025, 4, 1)},
                                                         {"summer", utc(2025, 7, 1)},
                                                         {"autumn", utc(2025, 10, 1)},
                                                         {"winter", utc(2025, 1, 1)}};
  auto rows = readTable("season_palettes.tsv");
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 9u);
    // at() throws for a season name the map does not hold, so a misspelt table row fails the test.
    Schema s = seasonForDate(when.at(row[0]));
    EXPECT_EQ(colours(row[1] == "light" ? s.Light : s.Dark), tableColours(row, 2)) << row[0] << " " << row[1];
    // Style is optional; an absent one compares unequal, so this also checks that the seasonal
    // theme carries a style.
    EXPECT_EQ(s.Style, (Style{10, 3, 5, false}));
  }
}

// --- theme files and the themes folder --------------------------------------

std::string themeYaml(const std::string& key, const std::string& label, const std::string& extra = "") {
  // Key and label are pasted in as raw YAML, so callers that need outer blanks kept must quote
  // them, as in "'  nord  '". The result is a complete valid theme; `extra` lands at the top level
  // after the dark palette.
  std::string y = "key: " + key + "\nlabel: " + label + "\n";
  for (const char* variant : {"light", "dark"}) {
    y += std::string(variant) + ":\n";
    for (const char* c :
         {"primary", "background", "input_background", "menu_background", "separator", "foreground", "placeholder"}) {
      // The quotes are needed: after a blank, "#" would start a YAML comment and the colour would
      // be lost.
      y += std::string("    ") + c + ": \"#102030\"\n";
    }
  }
  return y + extra;
}

class ThemeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-themes-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real folder
    // name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot keep the custom themes
    // below from being dropped.
    std::filesystem::remove_all(dir_, ec);
    // Drop this test's custom themes.
    (void)LoadDirectory(dir_ + "/missing");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it. Binary mode keeps the byte count exact for the size tests.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  // The messages of the errors LoadDirectory joined, one per file.
  std::vector<std::string> load() const {
    auto st = LoadDirectory(dir_);
    // An empty result means every theme file was accepted or passed over without an error.
    if (st) return {};
    std::vector<std::string> out;
    for (const Error& e : st.error().joined()) out.push_back(e.message());
    return out;
  }
  std::vector<std::string> customLabels() const {
    // Custom themes sit between the eight built-ins and "Season". A new built-in theme means
    // changing the 8 here.
    auto labels = Labels();
    return std::vector<std::string>(labels.begin() + 8, labels.end() - 1);
  }
  std::string dir_;
};

// Loads one folder with many kinds of file. The leading letters fix the order, since errors and
// labels are expected in file name order. Twelve files give an error and seven load. The rest give
// neither: c-nord, f-season and p-same-key-2, whose key is taken or reserved, the two files
// without a YAML extension, and the folder named like a theme file.
TEST_F(ThemeFolder, FilesTable) {
  const std::string style = "style:\n    radius: 256\n";
  write("a-dark.yaml",
        "key: k-dark\nlabel: L dark\nlight:\n    primary: '#fff'\n    background: '#fff'\n"
        "    input_background: '#fff'\n    menu_background: '#fff'\n    separator: '#fff'\n"
        "    foreground: '#fff'\n    placeholder: '#fff'\n");
  std::string noSeparator = themeYaml("k-sep", "L sep");
  // rfind picks the separator line of the dark palette, the last one. A palette with one colour
  // left out is reported by that colour, while a-dark.yaml, with no dark palette at all, is
  // reported as a whole.
  noSeparator.erase(noSeparator.rfind("    separator"), std::string("    separator: \"#102030\"\n").size());
  write("b-sep.yaml", noSeparator);
  write("c-nord.yaml", themeYaml("'  nord  '", "Another"));
  write("d-label.yaml", themeYaml("k-label", "Nord"));
  write("e-reserved.yaml", themeYaml("k-reserved", "season"));
  write("f-season.yaml", themeYaml("season", "Whatever"));
  write("g-extra-top.yaml", themeYaml("k-extra", "L extra", "extra: 1\n"));
  // 256 is the largest radius accepted; the next file, with 256.5, is refused.
  write("i-radius.yaml", themeYaml("k-radius", "L radius", style));
  write("j-radius-over.yaml", themeYaml("k-over", "L over", "style:\n    radius: 256.5\n"));
  write("k-padding.yaml", themeYaml("k-pad", "L pad", "style:\n    padding: -1\n"));
  write("l-inner-nan.yaml", themeYaml("k-nan", "L nan", "style:\n    inner_padding: .nan\n"));
  write("m-bevel.yaml", themeYaml("k-bevel", "L bevel", "style:\n    bevel: true\n    unknown: 3\n"));
  write("n-empty.yaml", "");
  // Every colour form, with blanks around.
  write("o-colour.yaml",
        "key: k-colour\nlabel: L colour\nlight:\n    primary: ' #ABC '\n    background: abc\n"
        "    input_background: '#11223344'\n    menu_background: '000000'\n"
        "    separator: '#aabbcc'\n    foreground: FFF\n    placeholder: '#123'\n"
        "dark:\n    primary: '#000'\n    background: '#000'\n    input_background: '#000'\n"
        "    menu_background: '#000'\n    separator: '#000'\n    foreground: '#000'\n"
        "    placeholder: '#000'\n");
  write("p-same-key-1.yaml", themeYaml("k-same", "Same one"));
  write("p-same-key-2.yaml", themeYaml("k-same", "Same two"));
  write("q-two-docs.yaml", themeYaml("k-docs", "L docs") + "---\nkey: x\n");
  write("r-trim.yml", themeYaml("'  k-trim '", "'  Trimmed label  '"));
  // The upper-case extension is accepted too.
  write("s-UPPER.YAML", themeYaml("k-upper", "nord"));  // labels compare exactly
  write("t-notes.txt", "not a theme");
  write("u-noext", "not a theme");
  std::filesystem::create_directory(path("v-folder.yaml"));
  std::string badPrimary = themeYaml("k-bad", "L bad");
  // Changes only the first colour, the light primary; its quotes stay in place.
  badPrimary.replace(badPrimary.find("#102030"), 7, "#12345");
  write("w-primary.yaml", badPrimary);
  write("x-light-scalar.yaml", "key: k-ls\nlabel: L ls\nlight: 5\ndark: {}\n");

  // An extra key inside "light" is ignored.
  {
    std::string inner = themeYaml("k-inner", "L inner");
    // Inserted just before "dark:" with the same indent, so the key becomes the last entry of
    // "light".
    inner.insert(inner.find("dark:"), "    shadow: '#000'\n");
    write("h-extra-inner.yaml", inner);
  }

  auto errors = load();
  ASSERT_EQ(errors.size(), 12u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "a-dark.yaml: dark palette is required");
  EXPECT_EQ(errors[1], "b-sep.yaml: separator: missing colour");
  EXPECT_EQ(errors[2], "d-label.yaml: duplicate theme label \"Nord\"");
  EXPECT_EQ(errors[3], "e-reserved.yaml: theme key or label is reserved for the seasonal theme");
  EXPECT_THAT(errors[4], HasSubstr("g-extra-top.yaml: yaml: unmarshal errors:"));
  EXPECT_THAT(errors[4], HasSubstr("extra"));
  EXPECT_EQ(errors[5], "j-radius-over.yaml: style radius must not exceed 256");
  EXPECT_EQ(errors[6], "k-padding.yaml: style padding must be a finite non-negative number");
  EXPECT_EQ(errors[7], "l-inner-nan.yaml: style inner_padding must be a finite non-negative number");
  EXPECT_EQ(errors[8], "n-empty.yaml: theme key is required");
  EXPECT_EQ(errors[9], "q-two-docs.yaml: unexpected additional YAML document");
  EXPECT_EQ(errors[10], "w-primary.yaml: primary: invalid colour \"12345\"");
  EXPECT_THAT(errors[11], HasSubstr("x-light-scalar.yaml: yaml: unmarshal errors:"));

  EXPECT_THAT(customLabels(),
              ElementsAreArray({"L inner", "L radius", "L bevel", "L colour", "Same one", "Trimmed label", "nord"}));
  auto trimmed = Get("k-trim");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->Key, "k-trim");
  EXPECT_EQ(trimmed->Label, "Trimmed label");
  EXPECT_EQ(Get("k-radius")->Style->Radius, 256);
  // A style that names only the bevel keeps the defaults 8, 3 and 4 for the other fields.
  EXPECT_EQ(Get("k-bevel")->Style, (Style{8, 3, 4, true}));
  EXPECT_FALSE(Get("k-inner")->Style);
  EXPECT_EQ(Get("k-same")->Label, "Same one");
  EXPECT_EQ(colours(Get("k-colour")->Light),
            (std::vector<std::string>{"#aabbccff", "#aabbccff", "#11223344", "#000000ff", "#aabbccff", "#ffffffff",
                                      "#112233ff"}));
  // The file with key "nord" and label "Another" must not replace the built-in theme.
  EXPECT_EQ(Get("nord")->Label, "Nord");
  // Left in the registry, this theme would change the fallback to "tarvo" that LabelAndKeyLookups
  // expects for "nord", which is why TearDown drops it.
  EXPECT_EQ(KeyForLabel("nord"), "k-upper");
}

TEST_F(ThemeFolder, ReloadReplacesCustomThemes) {
  write("one.yaml", themeYaml("k-one", "One"));
  write("two.yaml", themeYaml("k-two", "Two"));
  EXPECT_TRUE(load().empty());
  // The second load of an unchanged folder must neither add the themes again nor clash with those
  // of the first.
  EXPECT_TRUE(load().empty());
  EXPECT_THAT(customLabels(), ElementsAreArray({"One", "Two"}));
  std::filesystem::remove(path("one.yaml"));
  EXPECT_TRUE(load().empty());
  EXPECT_THAT(customLabels(), ElementsAreArray({"Two"}));
  EXPECT_FALSE(Get("k-one"));
  // A missing folder is no error and leaves no custom theme.
  EXPECT_TRUE(LoadDirectory(path("missing")));
  EXPECT_TRUE(customLabels().empty());
  EXPECT_EQ(Labels().back(), "Season");
}

// Unlike a folder that does not exist, a path that is no folder is an error, and it names the
// whole path instead of a file in it.
TEST_F(ThemeFolder, ListingFailure) {
  write("file", "x");
  auto st = LoadDirectory(path("file"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + path("file") + ": not a directory");
}

TEST_F(ThemeFolder, SizeLimit) {
  // Exactly 1 MiB is read; one byte more is refused.
  std::string exact = themeYaml("k-exact", "Exact") + "#";
  // The filler follows a "#" on its own line, so it is one long YAML comment and the size alone
  // decides the outcome.
  exact.append(detail::kMaxThemeFileBytes - exact.size(), 'x');
  ASSERT_EQ(exact.size(), detail::kMaxThemeFileBytes);
  write("exact.yaml", exact);
  write("large.yaml", themeYaml("k-large", "Large") + "#" + std::string(detail::kMaxThemeFileBytes, 'x'));
  EXPECT_THAT(load(), ElementsAreArray({"large.yaml: theme file too large"}));
  EXPECT_THAT(customLabels(), ElementsAreArray({"Exact"}));
}

TEST_F(ThemeFolder, NonRegularFilesRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path("a-fifo.yaml").c_str(), 0600), 0);
  // /dev/zero never ends, so reading it to the end would not return.
  std::filesystem::create_symlink("/dev/zero", path("b-device.yaml"));
  std::filesystem::create_symlink(path("a-fifo.yaml"), path("c-fifo-link.yaml"));
  std::filesystem::create_symlink(path("nowhere"), path("d-dangling.yaml"));
  write("e-good.yaml", themeYaml("k-good", "Good"));
  // Runs on another thread so that a blocked load can be noticed after five seconds instead of
  // hanging the whole test run.
  auto result = std::async(std::launch::async, [&] { return load(); });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free every reader stuck on the FIFO before failing.
    for (int i = 0; i < 100 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
      // With O_NONBLOCK this open succeeds only while a reader has the FIFO open; it releases a
      // reader waiting for a writer, and the close then gives it end of file. It is repeated
      // because the link leads to the same FIFO again. Without the release, the destructor of the
      // std::async future would wait forever after FAIL returns.
      int fd = ::open(path("a-fifo.yaml").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    FAIL() << "LoadDirectory blocked on a FIFO or device";
  }
  // A dangling link fails earlier, at stat, and is reported with the link's own path. The good
  // file after the four refused ones still loads.
  EXPECT_THAT(result.get(), ElementsAreArray(std::vector<std::string>{
                                "a-fifo.yaml: not a regular file",
                                "b-device.yaml: not a regular file",
                                "c-fifo-link.yaml: not a regular file",
                                "d-dangling.yaml: stat " + path("d-dangling.yaml") + ": no such file or directory",
                            }));
  EXPECT_THAT(customLabels(), ElementsAreArray({"Good"}));
}

TEST_F(ThemeFolder, FileThatGrowsWhileReadIsRefused) {
  write("grow.yaml", std::string(50, 'x'));
  // Runs after the size check has passed with 50 bytes and brings the file to 150, over the limit
  // of 100. The refusal must therefore come from counting what is read, not from the size seen
  // first. The stream closes before the callback returns, so the new bytes are there for the read.
  auto grow = [&](int) { std::ofstream(path("grow.yaml"), std::ios::app) << std::string(100, 'y'); };
  auto got = detail::readThemeFile(path("grow.yaml"), 100, grow);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "theme file too large");
  // Without growth the same file is read whole up to the limit.
  write("fits.yaml", std::string(100, 'x'));
  auto fits = detail::readThemeFile(path("fits.yaml"), 100);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 100u);
}

}  // namespace
}  // namespace tarvo::gui
