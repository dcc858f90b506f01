// A deterministic corpus of small web pages in many real-world shapes.
#pragma once

#include <string>
#include <vector>

namespace tarvo::htmlresults {

struct Page {
  std::string name;
  std::string html;
  std::string baseURL;      // where the page was downloaded from
  std::string contentType;  // its Content-Type header
};

// About 300 pages, always the same, in a fixed order.
std::vector<Page> corpus();

}  // namespace tarvo::htmlresults
