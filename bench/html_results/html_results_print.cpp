// What the readers of HTML find in each input, one line per result, each
// prefixed by the input's name: the first image of an item's HTML, the link
// items of a page and its icon links. The inputs are the generated corpus
// and every HTML file under a testdata folder of the sources, in a fixed
// order, so that two builds can be compared with diff.
//
//   html_results_print [SOURCE_DIR]   (default: this checkout's src)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"
#include "feedparse/feedparse.hpp"
#include "feedparse/internal.hpp"
#include "icons/internal.hpp"
#include "url/url.hpp"

namespace {

using tarvo::htmlresults::Page;

// One line: control bytes and backslashes escaped.
std::string oneLine(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

void print(const Page& p, std::string_view what, std::string_view value) {
  std::printf("%s %.*s %s\n", p.name.c_str(), static_cast<int>(what.size()), what.data(), oneLine(value).c_str());
}

void report(const Page& p) {
  print(p, "image", tarvo::feedparse::firstImageURLFromHTML(p.html, p.baseURL));

  auto items = tarvo::feedparse::parseHTML(p.html, p.baseURL, p.contentType);
  if (!items) {
    print(p, "items-error", items.error().message());
  } else {
    print(p, "items", std::to_string(items->size()));
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto& it = (*items)[i];
      print(p, "item" + std::to_string(i),
            "link=" + it.Link + " | title=" + it.Title + " | image=" + it.ImageURL);
    }
  }

  auto base = tarvo::url::Parse(p.baseURL);
  if (!base) {
    print(p, "icons-error", base.error().message());
    return;
  }
  const std::vector<std::string> icons = tarvo::icons::iconLinksFromHTML(p.html, *base);
  print(p, "icons", std::to_string(icons.size()));
  for (std::size_t i = 0; i < icons.size(); ++i) print(p, "icon" + std::to_string(i), icons[i]);
}

// The HTML files of testdata folders under `root`, sorted by path.
std::vector<Page> testdataPages(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().generic_string();
    const std::string ext = it->path().extension().string();
    if (path.find("testdata") != std::string::npos && (ext == ".html" || ext == ".htm")) files.push_back(it->path());
  }
  std::ranges::sort(files);
  std::vector<Page> pages;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    pages.push_back(Page{"testdata/" + std::filesystem::relative(f, root).generic_string(), s.str(),
                         "https://testdata.example.com/dir/page.html", "text/html"});
  }
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root = argc > 1 ? argv[1] : TARVO_SOURCE_DIR;
  std::vector<Page> pages = testdataPages(root);
  if (pages.empty()) std::fprintf(stderr, "html_results_print: no testdata HTML under %s\n", root.c_str());
  for (Page& p : tarvo::htmlresults::corpus()) pages.push_back(std::move(p));
  for (const Page& p : pages) report(p);
  return 0;
}
