// Parses every html5lib tree-construction case
// (../shared/html5lib/tree-construction/*.dat) that is a whole document with
// scripting off and compares dumpTree with the case's tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.hpp"

namespace tarvo::html {
namespace {

struct Case {
  int number = 0;  // from 1 within its file
  std::string data;
  std::string document;  // the expected dump, each line ending in "\n"
  bool fragment = false;
  bool scriptOn = false;
};

// The cases of one .dat file. A case starts at a "#data" line at the start
// of the file or after an empty line; its sections run to the next header
// line. Text nodes in a tree may span lines, empty ones too, so only the
// empty line that separates cases is dropped.
std::vector<Case> readCases(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  static constexpr std::string_view kHeaders[] = {"#data",     "#errors",    "#new-errors", "#document-fragment",
                                                  "#document", "#script-off", "#script-on"};
  std::vector<Case> cases;
  std::string_view section;
  std::vector<std::string_view> body;
  auto finish = [&] {
    if (cases.empty()) return;
    Case& c = cases.back();
    if (section == "#data") {
      for (std::size_t k = 0; k < body.size(); ++k) {
        if (k > 0) c.data += '\n';
        c.data += body[k];
      }
    } else if (section == "#document") {
      while (!body.empty() && body.back().empty()) body.pop_back();
      for (std::string_view l : body) {
        c.document += l;
        c.document += '\n';
      }
    }
    body.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool header = std::ranges::find(kHeaders, line) != std::end(kHeaders);
    const bool newCase = line == "#data" && (i == 0 || lines[i - 1].empty());
    if (!header || (line == "#data" && !newCase)) {
      body.push_back(line);
      continue;
    }
    finish();
    section = line;
    if (newCase) {
      cases.emplace_back();
      cases.back().number = static_cast<int>(cases.size());
    } else if (!cases.empty()) {
      if (line == "#document-fragment") cases.back().fragment = true;
      if (line == "#script-on") cases.back().scriptOn = true;
    }
  }
  finish();
  return cases;
}

// Cases allowed to give another tree than the file says, each with the
// reason: the file name and the case's number in it, as a failure prints
// them.
struct AllowedDifference {
  std::string_view file;
  int number;
  std::string_view reason;
};
const std::vector<AllowedDifference> kAllowedDifferences = {};

const AllowedDifference* allowedDifference(std::string_view file, int number) {
  for (const AllowedDifference& a : kAllowedDifferences) {
    if (a.file == file && a.number == number) return &a;
  }
  return nullptr;
}

// Shows control characters, so that a NUL or CR in a case can be seen.
std::string visible(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::filesystem::path testDataDir() {
  // TARVO_TESTDATA is <root>/src/html/testdata; the shared data sits beside
  // the root.
  return std::filesystem::path(TARVO_TESTDATA).parent_path().parent_path().parent_path().parent_path() / "shared" /
         "html5lib" / "tree-construction";
}

TEST(HTMLConformance, Html5libTreeConstruction) {
  const std::filesystem::path dir = testDataDir();
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no html5lib tree-construction cases at " << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  ASSERT_FALSE(files.empty()) << dir;

  constexpr int kMaxPrinted = 30;
  int ran = 0, matched = 0, allowed = 0, failed = 0, fragments = 0, scriptOn = 0;
  for (const std::filesystem::path& path : files) {
    const std::string file = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::vector<Case> cases = readCases(buffer.str());
    EXPECT_FALSE(cases.empty()) << "no cases in " << path;
    for (const Case& c : cases) {
      if (c.fragment) {
        ++fragments;
        continue;
      }
      if (c.scriptOn) {
        ++scriptOn;
        continue;
      }
      ++ran;
      std::string actual;
      auto doc = Document::parse(c.data);
      if (doc) actual = dumpTree(*doc);
      else actual = "parse failed: " + doc.error().message() + "\n";
      const AllowedDifference* allowance = allowedDifference(file, c.number);
      if (actual == c.document) {
        ++matched;
        if (allowance != nullptr)
          ADD_FAILURE() << "allowed difference no longer differs, remove it: " << file << " case " << c.number;
        continue;
      }
      if (allowance != nullptr) {
        ++allowed;
        continue;
      }
      if (++failed > kMaxPrinted) continue;
      ADD_FAILURE() << file << " case " << c.number << "\ninput:\n"
                    << visible(c.data) << "\nexpected:\n"
                    << visible(c.document) << "actual:\n"
                    << visible(actual);
    }
  }
  std::cout << "html5lib tree construction: " << ran << " cases ran, " << matched << " matched, " << allowed
            << " allowed to differ, " << failed << " failed; skipped " << fragments << " fragment cases and "
            << scriptOn << " with scripting on\n";
  if (failed > kMaxPrinted) ADD_FAILURE() << failed - kMaxPrinted << " more failures not printed";
  EXPECT_GT(ran, 0);
}

// The project's own cases, in the html5lib form, for shapes the suite does
// not cover.
struct OwnCase {
  std::string_view data;
  std::string_view document;
};
const OwnCase kOwnCases[] = {
    // In "in column group" under a template, "l" is ignored but the space
    // after it is a character token of its own and is inserted.
    {"<template><col>l ",
     "| <html>\n"
     "|   <head>\n"
     "|     <template>\n"
     "|       content\n"
     "|         <col>\n"
     "|         \" \"\n"
     "|   <body>\n"},
    {"<template><col>a b\tc<col>",
     "| <html>\n"
     "|   <head>\n"
     "|     <template>\n"
     "|       content\n"
     "|         <col>\n"
     "|         \" \t\"\n"
     "|         <col>\n"
     "|   <body>\n"},
    // The template bounds the table scope: the </table> is ignored and "o"
    // stays in the cell.
    {"<table><template><td></table>o",
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <template>\n"
     "|         content\n"
     "|           <td>\n"
     "|             \"o\"\n"},
};

TEST(HTMLConformance, OwnTreeConstructionCases) {
  for (const OwnCase& c : kOwnCases) {
    auto doc = Document::parse(c.data);
    ASSERT_TRUE(doc) << visible(c.data);
    EXPECT_EQ(dumpTree(*doc), c.document) << "input:\n" << visible(c.data);
  }
}

}  // namespace
}  // namespace tarvo::html
